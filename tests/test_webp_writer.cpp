// The WebP writer: every byte of a lossless file comes back through libwebp's
// decoder, alpha and the colour under a transparent pixel included; a lossy
// file keeps its alpha and stays close in colour; sizes and qualities the
// format cannot take are refused; a file is written whole or not at all.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/TestSupport.h"
#include "tests/WebpSupport.h"
#include "writers/WebpWriter.h"

namespace varnock {
namespace {

using test::Bytes;
using test::DecodeWebp;
using test::FirstWebpChunk;
using test::TempDir;
namespace fs = std::filesystem;

struct TestImage {
    std::string what;
    int width, height;
    Bytes rgba;
};

// Bytes from a fixed linear congruential sequence: noise that no predictor
// of the lossless coder guesses, with every alpha value.
Bytes Noise(size_t count, uint32_t seed) {
    Bytes bytes(count);
    for (uint8_t& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

// A smooth picture with alpha rising across it, as a layer might be.
Bytes Gradient(int width, int height) {
    Bytes rgba;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            rgba.insert(rgba.end(), {static_cast<uint8_t>(x * 255 / (width - 1)),
                                     static_cast<uint8_t>(y * 255 / (height - 1)), 128,
                                     static_cast<uint8_t>(64 + x * 191 / (width - 1))});
        }
    }
    return rgba;
}

TEST(WebpWriter, LosslessFilesGiveBackEveryByte) {
    const TestImage images[] = {
        {"one opaque pixel", 1, 1, {10, 20, 30, 255}},
        // Colour under alpha 0 is kept, not cleaned to black: a layer's file
        // holds what the layer holds, as its PNG does.
        {"colour under transparent pixels", 3, 2, {255, 0, 0, 0, 1, 2, 3, 0, 0, 0, 0, 0,  //
                                                   9, 8, 7, 1, 200, 100, 50, 128, 255, 255, 255, 255}},
        {"noise with every alpha", 67, 31, Noise(size_t{4} * 67 * 31, 7)},
        {"the widest row", 16383, 1, Noise(size_t{4} * 16383, 3)},
        {"the tallest column", 1, 16383, Noise(size_t{4} * 16383, 5)},
    };
    // Every effort level is exact: each takes other paths through the coder.
    for (const TestImage& image : images) {
        for (const int level : {0, kDefaultWebpLevel, 9}) {
            SCOPED_TRACE(image.what + ", level " + std::to_string(level));
            std::vector<uint8_t> file;
            ASSERT_TRUE(EncodeWebp(image.width, image.height, image.rgba.data(), {kWebpLossless, level}, file));
            EXPECT_EQ(FirstWebpChunk(file), "VP8L");
            const test::DecodedWebp decoded = DecodeWebp(file);
            ASSERT_TRUE(decoded.ok);
            EXPECT_EQ(decoded.width, image.width);
            EXPECT_EQ(decoded.height, image.height);
            EXPECT_TRUE(decoded.rgba == image.rgba);
        }
    }
}

TEST(WebpWriter, TheLevelReachesTheLosslessCoder) {
    const Bytes rgba = Gradient(64, 64);
    std::vector<uint8_t> fastest, smallest;
    ASSERT_TRUE(EncodeWebp(64, 64, rgba.data(), {kWebpLossless, 0}, fastest));
    ASSERT_TRUE(EncodeWebp(64, 64, rgba.data(), {kWebpLossless, 9}, smallest));
    EXPECT_LT(smallest.size(), fastest.size());
}

TEST(WebpWriter, LossyFilesKeepAlphaAndComeCloseInColour) {
    const int width = 48, height = 32;
    const Bytes rgba = Gradient(width, height);
    size_t sizes[101] = {};
    for (const int quality : {0, 90, 100}) {
        SCOPED_TRACE(quality);
        std::vector<uint8_t> file;
        ASSERT_TRUE(EncodeWebp(width, height, rgba.data(), {quality, kDefaultWebpLevel}, file));
        sizes[quality] = file.size();
        EXPECT_EQ(FirstWebpChunk(file), "VP8X");  // a lossy picture with an alpha chunk
        const test::DecodedWebp decoded = DecodeWebp(file);
        ASSERT_TRUE(decoded.ok);
        ASSERT_EQ(decoded.rgba.size(), rgba.size());
        int worst = 0;
        for (size_t i = 0; i < rgba.size(); ++i) {
            if (i % 4 == 3) {
                ASSERT_EQ(decoded.rgba[i], rgba[i]) << "alpha of pixel " << i / 4;
            } else {
                worst = std::max(worst, std::abs(decoded.rgba[i] - rgba[i]));
            }
        }
        // A smooth gradient survives even the lowest quality roughly; the
        // highest up to the halved resolution of the chroma planes.
        EXPECT_LE(worst, quality == 100 ? 8 : 40);
    }
    // The quality reaches the encoder.
    EXPECT_LT(sizes[0], sizes[90]);
    EXPECT_LT(sizes[90], sizes[100]);
}

TEST(WebpWriter, RefusesWhatTheFormatCannotHold) {
    const Bytes pixel = {1, 2, 3, 4};
    struct Case {
        std::string what;
        int width, height, quality;
        const uint8_t* rgba;
        int level = kDefaultWebpLevel;
    };
    const Case cases[] = {
        {"no width", 0, 1, kWebpLossless, pixel.data()},
        {"no height", 1, 0, kWebpLossless, pixel.data()},
        {"negative width", -1, 1, kWebpLossless, pixel.data()},
        {"wider than 14 bits", 16384, 1, kWebpLossless, pixel.data()},
        {"taller than 14 bits", 1, 16384, kWebpLossless, pixel.data()},
        {"no pixels", 1, 1, kWebpLossless, nullptr},
        {"quality above 100", 1, 1, 101, pixel.data()},
        {"quality below 0", 1, 1, -2, pixel.data()},
        {"level above 9", 1, 1, kWebpLossless, pixel.data(), 10},
        {"level below 0", 1, 1, kWebpLossless, pixel.data(), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> file = {1, 2, 3};
        EXPECT_FALSE(EncodeWebp(c.width, c.height, c.rgba, {c.quality, c.level}, file));
        EXPECT_TRUE(file.empty());
    }
    EXPECT_TRUE(WebpAcceptsSize(16383, 16383));
    EXPECT_FALSE(WebpAcceptsSize(int64_t{1} << 32, 1));
    EXPECT_FALSE(WebpAcceptsSize(1, -(int64_t{1} << 32)));
}

TEST(WebpWriter, WritesAFileWholeOrNotAtAll) {
    const TempDir dir("webp");
    const Bytes rgba = Noise(4 * 5 * 3, 11);
    std::vector<uint8_t> file;
    ASSERT_TRUE(EncodeWebp(5, 3, rgba.data(), {}, file));
    const fs::path path = dir.path() / "layer.webp";
    ASSERT_TRUE(WriteWebpFile(path.c_str(), file));
    EXPECT_TRUE(test::ReadFile(path) == file);

    // An older file stays as it was where the new one cannot be written.
    EXPECT_FALSE(WriteWebpFile(path.c_str(), {}));
    EXPECT_TRUE(test::ReadFile(path) == file);
    EXPECT_FALSE(WriteWebpFile((dir.path() / "missing" / "layer.webp").c_str(), file));
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"layer.webp"});
}

}  // namespace
}  // namespace varnock
