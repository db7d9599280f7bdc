#pragma once
// The layer stack as the editor composites it: layers bottom up, clipping
// groups, pass-through and isolated groups, into one canvas.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "render/Adjustments.h"
#include "render/BlendIf.h"
#include "render/BlendModes.h"
#include "render/Canvas.h"
#include "render/Coverage.h"
#include "render/RowWorkers.h"

namespace varnock::render {

// Composites one source pixel over a backdrop pixel in place, with the W3C
// general formula on straight colour:
//   co = [as (1 - ab) cs + as ab B(cb, cs) + (1 - as) ab cb] / ao
//   ao = as + ab (1 - as)
// `as` already holds opacity and coverage. Dissolve is not handled here: its
// caller turns as into 0 or 1 first (DissolveAlpha).
void CompositePixel(BlendMode mode, const float* cs, float as, float* cb, float& ab, int n);

// Normal compositing as the editor does it for text: "blend text colours
// using gamma 1.45", on by default, mixes the colours in a space of gamma
// 1.45 over linear light (sRGB decoded). Glyph edges over a light backdrop
// come out lighter than plain alpha blending gives.
void CompositeTextPixel(const float* cs, float as, float* cb, float& ab, int n);

// Dissolve shows a pixel whole or not at all, with the chance of its alpha:
// a fixed hash of the document position against the alpha, the same on
// every run and every thread.
float DissolveAlpha(float as, int32_t y, int32_t x);

// A layer's decoded samples as stored (big-endian at depth 16 and 32), one
// plane per channel, rows of rect.Width() samples, top first. Planes the
// renderer made itself (effects, groups drawn first) come as 0..1 floats
// instead, read as they are, clamped as a stored 32-bit sample is.
struct LayerPixels {
    Rect rect;
    int depth = 8;                               // 8, 16 or 32
    std::array<const uint8_t*, 4> colour{};      // the document's colour channels
    const uint8_t* alpha = nullptr;              // transparency; nullptr: opaque
    std::array<const float*, 4> unitColour{};    // a float plane, before `colour`
    const float* unitAlpha = nullptr;            // a float plane, before `alpha`
    // What a colour channel without a plane reads as, 0..1: one colour over
    // the whole layer needs no planes.
    std::array<float, 4> missingColour{};
};

struct Layer {
    LayerPixels pixels;
    BlendMode mode = BlendMode::kNormal;
    uint8_t opacity = 255;      // the layer and all it draws
    uint8_t fillOpacity = 255;  // the layer's own pixels
    bool clipped = false;       // clips to the nearest unclipped layer below in its group
    // As a clipping base: the layers clipped to it blend with it alone, and
    // the clipping group with the rest (the editor's default). Off, each
    // one blends with all below it, within the base's shape.
    bool blendClippedAsGroup = true;
    // Whether layers (or a group) clip to this one. When none do, it is
    // drawn straight onto the canvas below it, with no canvas of its own.
    bool clippedLayersFollow = true;
    // Blending ranges: a base's apply to its clipping group as it blends
    // with what lies below, which holds its clipped layers too.
    BlendIf blendIf;
    bool visible = true;
    std::vector<const RasterMask*> masks;  // each multiplies the coverage; may be disabled
    // A type layer of an RGB document: in normal mode its colour mixes with
    // what lies below in the editor's text gamma (CompositeTextPixel). As a
    // clipped layer it blends as any other.
    bool textGamma = false;
};

// An adjustment layer: its function changes what lies below it, mixed with
// the colour unchanged by its opacity, fill opacity and masks. It has no
// pixels of its own, and alpha stays as it is.
struct Adjustment {
    AdjustmentFunction function;
    BlendMode mode = BlendMode::kNormal;  // how the adjusted colour mixes with the colour below
    uint8_t opacity = 255;
    uint8_t fillOpacity = 255;
    bool clipped = false;  // adjusts only its clipping base
    bool visible = true;
    Rect rect;  // the record's rectangle, which masks relative to the layer take
    std::vector<const RasterMask*> masks;
};

// What the group's own record carries; it comes after the group's contents.
struct GroupEnd {
    uint8_t opacity = 255;
    std::vector<const RasterMask*> masks;
    Rect rect;  // the record's rectangle, which masks relative to the layer take
    // A pass-through group that layers clip to: its contents composited
    // apart, masks and opacity applied, whose alpha is the shape they keep
    // to. The group must not close whole (OpenGroup).
    const Canvas* contentsAlone = nullptr;
};

// The editor nests groups ten deep. Deeper groups (only a hostile file has
// them) draw straight into the deepest level, as a pass-through group at
// full opacity would, so that memory stays bounded.
inline constexpr size_t kMaxLevels = 16;

// Takes a document's layers bottom up, as the file lists them, and
// composites them onto a transparent canvas of the document.
//
// Memory: the canvas; one canvas of the document per open group, at most
// kMaxLevels (a pass-through group's is the backdrop it draws on, an
// isolated group's its contents), made when something is first drawn into
// the group: groups nested around nothing drawn yet cost none; and per open
// level one of the rectangle of the layer or group that layers may still
// clip to.
class Compositor {
public:
    // Throws std::bad_alloc when the canvas cannot be had. With `workers`,
    // rows are composited on their threads (the result is the same).
    Compositor(int32_t width, int32_t height, int colourChannels, RowWorkers* workers = nullptr);
    // A canvas of `area` alone: a layer or a group rendered by itself.
    Compositor(const Rect& area, int colourChannels, RowWorkers* workers = nullptr);

