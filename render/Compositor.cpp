#include "render/Compositor.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace varnock::render {
namespace {

std::vector<MaskCoverage> Coverages(const std::vector<const RasterMask*>& masks, const Rect& rect, const Rect& area) {
    std::vector<MaskCoverage> out;
    for (const RasterMask* mask : masks) {
        if (!mask) continue;
        if (auto c = MaskCoverage::Make(*mask, rect, area)) out.push_back(std::move(*c));
    }
    return out;
}

// What working a row of `rect` costs, in samples: a pixel's colour and
// alpha, read and written.
int64_t RowCost(const Rect& rect) { return rect.Width() * 4; }

void MultiplyByMasks(const std::vector<MaskCoverage>& masks, int32_t y, int32_t x0, int64_t count, float* row) {
    for (const MaskCoverage& mask : masks) mask.MultiplyRow(y, x0, count, row);
}

// `strength` times the masks along row y from column x0: how much of a
// change (an adjustment, a group's mix) each pixel of the row takes.
void StrengthAlong(const std::vector<MaskCoverage>& masks, float strength, int32_t y, int32_t x0,
                   std::vector<float>& mix) {
    std::fill(mix.begin(), mix.end(), strength);
    MultiplyByMasks(masks, y, x0, int64_t(mix.size()), mix.data());
}

// A layer to draw, with its masks made ready once for every thread that
// reads its rows. Rows are read only inside `area`.
struct LayerSource {
    LayerSource(const Layer& drawn, int channels, const Rect& area)
        : layer(drawn), colourChannels(channels), masks(Coverages(drawn.masks, drawn.pixels.rect, area)) {}
    const Layer& layer;
    int colourChannels;
    std::vector<MaskCoverage> masks;
};

// One layer's rows read as 0..1 floats: colour, and shape (its alpha times
// its masks). One per thread: the rows read go into its own buffers.
class LayerRows {
public:
    explicit LayerRows(const LayerSource& source)
        : layer_(source.layer), n_(source.colourChannels), masks_(source.masks) {}

