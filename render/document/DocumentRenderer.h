#pragma once
// The document renderer: what each layer record says about compositing,
// turned into the compositor's calls as the layers stream in, for what a
// render request asks, and the rendered images turned back into pixels.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "psd/PsdDocument.h"
#include "render/Compositor.h"
#include "render/Effects.h"
#include "render/document/Placement.h"

namespace varnock::render {

// A layer or a group as the editor shows it, over `rect`, in the layout of
// decoded pixels (alpha in bits 24-31, red 16-23, green 8-15, blue 0-7).
struct RenderedImage {
    render::Rect rect;
    PixelBuffer pixels;
};

// What taking a record gave.
struct TakenRecord {
    // Its file's pixels, when the file is its rendering: a layer's with
    // layers rendered alone, a group's with groups rendered alone.
    std::optional<RenderedImage> image;
    // Its file should have been its rendering and could not be made: a
    // group nested past 32 others or too large to composite apart, or a
    // record whose rendering ran out of memory. The file fails.
    bool fileFailed = false;
    // A group's effects were left out: its contents could not be
    // composited apart.
    bool effectsLeftOut = false;
};

// What a run asks of the renderer. The layers are taken as they are read
// whatever is asked; what is asked says what they are composited into.
struct RenderRequest {
    bool composite = false;    // the document's composite
    bool layersAlone = false;  // each layer as the editor shows it, alone (a clipped one over its base)
    bool groupsAlone = false;  // each group alone, for its record's file
    // The part of the canvas the composite gives: all of it, or what lies
    // within this rectangle.
    std::optional<render::Rect> area;
    // The threads that composite rows, the caller's included: the images
    // are the same for any number.
    int threads = 1;
    // What a layer comp changes, per record by index: its visibility and
    // where it lies. Empty, or shorter than the records, leaves the rest as
    // the document has them.
    std::vector<LayerPlacement> placements;

    [[nodiscard]] bool Any() const { return composite || layersAlone || groupsAlone; }
};

// Takes the layers in record order, bottom first, once each one's channel
// data are read, and composites them into what the request asks: the document, each layer
// alone, each group alone. Memory: the document's
// canvas and one per open group level, the canvases of the groups being
// rendered alone (at most 32 at once; deeper ones are not), each made as
// the group's contents are drawn, a canvas of its contents per open group
// with effects (composited apart and drawn as a layer when it closes), and
// the layer in hand with the effect being drawn.
class DocumentRenderer {
public:
    // The structure is worked out from the records, which are all read
    // before any channel data.
    DocumentRenderer(const PsdDocument& document, const RenderRequest& request);
    ~DocumentRenderer();
    DocumentRenderer(const DocumentRenderer&) = delete;
    DocumentRenderer& operator=(const DocumentRenderer&) = delete;

    // Whether layer `index`'s pixels are composited: they must be decoded
    // (with its masks) even where its own file is not written.
    [[nodiscard]] bool Needs(int32_t index) const;
    // Whether layer `index`'s file, with layers rendered alone, is its
    // rendering (Take gives it) rather than its own pixels.
    [[nodiscard]] bool RendersAlone(int32_t index) const;
    // Record `index`, read: composites it, and gives what its file shows
    // with layers rendered alone (a layer) or groups rendered alone (a
    // group's record), or no image when the file is the layer's own pixels.
    // The record's stored planes and masks are used up. Memory that runs
    // out while it is drawn fails this record's rendering alone: the
    // canvases it was being drawn into (the composite's, those of the groups
    // around it rendered alone) are let go, as they can no longer be right,
    // and the records after it are rendered as they come.
    [[nodiscard]] TakenRecord Take(int32_t index, PsdLayer& record);
    // Whether the document's canvas could be had, and was not lost: the
    // composite of a canvas over the pixel-buffer limit, one that memory
    // cannot hold, or one a layer ran out of memory while drawing into has
    // none.
    [[nodiscard]] bool HasComposite() const { return document_ != nullptr; }
    // Once every layer is taken: the document's composite, over the
    // request's area.
    [[nodiscard]] std::optional<RenderedImage> Composite();

private:
    struct GroupRender;
    struct ClipShape;
    // A layer's effects by where they are drawn, as indices of its record's
    // effects in the order they are drawn.
    struct EffectPlan {
        std::vector<size_t> below, inside, above;
    };
    struct EffectSource;

