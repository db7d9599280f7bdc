#include "render/document/DocumentRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "render/document/Gradients.h"
#include "psd/ColourModes.h"
#include "psd/SampleDepth.h"
#include "render/Adjustments.h"
#include "render/Effects.h"
#include "render/PathRaster.h"
#include "render/Pattern.h"

namespace varnock::render {

// A group being rendered alone: its record, and its contents composited as
// they come.
struct DocumentRenderer::GroupRender {
    int32_t record = -1;
    std::unique_ptr<Compositor> compositor;
    // A group with effects: its contents go to this compositor alone, and
    // its result, as a layer, with its effects to the ones outside it.
    bool styled = false;
};

// What a layer clipped to the base below it keeps to when it is rendered
// alone: the base's shape (its alpha and masks, without fill opacity) times
// the base's opacity.
struct DocumentRenderer::ClipShape {
    Rect rect;
    std::vector<float> alpha;

    float At(int32_t y, int32_t x) const {
        if (!rect.Contains(y, x)) return 0;
        return alpha[size_t((int64_t(y) - rect.top) * rect.Width() + (int64_t(x) - rect.left))];
    }
};

namespace {

// Groups rendered alone at once: each holds a canvas of its contents, made
// as they are drawn, and one per group open inside it that something has
// drawn into (at most kMaxLevels). A group inside more than this many others
// being rendered gets no file of its own.
constexpr size_t kMaxGroupsAlone = 2 * render::kMaxLevels;

// A vector mask softened by a density below full or by a feather. A shape
// stores its fill through the path as drawn hard; the editor shows the fill
// through the softened path, past those pixels.
bool SoftenedPath(const PsdLayer& record) {
    const PsdMaskParameters& parameters = record.maskParameters;
    const bool thinned = (parameters.present & 0x04) && parameters.vectorDensity < 255;
    const bool feathered = (parameters.present & 0x08) && parameters.vectorFeather > 0;
    return record.vectorMask.present && !record.vectorMask.Disabled() && (thinned || feathered);
}

// A solid colour fill layer that stores no pixels: its colour, through its
// masks, fills the canvas. One that stores them (a shape layer, drawn
// through its path) shows them, as any layer does, unless its path is
// softened: then its colour fills the canvas through the softened path.
bool IsSolidFill(const PsdLayer& record) {
    const bool stored = record.Width() > 0 && record.Height() > 0;
    const bool shape = record.kind == LayerKind::kShape || record.kind == LayerKind::kFill;
    return record.hasSolidColour && (!stored || (shape && SoftenedPath(record)));
}

// A gradient fill layer that stores no pixels, drawn over the canvas the
// same way.
bool IsGradientFill(const PsdLayer& record) {
    return record.hasGradientFill && (record.Width() <= 0 || record.Height() <= 0);
}

// A pattern fill layer that stores no pixels: its pattern, tiled over the
// canvas, through its masks.
bool IsPatternFill(const PsdLayer& record) {
    return record.hasPatternFill && (record.Width() <= 0 || record.Height() <= 0);
}

// Fill layers drawn over the whole canvas rather than from stored pixels.
bool FillsCanvas(const PsdLayer& record) {
    return IsSolidFill(record) || IsGradientFill(record) || IsPatternFill(record);
}

// Shape layers, and fill layers that store pixels, store them already drawn
// through their vector mask. One that stores none (a shape kept only as its
// path and its fill) is drawn through the path as any fill is, and one
// without a fill (pixels under a path and its origination data) is cut by
// the path as a pixel layer is.
bool DrawnThroughPath(const PsdLayer& record) {
    return (record.kind == LayerKind::kShape || record.kind == LayerKind::kFill) && record.fillsItsPath &&
           !FillsCanvas(record);
}

// What a fill layer that stores no pixels can cover: the canvas, or for one
// drawn by its path, the path's bounds grown by the vector mask's feather.
// Outside them the mask, as it is applied, hides the fill whole; inverted,
// filled from the start or at partial density it hides less, and the fill
// may show anywhere.
Rect FillArea(const PsdLayer& record, const Rect& document) {
    const PsdVectorMask& path = record.vectorMask;
    const PsdMaskParameters& parameters = record.maskParameters;
    if (!path.present || path.Disabled()) return document;
    if ((parameters.present & 0x04) && parameters.vectorDensity < 255) return document;
    const int32_t reach = render::GaussianReach((parameters.present & 0x08) ? parameters.vectorFeather : 0);
    Rect hidden;  // outside it the mask is 0
    if (record.mask.present && record.mask.FromOtherData()) {
        // The editor's rendering of the path, which the mask data place.
        const PsdMask& stored = record.mask;
        if (stored.Disabled() || stored.defaultColour != 0) return document;
        hidden = Rect{stored.top, stored.left, stored.bottom, stored.right};
    } else {
        if (path.Inverted() || path.initialFill) return document;
        hidden = render::PathBounds(path);
    }
    if (hidden.Empty()) return Rect{};
    const auto at = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    return Intersect(document, Rect{at(int64_t(hidden.top) - reach), at(int64_t(hidden.left) - reach),
                                    at(int64_t(hidden.bottom) + reach), at(int64_t(hidden.right) + reach)});
}

// Layers whose pixels are composited: neither half of a group, whole or
// not. Adjustment layers store none: they change what lies below them
// (Adjusts).
bool Drawable(const PsdLayer& record, TreeRole role) {
    return role == TreeRole::kLayer && record.kind != LayerKind::kAdjustment;
}

// The adjustments whose values the block's PsdAdjustmentValues hold.
render::AdjustmentKind ValuedAdjustmentKind(std::string_view key) {
    using K = render::AdjustmentKind;
    static constexpr std::pair<const char*, K> kKinds[] = {
        {"levl", K::kLevels},        {"curv", K::kCurves},        {"expA", K::kExposure},
        {"vibA", K::kVibrance},      {"hue2", K::kHueSaturation}, {"blnc", K::kColourBalance},
        {"blwh", K::kBlackAndWhite}, {"phfl", K::kPhotoFilter},   {"mixr", K::kChannelMixer},
        {"selc", K::kSelectiveColour}};
    for (const auto& [name, kind] : kKinds) {
        if (key == name) return kind;
    }
    return K::kNone;
}

// An adjustment layer's function as the compositor applies it; kNone for
// the kinds it does not apply (colour lookup), which are passed over.
// `withValues` false gives the kind alone, without the tables; a gradient
// map's table is built for `colourChannels` samples. A grey document's
// exposure works through its profile's `toneCurve`; posterize bins the
// codes of the document's `depth`.
render::AdjustmentFunction AdjustmentOf(const PsdLayer& record, bool withValues = true, int colourChannels = 0,
                                        const std::vector<float>& toneCurve = {}, int depth = 8) {
    render::AdjustmentFunction f;
    if (record.kind != LayerKind::kAdjustment) return f;
    f.codes = depth == 16 ? 65536 : depth == 32 ? 0 : 256;
    const PsdAdjustment& a = record.adjustment;
    const std::string_view key(a.key, 4);
    if (key == "thrs") {
        f.kind = render::AdjustmentKind::kThreshold;
        f.level = std::clamp<int>(a.level, 1, 255);
    } else if (key == "post") {
        f.kind = render::AdjustmentKind::kPosterize;
        f.level = std::clamp<int>(a.level, 2, 255);
    } else if (key == "nvrt") {
        f.kind = render::AdjustmentKind::kInvert;
    } else if (key == "brit" && a.legacy) {
        f.kind = render::AdjustmentKind::kBrightnessContrast;
        f.brightness = std::clamp<int>(a.brightness, -100, 100);
        f.contrast = std::clamp<int>(a.contrast, -100, 100);
    } else if (key == "brit") {
        f.kind = render::AdjustmentKind::kBrightness;
        f.brightness = std::clamp<int>(a.brightness, -150, 150);
        f.contrast = std::clamp<int>(a.contrast, -100, 100);
    } else if (record.hasGradientMap) {
        f.kind = render::AdjustmentKind::kGradientMap;
        if (withValues && colourChannels > 0) {
            f.gradient = std::make_shared<const render::GradientTable>(GradientRampOf(record.gradientMap, colourChannels),
                                                                       colourChannels);
        }
        f.reverse = record.gradientMapReverse;
        return f;
    } else {
        f.kind = ValuedAdjustmentKind(key);
    }
    if (withValues && f.kind >= render::AdjustmentKind::kBrightness) {
        f.values = a.values;
        if (f.kind == render::AdjustmentKind::kExposure && colourChannels == 1) f.toneCurve = toneCurve;
        render::PrepareTables(f);
    }
    return f;
}

bool Adjusts(const PsdLayer& record) { return AdjustmentOf(record, false).kind != render::AdjustmentKind::kNone; }

Rect Union(const Rect& a, const Rect& b) {
    if (a.Empty()) return b;
    if (b.Empty()) return a;
    return Rect{std::min(a.top, b.top), std::min(a.left, b.left), std::max(a.bottom, b.bottom),
                std::max(a.right, b.right)};
}

BlendMode ModeOf(const uint8_t (&key)[4]) {
    return render::BlendModeFromKey(std::string_view(reinterpret_cast<const char*>(key), 4));
}

// A group's blend mode: the divider block's where it carries one. A
// pass-through group with its fill below full is composited apart, as a
// normal group: the fill weighs the contents alone, which then reach the
// backdrop only through the group's result, as the editor draws it.
BlendMode GroupMode(const PsdLayer& record) {
    const BlendMode mode = ModeOf(record.hasSectionBlendKey ? record.sectionBlendKey : record.blendKey);
    return mode == BlendMode::kPassThrough && record.fillOpacity < 255 ? BlendMode::kNormal : mode;
}

// What a group without effects closes with: a group has no pixels of its
// own, so its fill weighs all its contents, as its opacity does.
uint8_t GroupOpacity(const PsdLayer& record) {
    return uint8_t((unsigned(record.opacity) * record.fillOpacity + 127) / 255);
}

// A mask of the record as the compositor takes it. The rectangle the mask
// data give is in document pixels whatever the "position relative to layer"
// flag says: that flag tells that the mask moves with the layer in the
// editor, and the stored rectangle has moved with it already.
render::RasterMask ToRasterMask(PsdMask& mask, const PsdMaskParameters& parameters, bool vector) {
    render::RasterMask out;
    out.top = mask.top;
    out.left = mask.left;
    out.bottom = mask.bottom;
    out.right = mask.right;
    out.defaultColour = mask.defaultColour;
    out.disabled = mask.Disabled();
    const uint8_t densityBit = vector ? 0x04 : 0x01;
    const uint8_t featherBit = vector ? 0x08 : 0x02;
    if (parameters.present & densityBit) out.density = vector ? parameters.vectorDensity : parameters.userDensity;
    if (parameters.present & featherBit) out.feather = vector ? parameters.vectorFeather : parameters.userFeather;
    out.pixels = std::move(mask.plane);
    return out;
}

// The record's masks over `area`: the user's own (channel -3 where the long
// mask data describe two masks, else -2), and the vector mask. The editor
// stores the vector mask's rendering as -2 marked "from other data", which
// is used as it is; a vector mask without one is rasterised from its path.
// Layers whose pixels are drawn through their path already (DrawnThroughPath)
// do not get it again.
std::vector<render::RasterMask> MasksOf(PsdLayer& record, const Rect& area) {
    const bool drawnThroughPath = DrawnThroughPath(record);
    std::vector<render::RasterMask> masks;
    PsdMask* user = record.realMask.present ? &record.realMask : &record.mask;
    // A vector mask without a subpath shapes nothing: the editor stores the
    // user mask as its rendering too, which must not apply twice.
    const bool shapes = !record.vectorMask.present || !record.vectorMask.subpaths.empty();
    const bool storedRendering = record.mask.present && record.mask.FromOtherData() && shapes;
    if (user->present && !(user == &record.mask && storedRendering)) {
        masks.push_back(ToRasterMask(*user, record.maskParameters, false));
    }
    const PsdVectorMask& path = record.vectorMask;
    if (drawnThroughPath || (path.present && path.Disabled())) return masks;
    // Beside a user mask of its own (-3) the stored rendering is of both
    // masks, the user mask at full density: the path alone is rasterised,
    // so that each mask takes its own density and feather.
    if (storedRendering && !(record.realMask.present && path.present)) {
        masks.push_back(ToRasterMask(record.mask, record.maskParameters, true));
    } else if (path.present) {
        const PsdMaskParameters& parameters = record.maskParameters;
        std::optional<uint8_t> density;
        std::optional<double> feather;
        if (parameters.present & 0x04) density = parameters.vectorDensity;
        if (parameters.present & 0x08) feather = parameters.vectorFeather;
        masks.push_back(render::RasteriseVectorMask(path, area, density, feather));
    }
    return masks;
}

// An artboard shows its contents within its rectangle alone: a mask of that
// rectangle, kept to `area`, hiding all outside it.
render::RasterMask ArtboardMask(const PsdLayer& record, const Rect& area) {
    const Rect board{record.artboardTop, record.artboardLeft, record.artboardBottom, record.artboardRight};
    const Rect kept = Intersect(board, area);
    render::RasterMask mask;
    mask.top = kept.top;
    mask.left = kept.left;
    mask.bottom = kept.top + int32_t(kept.Height());
    mask.right = kept.left + int32_t(kept.Width());
    mask.defaultColour = 0;
    mask.pixels.assign(size_t(kept.Width()) * size_t(kept.Height()), 255);
    return mask;
}

// A group's masks: its record's, and an artboard's rectangle.
std::vector<render::RasterMask> GroupMasksOf(PsdLayer& record, const Rect& area) {
    std::vector<render::RasterMask> masks = MasksOf(record, area);
    if (record.isArtboard) masks.push_back(ArtboardMask(record, area));
    return masks;
}

// The record's blending ranges: the composite grey range, then one per
// colour channel.
render::BlendIf BlendIfOf(const PsdLayer& record, int colourChannels) {
    render::BlendIf blendIf;
    auto take = [&](size_t slot, const PsdBlendRange& range) {
        std::copy(range.source, range.source + 4, blendIf.source[slot].begin());
        std::copy(range.destination, range.destination + 4, blendIf.destination[slot].begin());
    };
    take(0, record.greyRange);
    for (size_t c = 0; c < size_t(colourChannels) && c < record.channelRanges.size(); ++c) {
        take(c + 1, record.channelRanges[c]);
    }
    return blendIf;
}

// Planes of one colour over `rect`, in the samples the compositor reads.
void FillPlanes(const PsdLayer& record, const Rect& rect, int colourChannels, int depth,
                std::vector<uint8_t>& storage, render::LayerPixels& pixels) {
    const size_t count = size_t(rect.Width()) * size_t(rect.Height());
    const size_t bytes = size_t(depth / 8);
    storage.resize(count * bytes * size_t(colourChannels));
    float samples[4];
    ColourSamples(record.solidColour, colourChannels, samples);
    for (int c = 0; c < colourChannels; ++c) {
        float value = samples[c];
        uint8_t sample[4];
        render::UnitToSamples(&value, 1, depth, sample);
        uint8_t* plane = storage.data() + size_t(c) * count * bytes;
        for (size_t i = 0; i < count; ++i) std::memcpy(plane + i * bytes, sample, bytes);
        pixels.colour[size_t(c)] = plane;
    }
}

// Calls `row` with each row of the matte, on the workers.
template <class Row>
void ForMatteRows(const render::Matte& matte, RowWorkers* workers, const Row& row) {
    ForRows(workers, matte.rect.top, matte.rect.bottom, matte.rect.Width(), [&](int32_t top, int32_t bottom) {
        for (int32_t y = top; y < bottom; ++y) row(y);
    });
}

// A matte of an effect inside the layer, which the mattes give already
// times the layer's alpha: without it, for a layer that clips the effect
// to itself.
void WithoutShape(render::Matte& matte, const render::Matte& shape, RowWorkers* workers) {
    ForMatteRows(matte, workers, [&](int32_t y) {
        for (int32_t x = matte.rect.left; x < matte.rect.right; ++x) {
            float& value = matte.values[size_t((int64_t(y) - matte.rect.top) * matte.rect.Width() + (x - matte.rect.left))];
            const float alpha = shape.At(y, x);
            value = alpha > 1e-6f ? std::min(1.0f, value / alpha) : 0.0f;
        }
    });
}

// "Layer knocks out drop shadow": the shadow does not show through what
// the layer's fill opacity takes away from its shape. At full fill the
// shadow lies whole under the layer, and shows through its partly covered
// edge pixels as it would without the knockout.
void KnockOut(render::Matte& matte, const render::Matte& shape, float fill, RowWorkers* workers) {
    ForMatteRows(matte, workers, [&](int32_t y) {
        for (int32_t x = matte.rect.left; x < matte.rect.right; ++x) {
            matte.values[size_t((int64_t(y) - matte.rect.top) * matte.rect.Width() + (x - matte.rect.left))] *=
                1 - shape.At(y, x) * (1 - fill);
        }
    });
}

// The stroke's band with the shape under it, as much of it as the layer's
// fill shows: the stroke reaches under the layer's edge pixels.
void AddShape(render::Matte& matte, const render::Matte& shape, float fill, RowWorkers* workers) {
    ForMatteRows(matte, workers, [&](int32_t y) {
        for (int32_t x = matte.rect.left; x < matte.rect.right; ++x) {
            float& value = matte.values[size_t((int64_t(y) - matte.rect.top) * matte.rect.Width() + (x - matte.rect.left))];
            value = std::min(1.0f, value + shape.At(y, x) * fill);
        }
    });
}

render::StrokePosition PositionOf(const PsdEffect& effect) {
    switch (effect.placement) {
        case StrokePlacement::kInside: return render::StrokePosition::kInside;
        case StrokePlacement::kCentre: return render::StrokePosition::kCentre;
        default: return render::StrokePosition::kOutside;
    }
}

// How far the middle of a stroke's band lies outside the shape's edge
// (inside: a negative distance).
double BandMiddle(const PsdEffect& effect) {
    const double size = std::clamp(effect.size, 0.0, render::kMaxEffectSize);
    return effect.placement == StrokePlacement::kOutside ? size / 2
           : effect.placement == StrokePlacement::kInside ? -size / 2
                                                          : 0;
}

// A band of a stroke that lies above the layer's other strokes, by its index.
struct StrokeBand {
    size_t index = 0;
    render::Matte band;
};

// A stroke blends with what lies below the layer's strokes, never with
// another of them: a multiplying stroke over a wider one shows its own
// colour over white. A stroke of another mode than normal so hides the
// strokes below it where it covers them, as far as its opacity goes (exact
// where it covers fully; its anti-aliased edge shows a little of the
// backdrop): `band`, of stroke `index`, loses what the bands of such
// strokes above it (`above`, topmost first) cover. The sizes are the stored
// ones: the style's scale is what they were already scaled by, not applied
// again.
void HideUnderStrokesAbove(render::Matte& band, size_t index, const std::vector<PsdEffect>& effects,
                           const std::vector<StrokeBand>& above) {
    for (const StrokeBand& over : above) {
        if (over.index <= index) continue;
        const float opacity = float(std::clamp(effects[over.index].opacity, 0.0, 100.0) / 100.0);
        for (int32_t y = band.rect.top; y < band.rect.bottom; ++y) {
            float* row = band.values.data() + size_t(int64_t(y) - band.rect.top) * size_t(band.rect.Width());
            for (int32_t x = band.rect.left; x < band.rect.right; ++x) {
                row[x - band.rect.left] *= 1 - over.band.At(y, x) * opacity;
            }
        }
    }
}

BlendMode EffectMode(const PsdEffect& effect) { return ModeOf(reinterpret_cast<const uint8_t(&)[4]>(effect.blendKey)); }

// The opacity an effect's layer is drawn with, 0-255, its layer's opacity
// `scale` (0..1) applied.
uint8_t DrawnOpacity(const PsdEffect& effect, float scale) {
    const float opacity = float(std::clamp(effect.opacity, 0.0, 100.0) / 100.0);
    return uint8_t(std::lround(uint8_t(std::lround(opacity * 255)) * scale));
}

// Planes of a gradient fill over `rect`, colour and alpha, in the samples
// the compositor reads. The gradient lies over `document`: a fill layer
// that stores no pixels has no bounds of its own to align with.
void GradientPlanes(const PsdGradientFill& gradient, const Rect& rect, const Rect& document, int colourChannels,
                    int depth, std::vector<uint8_t>& storage, render::LayerPixels& pixels, RowWorkers* workers) {
    const size_t count = size_t(rect.Width()) * size_t(rect.Height());
    const size_t bytes = size_t(depth / 8);
    const render::GradientTable table(GradientRampOf(gradient.gradient, colourChannels), colourChannels);
    render::Samples unit(count * size_t(colourChannels + 1));
    float* planes[4] = {};
    for (int c = 0; c < colourChannels; ++c) planes[c] = unit.data() + size_t(c) * count;
    float* alpha = unit.data() + size_t(colourChannels) * count;
    render::GradientGeometry geometry = GradientGeometryOf(gradient, document);
    geometry.wholePixelEnds = true;
    render::PaintGradient(table, geometry, rect, planes, alpha, workers);
    storage.resize(unit.size() * bytes);
    ForSamples(workers, unit.size(), [&](size_t begin, size_t end) {
        render::UnitToSamples(unit.data() + begin, int64_t(end - begin), depth, storage.data() + begin * bytes);
    });
    for (int c = 0; c < colourChannels; ++c) pixels.colour[size_t(c)] = storage.data() + size_t(c) * count * bytes;
    pixels.alpha = storage.data() + size_t(colourChannels) * count * bytes;
}

// Where a pattern's tiles lie: a pattern linked with its layer starts at
// the layer's top-left (the canvas's origin for a fill that stores no
// pixels), otherwise at the document's origin.
render::PatternTiling TilingOf(const PsdPatternPlacement& placement, const PsdLayer& record) {
    render::PatternTiling tiling;
    tiling.scale = placement.scale;
    tiling.phaseX = placement.phaseX;
    tiling.phaseY = placement.phaseY;
    if (placement.linked && record.Width() > 0 && record.Height() > 0) {
        tiling.originX = record.left;
        tiling.originY = record.top;
    }
    return tiling;
}

// What a gradient aligned with its layer spans: the record's rectangle, or
// for a layer drawn by its path (a shape, a fill with a vector mask) the
// path's bounds, its anchors', as the editor's composites show them.
Rect AlignmentBox(const PsdLayer& record) {
    const bool drawnByPath = record.kind == LayerKind::kShape || record.kind == LayerKind::kFill;
    if (!drawnByPath || !record.vectorMask.present) return RecordRect(record);
    double top = INFINITY, left = INFINITY, bottom = -INFINITY, right = -INFINITY;
    for (const PathSubpath& subpath : record.vectorMask.subpaths) {
        for (const PathKnot& knot : subpath.knots) {
            top = std::min(top, knot.anchorY);
            bottom = std::max(bottom, knot.anchorY);
            left = std::min(left, knot.anchorX);
            right = std::max(right, knot.anchorX);
        }
    }
    if (!(top < bottom && left < right)) return RecordRect(record);
    const auto at = [](double v) { return int32_t(std::clamp(v, double(INT32_MIN), double(INT32_MAX))); };
    return Rect{at(std::floor(top)), at(std::floor(left)), at(std::ceil(bottom)), at(std::ceil(right))};
}

// The smallest rectangle that holds every pixel of the canvas that shows.
Rect ShownBounds(const Canvas& canvas) {
    const Rect& rect = canvas.rect();
    Rect shown;
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        const float* alpha = canvas.Row(canvas.alphaPlane(), y);
        int64_t first = 0, last = rect.Width();
        while (first < last && !(alpha[first] > 0)) ++first;
        if (first == last) continue;
        while (!(alpha[last - 1] > 0)) --last;
        shown = Union(shown, Rect{y, int32_t(rect.left + first), y + 1, int32_t(rect.left + last)});
    }
    return shown;
}

// The layer's rectangle (its record's, or what a fill covers) grown to hold
// every effect it draws, as far as the effects' sizes and distances can
// carry them within the document.
Rect WithEffects(const PsdDocument& psd, const PsdLayer& record, const Rect& rect, const Rect& document) {
    if (!record.effects.AnyEnabled() || rect.Empty()) return rect;
    int64_t grow = 0;
    for (const PsdEffect& effect : record.effects.effects) {
        if (!effect.enabled || !DrawsEffect(psd, effect) || DrawnOpacity(effect, 1.0f) == 0) continue;
        const double distance = std::isfinite(effect.distance) ? std::fabs(effect.distance) : 0;
        const int64_t moved = int64_t(std::ceil(std::min(distance, render::kMaxEffectDistance)));
        grow = std::max(grow, moved + render::EffectReach(effect.size, effect.spread));
    }
    const auto clamp = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    const Rect grown{clamp(int64_t(rect.top) - grow), clamp(int64_t(rect.left) - grow),
                     clamp(int64_t(rect.bottom) + grow), clamp(int64_t(rect.right) + grow)};
    return Union(rect, Intersect(grown, document));
}

// Whether a group draws effects: some effect is on that the renderer draws.
bool HasDrawnEffects(const PsdDocument& document, const PsdLayer& record) {
    if (!record.effects.AnyEnabled()) return false;
    return std::any_of(record.effects.effects.begin(), record.effects.effects.end(),
                       [&](const PsdEffect& effect) { return effect.enabled && DrawsEffect(document, effect); });
}

// A canvas turned, in place, into a layer's pixels: its float samples as
// the file stores 32-bit ones (big-endian), which `pixels` points into. A
// canvas keeps each plane's rows one after another.
void CanvasPlanes(Canvas& canvas, int colourChannels, render::LayerPixels& pixels) {
    const Rect& rect = canvas.rect();
    pixels.rect = rect;
    pixels.depth = 32;
    if (rect.Empty()) return;
    for (int c = 0; c <= colourChannels; ++c) {
        float* samples = canvas.Row(c, rect.top);
        auto* bytes = reinterpret_cast<uint8_t*>(samples);
        const size_t count = size_t(rect.Width()) * size_t(rect.Height());
        for (size_t i = 0; i < count; ++i) {
            uint32_t bits;
            std::memcpy(&bits, samples + i, sizeof bits);
            for (int b = 0; b < 4; ++b) bytes[4 * i + size_t(b)] = uint8_t(bits >> (24 - 8 * b));
        }
        if (c < colourChannels) pixels.colour[size_t(c)] = bytes;
    }
    pixels.alpha = reinterpret_cast<const uint8_t*>(canvas.Row(colourChannels, rect.top));
}

// A pattern overlay or pattern stroke is drawn when its pattern is there.
bool HasPattern(const PsdDocument& document, const PsdEffect& effect) {
    return effect.hasPattern && document.FindPattern(effect.pattern.id) != nullptr;
}

// A contour's curve through its points as the editor draws it, the curves
// adjustment's spline, as a table; none for the linear default.
render::Contour ContourOf(const std::vector<PsdCurvePoint>& points) {
    render::Contour contour;
    if (points.size() < 2 || IsLinearContour(points)) return contour;
    contour.table.resize(256);
    for (size_t i = 0; i < contour.table.size(); ++i) contour.table[i] = CurveAt(points, float(i) / 255.0f);
    return contour;
}

render::ShadowGeometry ShadowOf(const PsdDocument& psd, const PsdEffect& effect) {
    render::ShadowGeometry shadow;
    shadow.angle = effect.useGlobalLight ? psd.globalLightAngle : effect.angle;
    shadow.distance = effect.distance;
    shadow.spread = effect.spread;
    shadow.size = effect.size;
    shadow.contour = ContourOf(effect.contour);
    return shadow;
}

// A satin's own angle: it takes no global light.
render::SatinGeometry SatinOf(const PsdEffect& effect) {
    render::SatinGeometry satin;
    satin.angle = effect.angle;
    satin.distance = effect.distance;
    satin.size = effect.size;
    satin.invert = effect.invert;
    return satin;
}

render::GlowGeometry GlowOf(const PsdEffect& effect) {
    render::GlowGeometry glow;
    glow.spread = effect.spread;
    glow.size = effect.size;
    glow.range = effect.range;
    glow.precise = effect.precise;
    glow.fromCentre = effect.fromCentre;
    glow.contour = ContourOf(effect.contour);
    return glow;
}

// Where an effect is drawn against its layer, in drawing order: under it
// (shadows, glows), under it over those (strokes outside it), inside it
// (clipped to it: overlays, inner shadows and glows), over it (the other
// strokes).
enum class EffectPlace : uint8_t { kBelow, kBelowOverShadows, kInside, kAbove };

// How an effect's matte is made from its layer's shape.
enum class EffectMatte : uint8_t {
    kDropShadow, kOuterGlow, kWholeShape, kSatin, kInnerGlow, kInnerShadow, kStrokeBand, kBevel,
};

// What paints an effect through its matte: its colour, its pattern, its
// gradient, or a stroke's paint (any of the three).
enum class EffectPaint : uint8_t { kColour, kPattern, kGradient, kStrokePaint };

bool AlwaysDrawn(const PsdDocument&, const PsdEffect&) { return true; }
bool DrawnWithPattern(const PsdDocument& document, const PsdEffect& effect) { return HasPattern(document, effect); }
// Shadows, glows and satins: a colour (not a gradient).
bool DrawnInColour(const PsdDocument&, const PsdEffect& effect) { return effect.colour.model.size() > 0; }
bool DrawnStroke(const PsdDocument& document, const PsdEffect& effect) {
    return effect.paint != StrokePaint::kPattern || HasPattern(document, effect);
}

EffectPlace Below(const PsdEffect&) { return EffectPlace::kBelow; }
EffectPlace Inside(const PsdEffect&) { return EffectPlace::kInside; }
EffectPlace StrokePlace(const PsdEffect& effect) {
    return effect.placement == StrokePlacement::kOutside ? EffectPlace::kBelowOverShadows : EffectPlace::kAbove;
}

Rect OverTheShape(const PsdDocument&, const PsdEffect&, const Rect& shape) { return shape; }
Rect DropShadowReach(const PsdDocument& document, const PsdEffect& effect, const Rect& shape) {
    return render::DropShadowRect(shape, ShadowOf(document, effect));
}
Rect OuterGlowReach(const PsdDocument&, const PsdEffect& effect, const Rect& shape) {
    return render::OuterGlowRect(shape, GlowOf(effect));
}
Rect StrokeReach(const PsdDocument&, const PsdEffect& effect, const Rect& shape) {
    return render::StrokeRect(shape, effect.size, PositionOf(effect));
}

// A bevel's settings as its mattes take them, its light the document's
// where it uses the global light.
render::BevelGeometry BevelOf(const PsdDocument& document, const PsdEffect& effect) {
    render::BevelGeometry bevel;
    switch (effect.bevelStyle) {
        case BevelStyleName::kOuterBevel: bevel.style = render::BevelStyle::kOuterBevel; break;
        case BevelStyleName::kEmboss: bevel.style = render::BevelStyle::kEmboss; break;
        case BevelStyleName::kPillowEmboss: bevel.style = render::BevelStyle::kPillowEmboss; break;
        default: bevel.style = render::BevelStyle::kInnerBevel; break;
    }
    bevel.technique = effect.technique == BevelTechniqueName::kChiselHard ? render::BevelTechnique::kChiselHard
                                                                          : render::BevelTechnique::kSmooth;
    bevel.size = effect.size;
    bevel.depth = effect.depth;
    bevel.up = effect.up;
    bevel.angle = effect.useGlobalLight ? document.globalLightAngle : effect.angle;
    bevel.altitude = effect.useGlobalLight ? document.globalLightAltitude : effect.altitude;
    bevel.soften = effect.soften;
    return bevel;
}

// Bevels of the four styles, smooth or chiselled hard, without a texture.
bool DrawnBevel(const PsdDocument&, const PsdEffect& effect) {
    const bool styled = effect.bevelStyle != BevelStyleName::kNone && effect.bevelStyle != BevelStyleName::kStrokeEmboss;
    return styled && effect.technique != BevelTechniqueName::kChiselSoft && !effect.textured &&
           effect.highlight.colour.model.size() > 0 && effect.shadow.colour.model.size() > 0;
}

// An inner bevel lies within the layer as the overlays do; the others reach
// past its edge, over it and what lies below it.
EffectPlace BevelPlace(const PsdEffect& effect) {
    return effect.bevelStyle == BevelStyleName::kInnerBevel ? EffectPlace::kInside : EffectPlace::kAbove;
}
Rect BevelReach(const PsdDocument& document, const PsdEffect& effect, const Rect& shape) {
    return render::BevelRect(shape, BevelOf(document, effect));
}

// One kind of layer effect as the renderer draws it. Kinds without a row
// are not drawn.
struct EffectRow {
    EffectKind kind;
    bool (*drawn)(const PsdDocument& document, const PsdEffect& effect);  // whether these settings are drawn
    EffectPlace (*place)(const PsdEffect& effect);
    // The rectangle it paints within, for a shape over `shape`.
    Rect (*reach)(const PsdDocument& document, const PsdEffect& effect, const Rect& shape);
    EffectMatte matte;
    EffectPaint paint;
};

constexpr EffectRow kEffects[] = {
    {EffectKind::kDropShadow, DrawnInColour, Below, DropShadowReach, EffectMatte::kDropShadow, EffectPaint::kColour},
    {EffectKind::kOuterGlow, DrawnInColour, Below, OuterGlowReach, EffectMatte::kOuterGlow, EffectPaint::kColour},
    {EffectKind::kPatternOverlay, DrawnWithPattern, Inside, OverTheShape, EffectMatte::kWholeShape,
     EffectPaint::kPattern},
    {EffectKind::kGradientOverlay, AlwaysDrawn, Inside, OverTheShape, EffectMatte::kWholeShape,
     EffectPaint::kGradient},
    {EffectKind::kColourOverlay, AlwaysDrawn, Inside, OverTheShape, EffectMatte::kWholeShape, EffectPaint::kColour},
    {EffectKind::kSatin, DrawnInColour, Inside, OverTheShape, EffectMatte::kSatin, EffectPaint::kColour},
    {EffectKind::kInnerGlow, DrawnInColour, Inside, OverTheShape, EffectMatte::kInnerGlow, EffectPaint::kColour},
    {EffectKind::kInnerShadow, DrawnInColour, Inside, OverTheShape, EffectMatte::kInnerShadow,
     EffectPaint::kColour},
    {EffectKind::kStroke, DrawnStroke, StrokePlace, StrokeReach, EffectMatte::kStrokeBand, EffectPaint::kStrokePaint},
    {EffectKind::kBevelEmboss, DrawnBevel, BevelPlace, BevelReach, EffectMatte::kBevel, EffectPaint::kColour},
};

// The layers an effect draws: a bevel its shadow, then its highlight; the
// others one.
int PartsOf(const PsdEffect& effect) { return effect.kind == EffectKind::kBevelEmboss ? 2 : 1; }

const EffectRow* RowOf(EffectKind kind) {
    for (const EffectRow& row : kEffects) {
        if (row.kind == kind) return &row;
    }
    return nullptr;
}

}  // namespace

