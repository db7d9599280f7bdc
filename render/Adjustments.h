#pragma once
// Adjustment layers' functions: each changes one pixel's colour, whatever
// lies below the layer, and leaves its alpha alone.

#include <cstdint>
#include <memory>

#include "render/Gradient.h"

namespace varnock::render {

// Brightness/contrast is the editor's legacy algorithm.
enum class AdjustmentKind : uint8_t { kNone, kThreshold, kPosterize, kInvert, kBrightnessContrast,
                                          kGradientMap };

// One adjustment and the values its block gives.
struct AdjustmentFunction {
    AdjustmentKind kind = AdjustmentKind::kNone;
    int level = 128;         // threshold: 1..255; posterize: the levels, 2..255
    int brightness = 0;      // brightness/contrast: -100..100
    int contrast = 0;        // -100..100
    // Gradient map: the pixel's luminance picks the gradient's colour (its
    // opacity stops are not used); `reverse` runs it from white to black.
    std::shared_ptr<const GradientTable> gradient;
    bool reverse = false;
};

// Applies `f` to `n` colour samples, 0..1 as stored (n 1 grey, 3 RGB, 4 CMYK
// with 1 no ink), from `in` into `out`.
void Adjust(const AdjustmentFunction& f, const float* in, int n, float* out);

}  // namespace varnock::render