    void Read(int32_t y, int32_t x0, int64_t count) {
        const LayerPixels& p = layer_.pixels;
        const int bytes = p.depth == 16 ? 2 : p.depth == 32 ? 4 : 1;
        const size_t pixel = size_t((int64_t(y) - p.rect.top) * p.rect.Width() + (int64_t(x0) - p.rect.left));
        const size_t first = pixel * size_t(bytes);
        for (int c = 0; c < n_; ++c) {
            colour_[c].resize(size_t(count));
            if (p.unitColour[size_t(c)]) {
                ClampToUnit(p.unitColour[size_t(c)] + pixel, count, colour_[c].data());
            } else if (p.colour[c]) {
                SamplesToUnit(p.colour[c] + first, count, p.depth, colour_[c].data());
            } else {
                std::fill(colour_[c].begin(), colour_[c].end(), p.missingColour[size_t(c)]);
            }
        }
        shape_.resize(size_t(count));
        if (p.unitAlpha) {
            ClampToUnit(p.unitAlpha + pixel, count, shape_.data());
        } else if (p.alpha) {
            SamplesToUnit(p.alpha + first, count, p.depth, shape_.data());
        } else {
            std::fill(shape_.begin(), shape_.end(), 1.0f);
        }
        MultiplyByMasks(masks_, y, x0, count, shape_.data());
    }
    // The row read last, from x0.
    const float* ColourRow(int c) const { return colour_[size_t(c)].data(); }
    const float* ShapeRow() const { return shape_.data(); }

private:
    const Layer& layer_;
    int n_;
    const std::vector<MaskCoverage>& masks_;
    std::array<std::vector<float>, 4> colour_;
    std::vector<float> shape_;
};

// A closed group's rows, read as LayerRows reads a layer's: its colour, and
// its alpha as the shape.
class CanvasRows {
public:
    explicit CanvasRows(const Canvas& canvas) : canvas_(canvas) {}
    void Read(int32_t y, int32_t x0, int64_t) {
        y_ = y;
        offset_ = int64_t(x0) - canvas_.rect().left;
    }
    const float* ColourRow(int c) const { return canvas_.Row(c, y_) + offset_; }
    const float* ShapeRow() const { return canvas_.Row(canvas_.alphaPlane(), y_) + offset_; }

private:
    const Canvas& canvas_;
    int32_t y_ = 0;
    int64_t offset_ = 0;
};

// The planes of one canvas row, from column `offset` of the canvas's rect.
class CanvasRow {
public:
    CanvasRow(Canvas& canvas, int32_t y, int64_t offset) : n_(canvas.colourChannels()) {
        for (int c = 0; c < n_; ++c) colour_[size_t(c)] = canvas.Row(c, y) + offset;
        alpha_ = canvas.Row(canvas.alphaPlane(), y) + offset;
    }
    void Colour(int64_t i, float* out) const {
        for (int c = 0; c < n_; ++c) out[c] = colour_[size_t(c)][i];
    }
    float& Alpha(int64_t i) { return alpha_[i]; }
    void Set(int64_t i, int c, float value) { colour_[size_t(c)][i] = value; }
    // Composites `as` of the colour `cs` onto pixel i, whose alpha is taken
    // to be `ab` (a clipping group's relative alpha), returning the new one.
    // A layer's blending ranges, when it has any, take their share of `as`.
    float Composite(int64_t i, BlendMode mode, const float* cs, float as, float ab, const BlendIf* blendIf = nullptr,
                    bool textGamma = false) {
        float cb[4];
        Colour(i, cb);
        if (blendIf != nullptr) as *= blendIf->Weight(cs, cb, n_);
        if (textGamma && mode == BlendMode::kNormal) {
            CompositeTextPixel(cs, as, cb, ab, n_);
        } else {
            CompositePixel(mode, cs, as, cb, ab, n_);
        }
        for (int c = 0; c < n_; ++c) colour_[size_t(c)][i] = cb[c];
        return ab;
    }

private:
    int n_;
    std::array<float*, 4> colour_{};
    float* alpha_;
};

// How a source's alpha meets the canvas row it is drawn on.
enum class RowOp {
    kOver,        // onto the row as it is, less what `covered` (when given) hides of it
    kWithinBase,  // within the base's shape, as if that were opaque; the result keeps the shape
    kSeparately,  // onto the row as it is, within the base's shape and opacity, adding to `covered`
};

// One source row onto one canvas row: what every layer, group and clipping
// group drawn comes down to. The source's alpha is its shape times
// `strength`, then as `op` says; Dissolve, blending ranges and text gamma
// take it from there.
struct RowDraw {
    RowOp op = RowOp::kOver;
    BlendMode mode = BlendMode::kNormal;
    float strength = 1;
    const BlendIf* blendIf = nullptr;
    bool textGamma = false;
    const float* baseShape = nullptr;  // kWithinBase, kSeparately: along the row
    float baseOpacity = 1;             // kSeparately
    float* covered = nullptr;          // kOver (read), kSeparately (grown)
};

template <class Rows>
void CompositeRow(const RowDraw& draw, const Rows& rows, CanvasRow& target, int32_t y, int32_t x0, int64_t count,
                  int n) {
    std::array<const float*, 4> colour{};
    for (int c = 0; c < n; ++c) colour[size_t(c)] = rows.ColourRow(c);
    const float* shape = rows.ShapeRow();
    for (int64_t i = 0; i < count; ++i) {
        float ab = target.Alpha(i);
        float within = 1;
        float as = 0;
        switch (draw.op) {
            case RowOp::kOver:
                as = shape[i] * draw.strength;
                if (draw.covered) as *= 1 - draw.covered[i];
                break;
            case RowOp::kWithinBase:
                within = draw.baseShape[i];
                if (!(within > 0)) continue;
                as = shape[i] * draw.strength;
                ab = std::min(1.0f, ab / within);  // the row's alpha relative to the shape
                break;
            case RowOp::kSeparately: {
                const float own = shape[i] * draw.strength;
                draw.covered[i] += (1 - draw.covered[i]) * own;
                as = own * draw.baseShape[i] * draw.baseOpacity;
                break;
            }
        }
        if (draw.mode == BlendMode::kDissolve) as = DissolveAlpha(as, y, int32_t(x0 + i));
        float cs[4];
        for (int c = 0; c < n; ++c) cs[c] = colour[size_t(c)][i];
        ab = target.Composite(i, draw.mode, cs, as, ab, draw.blendIf, draw.textGamma);
        target.Alpha(i) = draw.op == RowOp::kWithinBase ? within * ab : ab;
    }
}

}  // namespace