bool AppliesAdjustment(const PsdLayer& record) { return Adjusts(record); }

bool DrawsEffectsOf(const PsdLayer& record) {
    return record.kind != LayerKind::kGroupEnd && record.kind != LayerKind::kAdjustment;
}

bool DrawsEffect(const PsdDocument& document, const PsdEffect& effect) {
    const EffectRow* row = RowOf(effect.kind);
    return row != nullptr && row->drawn(document, effect);
}

Rect RecordRect(const PsdLayer& record) { return Rect{record.top, record.left, record.bottom, record.right}; }

DocumentRenderer::DocumentRenderer(const PsdDocument& document, const RenderRequest& request)
    : psd_(document),
      request_(request),
      colourChannels_(ColourChannelCount(document.colorMode)),
      depth_(document.depth == 16 || document.depth == 32 ? document.depth : 8),
      documentRect_{0, 0, int32_t(std::min<uint32_t>(document.height, INT32_MAX)),
                    int32_t(std::min<uint32_t>(document.width, INT32_MAX))},
      ownTree_(document.tree.Size() == std::max(document.layerCount, 0)
                   ? nullptr
                   : std::make_unique<LayerTree>(document.layers.get(), document.layerCount)),
      tree_(ownTree_ ? *ownTree_ : document.tree),
      workers_(request.threads > 1 ? std::make_unique<RowWorkers>(request.threads) : nullptr) {
    const size_t count = size_t(std::max(document.layerCount, 0));
    contentsRect_.assign(count, Rect{});
    recordsRect_.assign(count, Rect{});
    // Bottom up, a group's contents all come before its record, which adds
    // them to the group around it.
    for (int32_t index = 0; index < document.layerCount; ++index) {
        const PsdLayer& record = document.layers[index];
        const int32_t parent = tree_.Parent(index);
        if (parent == LayerTree::kNone) continue;
        if (tree_.Role(index) == TreeRole::kGroup) {
            contentsRect_[size_t(parent)] = Union(contentsRect_[size_t(parent)], contentsRect_[size_t(index)]);
            recordsRect_[size_t(parent)] = Union(recordsRect_[size_t(parent)], recordsRect_[size_t(index)]);
        } else if (Drawable(record, tree_.Role(index))) {
            // Where the request's placement moves it: a fill's area moves
            // with its masks, and the document stays where it is.
            const Rect rect = FillsCanvas(record)
                                  ? MovedRect(index, FillArea(record, Unmoved(index, documentRect_)))
                                  : MovedRect(index, RecordRect(record));
            contentsRect_[size_t(parent)] =
                Union(contentsRect_[size_t(parent)], WithEffects(document, record, rect, documentRect_));
            recordsRect_[size_t(parent)] = Union(recordsRect_[size_t(parent)], rect);
        }
    }
    clippedAbove_.assign(count, false);
    effectsLeftOut_.assign(count, false);
    groupFileFailed_.assign(count, false);
    for (int32_t index = 0; index < document.layerCount; ++index) {
        // A group record without a divider is no group: nothing is drawn.
        effectsLeftOut_[size_t(index)] = tree_.Role(index) == TreeRole::kGroupWithoutEnd;
    }
    for (int32_t index = 0; index + 1 < document.layerCount; ++index) {
        // The record above, or for a group that begins there, its record.
        const int32_t group = tree_.GroupOf(index + 1);
        const int32_t above = group != LayerTree::kNone ? group : index + 1;
        clippedAbove_[size_t(index)] = document.layers[above].clipping != 0;
    }
    clipShapes_.emplace_back();
    if (request.composite &&
        PixelCountWithin(documentRect_.Width(), documentRect_.Height(), document.maxLayerPixels) > 0) {
        try {
            document_ = std::make_unique<Compositor>(documentRect_, colourChannels_, workers_.get());
        } catch (const std::bad_alloc&) {
            document_.reset();
        }
    }
}

