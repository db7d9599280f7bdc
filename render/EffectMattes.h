#pragma once
// The coverage that each layer effect (shadows, glows, strokes) paints,
// worked out from the layer's shape: its alpha as 0..1 floats over its
// rectangle, masks already applied. Colour, blend mode and opacity are the
// caller's; these are the mattes alone, and none of them is knocked out by
// the shape (the caller does that where the file asks for it).
//
// Every matte costs time linear in its pixels whatever the effect's size:
// blurs are box blurs with running sums and distances come from an exact
// Euclidean distance transform. Sizes are clamped to what the editor offers,
// and a matte of more than kMaxMattePixels pixels, or one whose rectangle
// leaves the 32-bit plane, is refused: it comes back empty.

#include <cstdint>
#include <vector>

#include "render/Canvas.h"
#include "render/RowWorkers.h"

namespace varnock::render {

struct Matte {
    Rect rect;
    Samples values;  // rows top first, rect.Width() per row

    bool Empty() const { return rect.Empty(); }
    // 0 outside the rectangle.
    float At(int32_t y, int32_t x) const;
    // The part of the matte within `area`: what a canvas of it can show.
    Matte Within(const Rect& area) const&;
    // The same of a matte about to go: kept whole, it is moved, not copied.
    Matte Within(const Rect& area) &&;
};

enum class StrokePosition { kOutside, kInside, kCentre };

// An effect's contour: the curve that maps its matte's values (0..1 onto
// 0..1), as a table of 256 steps read between them; empty for the linear
// contour, which leaves them as they are.
struct Contour {
    std::vector<float> table;

    float At(float value) const;
};

// A bevel's or emboss's light on a surface raised from the shape: where it
// stands (inner and outer bevels inside and outside the edge, an emboss
// across it, a pillow emboss raised inside and sunk at the edge, its
// outside turned over), how its
// slope is made (smooth: the shape blurred; chisel hard: a straight slope
// by the distance from the edge), its size and depth (percent: how steep),
// up or down, and the light's angle (as a shadow's) and altitude (degrees
// above the surface). Soften blurs the light on it.
enum class BevelStyle : uint8_t { kOuterBevel, kInnerBevel, kEmboss, kPillowEmboss };
enum class BevelTechnique : uint8_t { kSmooth, kChiselHard };

struct BevelGeometry {
    BevelStyle style = BevelStyle::kInnerBevel;
    BevelTechnique technique = BevelTechnique::kSmooth;
    double size = 5;      // pixels, 0..250
    double depth = 100;   // percent, 1..1000
    bool up = true;
    double angle = 120;
    double altitude = 30;
    double soften = 0;    // pixels, 0..16
};

// The two parts of a bevel: where its highlight lights the surface and
// where its shadow darkens it, over the same rectangle.
struct BevelMattes {
    Matte highlight, shadow;
};

// Angle: where the light comes from, in degrees counter-clockwise from the
// right (120: the upper left; the shadow falls the other way, and y grows
// downwards). Spread (choke, for the inner shadow): how much of `size` is a
// hard dilation (erosion), in percent 0..100; the rest is a blur.
struct ShadowGeometry {
    double angle = 120;
    double distance = 0;  // pixels, 0..30000
    double spread = 0;    // percent
    double size = 0;      // pixels, 0..250
    Contour contour;      // maps the blurred shape's coverage
};

struct GlowGeometry {
    double spread = 0;  // percent: spread for the outer glow, choke for the inner
    double size = 0;    // pixels, 0..250
    double range = 50;  // percent 1..100: the part of the glow's falloff the contour spans
    bool precise = false;     // "precise" technique: a linear falloff with the distance from the edge
    bool fromCentre = false;  // inner glow only: the glow comes from the centre, not from the edge
    Contour contour;          // maps the glow's strength, after the range
};

// A satin's light: two copies of the shape, blurred by `size` and moved
// `distance` pixels each way along `angle` (degrees, as a shadow's), whose
// difference is the satin; `invert` takes 1 less it.
struct SatinGeometry {
    double angle = 19;
    double distance = 11;  // pixels, 0..250
    double size = 14;      // pixels, 0..250
    bool invert = true;
};

// The editor's limits on an effect's geometry.
inline constexpr double kMaxEffectSize = 250;
inline constexpr double kMaxEffectDistance = 30000;
inline constexpr int64_t kMaxMattePixels = (int64_t(1) << 30) - 1;

// Outside the layer too: the shape's rectangle grown by spread and blur,
// moved by the distance. The blurs and distances of the mattes below run
// on `workers` when given: the same matte for any number.
Matte DropShadowMatte(const Matte& shape, const ShadowGeometry& geometry, RowWorkers* workers = nullptr);
// The rectangles that DropShadowMatte, OuterGlowMatte and StrokeMatte give
// for a shape over `shape`, without making them (the inner effects' is the
// shape's own).
Rect DropShadowRect(const Rect& shape, const ShadowGeometry& geometry);
Rect OuterGlowRect(const Rect& shape, const GlowGeometry& geometry);
Rect StrokeRect(const Rect& shape, double size, StrokePosition position);
// Within the shape, already times its alpha: the shape's rectangle.
Matte InnerShadowMatte(const Matte& shape, const ShadowGeometry& geometry, RowWorkers* workers = nullptr);
// The shape's rectangle grown by the size.
Matte OuterGlowMatte(const Matte& shape, const GlowGeometry& geometry, RowWorkers* workers = nullptr);
// Within the shape, already times its alpha: the shape's rectangle.
Matte InnerGlowMatte(const Matte& shape, const GlowGeometry& geometry, RowWorkers* workers = nullptr);
// Within the shape, already times its alpha: the shape's rectangle.
Matte SatinMatte(const Matte& shape, const SatinGeometry& geometry, const Contour& contour,
                 RowWorkers* workers = nullptr);
// The rectangle BevelMatte gives for a shape over `shape`: the shape's own
// for an inner bevel; grown by the slope's reach for the others.
Rect BevelRect(const Rect& shape, const BevelGeometry& geometry);
// Inner bevels within the shape, outer ones outside it, both already times
// its alpha (its complement); embosses on both sides. `gloss` maps the
// light on the surface, `contour` the surface's profile.
BevelMattes BevelMatte(const Matte& shape, const BevelGeometry& geometry, const Contour& gloss, const Contour& contour,
                       RowWorkers* workers = nullptr);
// The stroke's band alone, with anti-aliased edges: outside, the shape
// dilated by `size` less the shape; inside, the shape less the shape eroded
// by `size`; centre, half of `size` each way. Distances run from the edge
// that the shape's anti-aliased alpha stands for, to a fraction of a pixel.
// Outside and centre grow the rectangle by the size.
Matte StrokeMatte(const Matte& shape, double size, StrokePosition position, RowWorkers* workers = nullptr);

// How far past the shape's rectangle any effect of this size and spread
// (before its distance) can reach: what a rectangle that holds the layer's
// effects grows by.
int64_t EffectReach(double size, double spread);

// The standard deviation of the Gaussian that an inner shadow's or inner
// glow's blur of `size` pixels stands for (shadows and glows outside the
// shape take a tent, a box of width `size` twice over).
double EffectBlurSigma(double size);

}  // namespace varnock::render
