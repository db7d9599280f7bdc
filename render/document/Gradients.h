#pragma once
// A gradient as read from the file, made into what the renderer draws:
// its stops in the document's samples, and its geometry over a box.

#include "psd/Gradient.h"
#include "render/Gradient.h"

namespace varnock::render {

// The gradient's stops: locations and midpoints as fractions, colours as
// samples of a document with `colourChannels` channels, opacities 0..1.
// A gradient without colour stops is black, a noise gradient (whose
// colours the file does not hold) a ramp from black to white.
[[nodiscard]] render::GradientRamp GradientRampOf(const PsdGradient& gradient, int colourChannels);

// The fill's geometry over `box`.
[[nodiscard]] render::GradientGeometry GradientGeometryOf(const PsdGradientFill& fill, const render::Rect& box);

}  // namespace varnock::render