DocumentRenderer::~DocumentRenderer() = default;

const LayerPlacement* DocumentRenderer::PlacementOf(int32_t index) const {
    return size_t(index) < request_.placements.size() ? &request_.placements[size_t(index)] : nullptr;
}

bool DocumentRenderer::Shown(int32_t index) const {
    const LayerPlacement* placement = PlacementOf(index);
    if (placement != nullptr && placement->visible) return *placement->visible;
    return psd_.layers[index].hidden == 0;
}

Rect DocumentRenderer::MovedRect(int32_t index, const Rect& rect) const {
    const LayerPlacement* placement = PlacementOf(index);
    return placement != nullptr ? Moved(rect, placement->offsetX, placement->offsetY) : rect;
}

Rect DocumentRenderer::Unmoved(int32_t index, const Rect& rect) const {
    const LayerPlacement* placement = PlacementOf(index);
    return placement != nullptr ? Moved(rect, -int64_t{placement->offsetX}, -int64_t{placement->offsetY}) : rect;
}

bool DocumentRenderer::Needs(int32_t index) const {
    const PsdLayer& record = psd_.layers[index];
    return request_.Any() && (Drawable(record, tree_.Role(index)) || Adjusts(record));
}

bool DocumentRenderer::RendersAlone(int32_t index) const {
    return request_.layersAlone && Drawable(psd_.layers[index], tree_.Role(index));
}

