// The mattes of layer effects worked out from a layer's shape: where a
// shadow falls, what spread, choke and blur do, strokes on each side of the
// edge, glows from the edge and the centre, and the limits on their size.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "render/EffectMattes.h"

using namespace varnock::render;

namespace {

// A shape of `height` x `width` pixels at (top, left), every pixel covered.
Matte Square(int32_t top, int32_t left, int32_t height, int32_t width) {
    Matte m;
    m.rect = Rect{top, left, top + height, left + width};
    m.values.assign(size_t(height) * size_t(width), 1.0f);
    return m;
}

double Sum(const Matte& m) { return std::accumulate(m.values.begin(), m.values.end(), 0.0); }

TEST(RenderEffectMattes, ShadowFallsAwayFromTheLight) {
    // Size 0: the shadow is the shape moved, nothing else. y grows
    // downwards, so light from above (90) casts the shadow below.
    Matte shape = Square(10, 20, 1, 2);
    shape.values = {1.0f, 0.25f};
    struct Case {
        double angle, distance;
        int32_t dy, dx;
    };
    const Case cases[] = {
        {90, 5, 5, 0}, {0, 5, 0, -5}, {180, 5, 0, 5}, {-90, 5, -5, 0}, {120, 10, 9, 5}, {480, 10, 9, 5},
        // Half pixels away from zero, whichever side of 0.5 the cosine
        // lands on: 2.5 right (3) and 4.33 down (4); 2.5 left (3).
        {120, 5, 4, 3}, {60, 5, 4, -3},
    };
    for (const Case& c : cases) {
        ShadowGeometry g;
        g.angle = c.angle;
        g.distance = c.distance;
        const Matte m = DropShadowMatte(shape, g);
        SCOPED_TRACE(testing::Message() << "angle " << c.angle);
        EXPECT_FLOAT_EQ(m.At(10 + c.dy, 20 + c.dx), 1.0f);
        EXPECT_FLOAT_EQ(m.At(10 + c.dy, 21 + c.dx), 0.25f);
        EXPECT_FLOAT_EQ(float(Sum(m)), 1.25f);
    }
}

TEST(RenderEffectMattes, SpreadDilatesAndBlurKeepsTheSum) {
    const Matte dot = Square(0, 0, 1, 1);
    ShadowGeometry hard;
    hard.size = 2;
    hard.spread = 100;  // all dilation, no blur
    const Matte dilated = DropShadowMatte(dot, hard);
    for (int32_t x = -2; x <= 2; ++x) EXPECT_FLOAT_EQ(dilated.At(0, x), 1.0f) << x;
    EXPECT_FLOAT_EQ(dilated.At(0, 3), 0.0f);
    EXPECT_FLOAT_EQ(dilated.At(1, 1), 1.0f);          // 1.4 pixels away
    EXPECT_GT(dilated.At(2, 1), 0.5f);                // 2.2: partly
    EXPECT_LT(dilated.At(2, 2), 0.5f);                // 2.8: hardly
    EXPECT_FLOAT_EQ(dilated.At(-2, 2), dilated.At(2, 2));

    // A blur spreads the shape without adding to it or taking from it.
    const Matte square = Square(0, 0, 3, 3);
    ShadowGeometry soft;
    soft.size = 10;
    const Matte blurred = DropShadowMatte(square, soft);
    EXPECT_NEAR(Sum(blurred), 9.0, 1e-3);
    EXPECT_LT(blurred.At(1, 1), 0.5f);
    EXPECT_GT(blurred.At(1, 6), 0.0f);
    EXPECT_NEAR(blurred.At(1, -4), blurred.At(1, 6), 1e-6);
    EXPECT_NEAR(blurred.At(-4, 1), blurred.At(6, 1), 1e-6);

    // Half spread: a dilated core and a blur, more than the blur alone.
    soft.spread = 50;
    EXPECT_GT(Sum(DropShadowMatte(square, soft)), 9.5);
}

// An anti-aliased edge, 1 then 0.6 then a faint pixel: a spread (and a
// precise glow's solid part) grows from the faint pixel where it is covered
// at least 0.15, from the 0.6 one where it is fainter. One pixel of spread
// then reaches x 3, or stops at x 2.
TEST(RenderEffectMattes, SpreadGrowsFromTheFaintPixelsOfAnEdge) {
    struct Case {
        float faint;
        float beyond;  // at x 3
    };
    const Case cases[] = {{0.1f, 0}, {0.14f, 0}, {0.15f, 1}, {0.3f, 1}};
    for (const Case& c : cases) {
        Matte edge = Square(0, 0, 1, 3);
        edge.values = {1.0f, 0.6f, c.faint};
        ShadowGeometry shadow;
        shadow.size = 1;
        shadow.spread = 100;
        GlowGeometry glow;
        glow.size = 1;
        glow.spread = 100;
        glow.precise = true;
        const Matte spread = DropShadowMatte(edge, shadow), glowing = OuterGlowMatte(edge, glow);
        for (const Matte* m : {&spread, &glowing}) {
            SCOPED_TRACE(testing::Message() << (m == &spread ? "shadow" : "precise glow") << ", faint pixel " << c.faint);
            EXPECT_FLOAT_EQ(m->At(0, 2), 1.0f);
            EXPECT_FLOAT_EQ(m->At(0, 3), c.beyond);
            EXPECT_FLOAT_EQ(m->At(0, 4), 0.0f);
        }
    }
}

TEST(RenderEffectMattes, ShadowAndGlowFallOffAsATent) {
    // Across a straight edge, a box of width `size` applied twice leaves
    // the step's share of the tent: for size 5 the taps 1 2 3 4 5 4 3 2 1
    // (over 25), reaching 4 pixels out; for size 4 a box of half-weighted
    // ends (0.5 1 1 1 0.5, over 4), whose tent is .25 1 2 3 3.5 3 2 1 .25
    // over 16. The shape is tall enough that its middle row sees no corner.
    const Matte shape = Square(0, 0, 40, 30);
    struct Case {
        double size;
        float expected[6];  // columns 28..33: two inside, four outside the edge at 30
    };
    const Case cases[] = {
        {5, {19 / 25.0f, 15 / 25.0f, 10 / 25.0f, 6 / 25.0f, 3 / 25.0f, 1 / 25.0f}},
        {4, {12.75f / 16, 9.75f / 16, 6.25f / 16, 3.25f / 16, 1.25f / 16, 0.25f / 16}},
    };
    for (const Case& c : cases) {
        ShadowGeometry shadow;
        shadow.size = c.size;
        GlowGeometry glow;
        glow.size = c.size;
        glow.range = 100;  // the falloff as it is, not steepened
        const Matte dropped = DropShadowMatte(shape, shadow), glowing = OuterGlowMatte(shape, glow);
        for (int32_t i = 0; i < 6; ++i) {
            SCOPED_TRACE(testing::Message() << "size " << c.size << " column " << 28 + i);
            EXPECT_NEAR(dropped.At(20, 28 + i), c.expected[i], 1e-5);
            EXPECT_NEAR(glowing.At(20, 28 + i), c.expected[i], 1e-5);
        }
        EXPECT_FLOAT_EQ(dropped.At(20, 34), 0.0f);  // the tent's reach ends
    }
}

TEST(RenderEffectMattes, StrokesOnEachSideOfTheEdge) {
    const Matte square = Square(0, 0, 4, 4);
    struct Case {
        const char* what;
        double size;
        StrokePosition position;
        std::vector<float> row;  // row 1, x = -2 .. 5
    };
    const Case cases[] = {
        {"outside 1", 1, StrokePosition::kOutside, {0, 1, 0, 0, 0, 0, 1, 0}},
        {"inside 1", 1, StrokePosition::kInside, {0, 0, 1, 0, 0, 1, 0, 0}},
        {"centre 2", 2, StrokePosition::kCentre, {0, 1, 1, 0, 0, 1, 1, 0}},
        {"outside 2", 2, StrokePosition::kOutside, {1, 1, 0, 0, 0, 0, 1, 1}},
        {"inside 2: all of a 4-pixel square", 2, StrokePosition::kInside, {0, 0, 1, 1, 1, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        const Matte m = StrokeMatte(square, c.size, c.position);
        for (int32_t x = -2; x <= 5; ++x) EXPECT_FLOAT_EQ(m.At(1, x), c.row[size_t(x + 2)]) << c.what << " x " << x;
        // The same on every side of the square.
        for (int32_t x = -2; x <= 5; ++x) EXPECT_FLOAT_EQ(m.At(x, 1), c.row[size_t(x + 2)]) << c.what << " y " << x;
    }
    // A 1-pixel outside stroke is the ring around the square: its corners
    // lie 1.4 pixels away, partly covered; nothing beyond.
    const Matte ring = StrokeMatte(square, 1, StrokePosition::kOutside);
    EXPECT_GT(ring.At(-1, -1), 0.0f);
    EXPECT_LT(ring.At(-1, -1), 1.0f);
    EXPECT_NEAR(Sum(ring), 16 + 4 * ring.At(-1, -1), 1e-5);

    // An anti-aliased edge: the stroke covers what the shape leaves.
    Matte soft = Square(0, 0, 1, 3);
    soft.values = {0.5f, 1.0f, 0.5f};
    const Matte band = StrokeMatte(soft, 1, StrokePosition::kOutside);
    EXPECT_FLOAT_EQ(band.At(0, 0), 0.5f);
    EXPECT_FLOAT_EQ(band.At(0, 1), 0.0f);
}

TEST(RenderEffectMattes, StrokesFollowTheAntiAliasedEdge) {
    // The last row a quarter covered: the edge runs a quarter of a pixel
    // into it, at y = 5.25, and each band keeps its width from there.
    Matte quarter = Square(0, 0, 6, 5);
    for (int32_t x = 0; x < 5; ++x) quarter.values[size_t(5 * 5 + x)] = 0.25f;
    struct Case {
        const char* what;
        StrokePosition position;
        std::vector<float> column;  // x = 2, y = 2 .. 8
    };
    const Case cases[] = {
        {"outside 2: 5.25 to 7.25", StrokePosition::kOutside, {0, 0, 0, 0.75f, 1, 0.25f, 0}},
        {"inside 2: 3.25 to 5.25", StrokePosition::kInside, {0, 0.75f, 1, 0.25f, 0, 0, 0}},
        {"centre 2: 4.25 to 6.25", StrokePosition::kCentre, {0, 0, 0.75f, 1, 0.25f, 0, 0}},
    };
    for (const Case& c : cases) {
        const Matte m = StrokeMatte(quarter, 2, c.position);
        for (int32_t y = 2; y <= 8; ++y) EXPECT_NEAR(m.At(y, 2), c.column[size_t(y - 2)], 1e-5) << c.what << " y " << y;
    }

    // A slanted edge through the centres of the half-covered diagonal
    // pixels: a pixel k columns right of the diagonal lies k / sqrt(2) from
    // it. A 2-pixel stroke covers k = 2 (1.4) fully, k = 3 (2.1) in part,
    // k = 4 (2.8) not at all; distances from the diagonal's centres would
    // reach a pixel further.
    Matte slant = Square(0, 0, 16, 16);
    for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 0; x < 16; ++x) slant.values[size_t(y * 16 + x)] = y > x ? 1.0f : y == x ? 0.5f : 0.0f;
    }
    const Matte band = StrokeMatte(slant, 2, StrokePosition::kOutside);
    for (int32_t y = 5; y <= 8; ++y) {
        EXPECT_FLOAT_EQ(band.At(y, y), 0.5f) << y;
        EXPECT_FLOAT_EQ(band.At(y, y + 2), 1.0f) << y;
        EXPECT_GT(band.At(y, y + 3), 0.2f) << y;
        EXPECT_LT(band.At(y, y + 3), 0.45f) << y;
        EXPECT_FLOAT_EQ(band.At(y, y + 4), 0.0f) << y;
    }
}

TEST(RenderEffectMattes, OutsideStrokesGrowByAPolygon) {
    // One covered pixel, its edge 0.5 from its centre, and an outside
    // stroke of 38: the band is the pixel grown by the sixteen-sided
    // polygon through the directions (1, 0), (2, 1), (1, 1), flat between
    // them. A point's distance from the centre is the least sum of those
    // steps (of lengths 1, sqrt 5, sqrt 2) that reaches it, and it is
    // covered by 38.5 + 0.5 less that. A disc would cover the last three
    // rows' points by 0.92, 0.92 and 0.40; the polygon's reach across an
    // edge square to the direction by 0.09, 0.99 and 0.
    const Matte dot = Square(0, 0, 1, 1);
    const Matte band = StrokeMatte(dot, 38, StrokePosition::kOutside);
    struct Case {
        const char* what;
        int32_t dy, dx;
        float covered;
    };
    const Case cases[] = {
        {"along x: 38", 0, 38, 1.0f},
        {"along x: 39", 0, 39, 0.0f},
        {"diagonal: 27 sqrt 2 = 38.18", 27, 27, 0.82f},
        {"(2, 1) direction, a step along x: 17 sqrt 5 + 1 = 39.01", 17, 35, 0.0f},
        {"13.7 degrees: 9 sqrt 5 + 18 = 38.12", 9, 36, 0.88f},
        {"36.6 degrees: 15 sqrt 2 + 8 sqrt 5 = 39.10", 23, 31, 0.0f},
    };
    for (const Case& c : cases) {
        // The polygon is the same in each of the eight octants.
        for (const int32_t sy : {1, -1}) {
            for (const int32_t sx : {1, -1}) {
                EXPECT_NEAR(band.At(sy * c.dy, sx * c.dx), c.covered, 0.01) << c.what;
                EXPECT_NEAR(band.At(sx * c.dx, sy * c.dy), c.covered, 0.01) << c.what << ", mirrored";
            }
        }
    }

    // A pixel of 0.05 off a square's corner starts 0.45 out, as it would
    // beside an edge along the grid: the pixel two diagonal steps further
    // out lies 0.45 + 2 sqrt 2 from the edge, and a stroke of 3 covers it
    // by 3.5 - 3.278 = 0.222 (from the slanted edge's inset that the
    // corner's gradient gives, 0.484, it would be 0.188).
    Matte corner = Square(0, 0, 7, 7);
    for (int32_t y = 0; y < 7; ++y) {
        for (int32_t x = 0; x < 7; ++x) corner.values[size_t(y * 7 + x)] = x < 6 && y < 6 ? 1.0f : x == 6 && y == 6 ? 0.05f : 0.0f;
    }
    EXPECT_NEAR(StrokeMatte(corner, 3, StrokePosition::kOutside).At(8, 8), 0.222f, 0.005);
}

TEST(RenderEffectMattes, InsideStrokesAlongSlantedEdges) {
    // A square of 20 pixels about (16, 16), turned by a few degrees and
    // anti-aliased, with an inside stroke of 3: the band covers what lies
    // within 3 of its edges. Along an edge a few degrees off the grid, a
    // point's nearest partly covered centre lies along the staircase, off
    // the square through the point, and measured from it alone the band
    // fell short by up to half a pixel. (Near the corners, where the two
    // edges' bands meet, the pixels are left out.)
    constexpr int kSamples = 16;
    for (const double degrees : {10.0, 30.0}) {
        const double c = std::cos(degrees * 3.14159265358979 / 180), s = std::sin(degrees * 3.14159265358979 / 180);
        // How deep a point lies within the square: 10 less its larger
        // coordinate along the square's sides.
        const auto depth = [&](double py, double px) {
            const double u = (px - 16) * c + (py - 16) * s, v = (py - 16) * c - (px - 16) * s;
            return 10 - std::max(std::fabs(u), std::fabs(v));
        };
        const auto covered = [&](int32_t y, int32_t x, double deeper) {
            int n = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) n += depth(y + (sy + 0.5) / kSamples, x + (sx + 0.5) / kSamples) > deeper;
            }
            return double(n) / (kSamples * kSamples);
        };
        Matte square = Square(0, 0, 32, 32);
        for (int32_t y = 0; y < 32; ++y) {
            for (int32_t x = 0; x < 32; ++x) square.values[size_t(y * 32 + x)] = float(covered(y, x, 0));
        }
        const Matte band = StrokeMatte(square, 3, StrokePosition::kInside);
        for (int32_t y = 0; y < 32; ++y) {
            for (int32_t x = 0; x < 32; ++x) {
                const double u = (x + 0.5 - 16) * c + (y + 0.5 - 16) * s, v = (y + 0.5 - 16) * c - (x + 0.5 - 16) * s;
                if (std::fabs(std::fabs(u) - 7) < 2 && std::fabs(std::fabs(v) - 7) < 2) continue;
                EXPECT_NEAR(band.At(y, x), covered(y, x, 0) - covered(y, x, 3), 0.15)
                    << degrees << " degrees, y " << y << " x " << x;
            }
        }
    }
}