    render::Layer MakeLayer(int32_t index, PsdLayer& record, std::vector<render::RasterMask>& masks,
                            std::vector<uint8_t>& fill) const;
    void AddToAll(const render::Layer& layer);
    EffectPlan PlanEffects(const PsdLayer& record) const;
    render::Rect EffectRect(const PsdEffect& effect, const render::Rect& shape) const;
    render::EffectLayer MakeEffect(size_t index, int part, const EffectSource& source) const;
    render::Matte StrokeBandOf(size_t index, const EffectSource& source) const;
    void KnockOutStrokes(render::Matte& matte, const EffectSource& source) const;
    render::Canvas PatternPaint(const PsdEffect& effect, const render::Rect& area, const PsdLayer& record) const;
    render::Canvas GradientPaint(const PsdEffect& effect, const render::Rect& area, const PsdLayer& record,
                                 int32_t grow = 0) const;
    template <class Solid>
    render::EffectLayer StrokeEffect(const PsdEffect& effect, const render::Matte& matte, const PsdLayer& record,
                                     const Solid& solid, render::BlendMode mode, float opacity) const;
    std::optional<RenderedImage> DrawWithEffects(int32_t index, PsdLayer& record, render::Layer& layer);
    void OpenPassThrough(bool visible);
    void ClosePassThrough(uint8_t opacity);
    std::unique_ptr<render::Compositor> AloneWithEffects(const PsdLayer& record, const render::Layer& layer,
                                                         const EffectPlan& plan, float layerOpacity) const;
    std::optional<RenderedImage> FinishAloneWithEffects(int32_t index, const render::Layer& layer,
                                                        render::Compositor& compositor);
    void Adjust(int32_t index, PsdLayer& record);
    // The request's placement of record `index`, or null; whether it shows
    // (its own flag, unless the placement says otherwise); its offset.
    [[nodiscard]] const LayerPlacement* PlacementOf(int32_t index) const;
    [[nodiscard]] bool Shown(int32_t index) const;
    [[nodiscard]] render::Rect MovedRect(int32_t index, const render::Rect& rect) const;
    [[nodiscard]] render::Rect Unmoved(int32_t index, const render::Rect& rect) const;
    std::optional<RenderedImage> RenderAlone(int32_t index, const render::Layer& layer);
    void KeepToClipBase(render::Canvas& canvas) const;
    void KeepClipShape(const render::Canvas& canvas);
    // A pass-through group, not clipped itself, that layers clip to.
    bool IsPassThroughBase(int32_t group) const;
    void OpenGroup(int32_t divider);
    render::Layer ArtboardBackground(const PsdLayer& record) const;
    std::optional<RenderedImage> CloseGroup(int32_t index, PsdLayer& record);
    std::optional<RenderedImage> CloseStyledGroup(int32_t index, PsdLayer& record);
    std::optional<RenderedImage> TakeRecord(int32_t index, PsdLayer& record);
    void LoseCanvasesDrawnInto();
    // Calls `f` with each compositor that takes the layers as they come: the
    // document's and the groups' rendered alone, or, inside a group with
    // effects, only those inside it, whose result it draws as a layer.
    template <class F>
    void ForEachTarget(F f);
    // The canvas, or the part of it within `area`.
    RenderedImage ToPixels(const render::Canvas& canvas, const std::optional<render::Rect>& area = std::nullopt) const;

    // First, so that it ends last: the buffers of the canvases below go back
    // to the pool, and the pool to the system.
    render::SamplePoolUser poolUser_;
    const PsdDocument& psd_;
    const RenderRequest request_;
    int colourChannels_;
    int depth_;  // of the stored planes: 8, 16 or 32
    render::Rect documentRect_;
    std::unique_ptr<LayerTree> ownTree_;  // only for a document whose tree does not match its records
    const LayerTree& tree_;
    // From the records and the tree: whether anything clips to a record,
    // and the rectangle of a group's contents.
    std::vector<bool> clippedAbove_;  // layers or a group clip to the record
    std::vector<render::Rect> contentsRect_;  // with what the contents' effects may paint
    std::vector<render::Rect> recordsRect_;   // the contents' records alone
    std::unique_ptr<render::RowWorkers> workers_;  // none with one thread
    std::unique_ptr<render::Compositor> document_;
    std::vector<GroupRender> groups_;  // the groups being rendered alone, innermost last
    std::vector<std::optional<ClipShape>> clipShapes_;  // per open level: what a clipped layer keeps to
    std::vector<bool> effectsLeftOut_;
    std::vector<bool> groupFileFailed_;
};

// Whether the renderer applies an adjustment layer's function (colour
// lookup, and blocks it cannot read, it passes over).
[[nodiscard]] bool AppliesAdjustment(const PsdLayer& record);

// Whether the renderer draws a layer effect of this kind and these settings.
[[nodiscard]] bool DrawsEffect(const PsdDocument& document, const PsdEffect& effect);
// Whether the renderer draws the record's effects at all: a layer's and a
// group's, not an adjustment layer's (which changes what lies below it and
// has no shape of its own for them).
[[nodiscard]] bool DrawsEffectsOf(const PsdLayer& record);

// The rectangle of a layer record.
[[nodiscard]] render::Rect RecordRect(const PsdLayer& record);

}  // namespace varnock::render
