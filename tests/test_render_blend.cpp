// Blend modes and the compositing of one pixel, against values worked by
// hand from the formulas.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/BlendModes.h"
#include "render/Compositor.h"

using namespace varnock::render;

namespace {

struct BlendCase {
    const char* key;
    std::vector<float> cb, cs, want;
};

// Separable modes on grey, one channel; each mode also where it clamps or
// divides by zero.
const BlendCase kCases[] = {
    {"pass", {0.3f}, {0.6f}, {0.6f}},
    {"pass", {0.9f}, {0.1f}, {0.1f}},
    {"norm", {0.3f}, {0.6f}, {0.6f}},
    {"norm", {0.9f}, {0.1f}, {0.1f}},
    {"diss", {0.3f}, {0.6f}, {0.6f}},  // dissolve's noise is on alpha, not colour
    {"diss", {0.8f}, {0.2f}, {0.2f}},
    {"dark", {0.3f}, {0.6f}, {0.3f}},
    {"dark", {0.8f}, {0.2f}, {0.2f}},
    {"mul ", {0.5f}, {0.6f}, {0.3f}},
    {"mul ", {0.8f}, {0.25f}, {0.2f}},
    {"idiv", {0.5f}, {0.8f}, {0.375f}},  // 1 - (1 - 0.5) / 0.8
    {"idiv", {0.2f}, {0.5f}, {0.0f}},    // 1 - 0.8 / 0.5 < 0
    {"idiv", {1.0f}, {0.0f}, {1.0f}},    // a white backdrop stays white
    {"lbrn", {0.5f}, {0.8f}, {0.3f}},    // 0.5 + 0.8 - 1
    {"lbrn", {0.2f}, {0.5f}, {0.0f}},
    {"lite", {0.3f}, {0.6f}, {0.6f}},
    {"lite", {0.8f}, {0.2f}, {0.8f}},
    {"scrn", {0.5f}, {0.6f}, {0.8f}},   // 0.5 + 0.6 - 0.3
    {"scrn", {0.2f}, {0.25f}, {0.4f}},  // 0.45 - 0.05
    {"div ", {0.3f}, {0.4f}, {0.5f}},   // 0.3 / 0.6
    {"div ", {0.8f}, {0.5f}, {1.0f}},   // 1.6
    {"div ", {0.0f}, {1.0f}, {0.0f}},   // a black backdrop stays black
    {"lddg", {0.3f}, {0.4f}, {0.7f}},
    {"lddg", {0.8f}, {0.5f}, {1.0f}},
    {"over", {0.25f}, {0.6f}, {0.3f}},  // 2 * 0.25 * 0.6
    {"over", {0.75f}, {0.4f}, {0.7f}},  // screen(0.4, 0.5)
    {"sLit", {0.5f}, {0.25f}, {0.375f}},  // 0.5 - 0.5 * 0.5 * 0.5
    // The editor's: 0.04 + (2 - 1)(sqrt(0.04) - 0.04) = 0.2; W3C's
    // polynomial would give 0.141824.
    {"sLit", {0.04f}, {1.0f}, {0.2f}},
    {"sLit", {0.16f}, {0.75f}, {0.28f}},  // 0.16 + 0.5 (0.4 - 0.16)
    {"hLit", {0.6f}, {0.25f}, {0.3f}},    // multiply(0.6, 0.5)
    {"hLit", {0.4f}, {0.75f}, {0.7f}},    // screen(0.4, 0.5)
    {"vLit", {0.6f}, {0.25f}, {0.2f}},    // burn(0.6, 0.5) = 1 - 0.4 / 0.5
    {"vLit", {0.3f}, {0.75f}, {0.6f}},    // dodge(0.3, 0.5) = 0.3 / 0.5
    {"vLit", {0.2f}, {0.25f}, {0.0f}},    // burn(0.2, 0.5) < 0
    {"vLit", {0.6f}, {0.75f}, {1.0f}},    // dodge(0.6, 0.5) = 1.2
    // At its ends the source decides, whatever the backdrop.
    {"vLit", {0.0f}, {1.0f}, {1.0f}},
    {"vLit", {1.0f}, {0.0f}, {0.0f}},
    {"lLit", {0.5f}, {0.6f}, {0.7f}},     // 0.5 + 1.2 - 1
    {"lLit", {0.2f}, {0.3f}, {0.0f}},     // -0.2
    {"lLit", {0.8f}, {0.9f}, {1.0f}},     // 1.6
    {"pLit", {0.6f}, {0.2f}, {0.4f}},     // min(0.6, 0.4)
    {"pLit", {0.3f}, {0.9f}, {0.8f}},     // max(0.3, 0.8)
    {"pLit", {0.3f}, {0.4f}, {0.3f}},     // min(0.3, 0.8)
    {"hMix", {0.6f}, {0.5f}, {1.0f}},
    {"hMix", {0.3f}, {0.5f}, {0.0f}},
    // A sum of exactly white keeps the backdrop: white over black stays
    // white, black under white stays black, 8-bit 102 + 153 stays 102.
    {"hMix", {1.0f}, {0.0f}, {1.0f}},
    {"hMix", {0.0f}, {1.0f}, {0.0f}},
    {"hMix", {102 / 255.0f}, {153 / 255.0f}, {0.4f}},
    {"diff", {0.8f}, {0.3f}, {0.5f}},
    {"diff", {0.2f}, {0.7f}, {0.5f}},
    {"smud", {0.5f}, {0.5f}, {0.5f}},   // 1 - 2 * 0.25
    {"smud", {0.2f}, {0.6f}, {0.56f}},  // 0.8 - 0.24
    {"fsub", {0.8f}, {0.3f}, {0.5f}},
    {"fsub", {0.3f}, {0.8f}, {0.0f}},
    {"fdiv", {0.3f}, {0.6f}, {0.5f}},
    {"fdiv", {0.8f}, {0.4f}, {1.0f}},
    {"fdiv", {0.5f}, {0.0f}, {1.0f}},
    {"fdiv", {0.0f}, {0.0f}, {0.0f}},
    // Darker and lighter colour keep a whole pixel by its luminosity:
    // (0, 1, 0) at 0.59 is lighter than grey 0.5, though its channels sum
    // less; blue (0, 0, 1) at 0.11 is darker than red at 0.3.
    {"dkCl", {0.0f, 1.0f, 0.0f}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}},
    {"dkCl", {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}},
    {"lgCl", {0.0f, 1.0f, 0.0f}, {0.5f, 0.5f, 0.5f}, {0.0f, 1.0f, 0.0f}},
    {"lgCl", {0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
    // CMYK as stored: the lack of black scales the luminosity of C, M, Y.
    // (1, 1, 1, 0.3) is 0.3 against (0.5, 0.5, 0.5, 1) at 0.5.
    {"lgCl", {1.0f, 1.0f, 1.0f, 0.3f}, {0.5f, 0.5f, 0.5f, 1.0f}, {0.5f, 0.5f, 0.5f, 1.0f}},
    {"dkCl", {1.0f, 1.0f, 1.0f, 0.3f}, {0.5f, 0.5f, 0.5f, 1.0f}, {1.0f, 1.0f, 1.0f, 0.3f}},
    // Non-separable, W3C. Lum = 0.3 R + 0.59 G + 0.11 B.
    // Grey has no hue: the backdrop stays.
    {"hue ", {0.5f, 0.5f, 0.5f}, {1.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.5f}},
    // Blue at the backdrop's saturation 0.4 is (0, 0, 0.4), Lum 0.044;
    // lifted to the backdrop's Lum 0.52 by 0.476.
    {"hue ", {0.8f, 0.4f, 0.4f}, {0.0f, 0.0f, 1.0f}, {0.476f, 0.476f, 0.876f}},
    {"sat ", {0.8f, 0.4f, 0.4f}, {0.5f, 0.5f, 0.5f}, {0.52f, 0.52f, 0.52f}},
    // (0.6, 0.4, 0.4) at saturation 1 is (1, 0, 0), Lum 0.3; raised to 0.46:
    // (1.16, 0.16, 0.16), clipped about 0.46 by (1 - 0.46) / (1.16 - 0.46).
    {"sat ", {0.6f, 0.4f, 0.4f}, {1.0f, 0.0f, 0.0f}, {1.0f, 0.228571f, 0.228571f}},
    // Red raised to Lum 0.5: (1.2, 0.2, 0.2), clipped by 0.5 / 0.7.
    {"colr", {0.5f, 0.5f, 0.5f}, {1.0f, 0.0f, 0.0f}, {1.0f, 0.285714f, 0.285714f}},
    {"colr", {0.2f, 0.2f, 0.2f}, {0.5f, 0.3f, 0.3f}, {0.34f, 0.14f, 0.14f}},  // 0.36 -> 0.2
    {"lum ", {1.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.5f}, {1.0f, 0.285714f, 0.285714f}},
    {"lum ", {0.5f, 0.3f, 0.3f}, {0.2f, 0.2f, 0.2f}, {0.34f, 0.14f, 0.14f}},
    // Grey documents: only luminosity takes the source.
    {"hue ", {0.3f}, {0.7f}, {0.3f}},
    {"sat ", {0.3f}, {0.7f}, {0.3f}},
    {"colr", {0.3f}, {0.7f}, {0.3f}},
    {"lum ", {0.3f}, {0.7f}, {0.7f}},
    {"dkCl", {0.3f}, {0.7f}, {0.3f}},
    {"lgCl", {0.3f}, {0.7f}, {0.7f}},
    // CMYK as stored (1 is no ink): multiply adds ink channel by channel;
    // luminosity takes the source's black, hue keeps the backdrop's.
    {"mul ", {0.5f, 1.0f, 1.0f, 0.8f}, {0.5f, 0.5f, 1.0f, 1.0f}, {0.25f, 0.5f, 1.0f, 0.8f}},
    {"lum ", {0.5f, 0.3f, 0.3f, 0.9f}, {0.2f, 0.2f, 0.2f, 0.4f}, {0.34f, 0.14f, 0.14f, 0.4f}},
    {"hue ", {0.5f, 0.5f, 0.5f, 0.9f}, {1.0f, 0.0f, 0.0f, 0.4f}, {0.5f, 0.5f, 0.5f, 0.9f}},
};

TEST(RenderBlend, ModesAgainstHandWorkedValues) {
    for (const BlendCase& c : kCases) {
        BlendMode mode = BlendModeFromKey(c.key);
        ASSERT_EQ(BlendModeKey(mode), c.key);
        const int n = int(c.cb.size());
        std::vector<float> out(size_t(n), -1.0f);
        Blend(mode, c.cb.data(), c.cs.data(), n, out.data());
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(out[size_t(i)], c.want[size_t(i)], 1e-5f)
                << "mode '" << c.key << "' channel " << i << " cb " << c.cb[size_t(i)] << " cs " << c.cs[size_t(i)];
        }
    }
}

TEST(RenderBlend, EveryKeyHasTwoCasesAndUnknownKeysAreNormal) {
    for (int m = 0; m < kBlendModeCount; ++m) {
        std::string_view key = BlendModeKey(static_cast<BlendMode>(m));
        EXPECT_EQ(static_cast<int>(BlendModeFromKey(key)), m);
        int cases = 0;
        for (const BlendCase& c : kCases) cases += key == c.key;
        EXPECT_GE(cases, 2) << "mode '" << key << "'";
    }
    EXPECT_EQ(BlendModeFromKey("xxxx"), BlendMode::kNormal);
    EXPECT_EQ(BlendModeFromKey("mul"), BlendMode::kNormal);  // the key keeps its space
}

TEST(RenderBlend, CompositePixelFollowsTheGeneralFormula) {
    struct Case {
        const char* key;
        float cs, as, cb, ab;
        float wantColour, wantAlpha;
    };
    const Case cases[] = {
        {"norm", 1.0f, 0.5f, 0.0f, 1.0f, 0.5f, 1.0f},  // half white over black
        {"norm", 1.0f, 0.5f, 0.0f, 0.0f, 1.0f, 0.5f},  // over nothing: the source, half there
        {"norm", 0.3f, 0.0f, 0.6f, 0.7f, 0.6f, 0.7f},  // no source alpha changes nothing
        // B = 0.4; over half alpha the source shows half itself:
        // 0.5 * 0.5 + 0.5 * 0.4 = 0.45.
        {"mul ", 0.5f, 1.0f, 0.8f, 0.5f, 0.45f, 1.0f},
        // ao = 0.5 + 0.5 * 0.5 = 0.75;
        // co = (0.5 * 0.45 + 0.5 * 0.5 * 0.8) / 0.75 = 0.425 / 0.75.
        {"mul ", 0.5f, 0.5f, 0.8f, 0.5f, 0.566667f, 0.75f},
        // Over nothing a multiply is a normal layer.
        {"mul ", 0.5f, 1.0f, 0.8f, 0.0f, 0.5f, 1.0f},
    };
    for (const Case& c : cases) {
        float cb = c.cb, ab = c.ab;
        CompositePixel(BlendModeFromKey(c.key), &c.cs, c.as, &cb, ab, 1);
        EXPECT_NEAR(cb, c.wantColour, 1e-5f) << c.key << " as " << c.as << " ab " << c.ab;
        EXPECT_NEAR(ab, c.wantAlpha, 1e-5f) << c.key << " as " << c.as << " ab " << c.ab;
    }
}

// Values the editor stored in a merged image: red glyphs over white, green
// channel, by glyph coverage (17/255 steps). Plain alpha blending would give
// 255 - coverage; the text gamma lightens the edges.
TEST(RenderBlend, TextBlendsInTheEditorsTextGamma) {
    struct Case {
        int coverage, wantGreen;
    };
    const Case cases[] = {{0, 255}, {17, 244}, {68, 209}, {119, 170}, {136, 156},
                          {204, 88}, {238, 38}, {255, 0}};
    for (const Case& c : cases) {
        const float cs[3] = {1, 0, 0};
        float cb[3] = {1, 1, 1}, ab = 1;
        CompositeTextPixel(cs, float(c.coverage) / 255, cb, ab, 3);
        EXPECT_NEAR(cb[0], 1.0f, 1e-5f) << c.coverage;
        EXPECT_NEAR(cb[1] * 255, float(c.wantGreen), 0.6f) << c.coverage;
        EXPECT_EQ(ab, 1.0f);
    }
    // Over nothing the glyph's own colour shows, at its coverage.
    const float black = 0;
    float cb = 0.7f, ab = 0;
    CompositeTextPixel(&black, 0.5f, &cb, ab, 1);
    EXPECT_NEAR(cb, 0.0f, 1e-6f);
    EXPECT_NEAR(ab, 0.5f, 1e-6f);
}

TEST(RenderBlend, DissolveShowsWholePixelsWithTheChanceOfAlpha) {
    int shown = 0;
    for (int32_t y = 0; y < 64; ++y) {
        for (int32_t x = 0; x < 64; ++x) {
            float a = DissolveAlpha(0.25f, y, x);
            ASSERT_TRUE(a == 0.0f || a == 1.0f);
            EXPECT_EQ(a, DissolveAlpha(0.25f, y, x));  // the same on every call
            shown += a == 1.0f;
            EXPECT_EQ(DissolveAlpha(0.0f, y, x), 0.0f);
            EXPECT_EQ(DissolveAlpha(1.0f, y, x), 1.0f);
        }
    }
    // A quarter of 4096 is 1024; a fair hash stays well within 20%.
    EXPECT_GT(shown, 820);
    EXPECT_LT(shown, 1230);
}

}  // namespace
