// Channel image data as -full reads it: each channel found by the length its
// record gives, decoded within that extent into a plane of samples (raw,
// RLE, ZIP), brought to 8 bits (the document's depth), and the planes of a
// layer combined into pixels by the document's colour mode. Channel ids say
// which plane is which: 0, 1, ... the colour channels, -1 the transparency;
// masks (-2, -3) are decoded into their masks' rectangles when asked for,
// and passed over by their lengths like further channels otherwise.

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "psd/ColourModes.h"
#include "psd/ComponentDecode.h"
#include "psd/PlaneCodecs.h"
#include "psd/PsdDocument.h"
#include "psd/SampleDepth.h"

namespace varnock {

namespace {

constexpr int16_t kTransparencyId = -1;
constexpr int16_t kMaskId = -2;
constexpr int16_t kRealMaskId = -3;
constexpr size_t kMaxColourChannels = 4;

// 1, 8, 16 and 32 bits are the depths the format has; any other value in a
// damaged header is read as 8.
int SampleDepthOf(uint16_t depth) {
    return depth == 1 || depth == 16 || depth == 32 ? depth : 8;
}

// The 8-bit planes of one image, by the part each plays in a pixel.
struct Planes {
    std::array<std::vector<uint8_t>, kMaxColourChannels> colour;
    std::vector<uint8_t> alpha;
    bool hasAlpha = false;

