#pragma once
// Where a layer comp puts a layer: shown or hidden in place of its record's
// flag, and moved by whole pixels, as the editor moves a layer, with the
// masks linked to it.

#include <cstdint>
#include <optional>
#include <vector>

#include "psd/PsdDocument.h"
#include "render/Canvas.h"

namespace varnock::render {

struct LayerPlacement {
    std::optional<bool> visible;  // none: as the record says
    int32_t offsetX = 0;
    int32_t offsetY = 0;

    [[nodiscard]] bool Moves() const { return offsetX != 0 || offsetY != 0; }
};

// What `comp` changes of each record, by index: the visibility and offset
// the record's settings give it (LayerInComp), where the comp captures them.
// A record whose settings do not name the comp stays as it is.
[[nodiscard]] std::vector<LayerPlacement> CompPlacements(const PsdDocument& document, const PsdLayerComp& comp);

// `rect` moved by (dx, dy), each side held within int32_t.
[[nodiscard]] Rect Moved(const Rect& rect, int64_t dx, int64_t dy);

// The record placed where `placement` moves it for as long as this lives,
// then put back as the file stores it: its rectangle, its raster masks and
// its vector mask's path (unless the mask is marked unlinked). Null, or a placement
// that does not move the layer, leaves the record as it is.
class PlacedRecord {
public:
    PlacedRecord(PsdLayer& record, const LayerPlacement* placement);
    ~PlacedRecord();
    PlacedRecord(const PlacedRecord&) = delete;
    PlacedRecord& operator=(const PlacedRecord&) = delete;

private:
    PsdLayer* record_ = nullptr;  // null: nothing was moved
    Rect rect_, mask_, realMask_;
    std::vector<PathSubpath> path_;
};

}  // namespace varnock::render
