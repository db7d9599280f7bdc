#include "app/Options.h"

#include <cstring>

namespace varnock {

namespace {

bool Is(const char* argument, const char* option) { return std::strcmp(argument, option) == 0; }

void TakePaths(CommandLine& line, int argc, const char* const* argv, int first) {
    if (first >= argc) return;  // nothing to export: usage
    line.action = CommandLineAction::kExport;
    line.options.inputPath = argv[first];
    if (first + 1 < argc) line.options.prefix = argv[first + 1];
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument[0] != '-') {
            TakePaths(line, argc, argv, i);
            return line;
        }
        if (Is(argument, "-metatofn")) {
            line.options.metatofn = true;
        } else if (Is(argument, "-layernum")) {
            line.options.layernum = true;
        } else if (Is(argument, "-tga")) {
            line.options.tga = true;
        } else if (Is(argument, "--")) {
            TakePaths(line, argc, argv, i + 1);
            return line;
        } else if (Is(argument, "-h") || Is(argument, "--help")) {
            return line;
        } else {
            line.action = CommandLineAction::kUnknownOption;
            line.unknownOption = argument;
            return line;
        }
    }
    return line;
}

}  // namespace varnock
