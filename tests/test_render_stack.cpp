// The layer stack on small grey documents: opacity and fill opacity, masks,
// clipping, pass-through and isolated groups, nesting and hiding. Grey
// samples are bytes: 51 is 0.2, 102 is 0.4, 204 is 0.8.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <list>
#include <string>
#include <vector>

#include "render/Adjustments.h"
#include "render/Compositor.h"

using namespace varnock::render;

namespace {

constexpr float kHalf = 128.0f / 255;  // opacity 128

struct Pixel {
    float colour, alpha;
};

// Builds layers whose samples it keeps alive.
class Layers {
public:
    Layer Grey(int32_t left, std::vector<uint8_t> values, std::vector<uint8_t> alpha = {}) {
        Layer layer;
        layer.pixels.rect = Rect{0, left, 1, left + int32_t(values.size())};
        planes_.push_back(std::move(values));
        layer.pixels.colour[0] = planes_.back().data();
        if (!alpha.empty()) {
            planes_.push_back(std::move(alpha));
            layer.pixels.alpha = planes_.back().data();
        }
        return layer;
    }
    Layer Grey(int32_t left, std::vector<uint8_t> values, BlendMode mode) {
        Layer layer = Grey(left, std::move(values));
        layer.mode = mode;
        return layer;
    }
    const RasterMask* HidePixel(int32_t x) {
        RasterMask m;
        m.left = x;
        m.right = x + 1;
        m.bottom = 1;
        m.pixels = {0};
        masks_.push_back(m);
        return &masks_.back();
    }
    // A mask of `values` over row 0 from x `left`, hiding nothing beyond.
    const RasterMask* Mask(int32_t left, std::vector<uint8_t> values) {
        RasterMask m;
        m.left = left;
        m.right = left + int32_t(values.size());
        m.bottom = 1;
        m.pixels = std::move(values);
        masks_.push_back(m);
        return &masks_.back();
    }

private:
    std::list<std::vector<uint8_t>> planes_;
    std::list<RasterMask> masks_;
};

Layer Clipped(Layer layer) {
    layer.clipped = true;
    return layer;
}

struct StackCase {
    std::string what;
    std::function<void(Compositor&, Layers&)> build;
    std::vector<Pixel> want;  // colour is not compared where alpha is 0
};

void RunCases(const std::vector<StackCase>& cases) {
    for (const StackCase& c : cases) {
        Layers layers;
        Compositor compositor(int32_t(c.want.size()), 1, 1);
        c.build(compositor, layers);
        const Canvas& canvas = compositor.Finish();
        for (size_t x = 0; x < c.want.size(); ++x) {
            const float alpha = canvas.Row(1, 0)[x];
            EXPECT_NEAR(alpha, c.want[x].alpha, 1e-5f) << c.what << ": alpha at x " << x;
            if (c.want[x].alpha > 0) {
                EXPECT_NEAR(canvas.Row(0, 0)[x], c.want[x].colour, 1e-5f) << c.what << ": colour at x " << x;
            }
        }
    }
}

// A black base, opaque at x 0 and empty at x 1, alone or with a white layer
// clipped to it.
StackCase BaseCase(std::string what, uint8_t opacity, uint8_t fill, int clippedOpacity, std::vector<Pixel> want) {
    return {what,
            [=](Compositor& c, Layers& l) {
                Layer base = l.Grey(0, {0, 0}, {255, 0});
                base.opacity = opacity;
                base.fillOpacity = fill;
                c.AddLayer(base);
                if (clippedOpacity >= 0) {
                    Layer white = Clipped(l.Grey(0, {255, 255}));
                    white.opacity = uint8_t(clippedOpacity);
                    c.AddLayer(white);
                }
            },
            want};
}

TEST(RenderStack, OpacityScalesTheClippingGroupFillOnlyTheLayersOwnPixels) {
    const float k = kHalf;
    RunCases({
        BaseCase("opaque", 255, 255, -1, {{0, 1}, {0, 0}}),
        BaseCase("opacity", 128, 255, -1, {{0, k}, {0, 0}}),
        BaseCase("fill", 255, 128, -1, {{0, k}, {0, 0}}),
        BaseCase("both multiply", 128, 128, -1, {{0, k * k}, {0, 0}}),
        // Fill 0 hides the base's pixels but not its shape: the clipped
        // layer shows where the base is, and only there.
        BaseCase("fill 0, clipped", 255, 0, 255, {{1, 1}, {0, 0}}),
        BaseCase("opacity 0, clipped", 0, 255, 255, {{0, 0}, {0, 0}}),
        BaseCase("opacity, clipped", 128, 255, 255, {{1, k}, {0, 0}}),
        // Within the shape the base is at k; white at k over it:
        // alpha k + k (1 - k) = k (2 - k) = 0.751957,
        // colour k / (k (2 - k)) = 1 / (2 - k) = 0.667539.
        BaseCase("fill and clipped opacity", 255, 128, 128, {{0.667539f, 0.751957f}, {0, 0}}),
    });
}

TEST(RenderStack, LayerMasksHideTheirPixelsAndDisabledOnesNothing) {
    RasterMask disabled;
    disabled.right = 3;
    disabled.bottom = 1;
    disabled.defaultColour = 0;
    disabled.pixels = {0, 0, 0};
    disabled.disabled = true;
    RunCases({
        {"mask",
         [](Compositor& c, Layers& l) {
             Layer layer = l.Grey(0, {255, 255, 255});
             layer.masks = {l.HidePixel(1)};
             c.AddLayer(layer);
         },
         {{1, 1}, {0, 0}, {1, 1}}},
        {"two masks multiply",
         [](Compositor& c, Layers& l) {
             Layer layer = l.Grey(0, {255, 255, 255});
             layer.masks = {l.HidePixel(1), l.HidePixel(2)};
             c.AddLayer(layer);
         },
         {{1, 1}, {0, 0}, {0, 0}}},
        {"disabled",
         [&](Compositor& c, Layers& l) {
             Layer layer = l.Grey(0, {255, 255, 255});
             layer.masks = {&disabled};
             c.AddLayer(layer);
         },
         {{1, 1}, {1, 1}, {1, 1}}},
    });
}

// A 0.2 base, opaque at x 0 and half at x 1, with a 0.4 multiply layer
// clipped to it across all three pixels: 0.2 * 0.4 = 0.08 within the base.
void BaseAndClippedMultiply(Compositor& c, Layers& l, uint8_t baseOpacity = 255, bool baseVisible = true) {
    Layer base = l.Grey(0, {51, 51}, {255, 128});
    base.opacity = baseOpacity;
    base.visible = baseVisible;
    c.AddLayer(base);
    c.AddLayer(Clipped(l.Grey(0, {102, 102, 102}, BlendMode::kMultiply)));
}

// A group holding 0.2 at x 0, and a white layer across clipped to the group.
void WhiteClippedToGroup(Compositor& c, Layers& l, bool groupVisible) {
    c.OpenGroup(BlendMode::kNormal, groupVisible);
    c.AddLayer(l.Grey(0, {51}));
    c.CloseGroup(GroupEnd{});
    c.AddLayer(Clipped(l.Grey(0, {255, 255, 255})));
}

// The base of BaseAndClippedMultiply, and a group clipped to it holding
// `inside` over all three pixels.
void GroupClippedToBase(Compositor& c, Layers& l, BlendMode groupMode, Layer inside, bool groupVisible = true,
                        bool baseVisible = true) {
    Layer base = l.Grey(0, {51, 51}, {255, 128});
    base.visible = baseVisible;
    c.AddLayer(base);
    c.OpenGroup(groupMode, groupVisible, true);
    c.AddLayer(inside);
    c.CloseGroup(GroupEnd{});
}

TEST(RenderStack, ClippedGroupsKeepToTheirBase) {
    const float k = kHalf;
    RunCases({
        // The multiply inside meets only the group's transparency: 0.4.
        {"a group is isolated from its base",
         [](Compositor& c, Layers& l) {
             GroupClippedToBase(c, l, BlendMode::kPassThrough, l.Grey(0, {102, 102, 102}, BlendMode::kMultiply));
         },
         {{0.4f, 1}, {0.4f, k}, {0, 0}}},
        // Nor from what lies below the base: drawn on a copy of that 0.8,
        // the multiply would give 0.32.
        {"a group is isolated from what lies below its base",
         [](Compositor& c, Layers& l) {
             c.AddLayer(l.Grey(0, {204, 204, 204}));
             GroupClippedToBase(c, l, BlendMode::kPassThrough, l.Grey(0, {102, 102, 102}, BlendMode::kMultiply));
         },
         {{0.4f, 1}, {0.4f * k + 0.8f * (1 - k), 1}, {0.8f, 1}}},
        {"the group's mode meets the base",
         [](Compositor& c, Layers& l) { GroupClippedToBase(c, l, BlendMode::kMultiply, l.Grey(0, {102, 102, 102})); },
         {{0.08f, 1}, {0.08f, k}, {0, 0}}},
        {"a hidden clipped group leaves the base to the layers after it",
         [](Compositor& c, Layers& l) {
             GroupClippedToBase(c, l, BlendMode::kNormal, l.Grey(0, {0, 0, 0}), false);
             c.AddLayer(Clipped(l.Grey(0, {255, 255, 255})));
         },
         {{1, 1}, {1, k}, {0, 0}}},
        {"a group clipped to a hidden base is hidden; what follows shows",
         [](Compositor& c, Layers& l) {
             GroupClippedToBase(c, l, BlendMode::kNormal, l.Grey(0, {0, 0, 0}), true, false);
             c.AddLayer(l.Grey(2, {255}));
         },
         {{0, 0}, {0, 0}, {1, 1}}},
    });
}

TEST(RenderStack, ClippedLayersKeepToTheirBase) {
    const float k = kHalf;
    RunCases({
        {"clipped multiply", [](Compositor& c, Layers& l) { BaseAndClippedMultiply(c, l); },
         {{0.08f, 1}, {0.08f, k}, {0, 0}}},
        {"the base's opacity takes the group",
         [](Compositor& c, Layers& l) { BaseAndClippedMultiply(c, l, 128); },
         {{0.08f, k}, {0.08f, k * k}, {0, 0}}},
        {"a hidden base hides its clipped layers",
         [](Compositor& c, Layers& l) { BaseAndClippedMultiply(c, l, 255, false); },
         {{0, 0}, {0, 0}, {0, 0}}},
        {"the base's mode takes the group",
         [](Compositor& c, Layers& l) {
             c.AddLayer(l.Grey(0, {204, 204, 204}));
             Layer base = l.Grey(0, {255, 255}, BlendMode::kMultiply);
             c.AddLayer(base);
             c.AddLayer(Clipped(l.Grey(0, {102, 102, 102})));
         },
         // The group is 0.4 where the base is, multiplied onto 0.8.
         {{0.32f, 1}, {0.32f, 1}, {0.8f, 1}}},
        {"an unclipped layer starts a new base",
         [](Compositor& c, Layers& l) {
             BaseAndClippedMultiply(c, l);
             c.AddLayer(l.Grey(2, {51}));
             c.AddLayer(Clipped(l.Grey(0, {255, 255, 255})));
         },
         {{0.08f, 1}, {0.08f, k}, {1, 1}}},
        {"nothing to clip to: shown as it is",
         [](Compositor& c, Layers& l) {
             c.OpenGroup(BlendMode::kNormal, true);
             c.AddLayer(Clipped(l.Grey(0, {102, 102, 102}, BlendMode::kMultiply)));
             c.CloseGroup(GroupEnd{});
         },
         {{0.4f, 1}, {0.4f, 1}, {0.4f, 1}}},
        {"clipped to a group's result", [](Compositor& c, Layers& l) { WhiteClippedToGroup(c, l, true); },
         {{1, 1}, {0, 0}, {0, 0}}},
        {"clipped to a hidden group", [](Compositor& c, Layers& l) { WhiteClippedToGroup(c, l, false); },
         {{0, 0}, {0, 0}, {0, 0}}},
    });
}

// "Blend clipped layers as group" off: each clipped layer blends with
// everything below the base, within the base's shape, and the base shows
// only where the clipped layers leave it.
TEST(RenderStack, ClippedLayersBlendSeparatelyWhenTheBaseSaysSo) {
    RunCases({
        {"a screen base and a half-covering clipped layer",
         [](Compositor& c, Layers& l) {
             c.AddLayer(l.Grey(0, {51, 51, 51}));
             Layer base = l.Grey(0, {102, 102}, BlendMode::kScreen);
             base.blendClippedAsGroup = false;
             c.AddLayer(base);
             c.AddLayer(Clipped(l.Grey(0, {255, 255, 255}, {128, 255, 255})));
         },
         // Pixel 0: white at 128/255 onto 0.2, then the base's screen (0.52)
         // at 1 - 128/255 onto that; pixel 1: white covers the base whole.
         {{[] {
               const float a = kHalf, white = 0.2f + (1 - 0.2f) * a;
               const float screened = 1 - (1 - white) * (1 - 0.4f);
               return white + (screened - white) * (1 - a);
           }(),
           1},
          {1, 1},
          {0.2f, 1}}},
        {"the clipped layer's mode acts on the backdrop, not on the base",
         [](Compositor& c, Layers& l) {
             c.AddLayer(l.Grey(0, {204}));
             Layer base = l.Grey(0, {102});
             base.blendClippedAsGroup = false;
             c.AddLayer(base);
             c.AddLayer(Clipped(l.Grey(0, {128}, BlendMode::kMultiply)));
         },
         // Multiply onto the 0.8 backdrop, then the base is fully covered.
         {{0.8f * 128 / 255, 1}}},
    });
}

// A pass-through group of `contents` over what `c` holds, for layers clipped
// to it to follow: its contents are composited alone too, as the document
// renderer does, for the shape they give.
void PassThroughBase(Compositor& c, const std::vector<Layer>& contents, GroupEnd end = {}) {
    Compositor alone(c.area(), 1);
    c.OpenGroup(BlendMode::kPassThrough, true);
    for (const Layer& layer : contents) {
        c.AddLayer(layer);
        alone.AddLayer(layer);
    }
    end.contentsAlone = &alone.FinishGroup(end);
    c.CloseGroup(end);
}

// Layers clipped to a pass-through group blend with what the group made of
// the backdrop, within the shape of its contents alone.
TEST(RenderStack, LayersClippedToAPassThroughGroup) {
    const float k = kHalf;
    RunCases({
        // The group multiplies 0.8 by 0.4 into 0.32; the clipped multiply
        // by 128/255 meets that: 0.160627. Isolated it would meet the 0.4
        // (0.2008); unclipped it would reach x 2 too (0.401569).
        {"the clipped layer's mode meets the group's result",
         [](Compositor& c, Layers& l) {
             c.AddLayer(l.Grey(0, {204, 204, 204}));
             PassThroughBase(c, {l.Grey(0, {102, 102}, BlendMode::kMultiply)});
             c.AddLayer(Clipped(l.Grey(0, {128, 128, 128}, BlendMode::kMultiply)));
         },
         {{0.32f * k, 1}, {0.32f * k, 1}, {0.8f, 1}}},
        // Over nothing the group's alpha (0.6) is its shape, and the
        // clipped layer stays within it.
        {"over transparency the contents' alpha bounds the clipped layer",
         [](Compositor& c, Layers& l) {
             PassThroughBase(c, {l.Grey(0, {51}, {153})});
             c.AddLayer(Clipped(l.Grey(0, {255, 255})));
         },
         {{1, 0.6f}, {0, 0}}},
        // The group's opacity is in its shape: white over its 0.2 within
        // k of the pixel, 0.8 + 0.2 k = 0.900392.
        {"the group's opacity scales the shape",
         [](Compositor& c, Layers& l) {
             c.AddLayer(l.Grey(0, {204, 204}));
             GroupEnd end;
             end.opacity = 128;
             PassThroughBase(c, {l.Grey(0, {51})}, end);
             c.AddLayer(Clipped(l.Grey(0, {255, 255})));
         },
         {{0.8f + 0.2f * k, 1}, {0.8f, 1}}},
        {"an empty group hides the layers clipped to it",
         [](Compositor& c, Layers& l) {
             PassThroughBase(c, {});
             c.AddLayer(Clipped(l.Grey(0, {255})));
         },
         {{0, 0}}},
        // With nothing clipped the base gives the group's result as it was:
        // 0.32 where the multiply is, the backdrop's 0.8 at k beside it.
        {"without clipped layers it is the group as it was",
         [](Compositor& c, Layers& l) {
             c.AddLayer(l.Grey(0, {204, 204}, {255, 128}));
             PassThroughBase(c, {l.Grey(0, {102}, BlendMode::kMultiply)});
         },
         {{0.32f, 1}, {0.8f, k}}},
    });
}

// Blending ranges: a layer shows by its own values and the values below.
TEST(RenderStack, BlendingRangesHideByValue) {
    auto withRanges = [](Layer layer, Range source, Range destination) {
        layer.blendIf.source[0] = source;
        layer.blendIf.destination[0] = destination;
        return layer;
    };
    RunCases({
        {"its own darks hidden: black point at 100",
         [&](Compositor& c, Layers& l) {
             c.AddLayer(l.Grey(0, {255, 255, 255}));
             c.AddLayer(withRanges(l.Grey(0, {51, 102, 204}), {100, 100, 255, 255}, kFullRange));
         },
         {{1, 1}, {0.4f, 1}, {0.8f, 1}}},
        {"the backdrop's lights keep it out, with a ramp from 100 to 200",
         [&](Compositor& c, Layers& l) {
             c.AddLayer(l.Grey(0, {51, 150, 255}));
             c.AddLayer(withRanges(l.Grey(0, {0, 0, 0}), kFullRange, {0, 0, 100, 200}));
         },
         // 150 is halfway down the ramp: black at half over 150.
         {{0, 1}, {150.0f / 255 * 0.5f, 1}, {1, 1}}},
        {"a base's ranges take its clipping group",
         [&](Compositor& c, Layers& l) {
             c.AddLayer(l.Grey(0, {255, 255}));
             c.AddLayer(withRanges(l.Grey(0, {51, 204}), {100, 100, 255, 255}, kFullRange));
             c.AddLayer(Clipped(l.Grey(0, {153, 153}, {128, 128})));
         },
         // Pixel 0's group colour is 0.2 -> 0.4 (half of 0.6 over 0.2):
         // 102, above the black point; pixel 1's is 0.7, shown too.
         {{0.2f + (0.6f - 0.2f) * kHalf, 1}, {0.8f + (0.6f - 0.8f) * kHalf, 1}}},
    });
}

TEST(RenderStack, BlendIfWeightTable) {
    struct Case {
        Range source, destination;
        float cs[3], cb[3];
        int n;
        float want;
    };
    const Case cases[] = {
        {kFullRange, kFullRange, {0}, {0}, 1, 1},
        {{10, 20, 255, 255}, kFullRange, {15.0f / 255}, {0}, 1, 0.5f},
        {{0, 0, 200, 220}, kFullRange, {215.0f / 255}, {0}, 1, 0.25f},
        {kFullRange, {0, 0, 100, 100}, {0}, {101.0f / 255}, 1, 0},
        // Grey of an RGB pixel is its luminance: pure green is 0.587.
        {{0, 0, 140, 140}, kFullRange, {0, 1, 0}, {0, 0, 0}, 3, 0},
        {{0, 0, 150, 150}, kFullRange, {0, 1, 0}, {0, 0, 0}, 3, 1},
    };
    for (const Case& c : cases) {
        BlendIf blendIf;
        blendIf.source[0] = c.source;
        blendIf.destination[0] = c.destination;
        EXPECT_NEAR(blendIf.Weight(c.cs, c.cb, c.n), c.want, 1e-5f);
    }
    BlendIf green;
    green.source[2] = {0, 0, 100, 100};  // the second channel's own range
    const float lowGreen[3] = {1, 0.2f, 1}, highGreen[3] = {0, 0.6f, 0}, below[3] = {};
    EXPECT_EQ(green.Weight(lowGreen, below, 3), 1);
    EXPECT_EQ(green.Weight(highGreen, below, 3), 0);
    EXPECT_FALSE(green.PassesAll());
    EXPECT_TRUE(BlendIf{}.PassesAll());
}

// A 0.8 backdrop and a group holding a 0.4 multiply layer. Pass-through
// multiplies onto the backdrop (0.32); an isolated group multiplies onto
// nothing, keeps 0.4, and lays that on normally.
StackCase GroupCase(std::string what, BlendMode mode, uint8_t opacity, bool maskPixel1, std::vector<Pixel> want) {
    return {what,
            [=](Compositor& c, Layers& l) {
                c.AddLayer(l.Grey(0, {204, 204}));
                c.OpenGroup(mode, true);
                c.AddLayer(l.Grey(0, {102, 102}, BlendMode::kMultiply));
                GroupEnd end;
                end.opacity = opacity;
                if (maskPixel1) end.masks = {l.HidePixel(1)};
                c.CloseGroup(end);
            },
            want};
}

TEST(RenderStack, PassThroughAndIsolatedGroupsWithOpacityAndMasks) {
    const BlendMode pass = BlendMode::kPassThrough, normal = BlendMode::kNormal;
    // Opacity k mixes with the backdrop: 0.8 - (0.8 - 0.32) k = 0.559059
    // through, 0.8 - (0.8 - 0.4) k = 0.599216 isolated.
    RunCases({
        GroupCase("pass-through", pass, 255, false, {{0.32f, 1}, {0.32f, 1}}),
        GroupCase("isolated", normal, 255, false, {{0.4f, 1}, {0.4f, 1}}),
        GroupCase("pass-through, opacity", pass, 128, false, {{0.559059f, 1}, {0.559059f, 1}}),
        GroupCase("isolated, opacity", normal, 128, false, {{0.599216f, 1}, {0.599216f, 1}}),
        GroupCase("pass-through, mask", pass, 255, true, {{0.32f, 1}, {0.8f, 1}}),
        GroupCase("isolated, mask", normal, 255, true, {{0.4f, 1}, {0.8f, 1}}),
        GroupCase("isolated multiply group", BlendMode::kMultiply, 255, false, {{0.32f, 1}, {0.32f, 1}}),
    });
}

// Where the backdrop and the contents are partly transparent, the opacity
// and the mask mix premultiplied colour. Over 0.8 at alpha k at x 0 (and
// nothing at x 1), a pass-through group holds 0.2 at alpha 0.6 (153) over
// both pixels: its contents are 0.8 at k under 0.2 at 0.6, alpha
// 0.6 + 0.4 k = 0.800784, colour (0.12 + 0.32 k) / 0.800784 = 0.350441.
// At k (by opacity or by a mask) that mixes with the backdrop to alpha
// k (1 - k) + 0.800784 k = 0.651958, colour (0.8 k (1 - k) + 0.350441 *
// 0.800784 k) / 0.651958 = 0.522826; at x 1, 0.2 at 0.6 k. Mixing the
// colours by k alone gives 0.5743 and 0.1004; leaving out the contents'
// alpha, 0.5766 and 0.3333.
TEST(RenderStack, PassThroughOpacityAndMasksMixPremultiplied) {
    const float k = kHalf;
    const std::vector<Pixel> want = {{0.522826f, 0.651958f}, {0.2f, 0.6f * k}};
    const auto halfShown = [](bool byMask) {
        return [=](Compositor& c, Layers& l) {
            c.AddLayer(l.Grey(0, {204}, {128}));
            c.OpenGroup(BlendMode::kPassThrough, true);
            c.AddLayer(l.Grey(0, {51, 51}, {153, 153}));
            GroupEnd end;
            if (byMask) {
                end.masks = {l.Mask(0, {128, 128})};
            } else {
                end.opacity = 128;
            }
            c.CloseGroup(end);
        };
    };
    RunCases({
        {"opacity 128", halfShown(false), want},
        {"a mask of 128", halfShown(true), want},
    });
}

TEST(RenderStack, NestedEmptyHiddenAndUnclosedGroups) {
    auto backdrop = [](Compositor& c, Layers& l) { c.AddLayer(l.Grey(0, {204, 204})); };
    RunCases({
        {"pass-through inside a multiply group",
         [&](Compositor& c, Layers& l) {
             backdrop(c, l);
             c.OpenGroup(BlendMode::kMultiply, true);
             c.OpenGroup(BlendMode::kPassThrough, true);
             c.AddLayer(l.Grey(0, {102, 102}));
             c.CloseGroup(GroupEnd{});
             c.CloseGroup(GroupEnd{});
         },
         {{0.32f, 1}, {0.32f, 1}}},
        // The inner opacity leaves 0.4 at alpha k in the outer group; the
        // outer's takes it to k^2, multiplied onto 0.8:
        // 0.8 - (0.8 - 0.32) k^2 = 0.679057.
        {"nested opacities multiply",
         [&](Compositor& c, Layers& l) {
             backdrop(c, l);
             c.OpenGroup(BlendMode::kMultiply, true);
             c.OpenGroup(BlendMode::kPassThrough, true);
             c.AddLayer(l.Grey(0, {102, 102}));
             c.CloseGroup(GroupEnd{128, {}, {}});
             c.CloseGroup(GroupEnd{128, {}, {}});
         },
         {{0.679057f, 1}, {0.679057f, 1}}},
        {"empty groups",
         [&](Compositor& c, Layers& l) {
             backdrop(c, l);
             c.OpenGroup(BlendMode::kNormal, true);
             c.CloseGroup(GroupEnd{});
             c.OpenGroup(BlendMode::kPassThrough, true);
             c.CloseGroup(GroupEnd{128, {}, {}});
         },
         {{0.8f, 1}, {0.8f, 1}}},
        {"only hidden contents",
         [&](Compositor& c, Layers& l) {
             backdrop(c, l);
             c.OpenGroup(BlendMode::kNormal, true);
             Layer hidden = l.Grey(0, {0, 0});
             hidden.visible = false;
             c.AddLayer(hidden);
             c.CloseGroup(GroupEnd{});
         },
         {{0.8f, 1}, {0.8f, 1}}},
        {"a hidden group hides its nested groups; what follows shows",
         [&](Compositor& c, Layers& l) {
             backdrop(c, l);
             c.OpenGroup(BlendMode::kPassThrough, false);
             c.AddLayer(l.Grey(0, {0, 0}));
             c.OpenGroup(BlendMode::kNormal, true);
             c.AddLayer(l.Grey(0, {0, 0}));
             c.CloseGroup(GroupEnd{});
             c.CloseGroup(GroupEnd{});
             c.AddLayer(l.Grey(1, {51}));
         },
         {{0.8f, 1}, {0.2f, 1}}},
        // Past the deepest level the editor allows, groups are drawn
        // through; the outer ones keep their opacity:
        // 0.8 - (0.8 - 0.4) k = 0.599216 at x 0, and a layer after them
        // shows at x 1.
        {"a thousand nested groups",
         [&](Compositor& c, Layers& l) {
             backdrop(c, l);
             for (int i = 0; i < 1000; ++i) c.OpenGroup(BlendMode::kNormal, true);
             c.AddLayer(l.Grey(0, {102}));
             for (int i = 0; i < 999; ++i) c.CloseGroup(GroupEnd{});
             c.CloseGroup(GroupEnd{128, {}, {}});
             c.AddLayer(l.Grey(1, {51}));
         },
         {{0.599216f, 1}, {0.2f, 1}}},
        {"a group left open closes at the end; a stray close is passed over",
         [&](Compositor& c, Layers& l) {
             c.CloseGroup(GroupEnd{});
             backdrop(c, l);
             c.OpenGroup(BlendMode::kMultiply, true);
             c.AddLayer(l.Grey(0, {102, 102}));
         },
         {{0.32f, 1}, {0.32f, 1}}},
    });
}

TEST(RenderStack, SixteenBitRgbKeepsItsPrecision) {
    // One RGB pixel of 16-bit samples 1, 32768, 65535, half covered by
    // alpha over nothing: the colour stays the samples / 65535.
    const std::vector<uint8_t> r{0x00, 0x01}, g{0x80, 0x00}, b{0xFF, 0xFF}, a{0x80, 0x00};
    Layer layer;
    layer.pixels.rect = Rect{0, 0, 1, 1};
    layer.pixels.depth = 16;
    layer.pixels.colour = {r.data(), g.data(), b.data(), nullptr};
    layer.pixels.alpha = a.data();
    Compositor c(1, 1, 3);
    c.AddLayer(layer);
    const Canvas& canvas = c.Finish();
    EXPECT_FLOAT_EQ(canvas.Row(0, 0)[0], 1.0f / 65535);
    EXPECT_FLOAT_EQ(canvas.Row(1, 0)[0], 32768.0f / 65535);
    EXPECT_FLOAT_EQ(canvas.Row(2, 0)[0], 1.0f);
    EXPECT_FLOAT_EQ(canvas.Row(3, 0)[0], 32768.0f / 65535);
}

TEST(RenderStack, StoredSamplesToUnitAndBack) {
    struct Case {
        int depth;
        std::vector<uint8_t> stored;
        std::vector<float> want;
    };
    const Case cases[] = {
        {8, {0, 51, 255}, {0, 0.2f, 1}},
        {16, {0x00, 0x00, 0x01, 0x01, 0xFF, 0xFF}, {0, 257.0f / 65535, 1}},
        // 0.25, 2.0, -1.0 and a NaN as big-endian floats.
        {32, {0x3E, 0x80, 0, 0, 0x40, 0x00, 0, 0, 0xBF, 0x80, 0, 0, 0x7F, 0xC0, 0, 0}, {0.25f, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<float> out(c.want.size(), -1);
        SamplesToUnit(c.stored.data(), int64_t(out.size()), c.depth, out.data());
        EXPECT_EQ(out, c.want) << "depth " << c.depth;
        if (c.depth != 32) {
            std::vector<uint8_t> back(c.stored.size());
            UnitToSamples(out.data(), int64_t(out.size()), c.depth, back.data());
            EXPECT_EQ(back, c.stored) << "depth " << c.depth;
        }
    }
    // Rounded to nearest and clamped: 0.5 * 255 = 127.5 -> 128;
    // 0.5 * 65535 = 32767.5 -> 32768 = 0x8000.
    const float unit[] = {0.5f, -0.25f, 1.5f};
    uint8_t bytes[3], words[6];
    UnitToSamples(unit, 3, 8, bytes);
    UnitToSamples(unit, 3, 16, words);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 3), (std::vector<uint8_t>{128, 0, 255}));
    EXPECT_EQ(std::vector<uint8_t>(words, words + 6), (std::vector<uint8_t>{0x80, 0x00, 0, 0, 0xFF, 0xFF}));
}

// Planes the renderer makes itself (effects) come as floats: they read as the
// same values stored as 32-bit samples do, out-of-range ones and NaN
// clamped, over a backdrop that shows what each alpha let through.
TEST(RenderStack, FloatPlanesReadAsStoredFloatSamples) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> colour{0.25f, 2.0f, -1.0f, nan, 0.75f};
    const std::vector<float> alpha{0.5f, nan, 2.0f, -0.5f, 0.25f};
    const auto stored = [](const std::vector<float>& values) {
        std::vector<uint8_t> bytes(values.size() * 4);
        for (size_t i = 0; i < values.size(); ++i) {
            uint32_t bits;
            std::memcpy(&bits, &values[i], sizeof bits);
            for (int b = 0; b < 4; ++b) bytes[4 * i + size_t(b)] = uint8_t(bits >> (24 - 8 * b));
        }
        return bytes;
    };
    const std::vector<uint8_t> colourBytes = stored(colour), alphaBytes = stored(alpha);
    const std::vector<uint8_t> grey(colour.size(), 102);
    const auto render = [&](const Layer& layer) {
        Layer backdrop;
        backdrop.pixels.rect = Rect{0, 0, 1, int32_t(colour.size())};
        backdrop.pixels.colour[0] = grey.data();
        Compositor c(int32_t(colour.size()), 1, 1);
        c.AddLayer(backdrop);
        c.AddLayer(layer);
        const Canvas& canvas = c.Finish();
        return std::vector<float>(canvas.Row(0, 0), canvas.Row(0, 0) + colour.size());
    };
    Layer asFloats, asSamples;
    asFloats.pixels.rect = asSamples.pixels.rect = Rect{0, 0, 1, int32_t(colour.size())};
    asFloats.pixels.unitColour[0] = colour.data();
    asFloats.pixels.unitAlpha = alpha.data();
    asSamples.pixels.depth = 32;
    asSamples.pixels.colour[0] = colourBytes.data();
    asSamples.pixels.alpha = alphaBytes.data();
    for (const BlendMode mode : {BlendMode::kNormal, BlendMode::kMultiply, BlendMode::kDissolve}) {
        asFloats.mode = asSamples.mode = mode;
        asFloats.clippedLayersFollow = asSamples.clippedLayersFollow = mode != BlendMode::kMultiply;
        EXPECT_EQ(render(asFloats), render(asSamples)) << "mode " << int(mode);
    }
    std::vector<float> clamped(colour.size());
    ClampToUnit(colour.data(), int64_t(colour.size()), clamped.data());
    EXPECT_EQ(clamped, (std::vector<float>{0.25f, 1, 0, 0, 0.75f}));
}

