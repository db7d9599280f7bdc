// Which layer effects the renderer draws, by kind and settings: what the
// manifest claims as rendered and what the walk composites both follow it.

#include <gtest/gtest.h>

#include <string>

#include "psd/LayerEffects.h"
#include "psd/PsdDocument.h"
#include "render/document/DocumentRenderer.h"

namespace varnock {
namespace {

// Builds an effect from the few settings the table of cases varies; everything not set here keeps
// the default of PsdEffect. The default arguments give a linear contour, an RGB colour and colour
// paint, so a row names only what it changes. Bevel starts from the same base.
PsdEffect Effect(EffectKind kind, bool linear = true, const std::string& colourModel = "RGBC",
                 StrokePaint paint = StrokePaint::kColour) {
    PsdEffect effect;
    effect.kind = kind;
    // Switched on in every row, so an expected false comes from the kind or its settings, not from
    // an effect that is turned off.
    effect.enabled = true;
    // Each pair puts the output first: input 0 gives 0, input 128 gives 255 and input 255 gives 0
    // again. Swapping the two numbers would describe a different curve.
    if (!linear) effect.contour = {{0, 0}, {255, 128}, {0, 255}};  // a cone: output, input
    effect.colour.model = colourModel;
    // Only the stroke rows pass anything but the default here.
    effect.paint = paint;
    return effect;
}

PsdEffect Bevel(BevelStyleName style, BevelTechniqueName technique = BevelTechniqueName::kSmooth,
                bool textured = false) {
    // Keeps the linear contour and the enabled flag of Effect. The row with no style named calls
    // Effect directly instead, which leaves bevelStyle at its default.
    PsdEffect effect = Effect(EffectKind::kBevelEmboss);
    effect.bevelStyle = style;
    effect.technique = technique;
    effect.textured = textured;
    // A bevel carries two colours of its own besides effect.colour. Giving both the same model in
    // every row leaves style, technique and texture as the only differences between bevel rows.
    effect.highlight.colour.model = effect.shadow.colour.model = "RGBC";
    return effect;
}

// Asks the predicate alone and composites no pixels, so a change in what the renderer supports
// must be matched by a row's expected value here.
TEST(RenderEffectRows, WhichKindsAndSettingsAreDrawn) {
    struct Case {
        const char* what;
        PsdEffect effect;
        bool drawn;
    };
    // Shared by all rows; the pattern overlay and pattern stroke rows expect false because of it.
    const PsdDocument document;  // holds no pattern
    const Case cases[] = {
        {"drop shadow", Effect(EffectKind::kDropShadow), true},
        {"drop shadow, curved contour", Effect(EffectKind::kDropShadow, false), true},
        {"drop shadow, a gradient for colour", Effect(EffectKind::kDropShadow, true, ""), false},
        {"inner shadow", Effect(EffectKind::kInnerShadow), true},
        {"inner shadow, curved contour", Effect(EffectKind::kInnerShadow, false), true},
        {"outer glow", Effect(EffectKind::kOuterGlow), true},
        {"outer glow, a gradient for colour", Effect(EffectKind::kOuterGlow, true, ""), false},
        {"inner glow", Effect(EffectKind::kInnerGlow), true},
        {"inner glow, curved contour", Effect(EffectKind::kInnerGlow, false), true},
        // Contours are drawn, and overlays have none.
        {"colour overlay", Effect(EffectKind::kColourOverlay, false), true},
        {"gradient overlay", Effect(EffectKind::kGradientOverlay, false, ""), true},
        {"pattern overlay, the pattern missing", Effect(EffectKind::kPatternOverlay), false},
        {"colour stroke", Effect(EffectKind::kStroke, false), true},
        {"gradient stroke", Effect(EffectKind::kStroke, true, "", StrokePaint::kGradient), true},
        {"pattern stroke, the pattern missing", Effect(EffectKind::kStroke, true, "", StrokePaint::kPattern), false},
        {"satin, any contour", Effect(EffectKind::kSatin, false), true},
        {"satin, a gradient for colour", Effect(EffectKind::kSatin, true, ""), false},
        {"bevel and emboss, no style named", Effect(EffectKind::kBevelEmboss), false},
        {"inner bevel", Bevel(BevelStyleName::kInnerBevel), true},
        {"pillow emboss, chiselled hard", Bevel(BevelStyleName::kPillowEmboss, BevelTechniqueName::kChiselHard), true},
        {"emboss, chiselled soft", Bevel(BevelStyleName::kEmboss, BevelTechniqueName::kChiselSoft), false},
        {"stroke emboss", Bevel(BevelStyleName::kStrokeEmboss), false},
        {"outer bevel with a texture", Bevel(BevelStyleName::kOuterBevel, BevelTechniqueName::kSmooth, true), false},
    };
    // EXPECT_EQ does not stop at a mismatch, so one run reports every row that disagrees, each by
    // its label.
    for (const Case& c : cases) EXPECT_EQ(render::DrawsEffect(document, c.effect), c.drawn) << c.what;
}

}  // namespace
}  // namespace varnock
