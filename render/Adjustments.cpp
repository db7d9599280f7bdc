#include "render/Adjustments.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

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

// Each sample falls in one of `level` bins of equal width over the codes of
// the document's depth (in 8 bits, code 85 is still in the first of 3 bins,
// 86 in the second), which map evenly onto the codes, rounded down (127 the
// middle of 3 in 8 bits). Without codes (32 bits) the bins are on 0..1. On
// the stored samples: in CMYK, the inverted inks.
void Posterize(const AdjustmentFunction& f, const float* in, int n, float* out) {
    const float levels = float(std::max(f.level, 2));
    const bool codes = f.codes > 1;
    const float top = codes ? float(f.codes - 1) : 1.0f;
    const float width = codes ? float(f.codes) / levels : 1 / levels;
    const float slack = codes ? kLevelSlack : kLevelSlack / 255;  // of a code, of an 8-bit one
    for (int c = 0; c < n; ++c) {
        const float code = Clamp01(in[c]) * top;
        const float bin = std::min(std::floor((code + slack) / width), levels - 1);
        const float level = bin * top / (levels - 1);
        out[c] = (codes ? std::floor(level + slack) : level) / top;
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

// RGB from the stored samples: grey alike in all three; CMYK's inverted
// inks darkened by black.
void ToRgb(const float* in, int n, float (&rgb)[3]) {
    for (int c = 0; c < 3; ++c) rgb[c] = n == 1 ? in[0] : n == 4 ? in[c] * in[3] : in[c];
}

// Back to the stored samples: grey by the luminance; CMYK with as much
// black as the brightest component leaves.
void FromRgb(const float (&rgb)[3], int n, float* out) {
    float v[3];
    for (int c = 0; c < 3; ++c) v[c] = Clamp01(rgb[c]);
    if (n == 1) {
        out[0] = Clamp01(0.299f * v[0] + 0.587f * v[1] + 0.114f * v[2]);
    } else if (n == 4) {
        const float k = std::max({v[0], v[1], v[2]});
        for (int c = 0; c < 3; ++c) out[c] = k > 0 ? v[c] / k : 1.0f;
        out[3] = k;
    } else {
        for (int c = 0; c < 3; ++c) out[c] = v[c];
    }
}

float Lum(const float (&c)[3]) { return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2]; }

// The colour moved to luminosity `l`, its hue kept, brought into gamut
// towards its grey (SetLum of the W3C compositing rules).
void SetLum(float (&c)[3], float l) {
    const float d = l - Lum(c);
    for (float& v : c) v += d;
    const float lum = Lum(c);
    const float lo = std::min({c[0], c[1], c[2]}), hi = std::max({c[0], c[1], c[2]});
    for (float& v : c) {
        if (lo < 0 && lum - lo > 0) v = lum + (v - lum) * lum / (lum - lo);
        if (hi > 1 && hi - lum > 0) v = lum + (v - lum) * (1 - lum) / (hi - lum);
    }
}

// HSL, hue in degrees 0..360.
void RgbToHsl(const float (&c)[3], float& h, float& s, float& l) {
    const float hi = std::max({c[0], c[1], c[2]}), lo = std::min({c[0], c[1], c[2]});
    l = (hi + lo) / 2;
    const float d = hi - lo;
    if (!(d > 0)) {
        h = s = 0;
        return;
    }
    s = l > 0.5f ? d / (2 - hi - lo) : d / (hi + lo);
    if (hi == c[0]) {
        h = (c[1] - c[2]) / d + (c[1] < c[2] ? 6 : 0);
    } else if (hi == c[1]) {
        h = (c[2] - c[0]) / d + 2;
    } else {
        h = (c[0] - c[1]) / d + 4;
    }
    h *= 60;
}

void HslToRgb(float h, float s, float l, float (&c)[3]) {
    h = std::fmod(h, 360.0f);
    if (h < 0) h += 360;
    const float chroma = (1 - std::fabs(2 * l - 1)) * s;
    const float x = chroma * (1 - std::fabs(std::fmod(h / 60, 2.0f) - 1));
    const float m = l - chroma / 2;
    const int sector = std::min(int(h / 60), 5);
    const float table[6][3] = {{chroma, x, 0}, {x, chroma, 0}, {0, chroma, x},
                               {0, x, chroma}, {x, 0, chroma}, {chroma, 0, x}};
    for (int i = 0; i < 3; ++i) c[i] = table[sector][i] + m;
}

// Applies table `t` (kTableSize + 1 points over 0..1) to `v`.
float MapTable(const std::vector<float>& t, float v) {
    const float x = Clamp01(v) * kTableSize;
    const int i = std::min(int(x), kTableSize - 1);
    return t[size_t(i)] + (x - float(i)) * (t[size_t(i) + 1] - t[size_t(i)]);
}

// Brightness, levels, curves and exposure: each stored sample through its
// channel's table, then the composite's. On CMYK's inverted inks, as the
// editor's channels show them.
void MapTables(const AdjustmentFunction& f, const float* in, int n, float* out) {
    for (int c = 0; c < n; ++c) {
        float v = in[c];
        if (!f.tables[size_t(c) + 1].empty()) v = MapTable(f.tables[size_t(c) + 1], v);
        if (!f.tables[0].empty()) v = MapTable(f.tables[0], v);
        out[c] = v;
    }
}

// Vibrance raises the saturation of the less saturated colours more: each
// component moves from the brightest by its distance from the mean (the
// common reconstruction, GPUImage's vibrance); then saturation scales HSL
// saturation.
void Vibrance(const AdjustmentFunction& f, const float* in, int n, float* out) {
    float c[3];
    ToRgb(in, n, c);
    const float hi = std::max({c[0], c[1], c[2]});
    const float mean = (c[0] + c[1] + c[2]) / 3;
    const float amount = (hi - mean) * -3 * f.values.vibrance / 100.0f;
    for (float& v : c) v = Clamp01(v + (hi - v) * amount);
    if (f.values.saturation != 0) {
        float h, s, l;
        RgbToHsl(c, h, s, l);
        HslToRgb(h, Clamp01(s * (1 + f.values.saturation / 100.0f)), l, c);
    }
    FromRgb(c, n, out);
}

// How much of a hue sector's change a hue takes: none outside the sector's
// outer hues, all between its inner ones, linearly between. The sector's
// hues may run past 0 or 360.
float SectorWeight(const PsdHueRange& sector, float h) {
    // The hues as the editor stores them wrap (reds: 315 345 15 45):
    // each made to follow the one before.
    float r[4];
    for (int i = 0; i < 4; ++i) {
        r[i] = float(sector.range[i]);
        while (i > 0 && r[i] < r[i - 1]) r[i] += 360;
    }
    float x = h;
    while (x < r[0]) x += 360;
    while (x - 360 >= r[0]) x -= 360;
    if (x > r[3]) return 0;
    if (x < r[1]) return (x - r[0]) / std::max(r[1] - r[0], 1.0f);
    if (x <= r[2]) return 1;
    return (r[3] - x) / std::max(r[3] - r[2], 1.0f);
}

// Lightness as the master slider applies it: towards black below 0,
// towards white above.
float Lighten(float l, float amount) { return amount < 0 ? l * (1 + amount) : l + amount * (1 - l); }

// The factor hue/saturation's saturation `amount` (-1..1) scales the HSL
// saturation by, in the editor's fixed point: 1 + amount lowering it (in
// 256ths), about 1 / (1 - amount) raising it, 255 at +100.
float SaturationGain(float amount) {
    if (amount <= 0) return 1 - std::trunc(-amount * 256) / 256;
    return std::floor(65280 / (255 - std::trunc(amount * 254))) / 256;
}

float GainOf(float saturation) { return SaturationGain(std::clamp(saturation, -100.0f, 100.0f) / 100); }

// What the sectors make of one colour: their hue shifts and lightness add,
// and so do their saturation gains less 1, each weighted by how far the
// colour lies in the sector.
struct SectorChange {
    float hue = 0;
    float gain = 0;
    float lightness = 0;
};

// A sector's lightness moves each component towards the colour's own
// brightest (raising) or darkest (lowering) one, so that it changes
// colours and leaves greys alone.
void LightenWithin(float (&c)[3], float amount) {
    const float target = amount >= 0 ? std::max({c[0], c[1], c[2]}) : std::min({c[0], c[1], c[2]});
    for (float& v : c) v += (target - v) * std::fabs(amount);
}

// The master lightness towards white or black. Darkening in 8 bits, the
// editor takes the amount in 255ths and the result in codes, and the hue
// that follows from them: a near grey's hue turns with its codes. Its
// lightening keeps the colour's own hue.
void LightenToCodes(float (&c)[3], float amount, int codes) {
    if (codes != 256 || amount > 0) {
        for (float& x : c) x = Lighten(x, amount);
        return;
    }
    const float steps = std::round(std::fabs(amount) * 255) / 255;
    for (float& x : c) x = std::round(Lighten(x, amount < 0 ? -steps : steps) * 255) / 255;
}

// Hue/saturation as the editor's measures. Each sector weighs its sliders
// by how far the colour's original hue lies in it (a grey lies in none);
// the sectors' lightness moves the colour within itself (LightenWithin),
// then the master's towards white or black; the hue is turned by the
// shifts, and the HSL saturation scaled by the master's gain times the
// sectors' (1 plus their weighted gains less 1), the lightness kept.
// Colourising gives every pixel the one hue and saturation, its lightness
// through the colourisation's lightness.
void HueSaturation(const AdjustmentFunction& f, const float* in, int n, float* out) {
    const PsdAdjustmentValues& v = f.values;
    float c[3], h, s, l;
    ToRgb(in, n, c);
    RgbToHsl(c, h, s, l);
    if (v.colourise) {
        HslToRgb(float(v.colourisation.hue), Clamp01(v.colourisation.saturation / 100.0f),
                 Lighten(l, std::clamp<float>(v.colourisation.lightness, -100, 100) / 100), c);
        FromRgb(c, n, out);
        return;
    }
    SectorChange sectors;
    if (s > 0) {
        for (const PsdHueRange& r : v.ranges) {
            const float w = SectorWeight(r, h);
            if (!(w > 0)) continue;
            sectors.hue += w * float(r.hue);
            sectors.gain += w * (GainOf(r.saturation) - 1);
            sectors.lightness += w * float(r.lightness);
        }
    }
    LightenWithin(c, std::clamp(sectors.lightness, -100.0f, 100.0f) / 100);
    LightenToCodes(c, std::clamp<float>(v.master.lightness, -100, 100) / 100, f.codes);
    RgbToHsl(c, h, s, l);
    const float gain = GainOf(v.master.saturation) * std::max(0.0f, 1 + sectors.gain);
    HslToRgb(h + float(v.master.hue) + sectors.hue, s > 0 ? Clamp01(s * gain) : 0.0f, l, c);
    FromRgb(c, n, out);
}

// Colour balance as GIMP models the editor's: each shift acts on a sample
// by how much it is a shadow, midtone or highlight; keeping luminosity puts
// back the original HSL lightness.
void ColourBalance(const AdjustmentFunction& f, const float* in, int n, float* out) {
    constexpr float a = 0.25f, b = 0.333f, scale = 0.7f;
    float c[3], original[3];
    ToRgb(in, n, c);
    std::copy(c, c + 3, original);
    for (int i = 0; i < 3; ++i) {
        const float x = c[i];
        const float shadows = Clamp01((x - b) / -a + 0.5f) * scale;
        const float midtones = Clamp01((x - b) / a + 0.5f) * Clamp01((x + b - 1) / -a + 0.5f) * scale;
        const float highlights = Clamp01((x + b - 1) / a + 0.5f) * scale;
        c[i] = Clamp01(x + shadows * f.values.balance[0][i] / 100.0f + midtones * f.values.balance[1][i] / 100.0f +
                       highlights * f.values.balance[2][i] / 100.0f);
    }
    if (f.values.preserveLuminosity) {
        float h, s, l, h0, s0, l0;
        RgbToHsl(c, h, s, l);
        RgbToHsl(original, h0, s0, l0);
        HslToRgb(h, s, l0, c);
    }
    FromRgb(c, n, out);
}

// Black and white: the darkest component, plus the rest up to the middle
// one weighted by the secondary colour the two brightest make, plus the
// rest up to the brightest weighted by its primary. A tint then takes the
// grey's luminosity.
void BlackAndWhite(const AdjustmentFunction& f, const float* in, int n, float* out) {
    float c[3];
    ToRgb(in, n, c);
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&c](int x, int y) { return c[x] > c[y]; });
    // Weights by primary (R, G, B) and by secondary (yellow R+G, cyan G+B,
    // magenta R+B), in the file's order reds, yellows, greens, cyans,
    // blues, magentas.
    const int primary[3] = {0, 2, 4};
    const int secondary = (order[0] + order[1] == 1) ? 1 : (order[0] + order[1] == 3) ? 3 : 5;
    const float hi = c[order[0]], mid = c[order[1]], lo = c[order[2]];
    const float grey = lo + (mid - lo) * f.values.greyWeights[secondary] / 100.0f +
                       (hi - mid) * f.values.greyWeights[primary[order[0]]] / 100.0f;
    float g[3] = {grey, grey, grey};
    if (f.values.tint) {
        std::copy(f.values.tintColour, f.values.tintColour + 3, g);
        SetLum(g, Clamp01(grey));
    }
    FromRgb(g, n, out);
}

