// The sections before the channel data as -full reads them: the colour table
// of an indexed file, the alpha identifiers and the grey profile among the
// image resources, and a layer and mask section that may be a PSB's (8-byte
// lengths), keep its layers in an Lr16 or Lr32 block (16- and 32-bit
// documents), and give each record its channel table and Unicode name.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "psd/Adjustments.h"
#include "psd/ColourModes.h"
#include "psd/Descriptor.h"
#include "psd/IccProfile.h"
#include "psd/IccToneCurve.h"
#include "psd/PsdDocument.h"

namespace varnock {

namespace {

constexpr size_t kColourTableSize = 768;
constexpr uint16_t kAlphaIdentifiersResource = 1053;
constexpr uint16_t kTransparencyIndexResource = 1047;
constexpr uint16_t kGlobalAngleResource = 1037;
constexpr uint16_t kGlobalAltitudeResource = 1049;
constexpr uint16_t kLayerCompsResource = 1065;
constexpr uint16_t kIccProfileResource = 1039;
// A grey profile is a few hundred bytes; one larger than this is a colour
// profile (or no profile) and is passed over unread.
constexpr uint32_t kMaxGreyProfileSize = 1u << 16;

bool IsSignature(const uint8_t (&bytes)[4]) {
    return std::memcmp(bytes, "8BIM", 4) == 0 || std::memcmp(bytes, "8B64", 4) == 0;
}

bool KeyIs(const uint8_t (&key)[4], const char* name) { return std::memcmp(key, name, 4) == 0; }

// The keys whose blocks have an 8-byte length in a PSB file.
bool HasWideLength(const uint8_t (&key)[4]) {
    static constexpr const char* kWide[] = {"LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn",
                                            "Alph", "FMsk", "lnk2", "FEid", "FXid", "PxSD"};
    for (const char* wide : kWide) {
        if (KeyIs(key, wide)) return true;
    }
    return false;
}

// One block of additional layer information: signature, key, length, data.
struct InfoBlock {
    uint8_t key[4] = {};
    int64_t dataStart = 0;
    int64_t dataEnd = 0;
};

std::string_view BlockKey(const InfoBlock& block) { return {reinterpret_cast<const char*>(block.key), 4}; }

// Reads the block header at the reader's position, before `end`. Writers pad
// blocks differently (to 2 or 4 bytes, or not at all), so a signature that
// is not where the previous block's length says is looked for in the next
// three bytes. False when there is no further block.
bool NextInfoBlock(BigEndianReader& in, int64_t end, bool psb, InfoBlock& block) {
    const int64_t start = in.Position();
    for (int64_t pad = 0; pad < 4 && start + pad + 12 <= end; ++pad) {
        in.Seek(start + pad);
        uint8_t signature[4];
        in.ReadBytes(signature, sizeof signature);
        if (!IsSignature(signature)) continue;
        in.ReadBytes(block.key, sizeof block.key);
        const uint64_t length = psb && HasWideLength(block.key) ? in.ReadU64() : in.ReadU32();
        block.dataStart = in.Position();
        block.dataEnd = std::min(in.ClampedEnd(block.dataStart, length), end);
        return true;
    }
    return false;
}

// A section divider block (lsct, or its nested form lsdk) long enough
// for its type.
bool IsSectionDivider(const InfoBlock& block) {
    return (KeyIs(block.key, "lsct") || KeyIs(block.key, "lsdk")) && block.dataEnd - block.dataStart >= 4;
}

void ReadMaskRectangle(BigEndianReader& in, PsdMask& mask) {
    mask.top = in.ReadI32();
    mask.left = in.ReadI32();
    mask.bottom = in.ReadI32();
    mask.right = in.ReadI32();
}

// The record's mask data: nothing (length 0); a rectangle, default colour
// and flags, padded to 20 bytes; or, from 36 bytes on, a second set of
// flags, default colour and rectangle for the user's own mask. Parameters
// follow all of that when the first flags' bit 4 says so: real files put
// them after the second set, not before it. Each part is read only where the
// block holds it whole.
void ReadMaskData(BigEndianReader& in, PsdLayer& layer) {
    const uint32_t length = in.ReadU32();
    const int64_t end = in.ClampedEnd(in.Position(), length);
    if (end - in.Position() >= 18) {
        ReadMaskRectangle(in, layer.mask);
        layer.mask.defaultColour = in.ReadU8();
        layer.mask.flags = in.ReadU8();
        layer.mask.present = true;
    }
    if (length >= 36 && end - in.Position() >= 18) {
        layer.realMask.flags = in.ReadU8();
        layer.realMask.defaultColour = in.ReadU8();
        ReadMaskRectangle(in, layer.realMask);
        layer.realMask.present = true;
    }
    if ((layer.mask.flags & 0x10) != 0 && in.Position() < end) {
        PsdMaskParameters& parameters = layer.maskParameters;
        const uint8_t present = in.ReadU8();
        const auto room = [&](int64_t bytes) { return end - in.Position() >= bytes; };
        const auto readDouble = [&] {
            const uint64_t bits = in.ReadU64();
            double value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        };
        // In order, each only when its bit is set; a field the block cuts ends them.
        for (uint8_t bit = 0x01; bit <= 0x08; bit = static_cast<uint8_t>(bit << 1)) {
            if ((present & bit) == 0) continue;
            const bool density = bit == 0x01 || bit == 0x04;
            if (!room(density ? 1 : 8)) break;
            switch (bit) {
                case 0x01: parameters.userDensity = in.ReadU8(); break;
                case 0x02: parameters.userFeather = readDouble(); break;
                case 0x04: parameters.vectorDensity = in.ReadU8(); break;
                default: parameters.vectorFeather = readDouble(); break;
            }
            parameters.present |= bit;
        }
    }
    in.Seek(end);
}

// Blending ranges: 8 bytes a range (source black low and high, white low and
// high, then the same for the destination), the composite grey first, then
// one per channel; as many whole ranges as the block holds.
void ReadBlendingRanges(BigEndianReader& in, PsdLayer& layer) {
    const uint32_t length = in.ReadU32();
    const int64_t end = in.ClampedEnd(in.Position(), length);
    const auto readRange = [&in](PsdBlendRange& range) {
        in.ReadBytes(range.source, sizeof range.source);
        in.ReadBytes(range.destination, sizeof range.destination);
    };
    if (end - in.Position() >= 8) {
        readRange(layer.greyRange);
        layer.hasBlendingRanges = true;
    }
    // No more entries than the bytes that arrive: on a pipe the claimed
    // length is not bounded by a known file size.
    while (end - in.Position() >= 8 && !in.AtEnd()) {
        layer.channelRanges.emplace_back();
        readRange(layer.channelRanges.back());
    }
    in.Seek(end);
}

// A divider's blend mode ('8BIM' and a key, from 12 bytes) and sub-type
// (from 16), after its type.
void ReadSectionDetails(BigEndianReader& in, int64_t end, PsdLayer& layer) {
    if (end - in.Position() >= 8) {
        uint8_t signature[4];
        in.ReadBytes(signature, sizeof signature);
        in.ReadBytes(layer.sectionBlendKey, sizeof layer.sectionBlendKey);
        layer.hasSectionBlendKey = IsSignature(signature);
        if (!layer.hasSectionBlendKey) std::memset(layer.sectionBlendKey, 0, sizeof layer.sectionBlendKey);
    }
    if (end - in.Position() >= 4) layer.sectionSubType = in.ReadU32();
}

// A block's bytes from here to `end`.
std::vector<uint8_t> RestOfBlock(BigEndianReader& in, int64_t end) {
    std::vector<uint8_t> bytes;
    in.AppendBytes(bytes, static_cast<uint64_t>(std::max<int64_t>(end - in.Position(), 0)));
    return bytes;
}

// A solid colour fill: a version (16), then a descriptor whose 'Clr ' item
// is the colour, an object of its model's class.
bool ReadSolidColour(BigEndianReader& in, int64_t end, PsdLayer& layer) {
    const std::vector<uint8_t> bytes = RestOfBlock(in, end);
    DescriptorValue descriptor;
    ReadVersionedDescriptor(bytes.data(), bytes.size(), descriptor);
    const DescriptorValue* colour = descriptor.Find("Clr ");
    return colour != nullptr && ReadDescriptorColour(*colour, layer.solidColour);
}

// A document coordinate as a descriptor stores it, a double, held to the
// range of a record's rectangle.
int32_t ArtboardEdge(const DescriptorValue& rect, const char* key) {
    const double v = NumberItem(rect, key, 0);
    if (!(v == v)) return 0;  // NaN
    return static_cast<int32_t>(std::clamp(std::round(v), -1.0e9, 1.0e9));
}

// An artboard's background by its 'artboardBackgroundType': 1 white, 2
// black, 3 transparent, 4 the 'Clr ' item; false for none.
bool ReadArtboardBackground(const DescriptorValue& descriptor, PsdColour& out) {
    const double type = NumberItem(descriptor, "artboardBackgroundType", 0);
    if (type == 1 || type == 2) {
        const double level = type == 1 ? 255 : 0;
        out.model = "RGBC";
        out.components[0] = out.components[1] = out.components[2] = level;
        return true;
    }
    const DescriptorValue* colour = descriptor.Find("Clr ");
    return type == 4 && colour != nullptr && ReadDescriptorColour(*colour, out);
}

// An artboard (artb, artd or abdd): a version (16), then a descriptor whose
// 'artboardRect' object gives its edges in document pixels, and which says
// what its background is.
void ReadArtboard(BigEndianReader& in, int64_t end, PsdLayer& layer) {
    const std::vector<uint8_t> bytes = RestOfBlock(in, end);
    DescriptorValue descriptor;
    ReadVersionedDescriptor(bytes.data(), bytes.size(), descriptor);
    const DescriptorValue* rect = ObjectItem(descriptor, "artboardRect");
    if (rect == nullptr) return;
    layer.isArtboard = true;
    layer.artboardTop = ArtboardEdge(*rect, "Top ");
    layer.artboardLeft = ArtboardEdge(*rect, "Left");
    layer.artboardBottom = ArtboardEdge(*rect, "Btom");
    layer.artboardRight = ArtboardEdge(*rect, "Rght");
    layer.hasArtboardBackground = ReadArtboardBackground(descriptor, layer.artboardBackground);
}

// An adjustment block's bytes, as far as kMaxAdjustmentBlock, for
// psd/Adjustments to read.
std::vector<uint8_t> ReadAdjustmentBytes(BigEndianReader& in, int64_t end) {
    std::vector<uint8_t> bytes;
    const int64_t size = std::max<int64_t>(end - in.Position(), 0);
    in.AppendBytes(bytes, std::min<uint64_t>(static_cast<uint64_t>(size), kMaxAdjustmentBlock));
    return bytes;
}

// The layer style's block: its bytes, read as one descriptor.
void ReadEffectsBlock(BigEndianReader& in, int64_t end, PsdLayerEffects& effects) {
    const std::vector<uint8_t> bytes = RestOfBlock(in, end);
    ReadLayerEffects(bytes.data(), bytes.size(), effects);
}

// A gradient fill: a version (16), then a descriptor holding the gradient
// and its geometry.
bool ReadGradientFillBlock(BigEndianReader& in, int64_t end, PsdGradientFill& fill) {
    const std::vector<uint8_t> bytes = RestOfBlock(in, end);
    DescriptorValue descriptor;
    ReadVersionedDescriptor(bytes.data(), bytes.size(), descriptor);
    return ReadGradientFill(descriptor, fill);
}

bool ReadGradientMapBlock(BigEndianReader& in, int64_t end, PsdLayer& layer) {
    const std::vector<uint8_t> bytes = RestOfBlock(in, end);
    bool dither = false;
    return ReadGradientMap(bytes.data(), bytes.size(), layer.gradientMap, layer.gradientMapReverse, dither);
}

bool KeyIsAnyOf(const uint8_t (&key)[4], std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (KeyIs(key, name)) return true;
    }
    return false;
}

// What the keys of a record's blocks say about the layer's kind.
struct KindEvidence {
    bool type = false, smartObject = false, adjustment = false, fill = false, vector = false, shapeData = false;
    bool vectorContent = false;  // vscg: what a shape fills its path with
    std::string adjustmentKey, fillKey;  // the first of each