TEST(RenderEffectMattes, InnerEffectsStayWithinTheShape) {
    const Matte square = Square(0, 0, 9, 9);
    // Light from above: the shadow of the edge falls on the top rows.
    ShadowGeometry shadow;
    shadow.angle = 90;
    shadow.distance = 3;
    const Matte inner = InnerShadowMatte(square, shadow);
    EXPECT_EQ(inner.rect.top, 0);
    EXPECT_EQ(inner.rect.bottom, 9);
    for (int32_t y = 0; y < 9; ++y) EXPECT_FLOAT_EQ(inner.At(y, 4), y < 3 ? 1.0f : 0.0f) << y;
    EXPECT_FLOAT_EQ(inner.At(4, 0), 0.0f);  // no light from the side

    // A glow from the edge is strongest at the edge; from the centre, at the
    // centre; both are the shape's alpha times the glow.
    GlowGeometry glow;
    glow.size = 3;
    glow.range = 100;
    const Matte edge = InnerGlowMatte(square, glow);
    glow.fromCentre = true;
    const Matte centre = InnerGlowMatte(square, glow);
    EXPECT_GT(edge.At(0, 4), 0.3f);
    EXPECT_NEAR(edge.At(4, 4), 0.0f, 1e-3);
    EXPECT_NEAR(centre.At(4, 4), 1.0f, 1e-3);
    for (int32_t x = 0; x < 9; ++x) EXPECT_NEAR(edge.At(0, x) + centre.At(0, x), 1.0f, 1e-5) << x;
    EXPECT_EQ(centre.At(-1, 4), 0.0f);

    // Choke: the glow's solid part eats into the shape.
    glow.fromCentre = false;
    glow.size = 2;
    glow.spread = 100;
    const Matte choked = InnerGlowMatte(square, glow);
    for (int32_t x = 0; x < 9; ++x) EXPECT_FLOAT_EQ(choked.At(4, x), x < 2 || x > 6 ? 1.0f : 0.0f) << x;
}

