// WebP files read back through libwebp's own decoder, for the tests of the
// writer and of the program's -webp.
#pragma once

#include <webp/decode.h>

#include <cstdint>
#include <string>
#include <vector>

namespace varnock::test {

// A WebP file decoded to 8-bit RGBA, rows top first.
struct DecodedWebp {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

inline DecodedWebp DecodeWebp(const std::vector<uint8_t>& file) {
    DecodedWebp image;
    uint8_t* pixels = WebPDecodeRGBA(file.data(), file.size(), &image.width, &image.height);
    if (pixels == nullptr) return image;
    const size_t count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    image.rgba.assign(pixels, pixels + 4 * count);
    WebPFree(pixels);
    image.ok = true;
    return image;
}

// The first chunk after "RIFF", the size and "WEBP": "VP8L" for a lossless
// file, "VP8X" (then "ALPH" and "VP8 ") for a lossy one with alpha.
inline std::string FirstWebpChunk(const std::vector<uint8_t>& file) {
    if (file.size() < 16 || std::string(file.begin(), file.begin() + 4) != "RIFF" ||
        std::string(file.begin() + 8, file.begin() + 12) != "WEBP") {
        return "";
    }
    return std::string(file.begin() + 12, file.begin() + 16);
}

}  // namespace varnock::test
