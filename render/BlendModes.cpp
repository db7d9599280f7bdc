#include "render/BlendModes.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace varnock::render {
namespace {

using PixelFn = void (*)(const float* cb, const float* cs, int n, float* out);

float Clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

// Separable modes: one function of (backdrop, source) per channel.
float Normal(float, float cs) { return cs; }
float Multiply(float cb, float cs) { return cb * cs; }
float Screen(float cb, float cs) { return cb + cs - cb * cs; }
float Darken(float cb, float cs) { return std::min(cb, cs); }
float Lighten(float cb, float cs) { return std::max(cb, cs); }
float HardLight(float cb, float cs) {
    return cs <= 0.5f ? Multiply(cb, 2 * cs) : Screen(cb, 2 * cs - 1);
}
float Overlay(float cb, float cs) { return HardLight(cs, cb); }
float ColorDodge(float cb, float cs) {
    if (cb <= 0) return 0;
    if (cs >= 1) return 1;
    return std::min(1.0f, cb / (1 - cs));
}
float ColorBurn(float cb, float cs) {
    if (cb >= 1) return 1;
    if (cs <= 0) return 0;
    return 1 - std::min(1.0f, (1 - cb) / cs);
}
// The editor's soft light takes the square root of the backdrop over the
// whole lighter half; W3C's uses a polynomial below a backdrop of 0.25.
float SoftLight(float cb, float cs) {
    if (cs <= 0.5f) return cb - (1 - 2 * cs) * cb * (1 - cb);
    return cb + (2 * cs - 1) * (std::sqrt(cb) - cb);
}
float Difference(float cb, float cs) { return std::fabs(cb - cs); }
float Exclusion(float cb, float cs) { return cb + cs - 2 * cb * cs; }
float LinearBurn(float cb, float cs) { return std::max(0.0f, cb + cs - 1); }
float LinearDodge(float cb, float cs) { return std::min(1.0f, cb + cs); }
// Colour burn below half the source, colour dodge above, each at twice the
// strength. The source decides at its ends: white dodges even a black
// backdrop to white, black burns even a white one to black.
float VividLight(float cb, float cs) {
    if (cs <= 0) return 0;
    if (cs >= 1) return 1;
    if (cs <= 0.5f) return ColorBurn(cb, 2 * cs);
    return ColorDodge(cb, 2 * cs - 1);
}
float LinearLight(float cb, float cs) { return Clamp01(cb + 2 * cs - 1); }
float PinLight(float cb, float cs) {
    return cs <= 0.5f ? std::min(cb, 2 * cs) : std::max(cb, 2 * cs - 1);
}
// White where backdrop and source add up past white, black where they
// fall short. Where they add up to white exactly the backdrop stays: the
// limit of the editor's ramp (cb - f (1 - cs)) / (1 - f) as fill f nears
// full. The margin takes 8-bit pairs that sum to 255 as exact whatever the
// float rounding of their quotients.
float HardMix(float cb, float cs) {
    const float excess = cb + cs - 1;
    if (excess > 1e-6f) return 1;
    if (excess < -1e-6f) return 0;
    return cb;
}
float Subtract(float cb, float cs) { return std::max(0.0f, cb - cs); }
// A black source turns all but a black backdrop white.
float Divide(float cb, float cs) {
    if (cs <= 0) return cb <= 0 ? 0.0f : 1.0f;
    return std::min(1.0f, cb / cs);
}

template <float (*F)(float, float)>
void PerChannel(const float* cb, const float* cs, int n, float* out) {
    for (int i = 0; i < n; ++i) out[i] = F(cb[i], cs[i]);
}

// Darker and lighter colour keep one pixel whole, the one of lower (higher)
// luminosity, 0.3 R + 0.59 G + 0.11 B; the backdrop wins a tie. Grey is
// its own luminosity, and CMYK as stored weighs its C, M, Y as R, G, B,
// with the lack of black (K as stored) scaling them.
float PixelLuminosity(const float* c, int n) {
    if (n < 3) return c[0];
    const float lum = 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2];
    return n > 3 ? lum * c[3] : lum;
}
void DarkerColor(const float* cb, const float* cs, int n, float* out) {
    const float* pick = PixelLuminosity(cs, n) < PixelLuminosity(cb, n) ? cs : cb;
    std::copy(pick, pick + n, out);
}
void LighterColor(const float* cb, const float* cs, int n, float* out) {
    const float* pick = PixelLuminosity(cs, n) > PixelLuminosity(cb, n) ? cs : cb;
    std::copy(pick, pick + n, out);
}

