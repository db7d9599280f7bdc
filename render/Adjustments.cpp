#include "render/Adjustments.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace varnock::render {
namespace {

// Levels are on 0..255 whatever the depth; a sample a rounding error below
// a level still reaches it.
constexpr float kLevelSlack = 1e-3f;

float Clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

// The pixel's luminance, 0..1, as threshold weighs it: Rec. 601 weights of
// RGB; CMYK's inks each darkened by black first (the stored samples are
// inverted inks, so their products are the RGB).
float Luminance(const float* in, int n) {
    if (n == 3) return 0.299f * in[0] + 0.587f * in[1] + 0.114f * in[2];
    if (n == 4) return (0.299f * in[0] + 0.587f * in[1] + 0.114f * in[2]) * in[3];
    return in[0];
}

// White where the luminance reaches the level, else black (no ink, or all
// inks, in CMYK).
void Threshold(const AdjustmentFunction& f, const float* in, int n, float* out) {
    const float white = Luminance(in, n) * 255 + kLevelSlack >= float(f.level) ? 1.0f : 0.0f;
    for (int c = 0; c < n; ++c) out[c] = white;
}

// Each sample falls in one of `level` bins of equal width, which map evenly
// onto 0..1. On the stored samples: in CMYK, the inverted inks.
void Posterize(const AdjustmentFunction& f, const float* in, int n, float* out) {
    const float levels = float(std::max(f.level, 2));
    for (int c = 0; c < n; ++c) {
        const float bin = std::min(std::floor(in[c] * levels + kLevelSlack / 255), levels - 1);
        out[c] = bin / (levels - 1);
    }
}

void Invert(const AdjustmentFunction&, const float* in, int n, float* out) {
    for (int c = 0; c < n; ++c) out[c] = 1 - in[c];
}

// The legacy algorithm: brightness shifts each sample by brightness / 255;
// contrast scales it about the middle, by 1 + contrast / 100 when it lowers
// contrast and 1 / (1 - contrast / 100) when it raises it. Raising contrast
// comes after the shift, lowering it before.
void BrightnessContrast(const AdjustmentFunction& f, const float* in, int n, float* out) {
    const float shift = float(f.brightness) / 255;
    const float contrast = float(std::clamp(f.contrast, -100, 100)) / 100;
    const float slope = contrast > 0 ? 1 / std::max(1 - contrast, 1.0f / 512) : 1 + contrast;
    for (int c = 0; c < n; ++c) {
        if (contrast > 0) {
            out[c] = Clamp01((Clamp01(in[c] + shift) - 0.5f) * slope + 0.5f);
        } else {
            out[c] = Clamp01((in[c] - 0.5f) * slope + 0.5f + shift);
        }
    }
}

// The luminance, 0..1, as an index into the gradient's table; no table
// leaves the pixel as it is.
void GradientMap(const AdjustmentFunction& f, const float* in, int n, float* out) {
    if (!f.gradient || f.gradient->channels() != n) {
        std::copy(in, in + n, out);
        return;
    }
    const float luminance = Luminance(in, n);
    const float* colour = f.gradient->Colour(GradientTable::Index(f.reverse ? 1 - luminance : luminance));
    std::copy(colour, colour + n, out);
}

using Function = void (*)(const AdjustmentFunction&, const float*, int, float*);

// By AdjustmentKind.
constexpr Function kFunctions[] = {nullptr, Threshold, Posterize, Invert, BrightnessContrast, GradientMap};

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
