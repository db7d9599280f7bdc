// PlanesToPixels in each colour mode, with planes the layer lacks, short and
// missing colour tables, Lab against values worked out separately, and runs
// long enough to cross the blocks the planes are walked in; UnmatteFromWhite
// at the alpha edges and between.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "psd/ColourModes.h"

namespace varnock::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Pixels = std::vector<uint32_t>;

// Planes of equal length; an empty one stands for a plane the layer lacks.
struct Planes {
    Bytes colour[4];
    Bytes alpha;
};

Pixels Combine(uint16_t mode, const Planes& planes, size_t count, const Bytes& palette = {},
               int transparentIndex = -1) {
    const uint8_t* colour[4];
    for (int i = 0; i < 4; ++i) colour[i] = planes.colour[i].empty() ? nullptr : planes.colour[i].data();
    Pixels pixels(count, 0xDEADBEEF);
    PlanesToPixels(mode, colour, planes.alpha.empty() ? nullptr : planes.alpha.data(),
                   palette.empty() ? nullptr : palette.data(), palette.size(), count, pixels.data(),
                   transparentIndex);
    return pixels;
}

TEST(ColourChannelCount, ByMode) {
    struct Case {
        uint16_t mode;
        int count;
    } cases[] = {{kBitmapMode, 1},  {kGrayscaleMode, 1}, {kIndexedMode, 1}, {kRgbMode, 3}, {kCmykMode, 4},
                 {kMultichannelMode, 1}, {kDuotoneMode, 1}, {kLabMode, 3}, {5, 3}, {6, 3}, {10, 3}, {0xFFFF, 3}};
    for (const Case& c : cases) EXPECT_EQ(ColourChannelCount(c.mode), c.count) << c.mode;
}

TEST(PlanesToPixels, EachMode) {
    struct Case {
        std::string name;
        uint16_t mode;
        Planes planes;
        Pixels pixels;
    } cases[] = {
        {"RGB", kRgbMode, {{{1, 0xFF}, {2, 0x80}, {3, 0x00}}, {0x40, 0xFF}}, {0x40010203, 0xFFFF8000}},
        {"RGB without alpha is opaque", kRgbMode, {{{1, 4}, {2, 5}, {3, 6}}, {}}, {0xFF010203, 0xFF040506}},
        {"RGB without green reads it as 0", kRgbMode, {{{1, 4}, {}, {3, 6}}, {9, 9}}, {0x09010003, 0x09040006}},
        {"RGB with no colour planes is black", kRgbMode, {{}, {}}, {0xFF000000, 0xFF000000}},
        {"an unknown mode reads as RGB", 5, {{{1, 4}, {2, 5}, {3, 6}, {7, 7}}, {}}, {0xFF010203, 0xFF040506}},
        {"grayscale", kGrayscaleMode, {{{0x00, 0x7F}, {1, 1}, {2, 2}}, {0x10, 0x20}}, {0x10000000, 0x207F7F7F}},
        {"duotone", kDuotoneMode, {{{0x33, 0xCC}}, {}}, {0xFF333333, 0xFFCCCCCC}},
        {"multichannel takes its first channel", kMultichannelMode, {{{0x44, 0x55}, {9, 9}, {9, 9}}, {}},
         {0xFF444444, 0xFF555555}},
        {"bitmap, as 8-bit samples", kBitmapMode, {{{0, 255}}, {}}, {0xFF000000, 0xFFFFFFFF}},
        {"grayscale without its plane is black", kGrayscaleMode, {{}, {0x80, 0x80}}, {0x80000000, 0x80000000}},
        // Stored CMYK values are inverted inks: 255 is no ink.
        {"CMYK without ink is white", kCmykMode, {{{255}, {255}, {255}, {255}}, {}}, {0xFFFFFFFF}},
        {"CMYK full black", kCmykMode, {{{255}, {255}, {255}, {0}}, {}}, {0xFF000000}},
        {"CMYK full cyan", kCmykMode, {{{0}, {255}, {255}, {255}}, {}}, {0xFF00FFFF}},
        {"CMYK magenta and yellow", kCmykMode, {{{255}, {0}, {0}, {255}}, {}}, {0xFFFF0000}},
        // 128 * 128 / 255 = 64.25, 200 * 128 / 255 = 100.39, 255 * 128 / 255 = 128.
        {"CMYK darkened by K, rounded", kCmykMode, {{{128}, {200}, {255}, {128}}, {0x7F}}, {0x7F406480}},
        {"CMYK without a K plane is not darkened", kCmykMode, {{{10}, {20}, {30}, {}}, {}}, {0xFF0A141E}},
        {"CMYK without ink planes has no ink of them", kCmykMode, {{{}, {}, {}, {128}}, {}}, {0xFF808080}},
        // Lab: L 255 is 100, a and b 128 are 0.
        {"Lab white and black", kLabMode, {{{255, 0}, {128, 128}, {128, 128}}, {}}, {0xFFFFFFFF, 0xFF000000}},
        // A missing L reads as 0, a missing a or b as 128: no chroma.
        {"Lab without its planes is black", kLabMode, {{}, {0x20}}, {0x20000000}},
        {"Lab without a and b is grey", kLabMode, {{{128}, {}, {}}, {}}, {0xFF777777}},
        {"Lab without b keeps a", kLabMode, {{{138}, {209}, {}}, {}}, {0xFF000000 | LabToRgb(138 * 100.0 / 255, 81, 0)}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Combine(c.mode, c.planes, c.pixels.size()), c.pixels) << c.name;
    }
}