// The W3C non-separable helpers, on three channels.
using Rgb = std::array<float, 3>;
float Lum(const Rgb& c) { return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2]; }
Rgb ClipColor(Rgb c) {
    float l = Lum(c);
    float lo = std::min({c[0], c[1], c[2]});
    float hi = std::max({c[0], c[1], c[2]});
    for (float& v : c) {
        if (lo < 0) v = l + (v - l) * l / (l - lo);
        if (hi > 1) v = l + (v - l) * (1 - l) / (hi - l);
    }
    return c;
}
Rgb SetLum(Rgb c, float l) {
    float d = l - Lum(c);
    for (float& v : c) v += d;
    return ClipColor(c);
}
float Sat(const Rgb& c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }
Rgb SetSat(Rgb c, float s) {
    int hi = 0, lo = 0;
    for (int i = 1; i < 3; ++i) {
        if (c[i] > c[hi]) hi = i;
        if (c[i] < c[lo]) lo = i;
    }
    if (hi == lo) return {0, 0, 0};  // grey: no hue to scale
    int mid = 3 - hi - lo;
    Rgb out{};
    out[mid] = (c[mid] - c[lo]) * s / (c[hi] - c[lo]);
    out[hi] = s;
    out[lo] = 0;
    return out;
}

Rgb HueOf(const Rgb& b, const Rgb& s) { return SetLum(SetSat(s, Sat(b)), Lum(b)); }
Rgb SaturationOf(const Rgb& b, const Rgb& s) { return SetLum(SetSat(b, Sat(s)), Lum(b)); }
Rgb ColorOf(const Rgb& b, const Rgb& s) { return SetLum(s, Lum(b)); }
Rgb LuminosityOf(const Rgb& b, const Rgb& s) { return SetLum(b, Lum(s)); }

// Grey has no hue or saturation: hue, saturation and colour keep the
// backdrop, luminosity takes the source. In CMYK the stored C, M, Y (1 is no
// ink) stand in for R, G, B, and black stays with the side that gives the
// luminosity.
template <Rgb (*F)(const Rgb&, const Rgb&), bool kSourceLuminosity>
void NonSeparable(const float* cb, const float* cs, int n, float* out) {
    if (n < 3) {
        out[0] = kSourceLuminosity ? cs[0] : cb[0];
        return;
    }
    Rgb r = F(Rgb{cb[0], cb[1], cb[2]}, Rgb{cs[0], cs[1], cs[2]});
    for (int i = 0; i < 3; ++i) out[i] = Clamp01(r[i]);
    if (n > 3) out[3] = kSourceLuminosity ? cs[3] : cb[3];
}

struct ModeRow {
    std::string_view key;
    PixelFn blend;
};

// Indexed by BlendMode.
constexpr ModeRow kModes[kBlendModeCount] = {
    {"pass", PerChannel<Normal>},
    {"norm", PerChannel<Normal>},
    {"diss", PerChannel<Normal>},
    {"dark", PerChannel<Darken>},
    {"mul ", PerChannel<Multiply>},
    {"idiv", PerChannel<ColorBurn>},
    {"lbrn", PerChannel<LinearBurn>},
    {"dkCl", DarkerColor},
    {"lite", PerChannel<Lighten>},
    {"scrn", PerChannel<Screen>},
    {"div ", PerChannel<ColorDodge>},
    {"lddg", PerChannel<LinearDodge>},
    {"lgCl", LighterColor},
    {"over", PerChannel<Overlay>},
    {"sLit", PerChannel<SoftLight>},
    {"hLit", PerChannel<HardLight>},
    {"vLit", PerChannel<VividLight>},
    {"lLit", PerChannel<LinearLight>},
    {"pLit", PerChannel<PinLight>},
    {"hMix", PerChannel<HardMix>},
    {"diff", PerChannel<Difference>},
    {"smud", PerChannel<Exclusion>},
    {"fsub", PerChannel<Subtract>},
    {"fdiv", PerChannel<Divide>},
    {"hue ", NonSeparable<HueOf, false>},
    {"sat ", NonSeparable<SaturationOf, false>},
    {"colr", NonSeparable<ColorOf, false>},
    {"lum ", NonSeparable<LuminosityOf, true>},
};

}  // namespace

BlendMode BlendModeFromKey(std::string_view key) {
    for (int i = 0; i < kBlendModeCount; ++i) {
        if (kModes[i].key == key) return static_cast<BlendMode>(i);
    }
    return BlendMode::kNormal;
}

std::string_view BlendModeKey(BlendMode mode) { return kModes[static_cast<int>(mode)].key; }

void Blend(BlendMode mode, const float* cb, const float* cs, int n, float* out) {
    kModes[static_cast<int>(mode)].blend(cb, cs, n, out);
}

}  // namespace varnock::render