render::Layer DocumentRenderer::MakeLayer(int32_t index, PsdLayer& record, std::vector<render::RasterMask>& masks,
                                          std::vector<uint8_t>& fill) const {
    render::Layer layer;
    render::LayerPixels& pixels = layer.pixels;
    pixels.depth = depth_;
    pixels.rect = RecordRect(record);
    const Rect fillArea = FillsCanvas(record) ? FillArea(record, documentRect_) : Rect{};
    if (IsSolidFill(record) || IsGradientFill(record)) {
        // Its colour or gradient over what it can cover, which a canvas past
        // the pixel-buffer limit does not get: nothing is rendered at that
        // size.
        if (PixelCountWithin(documentRect_.Width(), documentRect_.Height(), psd_.maxLayerPixels) > 0) {
            pixels.rect = fillArea;
            if (IsGradientFill(record)) {
                GradientPlanes(record.gradientFill, pixels.rect, documentRect_, colourChannels_, depth_, fill, pixels,
                               workers_.get());
            } else {
                FillPlanes(record, pixels.rect, colourChannels_, depth_, fill, pixels);
            }
        } else {
            pixels.rect = Rect{};
        }
    } else if (IsPatternFill(record)) {
        // Its pattern over the canvas, the same way; without the pattern
        // (a damaged one, or an input read through a pipe) nothing.
        const PsdPattern* pattern = psd_.FindPattern(record.patternFill.id);
        const bool fits = PixelCountWithin(documentRect_.Width(), documentRect_.Height(), psd_.maxLayerPixels) > 0;
        if (pattern == nullptr || !fits ||
            !render::PaintPattern(*pattern, TilingOf(record.patternFill, record), fillArea, colourChannels_,
                                  depth_, fill, pixels)) {
            pixels.rect = Rect{};
        }
    } else {
        // A plane that is missing, or shorter than the rectangle (the layer
        // failed), reads as the compositor's default.
        const size_t bytes = size_t(pixels.rect.Width()) * size_t(pixels.rect.Height()) * size_t(depth_ / 8);
        for (int c = 0; c < colourChannels_; ++c) {
            const std::vector<uint8_t>& plane = record.stored.colour[size_t(c)];
            if (plane.size() == bytes) pixels.colour[size_t(c)] = plane.data();
        }
        if (record.stored.alpha.size() == bytes) pixels.alpha = record.stored.alpha.data();
        // Pixels never decoded (the layer failed): nothing shows.
        const StoredPlanes& stored = record.stored;
        const bool decoded = !stored.alpha.empty() || std::any_of(stored.colour.begin(), stored.colour.end(),
                                                                  [](const auto& plane) { return !plane.empty(); });
        if (!decoded) pixels.rect = Rect{};
    }
    layer.mode = ModeOf(record.blendKey);
    layer.opacity = record.opacity;
    layer.fillOpacity = record.fillOpacity;
    layer.clipped = record.clipping != 0;
    layer.blendClippedAsGroup = record.blendClippedAsGroup;
    layer.clippedLayersFollow = clippedAbove_[size_t(index)];
    if (record.hasBlendingRanges) layer.blendIf = BlendIfOf(record, colourChannels_);
    layer.visible = Shown(index);
    layer.textGamma = record.kind == LayerKind::kType && psd_.colorMode == kRgbMode;
    masks = MasksOf(record, pixels.rect);
    for (const render::RasterMask& mask : masks) layer.masks.push_back(&mask);
    return layer;
}

