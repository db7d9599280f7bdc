#include "render/Gradient.h"

#include <algorithm>
#include <cmath>

namespace varnock::render {
namespace {

constexpr double kPi = 3.14159265358979323846;

double Clamp01(double v) { return std::isfinite(v) ? std::min(1.0, std::max(0.0, v)) : 0.0; }

// How far along the span from one stop to the next, 0..1, for `s` of the
// way there: the midpoint is where the colours are half mixed, each half
// of the span linear.
double Mix(double s, double midpoint) {
    const double m = std::min(0.99, std::max(0.01, midpoint));
    return s < m ? 0.5 * s / m : 0.5 + 0.5 * (s - m) / (1 - m);
}

// The stops in order of location (stable: stops at one place keep the
// file's order, the later one winning past it).
template <typename Stop>
std::vector<Stop> Sorted(const std::vector<Stop>& stops) {
    std::vector<Stop> sorted = stops;
    for (Stop& stop : sorted) {
        stop.location = Clamp01(stop.location);
        stop.midpoint = Clamp01(stop.midpoint);
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Stop& a, const Stop& b) { return a.location < b.location; });
    return sorted;
}

// Samples `value(stop, c)` of the stops at kEntries places, `n` values each;
// before the first stop and past the last their values hold. Within a span
// the midpoint bends the way along it (Mix); smoothness then blends the
// straight line with the smooth curve, a cubic Hermite over the stops in
// turn whose slope at each stop is half the difference of its neighbours
// (the end stops repeated past the ends), kept within the span's two
// values. With two stops the curve is 0.5 f + 1.5 f^2 - f^3, halfway from
// the line to smoothstep, as the editor's overlays show; with more, the
// neighbours bend it, as its gradient fills do.
template <typename Stop, typename Value>
void Sample(const std::vector<Stop>& stops, int n, double smoothness, Value value, float* out) {
    const size_t entries = GradientTable::kEntries;
    size_t next = 0;
    for (size_t i = 0; i < entries; ++i) {
        const double t = double(i) / double(entries - 1);
        while (next < stops.size() && stops[next].location <= t) ++next;
        float* entry = out + i * size_t(n);
        if (next == 0 || next == stops.size()) {
            const Stop& stop = stops[next == 0 ? 0 : stops.size() - 1];
            for (int c = 0; c < n; ++c) entry[c] = value(stop, c);
            continue;
        }
        const Stop& before = stops[next >= 2 ? next - 2 : 0];
        const Stop& a = stops[next - 1];
        const Stop& b = stops[next];
        const Stop& after = stops[std::min(next + 1, stops.size() - 1)];
        const double span = b.location - a.location;
        const double f = span > 0 ? Mix((t - a.location) / span, a.midpoint) : 1.0;
        const double f2 = f * f, f3 = f2 * f;
        for (int c = 0; c < n; ++c) {
            const double va = value(a, c), vb = value(b, c);
            const double line = va + (vb - va) * f;
            const double slopeA = (vb - value(before, c)) / 2, slopeB = (value(after, c) - va) / 2;
            const double curve = (2 * f3 - 3 * f2 + 1) * va + (f3 - 2 * f2 + f) * slopeA + (3 * f2 - 2 * f3) * vb +
                                 (f3 - f2) * slopeB;
            const double smooth = std::min(std::max(curve, std::min(va, vb)), std::max(va, vb));
            entry[c] = float(line + smoothness * (smooth - line));
        }
    }
}

float SrgbToLinear(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }
float LinearToSrgb(float v) {
    v = std::min(1.0f, std::max(0.0f, v));
    return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f;
}

// sRGB samples to Oklab and back (Björn Ottosson's matrices).
void ToOklab(const float* rgb, float* lab) {
    const float r = SrgbToLinear(rgb[0]), g = SrgbToLinear(rgb[1]), b = SrgbToLinear(rgb[2]);
    const float l = std::cbrt(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
    const float m = std::cbrt(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
    const float s = std::cbrt(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
    lab[0] = 0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s;
    lab[1] = 1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s;
    lab[2] = 0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s;
}

void FromOklab(const float* lab, float* rgb) {
    const float l = std::pow(lab[0] + 0.3963377774f * lab[1] + 0.2158037573f * lab[2], 3.0f);
    const float m = std::pow(lab[0] - 0.1055613458f * lab[1] - 0.0638541728f * lab[2], 3.0f);
    const float s = std::pow(lab[0] - 0.0894841775f * lab[1] - 1.2914855480f * lab[2], 3.0f);
    rgb[0] = LinearToSrgb(4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s);
    rgb[1] = LinearToSrgb(-1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s);
    rgb[2] = LinearToSrgb(-0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s);
}

// RGB stops' colours into the space they mix in, and the table back.
void IntoMixingSpace(GradientRamp::Mixing mixing, std::vector<GradientColourStop>& stops) {
    for (GradientColourStop& stop : stops) {
        float converted[3];
        if (mixing == GradientRamp::Mixing::kOklab) {
            ToOklab(stop.samples, converted);
        } else {
            for (int c = 0; c < 3; ++c) converted[c] = SrgbToLinear(std::min(1.0f, std::max(0.0f, stop.samples[c])));
        }
        std::copy(converted, converted + 3, stop.samples);
    }
}

void OutOfMixingSpace(GradientRamp::Mixing mixing, std::vector<float>& table) {
    for (size_t i = 0; i + 3 <= table.size(); i += 3) {
        float rgb[3];
        if (mixing == GradientRamp::Mixing::kOklab) {
            FromOklab(&table[i], rgb);
        } else {
            for (int c = 0; c < 3; ++c) rgb[c] = LinearToSrgb(table[i + size_t(c)]);
        }
        std::copy(rgb, rgb + 3, table.begin() + std::ptrdiff_t(i));
    }
}

}  // namespace

GradientTable::GradientTable(const GradientRamp& ramp, int channels)
    : channels_(std::min(4, std::max(1, channels))),
      colour_(kEntries * size_t(channels_), 0.0f),
      alpha_(kEntries, 1.0f) {
    std::vector<GradientColourStop> colours = Sorted(ramp.colours);
    const bool mixed = ramp.mixing != GradientRamp::Mixing::kSamples && channels_ == 3;
    if (mixed) IntoMixingSpace(ramp.mixing, colours);
    if (!colours.empty()) {
        Sample(colours, channels_, ramp.smoothness, [](const GradientColourStop& s, int c) { return s.samples[c]; },
               colour_.data());
    }
    if (mixed) OutOfMixingSpace(ramp.mixing, colour_);
    const std::vector<GradientOpacityStop> opacities = Sorted(ramp.opacities);
    if (!opacities.empty()) {
        Sample(opacities, 1, ramp.smoothness, [](const GradientOpacityStop& s, int) { return std::min(1.0f, std::max(0.0f, s.opacity)); },
               alpha_.data());
    }
}

size_t GradientTable::Index(double t) { return size_t(std::lround(Clamp01(t) * double(kEntries - 1))); }

GradientPosition::GradientPosition(const GradientGeometry& geometry) : g_(geometry) {
    const double width = double(g_.box.Width());
    const double height = double(g_.box.Height());
    cx_ = g_.box.left + width / 2 + (std::isfinite(g_.offsetX) ? g_.offsetX : 0) * width;
    cy_ = g_.box.top + height / 2 + (std::isfinite(g_.offsetY) ? g_.offsetY : 0) * height;
    const double radians = (std::isfinite(g_.angle) ? g_.angle : 90) * kPi / 180;
    cos_ = std::cos(radians);
    sin_ = std::sin(radians);
    const double scale = std::isfinite(g_.scale) && g_.scale > 0 ? g_.scale : 1;
    half_ = std::max(1e-6, (width * std::abs(cos_) + height * std::abs(sin_)) / 2 * scale);
    if (g_.wholePixelEnds) SnapEnds();
}

// Linear gradients run from end to end through the centre; the others from
// the centre to one end.
void GradientPosition::SnapEnds() {
    const bool fromCentre = g_.shape != GradientShape::kLinear;
    const double startX = std::floor(fromCentre ? cx_ : cx_ - half_ * cos_);
    const double startY = std::floor(fromCentre ? cy_ : cy_ + half_ * sin_);
    const double endX = std::floor(cx_ + half_ * cos_);
    const double endY = std::floor(cy_ - half_ * sin_);
    const double length = std::hypot(endX - startX, endY - startY);
    if (!(length > 0) || !std::isfinite(length)) return;  // both ends on one pixel: as they were
    cos_ = (endX - startX) / length;
    sin_ = (startY - endY) / length;
    half_ = fromCentre ? length : length / 2;
    cx_ = fromCentre ? startX : (startX + endX) / 2;
    cy_ = fromCentre ? startY : (startY + endY) / 2;
}

double GradientPosition::At(double x, double y) const {
    // Along the line (u, the angle's way, y growing downwards) and across it (v).
    const double px = x - cx_, py = y - cy_;
    const double u = px * cos_ - py * sin_;
    const double v = px * sin_ + py * cos_;
    double t = 0;
    switch (g_.shape) {
        case GradientShape::kLinear: t = 0.5 + u / (2 * half_); break;
        case GradientShape::kReflected: t = std::abs(u) / half_; break;
        case GradientShape::kRadial: t = std::sqrt(u * u + v * v) / half_; break;
        case GradientShape::kDiamond: t = (std::abs(u) + std::abs(v)) / half_; break;
        case GradientShape::kAngle: {
            // Round the centre, counter-clockwise from the angle's way.
            const double turn = std::atan2(-v, u) / (2 * kPi);
            t = turn - std::floor(turn);
            break;
        }
    }
    t = Clamp01(t);
    return g_.reverse ? 1 - t : t;
}

void PaintGradient(const GradientTable& table, const GradientGeometry& geometry, const Rect& area,
                   float* const* colour, float* alpha, RowWorkers* workers) {
    const GradientPosition position(geometry);
    const int n = table.channels();
    const int64_t width = area.Width();
    ForRows(workers, area.top, area.bottom, width * (n + 1), [&](int32_t top, int32_t bottom) {
        size_t i = size_t((int64_t(top) - area.top) * width);
        for (int64_t y = top; y < bottom; ++y) {
            for (int64_t x = 0; x < width; ++x, ++i) {
                const size_t entry = GradientTable::Index(position.At(double(area.left + x) + 0.5, double(y) + 0.5));
                const float* samples = table.Colour(entry);
                for (int c = 0; c < n; ++c) {
                    if (colour[c] != nullptr) colour[c][i] = samples[c];
                }
                if (alpha != nullptr) alpha[i] = table.Alpha(entry);
            }
        }
    });
}

}  // namespace varnock::render
