// PlaneTo8Bit: 1-bit rows with their padding, 16-bit scaling at the edges,
// and 32-bit floats: sRGB colour checked against the curve computed here in
// double, at every rounding boundary and across the range; linear alpha;
// NaN, infinities and values outside 0..1; conversion in place.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "psd/SampleDepth.h"

namespace varnock::test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Convert(const Bytes& plane, int64_t width, int64_t rows, int depth, SampleRole role) {
    Bytes out(static_cast<size_t>(width * rows), 0xCD);
    PlaneTo8Bit(plane.data(), width, rows, depth, role, out.data());
    return out;
}

// The same conversion in place, in a buffer big enough for either side.
Bytes ConvertInPlace(Bytes plane, int64_t width, int64_t rows, int depth, SampleRole role) {
    const size_t count = static_cast<size_t>(width * rows);
    plane.resize(std::max(plane.size(), count), 0xCD);
    PlaneTo8Bit(plane.data(), width, rows, depth, role, plane.data());
    plane.resize(count);
    return plane;
}

Bytes FloatPlane(const std::vector<float>& values) {
    Bytes plane;
    for (float v : values) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int shift = 24; shift >= 0; shift -= 8) plane.push_back(static_cast<uint8_t>(bits >> shift));
    }
    return plane;
}

// The sRGB curve and rounding, as written down for the format: the
// reference the table-driven conversion must match.
uint8_t ReferenceSrgb(double v) {
    if (std::isnan(v)) return 0;
    const double e = v < 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return static_cast<uint8_t>(std::floor(std::clamp(e, 0.0, 1.0) * 255 + 0.5));
}

// The inverse of the curve: the linear value that encodes as exactly e.
double InverseSrgb(double e) { return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4); }

TEST(PlaneTo8Bit, BitRowsAreBlackWhereSetAndPaddedToBytes) {
    // Width 10: two bytes a row, the last six bits of each second byte padding.
    const Bytes plane = {0xA0, 0x40, 0x5F, 0xFF};
    const Bytes want = {0, 255, 0, 255, 255, 255, 255, 255, 255, 0,
                        255, 0, 255, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Convert(plane, 10, 2, 1, SampleRole::kColour), want);
    EXPECT_EQ(ConvertInPlace(plane, 10, 2, 1, SampleRole::kColour), want);
    EXPECT_EQ(Convert({0x80, 0x00, 0x7F}, 1, 3, 1, SampleRole::kColour), (Bytes{0, 255, 255}));
}

TEST(PlaneTo8Bit, SixteenBitEdgesRoundToNearest) {
    struct Case {
        uint16_t value;
        uint8_t byte;
    } cases[] = {{0, 0}, {1, 0}, {128, 0}, {129, 1}, {257, 1}, {32767, 127}, {32768, 128}, {65534, 255}, {65535, 255}};
    Bytes plane;
    Bytes want;
    for (const Case& c : cases) {
        plane.push_back(static_cast<uint8_t>(c.value >> 8));
        plane.push_back(static_cast<uint8_t>(c.value));
        want.push_back(c.byte);
    }
    const int64_t n = static_cast<int64_t>(want.size());
    EXPECT_EQ(Convert(plane, n, 1, 16, SampleRole::kColour), want);
    EXPECT_EQ(Convert(plane, 3, 3, 16, SampleRole::kAlpha), want) << "the role does not matter at 16 bits";
    EXPECT_EQ(ConvertInPlace(plane, n, 1, 16, SampleRole::kColour), want);
}

TEST(PlaneTo8Bit, FloatEdges) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        uint8_t colour;
        uint8_t alpha;
    } cases[] = {
        {0.0f, 0, 0},       {-0.0f, 0, 0},   {1.0f, 255, 255},     {-1.0f, 0, 0},    {2.0f, 255, 255},
        {nan, 0, 0},        {-nan, 0, 0},    {inf, 255, 255},      {-inf, 0, 0},     {0.5f, 188, 128},
        {0.25f, 137, 64},   {0.0031308f, 10, 1}, {1e-30f, 0, 0},   {std::numeric_limits<float>::denorm_min(), 0, 0},
        {std::nextafter(1.0f, 0.0f), 255, 255}, {std::numeric_limits<float>::max(), 255, 255},
    };
    std::vector<float> values;
    Bytes colours;
    Bytes alphas;
    for (const Case& c : cases) {
        values.push_back(c.value);
        colours.push_back(c.colour);
        alphas.push_back(c.alpha);
    }
    const Bytes plane = FloatPlane(values);
    const int64_t n = static_cast<int64_t>(values.size());
    EXPECT_EQ(Convert(plane, n, 1, 32, SampleRole::kColour), colours);
    EXPECT_EQ(Convert(plane, n, 1, 32, SampleRole::kAlpha), alphas);
    EXPECT_EQ(ConvertInPlace(plane, n, 1, 32, SampleRole::kColour), colours);
    EXPECT_EQ(ConvertInPlace(plane, n, 1, 32, SampleRole::kAlpha), alphas);
}