void CompositePixel(BlendMode mode, const float* cs, float as, float* cb, float& ab, int n) {
    if (!(as > 0)) return;
    if (as >= 1 && (mode == BlendMode::kNormal || !(ab > 0))) {
        // What most pixels of most layers are: the source replaces all.
        for (int c = 0; c < n; ++c) cb[c] = cs[c];
        ab = 1;
        return;
    }
    float blended[4];
    // Over nothing, and in normal mode, the source's colour is the blend.
    const float* mixedWith = cs;
    if (mode != BlendMode::kNormal && ab > 0) {
        Blend(mode, cb, cs, n, blended);
        mixedWith = blended;
    }
    const float ao = as + ab * (1 - as);
    for (int c = 0; c < n; ++c) {
        float mixed = (1 - ab) * cs[c] + ab * mixedWith[c];
        cb[c] = (as * mixed + (1 - as) * ab * cb[c]) / ao;
    }
    ab = ao;
}

namespace {

float ToTextGamma(float v) {
    const float linear = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    return std::pow(linear, 1 / 1.45f);
}

float FromTextGamma(float w) {
    const float linear = std::pow(w, 1.45f);
    return linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1 / 2.4f) - 0.055f;
}

}  // namespace

void CompositeTextPixel(const float* cs, float as, float* cb, float& ab, int n) {
    // Whole coverage and none need no mixing, and most pixels are either.
    if (!(as > 0) || as >= 1) {
        CompositePixel(BlendMode::kNormal, cs, as, cb, ab, n);
        return;
    }
    float source[4] = {}, backdrop[4] = {};
    for (int c = 0; c < n; ++c) {
        source[c] = ToTextGamma(std::clamp(cs[c], 0.0f, 1.0f));
        backdrop[c] = ToTextGamma(std::clamp(cb[c], 0.0f, 1.0f));
    }
    CompositePixel(BlendMode::kNormal, source, as, backdrop, ab, n);
    for (int c = 0; c < n; ++c) cb[c] = FromTextGamma(backdrop[c]);
}

float DissolveAlpha(float as, int32_t y, int32_t x) {
    uint32_t h = uint32_t(x) * 0x9E3779B1u ^ uint32_t(y) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    float noise = float(h >> 8) / 16777216.0f;  // 0..1, 24 bits
    return noise < as ? 1.0f : 0.0f;
}

Compositor::Compositor(int32_t width, int32_t height, int colourChannels, RowWorkers* workers)
    : Compositor(Rect{0, 0, std::max(height, 0), std::max(width, 0)}, colourChannels, workers) {}

Compositor::Compositor(const Rect& area, int colourChannels, RowWorkers* workers)
    : colourChannels_(colourChannels), document_(area), workers_(workers) {
    Level document;
    document.canvas = Canvas(document_, colourChannels);
    levels_.push_back(std::move(document));
}

// A level's canvas once something draws into it; until then an inner
// level has none, and reads as transparent.
Canvas& Compositor::Drawn(Level& level) {
    if (level.canvas.empty()) level.canvas = Canvas(document_, colourChannels_);
    level.clear = false;
    return level.canvas;
}

void Compositor::AddLayer(const Layer& layer) {
    if (hiddenDepth_ > 0) return;
    Level& level = levels_.back();
    if (layer.clipped && level.base.state != ClipBase::State::kNone) {
        DrawClipped(layer);
        return;
    }
    // A clipped layer with nothing below it to clip to shows as it is.
    ClipBase last = FlushBase(level);
    if (!layer.visible) {
        level.base.state = ClipBase::State::kHidden;  // and so do the layers clipped to it
        return;
    }
    if (!layer.clippedLayersFollow) {
        last = ClipBase{};
        DrawDirectly(layer);
        return;
    }
    // Most layers with effects are bases in turn: the last one's buffers,
    // alive until now, hold the next one rather than fresh pages.
    StartBase(layer, std::move(last));
}

void Compositor::AddAdjustment(const Adjustment& adjustment) {
    if (hiddenDepth_ > 0) return;
    Level& level = levels_.back();
    if (adjustment.clipped && level.base.state != ClipBase::State::kNone) {
        // Its base alone, within the base's shape: colour changes, alpha
        // does not. A base whose clipped layers blend separately is
        // adjusted all the same.
        if (level.base.state == ClipBase::State::kShown && adjustment.visible) {
            AdjustCanvas(level.base.canvas, adjustment);
        }
        return;
    }
    FlushBase(level);
    if (!adjustment.visible) {
        level.base.state = ClipBase::State::kHidden;
        return;
    }
    // Nothing drawn yet: there is no colour to change.
    if (!level.clear) AdjustCanvas(level.canvas, adjustment);
}

