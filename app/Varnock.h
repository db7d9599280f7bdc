#pragma once

#include <cstdio>

namespace varnock {

// The whole program: banner, options, load, layer walk. Returns the exit
// status.
int RunVarnock(int argc, const char* const* argv);

// The usage text, on `stream`.
void PrintUsage(std::FILE* stream);

}  // namespace varnock
