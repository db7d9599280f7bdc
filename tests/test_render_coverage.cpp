// Raster masks turned into coverage: rectangle, default colour, position,
// disabled flag, density and feather.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "render/Coverage.h"

using namespace varnock::render;

namespace {

const Rect kArea{-100, -100, 100, 100};  // all the tests look at

RasterMask OnePixelMask(int32_t top, int32_t left, uint8_t value, uint8_t defaultColour) {
    RasterMask m;
    m.top = top;
    m.left = left;
    m.bottom = top + 1;
    m.right = left + 1;
    m.defaultColour = defaultColour;
    m.pixels = {value};
    return m;
}

std::vector<float> Row(const MaskCoverage& c, int32_t y, int32_t x0, int32_t count) {
    std::vector<float> row(size_t(count), 1.0f);
    c.MultiplyRow(y, x0, count, row.data());
    return row;
}

TEST(RenderCoverage, RectangleDefaultColourPositionAndDensity) {
    const Rect layer{0, 2, 1, 3};  // one pixel at x = 2
    struct Case {
        const char* what;
        RasterMask mask;
        std::vector<float> want;  // coverage of x = 0, 1, 2 on row 0
    };
    RasterMask relative = OnePixelMask(0, 0, 0, 255);
    relative.positionRelativeToLayer = true;  // (0, 0) of the layer is x = 2
    RasterMask dense = OnePixelMask(0, 1, 0, 255);
    dense.density = 128;  // hides 128/255 of what the mask hides
    RasterMask denseDefault = OnePixelMask(0, 1, 255, 0);
    denseDefault.density = 51;  // 0.2: outside shows 1 - 0.2
    RasterMask grey = OnePixelMask(0, 1, 51, 255);
    const Case cases[] = {
        {"hidden inside, shown outside", OnePixelMask(0, 1, 0, 255), {1, 0, 1}},
        {"shown inside, hidden outside", OnePixelMask(0, 1, 255, 0), {0, 1, 0}},
        {"grey inside", grey, {1, 0.2f, 1}},
        {"relative to the layer", relative, {1, 1, 0}},
        {"density", dense, {1, 1 - 128.0f / 255, 1}},
        {"density on the default colour", denseDefault, {0.8f, 1, 0.8f}},
    };
    for (const Case& c : cases) {
        auto coverage = MaskCoverage::Make(c.mask, layer, kArea);
        ASSERT_TRUE(coverage) << c.what;
        std::vector<float> row = Row(*coverage, 0, 0, 3);
        for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(row[i], c.want[i], 1e-6f) << c.what << " x " << i;
    }
}

TEST(RenderCoverage, DisabledShortAndHugeMasks) {
    RasterMask disabled = OnePixelMask(0, 0, 0, 0);
    disabled.disabled = true;
    EXPECT_FALSE(MaskCoverage::Make(disabled, Rect{}, kArea));

    RasterMask shortMask = OnePixelMask(0, 0, 0, 255);
    shortMask.right = 3;  // three pixels wide, one stored
    auto coverage = MaskCoverage::Make(shortMask, Rect{}, kArea);
    ASSERT_TRUE(coverage);
    EXPECT_EQ(Row(*coverage, 0, 0, 3), (std::vector<float>{0, 1, 1}));

    // A rectangle as wide as the format allows costs what the area does.
    RasterMask huge = OnePixelMask(INT32_MIN, INT32_MIN, 0, 0);
    huge.bottom = huge.right = INT32_MAX;
    huge.feather = 3.0;
    coverage = MaskCoverage::Make(huge, Rect{}, Rect{0, 0, 2, 3});
    ASSERT_TRUE(coverage);
    EXPECT_LE(coverage->rect().Width(), 3 + 2 * GaussianReach(3.0));
    EXPECT_EQ(Row(*coverage, 1, 0, 3), (std::vector<float>{0, 0, 0}));  // past the one pixel: default

    // The largest feather (10^9 pixels stops at 1000, a reach of about
    // 3000) on a one-pixel mask and area: the pixels kept follow the area's
    // columns, not the square of the reach; the hidden pixel comes through
    // as good as whole, and a feather of NaN is none.
    RasterMask feathered = OnePixelMask(0, 0, 0, 255);
    feathered.feather = 1e9;
    coverage = MaskCoverage::Make(feathered, Rect{}, Rect{0, 0, 1, 1});
    ASSERT_TRUE(coverage);
    EXPECT_EQ(coverage->rect().Width(), 1);
    EXPECT_LE(coverage->rect().Height(), 1 + 2 * GaussianReach(1000.0));
    EXPECT_GT(coverage->At(0, 0), 0.999f);
    feathered.feather = std::nan("");
    coverage = MaskCoverage::Make(feathered, Rect{}, Rect{0, 0, 1, 1});
    ASSERT_TRUE(coverage);
    EXPECT_EQ(coverage->At(0, 0), 0.0f);
}

// The variance a feathered point spreads to, where the three boxes' two
// nearest counts are as near as each other: the wider ones.
TEST(RenderCoverage, FeatherAtATieBetweenBoxesTakesTheWiderOnes) {
    struct Case {
        double sigma, variance;  // widths 1, 3, 3 for 1; 3, 5, 5 for 2; 7, 7, 7 for 3.5
    };
    for (const Case& c : {Case{1.0, 16.0 / 12}, Case{2.0, 56.0 / 12}, Case{3.5, 144.0 / 12}}) {
        RasterMask m = OnePixelMask(10, 20, 255, 0);
        m.feather = c.sigma;
        auto coverage = MaskCoverage::Make(m, Rect{}, kArea);
        ASSERT_TRUE(coverage);
        double variance = 0;
        for (int32_t dx = -12; dx <= 12; ++dx) {
            for (int32_t dy = -12; dy <= 12; ++dy) variance += double(coverage->At(10 + dy, 20 + dx)) * dx * dx;
        }
        EXPECT_NEAR(variance, c.variance, 1e-4) << c.sigma;
    }
}

// A feathered point spreads symmetrically, loses nothing and reaches no
// farther than the three boxes' radii.
TEST(RenderCoverage, FeatherBlursAPointSymmetricallyKeepingItsSum) {
    for (double sigma : {1.0, 2.0, 3.5}) {
        // A shown point on a hidden mask, and a hidden point on a shown one:
        // the blur spreads the difference from the default colour alike.
        for (bool shownPoint : {true, false}) {
            RasterMask m = OnePixelMask(10, 20, shownPoint ? 255 : 0, shownPoint ? 0 : 255);
            m.feather = sigma;
            auto c = MaskCoverage::Make(m, Rect{}, kArea);
            ASSERT_TRUE(c);
            const float outside = shownPoint ? 0.0f : 1.0f;
            const int32_t reach = GaussianReach(sigma);
            EXPECT_EQ(c->rect().Width(), 2 * reach + 1);

            double sum = 0, variance = 0;
            for (int32_t dy = -reach - 2; dy <= reach + 2; ++dy) {
                for (int32_t dx = -reach - 2; dx <= reach + 2; ++dx) {
                    float v = std::fabs(c->At(10 + dy, 20 + dx) - outside);
                    sum += v;
                    variance += double(v) * dx * dx;
                    EXPECT_NEAR(v, std::fabs(c->At(10 - dy, 20 - dx) - outside), 1e-6f);
                    EXPECT_NEAR(v, std::fabs(c->At(10 + dx, 20 + dy) - outside), 1e-6f);
                    if (std::abs(dx) > reach || std::abs(dy) > reach) {
                        EXPECT_EQ(v, 0.0f);
                    }
                }
            }
            EXPECT_NEAR(sum, 1.0, 1e-5) << sigma;
            EXPECT_LT(std::fabs(c->At(10, 20) - outside), 1.0f);
            // Boxes of odd widths w and w + 2 (w <= 2 sigma) have variances
            // (w^2 - 1) / 12; the three miss sigma^2 by at most half the step
            // between choices, (w + 1) / 6 <= (2 sigma + 1) / 6.
            EXPECT_NEAR(variance, sigma * sigma, (2 * sigma + 1) / 6) << sigma;
        }
    }
}

TEST(RenderCoverage, FeatherLeavesAPlainMaskPlain) {
    RasterMask m;
    m.right = 4;
    m.bottom = 4;
    m.defaultColour = 255;
    m.pixels.assign(16, 255);
    m.feather = 2.0;
    auto c = MaskCoverage::Make(m, Rect{}, kArea);
    ASSERT_TRUE(c);
    for (int32_t y = -8; y < 12; ++y) {
        for (int32_t x = -8; x < 12; ++x) EXPECT_NEAR(c->At(y, x), 1.0f, 1e-6f);
    }
}

}  // namespace
