#pragma once

#include <cstdint>
#include <vector>

namespace varnock {

// The quality that asks for a lossless file; 0 to 100 ask for a lossy one.
constexpr int kWebpLossless = -1;
// The lossless coder's effort, 0 (fastest) to 9 (smallest): libwebp's
// presets. 6 is what cwebp -lossless does by default.
constexpr int kDefaultWebpLevel = 6;

struct WebpSettings {
    int quality = kWebpLossless;
    int level = kDefaultWebpLevel;  // lossless files only
};

// True when a WebP file can hold a `width` x `height` image: each side
// from 1 to 16383 pixels, as the format's 14-bit fields allow.
bool WebpAcceptsSize(int64_t width, int64_t height);

// Encodes a `width` x `height` image of red, green, blue, alpha bytes, rows
// top first, into a whole WebP file in `file`. Lossless (kWebpLossless),
// every pixel comes back as it is, the colour under a transparent one
// included; with a quality of 0 to 100 the colour is lossy and the alpha
// lossless. The same pixels give the same bytes on any thread. The lossless
// coder holds about eight times the image's bytes while it works. False,
// with `file` empty, for a size WebpAcceptsSize refuses, settings out of
// range, or when the encoder fails (out of memory).
[[nodiscard]] bool EncodeWebp(int width, int height, const uint8_t* rgba, WebpSettings settings,
                              std::vector<uint8_t>& file);

// Writes an encoded file to `path`, whole or not at all (AtomicFile).
[[nodiscard]] bool WriteWebpFile(const char* path, const std::vector<uint8_t>& file);

}  // namespace varnock