    void AddLayer(const Layer& layer);
    // Changes what lies below it in its group (the group's canvas, with the
    // clipping group below composited onto it); clipped, its base alone. A
    // hidden one does nothing, and hides the layers clipped to it.
    void AddAdjustment(const Adjustment& adjustment);
    // The group's divider record (the bottom of the group), with what the
    // group's own record says. `mode` is the group's blend mode;
    // pass-through composites its contents straight onto the backdrop. A
    // hidden group hides all it holds. A clipped group clips to the layer or
    // group below it as a clipped layer would. `closesWhole`: the group's
    // record closes it at full opacity and without masks (its GroupEnd must
    // say so), so that a pass-through group's result replaces the backdrop
    // whole: its contents then draw on the backdrop itself, and no copy of
    // it is kept.
    void OpenGroup(BlendMode mode, bool visible, bool clipped = false, bool closesWhole = false);
    // The group's own record. A close without an open group is passed over.
    // Past kMaxLevels a group's mode, opacity and masks are not applied.
    void CloseGroup(const GroupEnd& end);
    // The rectangle its canvases cover.
    const Rect& area() const { return document_; }
    // Closes any group left open and returns the document's composite.
    const Canvas& Finish();
    // Finish, for the contents of a group shown alone: then the group's own
    // masks and opacity, which its record carries.
    Canvas& FinishGroup(const GroupEnd& end);
    // Finish, and the composite handed over: the compositor is done.
    Canvas TakeResult();

private:
    // The last unclipped layer (or isolated group) of a level, kept apart
    // until the next one comes: layers clipped to it draw into it first.
    struct ClipBase {
        enum class State { kNone, kShown, kHidden };
        State state = State::kNone;
        Canvas canvas;              // colour, and alpha with fill opacity
        Samples shape;              // alpha without fill: what clipped layers keep to
        BlendMode mode = BlendMode::kNormal;
        float opacity = 1;
        bool textGamma = false;
        std::optional<BlendIf> blendIf;
        // Clipped layers that do not blend as a group draw straight onto
        // the level; `covered` is how much of the base they cover, which
        // the base then shows through only where they leave it.
        bool separate = false;
        Samples covered;
    };
    struct Level {
        // Nothing drawn yet: every sample is 0, and an inner level's canvas
        // is not made until something is (Drawn).
        bool clear = true;
        Canvas canvas;
        BlendMode mode = BlendMode::kNormal;
        bool clipsToBase = false;  // the group draws onto the outer level's base
        bool backdropTaken = false;  // the canvas is the outer level's own, moved in
        ClipBase base;
    };

    Canvas& Drawn(Level& level);
    void StartBase(const Layer& layer, ClipBase&& last);
    void DrawDirectly(const Layer& layer);
    void AdjustCanvas(Canvas& canvas, const Adjustment& adjustment) const;
    void DrawClipped(const Layer& layer);
    ClipBase FlushBase(Level& level);
    void CompositeBase(Level& level);
    template <class Rows, class Source>
    void DrawSeparately(Level& level, const Rect& sourceRect, const Source& source, BlendMode mode, float strength,
                        const BlendIf* blendIf);
    void ClipGroup(Canvas& contents, BlendMode mode, const GroupEnd& end);
    void ApplyMasks(Canvas& canvas, const GroupEnd& end) const;
    void MixPassThrough(Canvas& contents, Level& outer, const GroupEnd& end);
    void ReplaceBackdrop(Level&& inner, Level& outer);
    void CloseIsolated(Level&& inner, const GroupEnd& end);
    Samples AlphaOf(const Canvas& canvas) const;
    void ClosePassThroughBase(Level&& inner, const GroupEnd& end);

    int colourChannels_;
    Rect document_;
    RowWorkers* workers_;
    std::vector<Level> levels_;
    int hiddenDepth_ = 0;   // groups open inside a hidden group
    bool hiddenClipped_ = false;  // the outermost hidden group clips to a base
    int flatDepth_ = 0;     // groups open past kMaxLevels
};


}  // namespace varnock::render