    // The plane a channel is decoded into, or null for one that has none;
    // a transparency channel gives the image its alpha.
    std::vector<uint8_t>* For(int colourChannels, int channel, bool transparency) {
        if (transparency) {
            hasAlpha = true;
            return &alpha;
        }
        if (channel >= 0 && channel < colourChannels) return &colour[static_cast<size_t>(channel)];
        return nullptr;
    }
};

// Decodes one channel's stored bytes into `plane`, one byte per pixel.
// `scratch` holds the samples as stored where they are wider than a byte.
// With `kept`, the samples go there too: as stored at 16 and 32 bits, as
// `plane` has them at every other depth (moved there when `planeUnused`).
void DecodeChannel(const PlaneCoding& coding, const std::vector<uint8_t>& data, SampleRole role,
                   std::vector<uint8_t>& scratch, std::vector<uint8_t>& plane, std::vector<uint8_t>* kept = nullptr,
                   bool planeUnused = false) {
    const size_t pixels = static_cast<size_t>(coding.width) * static_cast<size_t>(coding.rows);
    const size_t stored = PlaneBytes(coding.width, coding.rows, coding.depth);
    plane.assign(pixels, 0);
    const uint8_t* bytes = data.data();
    const bool wide = coding.depth == 16 || coding.depth == 32;
    if (coding.depth == 8) {
        DecodePlane(coding, bytes, data.size(), plane.data());
    } else {
        scratch.resize(stored);
        if (DecodePlane(coding, bytes, data.size(), scratch.data())) {
            PlaneTo8Bit(scratch.data(), coding.width, coding.rows, coding.depth, role, plane.data());
        } else {
            std::fill(scratch.begin(), scratch.end(), uint8_t{0});  // an unknown compression: 0
        }
    }
    if (kept == nullptr) return;
    if (wide) {
        *kept = scratch;
    } else if (planeUnused) {
        *kept = std::move(plane);
    } else {
        *kept = plane;
    }
}

// The channel's bytes after its compression field, as many as its extent and
// the file hold.
void ReadExtent(BigEndianReader& in, int64_t end, std::vector<uint8_t>& data) {
    data.clear();
    in.AppendBytes(data, static_cast<uint64_t>(std::max<int64_t>(0, end - in.Position())));
}

void CombinePlanes(uint16_t mode, const Planes& planes, const std::vector<uint8_t>& colourTable,
                   int transparentIndex, const PlaneConversion* conversion, PixelBuffer& pixels) {
    const uint8_t* colour[kMaxColourChannels] = {};
    for (size_t i = 0; i < kMaxColourChannels; ++i) {
        if (!planes.colour[i].empty()) colour[i] = planes.colour[i].data();
    }
    if (conversion != nullptr) {
        conversion->ToPixels(colour, planes.hasAlpha ? planes.alpha.data() : nullptr, pixels.size(), pixels.data());
        return;
    }
    PlanesToPixels(mode, colour, planes.hasAlpha ? planes.alpha.data() : nullptr, colourTable.data(),
                   colourTable.size(), pixels.size(), pixels.data(), transparentIndex);
}

// The colour planes at 16 bits, where the conversion takes them and every
// one the image has arrived whole (a plane cut short falls back to 8 bits).
bool CombineWidePlanes(const std::array<std::vector<uint8_t>, kMaxColourChannels>& wide, const Planes& planes,
                       const PlaneConversion& conversion, PixelBuffer& pixels) {
    const uint8_t* colour[kMaxColourChannels] = {};
    for (size_t i = 0; i < kMaxColourChannels; ++i) {
        if (planes.colour[i].empty()) continue;
        if (wide[i].size() != pixels.size() * 2) return false;
        colour[i] = wide[i].data();
    }
    return conversion.ToPixelsFrom16(colour, planes.hasAlpha ? planes.alpha.data() : nullptr, pixels.size(),
                                     pixels.data());
}

// Where 8-bit samples of an RGB layer go: straight into their component of
// the pixels, with no plane of their own. Red, green, blue, alpha.
int ComponentShift(int16_t id) {
    switch (id) {
        case 0: return 16;
        case 1: return 8;
        case 2: return 0;
        case kTransparencyId: return 24;
        default: return -1;
    }
}

void MergeIntoComponent(uint32_t* __restrict pixels, const uint8_t* __restrict samples, size_t count, int shift) {
    const uint32_t keep = ~(uint32_t{0xFF} << shift);
    for (size_t i = 0; i < count; ++i) pixels[i] = (pixels[i] & keep) | uint32_t{samples[i]} << shift;
}

// An RGB layer of 8-bit samples: the common case, read with no plane per
// channel. The buffer starts with the values that a missing channel gives
// (colour 0; alpha 255 when the layer has no transparency channel), and each
// channel's samples replace its component whole, as a plane would.
bool RgbEightBit(uint16_t mode, uint16_t depth) { return ColourChannelCount(mode) == 3 && mode != kLabMode && depth == 8; }

// Each component named by one entry at most. A table that names one twice
// goes by the planes, the general path.
bool EachComponentOnce(const std::vector<PsdChannel>& table) {
    bool seen[4] = {};
    for (const PsdChannel& channel : table) {
        const int shift = ComponentShift(channel.id);
        if (shift < 0) continue;
        if (seen[shift / 8]) return false;
        seen[shift / 8] = true;
    }
    return true;
}

// The entries of a channel table that are decoded: for each id that has a
// plane (the colour channels and the transparency), the last entry that
// holds a compression field, whose samples replace those of the entries
// before it whole. The others are passed over by their lengths unread, so a
// table that repeats an id costs its bytes, not a decode per entry.
class DecodedEntries {
public:
    explicit DecodedEntries(const std::vector<PsdChannel>& table) {
        last_.fill(kNone);
        for (size_t i = 0; i < table.size(); ++i) {
            const int slot = Slot(table[i].id);
            if (slot >= 0 && table[i].HoldsCompression()) last_[static_cast<size_t>(slot)] = i;
        }
    }
    bool Decodes(size_t entry, int16_t id) const {
        const int slot = Slot(id);
        return slot >= 0 && last_[static_cast<size_t>(slot)] == entry;
    }

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);
    // Colour channels 0-3, then the transparency.
    static int Slot(int16_t id) {
        if (id == kTransparencyId) return static_cast<int>(kMaxColourChannels);
        return id >= 0 && static_cast<size_t>(id) < kMaxColourChannels ? id : -1;
    }
    std::array<size_t, kMaxColourChannels + 1> last_;
};

}  // namespace

// How the samples of a channel of `layer` are stored in this document.
PlaneCoding PsdDocument::Coding(uint16_t compression, const PsdLayer& layer) const {
    PlaneCoding coding{};
    coding.compression = compression;
    coding.width = layer.Width();
    coding.rows = layer.Height();
    coding.depth = SampleDepthOf(depth);
    coding.wideRowCounts = Psb();
    return coding;
}

