#include "app/LayerExport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/Manifest.h"
#include "writers/AtomicFile.h"
#include "writers/ParallelPng.h"
#include "writers/PngWriter.h"
#include "writers/TgaWriter.h"

namespace varnock {

void SwapRedBlue(uint32_t* pixels, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t p = pixels[i];
        pixels[i] = (p & 0xFF00FF00u) | (p >> 16 & 0xFFu) | (p & 0xFFu) << 16;
    }
}

// Judged byte by byte, with no locale: bytes from 0x80 up are never letters.
static bool IsFileNameSafe(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

void SanitiseName(char (&name)[kNameBufferSize]) {
    for (size_t i = 0; i < kNameBufferSize - 1 && name[i] != '\0'; ++i) {
        if (!IsFileNameSafe(static_cast<unsigned char>(name[i]))) name[i] = '_';
    }
}

// True when the `left` bytes at `s` are the start of a valid UTF-8 sequence
// that needs more bytes: a character cut short. Tried with the
// continuation bytes that every lead byte takes, 0x80 or 0xA0, after them.
static bool IsCutCharacter(const unsigned char* s, size_t left) {
    static constexpr unsigned char kNext[] = {0x80, 0xA0};
    for (const unsigned char next : kNext) {
        unsigned char whole[4] = {next, next, next, next};
        std::memcpy(whole, s, std::min<size_t>(left, sizeof whole));
        if (Utf8SequenceLength(whole, sizeof whole) > left) return true;
    }
    return false;
}

void SanitiseUtf8Name(char (&name)[kNameBufferSize]) {
    auto* bytes = reinterpret_cast<unsigned char*>(name);
    const size_t length = strnlen(name, kNameBufferSize - 1);
    for (size_t i = 0; i < length;) {
        const size_t sequence = Utf8SequenceLength(bytes + i, length - i);
        if (sequence == 0 && length == kNameBufferSize - 1 && IsCutCharacter(bytes + i, length - i)) {
            name[i] = '\0';
            break;
        }
        // A bad byte alone: the bytes after it are looked at anew.
        if (sequence == 0 || (sequence == 1 && (bytes[i] < 0x20 || bytes[i] == 0x7F || bytes[i] == '/'))) {
            name[i] = '_';
            ++i;
            continue;
        }
        i += sequence;
    }
    // Never a hidden file, ".." or a name of nothing but the extension.
    if (name[0] == '.') name[0] = '_';
    if (name[0] == '\0') {
        name[0] = '_';
        name[1] = '\0';
    }
}

static void MakeNameSafe(char (&name)[kNameBufferSize], const Options& options) {
    if (options.utf8) {
        SanitiseUtf8Name(name);
    } else {
        SanitiseName(name);
    }
    if (options.nameEmptyLayers && name[0] == '\0') {
        name[0] = '_';
        name[1] = '\0';
    }
}

bool BuildOutputPath(char (&path)[kOutputPathSize], const Options& options, int index, int x, int y,
                     const char* name) {
    const char* extension = options.tga ? "tga" : "png";
    int length;
    if (options.metatofn) {
        length = std::snprintf(path, sizeof path, "%s%d-x%d_y%d_%s.%s", options.prefix, index, x, y, name, extension);
    } else if (options.layernum) {
        length = std::snprintf(path, sizeof path, "%s%d-%s.%s", options.prefix, index, name, extension);
    } else {
        length = std::snprintf(path, sizeof path, "%s%s.%s", options.prefix, name, extension);
    }
    // A path that does not fit is never cut: a shortened path could name
    // another file.
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) {
        path[0] = '\0';
        return false;
    }
    return true;
}

// An uncompressed 32-bit true-colour TGA with 8 alpha bits, bottom row first:
// bytes 2, 1, 0 and then 3 of every red-green-blue-alpha pixel.
static TgaImageDesc ImageTgaDesc(int width, int height, const uint32_t* pixels) {
    TgaImageDesc desc{};
    desc.channelStep = -1;
    desc.rowStep = -1;
    desc.width = width;
    desc.height = height;
    desc.bytesPerPixel = 4;
    desc.pixels = reinterpret_cast<const uint8_t*>(pixels);
    desc.alphaPlacement = 1;
    desc.rowPadBytes = 0;
    desc.headerFormat = "111 221 2222 11";
    const int32_t header[kTgaHeaderValues] = {0, 0, 2, 0, 0, 0, 0, 0, width, height, 32, 8};
    for (size_t i = 0; i < kTgaHeaderValues; ++i) desc.header[i] = header[i];
    return desc;
}

