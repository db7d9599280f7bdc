#include "app/LayerExport.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/Manifest.h"
#include "render/ColourConversion.h"
#include "render/RowWorkers.h"
#include "writers/AtomicFile.h"
#include "writers/ParallelPng.h"
#include "writers/PngWriter.h"
#include "writers/TgaWriter.h"
#include "writers/WebpWriter.h"

namespace varnock {

void SwapRedBlue(uint32_t* pixels, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t p = pixels[i];
        // Green and alpha stay put while the outer two colour bytes trade places: 0xFF112233
        // becomes 0xFF332211. A second call undoes the first, so each buffer must be swapped
        // exactly once before it is written.
        pixels[i] = (p & 0xFF00FF00u) | (p >> 16 & 0xFFu) | (p & 0xFFu) << 16;
    }
}

// Judged byte by byte, with no locale: bytes from 0x80 up are never letters.
static bool IsFileNameSafe(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Works on bytes, not characters, so a two-byte UTF-8 letter turns into two underscores. The loop
// stops short of the last byte, which keeps the terminator intact.
void SanitiseName(char (&name)[kNameBufferSize]) {
    for (size_t i = 0; i < kNameBufferSize - 1 && name[i] != '\0'; ++i) {
        if (!IsFileNameSafe(static_cast<unsigned char>(name[i]))) name[i] = '_';
    }
}

// True when the `left` bytes at `s` are the start of a valid UTF-8 sequence
// that needs more bytes: a character cut short. Tried with the
// continuation bytes that every lead byte takes, 0x80 or 0xA0, after them.
static bool IsCutCharacter(const unsigned char* s, size_t left) {
    // One value is not enough: after 0xE0 or 0xF0 a next byte of 0x80 is invalid, and after 0xED
    // or 0xF4 a next byte of 0xA0 is.
    static constexpr unsigned char kNext[] = {0x80, 0xA0};
    for (const unsigned char next : kNext) {
        unsigned char whole[4] = {next, next, next, next};
        // The real bytes overwrite the front of the filler. With E2 82 left, the trial is E2 82 80
        // 80, a sequence of 3 where only 2 bytes remain, so the character was cut.
        std::memcpy(whole, s, std::min<size_t>(left, sizeof whole));
        if (Utf8SequenceLength(whole, sizeof whole) > left) return true;
    }
    return false;
}

void SanitiseUtf8Name(char (&name)[kNameBufferSize]) {
    auto* bytes = reinterpret_cast<unsigned char*>(name);
    // A length of 32 means the buffer is full, the one case in which the name may have been cut;
    // in a shorter name an incomplete sequence is treated as bad bytes.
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
    // -unique names every layer's file: with -full, which reads records
    // without a name, never a hidden ".png" either; nor does the module's
    // split(), which asks for it.
    if (((options.unique && options.full) || options.nameEmptyLayers) && name[0] == '\0') {
        name[0] = '_';
        name[1] = '\0';
    }
}

// -q's quality, and -z's level for a lossless file: its effort.
static WebpSettings WebpSettingsOf(const Options& options) {
    WebpSettings settings;
    settings.quality = options.webpQuality;
    if (options.compressionLevel >= 0) settings.level = options.compressionLevel;
    return settings;
}

bool BuildOutputPath(char (&path)[kOutputPathSize], const Options& options, int index, int x, int y,
                     const char* name) {
    const char* extension = options.tga ? "tga" : options.webp ? "webp" : "png";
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
    // Borrowed, not copied: the pixels must outlive the write that uses this description.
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

// The name is made safe in a copy, since the layer is const and keeps its own.
bool LayerOutputPath(char (&path)[kOutputPathSize], const ExportedLayer& layer, const Options& options) {
    char name[kNameBufferSize];
    std::memcpy(name, layer.name, sizeof name);
    MakeNameSafe(name, options);
    return BuildOutputPath(path, options, layer.index, layer.x, layer.y, name);
}

// Whether the file format of the run holds an image of this size.
static bool FormatAcceptsSize(int64_t width, int64_t height, const Options& options) {
    if (options.tga) return TgaAcceptsSize(width, height);
    if (options.webp) return WebpAcceptsSize(width, height);
    return PngAcceptsSize(width, height);
}

bool LayerFileRefused(const ExportedLayer& layer, const Options& options) {
    // A trimmed layer's size, and with -metatofn its path, wait for its
    // pixels.
    if (options.trim && options.metatofn) return false;
    char path[kOutputPathSize];
    if (!LayerOutputPath(path, layer, options)) return true;
    return !options.trim && !FormatAcceptsSize(layer.width, layer.height, options);
}

// The rows from `top` to `bottom` (not included) that hold a pixel with
// alpha, and the columns from `left` to `right` where one lies.
struct AlphaBounds {
    int left, top, right, bottom;
};

static bool HasAlpha(uint32_t pixel) { return (pixel >> 24) != 0; }

// Alpha is the pixel's high byte, before red and blue are swapped and after.
static bool FindAlphaBounds(const uint32_t* pixels, int width, int height, AlphaBounds& bounds) {
    bounds = AlphaBounds{width, height, 0, 0};
    for (int y = 0; y < height; ++y) {
        const uint32_t* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(width);
        int first = 0;
        while (first < width && !HasAlpha(row[first])) ++first;
        if (first == width) continue;
        int last = width - 1;
        while (!HasAlpha(row[last])) --last;
        bounds.left = std::min(bounds.left, first);
        bounds.right = std::max(bounds.right, last + 1);
        bounds.top = std::min(bounds.top, y);
        bounds.bottom = y + 1;
    }
    return bounds.bottom > bounds.top;
}

// The record's rectangle lies in int32 coordinates, so the moved offset does
// too.
static void MoveToBounds(ExportedLayer& layer, const AlphaBounds& bounds) {
    layer.x += bounds.left;
    layer.y += bounds.top;
    layer.width = bounds.right - bounds.left;
    layer.height = bounds.bottom - bounds.top;
}

bool MeasureTrim(ExportedLayer& layer) {
    if (layer.pixels == nullptr || layer.width <= 0 || layer.height <= 0) return false;
    AlphaBounds bounds{};
    if (!FindAlphaBounds(layer.pixels, layer.width, layer.height, bounds)) return false;
    MoveToBounds(layer, bounds);
    return true;
}

bool TrimLayer(ExportedLayer& layer) {
    if (layer.pixels == nullptr || layer.width <= 0 || layer.height <= 0) return false;
    AlphaBounds bounds{};
    if (!FindAlphaBounds(layer.pixels, layer.width, layer.height, bounds)) return false;
    const size_t oldWidth = static_cast<size_t>(layer.width);
    const size_t newWidth = static_cast<size_t>(bounds.right - bounds.left);
    // Each row moves to an address no later than its own: memmove keeps
    // the rows not yet moved intact.
    for (int y = bounds.top; y < bounds.bottom; ++y) {
        const uint32_t* from = layer.pixels + static_cast<size_t>(y) * oldWidth + static_cast<size_t>(bounds.left);
        uint32_t* to = layer.pixels + static_cast<size_t>(y - bounds.top) * newWidth;
        std::memmove(to, from, newWidth * sizeof *to);
    }
    MoveToBounds(layer, bounds);
    return true;
}

void PrepareLayer(ExportedLayer& layer, const Options& options, bool encode, PreparedLayer& prepared) {
    if (layer.pixels != nullptr) {
        const size_t count = static_cast<size_t>(layer.width) * static_cast<size_t>(layer.height);
        if (options.conversion != nullptr) options.conversion->Convert(layer.pixels, count);
        SwapRedBlue(layer.pixels, count);
    }
    MakeNameSafe(layer.name, options);
    if (options.trim && layer.pixels != nullptr && !TrimLayer(layer)) {
        prepared.transparent = true;
        return;
    }
    prepared.pathFits = BuildOutputPath(prepared.path, options, layer.index, layer.x, layer.y, layer.name);
    // Without -trim, LayerFileRefused judged the size before decoding.
    if (options.trim && !FormatAcceptsSize(layer.width, layer.height, options)) return;
    if (options.webp && prepared.pathFits && options.images == nullptr) {
        // An encoding that failed leaves no bytes, which CommitLayer reports.
        if (layer.pixels != nullptr) {
            (void)EncodeWebp(layer.width, layer.height, reinterpret_cast<const uint8_t*>(layer.pixels),
                             WebpSettingsOf(options), prepared.webp);
        }
        return;
    }
    if (encode && prepared.pathFits && !options.tga && options.images == nullptr) {
        prepared.encoded = true;
        prepared.png = EncodePng(layer.height, layer.width, reinterpret_cast<const uint8_t*>(layer.pixels),
                                 options.compressionLevel, options.pngColour);
    }
}

// Writes the layer's file; where that fails, `error` is the errno of the
// step that failed (0 where the system gave none).
static bool WriteLayerFile(const ExportedLayer& layer, const PreparedLayer& prepared, const Options& options,
                           int& error) {
    errno = 0;
    if (options.trim && !FormatAcceptsSize(layer.width, layer.height, options)) return false;
    if (options.tga || options.webp) {
        const bool written = options.tga ? WriteTga(prepared.path, LayerTgaDesc(layer))
                                         : WriteWebpFile(prepared.path, prepared.webp);
        error = errno;
        return written;
    }
    // An encoding that ran out of memory on a worker, which held the whole
    // file, is done again here straight into the file, as one thread does.
    const bool replay = prepared.encoded && !prepared.png.OutOfMemory();
    AtomicFile file;
    if (!file.Begin(prepared.path)) {
        error = errno;
        return false;
    }
    const bool complete = replay ? ReplayPng(prepared.png, file.Stream())
                                           : WritePng(layer.height, layer.width,
                                                      reinterpret_cast<const uint8_t*>(layer.pixels), file.Stream(),
                                                      options.compressionLevel, options.pngColour);
    error = errno;
    if (!complete) return false;
    errno = 0;
    const bool committed = file.Commit();
    error = errno;
    return committed;
}

// Why the layer's file was not written, where the system's own message is
// missing: the size the format cannot hold, or a path that is no file.
static std::string WriteFailure(const ExportedLayer& layer, const char* path, const Options& options, int error) {
    if (!FormatAcceptsSize(layer.width, layer.height, options)) {
        return options.tga ? "too large for a TGA file" : options.webp ? "too large for a WebP file" : "too large for a PNG file";
    }
    if (error != 0) return std::strerror(error);
    struct stat found {};
    if (stat(path, &found) == 0 && S_ISDIR(found.st_mode)) return std::strerror(EISDIR);
    return "cannot be written there";
}

bool CommitLayer(const ExportedLayer& layer, const PreparedLayer& prepared, const Options& options,
                 std::string* reason) {
    if (prepared.transparent) return false;
    int error = 0;
    const bool written = prepared.pathFits && WriteLayerFile(layer, prepared, options, error);
    if (!written) std::fprintf(options.messages, "Error saving layer %i (%s)\n", layer.index, layer.name);
    if (!written && reason != nullptr) {
        *reason = prepared.pathFits ? WriteFailure(layer, prepared.path, options, error)
                                    : "path longer than " + std::to_string(kOutputPathSize - 1);
    }
    return written;
}

void ConvertImage(uint32_t* pixels, int64_t width, int64_t height, const Options& options) {
    if (options.conversion == nullptr || pixels == nullptr) return;
    render::RowWorkers workers(options.jobs > 0 ? options.jobs : DefaultJobCount());
    options.conversion->ConvertRows(pixels, width, height, &workers);
}

bool WriteImageFile(const char* path, int64_t width, int64_t height, uint32_t* pixels, const Options& options) {
    if (pixels == nullptr || width <= 0 || height <= 0) return false;
    if (!FormatAcceptsSize(width, height, options)) return false;
    ConvertImage(pixels, width, height, options);
    SwapRedBlue(pixels, static_cast<size_t>(width) * static_cast<size_t>(height));
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    if (options.tga) return WriteTga(path, ImageTgaDesc(w, h, pixels));
    if (options.webp) {
        std::vector<uint8_t> file;
        return EncodeWebp(w, h, reinterpret_cast<const uint8_t*>(pixels), WebpSettingsOf(options), file) &&
               WriteWebpFile(path, file);
    }
    // One large image: converted (above) and encoded on every thread -j
    // allows, the same bytes for any number of them.
    const int threads = options.jobs > 0 ? options.jobs : DefaultJobCount();
    const PngRecording png = EncodePngParallel(h, w, reinterpret_cast<const uint8_t*>(pixels),
                                               options.compressionLevel, threads, options.pngColour);
    if (png.OutOfMemory() || png.WrittenBytes() == 0) return false;
    AtomicFile file;
    return file.Begin(path) && ReplayPng(png, file.Stream()) && file.Commit();
}

// Passes encode as false, so a PNG is encoded straight into its file. The layer comes back with
// its pixels swapped and its name made safe, so calling this twice on one layer would swap the
// colours back.
bool ExportLayer(ExportedLayer& layer, const Options& options) {
    PreparedLayer prepared;
    PrepareLayer(layer, options, false, prepared);
    return CommitLayer(layer, prepared, options);
}

}  // namespace varnock
