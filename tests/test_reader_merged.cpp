// A file whose layer and mask section has length 0 gets one layer covering
// the canvas, decoded from the merged image: one compression field for the
// whole image, then raw planes, or the row counts of every channel followed
// by the rows of every channel.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "psd/PsdDocument.h"
#include "tests/PsdBuilder.h"
#include "tests/TestSupport.h"

namespace varnock::test {
namespace {

constexpr uint32_t kWidth = 3;
constexpr uint32_t kHeight = 2;

std::vector<uint32_t> PixelsOf(const PsdLayer& layer) {
    if (!layer.pixels) return {};
    return std::vector<uint32_t>(layer.pixels.data(), layer.pixels.data() + layer.pixels.size());
}

// `trailing` bytes follow the image, so that its RLE rows are decoded with
// the rest of the file at hand rather than near its end.
Bytes MergedFile(uint16_t channels, uint32_t width, uint32_t height, const Bytes& imageData, size_t trailing = 0) {
    Psd psd;
    psd.channels = channels;
    psd.width = width;
    psd.height = height;
    psd.layerSection = false;
    psd.imageData = imageData;
    psd.imageData.insert(psd.imageData.end(), trailing, 0xEE);
    return BuildPsd(psd);
}

// Plane c: row 0 a run of one value (packs to a repeat), row 1 three values.
Bytes Plane(int channel) {
    const auto v = static_cast<uint8_t>(0x10 * (channel + 1));
    return {v, v, v, static_cast<uint8_t>(v + 1), static_cast<uint8_t>(v + 2), static_cast<uint8_t>(v + 3)};
}

TEST(MergedImage, TheCanvasBecomesOneLayer) {
    PsdDocument document;
    LoadBytes(document, MergedFile(3, kWidth, kHeight, MergedRaw({Plane(0), Plane(1), Plane(2)})));
    ASSERT_EQ(document.layerCount, 1);
    const PsdLayer& layer = document.layers[0];
    EXPECT_EQ(layer.top, 0);
    EXPECT_EQ(layer.left, 0);
    EXPECT_EQ(layer.bottom, 2);
    EXPECT_EQ(layer.right, 3);
    EXPECT_EQ(layer.channelCount, 3);
    EXPECT_STREQ(layer.name, "");
    EXPECT_EQ(layer.flags, 0);
    EXPECT_EQ(layer.hidden, 0);
    // The image data follow the four zero bytes of the section length.
    EXPECT_EQ(PixelsOf(layer), (std::vector<uint32_t>{0xFF102030, 0xFF102030, 0xFF102030, 0xFF112131, 0xFF122232,
                                                      0xFF132333}));
}

TEST(MergedImage, ChannelsFillRedGreenBlueThenAlpha) {
    for (const bool rle : {false, true}) {
        for (uint16_t channels = 1; channels <= 5; ++channels) {
            SCOPED_TRACE(std::string(rle ? "RLE, " : "raw, ") + std::to_string(channels) + " channels");
            std::vector<Bytes> planes;
            for (int c = 0; c < channels; ++c) planes.push_back(Plane(c));
            const Bytes data = rle ? MergedRle(planes, kWidth) : MergedRaw(planes);

            std::vector<uint32_t> expected;
            for (size_t i = 0; i < kWidth * kHeight; ++i) {
                uint32_t pixel = channels >= 4 ? uint32_t{planes[3][i]} << 24 : 0xFF000000;
                for (int c = 0; c < 3 && c < channels; ++c) pixel |= uint32_t{planes[c][i]} << (16 - 8 * c);
                expected.push_back(pixel);
            }
            for (const size_t trailing : {size_t{0}, size_t{1024}}) {
                PsdDocument document;
                LoadBytes(document, MergedFile(channels, kWidth, kHeight, data, trailing));
                EXPECT_EQ(PixelsOf(document.layers[0]), expected) << trailing << " bytes after the image";
            }
        }
    }
}

TEST(MergedImage, EachRleChannelStartsAtItsFirstPixel) {
    // Channel 0 gives one sample too few in its first row: its own later
    // samples move back, the next channels do not.
    ByteWriter w;
    w.U16(1);
    for (uint32_t count : {3, 4, 2, 2, 2, 2}) w.U16(count);
    w.Append(Bytes{1, 0xA1, 0xA2, 2, 0xA3, 0xA4, 0xA5});
    w.Append(Bytes{0xFE, 0xB1, 0xFE, 0xB2, 0xFE, 0xC1, 0xFE, 0xC2});
    for (const size_t trailing : {size_t{0}, size_t{1024}}) {
        PsdDocument document;
        LoadBytes(document, MergedFile(3, kWidth, kHeight, w.bytes(), trailing));
        EXPECT_EQ(PixelsOf(document.layers[0]), (std::vector<uint32_t>{0xFFA1B1C1, 0xFFA2B1C1, 0xFFA3B1C1, 0xFFA4B2C2,
                                                                        0xFFA5B2C2, 0xFF00B2C2}))
            << trailing << " bytes after the image";
    }
}

TEST(MergedImage, UnknownCompressionLeavesTheInitialPixels) {
    for (const uint32_t compression : {2, 3, 0xFFFF}) {
        for (const uint16_t channels : {uint16_t{3}, uint16_t{4}}) {
            SCOPED_TRACE("compression " + std::to_string(compression) + ", " + std::to_string(channels) + " channels");
            ByteWriter w;
            w.U16(compression).Fill(64, 0x5A);
            PsdDocument document;
            LoadBytes(document, MergedFile(channels, kWidth, kHeight, w.bytes()));
            EXPECT_EQ(PixelsOf(document.layers[0]),
                      std::vector<uint32_t>(kWidth * kHeight, channels == 3 ? 0xFF000000 : 0));
        }
    }
}

TEST(MergedImage, CanvasShapes) {
    struct Case {
        const char* name;
        uint16_t channels;
        uint32_t width, height;
        bool buffer;
        size_t pixelCount;
    };
    const Case cases[] = {
        {"no channels: nothing is read", 0, 3, 2, true, 6},
        {"height 0", 3, 3, 0, true, 0},
        {"width 0", 4, 0, 2, true, 0},
        // The header's unsigned sizes stand in the layer's signed edges.
        {"height with the top bit set", 3, 3, 0x80000000u, false, 0},
        {"width and height with the top bit set", 3, 0x80000000u, 0x80000000u, false, 0},
    };
    for (const bool rle : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(rle ? "RLE, " : "raw, ") + c.name);
            ByteWriter w;
            w.U16(rle ? 1 : 0).Fill(32, 0x7F);
            PsdDocument document;
            LoadBytes(document, MergedFile(c.channels, c.width, c.height, w.bytes()));
            ASSERT_EQ(document.layerCount, 1);
            ASSERT_EQ(bool(document.layers[0].pixels), c.buffer);
            EXPECT_EQ(PixelsOf(document.layers[0]),
                      std::vector<uint32_t>(c.pixelCount, c.channels < 4 ? 0xFF000000 : 0));
        }
    }
}

