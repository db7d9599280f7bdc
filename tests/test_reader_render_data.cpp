// What -full reads for rendering and does not yet print: mask data and the
// mask channels (with readMasks), blending ranges, clipping, fill opacity,
// section dividers' blend keys, vector mask paths, solid colour fills, the
// descriptors they are stored in, and each layer's kind.
//
// A "probe" layer after the layer under test reads right only when
// everything before it consumed exactly its own bytes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "psd/Descriptor.h"
#include "psd/PsdDocument.h"
#include "tests/PsdBuilder.h"
#include "tests/TestSupport.h"

namespace varnock::test {
namespace {

namespace fs = std::filesystem;

// A 1 x 1 layer of three raw one-byte channels and no alpha channel. Alpha therefore keeps its
// opaque start value and the pixel must come out as 0xFF112233. The three samples differ, so a
// reader that is off by a channel or a byte gives another number.
Layer Probe() {
    return MakeLayer(0, 0, 1, 1, "Probe", {RawChannel({0x11}, 0), RawChannel({0x22}, 1), RawChannel({0x33}, 2)});
}

// The assertions that end with ASSERT_ leave only this helper, not the test that called it. Their
// order matters: the layer count is checked before the index is used, and the pixel buffer before
// its first pixel is read.
void ExpectProbeAt(const PsdDocument& document, int index) {
    ASSERT_GT(document.layerCount, index);
    const PsdLayer& probe = document.layers[index];
    EXPECT_STREQ(probe.name, "Probe");
    ASSERT_TRUE(probe.pixels);
    ASSERT_EQ(probe.pixels.size(), 1u);
    EXPECT_EQ(probe.pixels.data()[0], 0xFF112233u) << "the layer before the probe left the file out of step";
}

// Both flags must be set before the load, since they decide what the load reads. With masks left
// at false the mask channels are passed over rather than decoded. Most callers wrap this in
// ASSERT_NO_FATAL_FAILURE, because a fatal failure inside a called function does not by itself
// stop the caller.
void LoadFull(PsdDocument& document, const Psd& psd, bool masks = false) {
    document.full = true;
    document.readMasks = masks;
    LoadBytes(document, BuildPsd(psd));
}

// Sixteen bytes in the order the mask data uses: top, left, bottom, right. It is easy to pass
// width and height by mistake; the last two arguments are edges, so Rectangle(5, 6, 7, 9) is 2
// high and 3 wide.
Bytes Rectangle(int32_t top, int32_t left, int32_t bottom, int32_t right) {
    return ByteWriter().I32(top).I32(left).I32(bottom).I32(right).bytes();
}

// The bits are copied into an integer so that the writer can store them in its own byte order. A
// cast would convert the value instead (2.5 to 2), and memcpy avoids reading a double through a
// pointer to another type.
Bytes Double(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return ByteWriter().U64(bits).bytes();
}

// ---------------------------------------------------------------------------
// Mask data.

TEST(MaskData, EachFormAndItsParameters) {
    // The rectangle, the default colour and the flags make 18 bytes. In the flags, bit 0 is what
    // RelativeToLayer reports and bit 1 what Disabled reports, so 0x03 sets both.
    const Bytes first = ByteWriter().Append(Rectangle(1, 2, 5, 7)).U8(255).U8(0x03).bytes();
    // The real mask's part is also 18 bytes but in another order: flags and default colour come
    // before the rectangle. Its flags are 0x02 alone, so it is disabled and not relative to the
    // layer, which tells its flags apart from the user mask's.
    const Bytes real = ByteWriter().U8(0x02).U8(0).Append(Rectangle(-3, -4, 10, 20)).bytes();
    // A byte of presence bits, then just the values whose bits are set: 0x01 user density (1
    // byte), 0x02 user feather (8), 0x04 vector density (1), 0x08 vector feather (8). With 0x0F
    // this is 1 + 1 + 8 + 1 + 8 = 19 bytes.
    const Bytes parameters = ByteWriter().U8(0x0F).U8(128).Append(Double(2.5)).U8(64).Append(Double(7.25)).bytes();
    const Bytes userOnly = ByteWriter().U8(0x01).U8(200).bytes();
    struct Case {
        const char* what;
        Bytes data;
        bool mask, realMask;
        uint8_t present, userDensity, vectorDensity;
        double userFeather, vectorFeather;
    };
    // The block's length tells whether a real mask is there: the rows of 20, 30 and 24 bytes have
    // none, those of 36, 57 and 40 do. Flag 0x10, set in 0x13, announces the parameters, which
    // follow the user mask in the short form and the real mask in the long one. In the cut row
    // 0x0F promises four values, but after the density just 4 of the feather's 8 bytes remain, so
    // present ends as 0x01. Absent values read as density 255 and feather 0.
    const Case cases[] = {
        {"none", {}, false, false, 0, 255, 255, 0, 0},
        {"20 bytes", ByteWriter().Append(first).U16(0).bytes(), true, false, 0, 255, 255, 0, 0},
        {"36 bytes", ByteWriter().Append(first).Append(real).bytes(), true, true, 0, 255, 255, 0, 0},
        {"short form with the user mask's parameters",
         ByteWriter().Append(Rectangle(1, 2, 5, 7)).U8(255).U8(0x13).U8(0x03).U8(128).Append(Double(2.5)).U16(0).bytes(),
         true, false, 0x03, 128, 255, 2.5, 0},
        {"long form with all parameters",
         ByteWriter().Append(Rectangle(1, 2, 5, 7)).U8(255).U8(0x13).Append(real).Append(parameters).U16(0).bytes(),
         true, true, 0x0F, 128, 64, 2.5, 7.25},
        {"long form with user density only",
         ByteWriter().Append(Rectangle(1, 2, 5, 7)).U8(255).U8(0x13).Append(real).Append(userOnly).U16(0).bytes(),
         true, true, 0x01, 200, 255, 0, 0},
        {"parameters cut by the block: what is whole is kept",
         ByteWriter().Append(Rectangle(1, 2, 5, 7)).U8(255).U8(0x13).U8(0x0F).U8(128).U32(0).bytes(), true, false,
         0x01, 128, 255, 0, 0},
        {"too short for a rectangle", Bytes(10, 0xEE), false, false, 0, 255, 255, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layer layer = MakeLayer(0, 0, 1, 1, "Tested", {RawChannel({1}, 0)});
        layer.maskData = c.data;
        Psd psd;
        // The probe follows the tested layer in the file, so each row also checks that the mask
        // block was passed over by its stated length, including the 10 bytes that are too few for
        // a rectangle.
        psd.layers = {layer, Probe()};
        PsdDocument document;
        ASSERT_NO_FATAL_FAILURE(LoadFull(document, psd));
        const PsdLayer& tested = document.layers[0];
        EXPECT_EQ(tested.mask.present, c.mask);
        // The fields are compared just for rows that have a mask; the values are the same in each
        // of those rows, since they all start with the same rectangle, colour and low flag bits.
        if (c.mask) {
            EXPECT_EQ(tested.mask.top, 1);
            EXPECT_EQ(tested.mask.left, 2);
            EXPECT_EQ(tested.mask.bottom, 5);
            EXPECT_EQ(tested.mask.right, 7);
            EXPECT_EQ(tested.mask.defaultColour, 255);
            EXPECT_TRUE(tested.mask.RelativeToLayer());
        }
        EXPECT_EQ(tested.realMask.present, c.realMask);
        if (c.realMask) {
            EXPECT_EQ(tested.realMask.top, -3);
            EXPECT_EQ(tested.realMask.left, -4);
            EXPECT_EQ(tested.realMask.bottom, 10);
            EXPECT_EQ(tested.realMask.right, 20);
            EXPECT_TRUE(tested.realMask.Disabled());
            EXPECT_FALSE(tested.realMask.RelativeToLayer());
        }
        EXPECT_EQ(tested.maskParameters.present, c.present);
        EXPECT_EQ(tested.maskParameters.userDensity, c.userDensity);
        EXPECT_EQ(tested.maskParameters.vectorDensity, c.vectorDensity);
        // Exact comparison is right here: 2.5 and 7.25 have exact binary forms and the reader only
        // has to carry their bits across.
        EXPECT_EQ(tested.maskParameters.userFeather, c.userFeather);
        EXPECT_EQ(tested.maskParameters.vectorFeather, c.vectorFeather);
        ExpectProbeAt(document, 1);
    }
}

// ---------------------------------------------------------------------------
// Mask channels: decoded into their own rectangle, at the document's depth.

Bytes Stored16(const Bytes& eightBit) {
    // Multiplying by 257 puts the byte in both halves of the 16-bit sample: 250 becomes 64250,
    // which is 0xFAFA. Dropping the low byte and scaling 65535 down to 255 both give 250 back, so
    // the same expected values serve for 8 and 16 bits.
    ByteWriter w;
    for (uint8_t v : eightBit) w.U16(v * 257u);
    return w.bytes();
}

// Every combination of depth, compression and the readMasks flag must give the same colours. The
// two masks differ from the layer and from each other in size, so a plane decoded with the layer's
// rectangle, or with the other mask's, cannot match.
TEST(MaskChannels, DecodedInTheirOwnRectangleAtEachDepthAndCompression) {
    // A 1 x 2 layer; the -2 mask 2 x 3, the -3 mask 1 x 4.
    const Bytes userSamples = {0, 10, 20, 30, 40, 250};
    // One row of four samples for the channel with id -3, in step with the rectangle (0, -1, 1, 3)
    // given below: 1 high and 3 - (-1) = 4 wide.
    const Bytes realSamples = {255, 128, 1, 0};
    for (const int depth : {8, 16}) {
        for (const bool rle : {false, true}) {
            SCOPED_TRACE(std::to_string(depth) + (rle ? " bits, RLE" : " bits, raw"));
            // The samples are widened before they are packed, because the run lengths work on
            // stored bytes. The row length passed on is in bytes too: a mask 3 wide takes 3 * 16 /
            // 8 = 6 bytes a row at 16 bits and 3 at 8 bits.
            const auto channel = [&](const Bytes& samples, size_t width, int16_t id) {
                const Bytes stored = depth == 16 ? Stored16(samples) : samples;
                return rle ? RleChannel(stored, width * depth / 8, id) : RawChannel(stored, id);
            };
            // Fills both pixels of the 1 x 2 layer with one value.
            const auto colour = [&](uint8_t v, int16_t id) { return channel(Bytes{v, v}, 2, id); };
            // The mask channels stand between the colour channels on purpose. If a mask is decoded
            // or skipped by the wrong number of bytes, green or blue starts in the wrong place and
            // the colour check below fails.
            Layer layer = MakeLayer(0, 0, 1, 2, "Tested",
                                    {colour(0x10, 0), channel(userSamples, 3, -2), colour(0x20, 1),
                                     channel(realSamples, 4, -3), colour(0x30, 2)});
            // The 36-byte form, which describes both masks. The user mask's rectangle is 7 - 5 = 2
            // high and 9 - 6 = 3 wide, matching the six samples above.
            layer.maskData = ByteWriter()
                                 .Append(Rectangle(5, 6, 7, 9)).U8(0).U8(0x08)
                                 .U8(0).U8(255).Append(Rectangle(0, -1, 1, 3)).bytes();
            Psd psd;
            psd.depth = static_cast<uint16_t>(depth);
            // The depth belongs to the whole document, so the probe must be stored at 16 bits as
            // well. Its channels are raw, so their payload is plain samples and can be widened in
            // place: 0x11 becomes 0x1111 and still reads as 0x11.
            Layer probe = Probe();
            if (depth == 16) {
                for (Channel& c : probe.channels) c.payload = Stored16(c.payload);
            }
            psd.layers = {layer, probe};
            // The second pass shows that decoding masks changes nothing but the masks. The first
            // must leave both planes empty and still reach the channels behind them.
            for (const bool masks : {false, true}) {
                SCOPED_TRACE(masks ? "readMasks" : "masks passed over");
                PsdDocument document;
                ASSERT_NO_FATAL_FAILURE(LoadFull(document, psd, masks));
                const PsdLayer& tested = document.layers[0];
                ASSERT_TRUE(tested.pixels);
                // The second pixel is checked rather than the first, so that a row decoded one
                // sample short shows up.
                EXPECT_EQ(tested.pixels.data()[1], 0xFF102030u);
                EXPECT_EQ(tested.mask.decoded, masks);
                EXPECT_EQ(tested.realMask.decoded, masks);
                EXPECT_EQ(tested.mask.plane, masks ? userSamples : Bytes{});
                EXPECT_EQ(tested.realMask.plane, masks ? realSamples : Bytes{});
                ExpectProbeAt(document, 1);
            }
        }
    }
}

// A rectangle that gives no usable size must leave the mask without a plane while the layer itself
// still loads. The channel's bytes then have to be skipped by the channel's own length, because
// the rectangle says nothing useful about them.
TEST(MaskChannels, ARectangleBeyondTheBufferLimitGetsNoBuffer) {
    struct Case {
        const char* what;
        Bytes rectangle;
    };
    // In the first row the edges lie further apart than an int32_t can hold, so the sides have to
    // be worked out in a wider type before they are compared with a limit. The second row has a
    // width of 1 - 5 = -4, the third an area of zero.
    const Case cases[] = {
        {"2^31 x 2^31", Rectangle(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX)},
        {"negative width", Rectangle(0, 5, 3, 1)},
        {"empty", Rectangle(4, 4, 4, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The 64 mask bytes lie between red and green. Green can read as 2 only if all of them
        // were stepped over.
        Layer layer = MakeLayer(0, 0, 1, 1, "Tested",
                                {RawChannel({1}, 0), RawChannel(Bytes(64, 0x77), -2), RawChannel({2}, 1)});
        layer.maskData = ByteWriter().Append(c.rectangle).U8(0).U8(0).U16(0).bytes();
        Psd psd;
        psd.layers = {layer, Probe()};
        PsdDocument document;
        // Masks are asked for here, so an undecoded mask is the rectangle's doing and not the
        // flag's.
        ASSERT_NO_FATAL_FAILURE(LoadFull(document, psd, true));
        EXPECT_FALSE(document.layers[0].mask.decoded);
        EXPECT_TRUE(document.layers[0].mask.plane.empty());
        // Red is 1 and green 2; blue has no channel and stays 0, and alpha stays opaque.
        EXPECT_EQ(document.layers[0].pixels.data()[0], 0xFF010200u);
        ExpectProbeAt(document, 1);
    }
}

// ---------------------------------------------------------------------------
// Record fields and small blocks.

TEST(RecordFields, ClippingBlendingRangesAndFillOpacity) {
    // The tested layer sets each field to something other than its default, and the probe after it
    // sets none. The checks on the probe therefore give the defaults and also show that nothing
    // carries over from one layer to the next.
    Layer layer = MakeLayer(0, 0, 1, 1, "Tested", {RawChannel({1}, 0)});
    layer.clipping = 1;
    layer.flags = 0x18;
    // Grey, then two channels; a trailing 3 bytes make no range.
    layer.blendingRanges = {0, 10, 200, 255, 5, 6, 250, 251, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9, 8, 8, 8, 8, 1, 1, 1};
    // Each of these blocks holds four bytes with its value in the first one. 0x80 is about half of
    // 255.
    layer.afterName = InfoBlock("iOpa", {0x80, 0, 0, 0});
    // clbl is written as 0 because its setting is on when the block is absent, as the probe shows;
    // writing 1 would not tell a block that was read from one that was missed.
    for (const Bytes& block : {InfoBlock("clbl", {0, 0, 0, 0}), InfoBlock("infx", {1, 0, 0, 0}),
                               InfoBlock("knko", {2, 0, 0, 0})}) {
        layer.afterName.insert(layer.afterName.end(), block.begin(), block.end());
    }
    Layer plain = Probe();
    Psd psd;
    psd.layers = {layer, plain};
    PsdDocument document;
    ASSERT_NO_FATAL_FAILURE(LoadFull(document, psd));
    const PsdLayer& tested = document.layers[0];
    EXPECT_EQ(tested.clipping, 1);
    EXPECT_EQ(tested.flags, 0x18);
    EXPECT_EQ(tested.fillOpacity, 0x80);
    EXPECT_FALSE(tested.blendClippedAsGroup);
    EXPECT_TRUE(tested.blendInteriorEffects);
    EXPECT_EQ(tested.knockout, 2);
    ASSERT_TRUE(tested.hasBlendingRanges);
    // The ranges are plain arrays of four bytes, so they are copied into Bytes to compare and to
    // print as a whole.
    EXPECT_EQ(Bytes(tested.greyRange.source, tested.greyRange.source + 4), (Bytes{0, 10, 200, 255}));
    EXPECT_EQ(Bytes(tested.greyRange.destination, tested.greyRange.destination + 4), (Bytes{5, 6, 250, 251}));
    // The block is 27 bytes long: 8 for grey leave 19, which hold two ranges of 8 (four source
    // bytes, then four destination bytes), with 3 left over.
    ASSERT_EQ(tested.channelRanges.size(), 2u);
    // The second channel's range begins at byte 16 with the four nines, and its destination is the
    // four eights after them.
    EXPECT_EQ(tested.channelRanges[1].source[0], 9);
    EXPECT_EQ(tested.channelRanges[1].destination[3], 8);
    const PsdLayer& probe = document.layers[1];
    EXPECT_EQ(probe.clipping, 0);
    EXPECT_EQ(probe.fillOpacity, 255);
    EXPECT_TRUE(probe.blendClippedAsGroup);
    EXPECT_EQ(probe.knockout, 0);
    EXPECT_FALSE(probe.hasBlendingRanges);
    ExpectProbeAt(document, 1);
}

// The block grows in steps, and each part counts only if the bytes for it are there: 4 bytes give
// the type, 12 add a signature and a blend key, 16 add a sub-type. Both block keys share this
// layout and must give the same result.
TEST(SectionDividers, TypeBlendKeyAndSubType) {
    struct Case {
        const char* what;
        Bytes data;
        uint32_t type;
        const char* key;  // null: none
        uint32_t subType;
    };
    // In the last row the key's four letters are good but the signature before them is not 8BIM.
    // The key is then ignored, while type 3, read before it, still makes the layer the end of a
    // group.
    const Case cases[] = {
        {"type only", ByteWriter().U32(1).bytes(), 1, nullptr, 0},
        {"with a blend key", ByteWriter().U32(2).Append(std::string("8BIMpass")).bytes(), 2, "pass", 0},
        {"with a sub-type", ByteWriter().U32(1).Append(std::string("8BIMmul ")).U32(1).bytes(), 1, "mul ", 1},
        {"a key without its signature", ByteWriter().U32(3).Append(std::string("XXXXnorm")).bytes(), 3, nullptr, 0},
    };
    for (const char* key : {"lsct", "lsdk"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(key) + ": " + c.what);
            // A divider has no area and no channels, so its record and blocks are all that lies
            // between the file's start of layers and the probe's record.
            Layer layer = MakeLayer(0, 0, 0, 0, "Group", {});
            layer.afterName = InfoBlock(key, c.data);
            Psd psd;
            psd.layers = {layer, Probe()};
            PsdDocument document;
            ASSERT_NO_FATAL_FAILURE(LoadFull(document, psd));
            const PsdLayer& tested = document.layers[0];
            EXPECT_EQ(tested.sectionType, c.type);
            EXPECT_EQ(tested.hasSectionBlendKey, c.key != nullptr);
            if (c.key != nullptr) {
                // Exactly four characters are taken, since a blend key has a fixed length and the
                // string must not depend on a terminator after it. Keys shorter than that are
                // padded with a space, as in "mul ".
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(tested.sectionBlendKey), 4), c.key);
            }
            EXPECT_EQ(tested.sectionSubType, c.subType);
            // Types 1 and 2 both open a group and type 3 closes one; the kind does not tell 1 from
            // 2, which is what sectionType is kept for.
            EXPECT_EQ(tested.kind, c.type == 3 ? LayerKind::kGroupEnd : LayerKind::kGroup);
            ExpectProbeAt(document, 1);
        }
    }
}

// ---------------------------------------------------------------------------
// Vector masks.

// A path record: a selector and 24 bytes.
Bytes PathRecord(uint16_t selector, const Bytes& data = {}) {
    // A record is 26 bytes in all. The data must not exceed 24 bytes: the fill count is unsigned
    // and would wrap to a huge number.
    ByteWriter w;
    w.U16(selector).Append(data).Fill(24 - data.size(), 0);
    return w.bytes();
}

// A knot whose three points are the same, as fractions of the canvas.
Bytes Knot(double y, double x) {
    // Coordinates are signed fixed point with 24 fraction bits, the vertical one first: 0.25 is
    // stored as 0.25 * 2^24 = 4194304. Three equal points of 8 bytes fill the 24 bytes of a path
    // record exactly, so the knot has no curve handles of its own.
    ByteWriter w;
    for (int i = 0; i < 3; ++i) w.I32(static_cast<int32_t>(std::lround(y * (1 << 24)))).I32(static_cast<int32_t>(std::lround(x * (1 << 24))));
    return w.bytes();
}

// Builds one closed subpath of four knots and one open subpath of a single knot, and checks that
// fractions of the canvas come out as pixels. Selector 0 starts a closed subpath and 3 an open
// one, each with its knot count; the knots follow with 1 or 2 in the closed one and 4 in the open
// one.
TEST(VectorMasks, ASquarePathInDocumentPixels) {
    ByteWriter data;
    data.U32(3).U32(0x05);  // inverted, disabled
    // Selector 8 with the value 1 is what sets initialFill. Neither this record nor the one with
    // selector 6 may be taken for a subpath.
    data.Append(PathRecord(6)).Append(PathRecord(8, ByteWriter().U16(1).bytes()));
    data.Append(PathRecord(0, ByteWriter().U16(4).bytes()));
    data.Append(PathRecord(1, Knot(0.25, 0.25))).Append(PathRecord(1, Knot(0.25, 0.75)));
    // The third knot has selector 2, the unlinked form of a closed subpath's knot, which is why
    // the loop below expects linked for every index but 2.
    data.Append(PathRecord(2, Knot(0.75, 0.75))).Append(PathRecord(1, Knot(0.75, 0.25)));
    data.Append(PathRecord(3, ByteWriter().U16(1).bytes())).Append(PathRecord(4, Knot(0.5, 0.5)));
    for (const char* key : {"vmsk", "vsms"}) {
        SCOPED_TRACE(key);
        Layer layer = MakeLayer(0, 0, 1, 1, "Tested", {RawChannel({1}, 0)});
        layer.afterName = InfoBlock(key, data.bytes());
        Psd psd;
        // Width and height differ so that swapped axes cannot go unseen: 0.25 across is 0.25 * 200
        // = 50, while 0.25 down is 0.25 * 100 = 25.
        psd.width = 200;
        psd.height = 100;
        psd.layers = {layer, Probe()};
        PsdDocument document;
        ASSERT_NO_FATAL_FAILURE(LoadFull(document, psd));
        const PsdVectorMask& mask = document.layers[0].vectorMask;
        ASSERT_TRUE(mask.present);
        EXPECT_TRUE(mask.Inverted());
        EXPECT_TRUE(mask.Disabled());
        EXPECT_TRUE(mask.initialFill);
        ASSERT_EQ(mask.subpaths.size(), 2u);
        EXPECT_TRUE(mask.subpaths[0].closed);
        EXPECT_FALSE(mask.subpaths[1].closed);
        ASSERT_EQ(mask.subpaths[0].knots.size(), 4u);
        // Each pair is x then y, the reverse of the order in which the file stores them.
        const double expected[4][2] = {{50, 25}, {150, 25}, {150, 75}, {50, 75}};
        for (size_t i = 0; i < 4; ++i) {
            const PathKnot& knot = mask.subpaths[0].knots[i];
            EXPECT_DOUBLE_EQ(knot.anchorX, expected[i][0]);
            EXPECT_DOUBLE_EQ(knot.anchorY, expected[i][1]);
            EXPECT_DOUBLE_EQ(knot.inX, expected[i][0]);
            EXPECT_DOUBLE_EQ(knot.outY, expected[i][1]);
            EXPECT_EQ(knot.linked, i != 2);
        }
        ASSERT_EQ(mask.subpaths[1].knots.size(), 1u);
        EXPECT_DOUBLE_EQ(mask.subpaths[1].knots[0].anchorX, 100);
        EXPECT_EQ(document.layers[0].kind, LayerKind::kPixel) << "a vector mask alone makes no shape";
        ExpectProbeAt(document, 1);
    }
}

// The number of knots must come from the records that are present, not from the count. Reserving
// or looping by the claimed count would ask for 65535 knots where there are two.
TEST(VectorMasks, CountsClaimingMoreThanTheBlockHoldsAreNotTrusted) {
    // A length record claiming 65535 knots, two knots and half a record.
    ByteWriter data;
    data.U32(3).U32(0);
    data.Append(PathRecord(0, ByteWriter().U16(0xFFFF).bytes()));
    // The 13 bytes are half of a 26-byte record. Their selector would read as 0xFFFF, but a
    // partial record must not be looked at, and it adds neither a knot nor a subpath.
    data.Append(PathRecord(1, Knot(0, 0))).Append(PathRecord(1, Knot(1, 1))).Fill(13, 0xFF);
    Layer layer = MakeLayer(0, 0, 1, 1, "Tested", {RawChannel({1}, 0)});
    layer.afterName = InfoBlock("vmsk", data.bytes());
    Psd psd;
    psd.layers = {layer, Probe()};
    PsdDocument document;
    ASSERT_NO_FATAL_FAILURE(LoadFull(document, psd));
    const PsdVectorMask& mask = document.layers[0].vectorMask;
    ASSERT_EQ(mask.subpaths.size(), 1u);
    EXPECT_EQ(mask.subpaths[0].knots.size(), 2u);
    ExpectProbeAt(document, 1);
}

TEST(VectorMasks, EachSubpathsOperationFromItsLengthRecord) {
    // After the knot count: the operation (i16) and the fill-rule field that
    // writers of operations set; a record of zeros after the count is an
    // older writer's, whose subpaths all add.
    struct Case {
        const char* what;
        Bytes afterCount;
        PathOperation want;
    };
    // Operation 0 is the ambiguous one: it means exclude only if something after the count is not
    // zero. In the third row that is the very last byte: 2 for the count, 2 + 2 + 17 zeros and the
    // 1 make the full 24. 0xFFFF is -1 as a signed value and joins the subpath to the shape before
    // it, and an operation outside the known ones, such as 9, falls back to add.
    const Case cases[] = {
        {"zeros", {}, PathOperation::kAdd},
        {"exclude", ByteWriter().U16(0).U16(1).bytes(), PathOperation::kExclude},
        {"exclude, a later byte set", ByteWriter().U16(0).U16(0).Fill(17, 0).U8(1).bytes(), PathOperation::kExclude},
        {"add", ByteWriter().U16(1).U16(1).bytes(), PathOperation::kAdd},
        {"subtract", ByteWriter().U16(2).U16(2).bytes(), PathOperation::kSubtract},
        {"intersect", ByteWriter().U16(3).U16(1).bytes(), PathOperation::kIntersect},
        {"part of the shape before", ByteWriter().U16(0xFFFF).U16(0).bytes(), PathOperation::kMerge},
        {"unknown", ByteWriter().U16(9).U16(1).bytes(), PathOperation::kAdd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ByteWriter data;
        data.U32(3).U32(0);
        // The same operation is written into a closed and then an open length record, since both
        // kinds must be read alike.
        data.Append(PathRecord(0, ByteWriter().U16(1).Append(c.afterCount).bytes())).Append(PathRecord(1, Knot(0, 0)));
        data.Append(PathRecord(3, ByteWriter().U16(1).Append(c.afterCount).bytes())).Append(PathRecord(4, Knot(1, 1)));
        Layer layer = MakeLayer(0, 0, 1, 1, "Tested", {RawChannel({1}, 0)});
        layer.afterName = InfoBlock("vmsk", data.bytes());
        Psd psd;
        psd.layers = {layer, Probe()};
        PsdDocument document;
        ASSERT_NO_FATAL_FAILURE(LoadFull(document, psd));
        const PsdVectorMask& mask = document.layers[0].vectorMask;
        ASSERT_EQ(mask.subpaths.size(), 2u);
        // One knot in each subpath also shows that the bytes after the count were not taken for a
        // part of the count.
        for (const PathSubpath& subpath : mask.subpaths) {
            EXPECT_EQ(subpath.operation, c.want);
            EXPECT_EQ(subpath.knots.size(), 1u);
        }
        ExpectProbeAt(document, 1);
    }
}

// ---------------------------------------------------------------------------
// Descriptors and solid colour fills.

ByteWriter& Id(ByteWriter& w, const std::string& id) {
    // An id of four characters is stored with length 0 followed by the characters; any other
    // length is written out, as 10 for innerClass. The writer is returned so that calls can be
    // chained or nested.
    if (id.size() == 4) return w.U32(0).Append(id);
    return w.U32(static_cast<uint32_t>(id.size())).Append(id);
}

// A descriptor's head: an empty Unicode name, the class id, the item count.
ByteWriter DescriptorHead(const std::string& classId, uint32_t items) {
    // The item count is only announced here. The caller must append that many items afterwards,
    // unless a wrong count is the point of the test.
    ByteWriter w;
    w.U32(0);
    Id(w, classId);
    w.U32(items);
    return w;
}

// Wraps the colour the way a fill block does: a version number 16, an outer object with one item,
// "Clr ", and in it an object whose class names the colour model and whose items are its
// components as doubles.
Bytes SolidColourBlock(const std::string& classId, const std::vector<std::pair<std::string, double>>& components) {
    ByteWriter w = DescriptorHead("null", 1);
    Id(w, "Clr ").Append(std::string("Objc"));
    w.Append(DescriptorHead(classId, static_cast<uint32_t>(components.size())).bytes());
    for (const auto& [key, value] : components) Id(w, key).Append(std::string("doub")).Append(Double(value));
    return ByteWriter().U32(16).Append(w.bytes()).bytes();
}

// The layer is a fill as soon as the block is there, whether or not its colour can be read. A
// colour counts only when its model is known and all of its components are found; a partial one
// must not be reported.
TEST(SolidColour, EachColourModel) {
    struct Case {
        const char* what;
        Bytes block;
        const char* model;  // null: none read
        std::vector<double> components;
    };
    // In the last row 60 bytes are left: 4 of version, 16 of outer head, 12 of key and type, 16 of
    // inner head, then the first component's 8-byte key and 4-byte type. The cut falls just before
    // the first value.
    const Case cases[] = {
        {"RGB", SolidColourBlock("RGBC", {{"Rd  ", 255}, {"Grn ", 128.5}, {"Bl  ", 0}}), "RGBC", {255, 128.5, 0}},
        {"grey", SolidColourBlock("Grsc", {{"Gry ", 40}}), "Grsc", {40}},
        {"CMYK", SolidColourBlock("CMYC", {{"Cyn ", 1}, {"Mgnt", 2}, {"Ylw ", 3}, {"Blck", 4}}), "CMYC", {1, 2, 3, 4}},
        {"RGB missing blue", SolidColourBlock("RGBC", {{"Rd  ", 1}, {"Grn ", 2}}), nullptr, {}},
        {"unknown model", SolidColourBlock("LbCl", {{"Lmnc", 50}}), nullptr, {}},
        {"cut short", Truncated(SolidColourBlock("RGBC", {{"Rd  ", 1}, {"Grn ", 2}, {"Bl  ", 3}}), 60), nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layer layer = MakeLayer(0, 0, 1, 1, "Fill", {RawChannel({1}, 0)});
        layer.afterName = InfoBlock("SoCo", c.block);
        Psd psd;
        psd.layers = {layer, Probe()};
        PsdDocument document;
        ASSERT_NO_FATAL_FAILURE(LoadFull(document, psd));
        const PsdLayer& tested = document.layers[0];
        EXPECT_EQ(tested.kind, LayerKind::kFill);
        EXPECT_EQ(tested.hasSolidColour, c.model != nullptr);
        // Where no colour is expected, the model and components are not looked at, as only
        // hasSolidColour says whether they mean anything.
        if (c.model != nullptr) {
            EXPECT_EQ(tested.solidColour.model, c.model);
            for (size_t i = 0; i < c.components.size(); ++i) EXPECT_EQ(tested.solidColour.components[i], c.components[i]);
        }
        ExpectProbeAt(document, 1);
    }
}

// Writes one item of each type by hand rather than with the writing helpers, so that the reader is
// checked against the byte layout itself. The count of 7 covers the root's own items; the object
// and the number inside the list are counted by the list.
TEST(Descriptor, ReadsNestedValuesOfEachType) {
    ByteWriter w = DescriptorHead("root", 7);
    Id(w, "long").Append(std::string("long")).I32(-5);
    Id(w, "bool").Append(std::string("bool")).U8(1);
    Id(w, "enum").Append(std::string("enum"));
    // An enumeration is two ids, its type and its value. The reader keeps the first in classId and
    // the second in text.
    Id(Id(w, "Type"), "Vl  ");
    // The length counts UTF-16 units including the closing zero, here 3. The text comes back as
    // UTF-8 without that zero, so 0xE9 turns into the two bytes C3 A9.
    Id(w, "TEXT").Append(std::string("TEXT")).U32(3).U16('h').U16(0xE9).U16(0);
    // The unit is four bare characters with no length before them, unlike an id, and is followed
    // by the number.
    Id(w, "UntF").Append(std::string("UntF#Pxl")).Append(Double(1.5));
    Id(w, "tdta").Append(std::string("tdta")).U32(2).U8(7).U8(8);
    // List items have a type but no key. The first is an object that announces one item of its
    // own, so the doub written next belongs to that object, and the long after it is the list's
    // second item.
    Id(w, "list").Append(std::string("VlLs")).U32(2);
    w.Append(std::string("Objc")).Append(DescriptorHead("innerClass", 1).bytes());
    Id(w, "doub").Append(std::string("doub")).Append(Double(0.25));
    w.Append(std::string("long")).I32(9);
    DescriptorValue root;
    size_t used = 0;
    // The count of bytes used must equal the size of the input. A reader that stopped early or
    // misjudged a length could still find the values but would place whatever follows a descriptor
    // wrongly.
    ASSERT_TRUE(ReadDescriptor(w.bytes().data(), w.size(), root, {}, &used));
    EXPECT_EQ(used, w.size());
    EXPECT_EQ(root.classId, "root");
    EXPECT_EQ(root.Find("long")->integer, -5);
    EXPECT_TRUE(root.Find("bool")->boolean);
    EXPECT_EQ(root.Find("enum")->classId, "Type");
    EXPECT_EQ(root.Find("enum")->text, "Vl  ");
    EXPECT_EQ(root.Find("TEXT")->text, "h\xC3\xA9");
    EXPECT_EQ(root.Find("UntF")->text, "#Pxl");
    EXPECT_EQ(root.Find("UntF")->number, 1.5);
    EXPECT_EQ(root.Find("tdta")->raw, (Bytes{7, 8}));
    const DescriptorValue* list = root.Find("list");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->items.size(), 2u);
    EXPECT_EQ(list->items[0].value.type, "Objc");
    EXPECT_EQ(list->items[0].value.classId, "innerClass");
    EXPECT_EQ(list->items[0].value.Find("doub")->number, 0.25);
    EXPECT_EQ(list->items[1].value.integer, 9);
}

// Each input must fail within bounds set by the bytes at hand and by the limits, without reserving
// memory for claimed counts or running out of stack. That is the reason for cases which differ
// only in where the large number stands.
TEST(Descriptor, HostileInputIsBoundedAndFails) {
    std::vector<std::pair<const char*, Bytes>> cases;
    {
        ByteWriter w = DescriptorHead("root", 0xFFFFFFFFu);
        Id(w, "long").Append(std::string("long")).I32(1);
        cases.emplace_back("an item count of 2^32 - 1", w.bytes());
    }
    {
        ByteWriter w = DescriptorHead("root", 1);
        // The list claims 2^32 - 1 items and holds one. It has to run out of bytes after that one
        // instead of making room for the rest.
        Id(w, "list").Append(std::string("VlLs")).U32(0xFFFFFFFFu).Append(std::string("bool")).U8(1);
        cases.emplace_back("a list count of 2^32 - 1", w.bytes());
    }
    {
        ByteWriter w = DescriptorHead("root", 1);
        Id(w, "what").Append(std::string("wxyz")).U32(0);
        cases.emplace_back("an unknown type", w.bytes());
    }
    {
        ByteWriter w;
        // The name's length counts two-byte units, so its size in bytes is 0x1FFFFFFE0. That no
        // longer fits 32 bits, and a narrow multiplication would wrap it before the comparison
        // with the bytes left.
        w.U32(0xFFFFFFF0u);
        cases.emplace_back("a name longer than the bytes", w.bytes());
    }
    {
        ByteWriter w = DescriptorHead("root", 1);
        Id(w, "tdta").Append(std::string("tdta")).U32(0xFFFFFFFFu).U8(0);
        cases.emplace_back("raw data longer than the bytes", w.bytes());
    }
    {
        // Objects nested 10,000 deep.
        ByteWriter w = DescriptorHead("root", 1);
        // Each object holds the next as its single item. The depth has to be limited, because a
        // reader that calls itself for each level would otherwise use up the stack long before it
        // ran out of bytes.
        for (int i = 0; i < 10000; ++i) Id(w, "next").Append(std::string("Objc")).Append(DescriptorHead("deep", 1).bytes());
        cases.emplace_back("depth 10,000", w.bytes());
    }
    {
        ByteWriter w = DescriptorHead("root", 1);
        Id(w, "list").Append(std::string("VlLs")).U32(10000);
        // Lists nest without any object between them, so their levels must count towards the depth
        // as well.
        for (int i = 0; i < 10000; ++i) w.Append(std::string("VlLs")).U32(1);
        cases.emplace_back("lists nested 10,000 deep", w.bytes());
    }
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        DescriptorValue root;
        EXPECT_FALSE(ReadDescriptor(bytes.data(), bytes.size(), root));
    }
    // The node limit stops a wide descriptor as well.
    ByteWriter wide = DescriptorHead("root", 100);
    for (int i = 0; i < 100; ++i) Id(wide, "bool").Append(std::string("bool")).U8(0);
    DescriptorValue root;
    // The second number of the limits is the 50 nodes. With 100 items the read fails after the
    // 50th, and the items read so far remain, so a caller that ignores the result sees a partial
    // descriptor.
    EXPECT_FALSE(ReadDescriptor(wide.bytes().data(), wide.size(), root, DescriptorLimits{32, 50}));
    EXPECT_EQ(root.items.size(), 50u);
    // The same bytes pass with the default limits, which shows that the limit and not the data
    // caused the failure. It also shows that a root left from a failed read can be used again.
    EXPECT_TRUE(ReadDescriptor(wide.bytes().data(), wide.size(), root));
}

// An object written, then read back as the reader sees it.
DescriptorValue ReadBack(const DescriptorWriteValue& object) {
    // EXPECT_TRUE is used because the fatal form returns nothing and so cannot stand in a function
    // that returns a value. After a failure the caller still gets whatever was read.
    const Bytes bytes = object.ObjectBytes();
    DescriptorValue read;
    EXPECT_TRUE(ReadDescriptor(bytes.data(), bytes.size(), read));
    return read;
}

// Each type against the typed reads, as values and as items of an object:
// numbers are doub, UntF, long and comp; anything else, and a number that
// is not finite, gives the fallback, as does a missing item.
TEST(Descriptor, TypedReadsOfEachTypeAndTheirFallbacks) {
    // The fallbacks are chosen to be visible: no row holds the number -7, and the one bool is
    // false while its fallback is true. A row that shows -7 or true has therefore taken the
    // fallback. The comp is 2^40, which needs more than 32 bits but is still exact as a double.
    const struct {
        const char* key;
        DescriptorWriteValue value;
        double number;           // NumberOr(-7)
        bool boolean;            // BoolOr(true)
        const char* enumerated;  // EnumItem
        const char* text;        // TextItem
        bool object, list;
    } cases[] = {
        {"doub", Doub(2.5), 2.5, true, "", "", false, false},
        {"UntF", UnitF("#Ang", -30), -30, true, "", "", false, false},
        {"long", Long(-5), -5, true, "", "", false, false},
        {"comp", Comp(int64_t{1} << 40), double(int64_t{1} << 40), true, "", "", false, false},
        {"bool", Bool(false), -7, false, "", "", false, false},
        {"enum", Enum("BlnM", "Mltp"), -7, true, "Mltp", "", false, false},
        {"TEXT", TextValue("12"), -7, true, "", "12", false, false},
        {"Objc", Objc("Pnt ", {{"Hrzn", Doub(1)}}), -7, true, "", "", true, false},
        {"VlLs", List({Doub(1)}), -7, true, "", "", false, true},
        {"NaN ", Doub(std::nan("")), -7, true, "", "", false, false},
        {"+inf", UnitF("#Pxl", INFINITY), -7, true, "", "", false, false},
        {"-inf", Doub(-INFINITY), -7, true, "", "", false, false},
    };
    // All the rows go into a single object and are found by key, so every key must be different;
    // the size check below makes sure that the reader dropped none of them, not even the numbers
    // that are not finite.
    DescriptorItems items;
    for (const auto& c : cases) items.emplace_back(c.key, c.value);
    const DescriptorValue object = ReadBack(Objc("null", items));
    ASSERT_EQ(object.items.size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const DescriptorValue* value = object.Find(c.key);
        ASSERT_NE(value, nullptr);
        // Each value is read twice, directly through the value and by key through the object,
        // because both ways have to agree on types and fallbacks.
        EXPECT_EQ(value->NumberOr(-7), c.number);
        EXPECT_EQ(value->BoolOr(true), c.boolean);
        EXPECT_EQ(value->IsObject(), c.object);
        EXPECT_EQ(value->IsList(), c.list);
        EXPECT_EQ(NumberItem(object, c.key, -7), c.number);
        EXPECT_EQ(BoolItem(object, c.key, true), c.boolean);
        EXPECT_EQ(EnumItem(object, c.key), c.enumerated);
        EXPECT_EQ(TextItem(object, c.key), c.text);
        EXPECT_EQ(ObjectItem(object, c.key) != nullptr, c.object);
        EXPECT_EQ(ListItem(object, c.key) != nullptr, c.list);
    }
    // A global object is an object too.
    DescriptorValue global;
    // Only the type is set, since that alone decides whether a value is an object.
    global.type = "GlbO";
    EXPECT_TRUE(global.IsObject());
    // For a missing item the caller's own fallback comes back, which is why the bool is asked for
    // once with each value. Strings come back empty and pointers as null.
    EXPECT_EQ(NumberItem(object, "none", 3), 3);
    EXPECT_FALSE(BoolItem(object, "none", false));
    EXPECT_TRUE(BoolItem(object, "none", true));
    EXPECT_EQ(EnumItem(object, "none"), "");
    EXPECT_EQ(TextItem(object, "none"), "");
    EXPECT_EQ(ObjectItem(object, "none"), nullptr);
    EXPECT_EQ(ListItem(object, "none"), nullptr);
}

// A 4-byte version, whatever it is, then the descriptor; fewer than four
// bytes read nothing, and a cut descriptor keeps what came before the cut.
TEST(Descriptor, AVersionThenADescriptor) {
    const Bytes descriptor = Objc("null", {{"Opct", Doub(40)}, {"enab", Bool(true)}}).ObjectBytes();
    // The version is deliberately not one that a file would carry, as its value is skipped and not
    // judged.
    const Bytes block = ByteWriter().U32(0xDEADBEEF).Append(descriptor).bytes();
    DescriptorValue read;
    ASSERT_TRUE(ReadVersionedDescriptor(block.data(), block.size(), read));
    EXPECT_EQ(read.classId, "null");
    EXPECT_EQ(NumberItem(read, "Opct", 0), 40);
    EXPECT_TRUE(BoolItem(read, "enab", false));
    // Cut within enab's key.
    EXPECT_FALSE(ReadVersionedDescriptor(block.data(), block.size() - 10, read));
    EXPECT_EQ(NumberItem(read, "Opct", 0), 40);
    EXPECT_EQ(read.Find("enab"), nullptr);
    // The output must be emptied even when there are too few bytes for the version, or the items
    // of the earlier read would pass for this block's.
    for (size_t size : {0, 3}) {
        EXPECT_FALSE(ReadVersionedDescriptor(block.data(), size, read)) << size;
        EXPECT_TRUE(read.items.empty()) << size;
    }
}

// Every reader of descriptors takes a wrong type, and a number that is not
// finite, as the item's default, and a comp as a number.
TEST(Descriptor, EveryBlockReadsWrongTypesAsTheDefault) {
    // Black and white: a weight of text keeps its default, a comp is read.
    Bytes blackWhite = ByteWriter()
                           .U32(16)
                           .Append(Objc("null", {{"Rd  ", TextValue("x")}, {"Yllw", Comp(-150)}}).ObjectBytes())
                           .bytes();
    PsdAdjustment adjustment;
    ASSERT_TRUE(ReadAdjustmentBlock("blwh", blackWhite.data(), blackWhite.size(), adjustment));
    // Red's weight was given as text and keeps its default of 40, while yellow's, the second
    // weight, is taken from the comp as -150. One bad item does not spoil the block.
    EXPECT_EQ(adjustment.values.greyWeights[0], 40);
    EXPECT_EQ(adjustment.values.greyWeights[1], -150);

    // Effects: an opacity of comp.
    const Bytes style =
        ByteWriter().U32(0).U32(16).Append(Objc("null", {{"DrSh", Objc("DrSh", {{"Opct", Comp(40)}})}}).ObjectBytes()).bytes();
    PsdLayerEffects effects;
    ASSERT_TRUE(ReadLayerEffects(style.data(), style.size(), effects));
    ASSERT_EQ(effects.effects.size(), 1u);
    EXPECT_EQ(effects.effects[0].opacity, 40);

    // A colour's component of comp.
    PsdColour colour;
    // The three components use three different number types, and the colour must still count as
    // complete.
    ASSERT_TRUE(ReadDescriptorColour(ReadBack(Objc("RGBC", {{"Rd  ", Comp(200)}, {"Grn ", Doub(1)}, {"Bl  ", Long(2)}})),
                                     colour));
    EXPECT_EQ(colour.components[0], 200);

    // A pattern fill: a scale not finite, a link of long and a phase of
    // text read as their defaults; an identifier of another type is none.
    const auto pattern = [](const DescriptorWriteValue& id, const DescriptorWriteValue& scale,
                            const DescriptorWriteValue& link) {
        return ReadBack(Objc("null", {{"Ptrn", Objc("Ptrn", {{"Idnt", id}})},
                                      {"Scl ", scale},
                                      {"Algn", link},
                                      {"phase", Objc("Pnt ", {{"Hrzn", TextValue("3")}, {"Vrtc", Comp(4)}})}}));
    };
    PsdPatternPlacement placement;
    // The scale is not a number and becomes 100, and the link is a long instead of a bool and
    // becomes true, yet the placement is read because its identifier is text.
    ASSERT_TRUE(ReadPatternPlacement(pattern(TextValue("id"), UnitF("#Prc", std::nan("")), Long(0)), placement));
    EXPECT_EQ(placement.id, "id");
    EXPECT_EQ(placement.scale, 100);
    EXPECT_TRUE(placement.linked);
    EXPECT_EQ(placement.phaseX, 0);
    EXPECT_EQ(placement.phaseY, 4);
    // The identifier is the one item without a default: a pattern that cannot be named cannot be
    // found, so the read fails although the scale and the link are good this time.
    EXPECT_FALSE(ReadPatternPlacement(pattern(Enum("Idnt", "id"), Doub(50), Bool(false)), placement));
}

// ---------------------------------------------------------------------------
// Kinds from the blocks a record carries.

// Each adjustment block's values from its bytes; a wrong version or a block
// too short for its values is not read, and a curve claiming more points
// than the block holds keeps those that are there.
TEST(AdjustmentBlocks, ValuesWrongVersionsAndShortBlocks) {
    // The output is reset before each read. The tests reuse one variable, and without the reset a
    // value from an earlier block could satisfy a check on a later one.
    const auto read = [](const std::string& key, const Bytes& bytes, PsdAdjustment& out) {
        out = PsdAdjustment();
        return ReadAdjustmentBlock(key, bytes.data(), bytes.size(), out);
    };
    PsdAdjustment a;
    // Levels: version 2, the composite's record, then red's.
    ByteWriter levels;
    // Each record is five numbers: input floor and ceiling, output floor and ceiling, gamma in
    // hundredths. Two records are written, so the gamma of 100 expected for the third is its
    // untouched default.
    levels.U16(2).U16(10).U16(240).U16(5).U16(250).U16(150).U16(0).U16(128).U16(0).U16(255).U16(100);
    ASSERT_TRUE(read("levl", levels.bytes(), a));
    EXPECT_EQ(std::string(a.key), "levl");
    EXPECT_EQ((std::vector<int>{a.values.levels[0].inputFloor, a.values.levels[0].inputCeiling,
                                a.values.levels[0].outputFloor, a.values.levels[0].outputCeiling,
                                a.values.levels[0].gamma, a.values.levels[1].inputCeiling, a.values.levels[2].gamma}),
              (std::vector<int>{10, 240, 5, 250, 150, 128, 100}));
    // Curves: version 1, bitmap of the composite and blue, points (output,
    // input); then a 'Crv ' section replacing blue's.
    ByteWriter curves;
    // Bits 0 and 3 of the bitmap are set, so two curves follow, for the composite and for blue.
    // Curve 1 has no bit and must stay empty.
    curves.U8(0).U16(1).U32(0b1001);
    curves.U16(3).U16(0).U16(0).U16(128).U16(64).U16(255).U16(255);
    curves.U16(2).U16(255).U16(0).U16(0).U16(255);
    // The section names its channel, 3, before the two points. Blue's first output is therefore 10
    // from here and not the 255 written just above.
    curves.Append(std::string("Crv ")).U16(4).U32(1).U16(3).U16(2).U16(10).U16(0).U16(200).U16(255);
    ASSERT_TRUE(read("curv", curves.bytes(), a));
    ASSERT_EQ(a.values.curves[0].size(), 3u);
    EXPECT_EQ(a.values.curves[0][1].output, 128);
    EXPECT_EQ(a.values.curves[0][1].input, 64);
    ASSERT_EQ(a.values.curves[3].size(), 2u);
    EXPECT_EQ(a.values.curves[3][0].output, 10);
    EXPECT_TRUE(a.values.curves[1].empty());
    // 65535 points claimed, two there.
    ByteWriter claiming;
    claiming.U8(0).U16(4).U32(1).U16(65535).U16(0).U16(0).U16(255).U16(255);
    ASSERT_TRUE(read("curv", claiming.bytes(), a));
    // The claimed points would take 65535 * 4 = 262140 bytes; the 8 that are there make two
    // points, and the block still counts as read.
    EXPECT_EQ(a.values.curves[0].size(), 2u);
    // Exposure: version 1, three floats.
    ByteWriter exposure;
    exposure.U16(1).U32(0x3F800000).U32(0xBDCCCCCD).U32(0x40000000);  // 1, -0.1, 2
    ASSERT_TRUE(read("expA", exposure.bytes(), a));
    // 1 and 2 are exact as floats and can be compared directly, whereas -0.1 has no exact form and
    // needs a tolerance.
    EXPECT_EQ(a.values.exposure, 1.0f);
    EXPECT_NEAR(a.values.offset, -0.1f, 1e-6f);
    EXPECT_EQ(a.values.gamma, 2.0f);
    // Hue/saturation: version 2, colourise, the colourising values, the
    // master's, six sectors.
    ByteWriter hue;
    // Negative settings are written as their 16-bit two's complement, so -10 is stored as 65526
    // and must be read as signed.
    hue.U16(2).U8(1).U8(0).U16(240).U16(50).U16(uint16_t(-10)).U16(uint16_t(-120)).U16(20).U16(0);
    // Each sector is 14 bytes: four edges of its hue range, then hue, saturation and lightness.
    // The hue is the sector's own number, so reading 5 from the last one shows that none was
    // skipped.
    for (int i = 0; i < 6; ++i) hue.U16(315).U16(345).U16(15).U16(45).U16(uint16_t(i)).U16(0).U16(0);
    ASSERT_TRUE(read("hue2", hue.bytes(), a));
    EXPECT_TRUE(a.values.colourise);
    EXPECT_EQ(a.values.colourisation.hue, 240);
    EXPECT_EQ(a.values.colourisation.lightness, -10);
    EXPECT_EQ(a.values.master.hue, -120);
    EXPECT_EQ(a.values.ranges[5].hue, 5);
    EXPECT_EQ(a.values.ranges[5].range[3], 45);
    // Colour balance: nine shifts and preserve luminosity off.
    ByteWriter balance;
    // The shifts run from -40 to 40 in steps of 10. With three to a row, [1][1] is the fifth, 4 *
    // 10 - 40 = 0, and [2][2] the ninth, 40.
    for (int i = 0; i < 9; ++i) balance.U16(uint16_t(i * 10 - 40));
    balance.U8(0);
    ASSERT_TRUE(read("blnc", balance.bytes(), a));
    EXPECT_EQ(a.values.balance[1][1], 0);
    EXPECT_EQ(a.values.balance[2][2], 40);
    EXPECT_FALSE(a.values.preserveLuminosity);
    // The nine shifts alone: luminosity is kept, as the editor's default.
    ASSERT_TRUE(read("blnc", Bytes(balance.bytes().begin(), balance.bytes().end() - 1), a));
    EXPECT_EQ(a.values.balance[2][2], 40);
    EXPECT_TRUE(a.values.preserveLuminosity);
    // Photo filter, version 2: RGB colour, density 25 percent.
    ByteWriter filter;
    // A colour space of 0, four 16-bit components, the density and a flag. 32768 of 65535 is just
    // over one half, hence the tolerance on blue.
    filter.U16(2).U16(0).U16(65535).U16(0).U16(32768).U16(0).U32(25).U8(1);
    ASSERT_TRUE(read("phfl", filter.bytes(), a));
    EXPECT_NEAR(a.values.tintColour[2], 0.5f, 1e-4f);
    EXPECT_NEAR(a.values.density, 0.25f, 1e-6f);
    // Version 3: Lab 50, 0, 0 times 100 is middle grey, sRGB 0.466.
    ByteWriter filterLab;
    // This version has no colour space field and stores three 32-bit numbers instead, 5000
    // standing for L = 50. With a and b at 0 the three sRGB channels must come out equal, apart
    // from rounding in the conversion.
    filterLab.U16(3).U32(5000).U32(0).U32(0).U32(100).U8(0);
    ASSERT_TRUE(read("phfl", filterLab.bytes(), a));
    EXPECT_NEAR(a.values.tintColour[0], 0.466f, 0.005f);
    EXPECT_NEAR(a.values.tintColour[1], a.values.tintColour[0], 1e-3f);
    // Channel mixer: version 1, monochrome, records of 5.
    ByteWriter mixer;
    // One record of five follows the two flags: four channel weights and a constant, here -20 at
    // index 4. The second row's 100 on its diagonal is the default that passes green through.
    mixer.U16(1).U16(1).U16(30).U16(59).U16(11).U16(0).U16(uint16_t(-20));
    ASSERT_TRUE(read("mixr", mixer.bytes(), a));
    EXPECT_TRUE(a.values.monochrome);
    EXPECT_EQ(a.values.mixer[0][4], -20);
    EXPECT_EQ(a.values.mixer[1][1], 100);  // the records the block lacks stay as they pass through
    // Selective colour: version 1, absolute, ten records.
    ByteWriter selective;
    selective.U16(1).U16(1);
    // Forty numbers are ten records of four, each number being its own position, so [9][3] must be
    // 9 * 4 + 3 = 39.
    for (int i = 0; i < 40; ++i) selective.U16(uint16_t(i));
    ASSERT_TRUE(read("selc", selective.bytes(), a));
    EXPECT_TRUE(a.values.absolute);
    EXPECT_EQ(a.values.selective[9][3], 39);

    // Where a row tests just one field, the rest of the block is long enough to be read. Levels
    // has its 2 + 10 bytes and exposure its 2 + 12, so the version alone is at fault; the photo
    // filter with colour space 2 has all 17 bytes, so the colour space alone is.
    const struct {
        const char* what;
        const char* key;
        Bytes bytes;
    } unread[] = {
        {"levels version 1", "levl", {0, 1, 0, 0, 0, 255, 0, 0, 0, 255, 0, 100}},
        {"levels without a record", "levl", {0, 2, 0, 0}},
        {"curves version 2", "curv", {0, 0, 2, 0, 0, 0, 1}},
        {"curves without a bitmap", "curv", {0, 0, 1}},
        {"exposure version 2", "expA", {0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"exposure short", "expA", {0, 1, 0, 0, 0, 0}},
        {"hue/saturation version 1", "hue2", Bytes(2 + 2 + 12 + 84, 0)},
        {"hue/saturation short", "hue2", {0, 2, 0, 0}},
        {"colour balance short", "blnc", Bytes(17, 0)},
        {"photo filter version 4", "phfl", {0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"photo filter short", "phfl", {0, 3, 0, 0}},
        {"photo filter, CMYK colour", "phfl", {0, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 25, 1}},
        {"mixer version 2", "mixr", Bytes(14, 0)},
        {"selective colour short", "selc", {0, 1, 0, 0, 0, 0}},
        {"vibrance without a descriptor", "vibA", {0, 0, 0, 16, 1}},
        {"colour lookup", "clrL", Bytes(64, 0)},
    };
    for (const auto& c : unread) {
        EXPECT_FALSE(read(c.key, c.bytes, a)) << c.what;
        // A block that is refused must leave the key empty, because the key is what tells an
        // adjustment that was read from one that was not.
        EXPECT_EQ(a.key[0], '\0') << c.what;
    }
}

TEST(LayerKinds, FromTheRecordsBlocks) {
    // Four zero bytes are too few for most of these blocks. The kind must follow from a block
    // being there, even when its contents cannot be read.
    const Bytes anything = {0, 0, 0, 0};
    // A version and flags with no path records: enough for the vector mask to count as present.
    const Bytes vector = ByteWriter().U32(3).U32(0).bytes();
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, Bytes>> blocks;
        LayerKind kind;
    };
    // A vector mask makes a shape only together with vogk or vstk; alone it leaves a pixel layer.
    // Type comes before shape, as the last row has everything a shape needs and is still type, and
    // a fill with a vector mask and vogk is a shape and no longer a fill.
    const Case cases[] = {
        {"nothing", {}, LayerKind::kPixel},
        {"a vector mask alone", {{"vmsk", vector}}, LayerKind::kPixel},
        {"type", {{"TySh", anything}}, LayerKind::kType},
        {"old type", {{"tySh", anything}}, LayerKind::kType},
        {"smart object", {{"PlLd", anything}, {"SoLd", anything}}, LayerKind::kSmartObject},
        {"levels", {{"levl", anything}}, LayerKind::kAdjustment},
        {"threshold", {{"thrs", anything}}, LayerKind::kAdjustment},
        {"gradient fill", {{"GdFl", anything}}, LayerKind::kFill},
        {"shape: fill, vector mask and origination", {{"SoCo", anything}, {"vsms", vector}, {"vogk", anything}},
         LayerKind::kShape},
        {"shape: vector stroke", {{"vmsk", vector}, {"vstk", anything}}, LayerKind::kShape},
        {"type with a vector mask", {{"vmsk", vector}, {"TySh", anything}, {"vogk", anything}}, LayerKind::kType},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layer layer = MakeLayer(0, 0, 1, 1, "Tested", {RawChannel({1}, 0)});
        // The blocks are joined in the order listed, each with its own key and length, as they
        // stand after the name in a layer's record.
        for (const auto& [key, data] : c.blocks) {
            const Bytes block = InfoBlock(key, data);
            layer.afterName.insert(layer.afterName.end(), block.begin(), block.end());
        }
        Psd psd;
        psd.layers = {layer, Probe()};
        PsdDocument document;
        ASSERT_NO_FATAL_FAILURE(LoadFull(document, psd));
        EXPECT_EQ(document.layers[0].kind, c.kind);
        ExpectProbeAt(document, 1);
    }
}

// ---------------------------------------------------------------------------
// The shared corpus: what its index says each file's visible layers use is
// found by the reader.

const fs::path kCorpus = VARNOCK_CORPUS_DIR;

// Checks the reader against real files listed in a tab-separated index. Column 0 is the file's
// name and column 6 the features it is said to use; each feature must be found in at least one of
// the file's layers.
TEST(CorpusRenderData, FeaturesOfCompositeFilesAreFound) {
    std::ifstream index(kCorpus / "COMPOSITE.tsv");
    // Without the corpus the test is skipped rather than failed, so the suite can run on a machine
    // that does not have it.
    if (!index) GTEST_SKIP() << "no COMPOSITE.tsv at " << kCorpus << ": the shared corpus is absent";
    std::string line;
    std::getline(index, line);  // header
    std::map<LayerKind, int> kinds;
    int files = 0, masks = 0;
    while (std::getline(index, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        // Lines with too few columns, blank ones among them, are passed over, since column 6 is
        // read next.
        if (fields.size() < 7) continue;
        const std::string file = fields[0], features = fields[6];
        SCOPED_TRACE(file);
        PsdDocument document;
        document.full = true;
        document.readMasks = true;
        // A file that does not load ends the whole test, as the checks on its layers would mean
        // nothing.
        ASSERT_TRUE(document.Load((kCorpus / "files" / file).c_str()));
        ++files;
        bool clipped = false, group = false, hasMask = false, decodedMask = false, fill = false;
        for (int i = 0; i < document.layerCount; ++i) {
            const PsdLayer& layer = document.layers[i];
            ++kinds[layer.kind];
            clipped |= layer.clipping != 0;
            group |= layer.kind == LayerKind::kGroup;
            fill |= layer.kind == LayerKind::kFill || layer.kind == LayerKind::kShape;
            hasMask |= layer.mask.present || layer.realMask.present;
            for (const PsdChannel& channel : layer.channelTable) {
                // A mask with pixels of its own: a channel of data and a rectangle.
                const PsdMask& mask = channel.id == -3 ? layer.realMask : layer.mask;
                // Ids below -1 are mask channels, -3 the real mask and the others the user mask. A
                // channel's length includes its 2-byte compression field, so a length of 2 or less
                // carries no samples and nothing can be expected of it.
                if (channel.id < -1 && channel.length > 2 && mask.Width() > 0 && mask.Height() > 0) {
                    EXPECT_TRUE(mask.decoded) << layer.name << ", channel " << channel.id;
                }
            }
            for (const PsdMask* mask : {&layer.mask, &layer.realMask}) {
                if (mask->decoded) {
                    // A decoded plane holds one byte per pixel of its own rectangle, whatever the
                    // document's depth.
                    EXPECT_EQ(static_cast<int64_t>(mask->plane.size()), mask->Width() * mask->Height());
                    decodedMask = true;
                }
            }
        }
        masks += decodedMask;
        if (features.find("clip") != std::string::npos) {
            EXPECT_TRUE(clipped);
        }
        if (features.find("group") != std::string::npos) {
            EXPECT_TRUE(group);
        }
        // The word "vmask" contains "mask", so a plain search would demand a pixel mask from files
        // that have only a vector one. Files that list vmask are left out of this check
        // altogether, even if they also list a mask.
        if (features.find("mask") != std::string::npos && features.find("vmask") == std::string::npos) {
            EXPECT_TRUE(hasMask);
        }
        if (features.find("adj:GdFl") != std::string::npos) {
            // A gradient layer with a vector mask may be classed as a shape, which is why both
            // kinds set this flag.
            EXPECT_TRUE(fill);
        }
    }
    // Guards against an index with no usable lines, with which every check above would pass
    // without having looked at anything.
    EXPECT_GT(files, 0);
    std::printf("%d files, %d with a decoded mask; kinds:", files, masks);
    for (const auto& [kind, count] : kinds) std::printf(" %d:%d", static_cast<int>(kind), count);
    std::printf("\n");
}

// ---------------------------------------------------------------------------
// Layer effects (lfx2, lmfx) and the global light.

DescriptorWriteValue Shadow(const std::string& classId, double opacity, double distance) {
    // Only opacity and distance vary between callers, so tests with several shadows can tell them
    // apart by opacity. The other settings are mostly unlike the reader's defaults, such as global
    // light off and an angle of 45, so that a value which was not read shows.
    return Objc(classId, {{"enab", Bool(true)},
                          {"Md  ", Enum("BlnM", "Mltp")},
                          {"Clr ", RgbColour(1, 2, 3)},
                          {"Opct", UnitF("#Prc", opacity)},
                          {"uglg", Bool(false)},
                          {"lagl", UnitF("#Ang", 45)},
                          {"Dstn", UnitF("#Pxl", distance)},
                          {"Ckmt", UnitF("#Pxl", 10)},
                          {"blur", UnitF("#Pxl", 7)},
                          {"layerConceals", Bool(false)}});
}

// The returned reference points into the document, so the document must outlive it and must not be
// loaded again while it is in use. Tests that need several styled layers at once declare a
// document for each.
const PsdLayer& LoadStyled(PsdDocument& document, const Bytes& blocks) {
    Layer layer = MakeLayer(0, 0, 1, 1, "Styled", {RawChannel({1}, 0)});
    layer.afterName = blocks;
    Psd psd;
    psd.layers = {layer, Probe()};
    LoadFull(document, psd);
    ExpectProbeAt(document, 1);
    return document.layers[0];
}

// The items are given as stroke, glow and shadow and must come back as shadow, glow and stroke.
// The scale and the master switch sit among them in the same descriptor and must not be counted as
// effects.
TEST(LayerEffects, ReadsEachEffectsSettings) {
    const DescriptorWriteValue glow = Objc("IrGl", {{"enab", Bool(false)},
                                                   {"GlwT", Enum("BETE", "PrBL")},
                                                   {"Inpr", UnitF("#Prc", 30)},
                                                   {"glwS", Enum("IGSr", "SrcC")}});
    const DescriptorWriteValue stroke = Objc("FrFX", {{"enab", Bool(true)},
                                                     {"Styl", Enum("FStl", "CtrF")},
                                                     {"PntT", Enum("FrFl", "GrFl")},
                                                     {"Sz  ", UnitF("#Pxl", 3)}});
    PsdDocument document;
    // Items come in any order; they are drawn in the editor's order.
    const PsdLayer& layer = LoadStyled(document, LayerEffectsBlock({{"Scl ", UnitF("#Prc", 50)},
                                                                    {"masterFXSwitch", Bool(true)},
                                                                    {"FrFX", stroke},
                                                                    {"IrGl", glow},
                                                                    {"DrSh", Shadow("DrSh", 75, 12)}}));
    const PsdLayerEffects& style = layer.effects;
    ASSERT_TRUE(style.present);
    EXPECT_TRUE(style.enabled);
    EXPECT_EQ(style.scale, 50);
    ASSERT_EQ(style.effects.size(), 3u);
    const PsdEffect& shadow = style.effects[0];
    EXPECT_EQ(shadow.kind, EffectKind::kDropShadow);
    EXPECT_TRUE(shadow.enabled);
    // The descriptor's name for the mode, Mltp, is translated to the four-letter key that layer
    // records use, so effects and layers share one set of blend keys.
    EXPECT_EQ(std::string(shadow.blendKey, 4), "mul ");
    EXPECT_EQ(shadow.opacity, 75);
    EXPECT_EQ(shadow.colour.model, "RGBC");
    EXPECT_EQ(shadow.colour.components[2], 3);
    EXPECT_FALSE(shadow.useGlobalLight);
    EXPECT_EQ(shadow.angle, 45);
    EXPECT_EQ(shadow.distance, 12);
    // Ckmt supplies the spread and blur the size.
    EXPECT_EQ(shadow.spread, 10);
    EXPECT_EQ(shadow.size, 7);
    EXPECT_FALSE(shadow.knocksOut);
    const PsdEffect& inner = style.effects[1];
    EXPECT_EQ(inner.kind, EffectKind::kInnerGlow);
    // An effect that is switched off is still listed with its settings; AnyEnabled is what tells
    // whether there is something to draw.
    EXPECT_FALSE(inner.enabled);
    EXPECT_TRUE(inner.precise);
    EXPECT_EQ(inner.range, 30);
    EXPECT_TRUE(inner.fromCentre);
    const PsdEffect& frame = style.effects[2];
    EXPECT_EQ(frame.kind, EffectKind::kStroke);
    EXPECT_EQ(frame.placement, StrokePlacement::kCentre);
    EXPECT_EQ(frame.paint, StrokePaint::kGradient);
    EXPECT_EQ(frame.size, 3);
    EXPECT_TRUE(style.AnyEnabled());
}

// The gradient and the pattern an effect paints with are read with the
// effect: an overlay's always, a stroke's by its paint. Another effect, or a
// stroke of another paint, keeps the defaults whatever its descriptor holds.
TEST(LayerEffects, TheGradientOrPatternAnEffectPaintsWith) {
    // Two stops suffice to tell a gradient that was read from the default, which has none.
    std::vector<DescriptorWriteValue> stops;
    for (const int64_t location : {0, 4096}) {
        stops.push_back(Objc("Clrt", {{"Clr ", RgbColour(9, 9, 9)}, {"Lctn", Long(location)}}));
    }
    // Every effect below gets the items of both a gradient and a pattern, so it is the effect's
    // kind and its paint, and not the mere presence of an item, that decide what is read.
    const DescriptorItems paints = {{"enab", Bool(true)},
                                    {"Grad", Objc("Grdn", {{"Clrs", List(stops)}})},
                                    {"Type", Enum("GrdT", "Rdl ")},
                                    {"Angl", UnitF("#Ang", 30)},
                                    {"Algn", Bool(false)},
                                    {"Ptrn", Objc("Ptrn", {{"Nm  ", TextValue("Dots")}, {"Idnt", TextValue("p-1")}})},
                                    {"Scl ", UnitF("#Prc", 50)},
                                    {"phase", Objc("Pnt ", {{"Hrzn", Doub(3)}, {"Vrtc", Doub(4)}})}};
    // PntT is added for strokes only. The overlays and the shadow have no choice of paint, so they
    // pass null.
    const auto with = [&paints](const std::string& classId, const char* paint) {
        DescriptorItems items = paints;
        if (paint != nullptr) items.push_back({"PntT", Enum("FrFl", paint)});
        return Objc(classId, items);
    };
    const struct {
        const char* what;
        const char* key;
        DescriptorWriteValue effect;
        bool gradient, pattern;
    } cases[] = {
        {"a gradient overlay", "GrFl", with("GrFl", nullptr), true, false},
        {"a pattern overlay", "patternFill", with("patternFill", nullptr), false, true},
        {"a stroke of a gradient", "FrFX", with("FrFX", "GrFl"), true, false},
        {"a stroke of a pattern", "FrFX", with("FrFX", "Ptrn"), false, true},
        {"a stroke of a colour", "FrFX", with("FrFX", "SClr"), false, false},
        {"a drop shadow", "DrSh", with("DrSh", nullptr), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PsdDocument document;
        const PsdLayer& layer =
            LoadStyled(document, LayerEffectsBlock({{"masterFXSwitch", Bool(true)}, {c.key, c.effect}}));
        ASSERT_EQ(layer.effects.effects.size(), 1u);
        const PsdEffect& effect = layer.effects.effects[0];
        const PsdGradientFill& fill = effect.gradient;
        EXPECT_EQ(fill.gradient.colours.size(), c.gradient ? 2u : 0u);
        // The descriptor asks for a radial gradient at 30 degrees that is not aligned, each the
        // opposite of or different from the default: linear, 90 and aligned. An effect that should
        // not read the gradient must show all of these defaults.
        EXPECT_EQ(fill.type, c.gradient ? PsdGradientType::kRadial : PsdGradientType::kLinear);
        EXPECT_EQ(fill.angle, c.gradient ? 30 : 90);
        EXPECT_EQ(fill.align, !c.gradient);
        EXPECT_EQ(effect.hasPattern, c.pattern);
        if (!c.pattern) continue;
        EXPECT_EQ(effect.pattern.id, "p-1");
        EXPECT_EQ(effect.pattern.name, "Dots");
        EXPECT_EQ(effect.pattern.scale, 50);
        EXPECT_EQ(effect.pattern.phaseX, 3);
        EXPECT_EQ(effect.pattern.phaseY, 4);
    }
}

// The editor writes a contour (TrnS) into every effect that has one, its
// default the linear curve from (0, 0) to (255, 255); only that one reads as
// linear, and an effect without any is linear too.
TEST(LayerEffects, TheEditorsDefaultContourReadsAsLinear) {
    // Each pair is an input and an output, stored as the horizontal and vertical parts of a point.
    const auto contour = [](const std::string& name, const std::vector<std::pair<double, double>>& points) {
        std::vector<DescriptorWriteValue> curve;
        for (const auto& [x, y] : points) curve.push_back(Objc("CrPt", {{"Hrzn", Doub(x)}, {"Vrtc", Doub(y)}}));
        return Objc("ShpC", {{"Nm  ", TextValue(name)}, {"Crv ", List(curve)}});
    };
    const struct {
        const char* what;
        // An empty optional leaves the item out altogether, which is not the same as giving an
        // empty curve.
        std::optional<DescriptorWriteValue> contour;
        bool linear;
    } cases[] = {
        {"the default", contour("Linear", {{0, 0}, {255, 255}}), true},
        {"none", std::nullopt, true},
        {"a cone", contour("Cone", {{0, 0}, {128, 255}, {255, 0}}), false},
        {"inverted", contour("Cone - Inverted", {{0, 255}, {255, 0}}), false},
        {"two points, the second short of the top", contour("Custom", {{0, 0}, {255, 200}}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DescriptorWriteValue shadow = Shadow("DrSh", 75, 12);
        if (c.contour) shadow.items.push_back({"TrnS", *c.contour});
        PsdDocument document;
        const PsdLayer& layer =
            LoadStyled(document, LayerEffectsBlock({{"masterFXSwitch", Bool(true)}, {"DrSh", shadow}}));
        ASSERT_EQ(layer.effects.effects.size(), 1u);
        // The inverted curve and the one ending at 200 also have two points, so counting points is
        // not enough; both ends must be compared.
        EXPECT_EQ(IsLinearContour(layer.effects.effects[0].contour), c.linear);
    }
}

// A satin's own settings: inverted or not, and its contour (MpgS, not
// TrnS) as the points of its curve, a linear one included; a curve of one
// point is none.
TEST(LayerEffects, SatinSettingsAndContour) {
    const auto curve = [](const std::vector<std::pair<double, double>>& points) {
        std::vector<DescriptorWriteValue> list;
        for (const auto& [x, y] : points) list.push_back(Objc("CrPt", {{"Hrzn", Doub(x)}, {"Vrtc", Doub(y)}}));
        return Objc("ShpC", {{"Nm  ", TextValue("Gaussian")}, {"Crv ", List(list)}});
    };
    // Points are kept as whole numbers from 0 to 255: 7.4 becomes 7 and 300 is held at 255. In the
    // last row a good curve lies under TrnS, which a satin does not use, so its contour stays
    // empty.
    const struct {
        const char* what;
        DescriptorItems items;
        bool invert;
        std::vector<std::pair<uint16_t, uint16_t>> contour;  // input, output
    } cases[] = {
        {"inverted, a curve", {{"Invr", Bool(true)}, {"MpgS", curve({{0, 0}, {32, 7.4}, {255, 300}})}}, true,
         {{0, 0}, {32, 7}, {255, 255}}},
        {"linear", {{"Invr", Bool(false)}, {"MpgS", curve({{0, 0}, {255, 255}})}}, false, {{0, 0}, {255, 255}}},
        {"one point", {{"MpgS", curve({{0, 0}})}}, false, {}},
        {"a contour under the shadows' key", {{"TrnS", curve({{0, 0}, {128, 255}, {255, 0}})}}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DescriptorItems items = {{"enab", Bool(true)}, {"lagl", UnitF("#Ang", 19)}, {"Dstn", UnitF("#Pxl", 11)},
                                 {"blur", UnitF("#Pxl", 14)}};
        items.insert(items.end(), c.items.begin(), c.items.end());
        PsdDocument document;
        const PsdLayer& layer =
            LoadStyled(document, LayerEffectsBlock({{"masterFXSwitch", Bool(true)}, {"ChFX", Objc("ChFX", items)}}));
        ASSERT_EQ(layer.effects.effects.size(), 1u);
        const PsdEffect& satin = layer.effects.effects[0];
        EXPECT_EQ(satin.kind, EffectKind::kSatin);
        EXPECT_EQ(satin.angle, 19);
        EXPECT_EQ(satin.distance, 11);
        EXPECT_EQ(satin.size, 14);
        EXPECT_EQ(satin.invert, c.invert);
        // The sizes must match before the loop, which indexes both lists by the expected one.
        ASSERT_EQ(satin.contour.size(), c.contour.size());
        for (size_t i = 0; i < c.contour.size(); ++i) {
            EXPECT_EQ(satin.contour[i].input, c.contour[i].first) << i;
            EXPECT_EQ(satin.contour[i].output, c.contour[i].second) << i;
        }
    }
}

// A bevel's settings, as the editor writes them; those it leaves out keep
// the editor's defaults (an inner bevel's white screened highlight and
// black multiplied shadow at 75), and a style the renderer does not know
// reads as none.
TEST(LayerEffects, BevelSettings) {
    // A falling curve, so that it cannot be mistaken for the linear default. It serves both as
    // TrnS, which fills gloss, and as MpgS, which fills contour when useShape is on.
    const DescriptorWriteValue gloss =
        Objc("ShpC", {{"Crv ", List({Objc("CrPt", {{"Hrzn", Doub(0)}, {"Vrtc", Doub(255)}}),
                                     Objc("CrPt", {{"Hrzn", Doub(255)}, {"Vrtc", Doub(0)}})})}});
    // Each setting differs from the default that the bare bevel below shows, so an item that is
    // not read cannot pass. useShape is false although MpgS is given: the switch has to win over
    // the curve.
    const DescriptorItems full = {{"enab", Bool(true)},
                                  {"hglM", Enum("BlnM", "Ovrl")},
                                  {"hglC", RgbColour(255, 200, 0)},
                                  {"hglO", UnitF("#Prc", 40)},
                                  {"sdwM", Enum("BlnM", "CBrn")},
                                  {"sdwC", RgbColour(0, 0, 90)},
                                  {"sdwO", UnitF("#Prc", 60)},
                                  {"bvlT", Enum("bvlT", "PrBL")},
                                  {"bvlS", Enum("BESl", "PlEb")},
                                  {"uglg", Bool(false)},
                                  {"lagl", UnitF("#Ang", 45)},
                                  {"Lald", UnitF("#Ang", 60)},
                                  {"srgR", UnitF("#Prc", 250)},
                                  {"blur", UnitF("#Pxl", 9)},
                                  {"bvlD", Enum("BESs", "Out ")},
                                  {"TrnS", gloss},
                                  {"Sftn", UnitF("#Pxl", 2)},
                                  {"useShape", Bool(false)},
                                  {"MpgS", gloss},
                                  {"useTexture", Bool(true)}};
    PsdDocument document;
    const PsdLayer& layer =
        LoadStyled(document, LayerEffectsBlock({{"masterFXSwitch", Bool(true)}, {"ebbl", Objc("ebbl", full)}}));
    ASSERT_EQ(layer.effects.effects.size(), 1u);
    const PsdEffect& bevel = layer.effects.effects[0];
    EXPECT_EQ(bevel.kind, EffectKind::kBevelEmboss);
    EXPECT_EQ(bevel.bevelStyle, BevelStyleName::kPillowEmboss);
    EXPECT_EQ(bevel.technique, BevelTechniqueName::kChiselHard);
    EXPECT_FALSE(bevel.up);
    EXPECT_FALSE(bevel.useGlobalLight);
    EXPECT_EQ(bevel.angle, 45);
    EXPECT_EQ(bevel.altitude, 60);
    EXPECT_EQ(bevel.depth, 250);
    EXPECT_EQ(bevel.size, 9);
    EXPECT_EQ(bevel.soften, 2);
    EXPECT_EQ(std::string(bevel.highlight.blendKey, 4), "over");
    EXPECT_EQ(bevel.highlight.colour.components[1], 200);
    EXPECT_EQ(bevel.highlight.opacity, 40);
    // CBrn has the key idiv, which does not resemble its name, so the translation needs a table
    // and cannot be derived from the letters.
    EXPECT_EQ(std::string(bevel.shadow.blendKey, 4), "idiv");
    EXPECT_EQ(bevel.shadow.colour.components[2], 90);
    EXPECT_EQ(bevel.shadow.opacity, 60);
    ASSERT_EQ(bevel.gloss.size(), 2u);
    EXPECT_EQ(bevel.gloss[0].output, 255);
    EXPECT_TRUE(bevel.contour.empty());  // the surface's contour is off
    EXPECT_TRUE(bevel.textured);

    // A second document is needed, because the first one's layer is still referred to.
    PsdDocument bareDocument;
    const PsdLayer& bare = LoadStyled(
        bareDocument, LayerEffectsBlock({{"ebbl", Objc("ebbl", {{"enab", Bool(true)}, {"bvlS", Enum("BESl", "InrB")},
                                                            {"useShape", Bool(true)}, {"MpgS", gloss}})}}));
    const PsdEffect& plain = bare.effects.effects[0];
    EXPECT_EQ(plain.bevelStyle, BevelStyleName::kInnerBevel);
    EXPECT_EQ(plain.technique, BevelTechniqueName::kSmooth);
    EXPECT_TRUE(plain.up);
    EXPECT_EQ(std::string(plain.highlight.blendKey, 4), "scrn");
    EXPECT_EQ(plain.highlight.colour.components[0], 255);
    EXPECT_EQ(plain.highlight.opacity, 75);
    EXPECT_EQ(std::string(plain.shadow.blendKey, 4), "mul ");
    EXPECT_EQ(plain.shadow.colour.components[0], 0);
    // The same curve as before is now kept, since useShape is on, while gloss is empty for want of
    // TrnS.
    EXPECT_EQ(plain.contour.size(), 2u);
    EXPECT_TRUE(plain.gloss.empty());

    PsdDocument unknownDocument;
    const PsdLayer& unknown = LoadStyled(
        unknownDocument, LayerEffectsBlock({{"ebbl", Objc("ebbl", {{"enab", Bool(true)}, {"bvlS", Enum("BESl", "Wavy")}})}}));
    // The effect stays in the list with its style set to none, so whoever draws it must check the
    // style as well as the enabled flag.
    EXPECT_EQ(unknown.effects.effects[0].bevelStyle, BevelStyleName::kNone);
}

// lmfx holds several effects of a kind, listed topmost first; it wins over
// lfx2 whichever comes first. Wrong types read as the defaults.
TEST(LayerEffects, SeveralOfAKindAndWrongTypes) {
    // The shadow of opacity 10 is listed first and so lies on top. Effects are stored in drawing
    // order, bottom first, which turns 10, 20 into 20, 10.
    const DescriptorItems several = {{"masterFXSwitch", Bool(true)},
                                     {"dropShadowMulti", List({Shadow("DrSh", 10, 1), Shadow("DrSh", 20, 2)})}};
    // Every item here has a type its setting does not take. The defaults are not alike: the master
    // switch falls back to on, but the effect's own switch to off, so the 1 written for either has
    // no influence.
    const DescriptorItems wrongTypes = {{"masterFXSwitch", Long(1)},
                                        {"DrSh", Objc("DrSh", {{"enab", Long(1)},
                                                               {"Opct", Bool(true)},
                                                               {"Md  ", Doub(3)},
                                                               {"Dstn", Enum("Pxl", "x")}})}};
    for (const bool lmfxFirst : {true, false}) {
        SCOPED_TRACE(lmfxFirst ? "lmfx first" : "lfx2 first");
        const Bytes lmfx = LayerEffectsBlock(several, "lmfx");
        const Bytes lfx2 = LayerEffectsBlock(wrongTypes);
        Bytes blocks = lmfxFirst ? lmfx : lfx2;
        const Bytes& second = lmfxFirst ? lfx2 : lmfx;
        blocks.insert(blocks.end(), second.begin(), second.end());
        PsdDocument document;
        const PsdLayer& layer = LoadStyled(document, blocks);
        // Two effects and not three: the block that wins replaces the other's effects and does not
        // add to them.
        ASSERT_EQ(layer.effects.effects.size(), 2u);
        EXPECT_EQ(layer.effects.effects[0].opacity, 20);
        EXPECT_EQ(layer.effects.effects[1].opacity, 10);
    }
    PsdDocument document;
    const PsdLayer& layer = LoadStyled(document, LayerEffectsBlock(wrongTypes));
    ASSERT_EQ(layer.effects.effects.size(), 1u);
    const PsdEffect& shadow = layer.effects.effects[0];
    EXPECT_TRUE(layer.effects.enabled);
    EXPECT_FALSE(shadow.enabled);
    EXPECT_EQ(shadow.opacity, 100);
    EXPECT_EQ(std::string(shadow.blendKey, 4), "norm");
    EXPECT_EQ(shadow.distance, 0);
    // The style is on as a whole but its one shadow is off, so there is nothing to draw.
    EXPECT_FALSE(layer.effects.AnyEnabled());
}

// At most ten effects of a kind, the first ten listed: of lmfx's twelve
// shadows the ten topmost, drawn bottom first; of twelve DrSh items in
// lfx2 the first ten. Ten of another kind still come.
TEST(LayerEffects, AtMostTenOfAKind) {
    // The opacity doubles as the shadow's number from 1 to 12, so the result shows which ones were
    // kept and in what order. The second list repeats one key twelve times in a single descriptor,
    // which the reader must accept.
    std::vector<DescriptorWriteValue> shadows;
    DescriptorItems repeated;
    for (int i = 1; i <= 12; ++i) {
        shadows.push_back(Shadow("DrSh", i, 1));
        repeated.push_back({"DrSh", Shadow("DrSh", i, 1)});
    }
    // Exactly ten strokes, to show that the limit is counted for each kind apart: twelve shadows
    // before them must not use up their places.
    std::vector<DescriptorWriteValue> strokes(10, Objc("FrFX", {{"enab", Bool(true)}}));
    struct Row {
        const char* label;
        Bytes block;
        std::vector<double> opacities;  // of the shadows, in drawing order
    };
    // For lmfx the limit is applied before the order is turned round: 1 to 10 are kept and then
    // reversed. Doing it the other way would give 12 to 3. Items of lfx2 are not reversed.
    const Row rows[] = {
        {"lmfx", LayerEffectsBlock({{"dropShadowMulti", List(shadows)}, {"frameFXMulti", List(strokes)}}, "lmfx"),
         {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"lfx2", LayerEffectsBlock(repeated), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        PsdDocument document;
        const std::vector<PsdEffect>& effects = LoadStyled(document, row.block).effects.effects;
        std::vector<double> opacities;
        size_t strokeCount = 0;
        for (const PsdEffect& effect : effects) {
            if (effect.kind == EffectKind::kDropShadow) opacities.push_back(effect.opacity);
            if (effect.kind == EffectKind::kStroke) ++strokeCount;
        }
        EXPECT_EQ(opacities, row.opacities);
        EXPECT_EQ(strokeCount, std::string(row.label) == "lmfx" ? 10u : 0u);
    }
}

// The older lrFX block, with effects as the editor writes them beside lfx2
// (version 2 layouts): read where a layer has neither lfx2 nor lmfx, and
// replaced by lfx2 whichever comes first. A block cut short keeps the
// effects read before the cut.
TEST(LayerEffects, TheOlderBinaryBlock) {
    // Two digits make one byte, and an odd digit at the end would be dropped.
    const auto hex = [](const std::string& digits) {
        Bytes out;
        for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
        return out;
    };
    // An entry is a 12-byte head (signature, key, length) and the body. The length counts bytes,
    // hence half the number of hex digits.
    const auto effect = [&hex](const std::string& key, const std::string& body) {
        return ByteWriter().Append(std::string("8BIM")).Append(key).U32(uint32_t(body.size() / 2)).Append(hex(body)).bytes();
    };
    // Drop shadow: blur 5 (16.16), angle 120, distance 5, RGB (144, 58, 58),
    // multiply, enabled, global light, opacity 191 (75%).
    const Bytes shadow = effect("dsdw", "00000002000500000000000000780000000500000000908f3a643a6400003842494d6d756c200101bf0000908f3a643a640000");
    // Inner glow: blur 4, white, normal, enabled, 75%, from the edge.
    const Bytes glow = effect("iglw", "0000000200040000000000000000ffffffffffff00003842494d6e6f726d01bf010000ffffffffffff0000");
    // Colour overlay: normal, RGB (42, 91, 173), 100%, enabled.
    const Bytes fill = effect("sofi", "000000023842494d6e6f726d00002a3a5bb8adab0000ff0100002a3a5bb8adab0000");
    const Bytes common = effect("cmnS", "00000000010000");
    // The count of 4 includes cmnS, which holds no effect, so four entries give three effects.
    Bytes lrfx = ByteWriter().U16(0).U16(4).bytes();
    for (const Bytes* part : {&common, &fill, &glow, &shadow}) lrfx.insert(lrfx.end(), part->begin(), part->end());

    PsdDocument document;
    const PsdLayerEffects& style = LoadStyled(document, InfoBlock("lrFX", lrfx)).effects;
    ASSERT_TRUE(style.present);
    EXPECT_TRUE(style.enabled);
    // The entries were written as overlay, glow and shadow, and come back as shadow, overlay and
    // glow.
    ASSERT_EQ(style.effects.size(), 3u);  // in the editor's order
    const PsdEffect& drop = style.effects[0];
    EXPECT_EQ(drop.kind, EffectKind::kDropShadow);
    EXPECT_TRUE(drop.enabled);
    EXPECT_TRUE(drop.useGlobalLight);
    EXPECT_EQ(drop.size, 5);
    EXPECT_EQ(drop.angle, 120);
    EXPECT_EQ(drop.distance, 5);
    EXPECT_EQ(std::string(drop.blendKey, 4), "mul ");
    // The byte 191 is turned into a percentage: 191 / 255 is 74.9, hence the tolerance.
    EXPECT_NEAR(drop.opacity, 75, 0.1);
    EXPECT_EQ(drop.colour.model, "RGBC");
    EXPECT_NEAR(drop.colour.components[0], 144, 0.5);
    EXPECT_NEAR(drop.colour.components[1], 58, 0.5);
    EXPECT_EQ(style.effects[1].kind, EffectKind::kColourOverlay);
    EXPECT_NEAR(style.effects[1].colour.components[2], 173, 0.5);
    EXPECT_TRUE(style.effects[1].enabled);
    const PsdEffect& inner = style.effects[2];
    EXPECT_EQ(inner.kind, EffectKind::kInnerGlow);
    EXPECT_EQ(inner.size, 4);
    EXPECT_FALSE(inner.fromCentre);
    EXPECT_TRUE(style.AnyEnabled());

    // lfx2 replaces it, before or after.
    const Bytes lfx2 = LayerEffectsBlock({{"masterFXSwitch", Bool(true)}, {"DrSh", Shadow("DrSh", 20, 2)}});
    for (const bool lfx2First : {true, false}) {
        Bytes blocks = lfx2First ? lfx2 : InfoBlock("lrFX", lrfx);
        const Bytes second = lfx2First ? InfoBlock("lrFX", lrfx) : lfx2;
        blocks.insert(blocks.end(), second.begin(), second.end());
        PsdDocument both;
        const std::vector<PsdEffect>& effects = LoadStyled(both, blocks).effects.effects;
        // One effect of opacity 20 can only be the one from lfx2; merging the two blocks would
        // give more, and the older shadow has about 75.
        ASSERT_EQ(effects.size(), 1u) << lfx2First;
        EXPECT_EQ(effects[0].opacity, 20);
    }

    // Cut inside the inner glow: the overlay stays; a count past the end
    // reads what is there.
    Bytes cut(lrfx.begin(), lrfx.begin() + long(4 + common.size() + fill.size() + 20));
    PsdDocument shortened;
    const PsdLayerEffects& partial = LoadStyled(shortened, InfoBlock("lrFX", cut)).effects;
    ASSERT_EQ(partial.effects.size(), 1u);
    EXPECT_EQ(partial.effects[0].kind, EffectKind::kColourOverlay);
}

TEST(LayerEffects, GlobalLightFromTheImageResources) {
    // An image resource is a signature, an id, an empty name padded to two bytes, a length and the
    // data. With 4 bytes of data the entry is 16 bytes long and needs no padding after it.
    const auto resource = [](uint16_t id, int32_t value) {
        return ByteWriter().Append(std::string("8BIM")).U16(id).U16(0).U32(4).I32(value).bytes();
    };
    Psd psd;
    psd.imageResources = resource(1037, 90);
    const Bytes altitude = resource(1049, 45);
    // The altitude comes second, so it is found only if the first resource was stepped over by its
    // exact size.
    psd.imageResources.insert(psd.imageResources.end(), altitude.begin(), altitude.end());
    psd.layers = {Probe()};
    PsdDocument document;
    LoadFull(document, psd);
    EXPECT_EQ(document.globalLightAngle, 90);
    EXPECT_EQ(document.globalLightAltitude, 45);
}

}  // namespace
}  // namespace varnock::test