template <class F>
void DocumentRenderer::ForEachTarget(F f) {
    size_t first = groups_.size();
    while (first > 0 && !groups_[first - 1].styled) --first;
    if (first == 0 && document_) f(*document_);
    for (size_t i = first == 0 ? 0 : first - 1; i < groups_.size(); ++i) f(*groups_[i].compositor);
}

void DocumentRenderer::AddToAll(const render::Layer& layer) {
    ForEachTarget([&](Compositor& compositor) { compositor.AddLayer(layer); });
}

TakenRecord DocumentRenderer::Take(int32_t index, PsdLayer& record) {
    TakenRecord taken;
    try {
        taken.image = TakeRecord(index, record);
    } catch (const std::bad_alloc&) {
        record.stored = StoredPlanes();
        LoseCanvasesDrawnInto();
        const bool group = tree_.Role(index) == TreeRole::kGroup;
        taken.fileFailed = group ? request_.groupsAlone : RendersAlone(index);
    }
    taken.fileFailed = taken.fileFailed || groupFileFailed_[size_t(index)];
    taken.effectsLeftOut = effectsLeftOut_[size_t(index)];
    return taken;
}

// A record that ran out of memory may have left any canvas it was drawn
// into half drawn: the composite's, and those of the groups open around it
// rendered alone. Their files fail; the groups that open after it, and the
// layers rendered alone, are made afresh.
void DocumentRenderer::LoseCanvasesDrawnInto() {
    document_.reset();
    for (GroupRender& group : groups_) {
        groupFileFailed_[size_t(group.record)] = request_.groupsAlone;
        effectsLeftOut_[size_t(group.record)] = group.styled;
    }
    groups_.clear();
}

std::optional<RenderedImage> DocumentRenderer::TakeRecord(int32_t index, PsdLayer& record) {
    const PlacedRecord placed(record, PlacementOf(index));
    switch (tree_.Role(index)) {
        case TreeRole::kGroupEnd: OpenGroup(index); return std::nullopt;
        case TreeRole::kGroup: return CloseGroup(index, record);
        case TreeRole::kGroupWithoutEnd:
        case TreeRole::kEndWithoutGroup: return std::nullopt;  // no group: nothing is drawn
        case TreeRole::kLayer: break;
    }
    if (Adjusts(record)) {
        Adjust(index, record);
        return std::nullopt;
    }
    if (!Drawable(record, TreeRole::kLayer)) return std::nullopt;
    if (!document_ && groups_.empty() && !request_.layersAlone) {
        record.stored = StoredPlanes();  // nothing composites it
        return std::nullopt;
    }
    std::vector<render::RasterMask> masks;
    std::vector<uint8_t> fill;
    render::Layer layer = MakeLayer(index, record, masks, fill);
    std::optional<RenderedImage> image;
    if (record.effects.AnyEnabled()) {
        image = DrawWithEffects(index, record, layer);
    } else {
        AddToAll(layer);
        if (request_.layersAlone) image = RenderAlone(index, layer);
    }
    record.stored = StoredPlanes();
    return image;
}

// What a layer's effects are made from, one at a time: its shape (its
// alpha through its masks, without fill opacity), where the canvases that
// take them can show what they paint, and the bands of the strokes that
// hide those below them.
struct DocumentRenderer::EffectSource {
    const PsdLayer& record;
    const render::Layer& layer;
    render::Matte shape;
    Rect shown;
    std::vector<StrokeBand> strokesAbove;  // topmost first
    // A bevel's two parts come from one surface: its highlight, made with
    // its shadow, waits here for its turn.
    mutable std::optional<render::Matte> bevelHighlight;
};

// The effects of a layer in the order they are drawn: below it (shadow,
// glow, then the strokes outside it), inside it (overlays, inner shadow and
// glow: layers clipped to it) and above it (the other strokes). Effects the
// renderer does not draw are left out.
DocumentRenderer::EffectPlan DocumentRenderer::PlanEffects(const PsdLayer& record) const {
    EffectPlan plan;
    std::vector<size_t> strokesBelow;
    const std::vector<PsdEffect>& effects = record.effects.effects;
    for (size_t index = 0; index < effects.size(); ++index) {
        const PsdEffect& effect = effects[index];
        if (!effect.enabled || !DrawsEffect(psd_, effect)) continue;
        switch (RowOf(effect.kind)->place(effect)) {
            case EffectPlace::kBelow: plan.below.push_back(index); break;
            case EffectPlace::kBelowOverShadows: strokesBelow.push_back(index); break;
            case EffectPlace::kInside: plan.inside.push_back(index); break;
            case EffectPlace::kAbove: plan.above.push_back(index); break;
        }
    }
    // Strokes outside the layer draw over its shadows and glows.
    plan.below.insert(plan.below.end(), strokesBelow.begin(), strokesBelow.end());
    return plan;
}