// A table of 300 bytes: 256 reds, then greens for entries 0..43, no blues.
TEST(PlanesToPixels, IndexedEntriesPastAShortTableAreBlack) {
    Bytes palette(768);
    for (size_t i = 0; i < 256; ++i) {
        palette[i] = static_cast<uint8_t>(i);
        palette[256 + i] = static_cast<uint8_t>(255 - i);
        palette[512 + i] = static_cast<uint8_t>(i ^ 0x55);
    }
    const Planes planes{{{0, 10, 43, 44, 255}}, {1, 2, 3, 4, 5}};
    EXPECT_EQ(Combine(kIndexedMode, planes, 5, palette),
              (Pixels{0x0100FF55, 0x020AF55F, 0x032BD47E, 0x042CD379, 0x05FF00AA}));
    EXPECT_EQ(Combine(kIndexedMode, planes, 5, Bytes(palette.begin(), palette.begin() + 300)),
              (Pixels{0x0100FF00, 0x020AF500, 0x032BD400, 0x042C0000, 0x05FF0000}));
    EXPECT_EQ(Combine(kIndexedMode, planes, 5, Bytes(palette.begin(), palette.begin() + 1)),
              (Pixels{0x01000000, 0x02000000, 0x03000000, 0x04000000, 0x05000000}));
    EXPECT_EQ(Combine(kIndexedMode, planes, 5), (Pixels{0x01000000, 0x02000000, 0x03000000, 0x04000000, 0x05000000}))
        << "no table";
    EXPECT_EQ(Combine(kIndexedMode, Planes{{}, {}}, 2, palette), (Pixels{0xFF00FF55, 0xFF00FF55})) << "no plane: entry 0";
    // The transparent entry: alpha 0, colour kept; past the table: black.
    EXPECT_EQ(Combine(kIndexedMode, planes, 5, palette, 43),
              (Pixels{0x0100FF55, 0x020AF55F, 0x002BD47E, 0x042CD379, 0x05FF00AA}));
    EXPECT_EQ(Combine(kIndexedMode, planes, 5, {}, 44),
              (Pixels{0x01000000, 0x02000000, 0x03000000, 0x00000000, 0x05000000}));
    EXPECT_EQ(Combine(kRgbMode, Planes{{{7}, {8}, {9}}, {}}, 1, palette, 7), (Pixels{0xFF070809})) << "RGB: no table";
}

