#include "writers/WebpWriter.h"

#include <webp/encode.h>

#include <cstdio>
#include <new>

#include "writers/AtomicFile.h"

namespace varnock {

namespace {

constexpr int64_t kMaxWebpSide = WEBP_MAX_DIMENSION;

// The encoder's settings: lossless at the preset `level` and exact (the
// colour of a transparent pixel kept, not cleaned), or lossy at `quality`
// with lossless alpha. One thread, so that the bytes never depend on how the
// work was split.
bool Configure(WebPConfig& config, WebpSettings settings) {
    if (!WebPConfigInit(&config)) return false;
    if (settings.quality == kWebpLossless) {
        if (!WebPConfigLosslessPreset(&config, settings.level)) return false;
        config.exact = 1;
    } else {
        config.quality = static_cast<float>(settings.quality);
        config.alpha_compression = 1;
        config.alpha_quality = 100;
    }
    config.thread_level = 0;
    return WebPValidateConfig(&config) != 0;
}

// The picture's own ARGB planes, filled from the caller's bytes.
bool ImportPixels(WebPPicture& picture, int width, int height, const uint8_t* rgba, bool lossless) {
    picture.use_argb = lossless ? 1 : 0;
    picture.width = width;
    picture.height = height;
    return WebPPictureImportRGBA(&picture, rgba, width * 4) != 0;
}

}  // namespace

bool WebpAcceptsSize(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width <= kMaxWebpSide && height <= kMaxWebpSide;
}

static bool InRange(WebpSettings settings) {
    const bool quality = settings.quality == kWebpLossless || (settings.quality >= 0 && settings.quality <= 100);
    return quality && settings.level >= 0 && settings.level <= 9;
}

bool EncodeWebp(int width, int height, const uint8_t* rgba, WebpSettings settings, std::vector<uint8_t>& file) {
    file.clear();
    if (rgba == nullptr || !WebpAcceptsSize(width, height) || !InRange(settings)) return false;
    const bool lossless = settings.quality == kWebpLossless;
    WebPConfig config;
    WebPPicture picture;
    if (!Configure(config, settings) || !WebPPictureInit(&picture)) return false;
    WebPMemoryWriter memory;
    WebPMemoryWriterInit(&memory);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &memory;
    const bool encoded = ImportPixels(picture, width, height, rgba, lossless) &&
                         WebPEncode(&config, &picture) != 0;
    WebPPictureFree(&picture);
    if (encoded) {
        try {
            file.assign(memory.mem, memory.mem + memory.size);
        } catch (const std::bad_alloc&) {
            file.clear();
        }
    }
    WebPMemoryWriterClear(&memory);
    return !file.empty();
}

bool WriteWebpFile(const char* path, const std::vector<uint8_t>& file) {
    if (file.empty()) return false;
    AtomicFile output;
    if (!output.Begin(path)) return false;
    if (std::fwrite(file.data(), 1, file.size(), output.Stream()) != file.size()) return false;
    return output.Commit();
}

}  // namespace varnock