// The rectangle an effect of a layer whose shape lies over `shape` paints
// within, as its matte will have it.
Rect DocumentRenderer::EffectRect(const PsdEffect& effect, const Rect& shape) const {
    const EffectRow* row = RowOf(effect.kind);
    return row != nullptr ? row->reach(psd_, effect, shape) : shape;
}

// Effect `index` of the layer as a layer to draw, over as much of its matte
// as the canvases can show. The effects' scale ("Scl ") is not applied
// again: the editor stores sizes and distances already scaled, and draws
// them as they are.
render::EffectLayer DocumentRenderer::MakeEffect(size_t index, int part, const EffectSource& source) const {
    const PsdEffect& effect = source.record.effects.effects[index];
    const render::Layer& layer = source.layer;
    const render::Matte& shape = source.shape;
    // Inside effects clip to the layer, which gives them its shape; a
    // clipped layer's clip to its base instead, so they take it themselves.
    const auto inside = [&](render::Matte matte) {
        if (!layer.clipped) WithoutShape(matte, shape, workers_.get());
        return matte;
    };
    const auto whole = [&]() {
        render::Matte matte = shape.Within(source.shown);
        if (!layer.clipped) std::fill(matte.values.begin(), matte.values.end(), 1.0f);
        return matte;
    };
    const float fill = float(layer.fillOpacity) / 255.0f;
    // A bevel's part is its shadow (0) or its highlight (1), each of its own
    // mode, colour and opacity.
    const bool bevel = effect.kind == EffectKind::kBevelEmboss;
    const BevelLight& light = part == 0 ? effect.shadow : effect.highlight;
    const BlendMode mode = bevel ? ModeOf(reinterpret_cast<const uint8_t(&)[4]>(light.blendKey)) : EffectMode(effect);
    const float opacity = float(std::clamp(bevel ? light.opacity : effect.opacity, 0.0, 100.0) / 100.0);
    float colour[4];
    ColourSamples(bevel ? light.colour : effect.colour, colourChannels_, colour);
    const auto solid = [&](render::Matte matte) {
        return render::SolidEffect(std::move(matte), colour, colourChannels_, mode, opacity);
    };
    const EffectRow* row = RowOf(effect.kind);
    if (row == nullptr) return render::EffectLayer{};  // not drawn
    render::Matte matte;
    switch (row->matte) {
        case EffectMatte::kDropShadow:
            matte = render::DropShadowMatte(shape, ShadowOf(psd_, effect), workers_.get()).Within(source.shown);
            if (effect.knocksOut) {
                KnockOut(matte, shape, fill, workers_.get());
                KnockOutStrokes(matte, source);
            }
            break;
        case EffectMatte::kOuterGlow: matte = render::OuterGlowMatte(shape, GlowOf(effect), workers_.get()).Within(source.shown); break;
        case EffectMatte::kWholeShape: matte = whole(); break;
        case EffectMatte::kSatin:
            matte = inside(render::SatinMatte(shape, SatinOf(effect), ContourOf(effect.contour), workers_.get()).Within(source.shown));
            break;
        case EffectMatte::kInnerGlow:
            matte = inside(render::InnerGlowMatte(shape, GlowOf(effect), workers_.get()).Within(source.shown));
            break;
        case EffectMatte::kInnerShadow:
            matte = inside(render::InnerShadowMatte(shape, ShadowOf(psd_, effect), workers_.get()).Within(source.shown));
            break;
        case EffectMatte::kBevel: {
            if (part == 0 || !source.bevelHighlight) {
                render::BevelMattes mattes = render::BevelMatte(shape, BevelOf(psd_, effect), ContourOf(effect.gloss),
                                                                ContourOf(effect.contour), workers_.get());
                matte = std::move(part == 0 ? mattes.shadow : mattes.highlight).Within(source.shown);
                if (part == 0) source.bevelHighlight = std::move(mattes.highlight).Within(source.shown);
            } else {
                matte = std::move(*source.bevelHighlight);
                source.bevelHighlight.reset();
            }
            if (effect.bevelStyle == BevelStyleName::kInnerBevel) matte = inside(std::move(matte));
            break;
        }
        case EffectMatte::kStrokeBand:
            matte = StrokeBandOf(index, source);
            // Behind the layer: its edge pixels cover the stroke as far as
            // they cover anything.
            if (effect.placement == StrokePlacement::kOutside) AddShape(matte, shape, fill, workers_.get());
            break;
    }
    render::EffectLayer drawn;
    switch (row->paint) {
        case EffectPaint::kColour: drawn = solid(std::move(matte)); break;
        case EffectPaint::kPattern:
            drawn = render::PaintedEffect(matte, PatternPaint(effect, matte.rect, source.record), mode, opacity);
            break;
        case EffectPaint::kGradient:
            drawn = render::PaintedEffect(matte, GradientPaint(effect, matte.rect, source.record), mode, opacity);
            break;
        case EffectPaint::kStrokePaint: drawn = StrokeEffect(effect, matte, source.record, solid, mode, opacity); break;
    }
    // Within an unclipped layer, which gives the effect its shape.
    if (row->place(effect) == EffectPlace::kInside && !layer.clipped) render::FadeAsFill(drawn, colourChannels_);
    drawn.layer.visible = layer.visible;
    if (source.record.layerMaskHidesEffects) drawn.layer.masks = layer.masks;
    return drawn;
}

// The layer's strokes knock its drop shadow out too: where a stroke covers,
// however much of its paint shows, the shadow does not show through it.
void DocumentRenderer::KnockOutStrokes(render::Matte& matte, const EffectSource& source) const {
    const std::vector<PsdEffect>& effects = source.record.effects.effects;
    for (size_t i = 0; i < effects.size(); ++i) {
        const PsdEffect& stroke = effects[i];
        if (stroke.kind != EffectKind::kStroke || !stroke.enabled || !DrawsEffect(psd_, stroke) ||
            DrawnOpacity(stroke, 1.0f) == 0) {
            continue;
        }
        const render::Matte band = StrokeBandOf(i, source);
        for (int32_t y = matte.rect.top; y < matte.rect.bottom; ++y) {
            float* row = matte.values.data() + size_t(int64_t(y) - matte.rect.top) * size_t(matte.rect.Width());
            for (int32_t x = matte.rect.left; x < matte.rect.right; ++x) row[x - matte.rect.left] *= 1 - band.At(y, x);
        }
    }
}

// The band of stroke `index`, within what the canvases show, less what the
// strokes above it that are not in normal mode hide of it.
render::Matte DocumentRenderer::StrokeBandOf(size_t index, const EffectSource& source) const {
    for (const StrokeBand& kept : source.strokesAbove) {
        if (kept.index == index) return kept.band;
    }
    const PsdEffect& effect = source.record.effects.effects[index];
    render::Matte band = render::StrokeMatte(source.shape, effect.size, PositionOf(effect), workers_.get()).Within(source.shown);
    HideUnderStrokesAbove(band, index, source.record.effects.effects, source.strokesAbove);
    return band;
}

// A gradient overlay's or stroke's gradient over `area`. Aligned with the
// layer, it lies over the layer's rectangle; else over the document.
Canvas DocumentRenderer::GradientPaint(const PsdEffect& effect, const Rect& area, const PsdLayer& record,
                                       int32_t grow) const {
    const PsdGradientFill& fill = effect.gradient;
    Rect box = documentRect_;
    if (fill.align) {
        const Rect r = AlignmentBox(record);
        const auto at = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
        box = Rect{at(int64_t(r.top) - grow), at(int64_t(r.left) - grow), at(int64_t(r.bottom) + grow),
                   at(int64_t(r.right) + grow)};
        if (box.Empty()) box = r;
    }
    Canvas paint(area, colourChannels_);
    const render::GradientTable table(GradientRampOf(fill.gradient, colourChannels_), colourChannels_);
    if (area.Empty()) return paint;
    // A canvas keeps each plane's rows one after another: the painter fills
    // them in place.
    float* colour[4] = {};
    for (int c = 0; c < colourChannels_; ++c) colour[c] = paint.Row(c, area.top);
    render::PaintGradient(table, GradientGeometryOf(fill, box), area, colour, paint.Row(paint.alphaPlane(), area.top),
                          workers_.get());
    return paint;
}

// A pattern overlay's or stroke's pattern over `area`; DrawsEffect has
// found it.
Canvas DocumentRenderer::PatternPaint(const PsdEffect& effect, const Rect& area, const PsdLayer& record) const {
    Canvas paint(area, colourChannels_);
    if (!effect.hasPattern) return paint;
    const PsdPatternPlacement& placement = effect.pattern;
    const PsdPattern* pattern = psd_.FindPattern(placement.id);
    render::PatternPaint painter;
    if (pattern == nullptr || !painter.Prepare(*pattern, colourChannels_)) return paint;
    // The overlay's tiles start at the document's origin whether or not they
    // are linked with the layer, as the editor's composites show them.
    render::PatternTiling tiling = TilingOf(placement, record);
    tiling.originX = tiling.originY = 0;
    ForRows(workers_.get(), area.top, area.bottom, area.Width() * (colourChannels_ + 1), [&](int32_t top, int32_t bottom) {
        for (int32_t y = top; y < bottom; ++y) {
            float* colour[4] = {};
            for (int c = 0; c < colourChannels_; ++c) colour[c] = paint.Row(c, y);
            painter.Row(tiling, y, area.left, area.Width(), colour, paint.Row(paint.alphaPlane(), y));
        }
    });
    return paint;
}

