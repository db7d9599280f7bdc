#pragma once
// Gradients as the editor draws them for gradient fill layers, gradient
// overlays and gradient maps: colour stops and opacity stops along 0..1, a
// lookup table built once per gradient, and a painter that lays the table
// over an area by a shape, an angle and a reference box.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/Canvas.h"
#include "render/RowWorkers.h"

namespace varnock::render {

// A stop: where it sits (0..1), where the way to the next stop is half done
// (0..1 of that span), and its colour as 0..1 samples of the document's
// channels (or its opacity, 0..1).
struct GradientColourStop {
    double location = 0;
    double midpoint = 0.5;
    float samples[4] = {};
};

struct GradientOpacityStop {
    double location = 0;
    double midpoint = 0.5;
    float opacity = 1;
};

struct GradientRamp {
    std::vector<GradientColourStop> colours;
    std::vector<GradientOpacityStop> opacities;  // none: opaque
    double smoothness = 0;  // 0..1: how far each span eases in and out
    // Where RGB colours mix: in the samples as they are, in Oklab
    // (perceptual), or in linear light. Other documents mix their samples.
    enum class Mixing : uint8_t { kSamples, kOklab, kLinearLight };
    Mixing mixing = Mixing::kSamples;
};

// The ramp sampled at kEntries evenly spaced places.
class GradientTable {
public:
    static constexpr size_t kEntries = 4096;

    GradientTable(const GradientRamp& ramp, int channels);

    int channels() const { return channels_; }
    // The entry for t, clamped to 0..1.
    static size_t Index(double t);
    const float* Colour(size_t index) const { return colour_.data() + index * size_t(channels_); }
    float Alpha(size_t index) const { return alpha_[index]; }

private:
    int channels_;
    std::vector<float> colour_;
    std::vector<float> alpha_;
};

enum class GradientShape : uint8_t { kLinear, kRadial, kAngle, kReflected, kDiamond };

// Where the gradient lies. The line runs through the box's centre (moved by
// the offset, in fractions of the box's width and height) at `angle`
// degrees counter-clockwise from the x axis; it is as long as the box
// projected on it (so its ends' perpendiculars touch the box's corners),
// times `scale`.
struct GradientGeometry {
    GradientShape shape = GradientShape::kLinear;
    double angle = 90;
    double scale = 1;
    bool reverse = false;
    double offsetX = 0;
    double offsetY = 0;
    Rect box;
    // The end points moved down to whole pixels, as the editor places a
    // gradient fill layer's: in a 4 x 4 document its 30-degree reflected
    // gradient runs from (2, 2) to (4, 0), at 45 degrees. Over larger areas
    // the difference fades.
    bool wholePixelEnds = false;
};

// The position along the gradient, 0..1, of the pixel whose centre is at
// (x, y) in document pixels.
class GradientPosition {
public:
    explicit GradientPosition(const GradientGeometry& geometry);
    double At(double x, double y) const;

private:
    void SnapEnds();

    GradientGeometry g_;
    double cx_ = 0, cy_ = 0, cos_ = 1, sin_ = 0, half_ = 1;
};

// Fills `colour` (table.channels() planes) and `alpha` over `area`, rows
// top first, area.Width() * area.Height() samples each; a null plane is
// passed over. Rows are painted on `workers` when given.
void PaintGradient(const GradientTable& table, const GradientGeometry& geometry, const Rect& area,
                   float* const* colour, float* alpha, RowWorkers* workers = nullptr);

}  // namespace varnock::render
