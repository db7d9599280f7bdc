#include "render/document/Placement.h"

#include <algorithm>
#include <climits>

namespace varnock::render {

namespace {

// `by` is within twice the range of int32_t: the sum cannot overflow.
int32_t Add(int32_t value, int64_t by) {
    return int32_t(std::clamp<int64_t>(int64_t(value) + std::clamp<int64_t>(by, INT32_MIN * 2LL, INT32_MAX * 2LL),
                                       INT32_MIN, INT32_MAX));
}

Rect RectOf(const PsdLayer& r) { return Rect{r.top, r.left, r.bottom, r.right}; }
Rect RectOf(const PsdMask& m) { return Rect{m.top, m.left, m.bottom, m.right}; }

template <class T>
void SetRect(T& target, const Rect& rect) {
    target.top = rect.top;
    target.left = rect.left;
    target.bottom = rect.bottom;
    target.right = rect.right;
}

// A vector mask moves with its layer unless flag bit 1 unlinks it.
bool PathLinked(const PsdVectorMask& path) { return path.present && (path.flags & 0x02) == 0; }

void MovePath(std::vector<PathSubpath>& subpaths, double dx, double dy) {
    for (PathSubpath& subpath : subpaths) {
        for (PathKnot& knot : subpath.knots) {
            knot.anchorX += dx, knot.inX += dx, knot.outX += dx;
            knot.anchorY += dy, knot.inY += dy, knot.outY += dy;
        }
    }
}

}  // namespace

std::vector<LayerPlacement> CompPlacements(const PsdDocument& document, const PsdLayerComp& comp) {
    std::vector<LayerPlacement> placements(size_t(std::max(document.layerCount, 0)));
    for (int32_t index = 0; index < document.layerCount; ++index) {
        const std::optional<PsdLayerInComp> state = LayerInComp(document.layers[index].compSettings, comp.id);
        if (!state) continue;
        LayerPlacement& placement = placements[size_t(index)];
        if (comp.CapturesVisibility()) placement.visible = state->visible;
        if (comp.CapturesPosition()) {
            placement.offsetX = state->offsetX;
            placement.offsetY = state->offsetY;
        }
    }
    return placements;
}

Rect Moved(const Rect& rect, int64_t dx, int64_t dy) {
    return Rect{Add(rect.top, dy), Add(rect.left, dx), Add(rect.bottom, dy), Add(rect.right, dx)};
}

PlacedRecord::PlacedRecord(PsdLayer& record, const LayerPlacement* placement) {
    if (placement == nullptr || !placement->Moves()) return;
    record_ = &record;
    const int32_t dx = placement->offsetX, dy = placement->offsetY;
    rect_ = RectOf(record);
    mask_ = RectOf(record.mask);
    realMask_ = RectOf(record.realMask);
    SetRect(record, Moved(rect_, dx, dy));
    // Raster masks are linked to their layer unless the user unlinks them,
    // which the mask data do not record: they move. The editor's rendering
    // of a vector mask (mask data "from other data") goes where its path goes.
    const bool pathMoves = PathLinked(record.vectorMask);
    if (!record.mask.FromOtherData() || pathMoves) SetRect(record.mask, Moved(mask_, dx, dy));
    SetRect(record.realMask, Moved(realMask_, dx, dy));
    if (pathMoves) {
        path_ = record.vectorMask.subpaths;
        MovePath(record.vectorMask.subpaths, dx, dy);
    }
}

PlacedRecord::~PlacedRecord() {
    if (record_ == nullptr) return;
    SetRect(*record_, rect_);
    SetRect(record_->mask, mask_);
    SetRect(record_->realMask, realMask_);
    if (PathLinked(record_->vectorMask)) record_->vectorMask.subpaths = std::move(path_);
}

}  // namespace varnock::render