static TgaImageDesc LayerTgaDesc(const ExportedLayer& layer) {
    return ImageTgaDesc(layer.width, layer.height, layer.pixels);
}

bool LayerOutputPath(char (&path)[kOutputPathSize], const ExportedLayer& layer, const Options& options) {
    char name[kNameBufferSize];
    std::memcpy(name, layer.name, sizeof name);
    MakeNameSafe(name, options);
    return BuildOutputPath(path, options, layer.index, layer.x, layer.y, name);
}

bool LayerFileRefused(const ExportedLayer& layer, const Options& options) {
    char path[kOutputPathSize];
    if (!LayerOutputPath(path, layer, options)) return true;
    return options.tga ? !TgaAcceptsSize(layer.width, layer.height) : !PngAcceptsSize(layer.width, layer.height);
}

void PrepareLayer(ExportedLayer& layer, const Options& options, bool encode, PreparedLayer& prepared) {
    if (layer.pixels != nullptr) {
        SwapRedBlue(layer.pixels, static_cast<size_t>(layer.width) * static_cast<size_t>(layer.height));
    }
    MakeNameSafe(layer.name, options);
    prepared.pathFits = BuildOutputPath(prepared.path, options, layer.index, layer.x, layer.y, layer.name);
    if (encode && prepared.pathFits && !options.tga && options.images == nullptr) {
        prepared.encoded = true;
        prepared.png = EncodePng(layer.height, layer.width, reinterpret_cast<const uint8_t*>(layer.pixels),
                                 options.compressionLevel);
    }
}

static bool WriteLayerFile(const ExportedLayer& layer, const PreparedLayer& prepared, const Options& options) {
    if (options.tga) return WriteTga(prepared.path, LayerTgaDesc(layer));
    // An encoding that ran out of memory on a worker, which held the whole
    // file, is done again here straight into the file, as one thread does.
    const bool replay = prepared.encoded && !prepared.png.OutOfMemory();
    AtomicFile file;
    if (!file.Begin(prepared.path)) return false;
    const bool complete = replay ? ReplayPng(prepared.png, file.Stream())
                                           : WritePng(layer.height, layer.width,
                                                      reinterpret_cast<const uint8_t*>(layer.pixels), file.Stream(),
                                                      options.compressionLevel);
    return complete && file.Commit();
}

bool CommitLayer(const ExportedLayer& layer, const PreparedLayer& prepared, const Options& options) {
    const bool written = prepared.pathFits && WriteLayerFile(layer, prepared, options);
    if (!written) std::fprintf(options.messages, "Error saving layer %i (%s)\n", layer.index, layer.name);
    return written;
}

bool WriteImageFile(const char* path, int64_t width, int64_t height, uint32_t* pixels, const Options& options) {
    if (pixels == nullptr || width <= 0 || height <= 0) return false;
    if (options.tga ? !TgaAcceptsSize(width, height) : !PngAcceptsSize(width, height)) return false;
    SwapRedBlue(pixels, static_cast<size_t>(width) * static_cast<size_t>(height));
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    if (options.tga) return WriteTga(path, ImageTgaDesc(w, h, pixels));
    // One large image: encoded on every thread -j allows, the same bytes for
    // any number of them.
    const int threads = options.jobs > 0 ? options.jobs : DefaultJobCount();
    const PngRecording png =
        EncodePngParallel(h, w, reinterpret_cast<const uint8_t*>(pixels), options.compressionLevel, threads);
    if (png.OutOfMemory() || png.WrittenBytes() == 0) return false;
    AtomicFile file;
    return file.Begin(path) && ReplayPng(png, file.Stream()) && file.Commit();
}

bool ExportLayer(ExportedLayer& layer, const Options& options) {
    PreparedLayer prepared;
    PrepareLayer(layer, options, false, prepared);
    return CommitLayer(layer, prepared, options);
}

}  // namespace varnock
