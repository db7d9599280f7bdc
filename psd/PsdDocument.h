#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "psd/Adjustments.h"
#include "psd/BigEndianReader.h"
#include "psd/DescriptorColour.h"
#include "psd/LayerComps.h"
#include "psd/LayerEffects.h"
#include "psd/Gradient.h"
#include "psd/IccProfile.h"
#include "psd/LayerTree.h"
#include "psd/Patterns.h"
#include "psd/PlaneCodecs.h"
#include "psd/PixelBuffer.h"
#include "psd/VectorMask.h"

namespace varnock {

class PlaneConversion;

// One entry of a layer record's channel table, as -full keeps it: the
// channel's id (0, 1, ... colour; -1 transparency; -2, -3 masks; others
// spot colours and extra alpha) and the length of its data, the
// compression field included.
struct PsdChannel {
    int16_t id = 0;
    uint64_t length = 0;

    // An entry too short for its compression field holds no channel: it
    // reads as missing.
    bool HoldsCompression() const { return length >= 2; }
};

// A raster mask of a layer as its record's mask data describe it: its own
// rectangle, the value outside it, and the flags (bit 0 position relative to
// the layer, bit 1 disabled, bit 3 rendered from other data such as a vector
// mask, bit 4 parameters follow). With `readMasks`, its channel decoded into
// one byte per pixel of its rectangle, depth brought to 8 bits.
struct PsdMask {
    bool present = false;
    int32_t top = 0;
    int32_t left = 0;
    int32_t bottom = 0;
    int32_t right = 0;
    uint8_t defaultColour = 0;
    uint8_t flags = 0;
    // Decoded samples; empty until the channel is reached, and for a mask
    // with no channel or one too large for a buffer.
    std::vector<uint8_t> plane;
    bool decoded = false;