// Photo filter: the colour multiplied in at the density; keeping
// luminosity gives the result the original's.
void PhotoFilter(const AdjustmentFunction& f, const float* in, int n, float* out) {
    float c[3];
    ToRgb(in, n, c);
    const float l = Lum(c);
    for (int i = 0; i < 3; ++i) c[i] += f.values.density * (c[i] * f.values.tintColour[i] - c[i]);
    if (f.values.preserveLuminosity) SetLum(c, l);
    FromRgb(c, n, out);
}

// Channel mixer: each output channel the weighted sum of the inputs plus
// its constant, percents of full scale; monochrome gives all the first
// output. CMYK mixes its inks; grey has nothing to mix.
void ChannelMixer(const AdjustmentFunction& f, const float* in, int n, float* out) {
    if (n == 1) {
        out[0] = in[0];
        return;
    }
    const bool inks = n == 4;
    float x[4];
    for (int c = 0; c < n; ++c) x[c] = inks ? 1 - in[c] : in[c];
    for (int c = 0; c < n; ++c) {
        const int16_t* w = f.values.mixer[f.values.monochrome ? 0 : c];
        float sum = w[4] / 100.0f;
        for (int j = 0; j < n; ++j) sum += w[j] / 100.0f * x[j];
        out[c] = inks ? 1 - Clamp01(sum) : Clamp01(sum);
    }
}

