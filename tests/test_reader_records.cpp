// The layer and mask information section: the layer count, the fields of
// each layer record, and where each record ends. Most cases put a record
// named "Next" after the one under test: it reads right only when the record
// before it ended in the right place.

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "psd/PsdDocument.h"
#include "tests/PsdBuilder.h"
#include "tests/TestSupport.h"

namespace varnock::test {
namespace {

// The plain case, where the builder lays out the whole section. Tests that need lengths at odds
// with the contents use FileWithSection instead.
Bytes LayerFile(const std::vector<Layer>& layers) {
    Psd psd;
    psd.layers = layers;
    return BuildPsd(psd);
}

// A file whose layer and mask section is written by the test from its length
// fields on: `rest` starts with the layer count.
Bytes FileWithSection(uint32_t sectionLength, uint32_t infoLength, const Bytes& rest) {
    // With layerSection off, the builder writes the section length and then the image data
    // directly. The info length and the records are therefore passed as image data and land where
    // the reader looks for them. The section length must not be 0, which would mean a merged
    // image.
    Psd psd;
    psd.layerSection = false;
    psd.sectionLength = sectionLength;
    psd.imageData = ByteWriter().U32(infoLength).Append(rest).bytes();
    return BuildPsd(psd);
}

// One row of two pixels, so the second pixel takes samples 2, 4 and 6 and reads 0xFF020406.
Layer Next() { return MakeLayer(4, 5, 5, 7, "Next", {RawChannel({1, 2}), RawChannel({3, 4}), RawChannel({5, 6})}); }

// Two positions are checked here. The name and edges show that the previous record ended
// correctly. The pixel shows that the channel data of the layers before were passed over by the
// right amount, as channel data come after all the records.
void ExpectNextAt(const PsdDocument& document, int index) {
    ASSERT_GT(document.layerCount, index);
    const PsdLayer& next = document.layers[index];
    EXPECT_STREQ(next.name, "Next") << "the record before it did not end where its extra-data length says";
    EXPECT_EQ(next.top, 4);
    EXPECT_EQ(next.left, 5);
    EXPECT_EQ(next.bottom, 5);
    EXPECT_EQ(next.right, 7);
    EXPECT_EQ(next.channelCount, 3);
    ASSERT_TRUE(next.pixels);
    EXPECT_EQ(next.pixels.data()[1], 0xFF020406u);
}

void ExpectAllZero(const PsdLayer& layer) {
    EXPECT_EQ(layer.top, 0);
    EXPECT_EQ(layer.left, 0);
    EXPECT_EQ(layer.bottom, 0);
    EXPECT_EQ(layer.right, 0);
    EXPECT_EQ(layer.channelCount, 0);
    // A blend key is four bytes with no terminator, so it is compared by length and not as a
    // string.
    EXPECT_EQ(std::memcmp(layer.blendKey, "\0\0\0\0", 4), 0);
    EXPECT_EQ(layer.opacity, 0);
    EXPECT_EQ(layer.flags, 0);
    EXPECT_EQ(layer.hidden, 0);
    EXPECT_STREQ(layer.name, "");
    EXPECT_FALSE(layer.pixels);
}

TEST(LayerRecords, FieldsAreKeptAsStored) {
    // The edges are kept without a check on the size they span: bottom minus top is 2^31 + 6 here,
    // more than a signed 32-bit value holds. With no channels there is nothing to decode into it.
    Layer layer = MakeLayer(-7, INT32_MIN, INT32_MAX, -300, "Sky", {});
    layer.blendSignature = "junk";  // taken whatever it says
    layer.blendKey = "diss";
    // Opacity, clipping, flags and filler are single bytes in a row. Giving each a different value
    // makes a reader that is one byte off report a wrong opacity or wrong flags.
    layer.opacity = 0x80;
    layer.clipping = 1;
    layer.flags = 0x18;
    layer.filler = 0xEE;
    PsdDocument document;
    LoadBytes(document, LayerFile({layer, Next()}));
    ASSERT_EQ(document.layerCount, 2);
    const PsdLayer& sky = document.layers[0];
    EXPECT_EQ(sky.top, -7);
    EXPECT_EQ(sky.left, INT32_MIN);
    EXPECT_EQ(sky.bottom, INT32_MAX);
    EXPECT_EQ(sky.right, -300);
    EXPECT_EQ(sky.channelCount, 0);
    EXPECT_EQ(std::memcmp(sky.blendKey, "diss", 4), 0);
    EXPECT_EQ(sky.opacity, 0x80);
    EXPECT_EQ(sky.flags, 0x18);
    EXPECT_STREQ(sky.name, "Sky");
    ExpectNextAt(document, 1);
}

TEST(LayerRecords, FlagsGiveHiddenAndTransparencyUnprotected) {
    struct Case {
        uint8_t flags, hidden, transparencyUnprotected;
    };
    // Bit 1 gives hidden, and bit 0 gives transparencyUnprotected inverted. For 0xFE bit 1 is set
    // and bit 0 clear, so both come out as 1. For 0x18 neither is set, giving 0 and 1.
    const Case cases[] = {
        {0x00, 0, 1}, {0x01, 0, 0}, {0x02, 1, 1}, {0x03, 1, 0}, {0x18, 0, 1}, {0xFE, 1, 1}, {0xFF, 1, 0},
    };
    std::vector<Layer> layers;
    for (const Case& c : cases) {
        layers.push_back(MakeLayer(0, 0, 1, 1, "Flags", {}));
        layers.back().flags = c.flags;
    }
    PsdDocument document;
    LoadBytes(document, LayerFile(layers));
    ASSERT_EQ(document.layerCount, static_cast<int32_t>(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("flags " + std::to_string(cases[i].flags));
        EXPECT_EQ(document.layers[i].flags, cases[i].flags);
        EXPECT_EQ(document.layers[i].hidden, cases[i].hidden);
        EXPECT_EQ(document.layers[i].transparencyUnprotected, cases[i].transparencyUnprotected);
    }
}

// The stored count is signed, and its absolute value is the number of layers. The result needs
// more than 16 bits: the stored -32768 becomes 32768, which an int16_t can't hold.
TEST(LayerRecords, StoredLayerCount) {
    struct Case {
        const char* name;
        int16_t stored;
        size_t recordsInFile;
        int32_t layerCount;
    };
    const Case cases[] = {
        {"0: no records", 0, 0, 0},
        {"0 with a record after it: the record is not read", 0, 1, 0},
        {"2", 2, 2, 2},
        {"FFFD (-3) gives 3", -3, 3, 3},
        {"FFFF (-1) gives 1", -1, 1, 1},
        {"7FFF gives 32767", 0x7FFF, 1, 32767},
        {"8000 gives 32768", INT16_MIN, 1, 32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Psd psd;
        // Sets the count field apart from the number of records written, so that the two can
        // disagree.
        psd.layerCount = c.stored;
        for (size_t i = 0; i < c.recordsInFile; ++i) {
            psd.layers.push_back(MakeLayer(0, 0, 1, 1, "Rec" + std::to_string(i), {}));
        }
        PsdDocument document;
        LoadBytes(document, BuildPsd(psd));
        ASSERT_EQ(document.layerCount, c.layerCount);
        // A count of 0 in a section that has a length is a document without layers, and must not
        // turn into the canvas layer.
        EXPECT_FALSE(document.mergedImageOnly);
        EXPECT_EQ(document.GetLayer(c.layerCount), nullptr);
        if (c.layerCount == 0) continue;
        EXPECT_STREQ(document.layers[0].name, "Rec0");
        if (static_cast<size_t>(c.layerCount) > c.recordsInFile) {
            // Records past the end of the file stay zero.
            ExpectAllZero(document.layers[c.layerCount - 1]);
        } else {
            EXPECT_EQ(document.layers[c.layerCount - 1].name, "Rec" + std::to_string(c.layerCount - 1));
        }
    }
}

TEST(LayerRecords, LengthsBeforeTheCountAreNotCompared) {
    struct Case {
        uint32_t sectionLength, infoLength;
    };
    // Both lengths are either far too small or far too large for the record that follows, and the
    // layer still reads in full. The record's own fields decide how far reading goes.
    const Case cases[] = {{1, 0}, {0xFFFFFFFF, 0xFFFFFFFF}, {0x80000000, 2}, {7, 0x7FFFFFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sectionLength) + " / " + std::to_string(c.infoLength));
        ByteWriter rest;
        rest.U16(1);
        const Layer next = Next();
        WriteRecord(rest, next);
        // The section is written by hand here, so the channel data have to be added too: for each
        // channel its compression field, then its samples, in the order of the record's channel
        // list.
        for (const Channel& channel : next.channels) rest.U16(channel.compression).Append(channel.payload);
        PsdDocument document;
        LoadBytes(document, FileWithSection(c.sectionLength, c.infoLength, rest.bytes()));
        ASSERT_EQ(document.layerCount, 1);
        ExpectNextAt(document, 0);
    }
}

TEST(LayerRecords, ChannelEntriesAreReadPast) {
    // The name comes after the channel entries, so it reads right only if the number of entries
    // passed equals the channel count. Forty channels also leave many channel data with ids that
    // are no colour, to be passed before Next's.
    for (const uint16_t channels : {uint16_t{0}, uint16_t{1}, uint16_t{3}, uint16_t{4}, uint16_t{40}}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        std::vector<Channel> data;
        for (int16_t i = 0; i < channels; ++i) data.push_back(RawChannel({static_cast<uint8_t>(i)}, i));
        PsdDocument document;
        LoadBytes(document, LayerFile({MakeLayer(0, 0, 1, 1, "Channels", data), Next()}));
        EXPECT_EQ(document.layers[0].channelCount, channels);
        EXPECT_STREQ(document.layers[0].name, "Channels");
        ExpectNextAt(document, 1);
    }
}

TEST(LayerRecords, MaskAndBlendingRangesAreSkippedByTheirLengths) {
    struct Case {
        const char* name;
        std::optional<int32_t> maskLength;
        size_t maskBytes;
        std::optional<int32_t> blendingLength;
        size_t blendingBytes;
    };
    // An unset length means the builder stores the real size of the block. A negative one is
    // stored with no bytes behind it, so the next field follows at once and a reader that moved by
    // the negative amount would lose its place.
    const Case cases[] = {
        {"both empty", {}, 0, {}, 0},
        {"mask of 20", {}, 20, {}, 0},
        {"mask of 36, blending ranges of 40", {}, 36, {}, 40},
        {"blending ranges of 1", {}, 0, {}, 1},
        {"mask length with the top bit set skips nothing", -1, 0, {}, 0},
        {"mask length INT32_MIN skips nothing", INT32_MIN, 0, {}, 12},
        {"blending ranges length with the top bit set skips nothing", {}, 20, -2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layer layer = MakeLayer(0, 0, 1, 1, "Blocks", {});
        // Bytes that would read as a name of length 3 if a block were skipped wrongly.
        layer.maskData = Bytes(c.maskBytes, 3);
        layer.maskLength = c.maskLength;
        layer.blendingRanges = Bytes(c.blendingBytes, 3);
        layer.blendingRangesLength = c.blendingLength;
        PsdDocument document;
        LoadBytes(document, LayerFile({layer, Next()}));
        EXPECT_STREQ(document.layers[0].name, "Blocks");
        ExpectNextAt(document, 1);
    }
}

TEST(LayerRecords, NamesKeepAtMost32BytesUnchanged) {
    const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    const std::string longest(255, 'n');
    struct Case {
        std::string stored, kept;
    };
    // A longer name is cut to 32 bytes, yet all its stored bytes must be passed: of 255 bytes 32
    // are kept and Next still reads. Bytes above 0x7F are not converted, and the "%s" shows that a
    // name is never used as a format string.
    const Case cases[] = {
        {"", ""},
        {"A", "A"},
        {"Sky 1", "Sky 1"},
        {"Layer1", "Layer1"},
        {"\xE9t\xE9 %s", "\xE9t\xE9 %s"},
        {forty.substr(0, 31), forty.substr(0, 31)},
        {forty.substr(0, 32), forty.substr(0, 32)},
        {forty.substr(0, 33), forty.substr(0, 32)},
        {forty, forty.substr(0, 32)},
        {longest, longest.substr(0, 32)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("name of " + std::to_string(c.stored.size()) + " bytes");
        PsdDocument document;
        LoadBytes(document, LayerFile({MakeLayer(0, 0, 1, 1, c.stored, {}), Next()}));
        EXPECT_EQ(std::string(document.layers[0].name), c.kept);
        // The array has room for 32 bytes and a terminator, and index 32 must be the terminator
        // even for a name that fills it.
        EXPECT_EQ(document.layers[0].name[32], '\0');
        ExpectNextAt(document, 1);
    }
}

TEST(LayerRecords, ExtraDataAfterTheNameIsPassedOver) {
    for (const size_t extra : {size_t{1}, size_t{12}, size_t{1000}}) {
        SCOPED_TRACE(extra);
        Layer layer = MakeLayer(0, 0, 1, 1, "Extra", {});
        // The block states a length of 0 but more bytes follow it, so walking from block to block
        // would not find the end of the record. The record's extra-data length does. An extra of 1
        // also makes that end fall on an odd distance.
        layer.afterName = ByteWriter().Append(std::string("8BIMluni")).U32(0).Fill(extra, 0x41).bytes();
        PsdDocument document;
        LoadBytes(document, LayerFile({layer, Next()}));
        EXPECT_STREQ(document.layers[0].name, "Extra");
        ExpectNextAt(document, 1);
    }
}

TEST(LayerRecords, ExtraDataEndingBeforeTheNameMovesTheStreamBack) {
    // The first record's extra data hold only the two block lengths; the
    // second record follows right after them, where the first one's name
    // would be.
    ByteWriter rest;
    rest.U16(2);
    rest.I32(0).I32(0).I32(1).I32(1).U16(0).Append(std::string("8BIMnorm")).U8(255).U8(0).U8(0).U8(0);
    // The extra-data length of 8 covers exactly the two empty block lengths. Reading a name length
    // takes one byte beyond that, so the reader must go back to the stated end or Next would start
    // one byte late.
    rest.U32(8).I32(0).I32(0);
    const Layer next = Next();
    WriteRecord(rest, next);
    for (const Channel& channel : next.channels) rest.U16(channel.compression).Append(channel.payload);
    PsdDocument document;
    LoadBytes(document, FileWithSection(1, 1, rest.bytes()));
    ASSERT_EQ(document.layerCount, 2);
    // The first record's name is read from the start of the second (top = 4:
    // a length byte of 0).
    EXPECT_STREQ(document.layers[0].name, "");
    ExpectNextAt(document, 1);
}

TEST(LayerRecords, ExtraDataLengthPastTheEndOfTheFile) {
    Layer layer = MakeLayer(0, 0, 1, 1, "Long", {});
    // Unlike the mask and blending range lengths, where the top bit means that nothing is skipped,
    // this length leads past the end of the file. If it were taken as -1, the second record would
    // be read from a wrong place and not stay zero.
    layer.extraLength = 0xFFFFFFFF;
    PsdDocument document;
    LoadBytes(document, LayerFile({layer, Next(), Next()}));
    ASSERT_EQ(document.layerCount, 3);
    EXPECT_STREQ(document.layers[0].name, "Long");
    // The record ends past the end of the file: nothing is left to read.
    EXPECT_FALSE(document.layers[0].pixels);
    ExpectAllZero(document.layers[1]);
    ExpectAllZero(document.layers[2]);
}

TEST(LayerRecords, FileEndingAfterTheFirstOfThreeRecords) {
    Psd psd;
    psd.layerCount = 3;
    // The record has no channels, so the file ends right behind it and the two other promised
    // records find no bytes.
    psd.layers = {MakeLayer(1, 2, 3, 4, "First", {})};  // no channel data follow
    PsdDocument document;
    LoadBytes(document, BuildPsd(psd));
    ASSERT_EQ(document.layerCount, 3);
    EXPECT_STREQ(document.layers[0].name, "First");
    EXPECT_EQ(document.layers[0].bottom, 3);
    EXPECT_FALSE(document.layers[0].pixels) << "the file ends before any channel data";
    ExpectAllZero(document.layers[1]);
    ExpectAllZero(document.layers[2]);
}

TEST(LayerRecords, FileEndingAnywhereInsideARecord) {
    Psd psd;
    psd.layers = {MakeLayer(1, 2, 3, 4, "Cut", {RawChannel(Bytes(2, 1)), RawChannel(Bytes(2, 2))})};
    const Bytes full = BuildPsd(psd);
    // The header, the two empty sections, the section length, the info length and the layer count
    // make 44 bytes before the record.
    const size_t recordStart = 26 + 4 + 4 + 4 + 4 + 2;
    // Each of the two channels stores 2 bytes of compression and 2 samples, so 8 bytes follow the
    // record. Cuts stay below this point, which is why none of them may give a pixel buffer.
    const size_t recordEnd = full.size() - 2 * 4;
    for (size_t cut = recordStart; cut < recordEnd; ++cut) {
        SCOPED_TRACE(cut);
        PsdDocument document;
        LoadBytes(document, Truncated(full, cut));
        ASSERT_EQ(document.layerCount, 1);
        EXPECT_FALSE(document.layers[0].pixels);
        // Bytes the file holds are kept; the name never runs past 32 bytes.
        if (cut >= recordStart + 4) {
            EXPECT_EQ(document.layers[0].top, 1);
        }
        // strlen also relies on the name being terminated, wherever in the record the file ended.
        EXPECT_LE(std::strlen(document.layers[0].name), 32u);
    }
}

}  // namespace
}  // namespace varnock::test
