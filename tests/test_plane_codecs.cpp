// DecodePlane: raw, RLE and ZIP planes at every depth, decoded whole and cut
// at every length; RLE row tables that disagree with their packets; ZIP
// streams that are damaged, end early or inflate far past the plane; and the
// prediction of ZIP planes, checked against rows built by hand.
//
// Every decode runs twice, into a plane filled with 0x00 and with 0xFF, each
// followed by a guard region: the two results must agree (every byte is
// written) and the guards must be untouched (nothing is written past it).

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "psd/PlaneCodecs.h"
#include "tests/PsdBuilder.h"

namespace varnock::test {
namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

PlaneCoding Coding(uint16_t compression, int64_t width, int64_t rows, int depth, bool wide = false) {
    return PlaneCoding{compression, width, rows, depth, wide};
}

// The decoded plane; fails the test when a byte was left unwritten or one
// past the plane was written.
Bytes Decode(const PlaneCoding& coding, const Bytes& data) {
    const size_t total = PlaneBytes(coding.width, coding.rows, coding.depth);
    Bytes results[2];
    const uint8_t fills[2] = {0x00, 0xFF};
    for (int i = 0; i < 2; ++i) {
        Bytes buffer(total + kGuard, kGuardByte);
        std::memset(buffer.data(), fills[i], total);
        EXPECT_TRUE(DecodePlane(coding, data.data(), data.size(), buffer.data()));
        EXPECT_EQ(Bytes(buffer.begin() + static_cast<long>(total), buffer.end()), Bytes(kGuard, kGuardByte))
            << "written past the plane";
        buffer.resize(total);
        results[i] = buffer;
    }
    EXPECT_EQ(results[0], results[1]) << "a plane byte was left unwritten";
    return results[0];
}

Bytes Deflate(const Bytes& raw, int level = Z_BEST_COMPRESSION) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level), Z_OK);
    out.resize(size);
    return out;
}

// A zlib stream at level 0 is one stored block behind 7 bytes of headers
// (for up to 65535 bytes), so cutting it after 7 + n bytes yields exactly n.
constexpr size_t kStoredHeader = 7;

// Samples with runs and noise, so that PackBits makes both packet kinds.
Bytes SamplePlane(size_t size) {
    Bytes plane(size);
    uint32_t state = 12345;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        plane[i] = (i / 5) % 3 == 0 ? 0x77 : static_cast<uint8_t>(state >> 16);
    }
    return plane;
}

Bytes RowOf(const Bytes& plane, size_t rowBytes, size_t r) {
    return Bytes(plane.begin() + static_cast<long>(r * rowBytes), plane.begin() + static_cast<long>((r + 1) * rowBytes));
}

Bytes EncodeRle(const Bytes& plane, size_t rowBytes, bool wide) {
    ByteWriter counts;
    Bytes packets;
    for (size_t r = 0; r < plane.size() / rowBytes; ++r) {
        const Bytes packed = PackBits(RowOf(plane, rowBytes, r));
        wide ? counts.U32(static_cast<uint32_t>(packed.size())) : counts.U16(static_cast<uint32_t>(packed.size()));
        packets.insert(packets.end(), packed.begin(), packed.end());
    }
    return counts.Append(packets).bytes();
}

// The prediction as a writer applies it, row by row: deltas of bytes, of
// 16-bit values, or at depth 32 byte planes (high bytes first) then bytes.
Bytes Predict(const Bytes& plane, size_t width, size_t rowBytes, int depth) {
    Bytes out = plane;
    for (size_t r = 0; r < plane.size() / rowBytes; ++r) {
        uint8_t* row = out.data() + r * rowBytes;
        if (depth == 16) {
            for (size_t i = width; i-- > 1;) {
                const unsigned v = (row[2 * i] << 8 | row[2 * i + 1]) - (row[2 * i - 2] << 8 | row[2 * i - 1]);
                row[2 * i] = static_cast<uint8_t>(v >> 8);
                row[2 * i + 1] = static_cast<uint8_t>(v);
            }
            continue;
        }
        if (depth == 32) {
            const Bytes interleaved(row, row + rowBytes);
            for (size_t i = 0; i < width; ++i) {
                for (size_t k = 0; k < 4; ++k) row[k * width + i] = interleaved[4 * i + k];
            }
        }
        for (size_t i = rowBytes; i-- > 1;) row[i] = static_cast<uint8_t>(row[i] - row[i - 1]);
    }
    return out;
}