// The adjusted colour, blended with the colour below by the layer's mode,
// replaces it by the layer's strength there.
void Compositor::AdjustCanvas(Canvas& canvas, const Adjustment& adjustment) const {
    const Rect& rect = canvas.rect();
    const std::vector<MaskCoverage> masks = Coverages(adjustment.masks, adjustment.rect, rect);
    const float strength = float(adjustment.opacity) / 255.0f * float(adjustment.fillOpacity) / 255.0f;
    const int n = colourChannels_;
    ForRows(workers_, rect.top, rect.bottom, rect.Width() * (n + 1), [&](int32_t top, int32_t bottom) {
        std::vector<float> mix(size_t(rect.Width()));
        for (int32_t y = top; y < bottom; ++y) {
            StrengthAlong(masks, strength, y, rect.left, mix);
            CanvasRow row(canvas, y, 0);
            for (int64_t i = 0; i < rect.Width(); ++i) {
                float k = mix[size_t(i)];
                if (adjustment.mode == BlendMode::kDissolve) k = DissolveAlpha(k, y, int32_t(rect.left + i));
                if (!(k > 0) || !(row.Alpha(i) > 0)) continue;
                float cb[4], adjusted[4], blended[4];
                row.Colour(i, cb);
                Adjust(adjustment.function, cb, n, adjusted);
                Blend(adjustment.mode, cb, adjusted, n, blended);
                for (int c = 0; c < n; ++c) row.Set(i, c, cb[c] + k * (blended[c] - cb[c]));
            }
        }
    });
}

// A layer that nothing clips to goes onto the level at once, with no
// canvas of its own: what a clipping group of one would give.
void Compositor::DrawDirectly(const Layer& layer) {
    Level& level = levels_.back();
    const Rect rect = Intersect(layer.pixels.rect, document_);
    if (rect.Empty()) return;
    const float strength = float(layer.opacity) / 255.0f * float(layer.fillOpacity) / 255.0f;
    const BlendIf* blendIf = layer.blendIf.PassesAll() ? nullptr : &layer.blendIf;
    const LayerSource source(layer, colourChannels_, rect);
    Canvas& canvas = Drawn(level);
    const int64_t offset = int64_t(rect.left) - document_.left;
    RowDraw draw;
    draw.mode = layer.mode;
    draw.strength = strength;
    draw.blendIf = blendIf;
    draw.textGamma = layer.textGamma;
    ForRows(workers_, rect.top, rect.bottom, RowCost(rect), [&](int32_t top, int32_t bottom) {
        LayerRows rows(source);
        for (int32_t y = top; y < bottom; ++y) {
            rows.Read(y, rect.left, rect.Width());
            CanvasRow target(canvas, y, offset);
            CompositeRow(draw, rows, target, y, rect.left, rect.Width(), colourChannels_);
        }
    });
}

void Compositor::StartBase(const Layer& layer, ClipBase&& last) {
    Level& level = levels_.back();
    ClipBase& base = level.base;
    const Rect rect = Intersect(layer.pixels.rect, document_);
    base.state = ClipBase::State::kShown;
    // Every sample of the canvas and the shape is written below. What of
    // the last base is not reused goes before anything new is made.
    const size_t pixels = size_t(rect.Width() * rect.Height());
    Canvas lastCanvas = std::move(last.canvas);
    Samples lastShape = std::move(last.shape);
    last = ClipBase{};
    if (lastShape.capacity() < pixels) lastShape = Samples();
    base.canvas = Canvas::Overwritten(std::move(lastCanvas), rect, colourChannels_);
    base.shape = std::move(lastShape);
    base.shape.resize(pixels);
    base.mode = layer.mode;
    base.opacity = float(layer.opacity) / 255.0f;
    base.textGamma = layer.textGamma;
    if (!layer.blendIf.PassesAll()) base.blendIf = layer.blendIf;
    const float fill = float(layer.fillOpacity) / 255.0f;

    const LayerSource source(layer, colourChannels_, rect);
    const int64_t width = rect.Width();
    ForRows(workers_, rect.top, rect.bottom, RowCost(rect), [&](int32_t top, int32_t bottom) {
        LayerRows rows(source);
        for (int32_t y = top; y < bottom; ++y) {
            rows.Read(y, rect.left, width);
            for (int c = 0; c < colourChannels_; ++c) {
                std::copy(rows.ColourRow(c), rows.ColourRow(c) + width, base.canvas.Row(c, y));
            }
            float* alpha = base.canvas.Row(base.canvas.alphaPlane(), y);
            float* shape = base.shape.data() + (int64_t(y) - rect.top) * width;
            std::copy(rows.ShapeRow(), rows.ShapeRow() + width, shape);
            for (int64_t i = 0; i < width; ++i) alpha[i] = shape[i] * fill;
        }
    });
    if (!layer.blendClippedAsGroup) {
        base.separate = true;
        base.covered.assign(base.shape.size(), 0.0f);
    }
}

