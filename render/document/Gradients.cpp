/*
 * Converts a parsed gradient into the renderer's own units, in two independent halves: the ramp of
 * colour and opacity stops, and the geometry that lays it over a box. Both are plain conversions
 * that keep no state, and the stops stay in the order they were read, neither sorted nor clamped.
 */
#include "render/document/Gradients.h"

#include <algorithm>

namespace varnock::render {

render::GradientRamp GradientRampOf(const PsdGradient& gradient, int colourChannels) {
    render::GradientRamp ramp;
    // Clamped before scaling so that the result stays within 0..1: 2048 gives 0.5, and 5000 gives
    // 1.
    ramp.smoothness = std::clamp(gradient.smoothness, 0, 4096) / 4096.0;
    switch (gradient.interpolation) {
        case PsdGradient::Interpolation::kPerceptual: ramp.mixing = render::GradientRamp::Mixing::kOklab; break;
        case PsdGradient::Interpolation::kLinear: ramp.mixing = render::GradientRamp::Mixing::kLinearLight; break;
        // Leaves the mixing that a new ramp starts with.
        case PsdGradient::Interpolation::kClassic: break;
    }
    for (const PsdGradientColourStop& stop : gradient.colours) {
        render::GradientColourStop out;
        // Locations count in 4096ths, midpoints in percent: 1024 becomes 0.25, and a midpoint of
        // 50 becomes 0.5.
        out.location = stop.location / 4096.0;
        out.midpoint = stop.midpoint / 100.0;
        ColourSamples(stop.colour, colourChannels, out.samples);
        ramp.colours.push_back(out);
    }
    // Must follow the loop: assign discards whatever stops it converted, so a noise gradient ends
    // with exactly two.
    if (ramp.colours.empty() || gradient.noise) {
        ramp.colours.assign(2, render::GradientColourStop());
        PsdColour black, white;
        black.model = white.model = "Grsc";
        // Grsc counts ink, so 100 is black.
        black.components[0] = 100;
        ColourSamples(black, colourChannels, ramp.colours[0].samples);
        ColourSamples(white, colourChannels, ramp.colours[1].samples);
        ramp.colours[1].location = 1;
    }
    // Runs after the fallback too, so a replaced colour ramp still keeps the gradient's own
    // opacity stops.
    for (const PsdGradientOpacityStop& stop : gradient.opacities) {
        render::GradientOpacityStop out;
        out.location = stop.location / 4096.0;
        out.midpoint = stop.midpoint / 100.0;
        out.opacity = float(stop.opacity / 100);
        ramp.opacities.push_back(out);
    }
    return ramp;
}

render::GradientGeometry GradientGeometryOf(const PsdGradientFill& fill, const render::Rect& box) {
    render::GradientGeometry geometry;
    switch (fill.type) {
        case PsdGradientType::kLinear: geometry.shape = render::GradientShape::kLinear; break;
        case PsdGradientType::kRadial: geometry.shape = render::GradientShape::kRadial; break;
        case PsdGradientType::kAngle: geometry.shape = render::GradientShape::kAngle; break;
        case PsdGradientType::kReflected: geometry.shape = render::GradientShape::kReflected; break;
        case PsdGradientType::kDiamond: geometry.shape = render::GradientShape::kDiamond; break;
    }
    geometry.angle = fill.angle;
    geometry.scale = fill.scale / 100;
    geometry.reverse = fill.reverse;
    geometry.offsetX = fill.offsetX / 100;
    geometry.offsetY = fill.offsetY / 100;
    geometry.box = box;
    return geometry;
}

}  // namespace varnock::render
