// The reading under -full, one rule at a time, through PsdDocument: channel
// ids and lengths, each compression at each depth, each colour mode, PSB
// lengths, layers in Lr16/Lr32/Layr blocks, Unicode names, files without
// records and the transparency of their merged image. The codecs, the depth
// conversion and the colour formulas have unit tests of their own; here the
// question is whether the reader hands each of them the right bytes.
//
// Many cases put a small "probe" layer after the layer under test: it reads
// right only when everything before it consumed exactly its own bytes.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "psd/ColourModes.h"
#include "psd/PlaneCodecs.h"
#include "psd/PsdDocument.h"
#include "tests/PsdBuilder.h"
#include "tests/TestSupport.h"

namespace varnock::test {
namespace {

using Pixels = std::vector<uint32_t>;

Pixels PixelsOf(const PsdLayer& layer) {
    if (!layer.pixels) return {};
    return Pixels(layer.pixels.data(), layer.pixels.data() + layer.pixels.size());
}

void LoadFull(PsdDocument& document, const Bytes& file) {
    document.full = true;
    LoadBytes(document, file);
}

// A 1 x 1 layer named "Probe" of one sample per channel: grey 0x5A in the
// one-channel modes, 0x11 0x22 0x33 in RGB.
Layer Probe(uint16_t mode = 3) {
    if (mode == 3) return MakeLayer(0, 0, 1, 1, "Probe", {RawChannel({0x11}, 0), RawChannel({0x22}, 1),
                                                          RawChannel({0x33}, 2)});
    return MakeLayer(0, 0, 1, 1, "Probe", {RawChannel({0x5A}, 0)});
}

void ExpectProbeAt(const PsdDocument& document, int index, uint32_t pixel = 0xFF112233u) {
    ASSERT_GT(document.layerCount, index);
    const PsdLayer& probe = document.layers[index];
    EXPECT_STREQ(probe.name, "Probe");
    ASSERT_TRUE(probe.pixels) << "the layer before the probe left the file out of step";
    EXPECT_EQ(PixelsOf(probe), Pixels{pixel}) << "the probe was read from the wrong place";
}

// ---------------------------------------------------------------------------
// Channel ids and lengths.

// The samples of a 1 x 2 RGB layer, by channel id; masks have a 3 x 3
// rectangle of their own (-2) or a 4 x 1 one (-3).
Channel ChannelWithId(int16_t id, bool rle) {
    Bytes samples;
    size_t width = 2;
    switch (id) {
        case 0: samples = {0x10, 0x11}; break;
        case 1: samples = {0x20, 0x21}; break;
        case 2: samples = {0x30, 0x31}; break;
        case -1: samples = {0x80, 0xFF}; break;
        case -2: samples = Bytes(9, 0xC2); width = 3; break;
        case -3: samples = {0xD3, 0xD3, 0xD3, 0x01}; width = 4; break;
        default: samples = {0xE0, 0xE1}; break;  // spot and other channels
    }
    Channel channel = rle ? RleChannel(samples, width) : RawChannel(samples);
    channel.id = id;
    return channel;
}

TEST(FullChannels, IdsDecideWhichPlaneEachChannelFillsInAnyOrder) {
    const Pixels withAlpha = {0x80102030u, 0xFF112131u};
    const Pixels opaque = {0xFF102030u, 0xFF112131u};
    struct Case {
        const char* what;
        std::vector<int16_t> ids;
        Pixels pixels;
    };
    const Case cases[] = {
        {"alpha last", {0, 1, 2, -1}, withAlpha},
        {"alpha first", {-1, 0, 1, 2}, withAlpha},
        {"colour shuffled, alpha between", {2, 0, -1, 1}, withAlpha},
        {"colour reversed", {2, 1, 0, -1}, withAlpha},
        {"no -1: opaque", {1, 2, 0}, opaque},
        {"user mask after alpha", {-1, 0, 1, 2, -2}, withAlpha},
        {"user mask before alpha", {-2, -1, 0, 1, 2}, withAlpha},
        {"both masks around alpha", {0, -3, -1, 1, -2, 2}, withAlpha},
        {"vector mask first, no alpha", {-3, 0, 1, 2}, opaque},
        {"spot channel after alpha", {-1, 0, 1, 2, 3}, withAlpha},
        {"spot channel first", {3, 2, 1, 0, -1}, withAlpha},
        {"spot channels and a mask", {0, 4, 1, -2, 2, 3}, opaque},
    };
    for (const Case& c : cases) {
        for (const bool rle : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (rle ? ", RLE" : ", raw"));
            std::vector<Channel> channels;
            for (size_t i = 0; i < c.ids.size(); ++i) channels.push_back(ChannelWithId(c.ids[i], rle != (i % 2 == 1)));
            Layer layer = MakeLayer(0, 0, 1, 2, "Tested", channels);
            // The mask's own rectangle in the record, as a writer puts it.
            layer.maskData = ByteWriter().I32(0).I32(0).I32(3).I32(3).U8(0).U8(0).U16(0).bytes();
            Psd psd;
            psd.layers = {layer, Probe()};
            PsdDocument document;
            ASSERT_NO_FATAL_FAILURE(LoadFull(document, BuildPsd(psd)));
            ASSERT_EQ(document.layerCount, 2);
            EXPECT_EQ(document.layers[0].channelTable.size(), c.ids.size());
            EXPECT_EQ(PixelsOf(document.layers[0]), c.pixels);
            ExpectProbeAt(document, 1);
        }
    }
}

Channel Compressed(uint16_t compression, const Bytes& stored, size_t width, int depth, int16_t id);

// A channel whose length says more than its data hold: the reader goes by the
// length, so the bytes past the data are passed over.
TEST(FullChannels, LengthLargerThanTheDataKeepsTheNextChannelsInStep) {
    struct Case {
        const char* what;
        size_t padded;  // which channel gets the extra bytes
        size_t extra;
        uint16_t compression;
    };
    const Case cases[] = {
        {"a pad byte after RLE red", 0, 1, 1},
        {"a pad byte after RLE alpha, the last channel", 3, 1, 1},
        {"three bytes after raw green", 1, 3, 0},
        {"a pad byte after a ZIP stream", 2, 1, 2},
        {"two bytes after a predicted ZIP stream", 0, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Channel> channels;
        for (const int16_t id : std::vector<int16_t>{0, 1, 2, -1}) {
            channels.push_back(Compressed(c.compression, ChannelWithId(id, false).payload, 2, 8, id));
        }
        channels[c.padded].payload.insert(channels[c.padded].payload.end(), c.extra, 0x80);
        Psd psd;
        psd.layers = {MakeLayer(0, 0, 1, 2, "Padded", channels), Probe()};
        PsdDocument document;
        ASSERT_NO_FATAL_FAILURE(LoadFull(document, BuildPsd(psd)));
        EXPECT_EQ(PixelsOf(document.layers[0]), (Pixels{0x80102030u, 0xFF112131u}));
        ExpectProbeAt(document, 1);
    }
}

TEST(FullChannels, LengthPastTheEndOfTheFileDecodesWhatIsThere) {
    std::vector<Channel> channels;
    for (const int16_t id : std::vector<int16_t>{0, 1, 2}) channels.push_back(ChannelWithId(id, false));
    {
        SCOPED_TRACE("the last channel claims the rest of the file and more");
        std::vector<Channel> claimed = channels;
        claimed[2].declaredLength = 100000;
        Psd psd;
        psd.layers = {MakeLayer(0, 0, 1, 2, "Long", claimed), Probe(), Probe()};
        PsdDocument document;
        ASSERT_NO_FATAL_FAILURE(LoadFull(document, BuildPsd(psd)));
        ASSERT_EQ(document.layerCount, 3);
        EXPECT_EQ(PixelsOf(document.layers[0]), (Pixels{0xFF102030u, 0xFF112131u}));
        EXPECT_FALSE(document.layers[1].pixels) << "a layer the file never reached got a buffer";
        EXPECT_FALSE(document.layers[2].pixels);
    }
    {
        SCOPED_TRACE("the file ends inside the green channel");
        Psd psd;
        psd.layers = {MakeLayer(0, 0, 1, 2, "Cut", channels), Probe()};
        const Bytes whole = BuildPsd(psd);
        // Green's compression field and first sample remain; blue and the probe are gone.
        const size_t end = whole.size() - (3 * 3) - (2 + 2) - 1;
        PsdDocument document;
        ASSERT_NO_FATAL_FAILURE(LoadFull(document, Truncated(whole, end)));
        ASSERT_EQ(document.layerCount, 2);
        EXPECT_EQ(PixelsOf(document.layers[0]), (Pixels{0xFF102000u, 0xFF110000u}));
        EXPECT_FALSE(document.layers[1].pixels);
    }
}

// A small stream that inflates far beyond the layer: the layer takes what
// it holds and the rest of the stream is never written anywhere.
TEST(FullChannels, ZipStreamLargerThanTheLayerFillsOnlyTheLayer) {
    Bytes huge(8 << 20, 0xAB);
    huge[0] = 1;
    huge[1] = 2;
    huge[2] = 3;
    huge[3] = 4;
    Bytes predicted = huge;  // the same samples once the row deltas are undone, rows of 2
    for (size_t i = 0; i < 4; i += 2) predicted[i + 1] = static_cast<uint8_t>(huge[i + 1] - huge[i]);
    for (size_t i = 4; i < predicted.size(); ++i) predicted[i] = (i % 2 == 0) ? 0xAB : 0;
    const Channel bombs[] = {Channel{2, Deflate(huge), 0, {}}, Channel{3, Deflate(predicted), 0, {}}};
    for (const Channel& bomb : bombs) {
        SCOPED_TRACE(bomb.compression == 2 ? "ZIP" : "ZIP with prediction");
        ASSERT_LT(bomb.payload.size(), huge.size() / 100);
        const Layer layer =
            MakeLayer(0, 0, 2, 2, "Bomb", {bomb, RawChannel({5, 6, 7, 8}, 1), RawChannel({9, 10, 11, 12}, 2)});
        Psd psd;
        psd.layers = {layer, Probe()};
        PsdDocument document;
        ASSERT_NO_FATAL_FAILURE(LoadFull(document, BuildPsd(psd)));
        EXPECT_EQ(PixelsOf(document.layers[0]), (Pixels{0xFF010509u, 0xFF02060Au, 0xFF03070Bu, 0xFF04080Cu}));
        ExpectProbeAt(document, 1);
    }
}

Layer ProbeAtDepth(int depth);

// The samples of one channel at `depth` (8 or 16): each byte b as stored,
// 16-bit samples as b * 257, which come back as b.
Bytes AtDepth(const Bytes& samples, int depth) {
    if (depth == 8) return samples;
    Bytes wide;
    for (const uint8_t b : samples) wide.insert(wide.end(), {b, b});
    return wide;
}

// A table that names an id more than once: the last entry of it that holds a
// compression field gives the plane whole, whatever the entries before it
// held; the others are passed over by their lengths. A 2 x 2 RGB layer.
TEST(FullChannels, RepeatedIdTheLastEntryHoldingAFieldWinsWhole) {
    const Bytes red = {0x10, 0x11, 0x12, 0x13}, green = {0x20, 0x21, 0x22, 0x23}, blue = {0x30, 0x31, 0x32, 0x33};
    struct Case {
        const char* what;
        int16_t id;                    // 0 (red) or -1 (transparency)
        std::vector<Channel> entries;  // the entries of `id`, in table order
        Bytes plane;                   // the samples they give, 8 bits
    };
    for (const int depth : {8, 16}) {
        auto raw = [depth](const Bytes& samples) { return RawChannel(AtDepth(samples, depth)); };
        std::vector<Channel> thousand;
        for (int i = 0; i < 999; ++i) thousand.push_back(raw(Bytes(4, static_cast<uint8_t>(i))));
        thousand.push_back(RleChannel(AtDepth(red, depth), 2 * static_cast<size_t>(depth) / 8));
        const Case cases[] = {
            {"1000 entries, the last in RLE", 0, thousand, red},
            {"the last holds two samples: the others are 0, not the earlier entry's", 0,
             {raw({1, 2, 3, 4}), raw({0x77, 0x88})}, {0x77, 0x88, 0, 0}},
            {"the last is a bare raw field", 0, {raw({1, 2, 3, 4}), raw({})}, {0, 0, 0, 0}},
            {"the last has an unknown compression", 0, {raw({1, 2, 3, 4}), Channel{9, {5, 6, 7, 8}, 0, {}}},
             {0, 0, 0, 0}},
            {"entries too short for a field after the last do not count", 0,
             {raw({1, 2, 3, 4}), ShortEntry(0), ShortEntry(0, {0x99})}, {1, 2, 3, 4}},
            {"a ZIP entry, then a raw one", 0, {ZipChannel(AtDepth({9, 9, 9, 9}, depth)), raw({5, 6, 7, 8})},
             {5, 6, 7, 8}},
            {"the transparency named three times", -1, {raw({1, 2, 3, 4}), raw({0xFF, 0x80, 0x40, 0}), ShortEntry(-1)},
             {0xFF, 0x80, 0x40, 0}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(depth) + " bits, " + c.what);
            std::vector<Channel> entries = c.entries;
            for (Channel& entry : entries) entry.id = c.id;
            // The other channels once each, the first of them among the repeated entries.
            std::vector<Channel> others;
            if (c.id != 0) others.push_back(RawChannel(AtDepth(red, depth), 0));
            others.push_back(RawChannel(AtDepth(green, depth), 1));
            others.push_back(RawChannel(AtDepth(blue, depth), 2));
            std::vector<Channel> channels = {entries.front(), others.front()};
            channels.insert(channels.end(), entries.begin() + 1, entries.end());
            channels.insert(channels.end(), others.begin() + 1, others.end());
            Psd psd;
            psd.depth = static_cast<uint16_t>(depth);
            if (depth == 16) psd.layersBlock = "Lr16";
            psd.layers = {MakeLayer(0, 0, 2, 2, "Repeated", channels), ProbeAtDepth(depth)};
            PsdDocument document;
            ASSERT_NO_FATAL_FAILURE(LoadFull(document, BuildPsd(psd)));
            Pixels pixels(4);
            for (size_t i = 0; i < 4; ++i) {
                const uint32_t r = c.id == 0 ? c.plane[i] : red[i];
                const uint32_t a = c.id == -1 ? c.plane[i] : 0xFF;
                pixels[i] = a << 24 | r << 16 | uint32_t{green[i]} << 8 | blue[i];
            }
            EXPECT_EQ(PixelsOf(document.layers[0]), pixels);
            ExpectProbeAt(document, 1, 0xFF5A0000u);
        }
    }
}

// A layer with a side below 0 is empty, with and without -full: no buffer
// (a side of 0: a buffer of no pixels), and its channels are passed over so
// that the layer after it reads right.
// Under -full a side below 0 is an empty layer: no buffer, its channels
// passed over by their lengths, the next layer in step. (The fixed rules give
// both sides negative a buffer of their product at its initial value; the
// channel reading tests pin that down.)
TEST(FullChannels, NegativeSideMakesAnEmptyLayer) {
    struct Case {
        const char* what;
        int32_t top, left, bottom, right;
        bool buffer;
    };
    const Case cases[] = {
        {"both sides -4", 4, 4, 0, 0, false}, {"width -4", 0, 4, 4, 0, false}, {"height -4", 4, 0, 0, 4, false},
        {"width 0", 0, 0, 4, 0, true},        {"height 0", 0, 0, 0, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Channel> channels;
        for (const int16_t id : std::vector<int16_t>{0, 1, 2}) channels.push_back(RleChannel(Bytes(16, 0x44), 4, id));
        Psd psd;
        psd.width = psd.height = 8;
        psd.layers = {MakeLayer(c.top, c.left, c.bottom, c.right, "Empty", channels), Probe()};
        PsdDocument document;
        document.full = true;
        ASSERT_NO_FATAL_FAILURE(LoadBytes(document, BuildPsd(psd)));
        const PsdLayer& layer = document.layers[0];
        EXPECT_EQ(static_cast<bool>(layer.pixels), c.buffer);
        EXPECT_EQ(layer.pixels.size(), 0u);
        ExpectProbeAt(document, 1);
    }
}

// A transparency entry too short for its compression field (length 0 or 1)
// holds no transparency: the layer is opaque on every path.
TEST(FullChannels, TransparencyEntryTooShortForItsFieldIsOpaqueOnEveryPath) {
    struct Path {
        const char* what;
        int depth;
        bool blueTwice;
    };
    const Path paths[] = {
        {"8 bits, straight into components", 8, false},
        {"8 bits, blue listed twice: planes", 8, true},
        {"16 bits", 16, false},
    };
    for (const size_t length : {size_t{0}, size_t{1}}) {
        for (const Path& path : paths) {
            SCOPED_TRACE("length " + std::to_string(length) + ", " + path.what);
            const Bytes grey = AtDepth({0x80, 0x80, 0x80, 0x80}, path.depth);
            std::vector<Channel> channels = {ShortEntry(-1, Bytes(length, 0)), RawChannel(grey, 0), RawChannel(grey, 1),
                                             RawChannel(grey, 2)};
            if (path.blueTwice) channels.push_back(RawChannel(grey, 2));
            Psd psd;
            psd.depth = static_cast<uint16_t>(path.depth);
            if (path.depth == 16) psd.layersBlock = "Lr16";
            psd.layers = {MakeLayer(0, 0, 2, 2, "Short", channels), ProbeAtDepth(path.depth)};
            PsdDocument document;
            ASSERT_NO_FATAL_FAILURE(LoadFull(document, BuildPsd(psd)));
            EXPECT_EQ(PixelsOf(document.layers[0]), Pixels(4, 0xFF808080u));
            ExpectProbeAt(document, 1, 0xFF5A0000u);
        }
    }
}

// ---------------------------------------------------------------------------
// Each compression at each depth, one grey layer of 3 x 2 (bitmap: 10 x 2
// and 16 x 3) with a probe after it.

// The probe at the document's depth: one grey sample of 0x5A (bitmap: a set
// bit, black).
Layer ProbeAtDepth(int depth) {
    Bytes sample;
    if (depth == 1) sample = {0x80};
    if (depth == 8) sample = {0x5A};
    if (depth == 16) sample = {0x5A, 0x5A};
    if (depth == 32) sample = FloatSamples({0.10224173f});  // 0x5A after the sRGB curve
    return MakeLayer(0, 0, 1, 1, "Probe", {RawChannel(sample, 0)});
}

Channel Compressed(uint16_t compression, const Bytes& stored, size_t width, int depth, int16_t id) {
    const size_t rowBytes = (width * static_cast<size_t>(depth) + 7) / 8;
    switch (compression) {
        case 0: return RawChannel(stored, id);
        case 1: return RleChannel(stored, rowBytes, id);
        case 2: return ZipChannel(stored, id);
        default: return ZipPredictedChannel(stored, width, depth, id);
    }
}

// Bitmap pixels drawn as text, top row first: '#' a set bit (black), '.' a
// clear one (white).
Pixels BitmapPixels(const std::string& rows) {
    Pixels pixels;
    for (const char c : rows) {
        if (c == '#' || c == '.') pixels.push_back(c == '#' ? 0xFF000000u : 0xFFFFFFFFu);
    }
    return pixels;
}

TEST(FullDepths, EachCompressionAtEachDepth) {
    struct Case {
        int depth;
        uint16_t mode;
        size_t width;
        Bytes grey, alpha;  // as stored; no alpha channel when empty
        Pixels pixels;
        int32_t rows = 2;
    };
    const Case cases[] = {
        {1, 0, 10, {0xA5, 0xC0, 0x0F, 0x00},  {},
         {0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFF000000,
          0xFF000000, 0xFF000000,  // 1010 0101 11..
          0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000,
          0xFFFFFFFF, 0xFFFFFFFF}},  // 0000 1111 00..
        {8, 1, 3, {0x00, 0x40, 0x80, 0xC0, 0xFF, 0x11}, {0xFF, 0x80, 0x00, 0x01, 0xFF, 0x7F},
         {0xFF000000, 0x80404040, 0x00808080, 0x01C0C0C0, 0xFFFFFFFF, 0x7F111111}},
        {16, 1, 3, {0x00, 0x00, 0x40, 0x40, 0x80, 0x80, 0xC0, 0xC0, 0xFF, 0xFF, 0x11, 0x11},
         {0xFF, 0xFF, 0x80, 0x80, 0x00, 0x00, 0x01, 0x01, 0xFF, 0xFF, 0x7F, 0x7F},
         {0xFF000000, 0x80404040, 0x00808080, 0x01C0C0C0, 0xFFFFFFFF, 0x7F111111}},
        // Colour takes the sRGB curve (0.5 -> 188, 0.25 -> 137), alpha stays linear.
        {32, 1, 3, FloatSamples({0.0f, 1.0f, 0.5f, 0.25f, 2.0f, -1.0f}),
         FloatSamples({1.0f, 0.5f, 0.0f, 0.25f, 1.0f, 1.0f}),
         {0xFF000000, 0x80FFFFFF, 0x00BCBCBC, 0x40898989, 0xFFFFFFFF, 0xFF000000}},
        // Rows of exactly two bytes, each row different: a row length off by
        // one byte shifts every row after the first.
        {1, 0, 16, {0xA5, 0x0F, 0x3C, 0xC3, 0xFF, 0x01}, {},
         BitmapPixels("#.#..#.#....#### "
                      "..####..##....## "
                      "########.......#"),
         3},
    };
    for (const Case& c : cases) {
        for (const uint16_t compression : std::vector<uint16_t>{0, 1, 2, 3}) {
            SCOPED_TRACE("depth " + std::to_string(c.depth) + ", compression " + std::to_string(compression));
            std::vector<Channel> channels;
            if (!c.alpha.empty()) channels.push_back(Compressed(compression, c.alpha, c.width, c.depth, -1));
            channels.push_back(Compressed(compression, c.grey, c.width, c.depth, 0));
            Psd psd;
            psd.depth = static_cast<uint16_t>(c.depth);
            psd.colorMode = c.mode;
            psd.channels = 1;
            psd.layers = {MakeLayer(0, 0, c.rows, static_cast<int32_t>(c.width), "Tested", channels),
                          ProbeAtDepth(c.depth)};
            PsdDocument document;
            ASSERT_NO_FATAL_FAILURE(LoadFull(document, BuildPsd(psd)));
            EXPECT_EQ(PixelsOf(document.layers[0]), c.pixels);
            ExpectProbeAt(document, 1, c.depth == 1 ? 0xFF000000u : 0xFF5A5A5Au);
        }
    }
}

// ---------------------------------------------------------------------------
// Colour modes: a 1 x 3 layer of 8 bits, its planes by id.

Bytes IndexedTable(size_t size) {
    Bytes table(768);
    for (size_t i = 0; i < 256; ++i) {
        table[i] = static_cast<uint8_t>(i);            // red
        table[256 + i] = static_cast<uint8_t>(255 - i);  // green
        table[512 + i] = static_cast<uint8_t>(i / 2);    // blue
    }
    table.resize(size);
    return table;
}

TEST(FullColourModes, EachModeThroughTheReader) {
    struct Plane {
        int16_t id;
        Bytes samples;
    };
    struct Case {
        const char* what;
        uint16_t mode, channels;
        Bytes colourModeData;
        std::vector<Plane> planes;
        Pixels pixels;
        Bytes resources = {};
    };
    const Case cases[] = {
        {"RGB", 3, 3, {}, {{-1, {0xFF, 0x40, 0}}, {0, {1, 2, 3}}, {1, {4, 5, 6}}, {2, {7, 8, 9}}},
         {0xFF010407, 0x40020508, 0x00030609}},
        {"grayscale", 1, 1, {}, {{0, {0x00, 0x7F, 0xFF}}, {-1, {0xFF, 0xFF, 0x10}}},
         {0xFF000000, 0xFF7F7F7F, 0x10FFFFFF}},
        // The duotone data (inks and curves) are skipped: the plane is grey.
        {"duotone", 8, 1, Bytes(30, 0x33), {{0, {0x00, 0x7F, 0xFF}}}, {0xFF000000, 0xFF7F7F7F, 0xFFFFFFFF}},
        {"multichannel: its first channel only", 7, 3, {},
         {{1, {9, 9, 9}}, {0, {0x10, 0x20, 0x30}}, {2, {8, 8, 8}}}, {0xFF101010, 0xFF202020, 0xFF303030}},
        {"indexed, whole table", 2, 1, IndexedTable(768), {{0, {0, 10, 200}}},
         {0xFF00FF00, 0xFF0AF505, 0xFFC83764}},
        // 300 bytes: all reds, the greens of entries 0..43, no blues.
        {"indexed, table cut short", 2, 1, IndexedTable(300), {{0, {0, 10, 200}}},
         {0xFF00FF00, 0xFF0AF500, 0xFFC80000}},
        // Resource 1047 names the transparent entry: alpha 0 there, also
        // over the layer's own transparency; 0xFFFF names none.
        {"indexed, entry 10 transparent", 2, 1, IndexedTable(768), {{0, {0, 10, 200}}},
         {0xFF00FF00, 0x000AF505, 0xFFC83764}, ImageResource(1047, {0, 10})},
        {"indexed, entry 10 transparent, and a transparency channel", 2, 1, IndexedTable(768),
         {{-1, {0x80, 0x80, 0x80}}, {0, {0, 10, 200}}}, {0x8000FF00, 0x000AF505, 0x80C83764},
         ImageResource(1047, {0, 10})},
        {"indexed, transparent entry 0xFFFF: none", 2, 1, IndexedTable(768), {{0, {0, 10, 200}}},
         {0xFF00FF00, 0xFF0AF505, 0xFFC83764}, ImageResource(1047, {0xFF, 0xFF})},
        // Stored values are inverted inks: R = round(C * K / 255).
        {"CMYK", 4, 4, {},
         {{0, {200, 255, 0}}, {1, {50, 255, 0}}, {2, {255, 255, 0}}, {3, {100, 255, 0}}, {-1, {0xFF, 0x80, 0xFF}}},
         {0xFF4E1464, 0x80FFFFFF, 0xFF000000}},
        // White, black, and L = 50 (stored 128) grey, a and b neutral.
        {"Lab", 9, 3, {}, {{0, {255, 0, 128}}, {1, {128, 128, 128}}, {2, {128, 128, 128}}},
         {0xFFFFFFFF, 0xFF000000, 0xFF777777}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Channel> channels;
        for (const Plane& p : c.planes) channels.push_back(RawChannel(p.samples, p.id));
        Psd psd;
        psd.colorMode = c.mode;
        psd.channels = c.channels;
        psd.colorModeData = c.colourModeData;
        psd.imageResources = c.resources;
        psd.layers = {MakeLayer(0, 0, 1, 3, "Tested", channels)};
        PsdDocument document;
        ASSERT_NO_FATAL_FAILURE(LoadFull(document, BuildPsd(psd)));
        ASSERT_EQ(document.layerCount, 1);
        EXPECT_EQ(PixelsOf(document.layers[0]), c.pixels);
    }
    {
        SCOPED_TRACE("bitmap: a set bit is black");
        Psd psd;
        psd.colorMode = 0;
        psd.depth = 1;
        psd.channels = 1;
        psd.layers = {MakeLayer(0, 0, 1, 3, "Tested", {RawChannel({0xA0}, 0)})};
        PsdDocument document;
        ASSERT_NO_FATAL_FAILURE(LoadFull(document, BuildPsd(psd)));
        EXPECT_EQ(PixelsOf(document.layers[0]), (Pixels{0xFF000000, 0xFFFFFFFF, 0xFF000000}));
    }
}

// ---------------------------------------------------------------------------
// PSB: 8-byte lengths where the format widens them, decided by the version.

// A 1 x 2 RGB layer in RLE, one in ZIP, and the probe; with `wide`, the
// lengths and row counts of a PSB (version 2), else of a PSD (version 1).
Psd PsbLayers(bool wide = true) {
    Psd psd;
    psd.version = wide ? 2 : 1;
    psd.psb = wide;
    Layer rle = MakeLayer(0, 0, 1, 2, "Wide", {RleChannel({0x10, 0x11}, 2, 0, wide),
                                                     RleChannel({0x20, 0x21}, 2, 1, wide),
                                                     RleChannel({0x30, 0x31}, 2, 2, wide),
                                                     RleChannel({0x80, 0xFF}, 2, -1, wide)});
    rle.afterName = UnicodeNameBlock(u"Breit");
    const Layer zip =
        MakeLayer(0, 0, 1, 2, "Zip", {ZipChannel({1, 2}, 0), RawChannel({3, 4}, 1), ZipPredictedChannel({5, 6}, 2, 8, 2)});
    psd.layers = {rle, zip, Probe()};
    return psd;
}

TEST(FullPsb, SectionLayerInfoChannelLengthsAndRowCountsAreWide) {
    PsdDocument document;
    ASSERT_NO_FATAL_FAILURE(LoadFull(document, BuildPsd(PsbLayers())));
    ASSERT_EQ(document.layerCount, 3);
    EXPECT_STREQ(document.layers[0].name, "Breit");  // luni keeps a 4-byte length in a PSB
    ASSERT_EQ(document.layers[0].channelTable.size(), 4u);
    EXPECT_EQ(document.layers[0].channelTable[3].id, -1);
    EXPECT_EQ(document.layers[0].channelTable[3].length, 2u + 4u + 3u);  // a 4-byte count, one literal run of 2
    EXPECT_EQ(PixelsOf(document.layers[0]), (Pixels{0x80102030u, 0xFF112131u}));
    EXPECT_EQ(PixelsOf(document.layers[1]), (Pixels{0xFF010305u, 0xFF020406u}));
    ExpectProbeAt(document, 2);
}

TEST(FullPsb, LayersInAWideLr16BlockAfterBlocksOfBothWidths) {
    Psd psd;
    psd.version = 2;
    psd.psb = true;
    psd.depth = 16;
    psd.layersBlock = "Lr16";
    psd.globalMaskInfo = Bytes(14, 0);
    // "Patt" keeps a 4-byte length in a PSB, "FMsk" takes an 8-byte one.
    psd.blocksBefore = InfoBlock("Patt", {1, 2, 3, 4});
    const Bytes filterMask = InfoBlock("FMsk", {0, 0, 0, 0, 0, 0, 0, 0, 0, 50}, true);
    psd.blocksBefore.insert(psd.blocksBefore.end(), filterMask.begin(), filterMask.end());
    psd.layers = {MakeLayer(0, 0, 1, 2, "Deep", {RleChannel({0x12, 0x12, 0xFF, 0xFF}, 4, 0, true),
                                                 RawChannel({0, 0, 0x80, 0x80}, 1), RawChannel({0x34, 0x34, 1, 1}, 2)}),
                  ProbeAtDepth(16)};
    psd.layers[1].channels.push_back(RawChannel({0x5A, 0x5A}, 1));
    psd.layers[1].channels.push_back(RawChannel({0x5A, 0x5A}, 2));
    psd.imageData = MergedRaw({Bytes(4, 0x99), Bytes(4, 0x99), Bytes(4, 0x99)});
    PsdDocument document;
    ASSERT_NO_FATAL_FAILURE(LoadFull(document, BuildPsd(psd)));
    ASSERT_EQ(document.layerCount, 2);
    EXPECT_FALSE(document.mergedImageOnly);
    EXPECT_EQ(PixelsOf(document.layers[0]), (Pixels{0xFF120034u, 0xFFFF8001u}));
    ExpectProbeAt(document, 1, 0xFF5A5A5Au);
}

TEST(FullPsb, MergedImageWithFourByteRowCounts) {
    Psd psd;
    psd.version = 2;
    psd.psb = true;
    psd.width = 2;
    psd.layerSection = false;
    psd.imageData = MergedRle({{0x10, 0x11}, {0x20, 0x21}, {0x30, 0x30}}, 2, true);
    PsdDocument document;
    ASSERT_NO_FATAL_FAILURE(LoadFull(document, BuildPsd(psd)));
    ASSERT_EQ(document.layerCount, 1);
    EXPECT_TRUE(document.mergedImageOnly);
    EXPECT_EQ(PixelsOf(document.layers[0]), (Pixels{0xFF102030u, 0xFF112130u}));
}

TEST(FullPsb, TheVersionDecidesTheWidth) {
    {
        SCOPED_TRACE("PSB lengths in a version 1 file: the section length is the high half, 0");
        Psd psd = PsbLayers();
        psd.version = 1;
        PsdDocument document;
        ASSERT_NO_FATAL_FAILURE(LoadFull(document, BuildPsd(psd)));
        EXPECT_EQ(document.layerCount, 1);
        EXPECT_TRUE(document.mergedImageOnly);
    }
    {
        SCOPED_TRACE("PSD lengths: read as these layers in version 1, not in version 2");
        Psd psd = PsbLayers(false);
        PsdDocument ordinary;
        ASSERT_NO_FATAL_FAILURE(LoadFull(ordinary, BuildPsd(psd)));
        ASSERT_EQ(ordinary.layerCount, 3);
        EXPECT_EQ(PixelsOf(ordinary.layers[0]), (Pixels{0x80102030u, 0xFF112131u}));
        ExpectProbeAt(ordinary, 2);
        psd.version = 2;
        PsdDocument wide;
        ASSERT_NO_FATAL_FAILURE(LoadFull(wide, BuildPsd(psd)));
        EXPECT_FALSE(wide.layerCount == 3 && std::string(wide.layers[0].name) == "Breit");
    }
}

// ---------------------------------------------------------------------------
// Layers in a block of the additional information.

TEST(FullLayerBlocks, RecordsInLr16Lr32AndLayrAfterTheGlobalMaskInfo) {
    struct Case {
        const char* key;
        uint16_t depth;
        Bytes red, alpha;  // 1 x 2, as stored
        Pixels pixels;
    };
    const Case cases[] = {
        {"Layr", 8, {0x10, 0x20}, {0xFF, 0x40}, {0xFF100000u, 0x40200000u}},
        {"Lr16", 16, {0x10, 0x10, 0x20, 0x20}, {0xFF, 0xFF, 0x40, 0x40}, {0xFF100000u, 0x40200000u}},
        {"Lr32", 32, FloatSamples({1.0f, 0.0f}), FloatSamples({1.0f, 0.25f}), {0xFFFF0000u, 0x40000000u}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Psd psd;
        psd.depth = c.depth;
        psd.width = 2;
        psd.layersBlock = c.key;
        psd.globalMaskInfo = Bytes{0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0x64, 0x80, 0};
        psd.blocksBefore = InfoBlock("Patt", {9, 9, 9, 9});
        psd.blocksAfter = InfoBlock("Txt2", {7, 7, 7, 7});
        Layer probe = ProbeAtDepth(c.depth);
        probe.channels.push_back(RawChannel(probe.channels[0].payload, 1));
        probe.channels.push_back(RawChannel(probe.channels[0].payload, 2));
        psd.layers = {MakeLayer(0, 0, 1, 2, "InBlock", {RawChannel(c.alpha, -1), RawChannel(c.red, 0)}), probe};
        // A merged image of other values: the layers must not come from it.
        const size_t bytes = c.depth / 8 * 2;
        psd.imageData = MergedRaw({Bytes(bytes, 0x99), Bytes(bytes, 0x99), Bytes(bytes, 0x99)});
        PsdDocument document;
        ASSERT_NO_FATAL_FAILURE(LoadFull(document, BuildPsd(psd)));
        ASSERT_EQ(document.layerCount, 2);
        EXPECT_FALSE(document.mergedImageOnly);
        EXPECT_STREQ(document.layers[0].name, "InBlock");
        EXPECT_EQ(PixelsOf(document.layers[0]), c.pixels);
        ExpectProbeAt(document, 1, 0xFF5A5A5Au);
    }
}

// ---------------------------------------------------------------------------
// Unicode names.

TEST(FullNames, UnicodeNameAsUtf8CutAtACharacterWithin32Bytes) {
    struct Case {
        const char* what;
        std::u16string units;
        std::string name;
    };
    const std::string a30(30, 'a');
    const std::u16string u30(30, u'a');
    const Case cases[] = {
        {"ASCII", u"Background", "Background"},
        {"2-byte characters", u"Gr\u00FCn \u00E9t\u00E9", "Gr\xC3\xBCn \xC3\xA9t\xC3\xA9"},
        {"3-byte characters", u"\u65E5\u672C", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"a surrogate pair: 4 bytes", u"x\xD83D\xDE00y", "x\xF0\x9F\x98\x80y"},
        {"exactly 32 bytes", u30 + u"\u00E9", a30 + "\xC3\xA9"},
        {"a 2-byte character that would end at 33", u30 + u"a\u00E9", a30 + "a"},
        {"a 3-byte character that would end at 33", u30 + u"\u65E5", a30},
        {"a 4-byte character past 32", u30 + u"\xD83D\xDE00", a30},
        {"eleven 3-byte characters", std::u16string(11, u'\u65E5'), [] {
             std::string s;
             for (int i = 0; i < 10; ++i) s += "\xE6\x97\xA5";
             return s;
         }()},
        {"an unpaired high surrogate", u"a\xD800" u"b", "a\xEF\xBF\xBD" "b"},
        {"a lone low surrogate", u"\xDC00z", "\xEF\xBF\xBDz"},
        {"a high surrogate as the last unit", u"ab\xD83D", "ab\xEF\xBF\xBD"},
        {"a zero unit ends it", std::u16string(u"ab\0cd", 5), "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layer layer = MakeLayer(0, 0, 1, 1, "Pascal", {RawChannel({1}, 0), RawChannel({2}, 1), RawChannel({3}, 2)});
        layer.afterName = UnicodeNameBlock(c.units);
        Psd psd;
        psd.layers = {layer, Probe()};
        PsdDocument document;
        ASSERT_NO_FATAL_FAILURE(LoadFull(document, BuildPsd(psd)));
        EXPECT_TRUE(document.layers[0].hasUnicodeName);
        EXPECT_EQ(std::string(document.layers[0].name), c.name);
        // The whole name, as the manifest gives it: the cut one wherever nothing was cut.
        const std::string& whole = document.layers[0].unicodeName;
        EXPECT_EQ(whole.size() > 32 ? whole.substr(0, c.name.size()) : whole, c.name);
        ExpectProbeAt(document, 1);
    }
}

TEST(FullNames, UnicodeNameFoundAfterPascalNamesPaddedToTwoOrFour) {
    for (const std::string pascal : {"", "a", "ab", "abc", "abcd", "abcdef"}) {
        for (const size_t padding : {size_t{2}, size_t{4}}) {
            for (const bool blockBefore : {false, true}) {
                SCOPED_TRACE("\"" + pascal + "\" padded to " + std::to_string(padding) +
                             (blockBefore ? ", after another block" : ""));
                Layer layer = MakeLayer(0, 0, 1, 1, pascal, {RawChannel({1}, 0), RawChannel({2}, 1), RawChannel({3}, 2)});
                layer.namePadding = padding;
                if (blockBefore) layer.afterName = InfoBlock("lsct", {0, 0, 0, 0});
                const Bytes luni = UnicodeNameBlock(u"\u00C9tage");
                layer.afterName.insert(layer.afterName.end(), luni.begin(), luni.end());
                Psd psd;
                psd.layers = {layer, Probe()};
                PsdDocument document;
                ASSERT_NO_FATAL_FAILURE(LoadFull(document, BuildPsd(psd)));
                EXPECT_TRUE(document.layers[0].hasUnicodeName);
                EXPECT_STREQ(document.layers[0].name, "\xC3\x89tage");
                EXPECT_EQ(PixelsOf(document.layers[0]), Pixels{0xFF010203u});
                ExpectProbeAt(document, 1);
            }
        }
    }
    {
        SCOPED_TRACE("no luni block: the Pascal name");
        Psd psd;
        psd.layers = {MakeLayer(0, 0, 1, 1, "Plain", {}), Probe()};
        PsdDocument document;
        ASSERT_NO_FATAL_FAILURE(LoadFull(document, BuildPsd(psd)));
        EXPECT_FALSE(document.layers[0].hasUnicodeName);
        EXPECT_STREQ(document.layers[0].name, "Plain");
        ExpectProbeAt(document, 1);
    }
}

// ---------------------------------------------------------------------------
// Files with no records: the merged image is layer 0.

// A 2 x 1 RGB merged image.
const std::vector<Bytes> kMergedPlanes = {{0x10, 0x11}, {0x20, 0x21}, {0x30, 0x31}};
const Pixels kMergedPixels = {0xFF102030u, 0xFF112131u};

TEST(FullMergedImage, FilesWithoutRecordsGiveTheMergedImage) {
    struct Case {
        std::string what;
        Psd psd;
    };
    std::vector<Case> cases;
    for (const bool rle : {false, true}) {
        const std::string how = rle ? ", RLE" : ", raw";
        Psd psd;
        psd.width = 2;
        psd.imageData = rle ? MergedRle(kMergedPlanes, 2) : MergedRaw(kMergedPlanes);

        Psd none = psd;
        none.layerSection = false;
        cases.push_back({"no layer section" + how, none});
        Psd emptyInfo = psd;
        emptyInfo.emptyLayerInfo = true;
        cases.push_back({"a section of an empty layer info only" + how, emptyInfo});
        Psd emptyBoth = emptyInfo;
        emptyBoth.globalMaskInfo = Bytes{};
        cases.push_back({"an empty layer info and an empty global mask info" + how, emptyBoth});
        cases.push_back({"a layer count of 0, nothing after it" + how, psd});
        Psd zero = psd;
        zero.globalMaskInfo = Bytes(14, 0);
        cases.push_back({"a layer count of 0 and a global mask info" + how, zero});
        Psd noLr16 = emptyInfo;
        noLr16.depth = 8;
        noLr16.globalMaskInfo = Bytes(14, 0);
        noLr16.blocksBefore = InfoBlock("Patt", {1, 2, 3, 4});
        cases.push_back({"an empty layer info, other blocks, no Lr16" + how, noLr16});
        Psd emptyLr16 = noLr16;
        emptyLr16.blocksAfter = InfoBlock("Lr16", {0, 0});
        cases.push_back({"an Lr16 block of 0 layers" + how, emptyLr16});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PsdDocument document;
        ASSERT_NO_FATAL_FAILURE(LoadFull(document, BuildPsd(c.psd)));
        ASSERT_EQ(document.layerCount, 1);
        EXPECT_TRUE(document.mergedImageOnly);
        EXPECT_EQ(document.layers[0].Width(), 2);
        EXPECT_EQ(document.layers[0].Height(), 1);
        EXPECT_EQ(PixelsOf(document.layers[0]), kMergedPixels);
    }
}

// The merged image of a 4 x 1 file, its transparency chosen by the alpha
// identifiers, an Mtrn block or the channel count, and taken out of white.
TEST(FullMergedImage, TransparencyAndUnmattingFromWhite) {
    // Alpha 255, 128, 0, 128; colour as stored over white.
    const Bytes alpha = {0xFF, 0x80, 0x00, 0x80};
    const Bytes red = {0x40, 200, 0x77, 100};
    const Bytes green = {0x50, 255, 0xFF, 127};
    const Bytes blue = {0x60, 128, 0x00, 0xFF};
    const Bytes spot = {0x01, 0x02, 0x03, 0x04};
    // (c' + a - 255) * 255 / a at a = 128: 200 -> 145.3 -> 145, 255 -> 255,
    // 128 -> 1.99 -> 2, 100 and 127 -> below 0 -> 0; alpha 0 -> colour 0.
    const Pixels unmatted = {0xFF405060u, 0x8091FF02u, 0x00000000u, 0x800000FFu};
    const Pixels opaque = {0xFF405060u, 0xFFC8FF80u, 0xFF77FF00u, 0xFF647FFFu};
    struct Case {
        const char* what;
        uint16_t mode;
        std::vector<Bytes> planes;
        Bytes resources;
        bool mtrn;
        Pixels pixels;
    };
    const Case cases[] = {
        {"1053 marks the second extra channel with 0", 3, {red, green, blue, spot, alpha},
         AlphaIdentifiersResource({7, 0}), false, unmatted},
        {"1053 marks the first extra channel with 0", 3, {red, green, blue, alpha, spot},
         AlphaIdentifiersResource({0, 7}), false, unmatted},
        {"1053 after a resource of odd size and its pad byte", 3, {red, green, blue, spot, alpha}, [] {
             Bytes resources = ImageResource(1005, {1, 2, 3});
             const Bytes ids = AlphaIdentifiersResource({7, 0});
             resources.insert(resources.end(), ids.begin(), ids.end());
             return resources;
         }(), false, unmatted},
        {"1053 marks every extra channel as a plain alpha", 3, {red, green, blue, alpha, spot},
         AlphaIdentifiersResource({5, 6}), false, opaque},
        {"1053 marks them all, an Mtrn block all the same", 3, {red, green, blue, alpha},
         AlphaIdentifiersResource({5}), true, opaque},
        {"an Mtrn block, no 1053", 3, {red, green, blue, alpha}, {}, true, unmatted},
        {"one channel more than RGB needs", 3, {red, green, blue, alpha}, {}, false, unmatted},
        {"two channels more than RGB needs, no 1053: the last", 3, {red, green, blue, spot, alpha}, {}, false,
         unmatted},
        {"the mode's channels only", 3, {red, green, blue}, {}, false, opaque},
        {"grayscale and one more channel", 1, {red, alpha}, {}, false,
         {0xFF404040u, 0x80919191u, 0x00000000u, 0x80000000u}},
        // Every channel of a multichannel document is an ink: its first
        // shows, and none is left over for transparency.
        {"multichannel, three inks, no 1053", 7, {red, green, blue}, {}, false,
         {0xFF404040u, 0xFFC8C8C8u, 0xFF777777u, 0xFF646464u}},
        {"multichannel, three inks, an Mtrn block", 7, {red, green, blue}, {}, true,
         {0xFF404040u, 0xFFC8C8C8u, 0xFF777777u, 0xFF646464u}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Psd psd;
        psd.width = 4;
        psd.colorMode = c.mode;
        psd.channels = static_cast<uint16_t>(c.planes.size());
        psd.imageResources = c.resources;
        if (c.mtrn) {
            psd.emptyLayerInfo = true;
            psd.blocksBefore = InfoBlock("Mtrn", {});
        } else {
            psd.layerSection = false;
        }
        psd.imageData = MergedRle(c.planes, 4);
        PsdDocument document;
        ASSERT_NO_FATAL_FAILURE(LoadFull(document, BuildPsd(psd)));
        ASSERT_EQ(document.layerCount, 1);
        EXPECT_EQ(PixelsOf(document.layers[0]), c.pixels);
    }
}

// The merged image of an indexed document: the entry that resource 1047
// names is transparent, as in its layers.
TEST(FullMergedImage, IndexedTransparentEntry) {
    Psd psd;
    psd.width = 3;
    psd.colorMode = 2;
    psd.channels = 1;
    psd.colorModeData = IndexedTable(768);
    psd.imageResources = ImageResource(1047, {0, 200});
    psd.layerSection = false;
    psd.imageData = MergedRaw({{0, 10, 200}});
    PsdDocument document;
    ASSERT_NO_FATAL_FAILURE(LoadFull(document, BuildPsd(psd)));
    ASSERT_EQ(document.layerCount, 1);
    EXPECT_EQ(PixelsOf(document.layers[0]), (Pixels{0xFF00FF00, 0xFF0AF505, 0x00C83764}));
}

// An Mtrn block in a file whose merged image has only the channels of its
// mode: there is no channel left over to hold the transparency, so the image
// stays opaque and keeps its last colour channel.
TEST(FullMergedImage, MtrnBlockWithOnlyTheModesChannelsKeepsTheColour) {
    Psd psd;
    psd.width = 2;
    psd.emptyLayerInfo = true;
    psd.blocksBefore = InfoBlock("Mtrn", {});
    psd.imageData = MergedRaw(kMergedPlanes);
    PsdDocument document;
    ASSERT_NO_FATAL_FAILURE(LoadFull(document, BuildPsd(psd)));
    ASSERT_EQ(document.layerCount, 1);
    EXPECT_EQ(PixelsOf(document.layers[0]), kMergedPixels);
}

// ---------------------------------------------------------------------------
// Without -full the same files read as they always did.

TEST(FullFlag, DefaultReadingIsUnchangedWithoutIt) {
    {
        SCOPED_TRACE("channel ids are not read: the channels go by position");
        Psd psd;
        psd.layers = {MakeLayer(0, 0, 1, 2, "Ids", {ChannelWithId(2, false), ChannelWithId(0, false),
                                                     ChannelWithId(-1, false), ChannelWithId(1, false)})};
        PsdDocument document;
        ASSERT_NO_FATAL_FAILURE(LoadBytes(document, BuildPsd(psd)));
        // Four channels by position: alpha, red, green, blue.
        EXPECT_EQ(PixelsOf(document.layers[0]), (Pixels{0x30108020u, 0x3111FF21u}));
        EXPECT_TRUE(document.layers[0].channelTable.empty());
    }
    {
        SCOPED_TRACE("an Lr16 block is not looked for");
        Psd psd;
        psd.depth = 16;
        psd.layersBlock = "Lr16";
        psd.layers = {MakeLayer(0, 0, 1, 1, "InBlock", {RawChannel({1, 1}, 0)})};
        PsdDocument document;
        ASSERT_NO_FATAL_FAILURE(LoadBytes(document, BuildPsd(psd)));
        EXPECT_EQ(document.layerCount, 0);
    }
}

}  // namespace
}  // namespace varnock::test

namespace varnock::test {
namespace {

// 8-bit RGB layers skip the planes: each channel goes straight into its
// component. Whatever the bytes, damaged rows and channels cut by the file
// included, that must give exactly what the planes give: the layer is
// checked against DecodePlane and PlanesToPixels run on the same bytes.
// Some tables list an id twice (the reader's planes then take the layer, and
// the later entry wins) or hold a transparency entry too short for its
// compression field (no transparency: opaque unless another entry has one).
TEST(FullChannels, StraightIntoComponentsEqualsThePlanesOnAnyBytes) {
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    const int16_t ids[] = {-1, 0, 1, 2};
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int32_t width = 1 + static_cast<int32_t>(next(40));
        const int32_t height = 1 + static_cast<int32_t>(next(6));
        auto randomChannel = [&](int16_t id) {
            Channel channel;
            channel.id = id;
            channel.compression = static_cast<uint16_t>(next(3) == 0 ? 0 : 1);
            ByteWriter payload;
            if (channel.compression == 1) {
                // Row counts that may not match their packets, and packets
                // of any header, literal runs past their row included.
                std::vector<Bytes> rows(static_cast<size_t>(height));
                for (Bytes& row : rows) {
                    row.resize(next(3 * static_cast<uint32_t>(width) + 4));
                    for (uint8_t& b : row) b = static_cast<uint8_t>(next(256));
                }
                for (const Bytes& row : rows) payload.U16(static_cast<uint32_t>(row.size()));
                for (const Bytes& row : rows) payload.Append(row);
            } else {
                payload.Append(Noise(next(static_cast<uint32_t>(width * height) + 8), seed));
            }
            channel.payload = payload.bytes();
            return channel;
        };
        std::vector<Channel> channels;
        for (const int16_t id : ids) channels.push_back(randomChannel(id));
        const uint32_t table = next(6);
        const long at = static_cast<long>(next(5));
        if (table == 0) channels[0] = ShortEntry(-1, Bytes(next(2), 0));
        if (table == 1) channels.insert(channels.begin() + at, ShortEntry(-1, Bytes(next(2), 0xFF)));
        if (table == 2) {
            const Channel again = randomChannel(ids[next(4)]);
            channels.insert(channels.begin() + at, again);
        }
        Psd psd;
        psd.layers.push_back(MakeLayer(0, 0, height, width, "noise", channels));
        Bytes file = BuildPsd(psd);
        if (next(4) == 0) file = Truncated(file, file.size() - next(static_cast<uint32_t>(file.size() / 4) + 1));

        PsdDocument document;
        ASSERT_NO_FATAL_FAILURE(LoadFull(document, file));
        ASSERT_EQ(document.layerCount, 1);
        const PsdLayer& layer = document.layers[0];
        if (!layer.pixels) continue;  // the file ended before the channel data

        // The same channels by the planes, from the bytes the file holds; the
        // channel data end the built file. Planes by id: alpha, red, green,
        // blue; one stays empty while no entry with a compression field fills it.
        auto extent = [](const Channel& c) { return (c.compressionField ? 2 : 0) + c.payload.size(); };
        size_t offset = BuildPsd(psd).size();
        for (const Channel& c : channels) offset -= extent(c);
        const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
        std::vector<Bytes> planes(4);
        for (const Channel& c : channels) {
            if (c.compressionField) {
                Bytes& plane = planes[static_cast<size_t>(c.id + 1)];
                plane.assign(pixels, 0);
                if (offset + 2 <= file.size()) {
                    const size_t size = std::min(extent(c), file.size() - offset) - 2;
                    const PlaneCoding coding{c.compression, width, height, 8, false};
                    DecodePlane(coding, file.data() + offset + 2, size, plane.data());
                }
            }
            offset += extent(c);
        }
        auto plane = [&planes](size_t i) -> const uint8_t* { return planes[i].empty() ? nullptr : planes[i].data(); };
        const uint8_t* colour[4] = {plane(1), plane(2), plane(3), nullptr};
        Pixels expected(pixels);
        PlanesToPixels(kRgbMode, colour, plane(0), nullptr, 0, pixels, expected.data());
        EXPECT_EQ(PixelsOf(layer), expected);
    }
}

}  // namespace
}  // namespace varnock::test
