#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/Options.h"
#include "writers/PngWriter.h"

namespace varnock {

// The output path buffer: at most 255 characters and the terminating zero.
constexpr size_t kOutputPathSize = 256;
// The layer name as the driver keeps it: 32 bytes at most and a zero.
constexpr size_t kNameBufferSize = 33;

// Decoded pixels hold blue in byte 0 and red in byte 2 (little-endian);
// both writers take red, green, blue, alpha. Swaps in place.
void SwapRedBlue(uint32_t* pixels, size_t count);

// Every byte other than an ASCII letter, digit, '-' or '_' becomes '_'; the
// length stays the same.
void SanitiseName(char (&name)[kNameBufferSize]);

// -utf8: valid UTF-8 characters stay, letters, digits, blanks and punctuation
// alike; '/', control characters (below 0x20, and 0x7F) and a leading '.'
// become '_', as does every byte of an invalid sequence. A character that
// the 32-byte cut of a full buffer split is left out, and an empty name
// becomes "_". The length never grows.
void SanitiseUtf8Name(char (&name)[kNameBufferSize]);

// Formats the output path; false, leaving the path empty, when it would not
// fit in the buffer.
[[nodiscard]] bool BuildOutputPath(char (&path)[kOutputPathSize], const Options& options, int index, int x, int y,
                                   const char* name);

// The layer as the walk hands it over: its index, offset, size (both above
// 0), its name cut to 32 bytes, and its decoded pixels (none for a layer
// whose file is refused whatever they are).
struct ExportedLayer {
    int index;
    int x;
    int y;
    int width;
    int height;
    char name[kNameBufferSize];
    uint32_t* pixels;
};

// A layer made ready for its file, work that may run on any thread: red and
// blue swapped, the name made safe, with -trim the layer cropped to its
// pixels with alpha (its offset, size and pixels changed in place), the
// path built and, when `encode` is set and the file is a PNG, the whole
// file encoded in memory. Not encoded here, or where that encoding ran out
// of memory, a PNG is encoded straight into its file once that is open. A
// WebP file is always encoded here, whole.
struct PreparedLayer {
    bool pathFits = false;
    char path[kOutputPathSize] = {};
    bool encoded = false;
    PngRecording png;
    std::vector<uint8_t> webp;
    // -trim found no pixel with alpha: the layer has no file, and no
    // message says so.
    bool transparent = false;
};
void PrepareLayer(ExportedLayer& layer, const Options& options, bool encode, PreparedLayer& prepared);

// Writes a prepared layer's file; prints "Error saving layer" when it could
// not be written. Returns whether it was written: false, with no message,
// for a layer -trim left without pixels. Where it was not written, and
// `reason` is given, says why: the system's message ("No such file or
// directory"), "path longer than 255", or the size the writer refuses.
bool CommitLayer(const ExportedLayer& layer, const PreparedLayer& prepared, const Options& options,
                 std::string* reason = nullptr);

// The path of the layer's file, with its name made safe as PrepareLayer makes
// it; false when the path would not fit.
[[nodiscard]] bool LayerOutputPath(char (&path)[kOutputPathSize], const ExportedLayer& layer, const Options& options);

// True when the layer's file cannot be written whatever its pixels: a path
// too long, or a size that the writer refuses. Such a layer need not be
// decoded: PrepareLayer and CommitLayer give the same messages without them.
// With -trim only a path that does not name the rectangle can be judged
// before the pixels are known.
bool LayerFileRefused(const ExportedLayer& layer, const Options& options);

// -srgb: a whole image's pixels (the decoded layout) converted in place, on
// every thread -j allows; nothing without a conversion.
void ConvertImage(uint32_t* pixels, int64_t width, int64_t height, const Options& options);

// Writes a whole image, such as the document's composite, to `path`: PNG,
// encoded on every thread -j allows, TGA with -tga, or WebP with -webp.
// `pixels` are in the decoded layout; red and blue are swapped in place.
// False when the file could not be written or the writer refuses the size.
bool WriteImageFile(const char* path, int64_t width, int64_t height, uint32_t* pixels, const Options& options);

// -trim: crops the layer to the smallest rectangle that holds every pixel
// with alpha above 0, moving its offset by what is cut from the left and
// the top; the rows are moved up in place. False, with the layer as it
// was, when no pixel has alpha.
bool TrimLayer(ExportedLayer& layer);

// The rectangle TrimLayer would crop the layer to, set on the layer with its
// pixels left as they are, for a layer that has no file to write (-list,
// -only, -visible). False, with the layer as it was, when no pixel has alpha.
bool MeasureTrim(ExportedLayer& layer);

// Prepares and writes one layer, on one thread.
bool ExportLayer(ExportedLayer& layer, const Options& options);

}  // namespace varnock
