#include "app/Varnock.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/LayerExport.h"
#include "app/Options.h"
#include "psd/PsdDocument.h"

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
        "    -tga       save to .tga files instead of .png\n\n",
        stdout);
}

namespace {

// One layer's line, then its file when it has pixels to write.
void ReportAndExport(int index, PsdLayer& record, const Options& options) {
    ExportedLayer layer{};
    layer.index = index;
    std::memcpy(layer.name, record.name, strnlen(record.name, kNameBufferSize - 1));
    if (!record.pixels) {
        std::printf("Layer %i: FAILED (%s)\n", index, layer.name);
        return;
    }
    const int64_t width = record.Width();
    const int64_t height = record.Height();
    std::printf("Layer %i: \"%s\", width:%" PRId64 ", height:%" PRId64 ", x:%d, y:%d%s\n", index, layer.name, width,
                height, record.left, record.top, record.hidden ? ", HIDDEN" : "");
    if (width <= 0 || height <= 0) return;
    // A buffer exists only for fewer than 2^30 pixels, so both sides fit in int.
    layer.x = record.left;
    layer.y = record.top;
    layer.width = static_cast<int>(width);
    layer.height = static_cast<int>(height);
    layer.pixels = record.pixels.data();
    ExportLayer(layer, options);
}

}  // namespace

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

    auto document = std::make_unique<PsdDocument>();
    if (!document->Load(line.options.inputPath)) {
        std::printf("Error loading %s\n", line.options.inputPath);
        return 1;
    }
    for (int32_t index = 0; index < document->layerCount; ++index) {
        ReportAndExport(index, *document->GetLayer(index), line.options);
    }
    document->Free();
    return 0;
}

}  // namespace varnock