// A stroke of its colour, or of its gradient or pattern, over `matte`.
template <class Solid>
render::EffectLayer DocumentRenderer::StrokeEffect(const PsdEffect& effect, const render::Matte& matte,
                                                   const PsdLayer& record, const Solid& solid, BlendMode mode,
                                                   float opacity) const {
    if (effect.paint == StrokePaint::kPattern) {
        return render::PaintedEffect(matte, PatternPaint(effect, matte.rect, record), mode, opacity);
    }
    if (effect.paint != StrokePaint::kGradient) return solid(matte);
    // Aligned with the layer, the gradient spans the rectangle through the
    // middle of the stroke's band.
    const double grow = std::round(BandMiddle(effect));
    return render::PaintedEffect(matte, GradientPaint(effect, matte.rect, record, int32_t(grow)), mode, opacity);
}

// A layer with effects. Its opacity is the opacity of all it draws, effects
// included, as a group's is: a pass-through group then holds them. Effects
// inside the layer are layers clipped to it. Each effect is made, drawn into
// every canvas and let go before the next: memory holds the layer's shape
// and one effect, within what the canvases show.
std::optional<RenderedImage> DocumentRenderer::DrawWithEffects(int32_t index, PsdLayer& record,
                                                               render::Layer& layer) {
    const EffectPlan plan = layer.pixels.rect.Empty() ? EffectPlan{} : PlanEffects(record);
    const bool base = clippedAbove_[size_t(index)];
    const bool grouped = layer.opacity < 255 && !layer.clipped && !base;
    const float layerOpacity = grouped ? 1.0f : float(layer.opacity) / 255.0f;
    // Inside effects blend with the layer's own pixels, as layers clipped
    // to it blend as a group: an overlay at half opacity over an opaque
    // layer shows half the layer, never what lies below it.
    if (!plan.inside.empty() && !layer.clipped) {
        layer.clippedLayersFollow = true;
        if (!base) layer.blendClippedAsGroup = true;
    }
    // The layer alone, over what it and its effects can show: its file with
    // layers rendered alone; a group's rendering is its file with groups
    // rendered alone, and with layers alone what the layers clipped to it
    // keep to.
    const bool rendersAlone =
        tree_.Role(index) == TreeRole::kGroup ? request_.groupsAlone || (request_.layersAlone && base) : request_.layersAlone;
    std::unique_ptr<Compositor> alone = rendersAlone ? AloneWithEffects(record, layer, plan, layerOpacity) : nullptr;
    EffectSource source{record, layer, {}, {}, {}, {}};
    if (document_) source.shown = document_->area();
    for (const GroupRender& group : groups_) source.shown = Union(source.shown, group.compositor->area());
    if (alone) source.shown = Union(source.shown, alone->area());
    const std::vector<PsdEffect>& effects = record.effects.effects;
    if (!plan.below.empty() || !plan.inside.empty() || !plan.above.empty()) {
        render::Layer shaped = layer;
        if (record.layerMaskHidesEffects) shaped.masks.clear();
        source.shape = render::ShapeMatte(shaped, workers_.get());
        // The bands of the strokes that hide those below them, topmost
        // first, each made with those above it.
        for (size_t i = effects.size(); i-- > 0;) {
            const PsdEffect& effect = effects[i];
            if (effect.kind != EffectKind::kStroke || !effect.enabled || !DrawsEffect(psd_, effect) ||
                EffectMode(effect) == BlendMode::kNormal) {
                continue;
            }
            render::Matte band = StrokeBandOf(i, source);
            source.strokesAbove.push_back(StrokeBand{i, std::move(band)});
        }
    }
    const uint8_t opacity = layer.opacity;
    if (grouped) {
        layer.opacity = 255;
        OpenPassThrough(layer.visible);
    }
    if (alone && opacity < 255) alone->OpenGroup(BlendMode::kPassThrough, true);
    const auto shownAlone = [](render::Layer drawn, bool clipped = false) {
        drawn.clipped = clipped;
        drawn.visible = true;
        return drawn;
    };
    // An effect that paints nothing, or nothing that shows, is not drawn.
    const auto draw = [&](size_t effect, bool clipped, float scale, bool clippedAlone) {
        for (int part = 0; part < PartsOf(effects[effect]); ++part) {
            render::EffectLayer drawn = MakeEffect(effect, part, source);
            drawn.layer.clipped = clipped;
            drawn.layer.opacity = uint8_t(std::lround(drawn.layer.opacity * scale));
            if (drawn.layer.opacity == 0 || drawn.layer.pixels.rect.Empty()) continue;
            AddToAll(drawn.layer);
            if (alone) alone->AddLayer(shownAlone(drawn.layer, clippedAlone));
        }
    };
    for (const size_t effect : plan.below) draw(effect, layer.clipped, layerOpacity, false);
    AddToAll(layer);
    if (alone) {
        render::Layer self = shownAlone(layer);
        self.opacity = 255;
        alone->AddLayer(self);
    }
    for (const size_t effect : plan.inside) draw(effect, true, 1.0f, !layer.clipped);
    for (const size_t effect : plan.above) draw(effect, layer.clipped || base, layerOpacity, false);
    if (grouped) ClosePassThrough(opacity);
    if (!rendersAlone) return std::nullopt;
    layer.opacity = opacity;
    if (!alone) return RenderAlone(index, layer);
    if (opacity < 255) {
        render::GroupEnd end;
        end.opacity = opacity;
        alone->CloseGroup(end);
    }
    return FinishAloneWithEffects(index, layer, *alone);
}

// The compositor of a layer with effects alone, over the rectangle that
// holds it and what its effects can paint within the document (an effect
// at opacity 0 paints nothing; past the document, a shadow moved thousands
// of pixels away would cost memory and show nowhere); none where that is
// empty or too large, and the layer is rendered without its effects.
std::unique_ptr<Compositor> DocumentRenderer::AloneWithEffects(const PsdLayer& record, const render::Layer& layer,
                                                               const EffectPlan& plan, float layerOpacity) const {
    Rect area = layer.pixels.rect;
    const std::vector<PsdEffect>& effects = record.effects.effects;
    for (const std::vector<size_t>* list : {&plan.below, &plan.inside, &plan.above}) {
        const float scale = list == &plan.inside ? 1.0f : layerOpacity;
        for (const size_t index : *list) {
            if (DrawnOpacity(effects[index], scale) == 0) continue;
            area = Union(area, Intersect(EffectRect(effects[index], layer.pixels.rect), documentRect_));
        }
    }
    if (area.Empty() || PixelCountWithin(area.Width(), area.Height(), psd_.maxLayerPixels) <= 0) return nullptr;
    return std::make_unique<Compositor>(area, colourChannels_, workers_.get());
}

// The layer with its effects alone, as its file shows it.
std::optional<RenderedImage> DocumentRenderer::FinishAloneWithEffects(int32_t index, const render::Layer& layer,
                                                                      Compositor& compositor) {
    Canvas canvas = compositor.Finish();
    if (layer.clipped) {
        KeepToClipBase(canvas);
    } else if (clippedAbove_[size_t(index)]) {
        KeepClipShape(canvas);
    } else {
        clipShapes_.back().reset();
    }
    // The effects' mattes reach as far as they might; the file holds what
    // they paint, and the layer's own rectangle.
    return ToPixels(canvas, Union(ShownBounds(canvas), layer.pixels.rect));
}

// A group of the layer and its effects, in every compositor.
void DocumentRenderer::OpenPassThrough(bool visible) {
    ForEachTarget([&](Compositor& compositor) { compositor.OpenGroup(BlendMode::kPassThrough, visible); });
}

void DocumentRenderer::ClosePassThrough(uint8_t opacity) {
    render::GroupEnd end;
    end.opacity = opacity;
    ForEachTarget([&](Compositor& compositor) { compositor.CloseGroup(end); });
}

// An adjustment layer, through its masks over the document, onto every
// canvas. It draws nothing alone: a layer clipped to it shows as it is.
void DocumentRenderer::Adjust(int32_t index, PsdLayer& record) {
    if (document_ || !groups_.empty()) {
        render::Adjustment adjustment;
        adjustment.function = AdjustmentOf(record, true, colourChannels_, psd_.greyToneCurve, depth_);
        adjustment.mode = ModeOf(record.blendKey);
        adjustment.opacity = record.opacity;
        adjustment.fillOpacity = record.fillOpacity;
        adjustment.clipped = record.clipping != 0;
        adjustment.visible = Shown(index);
        adjustment.rect = RecordRect(record);
        const std::vector<render::RasterMask> masks = MasksOf(record, documentRect_);
        for (const render::RasterMask& mask : masks) adjustment.masks.push_back(&mask);
        ForEachTarget([&](Compositor& compositor) { compositor.AddAdjustment(adjustment); });
    }
    if (record.clipping == 0) clipShapes_.back().reset();
    record.stored = StoredPlanes();
}

// The layer with only itself visible, over its record's rectangle; a
// clipped layer only where its base shows.
std::optional<RenderedImage> DocumentRenderer::RenderAlone(int32_t index, const render::Layer& layer) {
    const Rect& rect = layer.pixels.rect;
    render::Layer alone = layer;
    alone.clipped = false;
    alone.visible = true;
    Compositor compositor(rect, colourChannels_, workers_.get());
    compositor.AddLayer(alone);
    Canvas canvas = compositor.Finish();
    if (layer.clipped) {
        KeepToClipBase(canvas);
    } else if (clippedAbove_[size_t(index)]) {
        // The base of the layers clipped above: its shape, without fill.
        if (layer.fillOpacity == 255) {
            KeepClipShape(canvas);
        } else {
            alone.fillOpacity = 255;
            Compositor shape(rect, colourChannels_, workers_.get());
            shape.AddLayer(alone);
            KeepClipShape(shape.Finish());
        }
    } else {
        clipShapes_.back().reset();
    }
    if (canvas.empty()) return std::nullopt;
    return ToPixels(canvas);
}

