#pragma once

#include <cstddef>
#include <cstdint>

#include "app/Options.h"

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

// Formats the output path; false, leaving the path empty, when it would not
// fit in the buffer.
[[nodiscard]] bool BuildOutputPath(char (&path)[kOutputPathSize], const Options& options, int index, int x, int y,
                                   const char* name);

// The layer as the walk hands it over: its index, offset, size (both above
// 0), its name cut to 32 bytes, and its decoded pixels.
struct ExportedLayer {
    int index;
    int x;
    int y;
    int width;
    int height;
    char name[kNameBufferSize];
    uint32_t* pixels;
};

// Swaps, names and writes one layer; prints "Error saving layer" when the
// file could not be written. Returns whether it was written.
bool ExportLayer(ExportedLayer& layer, const Options& options);

}  // namespace varnock
