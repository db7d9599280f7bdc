#pragma once
// Layer effects as the compositor draws them: each effect is a layer of its
// own, its colour (solid, or planes painted by a gradient or a pattern) over
// the coverage it paints, a matte worked out from the layer's shape.

#include <vector>

#include "render/Canvas.h"
#include "render/Compositor.h"
#include "render/EffectMattes.h"

namespace varnock::render {

// A layer's shape over its rectangle: its alpha times its masks; opacity,
// fill opacity and mode aside. Rows are read on `workers` when given.
Matte ShapeMatte(const Layer& layer, RowWorkers* workers = nullptr);

// An effect ready to draw: `layer` reads the samples it owns (moving an
// EffectLayer keeps them where they are).
struct EffectLayer {
    Samples samples;
    Canvas paint;  // or the paint's own canvas, read in place
    Layer layer;
};

// `colour` (0..1 samples of the document's channels) over `matte`.
EffectLayer SolidEffect(const Matte& matte, const float* colour, int colourChannels, BlendMode mode, float opacity);
// The same, taking the matte: its values become the effect's alpha, and no
// copy of them is made.
EffectLayer SolidEffect(Matte&& matte, const float* colour, int colourChannels, BlendMode mode, float opacity);
// The colour and alpha of `paint` over `matte`: within the matte's rectangle,
// the paint's alpha times the matte (none where the paint has no pixels).
EffectLayer PaintedEffect(const Matte& matte, const Canvas& paint, BlendMode mode, float opacity);
// The same, taking the paint's canvas: one over the matte's rectangle holds
// the effect's samples itself, and no copy of them is made.
EffectLayer PaintedEffect(const Matte& matte, Canvas&& paint, BlendMode mode, float opacity);

// In linear dodge and linear burn the editor draws an effect within its
// layer as a layer of those modes draws its fill opacity: the effect's
// opacity and coverage fade its colour toward the mode's neutral (black,
// white) before it blends, where other modes mix the blend's result. Over
// an opaque layer a half-covered linear dodge adds half its colour, and
// never less than the layer where that brightens it past white. `effect`
// (an effect of one of those modes at full opacity on an unclipped
// layer's inside, its coverage the layer's alpha apart) becomes that:
// colour planes faded by its alpha and opacity, alpha 1, opacity 255.
// Other modes are left as they are.
void FadeAsFill(EffectLayer& effect, int colourChannels);

}  // namespace varnock::render