// One mask channel, from its compression field to `end`, decoded into an
// 8-bit plane of the mask's own rectangle; a mask too large for a buffer, or
// one that memory cannot hold, gets none.
void PsdDocument::DecodeMaskChannel(BigEndianReader& in, int64_t end, PsdMask& mask) {
    mask.plane = std::vector<uint8_t>();
    mask.decoded = false;
    const int64_t pixels = PixelCountWithin(mask.Width(), mask.Height(), maxLayerPixels);
    if (!mask.present || pixels <= 0 || mask.Width() <= 0 || end - in.Position() < 2) return;
    PlaneCoding coding{};
    coding.compression = in.ReadU16();
    coding.width = mask.Width();
    coding.rows = mask.Height();
    coding.depth = SampleDepthOf(depth);
    coding.wideRowCounts = Psb();
    try {
        ReadExtent(in, end, channelBytes_);
        std::vector<uint8_t> scratch;
        // A mask is a coverage, linear at every depth, as alpha is.
        DecodeChannel(coding, channelBytes_, SampleRole::kAlpha, scratch, mask.plane);
        mask.decoded = true;
    } catch (const std::bad_alloc&) {
        mask.plane = std::vector<uint8_t>();
        channelBytes_ = std::vector<uint8_t>();
    }
}

// A layer's channels in table order, each in the extent its length gives.
// Returns whether the layers after it can still be reached.
bool PsdDocument::DecodeDescribedChannels(BigEndianReader& in, PsdLayer& layer, bool keepPlanes) {
    const int colourChannels = ColourChannelCount(colorMode);
    bool pixels = static_cast<bool>(layer.pixels) && layer.pixels.size() > 0;
    bool decode = pixels || keepPlanes;
    const bool direct =
        pixels && !keepPlanes && RgbEightBit(colorMode, depth) && EachComponentOnce(layer.channelTable);
    const DecodedEntries decoded(layer.channelTable);
    Planes planes;
    std::vector<uint8_t> scratch;
    for (size_t entry = 0; entry < layer.channelTable.size(); ++entry) {
        const PsdChannel& channel = layer.channelTable[entry];
        const int64_t start = in.Position();
        const int64_t end = in.ClampedEnd(start, channel.length);
        const bool transparency = channel.id == kTransparencyId;
        if (readMasks && (channel.id == kMaskId || channel.id == kRealMaskId)) {
            // -3 is the user's own mask only where the long mask data describe
            // it; otherwise the one mask is -2's.
            PsdMask& mask = channel.id == kRealMaskId ? layer.realMask : layer.mask;
            DecodeMaskChannel(in, end, mask);
            in.Seek(end);
            continue;
        }
        const bool decodes = decode && decoded.Decodes(entry, channel.id);
        std::vector<uint8_t>* plane =
            decodes && !direct ? planes.For(colourChannels, channel.id, transparency) : nullptr;
        const int shift = decodes && direct ? ComponentShift(channel.id) : -1;
        if (plane != nullptr || shift >= 0) {
            try {
                const PlaneCoding coding = Coding(in.ReadU16(), layer);
                if (plane == nullptr && DecodeEightBitComponent(in, end, coding.compression, coding.wideRowCounts,
                                                                layer.pixels, coding.width, coding.rows, shift)) {
                    in.Seek(end);
                    continue;
                }
                in.Seek(start + 2);
                ReadExtent(in, end, channelBytes_);
                if (plane != nullptr) {
                    std::vector<uint8_t>* kept = nullptr;
                    if (keepPlanes) {
                        kept = transparency ? &layer.stored.alpha : &layer.stored.colour[static_cast<size_t>(channel.id)];
                    }
                    DecodeChannel(coding, channelBytes_, transparency ? SampleRole::kAlpha : SampleRole::kColour,
                                  scratch, *plane, kept, !pixels);
                } else {
                    // Every sample is written, unless the compression is unknown.
                    channelSamples_.resize(layer.pixels.size());
                    if (!DecodePlane(coding, channelBytes_.data(), channelBytes_.size(), channelSamples_.data())) {
                        std::fill(channelSamples_.begin(), channelSamples_.end(), uint8_t{0});
                    }
                    MergeIntoComponent(layer.pixels.data(), channelSamples_.data(), layer.pixels.size(), shift);
                }
            } catch (const std::bad_alloc&) {
                // The planes do not fit beside the pixels: the layer fails,
                // its memory goes back, and its other channels are passed over.
                layer.LosePixels();
                planes = Planes();
                scratch = std::vector<uint8_t>();
                channelBytes_ = std::vector<uint8_t>();
                channelSamples_ = std::vector<uint8_t>();
                decode = pixels = false;
            }
        }
        in.Seek(end);
    }
    if (pixels && !direct) {
        CombinePlanes(colorMode, planes, colourTable, transparentIndex, planeConversion, layer.pixels);
    }
    return !in.AtEnd();
}

