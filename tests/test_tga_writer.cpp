// The TGA writer: the exact bytes of a layer's file, the header packer's
// format rules, every way the generic pixel walk can be set up, and the
// cases where WriteTga must say false.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/TestSupport.h"
#include "writers/TgaWriter.h"

namespace varnock {
namespace {

using test::Bytes;
using test::ReadFile;
using test::TempDir;
namespace fs = std::filesystem;

// Everything written to a stdio stream, captured in memory.
class MemoryStream {
public:
    // open_memstream keeps the addresses of data_ and size_ and stores through them at a flush and
    // at the close, so both members must outlive the stream. When the open fails, get() returns
    // null; the tests assert on that before they write.
    MemoryStream() : stream_(open_memstream(&data_, &size_)) {}
    ~MemoryStream() {
        // The close must come before the free: it can still flush bytes, which may move the buffer
        // and store a new address in data_. The buffer belongs to the caller of open_memstream,
        // hence the free; with a failed open data_ is still null and the free does nothing.
        if (stream_ != nullptr) std::fclose(stream_);
        std::free(data_);
    }
    std::FILE* get() { return stream_; }
    Bytes Take() {
        // data_ and size_ are only current after a flush; without it the last bytes could still be
        // missing from them. The stream must not be null here, because fflush(nullptr) flushes
        // every open output stream instead.
        std::fflush(stream_);
        // A copy, so the result stays valid after later writes move the buffer or the destructor
        // frees it.
        return Bytes(data_, data_ + size_);
    }

private:
    // Members are initialised in the order they are declared, so data_ and size_ must stand before
    // stream_. Below it, their initialisers would run after open_memstream and wipe what it had
    // stored in them.
    char* data_ = nullptr;
    size_t size_ = 0;
    std::FILE* stream_;
};

// The record as the layer export fills it: 32-bit true colour with 8 alpha
// bits, bottom row first, pixels handed over as red, green, blue, alpha.
TgaImageDesc LayerDesc(int32_t width, int32_t height, const uint8_t* rgba) {
    TgaImageDesc desc{};
    // Components go out as p[1 - step], p[1], p[1 + step]: with -1 that is bytes 2, 1, 0, so red,
    // green, blue in memory becomes blue, green, red in the file.
    desc.channelStep = -1;
    desc.rowStep = -1;
    desc.width = width;
    desc.height = height;
    desc.bytesPerPixel = 4;
    // Only the pointer is stored here, so the caller's pixels must stay alive until WriteTga has
    // returned.
    desc.pixels = rgba;
    // A positive value puts the last byte of the pixel after its colour, a negative one before it.
    // Zero leaves it out and, for 4-byte pixels, blends the colour by it instead.
    desc.alphaPlacement = 1;
    desc.rowPadBytes = 0;
    // Each digit is the byte width of one header value, and the blanks only group them. The twelve
    // digits match the twelve values below and add up to 3 + 5 + 8 + 2 = 18 bytes. Width and
    // height are values 8 and 9, which lands them at bytes 12 to 15.
    desc.headerFormat = "111 221 2222 11";
    const int32_t header[kTgaHeaderValues] = {0, 0, 2, 0, 0, 0, 0, 0, width, height, 32, 8};
    std::copy(std::begin(header), std::end(header), desc.header);
    return desc;
}

// ---------------------------------------------------------------------------
// The file of one layer, byte for byte.

TEST(TgaLayerFile, OnePixelIsTheHeaderThenBlueGreenRedAlpha) {
    TempDir dir("tga");
    const fs::path path = dir.path() / "one.tga";
    const uint8_t rgba[] = {0x11, 0x22, 0x33, 0x44};
    ASSERT_TRUE(WriteTga(path.c_str(), LayerDesc(1, 1, rgba)));
    // Eighteen header bytes, then the pixel. Byte 2 is the 2 from the header values, bytes 12 to
    // 15 are the two sides as 01 00 each, and 0x20 0x08 are the 32 bits per pixel and 8 alpha
    // bits.
    const Bytes expected = {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x01, 0x00, 0x01, 0x00, 0x20, 0x08, 0x33, 0x22, 0x11, 0x44};
    EXPECT_EQ(ReadFile(path), expected);
}

TEST(TgaLayerFile, RowsAreStoredBottomRowFirst) {
    TempDir dir("tga");
    const fs::path path = dir.path() / "three-by-two.tga";
    // Top row: pixels 1..3, bottom row: pixels 4..6; each byte names its
    // pixel (high nibble) and its component (low nibble: r1 g2 b3 a4).
    const uint8_t rgba[] = {0x11, 0x12, 0x13, 0x14, 0x21, 0x22, 0x23, 0x24, 0x31, 0x32, 0x33, 0x34,
                            0x41, 0x42, 0x43, 0x44, 0x51, 0x52, 0x53, 0x54, 0x61, 0x62, 0x63, 0x64};
    ASSERT_TRUE(WriteTga(path.c_str(), LayerDesc(3, 2, rgba)));
    // After the header come pixels 4, 5, 6 and then 1, 2, 3: the rows swap, but the pixels inside
    // a row keep their left-to-right order.
    const Bytes expected = {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00,
                            0x02, 0x00, 0x20, 0x08,  //
                            0x43, 0x42, 0x41, 0x44, 0x53, 0x52, 0x51, 0x54, 0x63, 0x62, 0x61, 0x64,  //
                            0x13, 0x12, 0x11, 0x14, 0x23, 0x22, 0x21, 0x24, 0x33, 0x32, 0x31, 0x34};
    EXPECT_EQ(ReadFile(path), expected);
}

TEST(TgaLayerFile, SidesAreStoredLittleEndianAndTheFileHasNoFooter) {
    struct Case {
        int32_t width, height;
        uint8_t widthLow, widthHigh, heightLow, heightHigh;
    };
    // Each side in turn needs its high byte, so swapped bytes or swapped sides would show: 300 is
    // 0x012C, stored as 2C 01, and 258 is 0x0102, stored as 02 01.
    const Case cases[] = {
        {300, 1, 0x2C, 0x01, 0x01, 0x00},
        {1, 258, 0x01, 0x00, 0x02, 0x01},
        {65535, 1, 0xFF, 0xFF, 0x01, 0x00},  // the largest side the header holds
        {1, 65535, 0x01, 0x00, 0xFF, 0xFF},
    };
    TempDir dir("tga");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // Starting from a size_t keeps the whole product out of 32-bit arithmetic.
        const size_t pixelBytes = size_t{4} * static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
        const Bytes rgba(pixelBytes, 0x7F);
        // All cases share one name, so each later case also has to replace the file of the one
        // before: 1 x 258 leaves 1050 bytes where 300 x 1 had left 1218.
        const fs::path path = dir.path() / "side.tga";
        ASSERT_TRUE(WriteTga(path.c_str(), LayerDesc(c.width, c.height, rgba.data())));
        const Bytes file = ReadFile(path);
        // The exact size is what proves that nothing follows the pixels. It is an assertion that
        // stops the test, because the lines below index into the file.
        ASSERT_EQ(file.size(), 18 + pixelBytes);
        EXPECT_EQ(file[12], c.widthLow);
        EXPECT_EQ(file[13], c.widthHigh);
        EXPECT_EQ(file[14], c.heightLow);
        EXPECT_EQ(file[15], c.heightHigh);
    }
}

// Since the alpha is stored, the colour must not be blended by it. The same pixel with
// alphaPlacement 0 would come out of the blending rule as 255, 0, 255.
TEST(TgaLayerFile, AlphaZeroKeepsTheColourBytes) {
    TempDir dir("tga");
    const fs::path path = dir.path() / "clear.tga";
    const uint8_t rgba[] = {200, 100, 50, 0};
    ASSERT_TRUE(WriteTga(path.c_str(), LayerDesc(1, 1, rgba)));
    const Bytes file = ReadFile(path);
    ASSERT_EQ(file.size(), 22u);
    EXPECT_EQ(Bytes(file.begin() + 18, file.end()), (Bytes{50, 100, 200, 0}));
}

TEST(TgaLayerFile, AnExistingLongerFileIsReplacedWhole) {
    TempDir dir("tga");
    const fs::path path = dir.path() / "old.tga";
    { std::ofstream(path, std::ios::binary) << std::string(1000, 'x'); }
    const uint8_t rgba[] = {1, 2, 3, 4};
    ASSERT_TRUE(WriteTga(path.c_str(), LayerDesc(1, 1, rgba)));
    // 18 header bytes and one 4-byte pixel. Writing over the old file without cutting it would
    // leave its size at 1000.
    EXPECT_EQ(fs::file_size(path), 22u);
}

// ---------------------------------------------------------------------------
// The header packer.

TEST(TgaWritePacked, FormatRules) {
    struct Case {
        const char* name;
        const char* format;
        std::vector<int32_t> values;
        Bytes expected;
    };
    const int32_t header[] = {0, 0, 2, 0, 0, 0, 0, 0, 300, 2, 32, 8};
    // A '1', '2' or '4' takes one value and writes that many of its low bytes, lowest first; a
    // blank takes none; any other character ends the packing. So "124" turns 0x01, 0x0302,
    // 0x07060504 into 01, 02 03, 04 05 06 07, and "131" writes one byte and stops, although values
    // are left.
    const Case cases[] = {
        {"layer header: 12 values, 18 bytes", "111 221 2222 11", std::vector<int32_t>(std::begin(header), std::end(header)),
         {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x2C, 0x01, 0x02, 0x00, 0x20, 0x08}},
        {"empty format", "", {1, 2}, {}},
        {"blanks only take no value", "   ", {1, 2}, {}},
        {"blanks between fields take no value", " 1  1 ", {0x0A, 0x0B}, {0x0A, 0x0B}},
        {"one byte", "1", {0xAB}, {0xAB}},
        {"one byte drops the higher bytes", "1", {0x12345678}, {0x78}},
        {"two bytes, low byte first", "2", {0x1234}, {0x34, 0x12}},
        {"two bytes drop the higher bytes", "2", {0x12345678}, {0x78, 0x56}},
        {"four bytes, low byte first", "4", {0x12345678}, {0x78, 0x56, 0x34, 0x12}},
        {"four bytes of a negative value", "4", {-2}, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"a 1 of a negative value", "1", {-1}, {0xFF}},
        {"mixed widths take one value each", "124", {0x01, 0x0302, 0x07060504}, {1, 2, 3, 4, 5, 6, 7}},
        {"'3' stops the packing", "131", {0xAA, 0xBB, 0xCC}, {0xAA}},
        {"'3' first writes nothing", "31", {0xAA, 0xBB}, {}},
        {"'0' stops the packing", "101", {0xAA, 0xBB, 0xCC}, {0xAA}},
        {"'8' stops the packing", "18", {0xAA, 0xBB}, {0xAA}},
        {"a letter stops the packing", "1x1", {0xAA, 0xBB}, {0xAA}},
        {"a tab is not a blank", "1\t1", {0xAA, 0xBB}, {0xAA}},
        {"packing ends when the values run out", "1111", {0xAA, 0xBB}, {0xAA, 0xBB}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new stream for each case, so that no bytes of an earlier case are in what Take
        // returns.
        MemoryStream out;
        ASSERT_NE(out.get(), nullptr);
        // The count bounds the packing when the format asks for more values than there are, as in
        // "1111" with two values.
        WritePacked(out.get(), c.format, c.values.data(), c.values.size());
        EXPECT_EQ(out.Take(), c.expected);
    }
}

TEST(TgaWritePacked, TrailingArgumentFormTakesOneSlotPerArgument) {
    MemoryStream out;
    ASSERT_NE(out.get(), nullptr);
    // The argument types do not set the widths, the format does: 0x1FF is cut to FF, the uint8_t
    // 0x22 is widened to 22 00, and -1L gives four bytes of FF.
    WritePacked(out.get(), "1 2 4", 0x1FF, uint8_t{0x22}, -1L);
    EXPECT_EQ(out.Take(), (Bytes{0xFF, 0x22, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// ---------------------------------------------------------------------------
// The generic pixel walk, for descriptors the layer export never makes.

TEST(TgaPixels, EveryPixelLayoutTheDescriptorCanSay) {
    struct Case {
        const char* name;
        // The rows below fill these five integers by position, so a change of their order would
        // still compile and quietly test other layouts.
        int32_t channelStep, rowStep, bytesPerPixel, alphaPlacement, rowPadBytes;
        Bytes expected;
    };
    // A 2x2 image; byte k of pixel n (n = 1..4, top-left first) is n * 16 + k.
    auto image = [](int32_t bytesPerPixel) {
        Bytes b;
        // Pixels 1 and 2 form the top row, 3 and 4 the bottom one. Byte 2 of pixel 3 is 3 * 16 + 2
        // = 0x32, so an expected byte can be traced back by its two hex digits.
        for (int n = 1; n <= 4; ++n)
            for (int k = 0; k < bytesPerPixel; ++k) b.push_back(static_cast<uint8_t>(n * 16 + k));
        return b;
    };
    // For pixels of 1 or 2 bytes, byte 0 is written three times as grey. The alpha is the last
    // byte of the pixel whatever its size: byte 0 of a 1-byte pixel, which gives 10 10 10 10, and
    // byte 1 of a 2-byte pixel, which gives 11 10 10 10 when it goes first.
    const Case cases[] = {
        {"1 byte, grey repeated, alpha after is the same byte", -1, 1, 1, 1, 0,
         {0x10, 0x10, 0x10, 0x10, 0x20, 0x20, 0x20, 0x20, 0x30, 0x30, 0x30, 0x30, 0x40, 0x40, 0x40, 0x40}},
        {"1 byte, no alpha", -1, 1, 1, 0, 0,
         {0x10, 0x10, 0x10, 0x20, 0x20, 0x20, 0x30, 0x30, 0x30, 0x40, 0x40, 0x40}},
        {"2 bytes, alpha first, grey from byte 0", -1, 1, 2, -1, 0,
         {0x11, 0x10, 0x10, 0x10, 0x21, 0x20, 0x20, 0x20, 0x31, 0x30, 0x30, 0x30, 0x41, 0x40, 0x40, 0x40}},
        {"3 bytes, colour reversed, no alpha", -1, 1, 3, 0, 0,
         {0x12, 0x11, 0x10, 0x22, 0x21, 0x20, 0x32, 0x31, 0x30, 0x42, 0x41, 0x40}},
        {"3 bytes, colour in order", 1, 1, 3, 0, 0,
         {0x10, 0x11, 0x12, 0x20, 0x21, 0x22, 0x30, 0x31, 0x32, 0x40, 0x41, 0x42}},
        {"3 bytes, last byte after as alpha", -1, 1, 3, 1, 0,
         {0x12, 0x11, 0x10, 0x12, 0x22, 0x21, 0x20, 0x22, 0x32, 0x31, 0x30, 0x32, 0x42, 0x41, 0x40, 0x42}},
        {"4 bytes, the layer export's layout, rows from the top", -1, 1, 4, 1, 0,
         {0x12, 0x11, 0x10, 0x13, 0x22, 0x21, 0x20, 0x23, 0x32, 0x31, 0x30, 0x33, 0x42, 0x41, 0x40, 0x43}},
        {"4 bytes, the layer export's layout, rows from the bottom", -1, -1, 4, 1, 0,
         {0x32, 0x31, 0x30, 0x33, 0x42, 0x41, 0x40, 0x43, 0x12, 0x11, 0x10, 0x13, 0x22, 0x21, 0x20, 0x23}},
        {"4 bytes, alpha before the colour", -1, 1, 4, -1, 0,
         {0x13, 0x12, 0x11, 0x10, 0x23, 0x22, 0x21, 0x20, 0x33, 0x32, 0x31, 0x30, 0x43, 0x42, 0x41, 0x40}},
        {"4 bytes, colour in order", 1, 1, 4, 1, 0,
         {0x10, 0x11, 0x12, 0x13, 0x20, 0x21, 0x22, 0x23, 0x30, 0x31, 0x32, 0x33, 0x40, 0x41, 0x42, 0x43}},
        {"3 zero bytes after every row", 1, -1, 3, 0, 3,
         {0x30, 0x31, 0x32, 0x40, 0x41, 0x42, 0, 0, 0, 0x10, 0x11, 0x12, 0x20, 0x21, 0x22, 0, 0, 0}},
        {"4 zero bytes after every row", -1, 1, 1, 0, 4,
         {0x10, 0x10, 0x10, 0x20, 0x20, 0x20, 0, 0, 0, 0, 0x30, 0x30, 0x30, 0x40, 0x40, 0x40, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes pixels = image(c.bytesPerPixel);
        MemoryStream out;
        ASSERT_NE(out.get(), nullptr);
        WriteTgaPixels(out.get(), c.channelStep, c.rowStep, 2, 2, c.bytesPerPixel, pixels.data(), c.alphaPlacement,
                       c.rowPadBytes);
        EXPECT_EQ(out.Take(), c.expected);
    }
}

TEST(TgaPixels, FourBytesWithoutAlphaLayColourOverWhite) {
    // Bytes 0 and 2 become 255 - (255 - c) * a / 255, byte 1 becomes
    // c * a / 255 (rounded down), then written in channel-step order.
    struct Case {
        const char* name;
        uint8_t pixel[4];
        int32_t channelStep;
        Bytes expected;
    };
    // With alpha 128, byte 0 is 245 * 128 / 255 = 122, and 255 - 122 = 133; byte 1 is 200 * 128 /
    // 255 = 100; byte 2 is 155 * 128 / 255 = 77, and 255 - 77 = 178. The quotient is cut before
    // the subtraction, so bytes 0 and 2 round up while byte 1 rounds down.
    const Case cases[] = {
        {"opaque keeps the colour", {10, 200, 100, 255}, 1, {10, 200, 100}},
        {"clear gives white, black", {10, 200, 100, 0}, 1, {255, 0, 255}},
        {"half, in order", {10, 200, 100, 128}, 1, {133, 100, 178}},
        {"half, reversed", {10, 200, 100, 128}, -1, {178, 100, 133}},
        {"white stays white at any alpha", {255, 255, 255, 7}, 1, {255, 7, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStream out;
        ASSERT_NE(out.get(), nullptr);
        // The zero after the pixel is alphaPlacement, and together with 4 bytes per pixel it
        // selects the blending; 3-byte pixels are written unblended.
        WriteTgaPixels(out.get(), c.channelStep, 1, 1, 1, 4, c.pixel, 0, 0);
        EXPECT_EQ(out.Take(), c.expected);
    }
}

TEST(TgaPixels, EmptySides) {
    const uint8_t pixel[4] = {1, 2, 3, 4};
    struct Case {
        const char* name;
        int32_t width, height, rowStep, rowPadBytes;
        size_t expectedZeros;
    };
    // Padding belongs to the row, not to its pixels: two rows without pixels and 3 pad bytes each
    // give 6 zeros, while no rows give none.
    const Case cases[] = {
        {"no rows write nothing, not even padding", 3, 0, -1, 4, 0},
        {"no rows, top first", 3, 0, 1, 4, 0},
        {"width 0 still pads every row", 0, 2, -1, 3, 6},
        {"negative width still pads every row", -5, 2, 1, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStream out;
        ASSERT_NE(out.get(), nullptr);
        WriteTgaPixels(out.get(), -1, c.rowStep, c.width, c.height, 4, pixel, 1, c.rowPadBytes);
        // The parentheses matter: they make expectedZeros bytes of value 0, where braces would
        // make a list of two elements.
        EXPECT_EQ(out.Take(), Bytes(c.expectedZeros, 0));
    }
}

TEST(TgaWriteTga, PassesEveryDescriptorFieldToThePixelWalk) {
    // Not the layer export's values: rows top first, colour in order, alpha
    // first, a pad byte, and a header format of its own.
    TempDir dir("tga");
    const fs::path path = dir.path() / "generic.tga";
    const uint8_t pixels[] = {1, 2, 3, 4, 5, 6, 7, 8};  // 1 x 2, 4 bytes a pixel
    TgaImageDesc desc{};
    desc.channelStep = 1;
    desc.rowStep = 1;
    desc.width = 1;
    desc.height = 2;
    desc.bytesPerPixel = 4;
    desc.pixels = pixels;
    desc.alphaPlacement = -1;
    desc.rowPadBytes = 1;
    // This format takes two values, so only header[0] and header[1] are set. 0x0102 becomes 02 01,
    // and 0x33 follows as one byte.
    desc.headerFormat = "2 1";
    desc.header[0] = 0x0102;
    desc.header[1] = 0x33;
    ASSERT_TRUE(WriteTga(path.c_str(), desc));
    // Three header bytes, then for each row the alpha, the colour in order and one zero: 4, 1 2 3,
    // 0 and 8, 5 6 7, 0.
    EXPECT_EQ(ReadFile(path), (Bytes{0x02, 0x01, 0x33, 4, 1, 2, 3, 0, 8, 5, 6, 7, 0}));
}

// ---------------------------------------------------------------------------
// Refusals and failures: false, and no file where none was wanted.

TEST(TgaWriteTga, RefusesSidesTheHeaderCannotHoldWithoutMakingAFile) {
    // A side has two bytes in the header, so 65535 is the limit; 65536 would be packed as 00 00.
    // Each side is tried alone and then both together.
    const struct {
        int32_t width, height;
    } cases[] = {{65536, 1}, {1, 65536}, {70000, 70000}};
    TempDir dir("tga");
    const uint8_t pixel[4] = {};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const fs::path path = dir.path() / "huge.tga";
        // The pixel walk must never start, so one pixel of memory is enough.
        EXPECT_FALSE(WriteTga(path.c_str(), LayerDesc(c.width, c.height, pixel)));
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST(TgaWriteTga, RefusesDescriptorsOutsideItsRangeWithoutMakingAFile) {
    struct Case {
        const char* name;
        void (*change)(TgaImageDesc&);
    };
    // The values sit just outside the accepted ranges: steps of -1 or 1, 1 to 4 bytes per pixel,
    // and 0 to 4 pad bytes.
    const Case cases[] = {
        {"channel step 0", [](TgaImageDesc& d) { d.channelStep = 0; }},
        {"channel step 2", [](TgaImageDesc& d) { d.channelStep = 2; }},
        {"channel step -2", [](TgaImageDesc& d) { d.channelStep = -2; }},
        {"row step 0", [](TgaImageDesc& d) { d.rowStep = 0; }},
        {"row step 2", [](TgaImageDesc& d) { d.rowStep = 2; }},
        {"row step -3", [](TgaImageDesc& d) { d.rowStep = -3; }},
        {"0 bytes per pixel", [](TgaImageDesc& d) { d.bytesPerPixel = 0; }},
        {"5 bytes per pixel", [](TgaImageDesc& d) { d.bytesPerPixel = 5; }},
        {"-4 bytes per pixel", [](TgaImageDesc& d) { d.bytesPerPixel = -4; }},
        {"-1 pad bytes", [](TgaImageDesc& d) { d.rowPadBytes = -1; }},
        {"5 pad bytes", [](TgaImageDesc& d) { d.rowPadBytes = 5; }},
        {"negative height", [](TgaImageDesc& d) { d.height = -1; }},
    };
    TempDir dir("tga");
    const uint8_t rgba[16] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path() / "refused.tga";
        // Every case starts again from a valid 2 x 2 layer, so the one changed field is the only
        // reason for the refusal.
        TgaImageDesc desc = LayerDesc(2, 2, rgba);
        c.change(desc);
        EXPECT_FALSE(WriteTga(path.c_str(), desc));
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST(TgaWriteTga, FalseWhenTheFileCannotBeWritten) {
    TempDir dir("tga");
    const uint8_t rgba[4] = {1, 2, 3, 4};
    const fs::path missing = dir.path() / "no-such-dir" / "layer.tga";
    EXPECT_FALSE(WriteTga(missing.c_str(), LayerDesc(1, 1, rgba)));
    // The missing directory must not be made on the way to the failure either.
    EXPECT_FALSE(fs::exists(missing.parent_path()));

    // The skip leaves the test at this point, so the checks on the missing directory above have
    // already run.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available here";
    // A small file reaches the full disk only when the stream is flushed at
    // the close; a large one fails on the way.
    // Through a link of the test's own: the device itself is no output path.
    const fs::path full = dir.path() / "full.tga";
    fs::create_symlink("/dev/full", full);
    // One mebibyte of pixels, against the 22 bytes of the small file.
    const Bytes large(4 * 512 * 512, 0x5A);
    EXPECT_FALSE(WriteTga(full.c_str(), LayerDesc(1, 1, rgba))) << "small image";
    EXPECT_FALSE(WriteTga(full.c_str(), LayerDesc(512, 512, large.data()))) << "large image";
}

}  // namespace
}  // namespace varnock