    int64_t Width() const { return int64_t{right} - left; }
    int64_t Height() const { return int64_t{bottom} - top; }
    bool RelativeToLayer() const { return (flags & 0x01) != 0; }
    bool Disabled() const { return (flags & 0x02) != 0; }
    bool FromOtherData() const { return (flags & 0x08) != 0; }
};

// The mask parameters that follow the flags when bit 4 is set: each field
// only when its bit of `present` is (0 user density, 1 user feather,
// 2 vector density, 3 vector feather); densities default to 255, feathers
// (in pixels) to 0.
struct PsdMaskParameters {
    uint8_t present = 0;
    uint8_t userDensity = 255;
    double userFeather = 0;
    uint8_t vectorDensity = 255;
    double vectorFeather = 0;
};

// A channel's blending range ("blend if"): black and white points of the
// source, then of the destination, each a low and a high value. The default
// passes everything: 0 0 255 255 for both.
struct PsdBlendRange {
    uint8_t source[4] = {0, 0, 255, 255};
    uint8_t destination[4] = {0, 0, 255, 255};
};

// What a layer is, from its section divider and additional information.
enum class LayerKind : uint8_t { kPixel, kGroup, kGroupEnd, kType, kShape, kSmartObject, kAdjustment, kFill };

// An adjustment layer's function, from its block (psd/Adjustments): `key`
// the block's key (empty where none was read) and its values. Threshold's `level` is 1..255, posterize's its levels 2..255;
// brightness/contrast's old form (and the new one whose CgEd descriptor says
// useLegacy) is the legacy algorithm.
struct PsdAdjustment {
    char key[5] = {};
    uint16_t level = 0;
    int16_t brightness = 0;
    int16_t contrast = 0;
    uint16_t mean = 127;
    bool labOnly = false;
    bool legacy = true;
    PsdAdjustmentValues values;  // the other adjustments'
};

// A layer's channels as stored, kept for the renderer (ReadLayerChannelData's
// `keepPlanes`): one
// plane per colour channel of the document and the transparency, samples of
// the document's depth (big-endian at 16 and 32 bits), rows top first over
// the record's rectangle. An empty plane is a channel the layer lacks.
struct StoredPlanes {
    std::array<std::vector<uint8_t>, 4> colour;
    std::vector<uint8_t> alpha;
};

// One layer record, in host byte order. Width is right - left and height is
// bottom - top; either may be zero or negative, so both are taken in 64 bits.
struct PsdLayer {
    int32_t top = 0;
    int32_t left = 0;
    int32_t bottom = 0;
    int32_t right = 0;
    uint16_t channelCount = 0;
    uint8_t blendKey[4] = {};
    uint8_t opacity = 0;
    uint8_t flags = 0;
    uint8_t transparencyUnprotected = 0;
    uint8_t hidden = 0;
    uint8_t clipping = 0;  // 1: clipped to the nearest unclipped record below
    char name[33] = {};  // at most 32 bytes as stored, then a zero byte
    // -full only: the channel table; and the record's Unicode name as UTF-8
    // (then `name` holds as many of its characters as fit in 32 bytes).
    std::vector<PsdChannel> channelTable;
    std::string unicodeName;
    bool hasUnicodeName = false;
    // With -full or `readSections`: the section divider type, 1 or 2 a group
    // (open, closed), 3 the end of one, 0 neither.
    uint32_t sectionType = 0;
    // -full: what the renderer reads. The section divider's blend mode
    // ('8BIM' and a key, in blocks of 12 bytes and more) and sub-type (16).
    uint8_t sectionBlendKey[4] = {};
    bool hasSectionBlendKey = false;
    uint32_t sectionSubType = 0;
    // The record's mask data: channel -2's mask (with a vector mask as well,
    // its rendering), and -3's, the user's own mask, which only the long form
    // of the mask data describes.
    PsdMask mask;
    PsdMask realMask;
    PsdMaskParameters maskParameters;
    // Blending ranges: the composite grey range, then one per channel.
    PsdBlendRange greyRange;
    std::vector<PsdBlendRange> channelRanges;
    bool hasBlendingRanges = false;
    // Fill opacity (iOpa): 255 unless the block says otherwise.
    uint8_t fillOpacity = 255;
    // "Blend clipped layers as group" (clbl), the editor's default: the
    // layers clipped to this one blend with it alone, and the clipping group
    // with the rest. Off, each clipped layer blends with all below it.
    bool blendClippedAsGroup = true;
    // The other advanced blending options, read and not yet applied: "blend
    // interior effects as group" (infx) and knockout (knko: 0 none, 1
    // shallow, 2 deep).
    bool blendInteriorEffects = false;
    uint8_t knockout = 0;
    PsdVectorMask vectorMask;
    // An artboard's group (artb, artd or abdd): its rectangle in document
    // pixels, outside which its contents do not show.
    bool isArtboard = false;
    int32_t artboardTop = 0, artboardLeft = 0, artboardBottom = 0, artboardRight = 0;
    // Its background, drawn under its contents over its rectangle; none
    // when it is transparent.
    bool hasArtboardBackground = false;
    PsdColour artboardBackground;
    LayerKind kind = LayerKind::kPixel;
    // The record says what fills its path (a SoCo, GdFl, PtFl or vscg
    // block): a shape's stored pixels are that fill drawn through the path.
    // A layer with a vector mask and its origination data alone is pixels
    // the mask still cuts.
    bool fillsItsPath = false;
    // For an adjustment or fill layer, the key of the block that makes it one
    // ("levl", "GdFl", ...).
    std::string kindKey;
    // A solid colour fill (SoCo): its colour.
    bool hasSolidColour = false;
    PsdColour solidColour;
    // An adjustment layer's function, where its kind is one the renderer
    // applies.
    PsdAdjustment adjustment;
    // The layer style (lmfx, else lfx2), and the blocks that say what the
    // masks do to it: "layer mask hides effects" (lmgm), "vector mask hides
    // effects" (vmgm), "transparency shapes layer" (tsly, the default).
    PsdLayerEffects effects;
    bool layerMaskHidesEffects = false;
    bool vectorMaskHidesEffects = false;
    bool transparencyShapesLayer = true;
    // A gradient fill (GdFl): its gradient and geometry. A gradient map
    // (grdm): its gradient and whether it runs reversed.
    bool hasGradientFill = false;
    PsdGradientFill gradientFill;
    bool hasGradientMap = false;
    bool gradientMapReverse = false;
    PsdGradient gradientMap;
    // A pattern fill (PtFl): which pattern, and where.
    bool hasPatternFill = false;
    PsdPatternPlacement patternFill;
    // What the document's layer comps record of this layer (shmd's cmls).
    std::vector<PsdLayerCompSetting> compSettings;
    // The record has a block that may name a pattern: a pattern fill or
    // layer effects.
    bool mayUsePattern = false;
    // As decoded: alpha in bits 24-31, red 16-23, green 8-15, blue 0-7.
    // None until the channel data of the layer are reached.
    PixelBuffer pixels;
    // With `keepPlanes`, beside the pixels or instead of them.
    StoredPlanes stored;
    // The pixels were to be decoded, but the memory for them (or for
    // decoding them) could not be had: the layer has none, and its channels
    // were passed over.
    bool outOfMemory = false;
    // The file ends where its channel data would begin (for the merged
    // image: after its compression field and row counts): there is nothing
    // to salvage, so it gets no buffer and fails.
    bool noPixelData = false;

