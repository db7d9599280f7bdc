#pragma once
// Adjustment layers' functions: each changes one pixel's colour, whatever
// lies below the layer, and leaves its alpha alone.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "psd/Adjustments.h"
#include "psd/IccToneCurve.h"
#include "render/Gradient.h"

namespace varnock::render {

// Brightness/contrast is the editor's legacy algorithm; kBrightness its
// current one. The kinds after it take their values from `values`.
enum class AdjustmentKind : uint8_t {
    kNone,
    kThreshold,
    kPosterize,
    kInvert,
    kBrightnessContrast,
    kBrightness,
    kLevels,
    kCurves,
    kExposure,
    kVibrance,
    kHueSaturation,
    kColourBalance,
    kBlackAndWhite,
    kPhotoFilter,
    kChannelMixer,
    kSelectiveColour,
    kGradientMap,
};

// One adjustment and the values its block gives.
struct AdjustmentFunction {
    AdjustmentKind kind = AdjustmentKind::kNone;
    int level = 128;         // threshold: 1..255; posterize: the levels, 2..255
    int codes = 256;         // the codes of the document's depth; 0 for float samples
    int brightness = 0;      // brightness/contrast: -100..100
    int contrast = 0;        // -100..100
    PsdAdjustmentValues values;
    // Brightness, levels, curves and exposure, by PrepareTables: per channel
    // (the composite first) kTableSize + 1 outputs at evenly spaced inputs;
    // an empty table leaves its channel alone.
    std::array<std::vector<float>, 5> tables;
    // Gradient map: the pixel's luminance picks the gradient's colour (its
    // opacity stops are not used); `reverse` runs it from white to black.
    std::shared_ptr<const GradientTable> gradient;
    bool reverse = false;
    // Exposure works in linear light: through this tone curve (the grey
    // profile's, kToneCurveSteps + 1 values by GreyToneCurve) where it has
    // one, through a 2.2 power with a straight toe where it is empty.
    std::vector<float> toneCurve;
};

constexpr int kTableSize = 1024;

// Fills `f.tables` from its values, for the kinds that map samples through
// them; to be called once the kind and values are set.
void PrepareTables(AdjustmentFunction& f);

// The curve through `points` (inputs and outputs 0..255) as the editor draws
// it: a natural cubic spline, level beyond the end points; 0..1 at `x` 0..1.
[[nodiscard]] float CurveAt(const std::vector<PsdCurvePoint>& points, float x);

// Applies `f` to `n` colour samples, 0..1 as stored (n 1 grey, 3 RGB, 4 CMYK
// with 1 no ink), from `in` into `out`.
void Adjust(const AdjustmentFunction& f, const float* in, int n, float* out);

}  // namespace varnock::render
