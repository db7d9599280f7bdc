#include "app/Varnock.h"

#include <signal.h>

#include <cstdio>
#include <new>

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
        "               only /, control bytes and a leading dot\n"
        "    -composite FILE\n"
        "               render the document from its layers (masks,\n"
        "               clipping, blend modes, groups) into FILE\n"
        "    -merged FILE\n"
        "               write the merged image the file stores to FILE\n"
        "    -render    write each layer as the editor shows it alone:\n"
        "               masks, opacity, fill opacity, clipping\n"
        "    -groups    write each group too, as the editor shows it,\n"
        "               over its contents' rectangle\n"
        "    -comp COMP render (-composite, -render, -groups) as the\n"
        "               layer comp named COMP shows the layers, or\n"
        "               the one at index COMP, from 0 as -json lists\n"
        "               them; the other layer files stay as they are\n"
        "    -strict    exit with status 2 when any layer is FAILED or\n"
        "               its file is not written; reasons on stderr\n"
        "    -mkdir     create the prefix's folder when it ends in /\n"
        "    -unique    never replace a file an earlier layer wrote:\n"
        "               add ~N, N the layer's number, to the name\n"
        "    -progress  print the layers done and the time left on\n"
        "               standard error\n"
        "    -with-input\n"
        "               begin each layer line with the input's name\n"
        "    -trim      crop each layer file (and -render, -groups file)\n"
        "               to its pixels with alpha above 0; a layer with\n"
        "               none gets no file\n"
        "    -webp      save lossless .webp files instead of .png (also\n"
        "               -composite, -merged); not with -tga; with -z N\n"
        "               the effort, 0-9 (default: 6)\n"
        "    -q N       save lossy .webp files at quality N, 0-100,\n"
        "               with lossless alpha\n"
        "    -keep-profile\n"
        "               put the document's ICC profile into every PNG\n"
        "               (iCCP), pixels unchanged; TGA has no such chunk\n"
        "    -srgb      convert every image from the document's profile\n"
        "               to sRGB (lcms2, relative colorimetric with black\n"
        "               point compensation) and mark its PNG sRGB\n\n",
        stream);
}

// Under -list and -json, standard output is what the run makes, or a record
// of it beside the manifest: a write of it that failed (a full disk, a
// closed pipe) fails the run, which would otherwise end with status 0 and
// the lines lost. A run that failed already has said why.
static int CheckStandardOutput(const Options& options, int status) {
    if (status != 0 || (!options.list && options.manifestPath == nullptr)) return status;
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return 0;
    std::fputs("Error writing standard output\n", stderr);
    return 1;
}

// With -json FILE the manifest is the record of the run, so a standard
// output closed early (`| head`) must not end the run before it: the writes
// to it fail instead of raising SIGPIPE, and the run ends with status 1.
// Without it the run dies of SIGPIPE, as any filter does.
class PipeSignalIgnored {
public:
    explicit PipeSignalIgnored(bool ignore) {
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        ignored_ = ignore && sigaction(SIGPIPE, &action, &saved_) == 0;
    }
    ~PipeSignalIgnored() {
        if (ignored_) sigaction(SIGPIPE, &saved_, nullptr);
    }
    PipeSignalIgnored(const PipeSignalIgnored&) = delete;
    PipeSignalIgnored& operator=(const PipeSignalIgnored&) = delete;

private:
    struct sigaction saved_ {};
    bool ignored_ = false;
};

// The walk, with memory that runs out where nothing else handles it: what
// was printed goes out first, then the message.
static int Walk(const Options& options) {
    const PipeSignalIgnored pipeSignal(options.manifestPath != nullptr && !options.WritesManifestToStdout());
    try {
        return CheckStandardOutput(options, WalkLayers(options));
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fputs("Error: out of memory\n", options.messages);
        return 1;
    }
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
        case CommandLineAction::kConflict:
            std::fprintf(out, "Options %s and %s cannot be used together\n", line.conflictingOptions[0],
                         line.conflictingOptions[1]);
            PrintUsage(out);
            return 1;
        case CommandLineAction::kVersion: return 0;
        case CommandLineAction::kExport: break;
    }
    for (const char* argument : line.options.misplacedOptions) {
        std::fprintf(stderr, "varnock: ignored argument after the prefix: %s (options go before the input)\n",
                     argument);
    }
    return Walk(line.options);
}

}  // namespace varnock
