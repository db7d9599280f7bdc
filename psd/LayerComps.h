#pragma once
// Layer comps: named states of the document's layers that the editor keeps
// beside the layers themselves. The document's list is image resource 1065;
// what each comp records of a layer is in the layer's metadata block (shmd),
// under the key cmls. Both are versioned descriptors.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnock {

// One comp of resource 1065: its name, its id (what the layers' settings
// name it by) and what it records of each layer, as bits of capturedInfo.
struct PsdLayerComp {
    std::string name;  // UTF-8
    int64_t id = 0;
    uint32_t captured = 0;

    bool CapturesVisibility() const { return (captured & 0x01) != 0; }
    bool CapturesPosition() const { return (captured & 0x02) != 0; }
    bool CapturesAppearance() const { return (captured & 0x04) != 0; }
};

// What one entry of a layer's cmls settings records, for the comps its
// compList names: the layer shown or hidden (enab) and its offset from where
// the document places it (Ofst), each only when the entry has it, and
// whether the entry holds a layer style of its own (Lefx).
struct PsdLayerCompSetting {
    std::vector<int64_t> comps;
    bool hasVisibility = false;
    bool visible = true;
    bool hasOffset = false;
    int32_t offsetX = 0;
    int32_t offsetY = 0;
    bool hasStyle = false;
};

// Resource 1065: a version, then a descriptor whose `list` holds the comps.
// A comp without an id, or a damaged descriptor, is left out; what is read
// before the damage is kept.
std::vector<PsdLayerComp> ReadLayerComps(const uint8_t* data, size_t size);

// A layer's metadata block: a count, then entries of a signature, a key,
// a byte and 3 of padding, a length and the data. The settings of its cmls
// entry (a version, then a descriptor), in the order stored. The count is
// not trusted beyond the entries the bytes hold.
std::vector<PsdLayerCompSetting> ReadLayerCompSettings(const uint8_t* data, size_t size);

// The setting that names comp `id`, or null; the first where several do.
const PsdLayerCompSetting* FindCompSetting(const std::vector<PsdLayerCompSetting>& settings, int64_t id);

// A layer as comp `id` has it. An entry records only some of the fields;
// the others carry over from the entries before it, in the order stored,
// from a layer that is shown and not moved. `moved` says whether any entry
// up to the comp's records an offset.
struct PsdLayerInComp {
    bool visible = true;
    bool moved = false;
    int32_t offsetX = 0;
    int32_t offsetY = 0;
};
// Null where no entry names the comp.
std::optional<PsdLayerInComp> LayerInComp(const std::vector<PsdLayerCompSetting>& settings, int64_t id);

}  // namespace varnock
