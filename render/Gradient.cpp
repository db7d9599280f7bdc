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
// before the first stop and past the last their values hold.
// Smoothness eases each span in and out: at full smoothness a span runs
// halfway between a straight line and smoothstep, which is how the editor's
// composites of two-stop gradients at smoothness 100% fall (within 0.01
// along the span, where a straight line is off by 0.05).
double Smooth(double f, double smoothness) {
    const double eased = f * f * (3 - 2 * f);
    return f + smoothness * 0.5 * (eased - f);
}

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
        const Stop& a = stops[next - 1];
        const Stop& b = stops[next];
        const double span = b.location - a.location;
        const double f = span > 0 ? Smooth(Mix((t - a.location) / span, a.midpoint), smoothness) : 1.0;
        for (int c = 0; c < n; ++c) entry[c] = float(value(a, c) + (value(b, c) - value(a, c)) * f);
    }
}

}  // namespace

GradientTable::GradientTable(const GradientRamp& ramp, int channels)
    : channels_(std::min(4, std::max(1, channels))),
      colour_(kEntries * size_t(channels_), 0.0f),
      alpha_(kEntries, 1.0f) {
    const std::vector<GradientColourStop> colours = Sorted(ramp.colours);
    if (!colours.empty()) {
        Sample(colours, channels_, ramp.smoothness, [](const GradientColourStop& s, int c) { return s.samples[c]; },
               colour_.data());
    }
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
                   float* const* colour, float* alpha) {
    const GradientPosition position(geometry);
    const int n = table.channels();
    const int64_t width = area.Width();
    size_t i = 0;
    for (int64_t y = area.top; y < area.bottom; ++y) {
        for (int64_t x = 0; x < width; ++x, ++i) {
            const size_t entry = GradientTable::Index(position.At(double(area.left + x) + 0.5, double(y) + 0.5));
            const float* samples = table.Colour(entry);
            for (int c = 0; c < n; ++c) {
                if (colour[c] != nullptr) colour[c][i] = samples[c];
            }
            if (alpha != nullptr) alpha[i] = table.Alpha(entry);
        }
    }
}

}  // namespace varnock::render