    int64_t Width() const { return int64_t{right} - left; }
    int64_t Height() const { return int64_t{bottom} - top; }

    void LosePixels() {
        pixels.Release();
        stored = StoredPlanes();
        outOfMemory = true;
    }
};

// Largest buffer a layer may get: 2^30 - 1 pixels, just under 4 GiB.
constexpr int64_t kMaxLayerPixels = (int64_t{1} << 30) - 1;

// The pixel count of a width x height rectangle when it lies within 0..limit;
// -1 when it is negative or above the limit. Never overflows.
int64_t PixelCountWithin(int64_t width, int64_t height, int64_t limit);

// One loaded PSD file: the header fields, the layer records in file order and
// a pixel buffer for every layer that the channel data reached.
class PsdDocument {
public:
    PsdDocument() = default;
    PsdDocument(const PsdDocument&) = delete;
    PsdDocument& operator=(const PsdDocument&) = delete;
    ~PsdDocument() { Free(); }

    // Reads the file at `path`. Fails only when the file cannot be opened or
    // does not begin with "8BPS"; a damaged or short file still loads.
    [[nodiscard]] bool Load(const char* path);
    // The same reading steps over a stream open for reading; the caller
    // keeps and closes it.
    [[nodiscard]] bool Load(std::FILE* stream);
    void Free();
    PsdLayer* GetLayer(int32_t index);

    // The reading steps, in file order.
    [[nodiscard]] bool ReadHeader(BigEndianReader& in);
    static bool SkipSection(BigEndianReader& in);
    bool ReadLayerRecords(BigEndianReader& in);
    bool ReadChannelData(BigEndianReader& in);

    // The steps up to the channel data: the header, the two sections that
    // are skipped, the layer records. False when the header's signature is
    // wrong.
    [[nodiscard]] bool ReadUntilChannelData(BigEndianReader& in);
    // The channel data of layer `index`, which must be the next in file
    // order: decoded into a new buffer when `keepPixels` is set, else only
    // passed over, as for a layer too large for a buffer. With -full and
    // `keepPlanes`, the channels as stored go into the layer's `stored`
    // planes too (with or without the pixels), for the renderer, which
    // composites at the document's depth and in its colour space. Returns whether
    // the layers after it can still be reached: false once the file has
    // ended, or after the merged image. Pixels that memory cannot hold set
    // the layer's outOfMemory; the layers after it are reached all the same.
    // A merged image the file ends before sets its noPixelData, with no
    // buffer.
    bool ReadLayerChannelData(BigEndianReader& in, int32_t index, bool keepPixels, bool keepPlanes = false);
    // Whether the layer's pixel count lies within the buffer limit (both
    // sides negative give their product). Only a layer that fits and has no
    // side below 0 gets a buffer when its channel data are reached.
    bool FitsBuffer(const PsdLayer& layer) const;
    // -full, once the layers' channel data are read (or passed over): the
    // merged image that follows the layer section, decoded into `merged` as
    // the one layer of a file without layer records is. False, with no
    // pixels, when the file holds none (it ends there, or the image's
    // compression is unknown) or it is too large for a buffer or for memory.
    bool ReadMergedImage(BigEndianReader& in, PsdLayer& merged);

    // File header.
    uint8_t signature[4] = {};
    uint16_t version = 0;
    uint8_t reserved[6] = {};
    uint16_t channels = 0;
    uint32_t height = 0;
    uint32_t width = 0;
    uint16_t depth = 0;
    uint16_t colorMode = 0;

    std::unique_ptr<PsdLayer[]> layers;
    int32_t layerCount = 0;
    // The records' groups, made once the records are read: from their
    // section types, so without -full or `readSections` every record is a
    // layer at the top level.
    LayerTree tree;
    bool loaded = false;
    // True when the file has no layer section, so that its one layer is the
    // merged image, which the file stores in a layout of its own.
    bool mergedImageOnly = false;
    // A layer with more pixels than this gets no buffer; its channels are
    // still read past. The fuzzing harness lowers it to bound memory.
    int64_t maxLayerPixels = kMaxLayerPixels;
    // The library's: a layer of exactly `borrowedCount` pixels is decoded
    // into the caller's memory at `borrowedPixels` (PixelBuffer::Borrow)
    // instead of a buffer of its own.
    uint32_t* borrowedPixels = nullptr;
    size_t borrowedCount = 0;
    // Read every layer as the file describes it (channel ids and lengths,
    // depth, colour mode, ZIP, PSB) instead of by the fixed rules: channels
    // by position, 8-bit samples, RGB.
    bool full = false;
    // Read each record's section divider type by the fixed rules too, for
    // the group structure; -full reads it anyway. Neither the lines nor the
    // pixels depend on it.
    bool readSections = false;
    // With -full: decode mask channels (-2, -3) into their masks' planes.
    // Off, they are passed over by their lengths, as before.
    bool readMasks = false;