// The merged image: one compression field, then every channel's plane (raw),
// or every channel's row counts followed by every channel's rows (RLE). Its
// transparency is the channel the alpha identifiers mark with 0; without
// them, the last channel when the file has more channels than its colour
// mode needs. Every channel of a multichannel document is an ink, so none is
// left over. It was stored composited over white, which is taken out again.
// False when there is nothing to decode or the compression is unknown.
bool PsdDocument::DecodeDescribedMergedImage(BigEndianReader& in, PsdLayer& layer, bool keepPixels) {
    if (imageDataStart >= 0) in.Seek(imageDataStart);
    const int colourChannels = ColourChannelCount(colorMode);
    const int channelCount = layer.channelCount;
    int transparency = -1;
    if (hasAlphaIdentifiers) {
        for (size_t i = 0; i < alphaIdentifiers.size(); ++i) {
            if (alphaIdentifiers[i] == 0) {
                transparency = colourChannels + static_cast<int>(i);
                break;
            }
        }
    } else if (colorMode != kMultichannelMode && channelCount > colourChannels) {
        // A merged-transparency block (Mtrn) says the same, and can say
        // nothing more: without a channel beyond the colour ones there is
        // none to hold the transparency.
        transparency = channelCount - 1;
    }

    const PlaneCoding coding = Coding(in.ReadU16(), layer);
    const bool stored = channelCount > 0 && coding.width > 0 && coding.rows > 0;
    const uint64_t rows = stored ? static_cast<uint64_t>(coding.rows) : 0;
    const uint64_t rowBytes = stored ? PlaneRowBytes(coding.width, coding.depth) : 0;
    const size_t countBytes = coding.wideRowCounts ? 4 : 2;

    // The row counts of every channel, as many as the file holds.
    std::vector<uint8_t> counts;
    if (stored && coding.compression == 1) {
        const uint64_t wanted = rows * static_cast<uint64_t>(channelCount) * countBytes;
        ReadExtent(in, in.ClampedEnd(in.Position(), wanted), counts);
    }
    const bool decode = keepPixels && AllocateMergedPixels(in, layer);
    if (!keepPixels && in.AtEnd()) layer.noPixelData = true;
    // The merged image is stored raw or RLE; anything else stays as it began.
    if (!decode || !stored || (coding.compression != 0 && coding.compression != 1)) return false;

    Planes planes;
    // A conversion of the document's own values takes 16-bit samples whole.
    std::array<std::vector<uint8_t>, kMaxColourChannels> wide;
    const bool keepWide = planeConversion != nullptr && coding.depth == 16;
    std::vector<uint8_t> data, scratch;
    size_t countAt = 0;
    for (int channel = 0; channel < channelCount && !in.AtEnd(); ++channel) {
        // The extent of this channel: a whole plane, or the bytes its rows' counts give.
        uint64_t extent = rows * rowBytes;
        std::vector<uint8_t> channelCounts;
        if (coding.compression == 1) {
            // The channel's own counts, in front of its rows as a layer
            // channel has them; counts the file never held are 0.
            const size_t first = countAt;
            extent = 0;
            for (uint64_t row = 0; row < rows && countAt + countBytes <= counts.size(); ++row) {
                uint64_t count = 0;
                for (size_t b = 0; b < countBytes; ++b) count = count << 8 | counts[countAt + b];
                extent += count;
                countAt += countBytes;
            }
            channelCounts.assign(counts.begin() + static_cast<long>(first), counts.begin() + static_cast<long>(countAt));
            channelCounts.resize(static_cast<size_t>(rows) * countBytes, 0);
        }
        const int64_t end = in.ClampedEnd(in.Position(), extent);
        std::vector<uint8_t>* plane = planes.For(colourChannels, channel, channel == transparency);
        if (plane != nullptr) {
            ReadExtent(in, end, data);
            if (coding.compression == 1) data.insert(data.begin(), channelCounts.begin(), channelCounts.end());
            const bool colour = channel != transparency && channel < colourChannels;
            DecodeChannel(coding, data, colour ? SampleRole::kColour : SampleRole::kAlpha, scratch, *plane,
                          keepWide && colour ? &wide[static_cast<size_t>(channel)] : nullptr);
        }
        in.Seek(end);
    }
    if (!keepWide || !CombineWidePlanes(wide, planes, *planeConversion, layer.pixels)) {
        CombinePlanes(colorMode, planes, colourTable, transparentIndex, planeConversion, layer.pixels);
    }
    if (planes.hasAlpha) UnmatteFromWhite(layer.pixels.data(), layer.pixels.size());
    return true;
}

}  // namespace varnock