// A canvas over recycled samples takes them when they are enough, and is a
// fresh transparent one when not; the recycled canvas is left empty.
TEST(RenderStack, OverwrittenCanvasesReuseSamplesThatAreEnough) {
    Canvas big(Rect{0, 0, 4, 4}, 1);
    const float* samples = big.Row(0, 0);
    Canvas reused = Canvas::Overwritten(std::move(big), Rect{2, 2, 4, 5}, 3);
    EXPECT_TRUE(big.empty());
    EXPECT_EQ(reused.Row(0, 2), samples);
    EXPECT_EQ(reused.rect().Width(), 3);
    EXPECT_EQ(reused.colourChannels(), 3);

    Canvas small(Rect{0, 0, 1, 1}, 1);
    small.Row(0, 0)[0] = 0.5f;
    Canvas fresh = Canvas::Overwritten(std::move(small), Rect{0, 0, 2, 2}, 1);
    EXPECT_TRUE(small.empty());
    for (int plane = 0; plane < 2; ++plane) {
        for (int32_t y = 0; y < 2; ++y) EXPECT_EQ(fresh.Row(plane, y)[0] + fresh.Row(plane, y)[1], 0.0f);
    }
}

// ---------------------------------------------------------------------------
// Adjustment layers.

TEST(RenderAdjustments, FunctionTable) {
    using K = AdjustmentKind;
    auto threshold = [](int level) {
        AdjustmentFunction f;
        f.kind = K::kThreshold;
        f.level = level;
        return f;
    };
    auto posterize = [](int levels, int codes = 256) {
        AdjustmentFunction f;
        f.kind = K::kPosterize;
        f.level = levels;
        f.codes = codes;
        return f;
    };
    auto legacy = [](int brightness, int contrast) {
        AdjustmentFunction f;
        f.kind = K::kBrightnessContrast;
        f.brightness = brightness;
        f.contrast = contrast;
        return f;
    };
    AdjustmentFunction invert;
    invert.kind = K::kInvert;
    struct Case {
        const char* what;
        AdjustmentFunction f;
        std::vector<float> in, want;
    };
    const Case cases[] = {
        // Grey at exactly the level is white; a 16-bit step below it black.
        {"threshold grey at the level", threshold(128), {128.0f / 255}, {1}},
        {"threshold grey just below", threshold(128), {128.0f / 255 - 1.0f / 65535}, {0}},
        // Red's luminance is 0.299 of 255 = 76.2.
        {"threshold red, level 76", threshold(76), {1, 0, 0}, {1, 1, 1}},
        {"threshold red, level 77", threshold(77), {1, 0, 0}, {0, 0, 0}},
        // CMYK: the inks darkened by black, 0.5 of white = 127.5.
        {"threshold CMYK half black, 127", threshold(127), {1, 1, 1, 0.5f}, {1, 1, 1, 1}},
        {"threshold CMYK half black, 128", threshold(128), {1, 1, 1, 0.5f}, {0, 0, 0, 0}},
        // Three bins of 256 / 3 codes: 85 is still in the first, 86 in the
        // second, 171 in the third; the middle one is code 127 (127.5 down).
        {"posterize 3 in 8 bits", posterize(3), {85 / 255.0f, 86 / 255.0f, 170 / 255.0f, 171 / 255.0f},
         {0, 127 / 255.0f, 127 / 255.0f, 1}},
        {"posterize 2", posterize(2), {0.49f, 0.51f, 0}, {0, 1, 0}},
        // Four bins of 16384 of the 65536 codes of 16 bits: 0.5 (32767.5) is
        // still in the second, onto 21845 of 65535.
        {"posterize 4 in 16 bits", posterize(4, 65536), {0.24f, 0.26f, 0.5f, 0.51f, 1},
         {0, 1.0f / 3, 1.0f / 3, 2.0f / 3, 1}},
        // Float samples: four bins of width 0.25 onto 0, 1/3, 2/3, 1.
        {"posterize 4 in floats", posterize(4, 0), {0.24f, 0.26f, 0.5f, 1}, {0, 1.0f / 3, 2.0f / 3, 1}},
        {"invert", invert, {0.2f, 1, 0}, {0.8f, 0, 1}},
        {"brightness 51", legacy(51, 0), {0.3f, 0.9f}, {0.5f, 1}},
        {"contrast -50", legacy(0, -50), {0.9f, 0.1f}, {0.7f, 0.3f}},
        // Raised contrast follows the shift: 0.1 + 0.2 = 0.3, then doubled
        // about 0.5 = 0.1 (after it, 0.1 doubled would clip to 0).
        {"brightness 51, contrast 50", legacy(51, 50), {0.1f, 0.4f}, {0.1f, 0.7f}},
        // Lowered contrast precedes it: 0.9 halved about 0.5 = 0.7, + 0.2.
        {"brightness 51, contrast -50", legacy(51, -50), {0.9f, 0.2f}, {0.9f, 0.55f}},
        {"contrast 100 takes all to the ends", legacy(0, 100), {0.49f, 0.51f}, {0, 1}},
        {"none", AdjustmentFunction{}, {0.3f}, {0.3f}},
    };
    for (const Case& c : cases) {
        std::vector<float> out(c.in.size(), -1);
        if (c.f.kind == K::kPosterize || c.f.kind == K::kInvert || c.f.kind == K::kBrightnessContrast) {
            // Samples one by one: these work on each channel alone.
            for (size_t i = 0; i < c.in.size(); ++i) Adjust(c.f, &c.in[i], 1, &out[i]);
        } else {
            Adjust(c.f, c.in.data(), int(c.in.size()), out.data());
        }
        for (size_t i = 0; i < c.want.size(); ++i) EXPECT_NEAR(out[i], c.want[i], 1e-5f) << c.what << ", sample " << i;
    }
}

