// libFuzzer target: load + the layer walk + the export of every exportable
// layer with both writers, into a private temporary directory that is
// emptied after every input.
//
// Limits: a layer gets a buffer only up to 2^16 pixels, and all the layers
// of one input together up to 2^18 (LayerPixelBudget), so that encoding
// stays quick and no side passes libpng's column limit. The directory is
// made on /dev/shm
// when it exists (tmpfs: writes succeed, so libpng's error handler, which
// ends the process, is never reached by a write error), else in TMPDIR or
// /tmp. Standard output, where the walk prints its lines, goes to /dev/null.
//
// The walk is the driver's: a layer without a buffer is a FAILED layer, and
// one whose width and height are both above 0 is exported, once as PNG with
// the -metatofn names and once as TGA with the -layernum names. Every input
// goes through twice: read by the fixed rules, and read with -full, as the
// file describes itself.

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/LayerExport.h"
#include "app/Options.h"
#include "fuzz/FuzzSupport.h"
#include "psd/PsdDocument.h"

namespace {

std::string g_directory;  // with a trailing '/'

void RemoveDirectory() {
    if (g_directory.empty()) return;
    if (DIR* dir = opendir(g_directory.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            unlink((g_directory + entry->d_name).c_str());
        }
        closedir(dir);
    }
    rmdir(g_directory.c_str());
}

// Removes what the export wrote and counts it.
int EmptyDirectory() {
    int files = 0;
    if (DIR* dir = opendir(g_directory.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            // Names are sanitised: nothing but the file itself may appear.
            FUZZ_CHECK(std::strchr(entry->d_name, '/') == nullptr);
            unlink((g_directory + entry->d_name).c_str());
            ++files;
        }
        closedir(dir);
    }
    return files;
}

void MakeDirectory() {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
    if (base == nullptr) base = "/tmp";
    std::string pattern = std::string(base) + "/varnock-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    g_directory = pattern + "/";
    std::atexit(RemoveDirectory);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MakeDirectory();
    FUZZ_CHECK(std::freopen("/dev/null", "w", stdout) != nullptr);
    return 0;
}

namespace {

void ExportAndCheck(const uint8_t* data, size_t size, bool full) {
    varnock::fuzz::MemoryFile file(data, size);
    if (file.get() == nullptr) return;

    varnock::PsdDocument document;
    document.full = full;
    document.maxLayerPixels = varnock::fuzz::LayerPixelBudget(size, varnock::fuzz::kExportTotalPixels,
                                                                 varnock::fuzz::kExportLayerPixels);
    if (!document.Load(file.get())) return;

    varnock::Options png;
    png.metatofn = true;
    png.full = full;
    png.prefix = g_directory.c_str();
    varnock::Options tga;
    tga.layernum = true;
    tga.tga = true;
    tga.full = full;
    tga.prefix = g_directory.c_str();
    varnock::Options trimmed;
    trimmed.metatofn = true;
    trimmed.trim = true;
    trimmed.webp = true;
    trimmed.full = full;
    trimmed.prefix = g_directory.c_str();

    int exported = 0;
    int written = 0;
    for (int32_t index = 0; index < document.layerCount; ++index) {
        varnock::PsdLayer& record = *document.GetLayer(index);
        if (!record.pixels) continue;
        const int64_t width = record.Width();
        const int64_t height = record.Height();
        if (width <= 0 || height <= 0) continue;
        varnock::ExportedLayer layer{};
        layer.index = index;
        layer.x = record.left;
        layer.y = record.top;
        layer.width = static_cast<int>(width);
        layer.height = static_cast<int>(height);
        std::memcpy(layer.name, record.name, strnlen(record.name, varnock::kNameBufferSize - 1));
        layer.pixels = record.pixels.data();
        varnock::ExportedLayer second = layer;
        varnock::ExportedLayer third = layer;
        // Within the budget every write goes to an existing directory on a
        // file system with room, under a short prefix: each must succeed,
        // except a TGA whose side does not fit the header's 16 bits, which
        // is refused without a file.
        const bool tgaFits = width < 65536 && height < 65536;
        FUZZ_CHECK(varnock::ExportLayer(layer, png));
        FUZZ_CHECK(varnock::ExportLayer(second, tga) == tgaFits);
        exported += tgaFits ? 2 : 1;
        // Last, since the crop moves the rows in place: a file when some
        // pixel has alpha and the cropped layer fits a WebP side, within the
        // layer's own rectangle.
        if (varnock::ExportLayer(third, trimmed)) ++exported;
        FUZZ_CHECK(third.x >= layer.x && third.y >= layer.y);
        FUZZ_CHECK(third.x - layer.x + third.width <= width && third.y - layer.y + third.height <= height);
        written += EmptyDirectory();
    }
    // Every successful write left exactly one file (never more, never one
    // outside the directory).
    FUZZ_CHECK(written == exported);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_directory.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
    ExportAndCheck(data, size, false);
    ExportAndCheck(data, size, true);
    return 0;
}
