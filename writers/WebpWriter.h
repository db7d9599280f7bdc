#pragma once

#include <cstdint>
#include <vector>

namespace varnock {

// The quality that asks for a lossless file; 0 to 100 ask for a lossy one.
constexpr int kWebpLossless = -1;

// True when a WebP file can hold a `width` x `height` image: each side
// from 1 to 16383 pixels, as the format's 14-bit fields allow.
bool WebpAcceptsSize(int64_t width, int64_t height);

// Encodes a `width` x `height` image of red, green, blue, alpha bytes, rows
// top first, into a whole WebP file in `file`. With kWebpLossless every
// pixel comes back as it is, the colour under a transparent one included;
// with 0 to 100 the colour is lossy at that quality and the alpha lossless.
// The same pixels give the same bytes on any thread. False, with `file`
// empty, for a size WebpAcceptsSize refuses or when the encoder fails (out
// of memory).
[[nodiscard]] bool EncodeWebp(int width, int height, const uint8_t* rgba, int quality, std::vector<uint8_t>& file);

// Writes an encoded file to `path`, whole or not at all (AtomicFile).
[[nodiscard]] bool WriteWebpFile(const char* path, const std::vector<uint8_t>& file);

}  // namespace varnock