TEST(RenderEffectMattes, RangeAndPreciseGlow) {
    const Matte dot = Square(0, 0, 1, 1);
    GlowGeometry glow;
    glow.size = 6;
    glow.range = 100;
    const Matte full = OuterGlowMatte(dot, glow);
    glow.range = 50;  // the glow reaches full strength halfway
    const Matte half = OuterGlowMatte(dot, glow);
    ASSERT_EQ(full.values.size(), half.values.size());
    for (size_t i = 0; i < full.values.size(); ++i) EXPECT_FLOAT_EQ(half.values[i], std::min(1.0f, 2 * full.values[i]));

    // Precise: a straight fall with the distance from the edge.
    glow.precise = true;
    glow.range = 100;
    glow.size = 4;
    const Matte precise = OuterGlowMatte(Square(0, 0, 1, 40), glow);
    const float a = precise.At(-1, 20), b = precise.At(-2, 20), c = precise.At(-3, 20);
    EXPECT_NEAR(a - b, b - c, 1e-6);
    EXPECT_GT(a, b);
    EXPECT_FLOAT_EQ(precise.At(-6, 20), 0.0f);
}

// The satin is the difference of two copies of the shape, blurred and
// moved `distance` each way along its angle; inverted, 1 less it; always
// times the shape's alpha. Unblurred, a row's copies one pixel left and
// right differ only at its ends.
TEST(RenderEffectMattes, SatinIsTheDifferenceOfTwoMovedCopies) {
    Matte row = Square(0, 0, 1, 4);
    row.values[3] = 0.5f;
    struct Case {
        const char* what;
        double angle, distance;
        bool invert;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"along the row", 0, 1, false, {1, 0, 0.5f, 0.5f}},
        {"the opposite angle, the same", 180, 1, false, {1, 0, 0.5f, 0.5f}},
        {"inverted", 0, 1, true, {0, 1, 0.5f, 0}},
        {"across the row: both copies leave it alike", 90, 1, false, {0, 0, 0, 0}},
        {"not moved: the copies cancel", 0, 0, false, {0, 0, 0, 0}},
        {"not moved, inverted: the shape", 0, 0, true, {1, 1, 1, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SatinGeometry satin;
        satin.angle = c.angle;
        satin.distance = c.distance;
        satin.size = 0;
        satin.invert = c.invert;
        const Matte m = SatinMatte(row, satin, Contour{});
        EXPECT_EQ(m.rect.left, 0);
        EXPECT_EQ(m.rect.right, 4);
        for (int32_t x = 0; x < 4; ++x) EXPECT_FLOAT_EQ(m.At(0, x), c.expected[size_t(x)]) << x;
    }

    // Blurred by the shadows' tent: a box of 3 twice over spreads the edge
    // of a wide shape over 1/9, 3/9, 6/9, 8/9 (two pixels out to one in),
    // and copies a pixel left and right differ by what that ramp climbs in
    // two pixels: 5/9, 3/9, 1/9 from the edge in.
    SatinGeometry soft;
    soft.angle = 0;
    soft.distance = 1;
    soft.size = 3;
    soft.invert = false;
    const Matte wide = SatinMatte(Square(0, 0, 40, 40), soft, Contour{});
    for (int32_t x = 0; x < 4; ++x) EXPECT_NEAR(wide.At(20, x), float(std::max(0, 5 - 2 * x)) / 9, 1e-5) << x;
    EXPECT_NEAR(wide.At(20, 39), wide.At(20, 0), 1e-5);

    // The contour maps the difference before it is inverted.
    Contour cone;
    cone.table = {0, 1, 0};
    soft.invert = true;
    const Matte shaped = SatinMatte(Square(0, 0, 40, 40), soft, cone);
    const float d = wide.At(20, 1);
    EXPECT_NEAR(shaped.At(20, 1), 1 - cone.At(d), 1e-5);
}

// A bevel lights a surface raised from the shape. Chiselled hard, it climbs
// 1 / size a pixel across the edge (its middle on the edge), and depth 100
// makes that slope's normal lean 45 degrees. Light from the left (180) at
// an altitude of 45 then falls full on the left edge's slope and grazes
// the right's: highlight 1 and shadow 1 (down, the other way about). At
// depth 50 the normal leans
// atan(1/2): cos = (0.5 + 1) / sqrt(1.25) / sqrt(2) = 0.94868 and 0.31623,
// a highlight of (0.94868 - 0.70711) / (1 - 0.70711) and a shadow of
// 1 - 0.31623 / 0.70711. Where the surface is flat, neither.
TEST(RenderEffectMattes, BevelLightsTheSlopesOfItsSurface) {
    const Matte square = Square(0, 0, 30, 30);
    struct Case {
        const char* what;
        double depth;
        bool up;
        float leftHighlight, leftShadow, rightHighlight, rightShadow;
    };
    const Case cases[] = {
        {"depth 100", 100, true, 1, 0, 0, 1},
        {"depth 50", 50, true, 0.82478f, 0, 0, 0.55279f},
        {"down: the slopes turned over", 100, false, 0, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BevelGeometry bevel;
        bevel.technique = BevelTechnique::kChiselHard;
        bevel.size = 10;
        bevel.depth = c.depth;
        bevel.up = c.up;
        bevel.angle = 180;
        bevel.altitude = 45;
        const BevelMattes m = BevelMatte(square, bevel, Contour{}, Contour{});
        EXPECT_EQ(m.highlight.rect.left, 0);  // an inner bevel: the shape's rectangle
        EXPECT_EQ(m.shadow.rect.right, 30);
        EXPECT_NEAR(m.highlight.At(15, 1), c.leftHighlight, 1e-4);
        EXPECT_NEAR(m.shadow.At(15, 1), c.leftShadow, 1e-4);
        EXPECT_NEAR(m.highlight.At(15, 28), c.rightHighlight, 1e-4);
        EXPECT_NEAR(m.shadow.At(15, 28), c.rightShadow, 1e-4);
        EXPECT_NEAR(m.highlight.At(15, 15) + m.shadow.At(15, 15), 0.0f, 1e-6);  // flat
        // A slope across the light leans its normal from the light as much
        // as from the vertical: cos = sin 45 / sqrt(1 + slope^2), a shadow
        // of 1 - 1 / sqrt(1 + slope^2).
        const double slope = c.depth / 100;
        EXPECT_NEAR(m.shadow.At(1, 15), 1 - 1 / std::sqrt(1 + slope * slope), 1e-4);
        EXPECT_EQ(m.highlight.At(1, 15), 0.0f);
    }
}

// Where each style lies about the left edge of a square lit from the left:
// the inner bevel within it, the outer bevel outside it (lit the same way,
// its surface rising to the shape), the emboss on both sides; the pillow's
// outside slope sinks to the edge, so it faces away. The smooth technique
// gives the same signs; an inverted gloss contour swaps highlight and
// shadow, and the flat surface stays unlit.
TEST(RenderEffectMattes, BevelStylesAboutTheEdge) {
    const Matte square = Square(0, 0, 30, 30);
    struct Case {
        const char* what;
        BevelStyle style;
        BevelTechnique technique;
        bool invertedGloss;
        int inside, outside;  // +1 highlight, -1 shadow, 0 neither, at x = 1 and x = -2
    };
    const Case cases[] = {
        {"inner bevel", BevelStyle::kInnerBevel, BevelTechnique::kChiselHard, false, 1, 0},
        {"outer bevel", BevelStyle::kOuterBevel, BevelTechnique::kChiselHard, false, 0, 1},
        {"emboss", BevelStyle::kEmboss, BevelTechnique::kChiselHard, false, 1, 1},
        {"pillow emboss", BevelStyle::kPillowEmboss, BevelTechnique::kChiselHard, false, 1, -1},
        {"pillow emboss, smooth", BevelStyle::kPillowEmboss, BevelTechnique::kSmooth, false, 1, -1},
        {"inner bevel, smooth", BevelStyle::kInnerBevel, BevelTechnique::kSmooth, false, 1, 0},
        {"emboss, gloss inverted", BevelStyle::kEmboss, BevelTechnique::kSmooth, true, -1, -1},
    };
    Contour inverted;
    inverted.table = {1, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BevelGeometry bevel;
        bevel.style = c.style;
        bevel.technique = c.technique;
        bevel.size = 8;
        bevel.angle = 180;
        const BevelMattes m = BevelMatte(square, bevel, c.invertedGloss ? inverted : Contour{}, Contour{});
        const auto sign = [&](int32_t x) {
            const float lit = m.highlight.At(15, x), dark = m.shadow.At(15, x);
            return lit > 0.05f ? 1 : dark > 0.05f ? -1 : 0;
        };
        EXPECT_EQ(sign(1), c.inside);
        EXPECT_EQ(sign(-2), c.outside);
        EXPECT_EQ(sign(15), 0);
        EXPECT_EQ(m.highlight.rect.left < 0, c.style != BevelStyle::kInnerBevel);
    }

    // The pillow is the emboss's surface within the shape, and that surface
    // turned over outside it, each side lit as its own: no side loses its
    // light at the crease along the edge.
    BevelGeometry bevel;
    bevel.size = 8;
    bevel.angle = 180;
    bevel.style = BevelStyle::kPillowEmboss;
    const BevelMattes pillow = BevelMatte(square, bevel, Contour{}, Contour{});
    bevel.style = BevelStyle::kEmboss;
    const BevelMattes up = BevelMatte(square, bevel, Contour{}, Contour{});
    bevel.up = false;
    const BevelMattes down = BevelMatte(square, bevel, Contour{}, Contour{});
    for (int32_t x = -4; x < 4; ++x) {
        const BevelMattes& side = x < 0 ? down : up;
        EXPECT_FLOAT_EQ(pillow.highlight.At(15, x), side.highlight.At(15, x)) << x;
        EXPECT_FLOAT_EQ(pillow.shadow.At(15, x), side.shadow.At(15, x)) << x;
    }
    EXPECT_GT(pillow.highlight.At(15, 0), 0.5f);
    EXPECT_GT(pillow.shadow.At(15, -1), 0.5f);
}

// Shadows' and glows' contours map their coverage: a cone (0 -> 0, 0.5 -> 1,
// 1 -> 0) turns a shadow's half-covered pixel full and its covered one
// empty; a glow's range comes first, and a glow from the centre maps
// what the edge's leaves.
TEST(RenderEffectMattes, ContoursMapShadowsAndGlows) {
    Contour cone;
    cone.table = {0, 1, 0};
    Matte pair = Square(0, 0, 1, 2);
    pair.values = {1.0f, 0.5f};
    ShadowGeometry shadow;
    shadow.contour = cone;
    const Matte drop = DropShadowMatte(pair, shadow);
    EXPECT_FLOAT_EQ(drop.At(0, 0), 0.0f);
    EXPECT_FLOAT_EQ(drop.At(0, 1), 1.0f);
    EXPECT_FLOAT_EQ(drop.At(0, 2), 0.0f);

    GlowGeometry glow;
    glow.size = 4;
    glow.range = 100;
    const Matte plain = OuterGlowMatte(pair, glow);
    glow.contour = cone;
    const Matte shaped = OuterGlowMatte(pair, glow);
    glow.range = 50;
    const Matte ranged = OuterGlowMatte(pair, glow);
    for (const int32_t x : {-3, -2, 3, 4}) {
        const float v = plain.At(0, x);
        EXPECT_NEAR(shaped.At(0, x), cone.At(v), 1e-6) << x;
        EXPECT_NEAR(ranged.At(0, x), cone.At(std::min(1.0f, 2 * v)), 1e-6) << x;
    }

    const Matte square = Square(0, 0, 9, 9);
    GlowGeometry inner;
    inner.size = 3;
    inner.range = 100;
    inner.fromCentre = true;
    const Matte centre = InnerGlowMatte(square, inner);
    inner.contour = cone;
    const Matte centreShaped = InnerGlowMatte(square, inner);
    for (int32_t x = 0; x < 9; ++x) EXPECT_NEAR(centreShaped.At(4, x), cone.At(centre.At(4, x)), 1e-5) << x;
}

// A contour's table is read between its steps; values past 0..1 read its
// ends, and an empty table leaves them as they are.
TEST(RenderEffectMattes, ContourReadsBetweenItsSteps) {
    Contour cone;
    cone.table = {0, 1, 0};
    const std::pair<float, float> cases[] = {{0, 0}, {0.25f, 0.5f}, {0.5f, 1}, {0.75f, 0.5f}, {1, 0}, {-3, 0}, {7, 0}};
    for (const auto& [in, out] : cases) EXPECT_FLOAT_EQ(cone.At(in), out) << in;
    EXPECT_FLOAT_EQ(Contour{}.At(0.3f), 0.3f);
    EXPECT_FLOAT_EQ(cone.At(std::nanf("")), 0.0f);
}

TEST(RenderEffectMattes, SizesClampedAndRectanglesBounded) {
    // A hostile size costs what the editor's largest does: the matte grows
    // by a bounded margin, and a large shape with it still finishes (a cost
    // per pixel that followed the radius would not).
    const Matte dot = Square(0, 0, 1, 1);
    ShadowGeometry huge;
    huge.size = 1e9;
    huge.distance = 1e12;
    huge.angle = 180;
    const Matte shadow = DropShadowMatte(dot, huge);
    ASSERT_FALSE(shadow.Empty());
    EXPECT_LT(shadow.rect.Width(), 1000);
    EXPECT_NEAR(Sum(shadow), 1.0, 1e-3);
    EXPECT_GT(shadow.rect.right, 30000);  // the distance clamped to 30000
    EXPECT_LT(shadow.rect.left, 30001);

    const Matte big = Square(0, 0, 500, 500);
    GlowGeometry glow;
    glow.size = 1e9;
    glow.spread = 50;
    for (bool precise : {false, true}) {
        glow.precise = precise;
        EXPECT_FALSE(OuterGlowMatte(big, glow).Empty());
        EXPECT_FALSE(InnerGlowMatte(big, glow).Empty());
    }
    huge.distance = 0;
    EXPECT_FALSE(InnerShadowMatte(big, huge).Empty());
    EXPECT_FALSE(StrokeMatte(big, 1e9, StrokePosition::kCentre).Empty());
    SatinGeometry satin;
    satin.size = satin.distance = 1e9;
    EXPECT_FALSE(SatinMatte(big, satin, Contour{}).Empty());
    BevelGeometry bevel;
    bevel.style = BevelStyle::kEmboss;
    bevel.size = bevel.depth = bevel.soften = bevel.altitude = 1e9;
    const BevelMattes lit = BevelMatte(big, bevel, Contour{}, Contour{});
    EXPECT_FALSE(lit.highlight.Empty());
    EXPECT_LT(lit.shadow.rect.Width(), 1000);
    bevel.size = bevel.depth = bevel.angle = bevel.altitude = std::nan("");
    EXPECT_FALSE(BevelMatte(dot, bevel, Contour{}, Contour{}).shadow.Empty());

    // Rectangles at the edge of the 32-bit plane, and past a buffer's limit.
    const Matte corner = Square(INT32_MAX - 2, INT32_MAX - 2, 1, 1);
    ShadowGeometry far;
    far.distance = 100;
    far.angle = 90;  // downwards, off the plane
    EXPECT_TRUE(DropShadowMatte(corner, far).Empty());
    EXPECT_TRUE(StrokeMatte(corner, 5, StrokePosition::kOutside).Empty());
    EXPECT_FALSE(StrokeMatte(corner, 5, StrokePosition::kInside).Empty());
    const Matte tall = Square(0, 0, int32_t(1) << 22, 1);  // grown by 500 each way: 1001 x 4M pixels
    ShadowGeometry wide;
    wide.size = 250;
    EXPECT_TRUE(DropShadowMatte(tall, wide).Empty());

    // A shape whose values do not cover its rectangle, and geometry that is
    // no number, give nothing or something harmless.
    Matte shortShape = Square(0, 0, 2, 2);
    shortShape.values.resize(3);
    EXPECT_TRUE(DropShadowMatte(shortShape, ShadowGeometry{}).Empty());
    ShadowGeometry nan;
    nan.angle = nan.distance = nan.size = nan.spread = std::nan("");
    const Matte same = DropShadowMatte(dot, nan);
    EXPECT_FLOAT_EQ(same.At(0, 0), 1.0f);
}

// A ring with an anti-aliased edge and a hole, tall enough that the
// stroke's distances are scanned in several strips on four threads.
Matte Ring(int32_t height, int32_t width) {
    Matte m;
    m.rect = Rect{3, -5, 3 + height, -5 + width};
    m.values.resize(size_t(height) * size_t(width));
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const double d = std::hypot(x + 0.5 - width / 2.0, (y + 0.5 - height / 2.0) * 0.7);
            const double outer = width * 0.45 - d, inner = d - width * 0.15;
            m.values[size_t(y) * size_t(width) + size_t(x)] = float(std::clamp(std::min(outer, inner), 0.0, 1.0));
        }
    }
    return m;
}

