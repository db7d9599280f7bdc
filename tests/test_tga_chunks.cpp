// The TGA pixel walk gathers bytes in a fixed buffer before they reach the
// stream. Rows longer than that buffer, and rows that end inside it, must
// give the very bytes of the one-byte-at-a-time rule, for every descriptor.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "writers/TgaWriter.h"

namespace varnock {
namespace {

using Bytes = std::vector<uint8_t>;

// The rule written out plainly, one byte at a time.
Bytes ByTheRule(int32_t channelStep, int32_t rowStep, int32_t width, int32_t height, int32_t bytesPerPixel,
                const uint8_t* pixels, int32_t alphaPlacement, int32_t rowPadBytes) {
    Bytes out;
    const int32_t first = rowStep < 0 ? height - 1 : 0;
    const int32_t end = rowStep < 0 ? -1 : height;
    for (int32_t r = first; r != end; r += rowStep) {
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* p = pixels + (static_cast<size_t>(r) * width + x) * bytesPerPixel;
            const uint8_t last = p[bytesPerPixel - 1];
            if (alphaPlacement < 0) out.push_back(last);
            if (bytesPerPixel <= 2) {
                out.insert(out.end(), {p[0], p[0], p[0]});
            } else if (bytesPerPixel == 3 || alphaPlacement != 0) {
                out.insert(out.end(), {p[1 - channelStep], p[1], p[1 + channelStep]});
            } else {
                const unsigned a = p[3];
                const uint8_t c[3] = {static_cast<uint8_t>(255 - (255 - p[0]) * a / 255),
                                      static_cast<uint8_t>(p[1] * a / 255),
                                      static_cast<uint8_t>(255 - (255 - p[2]) * a / 255)};
                out.insert(out.end(), {c[1 - channelStep], c[1], c[1 + channelStep]});
            }
            if (alphaPlacement > 0) out.push_back(last);
        }
        out.insert(out.end(), static_cast<size_t>(rowPadBytes), 0);
    }
    return out;
}

Bytes Written(int32_t channelStep, int32_t rowStep, int32_t width, int32_t height, int32_t bytesPerPixel,
              const uint8_t* pixels, int32_t alphaPlacement, int32_t rowPadBytes) {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* stream = open_memstream(&data, &size);
    if (stream == nullptr) return {};
    WriteTgaPixels(stream, channelStep, rowStep, width, height, bytesPerPixel, pixels, alphaPlacement, rowPadBytes);
    std::fclose(stream);
    Bytes out(data, data + size);
    std::free(data);
    return out;
}

TEST(TgaPixelsInChunks, EveryDescriptorMatchesTheRuleAcrossBufferEnds) {
    // 3 rows of 20011 pixels: a row of 4-byte pixels is longer than the
    // writer's buffer, and no row length is a multiple of it.
    const int32_t width = 20011, height = 3;
    Bytes pixels(static_cast<size_t>(width) * height * 4);
    uint32_t state = 12345;
    for (uint8_t& b : pixels) b = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
    for (int32_t channelStep : {-1, 1}) {
        for (int32_t rowStep : {-1, 1}) {
            for (int32_t bytesPerPixel = 1; bytesPerPixel <= 4; ++bytesPerPixel) {
                for (int32_t alphaPlacement : {-1, 0, 1}) {
                    for (int32_t rowPadBytes = 0; rowPadBytes <= 4; ++rowPadBytes) {
                        SCOPED_TRACE(::testing::Message() << "channelStep " << channelStep << " rowStep " << rowStep
                                                          << " bytesPerPixel " << bytesPerPixel << " alphaPlacement "
                                                          << alphaPlacement << " rowPadBytes " << rowPadBytes);
                        const Bytes want = ByTheRule(channelStep, rowStep, width, height, bytesPerPixel, pixels.data(),
                                                     alphaPlacement, rowPadBytes);
                        ASSERT_EQ(Written(channelStep, rowStep, width, height, bytesPerPixel, pixels.data(),
                                          alphaPlacement, rowPadBytes),
                                  want);
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace varnock
