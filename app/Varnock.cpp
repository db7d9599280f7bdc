#include "app/Varnock.h"

#include <cstdio>

#include "app/LayerWalk.h"
#include "app/Options.h"

namespace varnock {

void PrintUsage() {
    std::fputs(
        "Usage: varnock [-metatofn] [-layernum] [-tga] input.psd [prefix]\n\n"
        "Saves each layer as layername.png file with optional prefix.\n"
        "PSD file should be saved in \"maximized compatibility mode\" and\n"
        "without any special features such as layer groups.\n\n"
        "Warning: Destination files are overwritten!\n\n"
        "    -metatofn  use complex output name with prefix, layer\n"
        "               number, org. XY offset and layer name.\n\n"
        "    -layernum  add layer number to output filenames\n"
        "               (used without -metatofn)\n"
        "    -tga       save to .tga files instead of .png\n"
        "    -j N       encode layers on N threads (1-256; default:\n"
        "               one per CPU); the output is the same for any N\n"
        "    -z N       zlib compression level of PNG files, 0-9\n"
        "               (default: libpng's own)\n\n",
        stdout);
}

int RunVarnock(int argc, const char* const* argv) {
    std::printf("varnock v1.1\n");
    const CommandLine line = ParseCommandLine(argc, argv);
    if (line.action == CommandLineAction::kUnknownOption) {
        std::printf("Unknown option: %s\n", line.unknownOption);
        PrintUsage();
        return 1;
    }
    if (line.action == CommandLineAction::kUsage) {
        PrintUsage();
        return 0;
    }

    if (line.action == CommandLineAction::kInvalidValue) {
        std::printf("Invalid %s value: %s\n", line.invalidOption, line.invalidValue);
        PrintUsage();
        return 1;
    }
    return WalkLayers(line.options);
}

}  // namespace varnock
