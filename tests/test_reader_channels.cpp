// Channel image data of layers read from records: raw and RLE decoding, the
// component each channel fills, initial pixel values, rectangles that are
// empty, inverted or too large for a buffer, and files that end early.
//
// Most cases put a small "probe" layer after the layer under test: it decodes
// right only when the layer before it consumed exactly its own bytes.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "psd/PsdDocument.h"
#include "tests/PsdBuilder.h"
#include "tests/TestSupport.h"

namespace varnock::test {
namespace {

std::vector<uint32_t> PixelsOf(const PsdLayer& layer) {
    if (!layer.pixels) return {};
    return std::vector<uint32_t>(layer.pixels.data(), layer.pixels.data() + layer.pixels.size());
}

std::vector<uint8_t> RedOf(const PsdLayer& layer) {
    std::vector<uint8_t> red;
    for (uint32_t pixel : PixelsOf(layer)) red.push_back(static_cast<uint8_t>(pixel >> 16));
    return red;
}

Layer Probe() {
    return MakeLayer(0, 0, 1, 1, "Probe", {RawChannel({0x11}), RawChannel({0x22}), RawChannel({0x33})});
}

void ExpectProbeAt(const PsdDocument& document, int index) {
    ASSERT_GT(document.layerCount, index);
    const PsdLayer& probe = document.layers[index];
    ASSERT_TRUE(probe.pixels) << "the layer before the probe read too much or too little";
    EXPECT_EQ(PixelsOf(probe), std::vector<uint32_t>{0xFF112233u}) << "the probe was read from the wrong place";
}

// The layer under test, then the probe; `trailing` bytes follow the probe.
Bytes FileWith(const Layer& layer, size_t trailing = 0) {
    Psd psd;
    psd.layers = {layer, Probe()};
    psd.imageData = Bytes(trailing, 0xEE);
    return BuildPsd(psd);
}

// Loads the layer and the probe twice: from a file that ends right after the
// probe, and from one with plenty of bytes after it, so that RLE rows are
// decoded both near the end of the file and with the rest of it at hand.
template <typename Check>
void ForBothFileEnds(const Layer& layer, Check check) {
    for (const size_t trailing : {size_t{0}, size_t{1024}}) {
        SCOPED_TRACE(trailing == 0 ? "the file ends after the probe" : "bytes follow the probe");
        PsdDocument document;
        LoadBytes(document, FileWith(layer, trailing));
        check(document);
    }
}

// An RLE channel from explicit row counts and the bytes of the rows.
Channel RleFromCounts(const std::vector<uint16_t>& counts, const Bytes& rows) {
    ByteWriter w;
    for (uint16_t count : counts) w.U16(count);
    w.Append(rows);
    return Channel{1, w.bytes(), 0, {}};
}

// Sample of channel c for pixel p of the 2 x 1 layers below.
uint8_t Sample(int channel, int pixel) { return static_cast<uint8_t>(0x10 * (pixel + 1) + channel); }

TEST(LayerChannels, ChannelCountDecidesComponentsAndInitialValue) {
    struct Case {
        uint16_t channels;
        std::vector<uint32_t> pixels;
    };
    const Case cases[] = {
        {0, {0xFF000000, 0xFF000000}},  // nothing read: opaque black
        {1, {0xFF100000, 0xFF200000}},  // red only
        {2, {0xFF101100, 0xFF202100}},
        {3, {0xFF101112, 0xFF202122}},
        {4, {0x10111213, 0x20212223}},  // alpha, red, green, blue
        {5, {0x00101112, 0x00202122}},  // red, green, blue; alpha stays 0
        {6, {0x00101112, 0x00202122}},
    };
    for (const bool rle : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(rle ? "RLE, " : "raw, ") + std::to_string(c.channels) + " channels");
            std::vector<Channel> channels;
            for (int i = 0; i < c.channels; ++i) {
                const Bytes samples = {Sample(i, 0), Sample(i, 1)};
                channels.push_back(rle ? RleChannel(samples, 2) : RawChannel(samples));
            }
            const Layer tested = MakeLayer(0, 0, 1, 2, "Layer", channels);
            ForBothFileEnds(tested, [&](const PsdDocument& document) {
                EXPECT_EQ(PixelsOf(document.layers[0]), c.pixels);
                ExpectProbeAt(document, 1);
            });
        }
    }
}

