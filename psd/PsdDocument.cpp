#include "psd/PsdDocument.h"

#include <cstdlib>
#include <cstring>

namespace varnock {

int64_t PixelCountWithin(int64_t width, int64_t height, int64_t limit) {
    if (width == 0 || height == 0) return 0;
    if ((width < 0) != (height < 0)) return -1;
    const int64_t w = std::llabs(width);
    const int64_t h = std::llabs(height);
    if (w > limit / h) return -1;
    return w * h;
}

bool PsdDocument::Load(const char* path) {
    Free();
    std::FILE* stream = std::fopen(path, "rb");
    if (stream == nullptr) return false;
    const bool ok = Load(stream);
    std::fclose(stream);
    return ok;
}

bool PsdDocument::Load(std::FILE* stream) {
    Free();
    BigEndianReader in(stream);
    if (!ReadUntilChannelData(in)) return false;
    ReadChannelData(in);
    loaded = true;
    return true;
}

bool PsdDocument::ReadUntilChannelData(BigEndianReader& in) {
    if (!ReadHeader(in)) return false;
    if (full) {
        ReadColourModeData(in);
        ReadImageResources(in);
    } else if (readProfile) {
        SkipSection(in);  // colour mode data
        ReadImageResources(in, true);
    } else {
        SkipSection(in);  // colour mode data
        SkipSection(in);  // image resources
    }
    ReadLayerRecords(in);
    tree = LayerTree(layers.get(), layerCount);
    return true;
}

void PsdDocument::Free() {
    layers.reset();
    layerCount = 0;
    tree = LayerTree();
    loaded = false;
    mergedImageOnly = false;
    colourTable.clear();
    transparentIndex = -1;
    alphaIdentifiers.clear();
    hasAlphaIdentifiers = false;
    greyToneCurve.clear();
    imageDataStart = -1;
    patterns.clear();
    iccProfile = IccProfile();
}

const PsdPattern* PsdDocument::FindPattern(std::string_view id) const {
    for (const PsdPattern& pattern : patterns) {
        if (pattern.id == id) return &pattern;
    }
    return nullptr;
}

PsdLayer* PsdDocument::GetLayer(int32_t index) {
    if (index < 0 || index >= layerCount) return nullptr;
    return &layers[index];
}

// The 26-byte file header. Only the signature is tested: version, depth,
// colour mode and channel count are taken whatever they say.
bool PsdDocument::ReadHeader(BigEndianReader& in) {
    in.ReadBytes(signature, sizeof signature);
    version = in.ReadU16();
    in.ReadBytes(reserved, sizeof reserved);
    channels = in.ReadU16();
    height = in.ReadU32();
    width = in.ReadU32();
    depth = in.ReadU16();
    colorMode = in.ReadU16();
    return std::memcmp(signature, "8BPS", 4) == 0;
}

// A length-prefixed section the tool has no use for (colour mode data, image
// resources). A negative length skips nothing.
bool PsdDocument::SkipSection(BigEndianReader& in) {
    const int32_t length = in.ReadI32();
    if (length > 0) in.Skip(static_cast<uint64_t>(length));
    return true;
}

bool PsdDocument::ReadLayerRecords(BigEndianReader& in) {
    if (full) {
        ReadDescribedLayerSection(in);
        return true;
    }
    const uint32_t sectionLength = in.ReadU32();
    if (sectionLength == 0) {
        MakeMergedImageLayer();
        return true;
    }
    in.ReadU32();  // layer info length: the records say how long they are
    // A negative count (a merged image with alpha, in the published format)
    // means the same number of records; -32768 gives 32768.
    const int32_t storedCount = static_cast<int16_t>(in.ReadU16());
    layerCount = storedCount < 0 ? -storedCount : storedCount;
    layers = std::make_unique<PsdLayer[]>(static_cast<size_t>(layerCount));
    for (int32_t i = 0; i < layerCount; ++i) ReadLayerRecord(in, layers[i]);
    return true;
}

// The one layer of a file without a layer section: the whole canvas, with the
// header's channels. The bottom and right edges take the header's unsigned
// height and width as the record's signed fields.
void PsdDocument::MakeMergedImageLayer() {
    layers = std::make_unique<PsdLayer[]>(1);
    layerCount = 1;
    mergedImageOnly = true;
    PsdLayer& layer = layers[0];
    layer.bottom = static_cast<int32_t>(height);
    layer.right = static_cast<int32_t>(width);
    layer.channelCount = channels;
}

namespace {

// Mask data and blending ranges: a signed length, then that many bytes.
void SkipBlock(BigEndianReader& in) {
    const int32_t length = in.ReadI32();
    if (length > 0) in.Skip(static_cast<uint64_t>(length));
}

// A Pascal string padded to an even length: the length byte, the name bytes,
// and a pad byte when the length is even. Only the first 32 bytes are kept.
void ReadName(BigEndianReader& in, char (&name)[33]) {
    const size_t length = in.ReadU8();
    const size_t kept = length < 32 ? length : 32;
    in.ReadBytes(reinterpret_cast<uint8_t*>(name), kept);
    name[kept] = '\0';
    in.Skip(length - kept + (length % 2 == 0 ? 1 : 0));
}

}  // namespace

// The fields between the channel table and the extra data.
void PsdDocument::ReadBlendingFields(BigEndianReader& in, PsdLayer& layer) {
    in.Skip(4);  // blend-mode signature, not tested
    in.ReadBytes(layer.blendKey, sizeof layer.blendKey);
    layer.opacity = in.ReadU8();
    layer.clipping = in.ReadU8();
    layer.flags = in.ReadU8();
    layer.transparencyUnprotected = (layer.flags & 0x01) ? 0 : 1;
    layer.hidden = (layer.flags & 0x02) ? 1 : 0;
    in.ReadU8();  // filler
}

void PsdDocument::ReadLayerRecord(BigEndianReader& in, PsdLayer& layer) const {
    layer.top = in.ReadI32();
    layer.left = in.ReadI32();
    layer.bottom = in.ReadI32();
    layer.right = in.ReadI32();
    layer.channelCount = in.ReadU16();
    in.Skip(6 * uint64_t{layer.channelCount});  // channel id and data length of each
    ReadBlendingFields(in, layer);

    // Everything after this length belongs to the record, including blocks
    // after the name that the tool does not read: the next record starts at
    // the end the length gives, even where that lies before the name's end.
    const uint32_t extraLength = in.ReadU32();
    const int64_t recordEnd = in.Position() + extraLength;
    SkipBlock(in);  // layer mask data
    SkipBlock(in);  // blending ranges
    ReadName(in, layer.name);
    if (readSections) ReadSectionType(in, recordEnd, layer);
    in.Seek(recordEnd);
}

}  // namespace varnock