// Selective colour, as the common reconstruction has it: a pixel belongs
// to the sector of its brightest component by how far it outshines the
// middle one (reds, greens, blues), to that of the two brightest by how far
// the middle one outshines the darkest (yellows, cyans, magentas); to
// whites above middle grey, blacks below, neutrals by how little it is
// saturated. Each sector's shift of a component's ink, with black over it,
// is scaled by the belonging, and relative to the ink already there in
// the relative method.
void SelectiveColour(const AdjustmentFunction& f, const float* in, int n, float* out) {
    float c[3];
    ToRgb(in, n, c);
    const float hi = std::max({c[0], c[1], c[2]}), lo = std::min({c[0], c[1], c[2]});
    const float mid = c[0] + c[1] + c[2] - hi - lo;
    float belongs[10] = {};
    // Records: 1 reds, 2 yellows, 3 greens, 4 cyans, 5 blues, 6 magentas.
    if (hi > mid) belongs[hi == c[0] ? 1 : hi == c[1] ? 3 : 5] = hi - mid;
    if (mid > lo) belongs[lo == c[2] ? 2 : lo == c[0] ? 4 : 6] = mid - lo;
    belongs[7] = std::max(0.0f, (lo - 0.5f) * 2);
    belongs[8] = std::max(0.0f, 1 - (std::fabs(hi - 0.5f) + std::fabs(lo - 0.5f)));
    belongs[9] = std::max(0.0f, (0.5f - hi) * 2);
    float result[3];
    for (int i = 0; i < 3; ++i) {
        float change = 0;
        for (int r = 1; r < 10; ++r) {
            if (!(belongs[r] > 0)) continue;
            const float ink = f.values.selective[r][i] / 100.0f, black = f.values.selective[r][3] / 100.0f;
            float delta = (-1 - ink) * black - ink;
            if (!f.values.absolute) delta *= 1 - c[i];
            change += std::clamp(delta, -c[i], 1 - c[i]) * belongs[r];
        }
        result[i] = Clamp01(c[i] + change);
    }
    FromRgb(result, n, out);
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
constexpr Function kFunctions[] = {nullptr,         Threshold,     Posterize,     Invert,          BrightnessContrast,
                                   MapTables,       MapTables,     MapTables,     MapTables,       Vibrance,
                                   HueSaturation,   ColourBalance, BlackAndWhite, PhotoFilter,     ChannelMixer,
                                   SelectiveColour, GradientMap};
static_assert(sizeof kFunctions / sizeof kFunctions[0] == size_t(AdjustmentKind::kGradientMap) + 1);

}  // namespace

