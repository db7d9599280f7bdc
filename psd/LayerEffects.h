#pragma once
// Layer effects (the layer style): what each effect of a layer is, from the
// effects descriptor (lfx2, or lmfx where one kind holds several effects),
// or from the older binary block (lrFX).
// The pixels they paint are worked out by the renderer.

#include <cstdint>
#include <vector>

#include "psd/Adjustments.h"
#include "psd/Descriptor.h"
#include "psd/DescriptorColour.h"
#include "psd/Gradient.h"
#include "psd/Patterns.h"

namespace varnock {

// In the order the editor draws them, bottom first.
enum class EffectKind : uint8_t {
    kDropShadow, kOuterGlow, kPatternOverlay, kGradientOverlay, kColourOverlay, kSatin, kInnerGlow, kInnerShadow,
    kStroke, kBevelEmboss,
};
inline constexpr int kEffectKindCount = 10;

// Whether a contour's points are the editor's linear default, (0, 0) to
// (255, 255) with nothing between, or none: a curve that changes nothing.
bool IsLinearContour(const std::vector<PsdCurvePoint>& points);

// The name of a kind as the manifest gives it ("dropShadow", ...).
const char* EffectKindName(EffectKind kind);

// A bevel's style and technique as the file names them; kNone where the
// effect names no style.
enum class BevelStyleName : uint8_t { kNone, kOuterBevel, kInnerBevel, kEmboss, kPillowEmboss, kStrokeEmboss };
enum class BevelTechniqueName : uint8_t { kSmooth, kChiselHard, kChiselSoft };

// A bevel's highlight or shadow: how it blends, its colour and opacity.
struct BevelLight {
    char blendKey[4] = {'n', 'o', 'r', 'm'};
    PsdColour colour;
    double opacity = 75;
};

enum class StrokePlacement : uint8_t { kOutside, kInside, kCentre };
enum class StrokePaint : uint8_t { kColour, kGradient, kPattern };

// One effect. Sizes are in pixels, before the style's scale; percentages
// 0..100. `object` is the effect's own descriptor, which holds what a
// gradient or a pattern needs.
struct PsdEffect {
    EffectKind kind = EffectKind::kDropShadow;
    bool enabled = false;
    char blendKey[4] = {'n', 'o', 'r', 'm'};  // as a layer record's key
    double opacity = 100;
    PsdColour colour;
    // Shadows: the light's angle (degrees), or the document's with
    // useGlobalLight; distance, spread (choke for inner ones) and size.
    bool useGlobalLight = true;
    double angle = 120;
    double distance = 0;
    double spread = 0;
    double size = 0;
    bool knocksOut = true;  // drop shadow: the layer knocks it out
    // Glows: technique (precise or softer), range, the inner glow's source.
    bool precise = false;
    double range = 50;
    bool fromCentre = false;
    // Stroke.
    StrokePlacement placement = StrokePlacement::kOutside;
    StrokePaint paint = StrokePaint::kColour;
    // Satin: whether it is inverted.
    bool invert = false;
    // The effect's contour: the points of its curve as the editor stores
    // them (TrnS; a satin's MpgS), none where the file gives none.
    std::vector<PsdCurvePoint> contour;
    // Bevel and emboss: its style and technique, up or down, depth
    // (percent), the light's altitude (degrees; the document's with
    // useGlobalLight), soften (pixels), its highlight and shadow, the gloss
    // contour (TrnS, points as `contour` holds them) and, where the file
    // turns it on, the surface's contour (MpgS, in `contour`). A texture is
    // not drawn.
    BevelStyleName bevelStyle = BevelStyleName::kNone;
    BevelTechniqueName technique = BevelTechniqueName::kSmooth;
    bool up = true;
    double depth = 100;
    double altitude = 30;
    double soften = 0;
    BevelLight highlight, shadow;
    std::vector<PsdCurvePoint> gloss;
    bool textured = false;
    // A gradient overlay's, or a stroke's painted with a gradient: the
    // gradient and its geometry.
    PsdGradientFill gradient;
    // A pattern overlay's, or a stroke's painted with a pattern: where the
    // pattern lies, when the effect names one (hasPattern).
    bool hasPattern = false;
    PsdPatternPlacement pattern;
};

struct PsdLayerEffects {
    bool present = false;
    bool enabled = true;   // the style's master switch
    double scale = 100;    // percent, scales every size
    std::vector<PsdEffect> effects;

    bool AnyEnabled() const;
};

// Reads an lfx2 or lmfx block's data: an object-effects version, a
// descriptor version, the descriptor. False where none could be read.
bool ReadLayerEffects(const uint8_t* data, size_t size, PsdLayerEffects& out);

// Reads the older lrFX block: drop and inner shadow, outer and inner glow,
// bevel and colour overlay in fixed binary layouts. The file's writer keeps
// it beside lfx2 for older readers; it is read only where neither lfx2 nor
// lmfx is there. False where nothing could be read.
bool ReadLegacyLayerEffects(const uint8_t* data, size_t size, PsdLayerEffects& out);

}  // namespace varnock