namespace {

// Within the clipping group the base's shape is the whole world: a clipped
// layer composites onto the base as if the shape were opaque (the base's own
// alpha relative to it, which fill opacity lowers), and the result keeps the
// shape. So the group's alpha never exceeds the base's.
template <class Rows, class Source>
void ClipOnto(RowWorkers* workers, Canvas& base, const Samples& baseShape, const Rect& sourceRect,
              const Source& source, BlendMode mode, float strength, const BlendIf* blendIf) {
    const Rect rect = Intersect(sourceRect, base.rect());
    const int64_t offset = int64_t(rect.left) - base.rect().left;
    RowDraw bandDraw;
    bandDraw.op = RowOp::kWithinBase;
    bandDraw.mode = mode;
    bandDraw.strength = strength;
    bandDraw.blendIf = blendIf;
    ForRows(workers, rect.top, rect.bottom, RowCost(rect), [&](int32_t top, int32_t bottom) {
        Rows rows(source);
        RowDraw draw = bandDraw;
        for (int32_t y = top; y < bottom; ++y) {
            rows.Read(y, rect.left, rect.Width());
            draw.baseShape = baseShape.data() + (int64_t(y) - base.rect().top) * base.rect().Width() + offset;
            CanvasRow target(base, y, offset);
            CompositeRow(draw, rows, target, y, rect.left, rect.Width(), base.colourChannels());
        }
    });
}

}  // namespace

void Compositor::DrawClipped(const Layer& layer) {
    Level& level = levels_.back();
    ClipBase& base = level.base;
    if (base.state != ClipBase::State::kShown || !layer.visible) return;
    const float strength = float(layer.opacity) / 255.0f * float(layer.fillOpacity) / 255.0f;
    const LayerSource source(layer, colourChannels_, Intersect(layer.pixels.rect, base.canvas.rect()));
    const BlendIf* blendIf = layer.blendIf.PassesAll() ? nullptr : &layer.blendIf;
    if (base.separate) {
        DrawSeparately<LayerRows>(level, layer.pixels.rect, source, layer.mode, strength, blendIf);
    } else {
        ClipOnto<LayerRows>(workers_, base.canvas, base.shape, layer.pixels.rect, source, layer.mode, strength,
                            blendIf);
    }
}

// A layer clipped to a base that does not blend its clipped layers as a
// group: it blends with all below it, within the base's shape and opacity,
// and hides that much more of the base.
template <class Rows, class Source>
void Compositor::DrawSeparately(Level& level, const Rect& sourceRect, const Source& source, BlendMode mode,
                                float strength, const BlendIf* blendIf) {
    ClipBase& base = level.base;
    const Rect& baseRect = base.canvas.rect();
    const Rect rect = Intersect(sourceRect, baseRect);
    if (rect.Empty()) return;
    Canvas& canvas = Drawn(level);
    const int64_t offset = int64_t(rect.left) - document_.left;
    RowDraw bandDraw;
    bandDraw.op = RowOp::kSeparately;
    bandDraw.mode = mode;
    bandDraw.strength = strength;
    bandDraw.blendIf = blendIf;
    bandDraw.baseOpacity = base.opacity;
    ForRows(workers_, rect.top, rect.bottom, RowCost(rect), [&](int32_t top, int32_t bottom) {
        Rows rows(source);
        RowDraw draw = bandDraw;
        for (int32_t y = top; y < bottom; ++y) {
            rows.Read(y, rect.left, rect.Width());
            const int64_t first =
                (int64_t(y) - baseRect.top) * baseRect.Width() + (int64_t(rect.left) - baseRect.left);
            draw.baseShape = base.shape.data() + first;
            draw.covered = base.covered.data() + first;
            CanvasRow target(canvas, y, offset);
            CompositeRow(draw, rows, target, y, rect.left, rect.Width(), colourChannels_);
        }
    });
}

