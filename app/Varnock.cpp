#include "app/Varnock.h"

#include <cstdio>

#include "app/LayerWalk.h"
#include "app/Options.h"

namespace varnock {

void PrintUsage(std::FILE* stream) {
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
        "    -full      read every layer as the file describes it:\n"
        "               channel ids, depth, colour mode, ZIP and PSB\n"
        "    -j N       encode layers on N threads (1-256; default:\n"
        "               one per CPU); the output is the same for any N\n"
        "    -z N       zlib compression level of PNG files, 0-9\n"
        "               (default: libpng's own)\n"
        "    -json FILE write a JSON manifest of the input and its\n"
        "               layers to FILE; with FILE \"-\" to standard\n"
        "               output, and the messages to standard error\n"
        "    -list      print the layer lines only, write no layer files\n"
        "    -only LIST write only the layers in LIST, such as 3,\n"
        "               0,2,5 or 1,4-6; print every layer's line\n"
        "    --version  print the version line and exit\n"
        "    -visible   write only the layers that show: not hidden,\n"
        "               not in a hidden group; print every layer's line\n"
        "    -utf8      keep UTF-8 letters in output names; replace\n"
        "               only /, control bytes and a leading dot\n\n",
        stream);
}

// Under -list and -json -, standard output is what the run makes: a write of
// it that failed (a full disk) fails the run, which would otherwise end with
// status 0 and the lines lost at the exit's flush. A run that failed already
// has said why.
static int CheckStandardOutput(const Options& options, int status) {
    if (status != 0 || (!options.list && !options.WritesManifestToStdout())) return status;
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return 0;
    std::fputs("Error writing standard output\n", stderr);
    return 1;
}

int RunVarnock(int argc, const char* const* argv) {
    // Reading the command line prints nothing, so the banner can wait for it
    // to tell where the messages go.
    const CommandLine line = ParseCommandLine(argc, argv);
    std::FILE* out = line.options.messages;
    std::fputs("varnock v" VARNOCK_VERSION "\n", out);
    switch (line.action) {
        case CommandLineAction::kUnknownOption:
            std::fprintf(out, "Unknown option: %s\n", line.unknownOption);
            PrintUsage(out);
            return 1;
        case CommandLineAction::kUsage: PrintUsage(out); return 0;
        case CommandLineAction::kInvalidValue:
            std::fprintf(out, "Invalid %s value: %s\n", line.invalidOption, line.invalidValue);
            PrintUsage(out);
            return 1;
        case CommandLineAction::kInvalidList:
            std::fprintf(out, "Invalid -only list: %s\n", line.invalidList);
            PrintUsage(out);
            return 1;
        case CommandLineAction::kVersion: return 0;
        case CommandLineAction::kExport: break;
    }
    return CheckStandardOutput(line.options, WalkLayers(line.options));
}

}  // namespace varnock