float CurveAt(const std::vector<PsdCurvePoint>& points, float x) {
    // The points by input, one per input (the later one stands).
    std::vector<std::pair<double, double>> p;
    for (const PsdCurvePoint& point : points) p.emplace_back(point.input / 255.0, point.output / 255.0);
    std::stable_sort(p.begin(), p.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 1; i < p.size();) {
        if (p[i].first == p[i - 1].first) {
            p.erase(p.begin() + std::ptrdiff_t(i) - 1);
        } else {
            ++i;
        }
    }
    if (p.empty()) return x;
    if (x <= p.front().first) return float(p.front().second);
    if (x >= p.back().first) return float(p.back().second);
    // Second derivatives of the natural spline (zero at both ends), by the
    // tridiagonal system's forward sweep and back substitution.
    const size_t n = p.size();
    std::vector<double> m(n, 0.0), u(n, 0.0);
    for (size_t i = 1; i + 1 < n; ++i) {
        const double h0 = p[i].first - p[i - 1].first, h1 = p[i + 1].first - p[i].first;
        const double sig = h0 / (h0 + h1);
        const double q = sig * m[i - 1] + 2;
        m[i] = (sig - 1) / q;
        const double d = (p[i + 1].second - p[i].second) / h1 - (p[i].second - p[i - 1].second) / h0;
        u[i] = (6 * d / (h0 + h1) - sig * u[i - 1]) / q;
    }
    m[n - 1] = 0;
    for (size_t i = n - 1; i-- > 0;) m[i] = m[i] * m[i + 1] + u[i];
    size_t k = 1;
    while (p[k].first < x) ++k;
    const double h = p[k].first - p[k - 1].first;
    const double a = (p[k].first - x) / h, b = 1 - a;
    const double y = a * p[k - 1].second + b * p[k].second + ((a * a * a - a) * m[k - 1] + (b * b * b - b) * m[k]) * h * h / 6;
    return Clamp01(float(y));
}

