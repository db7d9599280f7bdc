#include "render/Adjustments.h"

#include <algorithm>
#include <cmath>

namespace varnock::render {
namespace {

// Levels are on 0..255 whatever the depth; a sample a rounding error below
// a level still reaches it.
constexpr float kLevelSlack = 1e-3f;

float Clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

// The pixel's luminance, 0..1, as threshold weighs it.
float Luminance(const float* in, int n) {
    if (n == 3) return 0.299f * in[0] + 0.587f * in[1] + 0.114f * in[2];
    return in[0];
}

void Threshold(const AdjustmentFunction& f, const float* in, int n, float* out) {
    const float white = Luminance(in, n) * 255 + kLevelSlack >= float(f.level) ? 1.0f : 0.0f;
    for (int c = 0; c < n; ++c) out[c] = white;
}

void Posterize(const AdjustmentFunction& f, const float* in, int n, float* out) {
    const float steps = float(std::max(f.level, 2) - 1);
    for (int c = 0; c < n; ++c) out[c] = std::round(in[c] * steps) / steps;
}

void Invert(const AdjustmentFunction&, const float* in, int n, float* out) {
    for (int c = 0; c < n; ++c) out[c] = 1 - in[c];
}

void BrightnessContrast(const AdjustmentFunction& f, const float* in, int n, float* out) {
    const float brightness = float(f.brightness) / 255;
    const float contrast = float(f.contrast) / 100;
    const float slope = contrast >= 0 ? 1 / std::max(1 - contrast, 1e-3f) : 1 + contrast;
    for (int c = 0; c < n; ++c) out[c] = Clamp01((in[c] + brightness - 0.5f) * slope + 0.5f);
}

using Function = void (*)(const AdjustmentFunction&, const float*, int, float*);

// By AdjustmentKind.
constexpr Function kFunctions[] = {nullptr, Threshold, Posterize, Invert, BrightnessContrast};

}  // namespace

void Adjust(const AdjustmentFunction& f, const float* in, int n, float* out) {
    const Function function = kFunctions[size_t(f.kind)];
    if (function == nullptr) {
        std::copy(in, in + n, out);
        return;
    }
    function(f, in, n, out);
}

}  // namespace varnock::render