// Every matte that runs on the workers is the matte one thread makes, to
// the bit: strokes of small and large sizes (strips with margins of their
// own, and one strip where the margin would be the whole shape), the
// blurs and distances of shadows and glows.
TEST(EffectMatteThreads, MattesOnFourThreadsAreTheMattesOfOne) {
    RowWorkers workers(4);
    const Matte shape = Ring(900, 260);
    const auto same = [](const Matte& a, const Matte& b) {
        EXPECT_EQ(a.rect.top, b.rect.top);
        EXPECT_EQ(a.rect.left, b.rect.left);
        EXPECT_EQ(a.rect.Width(), b.rect.Width());
        ASSERT_EQ(a.values.size(), b.values.size());
        size_t differing = 0;
        for (size_t i = 0; i < a.values.size(); ++i) differing += a.values[i] != b.values[i];
        EXPECT_EQ(differing, 0u);
    };
    for (const double size : {1.0, 6.0, 20.5, 250.0}) {
        for (const StrokePosition position : {StrokePosition::kOutside, StrokePosition::kInside, StrokePosition::kCentre}) {
            SCOPED_TRACE("stroke " + std::to_string(size) + " at " + std::to_string(int(position)));
            same(StrokeMatte(shape, size, position), StrokeMatte(shape, size, position, &workers));
        }
    }
    ShadowGeometry shadow;
    shadow.size = 17;
    shadow.spread = 30;
    shadow.distance = 12;
    same(DropShadowMatte(shape, shadow), DropShadowMatte(shape, shadow, &workers));
    same(InnerShadowMatte(shape, shadow), InnerShadowMatte(shape, shadow, &workers));
    for (const bool precise : {false, true}) {
        GlowGeometry glow;
        glow.size = 23;
        glow.spread = 40;
        glow.precise = precise;
        same(OuterGlowMatte(shape, glow), OuterGlowMatte(shape, glow, &workers));
        same(InnerGlowMatte(shape, glow), InnerGlowMatte(shape, glow, &workers));
    }
}

}  // namespace