namespace {

// Levels' gamma g takes t to t^(1 / g). Above 1 the power would rise
// from black without bound; the editor's rises at 2^g instead, along a
// cubic Hermite toe from black to the power at twice the input where that
// line meets it, taking the power's slope there.
double LevelsGamma(double t, double gamma) {
    const double exponent = 1 / gamma;
    if (gamma > 1) {
        const double slope = std::exp2(gamma);
        const double toe = 2 * std::pow(slope, -1 / (1 - exponent));
        if (t < toe) {
            const double u = t / toe, u2 = u * u, u3 = u2 * u;
            const double end = std::pow(toe, exponent), endSlope = exponent * end / toe;
            return (u3 - 2 * u2 + u) * toe * slope + (3 * u2 - 2 * u3) * end + (u3 - u2) * toe * endSlope;
        }
    }
    return std::pow(t, exponent);
}

// Levels: the input range stretched onto 0..1, through the gamma, onto
// the output range.
float LevelsAt(const PsdLevels& l, float x) {
    const float floor = l.inputFloor / 255.0f, ceiling = l.inputCeiling / 255.0f;
    const float t = ceiling > floor ? Clamp01((x - floor) / (ceiling - floor)) : (x >= ceiling ? 1.0f : 0.0f);
    const double g = LevelsGamma(t, double(std::max<uint16_t>(l.gamma, 1)) / 100);
    return Clamp01(float((l.outputFloor + (l.outputCeiling - l.outputFloor) * g) / 255));
}

bool IsIdentity(const PsdLevels& l) {
    return l.inputFloor == 0 && l.inputCeiling == 255 && l.outputFloor == 0 && l.outputCeiling == 255 &&
           l.gamma == 100;
}

// Exposure's linear light where the document has no grey tone curve, as
// the editor's exposure measures (not the sRGB curve): a 2.2 power above
// a straight toe of slope 1/32, the two meeting at 32^(-1 / 1.2).
constexpr float kGammaToeEnd = 0.05568117f;
float GammaToLinear(float v) { return v < kGammaToeEnd ? v / 32 : std::pow(v, 2.2f); }
float LinearToGamma(float l) { return l < kGammaToeEnd / 32 ? l * 32 : std::pow(l, 1 / 2.2f); }

// A device value 0..1 through the tone curve `t` into linear light.
float ToneToLinear(const std::vector<float>& t, float v) {
    const float x = Clamp01(v) * float(kToneCurveSteps);
    const size_t i = std::min(size_t(x), kToneCurveSteps - 1);
    return t[i] + (x - float(i)) * (t[i + 1] - t[i]);
}

// Linear light back through the rising tone curve `t`: the device value
// between the two steps that hold it.
float LinearToTone(const std::vector<float>& t, float linear) {
    if (linear <= t.front()) return 0;
    if (linear >= t.back()) return 1;
    const size_t above = size_t(std::upper_bound(t.begin(), t.end(), linear) - t.begin());
    const size_t below = above - 1;
    const float step = t[above] - t[below];
    const float within = step > 0 ? (linear - t[below]) / step : 0.0f;
    return (float(below) + within) / float(kToneCurveSteps);
}

// Exposure in linear light, as the document's grey tone curve (or the
// 2.2 power where it has none) gives it: scaled by 2 to the exposure, the
// offset added, then the gamma's power.
float ExposureAt(const AdjustmentFunction& f, float x) {
    const PsdAdjustmentValues& v = f.values;
    const bool curve = f.toneCurve.size() == kToneCurveSteps + 1;
    const float in = curve ? ToneToLinear(f.toneCurve, x) : GammaToLinear(x);
    const float linear = std::max(0.0f, in * std::exp2(v.exposure) + v.offset);
    const float out = std::pow(linear, 1 / std::max(v.gamma, 0.01f));
    return Clamp01(curve ? LinearToTone(f.toneCurve, out) : LinearToGamma(out));
}

// One curve of the current brightness, for a brightness of 0..100, as the
// editor's curves measure: a straight line of slope 2^(brightness / 110)
// from black up to middle grey, then a cubic Hermite segment from there
// into white, which it reaches with a slope of 1 / (1 + 12 (slope - 1)), at
// least 0.1. Brightness 0 is the identity.
class BrightnessCurve {
public:
    explicit BrightnessCurve(double brightness)
        : slope_(std::exp2(brightness / 110)),
          knee_(0.5 / slope_),
          endSlope_(std::max(1 / (1 + 12 * (slope_ - 1)), 0.1)) {}