// An image cut short keeps the samples the file holds; one whose file ends
// before its first sample (in its compression field or its row counts) has
// nothing to keep and gets no buffer, however large the header says it is.
TEST(MergedImage, FileEndingAnywhereInTheImageLoads) {
    std::vector<Bytes> planes = {Plane(0), Plane(1), Plane(2), Plane(3)};
    for (const bool rle : {false, true}) {
        const Bytes data = rle ? MergedRle(planes, kWidth) : MergedRaw(planes);
        const Bytes full = MergedFile(4, kWidth, kHeight, data);
        const size_t dataStart = full.size() - data.size();
        const size_t firstSample = dataStart + 2 + (rle ? 4 * kHeight * 2 : 0);
        for (size_t cut = dataStart; cut < full.size(); ++cut) {
            SCOPED_TRACE(std::string(rle ? "RLE" : "raw") + " image cut to " + std::to_string(cut) + " bytes");
            PsdDocument document;
            LoadBytes(document, Truncated(full, cut));
            ASSERT_EQ(document.layerCount, 1);
            EXPECT_EQ(bool(document.layers[0].pixels), cut > firstSample);
            if (cut <= firstSample) continue;
            EXPECT_EQ(document.layers[0].pixels.size(), kWidth * kHeight);
            if (rle) continue;
            // Raw samples the file holds are stored, the others read as 0.
            std::vector<uint32_t> expected(kWidth * kHeight, 0);
            const int shifts[] = {16, 8, 0, 24};
            for (size_t c = 0; c < 4; ++c) {
                for (size_t i = 0; i < kWidth * kHeight; ++i) {
                    const size_t offset = dataStart + 2 + c * kWidth * kHeight + i;
                    if (offset < cut) expected[i] |= uint32_t{full[offset]} << shifts[c];
                }
            }
            EXPECT_EQ(PixelsOf(document.layers[0]), expected);
        }
    }
}

}  // namespace
}  // namespace varnock::test