    // What -full reads besides the layers: the colour table of an indexed
    // file and the alpha identifiers of the image resources (1053).
    std::vector<uint8_t> colourTable;
    // The colour table entry that image resource 1047 makes transparent in
    // an indexed document; -1 for none.
    int transparentIndex = -1;
    std::vector<uint32_t> alphaIdentifiers;
    bool hasAlphaIdentifiers = false;
    // The global light (resources 1037 and 1049), which layer effects use
    // unless they set their own: an angle in degrees and an altitude.
    int32_t globalLightAngle = 120;
    int32_t globalLightAltitude = 30;
    // The layer comps (resource 1065), in the order the file lists them.
    std::vector<PsdLayerComp> layerComps;
    // The tone curve of a grey document's ICC profile (resource 1039), by
    // GreyToneCurve; empty for none.
    std::vector<float> greyToneCurve;
    // Where the image data section (the merged image) begins, once known.
    int64_t imageDataStart = -1;
    // With -full and `readPatterns`, when a record may use one and the input
    // can seek: the document's patterns, read ahead of the channel data.
    bool readPatterns = false;
    std::vector<PsdPattern> patterns;
    // With `readProfile` (with or without -full): the ICC profile of image
    // resource 1039, none where the file has no such resource.
    bool readProfile = false;
    IccProfile iccProfile;
    // -srgb on a CMYK or Lab document: how its planes become pixels, in
    // place of the formulas. Not owned; null: the formulas.
    const PlaneConversion* planeConversion = nullptr;
    // The pattern with this id, or null.
    const PsdPattern* FindPattern(std::string_view id) const;

    // A PSB file, read with -full: 8-byte lengths where the format has them.
    bool Psb() const { return full && version == 2; }

private:
    void ReadLayerRecord(BigEndianReader& in, PsdLayer& layer) const;
    static void ReadSectionType(BigEndianReader& in, int64_t end, PsdLayer& layer);
    static void ReadBlendingFields(BigEndianReader& in, PsdLayer& layer);
    void ReadVectorMask(BigEndianReader& in, int64_t end, PsdVectorMask& mask) const;
    void DecodeMaskChannel(BigEndianReader& in, int64_t end, PsdMask& mask);
    // The -full reading steps.
    void ReadColourModeData(BigEndianReader& in);
    void ReadImageResources(BigEndianReader& in, bool profileOnly = false);
    void ReadIccProfile(BigEndianReader& in, uint32_t size);
    void ReadDescribedLayerSection(BigEndianReader& in);
    void ReadDescribedRecords(BigEndianReader& in);
    void ReadDescribedRecord(BigEndianReader& in, PsdLayer& layer) const;
    void ReadPatternsAhead(BigEndianReader& in, int64_t globalStart, int64_t sectionEnd);
    bool DecodeDescribedChannels(BigEndianReader& in, PsdLayer& layer, bool keepPlanes);
    bool DecodeDescribedMergedImage(BigEndianReader& in, PsdLayer& layer, bool keepPixels);
    // The merged image's buffer, once its compression field (and row counts)
    // are read: none where the file ends there, or where it is too large for
    // a buffer or for memory.
    bool AllocateMergedPixels(BigEndianReader& in, PsdLayer& layer) const;
    PlaneCoding Coding(uint16_t compression, const PsdLayer& layer) const;
    void MakeMergedImageLayer();
    bool DecodeLayerChannels(BigEndianReader& in, PsdLayer& layer);
    void DecodeMergedImage(BigEndianReader& in, PsdLayer& layer, bool keepPixels);

    // -full's buffers for one channel's stored bytes and decoded samples,
    // kept from layer to layer so that their pages are touched once a run.
    std::vector<uint8_t> channelBytes_;
    std::vector<uint8_t> channelSamples_;
};

}  // namespace varnock