    void Note(const uint8_t (&key)[4]) {
        type |= KeyIsAnyOf(key, {"TySh", "tySh"});
        smartObject |= KeyIsAnyOf(key, {"SoLd", "PlLd", "SoLE"});
        const bool adjusts = KeyIsAnyOf(key, {"levl", "curv", "brit", "expA", "vibA", "hue2", "blnc", "blwh", "phfl",
                                              "mixr", "nvrt", "post", "thrs", "grdm", "selc", "clrL"});
        const bool fills = KeyIsAnyOf(key, {"SoCo", "GdFl", "PtFl"});
        if (adjusts && adjustmentKey.empty()) adjustmentKey.assign(reinterpret_cast<const char*>(key), 4);
        if (fills && fillKey.empty()) fillKey.assign(reinterpret_cast<const char*>(key), 4);
        adjustment |= adjusts;
        fill |= fills;
        vector |= KeyIsAnyOf(key, {"vmsk", "vsms"});
        shapeData |= KeyIsAnyOf(key, {"vogk", "vscg", "vstk"});
        vectorContent |= KeyIs(key, "vscg");
    }

    // A group's records by their divider; then type and smart objects, which
    // may carry a vector mask; a fill drawn by a path with its shape's own
    // data is a shape; then fills and adjustments.
    LayerKind Kind(uint32_t sectionType) const {
        if (sectionType == 1 || sectionType == 2) return LayerKind::kGroup;
        if (sectionType == 3) return LayerKind::kGroupEnd;
        if (type) return LayerKind::kType;
        if (smartObject) return LayerKind::kSmartObject;
        if (vector && shapeData) return LayerKind::kShape;
        if (fill) return LayerKind::kFill;
        if (adjustment) return LayerKind::kAdjustment;
        return LayerKind::kPixel;
    }
};

// A section length: 8 bytes where a PSB widens it, 4 otherwise.
uint64_t ReadLength(BigEndianReader& in, bool wide) { return wide ? in.ReadU64() : in.ReadU32(); }

// The Unicode name block (luni): a count of UTF-16 code units, then the
// units, big-endian; as UTF-8, an unpaired surrogate as U+FFFD. Some writers
// end the name with a zero unit, which ends it here.
std::string ReadUnicodeName(BigEndianReader& in, int64_t end) {
    const uint32_t units = in.ReadU32();
    std::string name;
    for (uint32_t i = 0; i < units && in.Position() + 2 <= end; ++i) {
        char32_t c = in.ReadU16();
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && in.Position() + 2 <= end) {
            const int64_t at = in.Position();
            const char32_t low = in.ReadU16();
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else {
                in.Seek(at);
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (c == 0) break;
        AppendUtf8(c, name);
    }
    return name;
}

// As many whole characters of `text` (UTF-8) as fit in 32 bytes.
void CutToName(const std::string& text, char (&name)[33]) {
    size_t used = 0;
    while (used < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[used]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (used + length > 32) break;
        used += length;
    }
    std::memcpy(name, text.data(), used);
    name[used] = '\0';
}

// A subpath length record after its selector: the knot count (u16), then
// the operation that combines the subpath with the shapes before it (i16:
// 0 exclude, 1 add, 2 subtract, 3 intersect, -1 part of the shape before it),
// a field that newer writers set to 1 or 2 (the fill rule: even-odd or
// non-zero), and 18 bytes. Writers that predate the operations leave all
// 22 bytes after the count zero, which would read as exclude: every subpath
// of theirs is added, as before. Unknown operations add too.
PathOperation ReadSubpathOperation(BigEndianReader& in) {
    in.ReadU16();  // the knot count, not trusted
    uint8_t tail[22] = {};
    in.ReadBytes(tail, sizeof tail);
    const int16_t operation = static_cast<int16_t>(tail[0] << 8 | tail[1]);
    switch (operation) {
        case 0:
            for (uint8_t b : tail) {
                if (b != 0) return PathOperation::kExclude;
            }
            return PathOperation::kAdd;
        case 2: return PathOperation::kSubtract;
        case 3: return PathOperation::kIntersect;
        case -1: return PathOperation::kMerge;
        default: return PathOperation::kAdd;
    }
}

}  // namespace

void PsdDocument::ReadColourModeData(BigEndianReader& in) {
    const uint32_t length = in.ReadU32();
    const int64_t end = in.ClampedEnd(in.Position(), length);
    if (colorMode == kIndexedMode) {
        colourTable.resize(std::min<size_t>(kColourTableSize, static_cast<size_t>(end - in.Position())));
        in.ReadBytes(colourTable.data(), colourTable.size());
    }
    in.Seek(end);
}

// Image resources: "8BIM", an id, a padded Pascal name, a length and the
// data, padded to an even length. Kept: the global light, the alpha
// identifiers, an indexed document's transparent colour table entry, the
// layer comps, a grey profile's tone curve and, with `readProfile`, the ICC
// profile; `profileOnly` keeps the profile alone.
void PsdDocument::ReadImageResources(BigEndianReader& in, bool profileOnly) {
    const uint32_t length = in.ReadU32();
    const int64_t end = in.ClampedEnd(in.Position(), length);
    while (in.Position() + 12 <= end) {
        uint8_t resourceSignature[4];
        in.ReadBytes(resourceSignature, sizeof resourceSignature);
        if (!IsSignature(resourceSignature)) break;
        const uint16_t id = in.ReadU16();
        const uint8_t nameLength = in.ReadU8();
        in.Skip(nameLength + (nameLength % 2 == 0 ? 1u : 0u));
        const uint32_t size = in.ReadU32();
        const int64_t dataEnd = in.ClampedEnd(in.Position(), size);
        if (id == kIccProfileResource && readProfile) {
            ReadIccProfile(in, static_cast<uint32_t>(std::min<int64_t>(size, end - in.Position())));
            if (!profileOnly && size <= kMaxGreyProfileSize) {
                greyToneCurve = GreyToneCurve(iccProfile.bytes.data(), iccProfile.bytes.size());
            }
        } else if (profileOnly) {
            // The other resources are -full's.
        } else if ((id == kGlobalAngleResource || id == kGlobalAltitudeResource) && size >= 4) {
            const int32_t value = in.ReadI32();
            (id == kGlobalAngleResource ? globalLightAngle : globalLightAltitude) = value;
        } else if (id == kTransparencyIndexResource && size >= 2) {
            // An index past the table's 256 entries (0xFFFF) names none.
            const int64_t at = in.Position();
            const uint16_t index = in.ReadU16();
            transparentIndex = in.Position() - at == 2 && index < 256 ? int{index} : -1;
        } else if (id == kIccProfileResource && size <= kMaxGreyProfileSize) {
            std::vector<uint8_t> profile(size);
            const size_t got = in.ReadBytes(profile.data(), profile.size());
            greyToneCurve = GreyToneCurve(profile.data(), got);
        } else if (id == kAlphaIdentifiersResource) {
            hasAlphaIdentifiers = true;
            alphaIdentifiers.clear();
            while (in.Position() + 4 <= dataEnd) {
                const int64_t at = in.Position();
                const uint32_t identifier = in.ReadU32();
                // The size of a pipe is not known beforehand, so dataEnd can
                // lie past its end: only identifiers that arrive whole count.
                if (in.Position() - at < 4) break;
                alphaIdentifiers.push_back(identifier);
            }
        } else if (id == kLayerCompsResource) {
            const std::vector<uint8_t> bytes = RestOfBlock(in, dataEnd);
            layerComps = ReadLayerComps(bytes.data(), bytes.size());
        }
        in.Seek(in.ClampedEnd(dataEnd, size % 2));
    }
    in.Seek(end);
}

// The profile's bytes, as many of the claimed `size` as the section holds (a
// profile cut short is kept as it is: lcms2 decides whether it can be used).
void PsdDocument::ReadIccProfile(BigEndianReader& in, uint32_t size) {
    iccProfile = IccProfile();
    in.AppendBytes(iccProfile.bytes, size);
    iccProfile.description = IccProfileDescription(iccProfile.bytes.data(), iccProfile.bytes.size());
}

// The layer and mask section. Its layer info holds the records and their
// channel data; 16- and 32-bit documents leave it empty and keep them in an
// Lr16 or Lr32 block of the additional information at the end of the
// section, after the global layer mask info. A file with no records at all
// gives its merged image, which follows the section, as its one layer.
void PsdDocument::ReadDescribedLayerSection(BigEndianReader& in) {
    const bool psb = Psb();
    const uint64_t sectionLength = ReadLength(in, psb);
    const int64_t sectionEnd = in.ClampedEnd(in.Position(), sectionLength);
    imageDataStart = sectionEnd;
    if (sectionLength > 0) {
        const uint64_t infoLength = ReadLength(in, psb);
        const int64_t infoEnd = in.ClampedEnd(in.Position(), infoLength);
        if (infoLength > 0) {
            ReadDescribedRecords(in);
            if (layerCount > 0) {  // the channel data follow the records
                ReadPatternsAhead(in, infoEnd, sectionEnd);
                return;
            }
        }
        in.Seek(infoEnd);
        const uint32_t globalMaskLength = in.ReadU32();
        in.Seek(in.ClampedEnd(in.Position(), globalMaskLength));
        InfoBlock block;
        while (NextInfoBlock(in, sectionEnd, psb, block)) {
            if (KeyIs(block.key, "Lr16") || KeyIs(block.key, "Lr32") || KeyIs(block.key, "Layr")) {
                ReadDescribedRecords(in);
                if (layerCount > 0) {
                    ReadPatternsAhead(in, infoEnd, sectionEnd);
                    return;
                }
            }
            in.Seek(block.dataEnd);
        }
    }
    layers.reset();
    layerCount = 0;
    MakeMergedImageLayer();
    in.Seek(sectionEnd);
}

// The patterns among the global blocks (after the global layer mask info
// at `globalStart`), which follow every layer's channel data: read ahead,
// and the reader put back at the first channel's data. Only when a record
// may use one and the input can seek; a pipe gets none.
void PsdDocument::ReadPatternsAhead(BigEndianReader& in, int64_t globalStart, int64_t sectionEnd) {
    if (!readPatterns || !in.Seekable()) return;
    if (std::none_of(layers.get(), layers.get() + layerCount, [](const PsdLayer& l) { return l.mayUsePattern; })) {
        return;
    }
    const int64_t resume = in.Position();
    in.Seek(globalStart);
    const uint32_t globalMaskLength = in.ReadU32();
    in.Seek(in.ClampedEnd(in.Position(), globalMaskLength));
    // All patterns together take no more than a layer's pixels would.
    int64_t budget = maxLayerPixels * 4;
    InfoBlock block;
    while (NextInfoBlock(in, sectionEnd, Psb(), block)) {
        if (KeyIsAnyOf(block.key, {"Patt", "Pat2", "Pat3"})) {
            ReadPatterns(in, block.dataEnd, maxLayerPixels, budget, patterns);
        }
        in.Seek(block.dataEnd);
    }
    in.Seek(resume);
}

// The layer count (negative: the same number; the sign speaks of the merged
// image's transparency), then the records.
void PsdDocument::ReadDescribedRecords(BigEndianReader& in) {
    const int32_t storedCount = static_cast<int16_t>(in.ReadU16());
    layerCount = std::abs(storedCount);
    layers = std::make_unique<PsdLayer[]>(static_cast<size_t>(layerCount));
    for (int32_t i = 0; i < layerCount; ++i) ReadDescribedRecord(in, layers[i]);
}

void PsdDocument::ReadDescribedRecord(BigEndianReader& in, PsdLayer& layer) const {
    const bool psb = Psb();
    layer.top = in.ReadI32();
    layer.left = in.ReadI32();
    layer.bottom = in.ReadI32();
    layer.right = in.ReadI32();
    layer.channelCount = in.ReadU16();
    // Only the entries the file holds are kept: a count of 65535 at the end
    // of a file costs nothing.
    const int64_t entrySize = psb ? 10 : 6;
    const int64_t inFile = std::max<int64_t>(0, in.Remaining()) / entrySize;
    layer.channelTable.resize(static_cast<size_t>(std::min<int64_t>(layer.channelCount, inFile)));
    for (PsdChannel& channel : layer.channelTable) {
        channel.id = static_cast<int16_t>(in.ReadU16());
        channel.length = ReadLength(in, psb);
    }
    in.Skip(static_cast<uint64_t>(layer.channelCount - layer.channelTable.size()) * static_cast<uint64_t>(entrySize));
    ReadBlendingFields(in, layer);

    const uint32_t extraLength = in.ReadU32();
    const int64_t recordEnd = in.ClampedEnd(in.Position(), extraLength);
    ReadMaskData(in, layer);
    ReadBlendingRanges(in, layer);
    // The Pascal name, padded with its length byte to a multiple of 4 bytes
    // (some writers pad to 2: the blocks after it are looked for from there).
    const int64_t nameStart = in.Position();
    const size_t length = in.ReadU8();
    const size_t kept = std::min<size_t>(length, 32);
    in.ReadBytes(reinterpret_cast<uint8_t*>(layer.name), kept);
    layer.name[kept] = '\0';
    in.Seek(in.ClampedEnd(nameStart, (1 + length + 1) / 2 * 2));
    InfoBlock block;
    KindEvidence evidence;
    bool legacyEffects = false;  // the effects so far are lrFX's, which lfx2 replaces
    while (NextInfoBlock(in, recordEnd, psb, block)) {
        evidence.Note(block.key);
        if (KeyIs(block.key, "luni")) {
            layer.unicodeName = ReadUnicodeName(in, block.dataEnd);
            layer.hasUnicodeName = true;
            CutToName(layer.unicodeName, layer.name);
        } else if (IsSectionDivider(block)) {
            layer.sectionType = in.ReadU32();
            ReadSectionDetails(in, block.dataEnd, layer);
        } else if (KeyIs(block.key, "iOpa") && block.dataEnd > block.dataStart) {
            layer.fillOpacity = in.ReadU8();
        } else if (KeyIs(block.key, "clbl") && block.dataEnd > block.dataStart) {
            layer.blendClippedAsGroup = in.ReadU8() != 0;
        } else if (KeyIs(block.key, "infx") && block.dataEnd > block.dataStart) {
            layer.blendInteriorEffects = in.ReadU8() != 0;
        } else if (KeyIs(block.key, "knko") && block.dataEnd > block.dataStart) {
            layer.knockout = in.ReadU8();
        } else if (KeyIsAnyOf(block.key, {"vmsk", "vsms"})) {
            ReadVectorMask(in, block.dataEnd, layer.vectorMask);
        } else if (KeyIs(block.key, "SoCo")) {
            layer.hasSolidColour = ReadSolidColour(in, block.dataEnd, layer);
        } else if (IsReadAdjustmentKey(BlockKey(block)) && layer.adjustment.key[0] == '\0') {
            const std::vector<uint8_t> bytes = ReadAdjustmentBytes(in, block.dataEnd);
            ReadAdjustmentBlock(BlockKey(block), bytes.data(), bytes.size(), layer.adjustment);
        } else if (KeyIs(block.key, "CgEd")) {
            const std::vector<uint8_t> bytes = ReadAdjustmentBytes(in, block.dataEnd);
            ReadBrightnessContrastBlock(bytes.data(), bytes.size(), layer.adjustment);
        } else if (KeyIs(block.key, "lmfx") ||
                   (KeyIs(block.key, "lfx2") && (!layer.effects.present || legacyEffects))) {
            ReadEffectsBlock(in, block.dataEnd, layer.effects);
            legacyEffects = false;
        } else if (KeyIs(block.key, "lrFX") && !layer.effects.present) {
            const std::vector<uint8_t> bytes = RestOfBlock(in, block.dataEnd);
            legacyEffects = ReadLegacyLayerEffects(bytes.data(), bytes.size(), layer.effects);
        } else if (KeyIsAnyOf(block.key, {"lmgm", "vmgm", "tsly"}) && block.dataEnd > block.dataStart) {
            const bool on = in.ReadU8() != 0;
            if (KeyIs(block.key, "lmgm")) layer.layerMaskHidesEffects = on;
            if (KeyIs(block.key, "vmgm")) layer.vectorMaskHidesEffects = on;
            if (KeyIs(block.key, "tsly")) layer.transparencyShapesLayer = on;
        } else if (KeyIs(block.key, "GdFl")) {
            layer.hasGradientFill = ReadGradientFillBlock(in, block.dataEnd, layer.gradientFill);
        } else if (KeyIs(block.key, "grdm")) {
            layer.hasGradientMap = ReadGradientMapBlock(in, block.dataEnd, layer);
        } else if (KeyIs(block.key, "PtFl")) {
            layer.hasPatternFill = ReadPatternFill(in, block.dataEnd, layer.patternFill);
        } else if (KeyIs(block.key, "shmd")) {
            const std::vector<uint8_t> bytes = RestOfBlock(in, block.dataEnd);
            layer.compSettings = ReadLayerCompSettings(bytes.data(), bytes.size());
        } else if (KeyIsAnyOf(block.key, {"artb", "artd", "abdd"}) && !layer.isArtboard) {
            ReadArtboard(in, block.dataEnd, layer);
        }
        layer.mayUsePattern |= KeyIsAnyOf(block.key, {"PtFl", "lfx2", "lmfx"});
        in.Seek(block.dataEnd);
    }
    layer.kind = evidence.Kind(layer.sectionType);
    layer.fillsItsPath = evidence.fill || evidence.vectorContent;
    if (layer.kind == LayerKind::kFill) layer.kindKey = evidence.fillKey;
    if (layer.kind == LayerKind::kAdjustment) layer.kindKey = evidence.adjustmentKey;
    in.Seek(recordEnd);
}

// A vector mask: version, flags, then path records of 26 bytes, each a
// selector and its data. Knots are 8.24 fixed-point fractions of the
// document's height and width, each its control point before, the anchor
// and the control point after, vertical first. The counts in the length
// records are not trusted: a subpath takes the knots that follow it, so the
// memory goes with the records the block holds.
void PsdDocument::ReadVectorMask(BigEndianReader& in, int64_t end, PsdVectorMask& mask) const {
    constexpr int64_t kRecordSize = 26;
    if (end - in.Position() < 8) return;
    mask = PsdVectorMask();
    mask.present = true;
    mask.version = in.ReadU32();
    mask.flags = in.ReadU32();
    const double scaleY = static_cast<double>(height) / (1 << 24);
    const double scaleX = static_cast<double>(width) / (1 << 24);
    const auto readPoint = [&in, scaleX, scaleY](double& x, double& y) {
        y = in.ReadI32() * scaleY;
        x = in.ReadI32() * scaleX;
    };
    while (end - in.Position() >= kRecordSize && !in.AtEnd()) {
        const int64_t recordEnd = in.Position() + kRecordSize;
        const uint16_t selector = in.ReadU16();
        switch (selector) {
            case 0:  // closed subpath length record
            case 3:  // open subpath length record
                mask.subpaths.emplace_back();
                mask.subpaths.back().closed = selector == 0;
                mask.subpaths.back().operation = ReadSubpathOperation(in);
                break;
            case 1: case 2: case 4: case 5: {  // knots: closed/open, linked/unlinked
                if (mask.subpaths.empty()) {
                    mask.subpaths.emplace_back();
                    mask.subpaths.back().closed = selector <= 2;
                }
                PathKnot knot;
                knot.linked = selector == 1 || selector == 4;
                readPoint(knot.inX, knot.inY);
                readPoint(knot.anchorX, knot.anchorY);
                readPoint(knot.outX, knot.outY);
                mask.subpaths.back().knots.push_back(knot);
                break;
            }
            case 8:  // initial fill rule record
                mask.initialFill = in.ReadU16() != 0;
                break;
            default:  // path fill rule and clipboard records, and unknown ones
                break;
        }
        in.Seek(recordEnd);
    }
}

// The blocks after a record's name as the fixed rules lay them out (4-byte
// lengths), up to `end`, for the section divider alone. Leaves the reader
// anywhere before `end`: the caller moves on to the next record.
void PsdDocument::ReadSectionType(BigEndianReader& in, int64_t end, PsdLayer& layer) {
    InfoBlock block;
    while (NextInfoBlock(in, end, false, block)) {
        if (IsSectionDivider(block)) layer.sectionType = in.ReadU32();
        in.Seek(block.dataEnd);
    }
}

}  // namespace varnock