// The clipping group as a whole onto the level, with the base's mode and
// opacity.
void Compositor::CompositeBase(Level& level) {
    ClipBase& base = level.base;
    const Rect& rect = base.canvas.rect();
    if (rect.Empty()) return;
    Canvas& canvas = Drawn(level);
    const int64_t offset = int64_t(rect.left) - document_.left;
    RowDraw bandDraw;
    bandDraw.mode = base.mode;
    bandDraw.strength = base.opacity;
    bandDraw.blendIf = base.blendIf ? &*base.blendIf : nullptr;
    bandDraw.textGamma = base.textGamma;
    ForRows(workers_, rect.top, rect.bottom, RowCost(rect), [&](int32_t top, int32_t bottom) {
        CanvasRows rows(base.canvas);
        RowDraw draw = bandDraw;
        for (int32_t y = top; y < bottom; ++y) {
            rows.Read(y, rect.left, rect.Width());
            if (base.separate) draw.covered = base.covered.data() + (int64_t(y) - rect.top) * rect.Width();
            CanvasRow target(canvas, y, offset);
            CompositeRow(draw, rows, target, y, rect.left, rect.Width(), colourChannels_);
        }
    });
}

// The base, composited onto its level, handed back: its buffers go with it.
Compositor::ClipBase Compositor::FlushBase(Level& level) {
    if (level.base.state == ClipBase::State::kShown) CompositeBase(level);
    return std::exchange(level.base, ClipBase{});
}

void Compositor::OpenGroup(BlendMode mode, bool visible, bool clipped, bool closesWhole) {
    Level& outer = levels_.back();
    const bool clipsToBase = clipped && outer.base.state != ClipBase::State::kNone;
    if (hiddenDepth_ > 0 || !visible || (clipsToBase && outer.base.state == ClipBase::State::kHidden)) {
        if (hiddenDepth_++ == 0) {
            hiddenClipped_ = clipsToBase;
            if (!clipsToBase) FlushBase(outer);
        }
        return;
    }
    if (!clipsToBase) FlushBase(outer);
    if (levels_.size() >= kMaxLevels) {
        ++flatDepth_;
        return;
    }
    Level inner;
    inner.mode = mode;
    inner.clipsToBase = clipsToBase;
    // Pass-through contents draw on a copy of the backdrop; an isolated
    // group's on transparency, as they do on a backdrop that nothing has
    // drawn on yet. A clipped group is isolated: its backdrop is the base it
    // clips to.
    if (mode == BlendMode::kPassThrough && !clipsToBase && closesWhole) {
        inner.canvas = std::move(outer.canvas);
        inner.clear = outer.clear;
        inner.backdropTaken = true;
    } else if (mode == BlendMode::kPassThrough && !clipsToBase && !outer.clear) {
        inner.canvas = outer.canvas;
        inner.clear = false;
    }
    levels_.push_back(std::move(inner));
}

void Compositor::CloseGroup(const GroupEnd& end) {
    if (hiddenDepth_ > 0) {
        if (--hiddenDepth_ == 0 && !hiddenClipped_) levels_.back().base.state = ClipBase::State::kHidden;
        return;
    }
    if (flatDepth_ > 0) {
        --flatDepth_;
        FlushBase(levels_.back());  // layers above the group do not clip into it
        return;
    }
    if (levels_.size() < 2) return;
    Level inner = std::move(levels_.back());
    levels_.pop_back();
    FlushBase(inner);
    Level& outer = levels_.back();
    if (inner.backdropTaken) {
        ReplaceBackdrop(std::move(inner), outer);
        return;
    }
    const bool passThrough = inner.mode == BlendMode::kPassThrough && !inner.clipsToBase;
    // Nothing drawn on nothing changes nothing, unless layers clip to it.
    if (passThrough && inner.clear && outer.clear && !end.contentsAlone) return;
    Drawn(inner);
    if (inner.clipsToBase) {
        ClipGroup(inner.canvas, inner.mode, end);
    } else if (inner.mode == BlendMode::kPassThrough && end.contentsAlone) {
        ClosePassThroughBase(std::move(inner), end);
    } else if (inner.mode == BlendMode::kPassThrough) {
        MixPassThrough(inner.canvas, outer, end);
    } else {
        CloseIsolated(std::move(inner), end);
    }
}

