#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

namespace varnock {

// How WriteTga walks a pixel buffer and packs the 18-byte file header.
struct TgaImageDesc {
    int32_t channelStep;       // -1: colour bytes 2, 1, 0 of a pixel; +1: 0, 1, 2
    int32_t rowStep;           // -1: last row first; +1: row 0 first
    int32_t width;             // pixels per row
    int32_t height;            // rows
    int32_t bytesPerPixel;     // 1 to 4
    const uint8_t* pixels;     // rows of width * bytesPerPixel bytes, top row first
    int32_t alphaPlacement;    // the pixel's last byte: <0 before the colour, >0 after, 0 not written
    int32_t rowPadBytes;       // zero bytes after each row, 0 to 4
    const char* headerFormat;  // field widths for WritePacked
    int32_t header[12];        // the header values, in field order
};

constexpr size_t kTgaHeaderValues = 12;

// Writes the fields that `format` describes, little-endian, taking one value
// per field: '1' its low byte, '2' its low 16 bits, '4' all 32 bits; a blank
// groups fields and takes nothing; any other character ends the packing, as
// does running out of the `count` values.
void WritePacked(std::FILE* stream, const char* format, const int32_t* values, size_t count);

template <typename... Values, typename = std::enable_if_t<(std::is_integral_v<Values> && ...)>>
void WritePacked(std::FILE* stream, const char* format, Values... values) {
    const int32_t slots[] = {static_cast<int32_t>(values)...};
    WritePacked(stream, format, slots, sizeof...(Values));
}

// The pixel data as the first eight fields of the descriptor say.
void WriteTgaPixels(std::FILE* stream, int32_t channelStep, int32_t rowStep, int32_t width, int32_t height,
                    int32_t bytesPerPixel, const uint8_t* pixels, int32_t alphaPlacement, int32_t rowPadBytes);

// True when the header's 16-bit fields can hold a `width` x `height` image.
bool TgaAcceptsSize(int64_t width, int64_t height);

// Writes the header and the pixels to a new file at `path`, whole or not at
// all (AtomicFile). False, with no file made, for a descriptor outside the
// writer's range or a layer 65536 or more pixels wide or high, whose size
// the header cannot hold; false, with any file of that name left as it was,
// when the file cannot be made, or a write or the close fails.
[[nodiscard]] bool WriteTga(const char* path, TgaImageDesc desc);

}  // namespace varnock