struct Shape {
    int64_t width;
    int64_t rows;
    int depth;
};

std::string ShapeName(const testing::TestParamInfo<Shape>& info) {
    return "w" + std::to_string(info.param.width) + "_r" + std::to_string(info.param.rows) + "_d" +
           std::to_string(info.param.depth);
}

class EveryCompression : public testing::TestWithParam<Shape> {
protected:
    size_t RowBytes() const { return PlaneRowBytes(GetParam().width, GetParam().depth); }
    size_t Rows() const { return static_cast<size_t>(GetParam().rows); }
    Bytes Expected() const { return SamplePlane(RowBytes() * Rows()); }
    PlaneCoding With(uint16_t compression, bool wide = false) const {
        return Coding(compression, GetParam().width, GetParam().rows, GetParam().depth, wide);
    }
    Bytes Predicted() const {
        return Predict(Expected(), static_cast<size_t>(GetParam().width), RowBytes(), GetParam().depth);
    }
};

TEST_P(EveryCompression, WholeDataDecodeToThePlane) {
    const Bytes expected = Expected();
    EXPECT_EQ(Decode(With(0), expected), expected) << "raw";
    EXPECT_EQ(Decode(With(1), EncodeRle(expected, RowBytes(), false)), expected) << "RLE";
    EXPECT_EQ(Decode(With(1, true), EncodeRle(expected, RowBytes(), true)), expected) << "RLE, 4-byte counts";
    EXPECT_EQ(Decode(With(2), Deflate(expected)), expected) << "ZIP";
    EXPECT_EQ(Decode(With(3), Deflate(Predicted())), expected) << "ZIP with prediction";
}

TEST_P(EveryCompression, RawAndZipCutShortKeepWhatIsThere) {
    const Bytes expected = Expected();
    const Bytes stored = Deflate(expected, 0);
    for (size_t cut = 0; cut <= expected.size(); ++cut) {
        Bytes prefix(expected.begin(), expected.begin() + static_cast<long>(cut));
        Bytes want = prefix;
        want.resize(expected.size(), 0);
        EXPECT_EQ(Decode(With(0), prefix), want) << "raw cut at " << cut;
        const Bytes stream(stored.begin(), stored.begin() + static_cast<long>(kStoredHeader + cut));
        EXPECT_EQ(Decode(With(2), stream), want) << "ZIP cut after " << cut << " bytes of rows";
    }
}

// A stream that stops inside a row leaves that row's whole samples decoded
// and the rest 0; at depth 32 a sample is whole only once its byte in the
// last byte plane is there.
TEST_P(EveryCompression, PredictedStreamCutShortKeepsWholeSamples) {
    const Shape shape = GetParam();
    const size_t width = static_cast<size_t>(shape.width);
    const Bytes expected = Expected();
    const Bytes stored = Deflate(Predicted(), 0);
    for (size_t cut = 0; cut <= expected.size(); ++cut) {
        Bytes want = expected;
        const size_t row = cut / RowBytes();
        const size_t inRow = cut % RowBytes();
        size_t whole = inRow;
        if (shape.depth == 16) whole = inRow / 2 * 2;
        if (shape.depth == 32) whole = inRow > 3 * width ? 4 * (inRow - 3 * width) : 0;
        std::fill(want.begin() + static_cast<long>(row * RowBytes() + whole), want.end(), 0);
        const Bytes stream(stored.begin(), stored.begin() + static_cast<long>(kStoredHeader + cut));
        EXPECT_EQ(Decode(With(3), stream), want) << "cut after " << cut << " bytes of rows";
    }
}