// A clipped group's result, masked, draws onto the base like a clipped
// layer with the group's mode and opacity.
void Compositor::ClipGroup(Canvas& contents, BlendMode mode, const GroupEnd& end) {
    ApplyMasks(contents, end);
    Level& level = levels_.back();
    ClipBase& base = level.base;
    const BlendMode asLayer = mode == BlendMode::kPassThrough ? BlendMode::kNormal : mode;
    const float opacity = float(end.opacity) / 255.0f;
    if (base.separate) {
        DrawSeparately<CanvasRows>(level, contents.rect(), contents, asLayer, opacity, nullptr);
    } else {
        ClipOnto<CanvasRows>(workers_, base.canvas, base.shape, contents.rect(), contents, asLayer, opacity, nullptr);
    }
}

void Compositor::ApplyMasks(Canvas& canvas, const GroupEnd& end) const {
    const std::vector<MaskCoverage> masks = Coverages(end.masks, end.rect, document_);
    if (masks.empty()) return;
    const Rect& rect = canvas.rect();
    ForRows(workers_, rect.top, rect.bottom, rect.Width(), [&](int32_t top, int32_t bottom) {
        for (int32_t y = top; y < bottom; ++y) {
            MultiplyByMasks(masks, y, rect.left, rect.Width(), canvas.Row(canvas.alphaPlane(), y));
        }
    });
}

// The group's opacity and masks mix what its contents made of the backdrop
// with the backdrop as it was, premultiplied. A backdrop that nothing has
// drawn on reads as 0, and the mix is made in the contents' canvas, which
// becomes the backdrop's.
void Compositor::MixPassThrough(Canvas& contents, Level& outer, const GroupEnd& end) {
    const std::vector<MaskCoverage> masks = Coverages(end.masks, end.rect, document_);
    const float opacity = float(end.opacity) / 255.0f;
    const bool clear = outer.clear;
    Canvas& backdrop = clear ? contents : Drawn(outer);
    const Rect& rect = backdrop.rect();
    const int n = colourChannels_;
    ForRows(workers_, rect.top, rect.bottom, rect.Width() * (n + 1), [&](int32_t top, int32_t bottom) {
        std::vector<float> mix(size_t(rect.Width()));
        for (int32_t y = top; y < bottom; ++y) {
            StrengthAlong(masks, opacity, y, rect.left, mix);
            float* ab = backdrop.Row(backdrop.alphaPlane(), y);
            const float* ag = contents.Row(contents.alphaPlane(), y);
            for (int64_t i = 0; i < rect.Width(); ++i) {
                const float k = mix[size_t(i)];
                const float below = clear ? 0.0f : ab[i];
                const float ao = below * (1 - k) + ag[i] * k;
                for (int c = 0; c < n; ++c) {
                    float& cb = backdrop.Row(c, y)[i];
                    const float colourBelow = clear ? 0.0f : cb;
                    const float premultiplied = colourBelow * below * (1 - k) + contents.Row(c, y)[i] * ag[i] * k;
                    cb = ao > 0 ? premultiplied / ao : 0.0f;
                }
                ab[i] = ao;
            }
        }
    });
    if (clear) {
        outer.canvas = std::move(contents);
        outer.clear = false;
    }
}

// A pass-through group at full opacity without masks, whose contents drew
// on the backdrop itself: its mix with the backdrop as it was takes none of
// the backdrop (its weight is 1 - 1), and keeps the contents' alpha and
// colour, as premultiplied and back.
void Compositor::ReplaceBackdrop(Level&& inner, Level& outer) {
    if (!inner.clear) {
        Canvas& canvas = inner.canvas;
        const Rect& rect = canvas.rect();
        ForRows(workers_, rect.top, rect.bottom, RowCost(rect), [&](int32_t top, int32_t bottom) {
            for (int32_t y = top; y < bottom; ++y) {
                const float* alpha = canvas.Row(canvas.alphaPlane(), y);
                for (int c = 0; c < colourChannels_; ++c) {
                    float* colour = canvas.Row(c, y);
                    for (int64_t i = 0; i < rect.Width(); ++i) {
                        colour[i] = alpha[i] > 0 ? colour[i] * alpha[i] / alpha[i] : 0.0f;
                    }
                }
            }
        });
    }
    outer.canvas = std::move(inner.canvas);
    outer.clear = inner.clear;
}