    double Forward(double x) const {
        if (x < knee_) return slope_ * x;
        return std::min(Segment(std::min((x - knee_) / (1 - knee_), 1.0)), 1.0);
    }

    // The segment rises monotonically: its inverse by halving.
    double Inverse(double y) const {
        if (y <= 0.5) return y / slope_;
        double low = 0, high = 1;
        for (int i = 0; i < 40; ++i) {
            const double t = (low + high) / 2;
            (Segment(t) < y ? low : high) = t;
        }
        return knee_ + (low + high) / 2 * (1 - knee_);
    }

private:
    // The segment at t 0..1 over its length from the knee to white.
    double Segment(double t) const {
        const double length = 1 - knee_, t2 = t * t, t3 = t2 * t;
        return (2 * t3 - 3 * t2 + 1) * 0.5 + (t3 - 2 * t2 + t) * length * slope_ + (3 * t2 - 2 * t3) +
               (t3 - t2) * length * endSlope_;
    }

    double slope_, knee_, endSlope_;
};

// The current brightness/contrast keeps black and white: brightness past 100
// is the curve of 100 followed by that of the rest, and darkening runs the
// same curves backwards. Contrast then moves each sample from middle grey by
// 0.76 contrast (2v - 1) min(v, 1 - v), most at the quarter tones.
float BrightnessAt(const AdjustmentFunction& f, float x) {
    const double magnitude = std::min(std::abs(f.brightness), 150);
    const BrightnessCurve first(std::min(magnitude, 100.0)), second(std::max(magnitude - 100, 0.0));
    const double v = f.brightness >= 0 ? second.Forward(first.Forward(x)) : first.Inverse(second.Inverse(x));
    const double contrast = std::clamp(f.contrast, -100, 100) / 100.0;
    return Clamp01(float(v + 0.76 * contrast * (2 * v - 1) * std::min(v, 1 - v)));
}

template <typename Map>
std::vector<float> Table(Map map) {
    std::vector<float> table(kTableSize + 1);
    for (int i = 0; i <= kTableSize; ++i) table[size_t(i)] = map(float(i) / kTableSize);
    return table;
}

}  // namespace

