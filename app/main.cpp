#include "app/Varnock.h"

int main(int argc, char** argv) { return varnock::RunVarnock(argc, argv); }