// Rows wholly inside the data decode exactly, rows past it are 0, and the
// row the data end in holds a prefix of its samples, then 0.
TEST_P(EveryCompression, RleCutShortDecodesWhatIsThere) {
    const Bytes expected = Expected();
    for (bool wide : {false, true}) {
        const Bytes rle = EncodeRle(expected, RowBytes(), wide);
        const size_t countBytes = wide ? 4 : 2;
        for (size_t cut = 0; cut <= rle.size(); ++cut) {
            const Bytes plane = Decode(With(1, wide), Bytes(rle.begin(), rle.begin() + static_cast<long>(cut)));
            size_t start = Rows() * countBytes;
            for (size_t r = 0; r < Rows(); ++r) {
                size_t count = 0;
                for (size_t i = 0; i < countBytes; ++i) count = count << 8 | rle[r * countBytes + i];
                const Bytes got = RowOf(plane, RowBytes(), r);
                const Bytes want = RowOf(expected, RowBytes(), r);
                if (start + count <= cut && (r + 1) * countBytes <= cut) {
                    EXPECT_EQ(got, want) << "row " << r << ", cut at " << cut;
                } else {
                    size_t same = 0;
                    while (same < got.size() && got[same] == want[same]) ++same;
                    EXPECT_EQ(Bytes(got.begin() + static_cast<long>(same), got.end()), Bytes(got.size() - same, 0))
                        << "row " << r << " is no prefix then zeros, cut at " << cut;
                }
                start += count;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, EveryCompression,
                         testing::Values(Shape{1, 3, 1}, Shape{13, 3, 1}, Shape{1, 3, 8}, Shape{17, 3, 8},
                                         Shape{1, 3, 16}, Shape{9, 3, 16}, Shape{1, 3, 32}, Shape{7, 3, 32},
                                         Shape{300, 2, 8}),
                         ShapeName);

TEST(PlaneRowBytes, PadsBitRowsAndRefusesSizesPastSizeT) {
    struct Case {
        int64_t width;
        int depth;
        size_t bytes;
    } cases[] = {{1, 1, 1},  {8, 1, 1},  {9, 1, 2},   {5, 8, 5}, {3, 16, 6},
                 {3, 32, 12}, {5, 24, 5}, {5, 0, 5},  {0, 8, 0}, {-4, 8, 0},
                 {std::numeric_limits<int64_t>::max(), 32, std::numeric_limits<size_t>::max()}};
    for (const Case& c : cases) {
        EXPECT_EQ(PlaneRowBytes(c.width, c.depth), c.bytes) << c.width << " x " << c.depth;
    }
    EXPECT_EQ(PlaneBytes(int64_t{1} << 40, int64_t{1} << 40, 8), std::numeric_limits<size_t>::max());
    uint8_t untouched = 0x5A;
    EXPECT_FALSE(DecodePlane(Coding(0, int64_t{1} << 40, int64_t{1} << 40, 8), nullptr, 0, &untouched));
    EXPECT_EQ(untouched, 0x5A);
}

TEST(DecodePlane, UnknownCompressionWritesNothing) {
    for (uint16_t compression : std::initializer_list<uint16_t>{4, 5, 0x8000, 0xFFFF}) {
        Bytes plane(16, 0xCD);
        const Bytes data(64, 0x11);
        EXPECT_FALSE(DecodePlane(Coding(compression, 4, 4, 8), data.data(), data.size(), plane.data()));
        EXPECT_EQ(plane, Bytes(16, 0xCD)) << compression;
    }
}

// RLE tables and packets that disagree, on two rows of four 8-bit samples.
TEST(DecodePlane, RleRowsFollowTheirCounts) {
    struct Case {
        const char* name;
        bool wide;
        Bytes data;
        Bytes plane;
    } cases[] = {
        {"rows whose packets fall short end in 0", false,
         {0, 2, 0, 2, /**/ 0x00, 0x11, /**/ 0xFF, 0x22},
         {0x11, 0, 0, 0, 0x22, 0x22, 0, 0}},
        {"samples past the row are dropped", false,
         {0, 2, 0, 7, /**/ 0xF9, 0x33, /**/ 0x05, 1, 2, 3, 4, 5, 6},
         {0x33, 0x33, 0x33, 0x33, 1, 2, 3, 4}},
        {"a row starts where the last ended by its count, not by its packets", false,
         {0, 5, 0, 2, /**/ 0xFD, 0x44, 0x00, 0x99, 0x99, /**/ 0xFD, 0x55},
         {0x44, 0x44, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55}},
        {"a literal reads no further than its row's count", false,
         {0, 2, 0, 2, /**/ 0x03, 0x66, /**/ 0xFD, 0x77},
         {0x66, 0, 0, 0, 0x77, 0x77, 0x77, 0x77}},
        {"a repeat without its byte inside the count repeats nothing", false,
         {0, 1, 0, 2, /**/ 0xFD, /**/ 0xFD, 0x77},
         {0, 0, 0, 0, 0x77, 0x77, 0x77, 0x77}},
        {"header 128 is a no-op", false,
         {0, 5, 0, 3, /**/ 0x80, 0x01, 0xAA, 0xBB, 0x80, /**/ 0x80, 0xFE, 0xCC},
         {0xAA, 0xBB, 0, 0, 0xCC, 0xCC, 0xCC, 0}},
        {"a repeat of 128 fills the row", false,
         {0, 2, 0, 0, /**/ 0x81, 0x12},
         {0x12, 0x12, 0x12, 0x12, 0, 0, 0, 0}},
        {"counts past the data decode what is there", false,
         {0, 100, 0, 100, /**/ 0x01, 0x10, 0x20},
         {0x10, 0x20, 0, 0, 0, 0, 0, 0}},
        {"a table cut inside the first count", false, {0}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"a table cut inside the second count", false, {0, 2, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"4-byte counts", true,
         {0, 0, 0, 2, 0, 0, 0, 2, /**/ 0x00, 0x11, /**/ 0xFF, 0x22},
         {0x11, 0, 0, 0, 0x22, 0x22, 0, 0}},
        {"a 4-byte count past any size leaves the next row at 0", true,
         {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2, /**/ 0xFD, 0x44, /**/ 0xFD, 0x55},
         {0x44, 0x44, 0x44, 0x44, 0, 0, 0, 0}},
        {"2-byte counts read from a 4-byte table", false,
         {0, 0, 0, 2, 0, 0, 0, 2},
         {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decode(Coding(1, 4, 2, 8, c.wide), c.data), c.plane) << c.name;
    }
}

// RLE at depth 16 and 1: a row is its bytes, whatever the samples.
TEST(DecodePlane, RleRowsAreBytesAtEveryDepth) {
    EXPECT_EQ(Decode(Coding(1, 2, 1, 16), {0, 4, 0xFF, 0xAB, 0xFF, 0xCD}), (Bytes{0xAB, 0xAB, 0xCD, 0xCD}));
    EXPECT_EQ(Decode(Coding(1, 3, 1, 16), {0, 4, 0xF9, 0xAB}), (Bytes(6, 0xAB))) << "dropped past the row";
    EXPECT_EQ(Decode(Coding(1, 10, 2, 1), {0, 3, 0, 2, 0x01, 0xF0, 0x0F, 0xFF, 0x81}),
              (Bytes{0xF0, 0x0F, 0x81, 0x81}));
}

// Depth 32 with prediction, from floats 1, -2.5 and 0.15625
// (3F800000 C0200000 3E200000): byte planes 3F C0 3E | 80 20 20 | 00 00 00 |
// 00 00 00, then byte deltas over the twelve bytes.
TEST(DecodePlane, PredictedFloatRowsBuiltByHand) {
    const Bytes row = {0x3F, 0x81, 0x7E, 0x42, 0xA0, 0x00, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00};
    const Bytes floats = {0x3F, 0x80, 0x00, 0x00, 0xC0, 0x20, 0x00, 0x00, 0x3E, 0x20, 0x00, 0x00};
    Bytes twoRows = row;
    twoRows.insert(twoRows.end(), row.begin(), row.end());
    Bytes wantTwo = floats;
    wantTwo.insert(wantTwo.end(), floats.begin(), floats.end());
    EXPECT_EQ(Decode(Coding(3, 3, 2, 32), Deflate(twoRows)), wantTwo) << "each row starts afresh";
    // One pixel of 1.0: 3F 80 00 00 with deltas 3F 41 80 00.
    EXPECT_EQ(Decode(Coding(3, 1, 2, 32), Deflate({0x3F, 0x41, 0x80, 0x00, 0x3F, 0x41, 0x80, 0x00})),
              (Bytes{0x3F, 0x80, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00}));
}

// Deltas wrap: 16-bit values FFFF then 0001 make 0000; bytes F0 then 20 make
// 10. A one-pixel row is stored as it is.
TEST(DecodePlane, PredictedDeltasWrapAndOnePixelRowsStandAlone) {
    EXPECT_EQ(Decode(Coding(3, 3, 1, 16), Deflate({0xFF, 0xFF, 0x00, 0x01, 0x12, 0x34})),
              (Bytes{0xFF, 0xFF, 0x00, 0x00, 0x12, 0x34}));
    EXPECT_EQ(Decode(Coding(3, 3, 1, 8), Deflate({0xF0, 0x20, 0x01})), (Bytes{0xF0, 0x10, 0x11}));
    EXPECT_EQ(Decode(Coding(3, 1, 2, 16), Deflate({0x12, 0x34, 0xAB, 0xCD})), (Bytes{0x12, 0x34, 0xAB, 0xCD}));
    EXPECT_EQ(Decode(Coding(3, 1, 3, 8), Deflate({0x05, 0x07, 0x09})), (Bytes{0x05, 0x07, 0x09}));
    EXPECT_EQ(Decode(Coding(3, 9, 1, 1), Deflate({0x80, 0x01})), (Bytes{0x80, 0x81})) << "1-bit rows as bytes";
}

TEST(DecodePlane, ZipBombFillsThePlaneAndNoMore) {
    const Bytes flood(size_t{8} << 20, 0x5A);
    const Bytes bomb = Deflate(flood);
    ASSERT_LT(bomb.size(), size_t{16} << 10);
    EXPECT_EQ(Decode(Coding(2, 100, 10, 8), bomb), Bytes(1000, 0x5A));
    // With prediction, the deltas of 0x5A run up the row.
    Bytes ramp(10);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(0x5A * (i + 1));
    Bytes want;
    for (int r = 0; r < 3; ++r) want.insert(want.end(), ramp.begin(), ramp.end());
    EXPECT_EQ(Decode(Coding(3, 10, 3, 8), bomb), want);
}

// Hand-made streams: a zlib header, then stored blocks of
// (final flag, LEN, NLEN, bytes).
Bytes StoredBlock(bool final, const Bytes& bytes, uint16_t nlenXor = 0xFFFF) {
    const uint32_t len = static_cast<uint32_t>(bytes.size());
    const uint32_t nlen = len ^ nlenXor;
    ByteWriter w;
    w.U8(final ? 1 : 0).U8(len).U8(len >> 8).U8(nlen).U8(nlen >> 8).Append(bytes);
    return w.bytes();
}

TEST(DecodePlane, DamagedStreamsKeepWhatCameBeforeTheDamage) {
    const Bytes header = {0x78, 0x01};
    const Bytes good = StoredBlock(false, {1, 2, 3});
    const Bytes badLength = StoredBlock(true, {4, 5, 6}, 0x0F0F);
    struct Case {
        const char* name;
        Bytes stream;
        Bytes plane;
    } cases[] = {
        {"a bad zlib header", {0x78, 0x02, 0x01, 0x01, 0x00, 0xFE, 0xFF, 9}, Bytes(6, 0)},
        {"a reserved block type", {0x78, 0x01, 0x07, 0x00}, Bytes(6, 0)},
        {"a stored block whose length check fails", [&] {
             Bytes s = header;
             s.insert(s.end(), good.begin(), good.end());
             s.insert(s.end(), badLength.begin(), badLength.end());
             return s;
         }(), {1, 2, 3, 0, 0, 0}},
        {"a stream ending after its first block", [&] {
             Bytes s = header;
             s.insert(s.end(), good.begin(), good.end());
             return s;
         }(), {1, 2, 3, 0, 0, 0}},
        {"a stream whose checksum is wrong", [&] {
             Bytes s = Deflate({1, 2, 3, 4, 5, 6});
             s.back() ^= 0xFF;
             return s;
         }(), {1, 2, 3, 4, 5, 6}},
        {"no stream at all", {}, Bytes(6, 0)},
        {"noise", {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03}, Bytes(6, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decode(Coding(2, 3, 2, 8), c.stream), c.plane) << c.name;
    }
}

// Damage inside compressed blocks may yield any bytes before it is seen;
// what matters is that decoding stays inside both buffers and ends.
TEST(DecodePlane, CorruptCompressedBlocksStayInBounds) {
    const Bytes rows = SamplePlane(4096);
    const Bytes stream = Deflate(rows);
    for (size_t at = 2; at < stream.size(); at += 7) {
        Bytes broken = stream;
        broken[at] ^= 0x5C;
        for (uint16_t compression : std::initializer_list<uint16_t>{2, 3}) {
            for (int depth : {8, 16, 32}) Decode(Coding(compression, 64, 16, depth), broken);
        }
    }
}

}  // namespace
}  // namespace varnock::test