// Values worked out in Python with the same steps: L = v * 100 / 255,
// a = v - 128, b = v - 128; Lab (D50 white 0.96422, 1, 0.82521) to XYZ;
// Bradford D50 to D65; the IEC 61966-2-1 matrix; clip; sRGB curve; round.
TEST(PlanesToPixels, LabAgainstWorkedValues) {
    struct Case {
        const char* name;
        uint8_t l, a, b;
        uint32_t rgb;
    } cases[] = {
        {"white", 255, 128, 128, 0xFFFFFF},
        {"black", 0, 128, 128, 0x000000},
        {"mid grey, L 50.2", 128, 128, 128, 0x777777},          // 119: linear 0.1858
        {"saturated red, Lab 54.1 81 70", 138, 209, 198, 0xFF0000},  // linear 0.9969 -0.0012 -0.0002
        {"saturated blue, Lab 29.4 68 -112", 75, 196, 16, 0x0001FE},  // linear -0.0023 0.0002 0.9951
        {"yellow with b clipped, Lab 87.1 -20 100", 222, 108, 228, 0xD8E300},
        {"a skin tone, Lab 70.6 22 32", 180, 150, 160, 0xDF9D73},   // linear 0.7383 0.3365 0.1729
        {"a dark green, Lab 35.3 -28 12", 90, 100, 140, 0x1C5E3E},  // linear 0.0116 0.1129 0.0489
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Combine(kLabMode, Planes{{{c.l}, {c.a}, {c.b}}, {}}, 1), Pixels{0xFF000000 | c.rgb}) << c.name;
    }
    EXPECT_EQ(LabToRgb(100, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(LabToRgb(0, 0, 0), 0u);
    EXPECT_EQ(LabToRgb(50, 0, 0), 0x777777u);
}

// Runs of several blocks, with a pixel count that is no multiple of a block,
// and Lab colours that keep displacing each other in the cache.
TEST(PlanesToPixels, LongRunsMatchPixelByPixel) {
    const size_t count = 3 * 4096 + 77;
    Planes planes;
    uint32_t state = 99;
    auto next = [&state] { return static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 17); };
    for (Bytes& plane : planes.colour) {
        for (size_t i = 0; i < count; ++i) plane.push_back(next());
    }
    for (size_t i = 0; i < count; ++i) planes.alpha.push_back(next());
    // Lab colours repeat now and then, as in images.
    for (size_t i = 0; i < count; i += 3) {
        for (int k = 0; k < 3; ++k) planes.colour[k][i] = planes.colour[k][i / 2];
    }
    const Pixels rgb = Combine(kRgbMode, planes, count);
    const Pixels lab = Combine(kLabMode, planes, count);
    const Pixels cmyk = Combine(kCmykMode, planes, count);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t a = uint32_t{planes.alpha[i]} << 24;
        const uint32_t c = planes.colour[0][i], m = planes.colour[1][i], y = planes.colour[2][i], k = planes.colour[3][i];
        ASSERT_EQ(rgb[i], a | c << 16 | m << 8 | y) << i;
        ASSERT_EQ(lab[i], a | LabToRgb(c * 100.0 / 255, m - 128.0, y - 128.0)) << i;
        ASSERT_EQ(cmyk[i], a | (c * k + 127) / 255 << 16 | (m * k + 127) / 255 << 8 | (y * k + 127) / 255) << i;
    }
}

TEST(PlanesToPixels, NoPixelsWritesNothing) {
    uint32_t untouched = 0x12345678;
    const uint8_t* colour[4] = {nullptr, nullptr, nullptr, nullptr};
    for (uint16_t mode : {kRgbMode, kLabMode, kCmykMode, kIndexedMode, kGrayscaleMode}) {
        PlanesToPixels(mode, colour, nullptr, nullptr, 0, 0, &untouched);
    }
    EXPECT_EQ(untouched, 0x12345678u);
}

TEST(UnmatteFromWhite, AlphaEdgesAndBetween) {
    struct Case {
        uint32_t stored;
        uint32_t unmatted;
    } cases[] = {
        {0x00FFFFFF, 0x00000000},  // a 0: colour 0
        {0x00123456, 0x00000000},
        {0xFF123456, 0xFF123456},  // a 255: as stored
        {0xFFFFFFFF, 0xFFFFFFFF},
        // a 128: c' 255 -> 255; 127 and below -> 0; 200 -> 73 * 255 / 128 = 145.4;
        // 191 -> 64 * 255 / 128 = 127.5, rounded up.
        {0x80FF7FC8, 0x80FF0091},
        {0x80BF0000, 0x80800000},
        // a 1: only c' 255 keeps colour, and that is full.
        {0x01FFFEFF, 0x01FF00FF},
        // a 254: c' 0 -> 0; 1 -> 0 (clamped from below); 128 -> 127 * 255 / 254 = 127.5 -> 128.
        {0xFE000180, 0xFE000080},
    };
    Pixels pixels;
    Pixels want;
    for (const Case& c : cases) {
        pixels.push_back(c.stored);
        want.push_back(c.unmatted);
    }
    UnmatteFromWhite(pixels.data(), pixels.size());
    EXPECT_EQ(pixels, want);
}

// Compositing the result back over white gives the stored value again.
TEST(UnmatteFromWhite, UndoesCompositingOverWhite) {
    for (uint32_t a = 1; a < 256; a += 3) {
        for (uint32_t c = 0; c < 256; c += 5) {
            const uint32_t stored = (c * a + 255 * (255 - a) + 127) / 255;
            uint32_t pixel = a << 24 | stored << 16 | stored << 8 | stored;
            UnmatteFromWhite(&pixel, 1);
            const uint32_t back = ((pixel >> 16 & 0xFF) * a + 255 * (255 - a) + 127) / 255;
            ASSERT_EQ(back, stored) << "a " << a << ", c " << c;
            ASSERT_EQ(pixel >> 24, a);
        }
    }
}

}  // namespace
}  // namespace varnock::test