void PrepareTables(AdjustmentFunction& f) {
    for (std::vector<float>& table : f.tables) table.clear();
    const PsdAdjustmentValues& v = f.values;
    switch (f.kind) {
        case AdjustmentKind::kBrightness: f.tables[0] = Table([&f](float x) { return BrightnessAt(f, x); }); break;
        case AdjustmentKind::kExposure: f.tables[0] = Table([&f](float x) { return ExposureAt(f, x); }); break;
        case AdjustmentKind::kLevels:
            for (size_t c = 0; c < f.tables.size(); ++c) {
                const PsdLevels& l = v.levels[c];
                if (!IsIdentity(l)) f.tables[c] = Table([&l](float x) { return LevelsAt(l, x); });
            }
            break;
        case AdjustmentKind::kCurves:
            for (size_t c = 0; c < f.tables.size(); ++c) {
                const std::vector<PsdCurvePoint>& points = v.curves[c];
                if (points.size() >= 2) f.tables[c] = Table([&points](float x) { return CurveAt(points, x); });
            }
            break;
        default: break;
    }
}

void Adjust(const AdjustmentFunction& f, const float* in, int n, float* out) {
    const Function function = kFunctions[size_t(f.kind)];
    if (function == nullptr) {
        std::copy(in, in + n, out);
        return;
    }
    function(f, in, n, out);
}

}  // namespace varnock::render