// A canvas's alpha plane, copied: the shape of a group that becomes a clip
// base.
Samples Compositor::AlphaOf(const Canvas& canvas) const {
    const Rect& rect = canvas.rect();
    Samples shape(size_t(rect.Width() * rect.Height()));
    ForRows(workers_, rect.top, rect.bottom, rect.Width(), [&](int32_t top, int32_t bottom) {
        for (int32_t y = top; y < bottom; ++y) {
            const float* alpha = canvas.Row(canvas.alphaPlane(), y);
            std::copy(alpha, alpha + rect.Width(), shape.data() + (int64_t(y) - rect.top) * rect.Width());
        }
    });
    return shape;
}

// The contents, masked, become the outer level's clip base: layers clipped
// to the group clip to its result, and it blends with the group's mode and
// opacity when the next layer comes.
void Compositor::CloseIsolated(Level&& inner, const GroupEnd& end) {
    Canvas& canvas = inner.canvas;
    ApplyMasks(canvas, end);
    ClipBase base;
    base.shape = AlphaOf(canvas);
    base.state = ClipBase::State::kShown;
    base.canvas = std::move(canvas);
    base.mode = inner.mode;
    base.opacity = float(end.opacity) / 255.0f;
    levels_.back().base = std::move(base);
}

// A pass-through group that layers clip to becomes a clip base as an
// isolated group is one: its shape the alpha of its contents alone, its
// colour what they made of the backdrop there. Over the backdrop that base
// gives the group's result; the layers clipped to it blend with that
// colour, within that shape.
void Compositor::ClosePassThroughBase(Level&& inner, const GroupEnd& end) {
    const std::vector<MaskCoverage> masks = Coverages(end.masks, end.rect, document_);
    const float opacity = float(end.opacity) / 255.0f;
    const Canvas& alone = *end.contentsAlone;
    Level& outer = levels_.back();
    Canvas& result = inner.canvas;
    const Rect& rect = result.rect();
    const int n = colourChannels_;
    ForRows(workers_, rect.top, rect.bottom, rect.Width() * (n + 1), [&](int32_t top, int32_t bottom) {
        std::vector<float> mix(size_t(rect.Width()));
        for (int32_t y = top; y < bottom; ++y) {
            StrengthAlong(masks, opacity, y, rect.left, mix);
            float* ag = result.Row(result.alphaPlane(), y);
            const float* below = outer.clear ? nullptr : outer.canvas.Row(outer.canvas.alphaPlane(), y);
            for (int64_t i = 0; i < rect.Width(); ++i) {
                const int32_t x = int32_t(rect.left + i);
                const float shape =
                    alone.rect().Contains(y, x) ? alone.Row(alone.alphaPlane(), y)[x - alone.rect().left] : 0.0f;
                const float k = mix[size_t(i)];
                const float ab = below ? below[i] : 0.0f;
                // Premultiplied: the group's result, less the backdrop it
                // shows through where its contents leave it, over the
                // contents' shape.
                for (int c = 0; c < n; ++c) {
                    const float backdrop = below ? outer.canvas.Row(c, y)[i] * ab : 0.0f;
                    const float mixed = backdrop * (1 - k) + result.Row(c, y)[i] * ag[i] * k;
                    const float own = mixed - backdrop * (1 - shape);
                    result.Row(c, y)[i] = shape > 0 ? std::clamp(own / shape, 0.0f, 1.0f) : 0.0f;
                }
                ag[i] = shape;
            }
        }
    });
    ClipBase base;
    base.shape = AlphaOf(result);
    base.state = ClipBase::State::kShown;
    base.canvas = std::move(result);
    outer.base = std::move(base);
}

Canvas& Compositor::FinishGroup(const GroupEnd& end) {
    Finish();
    Canvas& canvas = levels_.back().canvas;
    ApplyMasks(canvas, end);
    const float opacity = float(end.opacity) / 255.0f;
    const Rect& rect = canvas.rect();
    ForRows(workers_, rect.top, rect.bottom, rect.Width(), [&](int32_t top, int32_t bottom) {
        for (int32_t y = top; y < bottom; ++y) {
            float* alpha = canvas.Row(canvas.alphaPlane(), y);
            for (int64_t i = 0; i < rect.Width(); ++i) alpha[i] *= opacity;
        }
    });
    return canvas;
}

Canvas Compositor::TakeResult() {
    Finish();
    return std::move(levels_.back().canvas);
}

const Canvas& Compositor::Finish() {
    hiddenDepth_ = 0;
    flatDepth_ = 0;
    while (levels_.size() > 1) CloseGroup(GroupEnd{});
    FlushBase(levels_.back());
    return levels_.back().canvas;
}

}  // namespace varnock::render
