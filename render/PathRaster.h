#pragma once
// A layer's vector mask drawn into coverage, anti-aliased, so that the
// compositor multiplies it as it does a raster mask.

#include <cstdint>
#include <optional>

#include "psd/VectorMask.h"
#include "render/Canvas.h"
#include "render/Coverage.h"

namespace varnock::render {

// The path of `mask` rasterised over `area` (document pixels) with exact
// area coverage: its subpaths filled (non-zero winding, an open one closed
// by a straight line) and combined in order by their operations, starting
// from the initial fill; inverted when the mask says so. The rectangle is
// `area` grown by the reach of `feather`, so that the blur reads the path
// and not the default near the area's edges, as far as PathBounds reach
// into that margin; outside it the mask holds defaultColour, the path's
// value far from every subpath. A mask that is absent or disabled comes
// back disabled: it hides nothing.
//
// Memory and time follow the rectangle and the path's knots, not the
// document nor the feather's reach past the path: each subpath is filled
// over its bounding box clipped to the rectangle, and a hostile path
// (millions of knots or subpaths) stops being drawn once a budget of work
// in proportion to the rectangle is spent.
// The rectangle outside which no subpath of `mask` covers anything: the
// bounds of its drawable knots and control points (a curve lies within its
// control points), out to whole pixels. Outside it the rasterised mask is
// its default colour. Empty for a path with nothing to draw.
[[nodiscard]] Rect PathBounds(const PsdVectorMask& mask);

RasterMask RasteriseVectorMask(const PsdVectorMask& mask, const Rect& area,
                               std::optional<uint8_t> density = std::nullopt,
                               std::optional<double> feather = std::nullopt);

}  // namespace varnock::render