// The adjustments whose values come from their blocks: each function at
// chosen samples, worked by hand from its rule.
TEST(RenderAdjustments, ValuedFunctionTable) {
    using K = AdjustmentKind;
    using Values = varnock::PsdAdjustmentValues;
    using varnock::PsdCurvePoint;
    using varnock::PsdLevels;
    const auto made = [](K kind, const std::function<void(AdjustmentFunction&)>& set) {
        AdjustmentFunction f;
        f.kind = kind;
        set(f);
        PrepareTables(f);
        return f;
    };
    const auto levels = [&](size_t channel, PsdLevels l) {
        return made(K::kLevels, [=](AdjustmentFunction& f) { f.values.levels[channel] = l; });
    };
    const auto curve = [&](size_t channel, std::vector<PsdCurvePoint> points) {
        return made(K::kCurves, [=](AdjustmentFunction& f) { f.values.curves[channel] = points; });
    };
    const auto valued = [&](K kind, const std::function<void(Values&)>& set) {
        return made(kind, [&](AdjustmentFunction& f) { set(f.values); });
    };
    const auto bright = [&](int brightness, int contrast) {
        return made(K::kBrightness, [=](AdjustmentFunction& f) {
            f.brightness = brightness;
            f.contrast = contrast;
        });
    };
    // The reds sector at its default hues with its hue, saturation and lightness.
    const auto reds = [&](int16_t shift, int16_t saturation, int16_t lightness) {
        return valued(K::kHueSaturation,
                      [=](Values& v) { v.ranges[0] = {{315, 345, 15, 45}, shift, saturation, lightness}; });
    };
    const auto hue = [&](int16_t shift, int16_t saturation, int16_t lightness) {
        return valued(K::kHueSaturation, [=](Values& v) { v.master = {{}, shift, saturation, lightness}; });
    };
    struct Case {
        const char* what;
        AdjustmentFunction f;
        std::vector<float> in, want;
    };
    const float k = 1.0f / 255;
    const Case cases[] = {
        // Levels: 51..204 stretched onto 0..1; gamma 2 takes 0.25 to 0.5;
        // the output range 51..204 lifts black and lowers white.
        {"levels input range", levels(0, {51, 204, 0, 255, 100}), {0.1f, 0.5f, 0.9f}, {0, 0.5f, 1}},
        {"levels gamma 2", levels(0, {0, 255, 0, 255, 200}), {0.25f, 0, 1}, {0.5f, 0, 1}},
        // Below twice where the line of slope 2^2 meets the square root
        // (2 / 16 = 0.125), the Hermite toe: 0.03125 is a quarter of it, at
        // 0.0703 + 0.0552 - 0.0083; at the toe's end the root itself.
        {"levels gamma 2's toe", levels(0, {0, 255, 0, 255, 200}), {0.03125f, 0.125f}, {0.11727f, 0.35355f}},
        // Below 1 the power stays whole: 0.5^2.
        {"levels gamma 0.5", levels(0, {0, 255, 0, 255, 50}), {0.5f, 0.01f}, {0.25f, 0.0001f}},
        {"levels output range", levels(0, {0, 255, 51, 204, 100}), {0, 1, 0.5f}, {0.2f, 0.8f, 0.5f}},
        // Red's own record (1) leaves green and blue alone.
        {"levels red channel", levels(1, {0, 128, 0, 255, 100}), {0.25f, 0.25f, 0.25f}, {63.75f / 128, 0.25f, 0.25f}},
        {"levels grey document", levels(0, {0, 255, 0, 255, 200}), {0.25f}, {0.5f}},
        // Curves pass through their points; two points make a straight line,
        // level beyond its ends.
        {"curve through a point", curve(0, {{0, 0}, {128, 64}, {255, 255}}), {64 * k, 0, 1}, {128 * k, 0, 1}},
        {"curve inverted", curve(0, {{255, 0}, {0, 255}}), {0.3f, 0.8f, 0}, {0.7f, 0.2f, 1}},
        {"curve level beyond its ends", curve(0, {{0, 51}, {255, 204}}), {0.1f, 0.5f, 0.9f}, {0, 0.5f, 1}},
        {"curve of blue alone", curve(3, {{255, 0}, {0, 255}}), {0.2f, 0.2f, 0.2f}, {0.2f, 0.2f, 0.8f}},
        // Exposure +1 doubles linear light, a 2.2 power: 0.5 becomes
        // 0.5 * 2^(1 / 2.2) = 0.68518. Below the toe's end (0.0557) linear
        // light is a 32nd: 0.02 is 0.000625, doubled 0.00125, back 0.04.
        {"exposure +1", valued(K::kExposure, [](Values& v) { v.exposure = 1; }), {0.5f, 0, 1, 0.02f},
         {0.68518f, 0, 1, 0.04f}},
        // Gamma 2: the square root of linear light, 0.5^0.5.
        {"exposure gamma 2", valued(K::kExposure, [](Values& v) { v.gamma = 2; }), {0.5f}, {0.70711f}},
        // Through a grey profile's tone curve of gamma 2 instead: 0.5 is
        // 0.25 linear, doubled 0.5, whose square root is 0.70711.
        {"exposure +1 through a tone curve", made(K::kExposure, [](AdjustmentFunction& f) {
             f.values.exposure = 1;
             for (size_t i = 0; i <= varnock::kToneCurveSteps; ++i) {
                 const float x = float(i) / varnock::kToneCurveSteps;
                 f.toneCurve.push_back(x * x);
             }
         }),
         {0.5f, 0, 1}, {0.70711f, 0, 1}},
        // The current brightness: a line of slope 2^(55 / 110) = 1.41421 up
        // to middle grey, and -55 the same curve backwards.
        {"brightness 55 below grey", bright(55, 0), {0.2f, 0, 1}, {0.28284f, 0, 1}},
        {"brightness -55 runs it backwards", bright(-55, 0), {0.28284f, 0, 1}, {0.2f, 0, 1}},
        // Past the knee (0.5 / 1.87786 = 0.26626) the Hermite segment into
        // white: at t = (0.75 - 0.26626) / 0.73374 = 0.65929, 0.96001.
        {"brightness 100 above grey", bright(100, 0), {0.25f, 0.75f}, {0.46947f, 0.96001f}},
        {"brightness 0 is the identity", bright(0, 0), {0.2f, 0.8f}, {0.2f, 0.8f}},
        // 150 is the curve of 100 followed by that of 50: below both knees
        // their slopes multiply, 2^(150 / 110) = 2.57335.
        {"brightness 150 is 100 then 50", bright(150, 0), {0.1f}, {0.25733f}},
        // Contrast moves v by 0.76 c (2v - 1) min(v, 1 - v): 0.095 at the
        // quarter tones for +100, 0.0475 back towards grey for -50.
        {"contrast 100", bright(0, 100), {0.25f, 0.5f, 0.75f}, {0.155f, 0.5f, 0.845f}},
        {"contrast -50", bright(0, -50), {0.25f, 0, 1}, {0.2975f, 0, 1}},
        {"hue +120: red to green", hue(120, 0, 0), {1, 0, 0}, {0, 1, 0}},
        {"hue -120: red to blue", hue(-120, 0, 0), {1, 0, 0}, {0, 0, 1}},
        {"saturation -100: red to grey", hue(0, -100, 0), {1, 0, 0}, {0.5f, 0.5f, 0.5f}},
        // Raising divides HSL saturation by about 1 - amount, in the editor's
        // fixed point: +50 scales 0.2 by 510 / 256 at lightness 0.5; +100 by
        // 255, which saturates a colour near grey fully.
        {"saturation +50", hue(0, 50, 0), {0.6f, 0.4f, 0.4f}, {0.69922f, 0.30078f, 0.30078f}},
        {"saturation +100 saturates fully", hue(0, 100, 0), {0.52f, 0.48f, 0.48f}, {1, 0, 0}},
        {"saturation +100 leaves grey", hue(0, 100, 0), {0.3f, 0.3f, 0.3f}, {0.3f, 0.3f, 0.3f}},
        {"lightness +100, -50", hue(0, 0, 100), {0.2f, 0.4f, 0.6f}, {1, 1, 1}},
        {"lightness -50", hue(0, 0, -50), {1, 0, 0}, {0.5f, 0, 0}},
        // The reds sector (345..15 full, fading from 315 and to 45): red
        // takes all its shift, blue none, orange (hue 30) half: 30 more, yellow.
        {"reds sector, red",
         valued(K::kHueSaturation, [](Values& v) { v.ranges[0] = {{315, 345, 15, 45}, 120, 0, 0}; }), {1, 0, 0},
         {0, 1, 0}},
        {"reds sector, blue",
         valued(K::kHueSaturation, [](Values& v) { v.ranges[0] = {{315, 345, 15, 45}, 120, 0, 0}; }), {0, 0, 1},
         {0, 0, 1}},
        {"reds sector, orange at half",
         valued(K::kHueSaturation, [](Values& v) { v.ranges[0] = {{315, 345, 15, 45}, 60, 0, 0}; }), {1, 0.5f, 0},
         {1, 1, 0}},
        // A sector's lightness moves the colour towards its own brightest
        // component (+50: green and blue halfway to 0.8), the master's
        // towards white; a grey lies in no sector.
        {"reds sector lightness +50", reds(0, 0, 50), {0.8f, 0.2f, 0.2f}, {0.8f, 0.5f, 0.5f}},
        {"master lightness +50", hue(0, 0, 50), {0.8f, 0.2f, 0.2f}, {0.9f, 0.6f, 0.6f}},
        {"a sector leaves grey", reds(0, 0, 50), {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}},
        // Orange (hue 30) lies half in the reds and half in the yellows: their
        // lightness adds, -20 + 40, once towards the brightest, 0.2 of the way.
        {"sectors' lightness adds", made(K::kHueSaturation, [](AdjustmentFunction& f) {
             f.values.ranges[0] = {{315, 345, 15, 45}, 0, 0, -40};
             f.values.ranges[1] = {{15, 45, 75, 105}, 0, 0, 80};
         }),
         {1, 0.5f, 0}, {1, 0.6f, 0.2f}},
        // The sectors' gains less 1 add, each weighted: -50 (0.5) in the reds
        // and in the yellows at half weight, 1 - 0.25 - 0.25, orange's
        // saturation 1 to 0.5.
        {"sectors' saturation adds", made(K::kHueSaturation, [](AdjustmentFunction& f) {
             f.values.ranges[0] = {{315, 345, 15, 45}, 0, -50, 0};
             f.values.ranges[1] = {{15, 45, 75, 105}, 0, -50, 0};
         }),
         {1, 0.5f, 0}, {0.75f, 0.5f, 0.25f}},
        // The master's gain multiplies the sectors': -50 at half weight 0.75,
        // the master's -50 0.5, orange's 1 to 0.375.
        {"the master's saturation multiplies", made(K::kHueSaturation, [](AdjustmentFunction& f) {
             f.values.ranges[0] = {{315, 345, 15, 45}, 0, -50, 0};
             f.values.master = {{}, 0, -50, 0};
         }),
         {1, 0.5f, 0}, {0.6875f, 0.5f, 0.3125f}},
        // Darkening in 8 bits, the master lightness is taken in 255ths (-37%
        // is -94) and its result in codes, which the hue then follows: (66, 64, 60) is
        // (41.67, 40.41, 37.88), codes (42, 40, 38) of hue 30. Turned by 120
        // and saturated (+100), at lightness 40: (0, 80, 40). In 16 bits the
        // hue stays 40: at lightness 39.69, (0, 79.38, 52.92).
        {"master lightness in 8-bit codes", hue(120, 100, -37), {66 * k, 64 * k, 60 * k}, {0, 80 * k, 40 * k}},
        // Lightening +37 keeps hue 40 (in codes it would be 45): at lightness
        // 134.04, (13.08, 255, 174.36).
        {"master lightening in 8 bits", hue(120, 100, 37), {66 * k, 64 * k, 60 * k}, {13.08f * k, 1, 174.36f * k}},
        {"master lightness in 16 bits", made(K::kHueSaturation, [](AdjustmentFunction& f) {
             f.values.master = {{}, 120, 100, -37};
             f.codes = 65536;
         }),
         {66 * k, 64 * k, 60 * k}, {0, 79.38f * k, 52.92f * k}},
        {"colourise blue", valued(K::kHueSaturation, [](Values& v) {
             v.colourise = true;
             v.colourisation = {{}, 240, 100, 0};
         }),
         {0.5f, 0.5f, 0.5f}, {0, 0, 1}},
        {"hue +120 in CMYK", hue(120, 0, 0), {1, 0, 0, 1}, {0, 1, 0, 1}},
        // Midtones +100 towards red: 0.7 of it at grey; keeping luminosity
        // takes the HSL lightness back to 0.5.
        {"balance midtones", valued(K::kColourBalance, [](Values& v) {
             v.balance[1][0] = 100;
             v.preserveLuminosity = false;
         }),
         {0.5f, 0.5f, 0.5f}, {1, 0.5f, 0.5f}},
        {"balance midtones, luminosity kept", valued(K::kColourBalance, [](Values& v) { v.balance[1][0] = 100; }),
         {0.5f, 0.5f, 0.5f}, {1, 0, 0}},
        {"balance leaves black's shadows to shadows", valued(K::kColourBalance, [](Values& v) {
             v.balance[2][2] = 100;
             v.preserveLuminosity = false;
         }),
         {0, 0, 0}, {0, 0, 0}},
        // Default weights: reds 40, yellows 60; orange is half yellow, half red.
        {"black and white, red", valued(K::kBlackAndWhite, [](Values&) {}), {1, 0, 0}, {0.4f, 0.4f, 0.4f}},
        {"black and white, yellow", valued(K::kBlackAndWhite, [](Values&) {}), {1, 1, 0}, {0.6f, 0.6f, 0.6f}},
        {"black and white, orange", valued(K::kBlackAndWhite, [](Values&) {}), {1, 0.5f, 0}, {0.5f, 0.5f, 0.5f}},
        {"black and white, blue 100", valued(K::kBlackAndWhite, [](Values& v) { v.greyWeights[4] = 100; }),
         {0, 0, 1}, {1, 1, 1}},
        // A red tint at grey 0.5: SetLum gives 0.2 more to each, then pulls
        // red back to 1 about 0.5.
        {"black and white, tinted", valued(K::kBlackAndWhite, [](Values& v) {
             v.tint = true;
             v.tintColour[0] = 1;
         }),
         {0.5f, 0.5f, 0.5f}, {1, 0.2857f, 0.2857f}},
        {"photo filter, full density", valued(K::kPhotoFilter, [](Values& v) {
             v.tintColour[0] = 1;
             v.density = 1;
             v.preserveLuminosity = false;
         }),
         {1, 1, 1}, {1, 0, 0}},
        {"photo filter, half density", valued(K::kPhotoFilter, [](Values& v) {
             v.tintColour[0] = 1;
             v.density = 0.5f;
             v.preserveLuminosity = false;
         }),
         {1, 1, 1}, {1, 0.5f, 0.5f}},
        {"photo filter, luminosity kept", valued(K::kPhotoFilter, [](Values& v) {
             v.tintColour[0] = 1;
             v.density = 1;
         }),
         {0.5f, 0.5f, 0.5f}, {0.85f, 0.35f, 0.35f}},
        {"mixer swaps red and green", valued(K::kChannelMixer, [](Values& v) {
             v.mixer[0][0] = 0, v.mixer[0][1] = 100;
             v.mixer[1][0] = 100, v.mixer[1][1] = 0;
         }),
         {1, 0.2f, 0.3f}, {0.2f, 1, 0.3f}},
        {"mixer constant", valued(K::kChannelMixer, [](Values& v) { v.mixer[0][4] = 50; }), {0.2f, 0.2f, 0.2f},
         {0.7f, 0.2f, 0.2f}},
        {"mixer monochrome", valued(K::kChannelMixer, [](Values& v) {
             v.monochrome = true;
             v.mixer[0][0] = 30, v.mixer[0][1] = 59, v.mixer[0][2] = 11;
         }),
         {1, 0, 0}, {0.3f, 0.3f, 0.3f}},
        // Reds +100 cyan on (0.8, 0.2, 0.2), 0.6 a red: absolutely the whole
        // ink, clipped at 0.8; relatively the 0.2 of ink there is.
        {"selective, absolute", valued(K::kSelectiveColour, [](Values& v) {
             v.absolute = true;
             v.selective[1][0] = 100;
         }),
         {0.8f, 0.2f, 0.2f}, {0.32f, 0.2f, 0.2f}},
        {"selective, relative", valued(K::kSelectiveColour, [](Values& v) { v.selective[1][0] = 100; }),
         {0.8f, 0.2f, 0.2f}, {0.68f, 0.2f, 0.2f}},
        {"selective, blues leave red alone", valued(K::kSelectiveColour, [](Values& v) {
             v.absolute = true;
             v.selective[5][0] = 100;
         }),
         {1, 0, 0}, {1, 0, 0}},
        {"vibrance leaves grey", valued(K::kVibrance, [](Values& v) { v.vibrance = 100; }), {0.5f, 0.5f, 0.5f},
         {0.5f, 0.5f, 0.5f}},
        {"vibrance +100", valued(K::kVibrance, [](Values& v) { v.vibrance = 100; }), {1, 0.5f, 0.5f}, {1, 0, 0}},
        {"vibrance's saturation -100", valued(K::kVibrance, [](Values& v) { v.saturation = -100; }), {1, 0, 0},
         {0.5f, 0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        std::vector<float> out(c.in.size(), -1);
        Adjust(c.f, c.in.data(), int(c.in.size()), out.data());
        for (size_t i = 0; i < c.want.size(); ++i) EXPECT_NEAR(out[i], c.want[i], 2e-3f) << c.what << ", sample " << i;
    }
}

Adjustment Invert(uint8_t opacity = 255) {
    Adjustment a;
    a.function.kind = AdjustmentKind::kInvert;
    a.opacity = opacity;
    return a;
}

Adjustment Hidden(Adjustment a) {
    a.visible = false;
    return a;
}

Adjustment ClippedAdjustment(Adjustment a) {
    a.clipped = true;
    return a;
}

TEST(RenderStack, AdjustmentsChangeWhatLiesBelowThem) {
    const float k = kHalf;
    RunCases({
        {"over a layer, and nothing over transparency",
         [](Compositor& c, Layers& l) {
             c.AddLayer(l.Grey(0, {51, 204, 0}, {255, 128, 0}));
             c.AddAdjustment(Invert());
         },
         {{0.8f, 1}, {0.2f, k}, {0, 0}}},
        // 0.2 + (0.8 - 0.2) k.
        {"opacity 128", [](Compositor& c, Layers& l) {
             c.AddLayer(l.Grey(0, {51, 51}));
             c.AddAdjustment(Invert(128));
         },
         {{0.2f + 0.6f * k, 1}, {0.2f + 0.6f * k, 1}}},
        {"fill opacity too",
         [](Compositor& c, Layers& l) {
             c.AddLayer(l.Grey(0, {51}));
             Adjustment a = Invert(128);
             a.fillOpacity = 128;
             c.AddAdjustment(a);
         },
         {{0.2f + 0.6f * k * k, 1}}},
        {"through a mask",
         [](Compositor& c, Layers& l) {
             c.AddLayer(l.Grey(0, {51, 51}));
             Adjustment a = Invert();
             a.masks = {l.HidePixel(1)};
             c.AddAdjustment(a);
         },
         {{0.8f, 1}, {0.2f, 1}}},
        // Multiply of 0.2 by its inverse 0.8 = 0.16.
        {"in its blend mode",
         [](Compositor& c, Layers& l) {
             c.AddLayer(l.Grey(0, {51}));
             Adjustment a = Invert();
             a.mode = BlendMode::kMultiply;
             c.AddAdjustment(a);
         },
         {{0.16f, 1}}},
        {"hidden", [](Compositor& c, Layers& l) {
             c.AddLayer(l.Grey(0, {51}));
             c.AddAdjustment(Hidden(Invert()));
         },
         {{0.2f, 1}}},
        // The clipping group below is composited first, then adjusted:
        // 0.4 over 0.2 at x 0 gives 0.6.
        {"over a clipping group",
         [](Compositor& c, Layers& l) {
             c.AddLayer(l.Grey(0, {51, 51}));
             c.AddLayer(Clipped(l.Grey(0, {102})));
             c.AddAdjustment(Invert());
         },
         {{0.6f, 1}, {0.8f, 1}}},
        // Clipped: the base (0.4 at x 1, alpha k) alone, which then
        // composites over 0.2: 0.6 k + 0.2 (1 - k). x 0 stays.
        {"clipped to a base",
         [](Compositor& c, Layers& l) {
             c.AddLayer(l.Grey(0, {51, 51}));
             c.AddLayer(l.Grey(1, {102}, {128}));
             c.AddAdjustment(ClippedAdjustment(Invert()));
         },
         {{0.2f, 1}, {0.6f * k + 0.2f * (1 - k), 1}}},
        {"hidden, clipped to a base",
         [](Compositor& c, Layers& l) {
             c.AddLayer(l.Grey(0, {51, 51}));
             c.AddLayer(l.Grey(1, {102}, {128}));
             c.AddAdjustment(ClippedAdjustment(Hidden(Invert())));
         },
         {{0.2f, 1}, {0.4f * k + 0.2f * (1 - k), 1}}},
        {"clipped to a hidden base",
         [](Compositor& c, Layers& l) {
             c.AddLayer(l.Grey(0, {51}));
             Layer base = l.Grey(0, {102});
             base.visible = false;
             c.AddLayer(base);
             c.AddAdjustment(ClippedAdjustment(Invert()));
         },
         {{0.2f, 1}}},
        {"layers clipped to a hidden adjustment are hidden",
         [](Compositor& c, Layers& l) {
             c.AddLayer(l.Grey(0, {51}));
             c.AddAdjustment(Hidden(Invert()));
             c.AddLayer(Clipped(l.Grey(0, {204})));
         },
         {{0.2f, 1}}},
        // Isolated: the group's own contents (0.4 at x 1) only.
        {"inside an isolated group",
         [](Compositor& c, Layers& l) {
             c.AddLayer(l.Grey(0, {51, 51}));
             c.OpenGroup(BlendMode::kNormal, true);
             c.AddLayer(l.Grey(1, {102}));
             c.AddAdjustment(Invert());
             c.CloseGroup(GroupEnd{});
         },
         {{0.2f, 1}, {0.6f, 1}}},
        // Pass-through: the backdrop too; the group's opacity k mixes the
        // result with the backdrop as it was: 0.2 + 0.6 k, 0.4 + 0.2 k.
        {"inside a pass-through group at opacity 128",
         [](Compositor& c, Layers& l) {
             c.AddLayer(l.Grey(0, {51, 102}));
             c.OpenGroup(BlendMode::kPassThrough, true);
             c.AddAdjustment(Invert());
             GroupEnd end;
             end.opacity = 128;
             c.CloseGroup(end);
         },
         {{0.2f + 0.6f * k, 1}, {0.4f + 0.2f * k, 1}}},
        {"inside a hidden group",
         [](Compositor& c, Layers& l) {
             c.AddLayer(l.Grey(0, {51}));
             c.OpenGroup(BlendMode::kPassThrough, false);
             c.AddAdjustment(Invert());
             c.CloseGroup(GroupEnd{});
         },
         {{0.2f, 1}}},
    });
}

}  // namespace
