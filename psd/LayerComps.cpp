/*
 * Reads layer comps out of descriptor data and works out a layer's state in one of them.
 * ReadLayerComps gives the document's comps; ReadLayerCompSettings walks a layer's metadata
 * entries and hands each settings object to ReadSetting. The two results meet only through comp
 * ids, which FindCompSetting and LayerInComp look up. The settings must stay in stored order,
 * because LayerInComp replays them from the first.
 */
#include "psd/LayerComps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "psd/Descriptor.h"

namespace varnock {

namespace {

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// An integer item (long or comp; a number typed otherwise is truncated),
// or `fallback` where it is missing or out of range.
int64_t IntegerItem(const DescriptorValue& object, const std::string& key, int64_t fallback) {
    const DescriptorValue* value = object.Find(key);
    if (value == nullptr) return fallback;
    if (value->type == "long" || value->type == "comp") return value->integer;
    // NaN as the default sends a value that gives no number down the same path as an infinite one.
    // The limit lies just below 2^53, up to which a double holds whole numbers exactly, and keeps
    // the cast in range.
    const double number = value->NumberOr(std::nan(""));
    if (!std::isfinite(number) || std::fabs(number) > 9.0e15) return fallback;
    return static_cast<int64_t>(number);
}

int32_t ClampedOffset(double value) {
    if (!std::isfinite(value)) return 0;
    // The range is symmetric, so -3e9 becomes -2147483647. Clamping has to come before the cast,
    // which is undefined for values outside int32_t.
    constexpr double kLimit = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::clamp(std::round(value), -kLimit, kLimit));
}

PsdLayerCompSetting ReadSetting(const DescriptorValue& entry) {
    PsdLayerCompSetting setting;
    if (const DescriptorValue* list = ListItem(entry, "compList")) {
        for (const DescriptorItem& item : list->items) {
            if (item.value.type == "long" || item.value.type == "comp") setting.comps.push_back(item.value.integer);
        }
    }
    if (const DescriptorValue* enab = entry.Find("enab"); enab != nullptr && enab->type == "bool") {
        setting.hasVisibility = true;
        setting.visible = enab->boolean;
    }
    // An axis missing from Ofst reads as 0 and is not carried over, since LayerInComp replaces
    // both axes together.
    if (const DescriptorValue* offset = ObjectItem(entry, "Ofst")) {
        setting.hasOffset = true;
        setting.offsetX = ClampedOffset(NumberItem(*offset, "Hrzn", 0));
        setting.offsetY = ClampedOffset(NumberItem(*offset, "Vrtc", 0));
    }
    setting.hasStyle = ObjectItem(entry, "Lefx") != nullptr;
    return setting;
}

}  // namespace

std::vector<PsdLayerComp> ReadLayerComps(const uint8_t* data, size_t size) {
    std::vector<PsdLayerComp> comps;
    DescriptorValue descriptor;
    ReadVersionedDescriptor(data, size, descriptor);
    const DescriptorValue* list = ListItem(descriptor, "list");
    if (list == nullptr) return comps;
    for (const DescriptorItem& item : list->items) {
        if (!item.value.IsObject() || item.value.Find("compID") == nullptr) continue;
        PsdLayerComp comp;
        comp.name = TextItem(item.value, "Nm  ");
        comp.id = IntegerItem(item.value, "compID", 0);
        comp.captured = static_cast<uint32_t>(IntegerItem(item.value, "capturedInfo", 0));
        comps.push_back(std::move(comp));
    }
    return comps;
}

std::vector<PsdLayerCompSetting> ReadLayerCompSettings(const uint8_t* data, size_t size) {
    std::vector<PsdLayerCompSetting> settings;
    constexpr size_t kEntryHeader = 16;  // signature, key, a byte and padding, length
    if (size < 4) return settings;
    const uint32_t count = BigEndian32(data);
    size_t at = 4;
    // `at` never passes `size`, so the subtraction can't wrap: the header is checked here and
    // `available` is capped below. With size 30 and a first length of 50, `at` goes from 4 to 20
    // and `available` is 10.
    for (uint32_t i = 0; i < count && size - at >= kEntryHeader; ++i) {
        const uint8_t* header = data + at;
        const uint32_t length = BigEndian32(header + 12);
        at += kEntryHeader;
        const size_t available = std::min<size_t>(length, size - at);
        if (std::memcmp(header + 4, "cmls", 4) == 0) {
            DescriptorValue descriptor;
            ReadVersionedDescriptor(data + at, available, descriptor);
            if (const DescriptorValue* list = ListItem(descriptor, "layerSettings")) {
                for (const DescriptorItem& item : list->items) {
                    if (item.value.IsObject()) settings.push_back(ReadSetting(item.value));
                }
            }
        }
        // A cut-off cmls entry has already been read from the bytes it has.
        if (available < length) break;  // the entry runs past the block
        at += available;
    }
    return settings;
}

// The pointer is into `settings` and lasts only as long as that vector is unchanged.
const PsdLayerCompSetting* FindCompSetting(const std::vector<PsdLayerCompSetting>& settings, int64_t id) {
    for (const PsdLayerCompSetting& setting : settings) {
        if (std::find(setting.comps.begin(), setting.comps.end(), id) != setting.comps.end()) return &setting;
    }
    return nullptr;
}

std::optional<PsdLayerInComp> LayerInComp(const std::vector<PsdLayerCompSetting>& settings, int64_t id) {
    PsdLayerInComp layer;
    // Fields are applied before the id is tested, so the naming entry's own values count and later
    // ones don't. If entry one hides the layer for comp 5 and entry two moves it by 10 for comp 7,
    // comp 7 is hidden and moved, comp 5 only hidden.
    for (const PsdLayerCompSetting& setting : settings) {
        if (setting.hasVisibility) layer.visible = setting.visible;
        if (setting.hasOffset) {
            layer.moved = true;
            layer.offsetX = setting.offsetX;
            layer.offsetY = setting.offsetY;
        }
        if (std::find(setting.comps.begin(), setting.comps.end(), id) != setting.comps.end()) return layer;
    }
    return std::nullopt;
}

}  // namespace varnock