TEST(LayerChannels, AlphaSampleOfZeroGivesTransparentPixel) {
    const Layer tested = MakeLayer(0, 0, 1, 2, "Half", {RawChannel({0x00, 0xFF}), RawChannel({1, 2}),
                                                        RleChannel({3, 4}, 2), RawChannel({5, 6})});
    ForBothFileEnds(tested, [&](const PsdDocument& document) {
        EXPECT_EQ(PixelsOf(document.layers[0]), (std::vector<uint32_t>{0x00010305, 0xFF020406}));
        ExpectProbeAt(document, 1);
    });
}

TEST(LayerChannels, UnknownCompressionReadsOnlyItsField) {
    for (const uint16_t compression : {uint16_t{2}, uint16_t{3}, uint16_t{0x100}, uint16_t{0xFFFF}}) {
        SCOPED_TRACE(compression);
        Channel unknown{compression, {}, 0, {}};
        const Layer tested =
            MakeLayer(0, 0, 1, 2, "Odd", {unknown, RawChannel({0x21, 0x22}), RleChannel({0x31, 0x32}, 2)});
        ForBothFileEnds(tested, [&](const PsdDocument& document) {
            // Red keeps its initial 0; green and blue are read from the bytes
            // right after the unknown field.
            EXPECT_EQ(PixelsOf(document.layers[0]), (std::vector<uint32_t>{0xFF002131, 0xFF002232}));
            ExpectProbeAt(document, 1);
        });
    }
}

TEST(LayerChannels, RlePacketHeaders) {
    struct Case {
        const char* name;
        Bytes packet;  // the whole row; its count is its size
        std::vector<uint8_t> samples;
    };
    Bytes literal128 = {0x7F};
    std::vector<uint8_t> ascending;
    for (int i = 1; i <= 128; ++i) {
        literal128.push_back(static_cast<uint8_t>(i));
        ascending.push_back(static_cast<uint8_t>(i));
    }
    const Case cases[] = {
        {"header 0: one literal sample", {0x00, 0xAB}, {0xAB}},
        {"header 127: 128 literal samples", literal128, ascending},
        {"header 128: no-op", {0x80}, {}},
        {"header 129: next byte 128 times", {0x81, 0xCD}, std::vector<uint8_t>(128, 0xCD)},
        {"header 200: next byte 57 times", {0xC8, 0xCD}, std::vector<uint8_t>(57, 0xCD)},
        {"header 255: next byte twice", {0xFF, 0xCD}, {0xCD, 0xCD}},
        {"no-op then literal", {0x80, 0x01, 0x0A, 0x0B}, {0x0A, 0x0B}},
    };
    constexpr int kWidth = 130;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Layer tested = MakeLayer(0, 0, 1, kWidth, "Row", {RleFromPackedRows({c.packet})});
        ForBothFileEnds(tested, [&](const PsdDocument& document) {
            std::vector<uint8_t> expected = c.samples;
            expected.resize(kWidth, 0);
            EXPECT_EQ(RedOf(document.layers[0]), expected);
            ExpectProbeAt(document, 1);
        });
    }
}

