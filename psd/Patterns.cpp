// Patterns as the global additional information stores them, decoded into
// planes of their own mode and depth; the renderer converts them to the
// document's (render/Pattern).

#include "psd/Patterns.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "psd/ByteCursor.h"
#include "psd/ColourModes.h"
#include "psd/PlaneCodecs.h"
#include "psd/PsdDocument.h"

namespace varnock {

namespace {

constexpr size_t kIndexedTableBytes = 256 * 3 + 4;
// PackBits makes at most 128 bytes of 2: a plane larger than that many
// times its stored bytes cannot be what they hold.
constexpr uint64_t kMostExpansion = 128;
// The array header after its length: depth, rectangle, depth, compression.
constexpr uint64_t kArrayHeaderBytes = 4 + 16 + 2 + 1;

struct PatternRect {
    int64_t top = 0, left = 0, bottom = 0, right = 0;

    int64_t Width() const { return right - left; }
    int64_t Height() const { return bottom - top; }
};

PatternRect ReadRect(ByteCursor& c) {
    PatternRect r;
    r.top = static_cast<int32_t>(c.U32());
    r.left = static_cast<int32_t>(c.U32());
    r.bottom = static_cast<int32_t>(c.U32());
    r.right = static_cast<int32_t>(c.U32());
    return r;
}

int ColourChannelsOf(uint32_t mode) {
    switch (mode) {
        case kGrayscaleMode:
        case kIndexedMode:
        case kDuotoneMode: return 1;
        case kRgbMode: return 3;
        case kCmykMode: return 4;
        default: return 0;  // bitmap, Lab, multichannel: not drawn
    }
}

// A Unicode string: a count of UTF-16 units, then the units. The zero unit
// the editor ends it with ends it here.
std::string ReadUnicode(ByteCursor& c) {
    const uint32_t units = c.U32();
    std::string text;
    for (uint32_t i = 0; i < units && c.Has(2); ++i) {
        const char32_t unit = c.U16();
        if (unit == 0) {
            c.Skip(uint64_t(units - i - 1) * 2);
            break;
        }
        AppendUtf8(unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit, text);
    }
    return text;
}

// One virtual memory array, placed into `plane` (the pattern's rectangle,
// `depth` bits a sample). False when it is damaged or its depth is not the
// pattern's.
bool ReadArrayInto(ByteCursor& c, uint32_t length, const PatternRect& pattern, int depth, int64_t maxPixels,
                   int64_t& budget, std::vector<uint8_t>& plane, std::vector<uint8_t>& scratch) {
    if (length < kArrayHeaderBytes || !c.Has(length)) return false;
    c.U32();  // depth, given again below
    const PatternRect rect = ReadRect(c);
    const int arrayDepth = c.U16();
    const uint16_t compression = c.U8();
    const uint8_t* data = c.Here();
    const size_t size = length - kArrayHeaderBytes;
    c.Skip(size);
    if (arrayDepth != depth || compression > 1) return false;
    const int64_t width = rect.Width();
    const int64_t height = rect.Height();
    if (PixelCountWithin(width, height, maxPixels) <= 0 || width < 0) return false;
    // Neither the array's plane nor the pattern's may be larger than the
    // stored bytes can make: a claimed size alone allocates nothing.
    const size_t bytes = PlaneBytes(width, height, depth);
    const size_t patternBytes = PlaneBytes(pattern.Width(), pattern.Height(), depth);
    const uint64_t most = compression == 0 ? size : uint64_t(size) * kMostExpansion;
    if (bytes == SIZE_MAX || bytes > most || patternBytes > uint64_t(size) * kMostExpansion ||
        int64_t(patternBytes) > budget) {
        return false;
    }
    budget -= int64_t(patternBytes);
    plane.assign(patternBytes, 0);
    scratch.resize(bytes);
    if (!DecodePlane(PlaneCoding{compression, width, height, depth, false}, data, size, scratch.data())) {
        return false;
    }
    // Where the array's rectangle overlaps the pattern's.
    const size_t sample = size_t(depth / 8);
    const int64_t top = std::max(rect.top, pattern.top), bottom = std::min(rect.bottom, pattern.bottom);
    const int64_t left = std::max(rect.left, pattern.left), right = std::min(rect.right, pattern.right);
    for (int64_t y = top; y < bottom && left < right; ++y) {
        const uint8_t* from = scratch.data() + (size_t(y - rect.top) * size_t(width) + size_t(left - rect.left)) * sample;
        uint8_t* to = plane.data() +
                      (size_t(y - pattern.top) * size_t(pattern.Width()) + size_t(left - pattern.left)) * sample;
        std::memcpy(to, from, size_t(right - left) * sample);
    }
    return true;
}

// One pattern's bytes (after its length). False when it is to be left out.
bool ParsePattern(ByteCursor& c, int64_t maxPixels, int64_t& budget, PsdPattern& pattern) {
    if (c.U32() != 1) return false;  // version
    pattern.mode = c.U32();
    c.U16();  // height and width: the array list's rectangle is used
    c.U16();
    pattern.name = ReadUnicode(c);
    const uint8_t idLength = c.U8();
    if (!c.Has(idLength)) return false;
    pattern.id.assign(reinterpret_cast<const char*>(c.Here()), idLength);
    c.Skip(idLength);
    if (pattern.id.empty()) return false;
    if (pattern.mode == kIndexedMode) {
        if (!c.Has(kIndexedTableBytes)) return false;
        pattern.colourTable.assign(c.Here(), c.Here() + 768);
        c.Skip(kIndexedTableBytes);
    }
    pattern.colourChannels = ColourChannelsOf(pattern.mode);
    if (pattern.colourChannels == 0) return false;

    if (c.U32() != 3) return false;  // the array list's version
    const uint32_t listLength = c.U32();
    if (!c.Ok() || !c.Has(listLength)) return false;
    ByteCursor list(c.Here(), listLength);
    const PatternRect rect = ReadRect(list);
    const uint32_t channelCount = list.U32();
    const int64_t pixels = PixelCountWithin(rect.Width(), rect.Height(), maxPixels);
    if (!list.Ok() || pixels <= 0 || rect.Width() < 0 || rect.Width() > INT32_MAX || rect.Height() > INT32_MAX) {
        return false;
    }
    pattern.width = int32_t(rect.Width());
    pattern.height = int32_t(rect.Height());

    std::vector<uint8_t> scratch;
    bool haveColour[4] = {};
    // The channels, then the user mask and the sheet mask: the colour
    // channels come first; the first array written after them is alpha.
    for (uint64_t index = 0; index < uint64_t{channelCount} + 2 && list.Has(4); ++index) {
        if (list.U32() == 0) continue;  // not written
        const uint32_t length = list.U32();
        if (!list.Ok()) return false;
        if (length == 0) continue;
        const bool colour = index < uint64_t(pattern.colourChannels);
        if (!colour && pattern.HasAlpha()) {
            list.Skip(length);
            continue;
        }
        if (!list.Has(length) || length < kArrayHeaderBytes) return false;
        // The depth of the first array is the pattern's: 8, 16 or 32.
        if (index == 0) {
            const uint8_t* d = list.Here() + 20;
            pattern.depth = d[0] << 8 | d[1];
            if (pattern.depth != 8 && pattern.depth != 16 && pattern.depth != 32) return false;
        }
        std::vector<uint8_t>& plane = colour ? pattern.colour[size_t(index)] : pattern.alpha;
        if (!ReadArrayInto(list, length, rect, pattern.depth, maxPixels, budget, plane, scratch)) return false;
        if (colour) haveColour[index] = true;
    }
    for (int i = 0; i < pattern.colourChannels; ++i) {
        if (!haveColour[i]) return false;
    }
    return true;
}

}  // namespace

void ReadPatterns(BigEndianReader& in, int64_t end, int64_t maxPixels, int64_t& budget, std::vector<PsdPattern>& out) {
    std::vector<uint8_t> bytes;
    while (end - in.Position() >= 4 && !in.AtEnd()) {
        const uint32_t length = in.ReadU32();
        const int64_t start = in.Position();
        const int64_t patternEnd = in.ClampedEnd(start, length);
        if (patternEnd - start < int64_t{length} || patternEnd > end) break;  // runs past the block
        // The header first: a pattern too large is passed over unread.
        bytes.clear();
        in.AppendBytes(bytes, std::min<uint64_t>(length, 12));
        const bool fits = bytes.size() == 12 &&
                          PixelCountWithin(bytes[8] << 8 | bytes[9], bytes[10] << 8 | bytes[11], maxPixels) >= 0;
        if (fits) {
            in.AppendBytes(bytes, length - 12);
            ByteCursor cursor(bytes.data(), bytes.size());
            PsdPattern pattern;
            try {
                if (ParsePattern(cursor, maxPixels, budget, pattern)) out.push_back(std::move(pattern));
            } catch (const std::bad_alloc&) {
                // Left out: memory could not hold it.
            }
        }
        // Patterns follow each other on 4-byte boundaries of the block.
        const int64_t next = start + ((int64_t{length} + 3) & ~int64_t{3});
        in.Seek(std::min(next, end));
    }
    in.Seek(end);
}

bool ReadPatternPlacement(const DescriptorValue& descriptor, PsdPatternPlacement& out) {
    const DescriptorValue* pattern = descriptor.Find("Ptrn");
    if (pattern == nullptr) return false;
    PsdPatternPlacement placement;
    placement.id = TextItem(*pattern, "Idnt");
    placement.name = TextItem(*pattern, "Nm  ");
    // Descriptor strings keep the zero the editor ends them with.
    for (std::string* text : {&placement.id, &placement.name}) {
        while (!text->empty() && text->back() == '\0') text->pop_back();
    }
    if (placement.id.empty()) return false;
    placement.scale = NumberItem(descriptor, "Scl ", 100);
    placement.linked = BoolItem(descriptor, "Algn", placement.linked);
    placement.linked = BoolItem(descriptor, "Lnkd", placement.linked);
    if (const DescriptorValue* phase = descriptor.Find("phase")) {
        placement.phaseX = NumberItem(*phase, "Hrzn", 0);
        placement.phaseY = NumberItem(*phase, "Vrtc", 0);
    }
    out = std::move(placement);
    return true;
}

bool ReadPatternFill(BigEndianReader& in, int64_t end, PsdPatternPlacement& out) {
    std::vector<uint8_t> bytes;
    in.AppendBytes(bytes, static_cast<uint64_t>(std::max<int64_t>(end - in.Position(), 0)));
    DescriptorValue descriptor;
    ReadVersionedDescriptor(bytes.data(), bytes.size(), descriptor);
    return ReadPatternPlacement(descriptor, out);
}

}  // namespace varnock