// A clipped layer's rendering alone, kept to where its base shows.
void DocumentRenderer::KeepToClipBase(Canvas& canvas) const {
    const std::optional<ClipShape>& base = clipShapes_.back();
    const Rect& area = canvas.rect();
    for (int32_t y = area.top; y < area.bottom; ++y) {
        float* alpha = canvas.Row(canvas.alphaPlane(), y);
        for (int64_t i = 0; i < area.Width(); ++i) alpha[i] *= base ? base->At(y, int32_t(area.left + i)) : 1.0f;
    }
}

// The rendered alpha of a clipping base, which holds its opacity.
void DocumentRenderer::KeepClipShape(const Canvas& canvas) {
    ClipShape shape;
    shape.rect = canvas.rect();
    shape.alpha.resize(size_t(shape.rect.Width()) * size_t(shape.rect.Height()));
    for (int32_t y = shape.rect.top; y < shape.rect.bottom; ++y) {
        const float* alpha = canvas.Row(canvas.alphaPlane(), y);
        float* out = shape.alpha.data() + size_t(int64_t(y) - shape.rect.top) * size_t(shape.rect.Width());
        std::copy(alpha, alpha + shape.rect.Width(), out);
    }
    clipShapes_.back() = std::move(shape);
}

bool DocumentRenderer::IsPassThroughBase(int32_t group) const {
    const PsdLayer& record = psd_.layers[size_t(group)];
    return GroupMode(record) == BlendMode::kPassThrough && record.clipping == 0 && clippedAbove_[size_t(group)];
}

void DocumentRenderer::OpenGroup(int32_t divider) {
    const int32_t group = tree_.GroupOf(divider);
    const PsdLayer& record = psd_.layers[group];
    const BlendMode mode = GroupMode(record);
    const bool visible = Shown(group);
    const bool clipped = record.clipping != 0;
    // A group with effects is composited apart, and drawn as a layer with
    // them when it closes; one that shows nowhere needs it only for its file.
    const bool shows = document_ || !groups_.empty() || (request_.layersAlone && clippedAbove_[size_t(group)]);
    const bool styled = HasDrawnEffects(psd_, record) && (request_.groupsAlone || (shows && visible));
    // Its record closes it at full opacity and fill, without masks (nor
    // effects, nor an artboard's rectangle), and no layers clip to it, which
    // keep to its contents alone: a pass-through group's contents then draw
    // on the backdrop itself.
    const bool closesWhole = GroupOpacity(record) == 255 && !record.mask.present && !record.realMask.present &&
                             !record.vectorMask.present && !record.effects.AnyEnabled() && !IsPassThroughBase(group) &&
                             !record.isArtboard;
    clipShapes_.emplace_back();
    const Rect& rect = contentsRect_[size_t(group)];
    GroupRender render;
    render.record = group;
    render.styled = styled;
    // A group is rendered alone for its own file, and with layers rendered
    // alone for the layers clipped to it.
    // And a pass-through group that layers clip to, for the shape of its
    // contents alone, which they keep to.
    const bool rendersAlone = request_.groupsAlone || (request_.layersAlone && clippedAbove_[size_t(group)]) ||
                              (shows && visible && IsPassThroughBase(group));
    if ((rendersAlone || styled) && groups_.size() < kMaxGroupsAlone && !rect.Empty() &&
        PixelCountWithin(rect.Width(), rect.Height(), psd_.maxLayerPixels) > 0) {
        try {
            render.compositor = std::make_unique<Compositor>(rect, colourChannels_, workers_.get());
        } catch (const std::bad_alloc&) {
            render.compositor.reset();  // the group's file fails; the rest is rendered
        }
    }
    // A group rendered alone whose contents cannot be composited apart (nested too
    // deep, too large, or no memory for it) has no file: it failed.
    groupFileFailed_[size_t(group)] = request_.groupsAlone && !render.compositor && !rect.Empty();
    if (!render.compositor || !styled) {
        // Without a compositor of its own its effects are not drawn.
        effectsLeftOut_[size_t(group)] = styled;
        render.styled = false;
        ForEachTarget([&](Compositor& compositor) { compositor.OpenGroup(mode, visible, clipped, closesWhole); });
    }
    if (render.compositor) groups_.push_back(std::move(render));
    if (record.hasArtboardBackground && visible) AddToAll(ArtboardBackground(record));
}

// An artboard's background: its colour over its rectangle, the first thing
// drawn inside it.
render::Layer DocumentRenderer::ArtboardBackground(const PsdLayer& record) const {
    render::Layer layer;
    layer.pixels.rect = Intersect(
        Rect{record.artboardTop, record.artboardLeft, record.artboardBottom, record.artboardRight}, documentRect_);
    float samples[4];
    ColourSamples(record.artboardBackground, colourChannels_, samples);
    std::copy(samples, samples + 4, layer.pixels.missingColour.begin());
    layer.clippedLayersFollow = false;
    return layer;
}

std::optional<RenderedImage> DocumentRenderer::CloseGroup(int32_t index, PsdLayer& record) {
    if (!groups_.empty() && groups_.back().record == index && groups_.back().styled) {
        return CloseStyledGroup(index, record);
    }
    // The group's masks over the canvases that take them: the document's,
    // and the group's contents (which hold those of any group inside).
    std::vector<render::RasterMask> masks;
    if (document_ || !groups_.empty()) {
        masks = GroupMasksOf(record, Union(document_ ? documentRect_ : Rect{}, contentsRect_[size_t(index)]));
    }
    render::GroupEnd end;
    end.opacity = GroupOpacity(record);
    end.rect = RecordRect(record);
    for (const render::RasterMask& mask : masks) end.masks.push_back(&mask);
    std::optional<RenderedImage> image;
    if (clipShapes_.size() > 1) clipShapes_.pop_back();
    if (record.clipping == 0) clipShapes_.back().reset();
    GroupRender group;
    if (!groups_.empty() && groups_.back().record == index) {
        group = std::move(groups_.back());
        groups_.pop_back();
        Canvas& canvas = group.compositor->FinishGroup(end);
        if (request_.layersAlone && clippedAbove_[size_t(index)]) KeepClipShape(canvas);
        if (request_.groupsAlone) image = ToPixels(canvas, Union(ShownBounds(canvas), recordsRect_[size_t(index)]));
        if (IsPassThroughBase(index)) end.contentsAlone = &canvas;
    }
    ForEachTarget([&](Compositor& compositor) { compositor.CloseGroup(end); });
    return image;
}

// A group with effects: its contents, composited apart, are a layer of the
// group's mode (normal for pass-through: the contents do not reach what lies
// below before the effects are drawn), opacity and masks, and the effects
// take its shape as a layer's take its pixels'.
std::optional<RenderedImage> DocumentRenderer::CloseStyledGroup(int32_t index, PsdLayer& record) {
    GroupRender group = std::move(groups_.back());
    groups_.pop_back();
    if (clipShapes_.size() > 1) clipShapes_.pop_back();
    if (record.clipping == 0) clipShapes_.back().reset();
    Canvas contents = group.compositor->TakeResult();
    group.compositor.reset();
    render::Layer layer;
    CanvasPlanes(contents, colourChannels_, layer.pixels);
    const BlendMode mode = GroupMode(record);
    layer.mode = mode == BlendMode::kPassThrough ? BlendMode::kNormal : mode;
    layer.opacity = record.opacity;
    layer.fillOpacity = record.fillOpacity;
    layer.clipped = record.clipping != 0;
    layer.clippedLayersFollow = clippedAbove_[size_t(index)];
    layer.visible = Shown(index);
    const std::vector<render::RasterMask> masks = GroupMasksOf(record, layer.pixels.rect);
    for (const render::RasterMask& mask : masks) layer.masks.push_back(&mask);
    std::optional<RenderedImage> image = DrawWithEffects(index, record, layer);
    if (!request_.groupsAlone) image.reset();
    return image;
}

std::optional<RenderedImage> DocumentRenderer::Composite() {
    if (!document_) return std::nullopt;
    const Canvas& canvas = document_->Finish();
    RenderedImage image = ToPixels(canvas, request_.area);
    document_.reset();
    return image;
}

// Float samples back to the depth of the document, then through the same
// conversion to 8-bit pixels that the layers' own pixels take.
RenderedImage DocumentRenderer::ToPixels(const Canvas& canvas, const std::optional<Rect>& area) const {
    RenderedImage image;
    image.rect = area ? Intersect(*area, canvas.rect()) : canvas.rect();
    const int64_t width = image.rect.Width();
    image.pixels = PixelBuffer::Allocate(size_t(width) * size_t(image.rect.Height()), 0);
    std::vector<uint8_t> stored(size_t(width) * 4);
    std::array<std::vector<uint8_t>, 5> planes;
    const uint8_t* colour[4] = {};
    for (int c = 0; c <= colourChannels_; ++c) {
        planes[size_t(c)].resize(size_t(width));
        if (c < colourChannels_) colour[c] = planes[size_t(c)].data();
    }
    uint32_t* out = image.pixels.data();
    for (int32_t y = image.rect.top; y < image.rect.bottom; ++y) {
        for (int c = 0; c <= colourChannels_; ++c) {
            const SampleRole role = c == colourChannels_ ? SampleRole::kAlpha : SampleRole::kColour;
            render::UnitToSamples(canvas.Row(c, y) + (image.rect.left - canvas.rect().left), width, depth_,
                                  stored.data());
            PlaneTo8Bit(stored.data(), width, 1, depth_, role, planes[size_t(c)].data());
        }
        if (psd_.planeConversion != nullptr) {
            psd_.planeConversion->ToPixels(colour, planes[size_t(colourChannels_)].data(), size_t(width), out);
        } else {
            PlanesToPixels(psd_.colorMode, colour, planes[size_t(colourChannels_)].data(), psd_.colourTable.data(),
                           psd_.colourTable.size(), size_t(width), out);
        }
        out += width;
    }
    return image;
}

}  // namespace varnock::render