// Where the rounded byte changes from n - 1 to n, the floats a few steps
// either side of the boundary; and the knee of the curve.
TEST(PlaneTo8Bit, FloatColourMatchesTheCurveAtEveryRoundingBoundary) {
    std::vector<float> values;
    for (int n = 1; n <= 255; ++n) {
        float v = static_cast<float>(InverseSrgb((n - 0.5) / 255));
        for (int i = 0; i < 4; ++i) v = std::nextafter(v, 0.0f);
        for (int i = 0; i < 9; ++i, v = std::nextafter(v, 2.0f)) values.push_back(v);
    }
    float knee = 0.0031308f;
    for (int i = 0; i < 8; ++i) knee = std::nextafter(knee, 0.0f);
    for (int i = 0; i < 17; ++i, knee = std::nextafter(knee, 1.0f)) values.push_back(knee);
    const Bytes got = Convert(FloatPlane(values), static_cast<int64_t>(values.size()), 1, 32, SampleRole::kColour);
    for (size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(got[i], ReferenceSrgb(values[i])) << "at " << values[i];
    }
}

// Across 0..1 and a little past it, every 251st float bit pattern.
TEST(PlaneTo8Bit, FloatColourMatchesTheCurveAcrossTheRange) {
    std::vector<float> values;
    for (uint32_t bits = 0; bits < 0x3F900000u; bits += 251) {
        float v;
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
    }
    const Bytes got = Convert(FloatPlane(values), static_cast<int64_t>(values.size()), 1, 32, SampleRole::kColour);
    for (size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(got[i], ReferenceSrgb(values[i])) << "at " << values[i];
    }
}

TEST(PlaneTo8Bit, FloatAlphaIsLinear) {
    std::vector<float> values;
    for (int n = 0; n <= 255; ++n) {
        values.push_back(static_cast<float>(n / 255.0));
        values.push_back(static_cast<float>((n + 0.49) / 255.0));
    }
    const Bytes got = Convert(FloatPlane(values), static_cast<int64_t>(values.size()), 1, 32, SampleRole::kAlpha);
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(got[i], std::min<size_t>(i / 2, 255)) << values[i];
}

TEST(PlaneTo8Bit, EightBitsAndUnknownDepthsCopy) {
    const Bytes plane = {0, 1, 127, 128, 254, 255};
    for (int depth : {8, 0, 4, 24, -1, 64}) {
        EXPECT_EQ(Convert(plane, 3, 2, depth, SampleRole::kColour), plane) << depth;
        EXPECT_EQ(ConvertInPlace(plane, 2, 3, depth, SampleRole::kAlpha), plane) << depth;
    }
}

TEST(PlaneTo8Bit, EmptyPlanesWriteNothing) {
    uint8_t untouched = 0x5A;
    for (int depth : {1, 8, 16, 32}) {
        PlaneTo8Bit(nullptr, 0, 5, depth, SampleRole::kColour, &untouched);
        PlaneTo8Bit(nullptr, 5, 0, depth, SampleRole::kColour, &untouched);
        PlaneTo8Bit(nullptr, -1, -1, depth, SampleRole::kAlpha, &untouched);
    }
    EXPECT_EQ(untouched, 0x5A);
}

TEST(LinearToSrgb8, MatchesTheCurve) {
    for (double v : {-1.0, 0.0, 1e-9, 0.0031308, 0.0031309, 0.18, 0.5, 0.999, 1.0, 1.5,
                     std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(LinearToSrgb8(v), ReferenceSrgb(v)) << v;
    }
}

}  // namespace
}  // namespace varnock::test
