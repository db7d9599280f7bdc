#pragma once

namespace varnock {

// The whole program: banner, options, load, layer walk. Returns the exit
// status.
int RunVarnock(int argc, const char* const* argv);

void PrintUsage();

}  // namespace varnock