TEST(LayerChannels, RleRowsOfA3x3Layer) {
    const uint8_t a = 0xA1, b = 0xB2, c = 0xC3, d = 0xD4, e = 0xE5, f = 0xF6, g = 0x17, h = 0x28;
    struct Case {
        const char* name;
        std::vector<uint16_t> counts;
        Bytes rows;
        std::vector<uint8_t> red;
    };
    const Case cases[] = {
        {"rows as written", {4, 4, 2}, {2, a, b, c, 2, d, e, f, 0xFE, g}, {a, b, c, d, e, f, g, g, g}},
        {"a row whose count is 0 reads nothing and the next row follows on",
         {0, 4, 4}, {2, a, b, c, 2, d, e, f}, {a, b, c, d, e, f, 0, 0, 0}},
        {"a packet that runs past its row's count is read whole",
         {3, 4, 0}, {3, a, b, c, d, 2, e, f, g}, {a, b, c, d, e, f, g, 0, 0}},
        {"a row of width - 1 samples moves every later row back one pixel",
         {3, 4, 4}, {1, a, b, 2, c, d, e, 2, f, g, h}, {a, b, c, d, e, f, g, h, 0}},
        {"a row of width + 1 samples moves every later row on one pixel",
         {2, 2, 2}, {0xFD, a, 0xFE, b, 0xFE, c}, {a, a, a, a, b, b, b, c, c}},
        {"samples past the pixel count are dropped",
         {2, 2, 2}, {0x81, a, 0x81, b, 0x81, c}, {a, a, a, a, a, a, a, a, a}},
        {"all counts 0", {0, 0, 0}, {}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Layer tested = MakeLayer(0, 0, 3, 3, "Rows", {RleFromCounts(k.counts, k.rows)});
        ForBothFileEnds(tested, [&](const PsdDocument& document) {
            EXPECT_EQ(RedOf(document.layers[0]), k.red);
            ExpectProbeAt(document, 1);
        });
    }
}

TEST(LayerChannels, EmptyAndInvertedRectanglesGetBuffersAtTheirInitialValue) {
    const Channel noData{0, {}, 0, {}};
    const Channel rleNoData{1, {}, 0, {}};
    // RLE of a layer 0 pixels wide and 3 rows high: counts and rows are read,
    // every sample is dropped.
    const Channel rleWidthZero = RleFromCounts({2, 2, 2}, {0xFE, 1, 0xFE, 2, 0xFE, 3});
    struct Case {
        const char* name;
        int32_t top, left, bottom, right;
        std::vector<Channel> channels;
        size_t pixelCount;
        uint32_t initial;
    };
    const Case cases[] = {
        {"width 0, raw", 0, 5, 3, 5, {noData, noData, noData}, 0, 0},
        {"height 0, raw", 2, 0, 2, 3, {noData, noData, noData}, 0, 0},
        {"width 0, RLE reads its counts and rows", 0, 5, 3, 5, {rleWidthZero, rleWidthZero, rleWidthZero}, 0, 0},
        {"height 0, RLE reads no counts", 2, 0, 2, 3, {rleNoData, rleNoData, rleNoData}, 0, 0},
        {"-2 x -3, raw reads nothing", 3, 2, 0, 0, {noData, noData, noData}, 6, 0xFF000000},
        {"-2 x -3, RLE reads nothing", 3, 2, 0, 0, {rleNoData, rleNoData, rleNoData}, 6, 0xFF000000},
        {"-2 x -3, four channels", 3, 2, 0, 0, {noData, rleNoData, noData, noData}, 6, 0},
        {"-2 x -3, no channels", 3, 2, 0, 0, {}, 6, 0xFF000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Layer tested = MakeLayer(c.top, c.left, c.bottom, c.right, "Empty", c.channels);
        ForBothFileEnds(tested, [&](const PsdDocument& document) {
            const PsdLayer& layer = document.layers[0];
            ASSERT_TRUE(layer.pixels) << "a layer of no pixels still gets a buffer";
            EXPECT_EQ(PixelsOf(layer), std::vector<uint32_t>(c.pixelCount, c.initial));
            ExpectProbeAt(document, 1);
        });
    }
}

// A layer whose pixel count is negative or 2^30 or more gets no buffer, but
// its channels are read past exactly, so that the next layer decodes.
TEST(LayerChannels, LayersBeyondTheBufferLimitsAreReadPast) {
    const Channel noData{0, {}, 0, {}};
    const Channel rleNoData{1, {}, 0, {}};
    const Channel unknown{2, {}, 0, {}};
    const Channel rleFiveRows = RleFromCounts({2, 2, 2, 2, 2}, {0xFF, 1, 0xFF, 2, 0xFF, 3, 0xFF, 4, 0xFF, 5});
    std::vector<uint16_t> counts(32768, 2);
    Bytes rows;
    for (size_t i = 0; i < counts.size(); ++i) rows.insert(rows.end(), {0x81, static_cast<uint8_t>(i)});
    const Channel rle32768Rows = RleFromCounts(counts, rows);

    struct Case {
        const char* name;
        int32_t top, left, bottom, right;
        std::vector<Channel> channels;
    };
    const Case cases[] = {
        {"5 x -2, raw reads nothing", 2, 0, 0, 5, {noData, noData, noData}},
        {"-2 x 5, raw reads nothing", 0, 2, 5, 0, {noData, noData, noData}},
        {"-2 x 5, RLE reads 5 counts and their rows", 0, 2, 5, 0, {rleFiveRows, rleFiveRows, rleFiveRows}},
        {"5 x -2, RLE reads nothing", 2, 0, 0, 5, {rleNoData, rleNoData, rleNoData}},
        {"32768 x 32768, no channels", 0, 0, 32768, 32768, {}},
        {"32768 x 32768, unknown compressions", 0, 0, 32768, 32768, {unknown, unknown, unknown, unknown}},
        {"32768 x 32768, RLE rows", 0, 0, 32768, 32768, {rle32768Rows}},
        {"2^30 x 1, RLE row", 0, 0, 1, 1 << 30, {RleFromCounts({2}, {0x81, 9})}},
        {"full 32-bit span x 1", 0, INT32_MIN, 1, INT32_MAX, {RleFromCounts({2}, {0x81, 9})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Layer tested = MakeLayer(c.top, c.left, c.bottom, c.right, "Huge", c.channels);
        ForBothFileEnds(tested, [&](const PsdDocument& document) {
            EXPECT_FALSE(document.layers[0].pixels);
            ExpectProbeAt(document, 1);
        });
    }
}

TEST(LayerChannels, RawChannelsOfALayerOverTheLimitAreReadPast) {
    // The limit is lowered so that a small raw layer lies beyond it; a raw
    // layer over the real limit would need a gigabyte of samples.
    const Layer over = MakeLayer(0, 0, 2, 3, "Over", {RawChannel(Bytes(6, 1)), RawChannel(Bytes(6, 2)),
                                                      RawChannel(Bytes(6, 3)), RawChannel(Bytes(6, 4))});
    const Layer at = MakeLayer(0, 0, 1, 5, "At", {RawChannel(Bytes(5, 1)), RawChannel(Bytes(5, 2))});
    Psd psd;
    psd.layers = {over, Probe(), at, Probe()};
    const Bytes file = BuildPsd(psd);
    PsdDocument document;
    document.maxLayerPixels = 5;
    ASSERT_NO_FATAL_FAILURE(LoadBytes(document, file));
    EXPECT_FALSE(document.layers[0].pixels);
    ExpectProbeAt(document, 1);
    EXPECT_EQ(PixelsOf(document.layers[2]), std::vector<uint32_t>(5, 0xFF010200));
    ExpectProbeAt(document, 3);
}

// Two layers: four raw pixels in three channels, then one RLE pixel. The file
// is cut at every byte of the channel data.
TEST(LayerChannels, FileEndingAnywhereInTheChannelData) {
    Psd psd;
    psd.layers = {MakeLayer(0, 0, 2, 2, "First", {RawChannel({0x11, 0x12, 0x13, 0x14}),
                                                  RawChannel({0x21, 0x22, 0x23, 0x24}),
                                                  RawChannel({0x31, 0x32, 0x33, 0x34})}),
                  MakeLayer(0, 0, 1, 1, "Second", {RleChannel({0x41}, 1), RleChannel({0x42}, 1),
                                                   RleChannel({0x43}, 1)})};
    const Bytes full = BuildPsd(psd);
    const size_t secondSize = 3 * (2 + 2 + 2);  // field, one row count, one literal packet
    const size_t firstEnd = full.size() - secondSize;
    const size_t dataStart = firstEnd - 3 * (2 + 4);

    for (size_t cut = dataStart; cut <= full.size(); ++cut) {
        SCOPED_TRACE("file cut to " + std::to_string(cut) + " bytes, channel data from " + std::to_string(dataStart));
        PsdDocument document;
        LoadBytes(document, Truncated(full, cut));
        ASSERT_EQ(document.layerCount, 2);
        const PsdLayer& first = document.layers[0];
        const PsdLayer& second = document.layers[1];
        EXPECT_STREQ(second.name, "Second");
        if (cut == dataStart) {
            EXPECT_FALSE(first.pixels) << "no channel data at all: no layer is reached";
            EXPECT_FALSE(second.pixels);
            continue;
        }
        // Samples the file holds are stored; the rest of the channel reads 0.
        std::vector<uint32_t> expected(4, 0xFF000000);
        for (uint32_t channel = 0; channel < 3; ++channel) {
            for (uint32_t i = 0; i < 4; ++i) {
                const size_t offset = dataStart + channel * 6 + 2 + i;
                if (offset < cut) expected[i] |= uint32_t{full[offset]} << (16 - 8 * channel);
            }
        }
        EXPECT_EQ(PixelsOf(first), expected);
        EXPECT_EQ(bool(second.pixels), cut > firstEnd) << "the decode goes on only while the file has bytes";
        if (cut == full.size()) {
            EXPECT_EQ(PixelsOf(second), std::vector<uint32_t>{0xFF414243});
        }
    }
}

TEST(LayerChannels, FileEndingInsideAnRleChannel) {
    // 4 x 2 pixels, one channel: row 0 is four times 0x55, row 1 the literal
    // 0A 0B 0C 0D. A second layer follows.
    const Channel channel = RleFromCounts({2, 5}, {0xFD, 0x55, 0x03, 0x0A, 0x0B, 0x0C, 0x0D});
    Psd psd;
    psd.layers = {MakeLayer(0, 0, 2, 4, "Cut", {channel}), Probe()};
    const Bytes full = BuildPsd(psd);
    const size_t dataStart = full.size() - (2 + 11) - 3 * 3;
    const size_t rowsStart = dataStart + 2 + 4;

    struct Case {
        const char* name;
        size_t cut;
        std::vector<uint8_t> red;
    };
    const Case cases[] = {
        {"after the compression field", dataStart + 2, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"inside the row counts", dataStart + 3, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"after the row counts", rowsStart, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"inside the first packet", rowsStart + 1, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"after the first row", rowsStart + 2, {0x55, 0x55, 0x55, 0x55, 0, 0, 0, 0}},
        {"inside the literal", rowsStart + 4, {0x55, 0x55, 0x55, 0x55, 0x0A, 0, 0, 0}},
        {"one byte short", rowsStart + 6, {0x55, 0x55, 0x55, 0x55, 0x0A, 0x0B, 0x0C, 0}},
        {"right after the channel", rowsStart + 7, {0x55, 0x55, 0x55, 0x55, 0x0A, 0x0B, 0x0C, 0x0D}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PsdDocument document;
        LoadBytes(document, Truncated(full, c.cut));
        ASSERT_TRUE(document.layers[0].pixels);
        EXPECT_EQ(RedOf(document.layers[0]), c.red);
        EXPECT_FALSE(document.layers[1].pixels);
    }
}

}  // namespace
}  // namespace varnock::test
