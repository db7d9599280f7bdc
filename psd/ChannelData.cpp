// Channel image data: every layer's channels, in table order, decoded into
// the layer's pixel buffer one component at a time. A channel's extent is
// found by decoding it; the lengths in the layer records play no part.

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "psd/ComponentDecode.h"
#include "psd/PackBits.h"
#include "psd/PsdDocument.h"

namespace varnock {

namespace {

enum Compression : uint16_t { kRaw = 0, kRle = 1 };

// Bit positions of the components in a decoded pixel.
enum Component : int { kBlue = 0, kGreen = 8, kRed = 16, kAlpha = 24, kNoComponent = -1 };

// A packet can run past its row's byte count by at most one literal run.
constexpr size_t kMaxPacketOverrun = kPackBitsMostReach;
// Readable bytes wanted past a row's last packet, for the four-sample steps
// of ChannelTarget::CopyPacket.
constexpr size_t kStepSlack = 4;
// Raw samples are copied from the reader's buffer in blocks of this size.
constexpr size_t kRawBlock = size_t{1} << 16;

// Where one channel's samples go: one component of each pixel, or nowhere. A
// sample at or past `pixelCount` is dropped, so no store leaves the buffer.
// Samples are merged into whole 32-bit pixels rather than stored as single
// bytes: the same result, in loops the compiler turns into vector code.
class ChannelTarget {
public:
    ChannelTarget() = default;
    ChannelTarget(PixelBuffer& pixels, int component)
        : ChannelTarget(pixels ? pixels.data() : nullptr, static_cast<int64_t>(pixels.size()), component) {}
    // `count` pixels from `pixels`: one row, say.
    ChannelTarget(uint32_t* pixels, int64_t count, int component) {
        if (pixels == nullptr || component == kNoComponent) return;
        pixels_ = pixels;
        pixelCount_ = count;
        shift_ = static_cast<unsigned>(component);
        keep_ = ~(uint32_t{0xFF} << shift_);
    }

    bool Stores() const { return pixels_ != nullptr; }
    int64_t PixelCount() const { return pixelCount_; }

    void Copy(int64_t index, const uint8_t* __restrict samples, size_t count) {
        const size_t n = Room(index, count);
        if (n == 0) return;  // nowhere to go: not even a pointer is formed
        uint32_t* __restrict out = pixels_ + index;
        const uint32_t keep = keep_;
        const unsigned shift = shift_;
        for (size_t i = 0; i < n; ++i) out[i] = (out[i] & keep) | uint32_t{samples[i]} << shift;
    }

    // Copy for samples followed by at least kStepSlack readable bytes.
    void CopyPacket(int64_t index, const uint8_t* samples, size_t count) {
#if defined(__SSE2__)
        if (FitsInSteps(index, count)) {
            StepMerge(index, count, [samples](size_t i) {
                int32_t four;
                std::memcpy(&four, samples + i, sizeof four);
                const __m128i zero = _mm_setzero_si128();
                return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
            });
            return;
        }
#endif
        Copy(index, samples, count);
    }

    void Repeat(int64_t index, uint8_t sample, size_t count) {
#if defined(__SSE2__)
        if (FitsInSteps(index, count)) {
            const __m128i value = _mm_set1_epi32(sample);
            StepMerge(index, count, [value](size_t) { return value; });
            return;
        }
#endif
        const size_t n = Room(index, count);
        if (n == 0) return;
        uint32_t* out = pixels_ + index;
        const uint32_t keep = keep_;
        const uint32_t bits = uint32_t{sample} << shift_;
        for (size_t i = 0; i < n; ++i) out[i] = (out[i] & keep) | bits;
    }

private:
#if defined(__SSE2__)
    // Runs are short in noisy images, and the exit of a loop whose length
    // changes with every packet is mispredicted once or twice per packet. So
    // short runs go four samples at a time, the lanes past `count` written
    // back as they were: one loop, no tail. Only where all the steps lie in
    // the buffer.
    // Long runs are left to the compiler's vector loops, whose exit costs
    // little beside the run.
    bool FitsInSteps(int64_t index, size_t count) const {
        return count <= kShortRun && index < pixelCount_ &&
               static_cast<int64_t>((count + 3) & ~size_t{3}) <= pixelCount_ - index;
    }
    static constexpr size_t kShortRun = 48;

    // out[i] = out[i] with the component replaced by the low byte of lane i
    // of samples(step), for i below count.
    template <typename Samples>
    void StepMerge(int64_t index, size_t count, Samples samples) {
        const __m128i lanes = _mm_set_epi32(3, 2, 1, 0);
        const __m128i component = _mm_set1_epi32(static_cast<int32_t>(~keep_));
        const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(shift_));
        uint32_t* out = pixels_ + index;
        for (size_t i = 0; i < count; i += 4) {
            const __m128i left = _mm_set1_epi32(static_cast<int32_t>(count - i));
            const __m128i mask = _mm_and_si128(_mm_cmplt_epi32(lanes, left), component);
            const __m128i bits = _mm_and_si128(_mm_sll_epi32(samples(i), shift), mask);
            __m128i* step = reinterpret_cast<__m128i*>(out + i);
            _mm_storeu_si128(step, _mm_or_si128(_mm_andnot_si128(mask, _mm_loadu_si128(step)), bits));
        }
    }
#endif

    size_t Room(int64_t index, size_t count) const {
        if (index >= pixelCount_) return 0;
        return static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), pixelCount_ - index));
    }

    uint32_t* pixels_ = nullptr;
    int64_t pixelCount_ = 0;
    unsigned shift_ = 0;
    uint32_t keep_ = 0;
};

// The component each channel fills: alpha, red, green, blue for a layer of
// exactly four channels; red, green, blue and nothing after for any other.
int LayerComponent(uint16_t channelCount, int channel) {
    static constexpr int kFourChannels[] = {kAlpha, kRed, kGreen, kBlue};
    static constexpr int kOtherCounts[] = {kRed, kGreen, kBlue};
    if (channelCount == 4) return kFourChannels[channel];
    return channel < 3 ? kOtherCounts[channel] : kNoComponent;
}

// The merged image stores its colour channels first, then alpha, then any
// further channels, which have no place in the pixel.
int MergedImageComponent(int channel) {
    static constexpr int kOrder[] = {kRed, kGreen, kBlue, kAlpha};
    return channel < 4 ? kOrder[channel] : kNoComponent;
}

// Under -full every component starts as a missing channel leaves it: colour
// 0, alpha 255 unless the layer has a transparency channel (id -1) that
// holds one.
uint32_t DescribedInitialPixel(const PsdLayer& layer) {
    const bool transparency =
        std::any_of(layer.channelTable.begin(), layer.channelTable.end(),
                    [](const PsdChannel& channel) { return channel.id == -1 && channel.HoldsCompression(); });
    return transparency ? 0u : 0xFF000000u;
}

// Fewer than four channels leave alpha to the initial value: opaque.
uint32_t InitialPixel(uint16_t channelCount) { return channelCount < 4 ? 0xFF000000u : 0u; }

int64_t SaturatingProduct(int64_t a, int64_t b) {
    if (a <= 0 || b <= 0) return 0;
    return a > std::numeric_limits<int64_t>::max() / b ? std::numeric_limits<int64_t>::max() : a * b;
}

// Once the file has ended, every byte reads as 0, so the rest of a channel
// stores only zeros into a component that still holds its initial 0: the
// decoders stop there, and the end-of-file test after the channel ends the
// decode.

// `samples` raw samples, copied from the reader's buffer block by block;
// fewer where the file ends.
void CopyRawSamples(BigEndianReader& in, int64_t samples, ChannelTarget& target) {
    for (int64_t index = 0; index < samples;) {
        size_t available = 0;
        const uint8_t* bytes = in.Peek(static_cast<size_t>(std::min<int64_t>(samples - index, kRawBlock)), &available);
        if (available == 0) return;
        const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(available), samples - index));
        target.Copy(index, bytes, n);
        in.Consume(n);
        index += static_cast<int64_t>(n);
    }
}

void DecodeRawChannel(BigEndianReader& in, int64_t width, int64_t height, ChannelTarget& target) {
    const int64_t samples = SaturatingProduct(width, height);
    if (!target.Stores()) {
        in.Skip(static_cast<uint64_t>(samples));
        return;
    }
    CopyRawSamples(in, samples, target);
}

// Up to `wanted` row counts of `countBytes` (2 or 4) bytes each, read a
// chunk at a time: the table grows with the counts that arrive, never with a
// number of rows that the file does not hold, whose size the reader may not
// know. A count that the end of the file cuts is kept, its missing bytes 0,
// when `keepCut` is set.
template <typename Count>
void ReadCountTable(BigEndianReader& in, size_t wanted, size_t countBytes, bool keepCut, std::vector<Count>& counts) {
    constexpr size_t kChunk = BigEndianReader::kBufferSize / sizeof(Count);
    const int64_t start = in.Position();
    counts.clear();
    while (counts.size() < wanted && !in.AtEnd()) {
        const size_t first = counts.size();
        counts.resize(first + std::min(wanted - first, kChunk));
        for (size_t i = first; i < counts.size(); ++i) {
            counts[i] = static_cast<Count>(countBytes == 4 ? in.ReadU32() : in.ReadU16());
        }
    }
    const size_t arrived = static_cast<size_t>(in.Position() - start) + (keepCut ? countBytes - 1 : 0);
    counts.resize(std::min(counts.size(), arrived / countBytes));
}

// The table of row byte counts, holding no more counts than the rest of the
// file can supply: counts past the end of the file are 0, so their rows read
// nothing and need no entry.
void ReadRowCounts(BigEndianReader& in, int64_t rows, std::vector<uint16_t>& counts) {
    const int64_t inFile = (std::max<int64_t>(0, in.Remaining()) + 1) / 2;
    ReadCountTable(in, static_cast<size_t>(std::clamp<int64_t>(rows, 0, inFile)), 2, true, counts);
}

// The samples of a channel's PackBits packets, at `sample` on. A row of its
// own (kOwnRow) ends at `width` samples; otherwise the rows run on into each
// other. `kSlack`: every literal is followed by kStepSlack readable bytes.
template <bool kSlack, bool kOwnRow = false>
class ComponentSamples {
public:
    ComponentSamples(ChannelTarget& target, int64_t& sample, int64_t width = 0)
        : target_(target), sample_(sample), width_(width) {}
    bool Full() const { return kOwnRow && sample_ >= width_; }
    void Literal(const uint8_t* bytes, size_t count) {
        if (kSlack) {
            target_.CopyPacket(sample_, bytes, count);
        } else {
            target_.Copy(sample_, bytes, count);
        }
        sample_ += static_cast<int64_t>(count);
    }
    void Repeat(uint8_t value, size_t count) {
        target_.Repeat(sample_, value, count);
        sample_ += static_cast<int64_t>(count);
    }

private:
    ChannelTarget& target_;
    int64_t& sample_;
    int64_t width_;
};

// One row of `count` bytes by its count, whose last packet may run past it
// by kMaxPacketOverrun. Where the file ends within that reach, the packets
// stop at its end: the bytes past it would read as 0, which leave the
// component as it is (see above), and the channel ends there.
void DecodeRleRow(BigEndianReader& in, size_t count, ChannelTarget& target, int64_t& sample) {
    size_t available = 0;
    const size_t wanted = count + kMaxPacketOverrun + kStepSlack;
    const uint8_t* bytes = in.Peek(wanted, &available);
    size_t used = 0;
    if (available >= wanted) {
        ComponentSamples<true> samples(target, sample);
        used = DecodePackBitsRowInReach(bytes, count, samples);
    } else {
        ComponentSamples<false> samples(target, sample);
        used = DecodePackBitsRow(bytes, std::min(count, available), available, samples);
    }
    in.Consume(std::min(used, available));
}

// The rows of one RLE channel. The sample index runs on from row to row, so a
// row that yields more or fewer than width samples shifts the rows after it.
void DecodeRleRows(BigEndianReader& in, const uint16_t* counts, size_t rows, ChannelTarget& target) {
    int64_t sample = 0;
    for (size_t row = 0; row < rows && !in.AtEnd(); ++row) {
        const size_t count = counts[row];
        if (count > 0) DecodeRleRow(in, count, target, sample);
    }
}

// Rows of the counts that fall to one channel of the merged image's shared
// table; rows whose counts lie past the end of the file read nothing.
size_t RowsInTable(const std::vector<uint16_t>& counts, size_t first, int64_t rows) {
    if (first >= counts.size()) return 0;
    return static_cast<size_t>(std::min<int64_t>(rows, static_cast<int64_t>(counts.size() - first)));
}

}  // namespace

bool PsdDocument::ReadChannelData(BigEndianReader& in) {
    if (in.AtEnd()) return true;
    int32_t index = 0;
    while (index < layerCount && ReadLayerChannelData(in, index, true)) ++index;
    return true;
}

bool PsdDocument::FitsBuffer(const PsdLayer& layer) const {
    return PixelCountWithin(layer.Width(), layer.Height(), maxLayerPixels) >= 0;
}

bool PsdDocument::ReadLayerChannelData(BigEndianReader& in, int32_t index, bool keepPixels, bool keepPlanes) {
    PsdLayer& layer = layers[index];
    const int64_t pixelCount = PixelCountWithin(layer.Width(), layer.Height(), maxLayerPixels);
    // Under -full a side below 0 makes an empty layer, even where the two
    // sides' product is a count: no buffer, and its channels are passed over
    // by their lengths. The fixed rules give both sides negative a buffer of
    // that count at its initial value, which their decode never reads into.
    const bool empty = full && (layer.Width() < 0 || layer.Height() < 0);
    // The merged image gets its buffer once the file is seen to hold its
    // data: see AllocateMergedPixels.
    if (keepPixels && pixelCount >= 0 && !empty && !mergedImageOnly) {
        const uint32_t initial = full ? DescribedInitialPixel(layer) : InitialPixel(layer.channelCount);
        try {
            const auto count = static_cast<size_t>(pixelCount);
            layer.pixels = borrowedPixels != nullptr && borrowedCount == count
                               ? PixelBuffer::Borrow(borrowedPixels, count, initial)
                               : PixelBuffer::Allocate(count, initial);
        } catch (const std::bad_alloc&) {
            layer.LosePixels();  // its channels are passed over as for a layer not kept
        }
    }
    if (full) {
        if (!mergedImageOnly) return DecodeDescribedChannels(in, layer, keepPlanes && pixelCount > 0 && !empty);
        // Nothing follows the merged image, so where a failed decode leaves
        // the reader does not matter.
        try {
            DecodeDescribedMergedImage(in, layer, keepPixels);
        } catch (const std::bad_alloc&) {
            layer.LosePixels();
        }
        return false;
    }
    if (mergedImageOnly) {
        DecodeMergedImage(in, layer, keepPixels);
        return false;
    }
    return !DecodeLayerChannels(in, layer);
}

// A layer's channels one after another, each with a compression field of its
// own. Any compression but raw and RLE reads nothing more for its channel.
// Returns true when the file ended with one of them: the decode stops there.
bool PsdDocument::DecodeLayerChannels(BigEndianReader& in, PsdLayer& layer) {
    std::vector<uint16_t> rowCounts;
    for (int channel = 0; channel < layer.channelCount; ++channel) {
        ChannelTarget target(layer.pixels, LayerComponent(layer.channelCount, channel));
        const uint16_t compression = in.ReadU16();
        if (compression == kRaw) {
            DecodeRawChannel(in, layer.Width(), layer.Height(), target);
        } else if (compression == kRle) {
            ReadRowCounts(in, layer.Height(), rowCounts);
            DecodeRleRows(in, rowCounts.data(), rowCounts.size(), target);
        }
        if (in.AtEnd()) return true;
    }
    return false;
}

// The merged image: one compression field for all channels; raw planes one
// after another, or the row counts of every channel followed by the rows of
// every channel.
void PsdDocument::DecodeMergedImage(BigEndianReader& in, PsdLayer& layer, bool keepPixels) {
    const int channelCount = layer.channelCount;
    const uint16_t compression = channelCount > 0 ? in.ReadU16() : uint16_t{kRaw};
    const int64_t rows = layer.Height();
    std::vector<uint16_t> rowCounts;
    if (channelCount > 0 && compression == kRle) ReadRowCounts(in, SaturatingProduct(rows, channelCount), rowCounts);
    if (keepPixels && !AllocateMergedPixels(in, layer)) return;
    if (!keepPixels && in.AtEnd()) layer.noPixelData = true;
    if (channelCount == 0 || (compression != kRaw && compression != kRle)) return;

    for (int channel = 0; channel < channelCount; ++channel) {
        ChannelTarget target(layer.pixels, MergedImageComponent(channel));
        if (compression == kRaw) {
            DecodeRawChannel(in, layer.Width(), rows, target);
        } else {
            const size_t first = static_cast<size_t>(SaturatingProduct(rows, channel));
            const size_t count = RowsInTable(rowCounts, first, rows);
            if (count > 0) DecodeRleRows(in, rowCounts.data() + first, count, target);
        }
        if (in.AtEnd()) return;
    }
}

// -full's 8-bit channel: raw samples in order, or RLE rows each read from
// the bytes its count gives and giving exactly `width` samples (what its
// packets leave out stays as it is, what they give beyond is dropped, a
// packet never reads past its row's bytes), as PlaneCodecs decodes them,
// but straight from the reader's buffer into the component.
bool DecodeEightBitComponent(BigEndianReader& in, int64_t end, uint16_t compression, bool wideRowCounts,
                             PixelBuffer& pixels, int64_t width, int64_t rows, int shift) {
    if (compression == kRaw) {
        ChannelTarget target(pixels, shift);
        CopyRawSamples(in, std::min(SaturatingProduct(width, rows), end - in.Position()), target);
        return true;
    }
    if (compression != kRle) return false;
    const int64_t countBytes = wideRowCounts ? 4 : 2;
    const int64_t countsInExtent = std::max<int64_t>(0, end - in.Position()) / countBytes;
    std::vector<uint32_t> counts;
    ReadCountTable(in, static_cast<size_t>(std::min(rows, countsInExtent)), static_cast<size_t>(countBytes), false,
                   counts);
    // A row longer than the reader's buffer could not be seen whole: such a
    // channel goes the way of the other compressions.
    for (const uint32_t count : counts) {
        if (count > BigEndianReader::kBufferSize / 2) return false;
    }
    in.Seek(in.ClampedEnd(in.Position(), static_cast<uint64_t>(rows - static_cast<int64_t>(counts.size())) *
                                             static_cast<uint64_t>(countBytes)));
    for (size_t row = 0; row < counts.size() && in.Position() < end; ++row) {
        const size_t count = static_cast<size_t>(std::min<int64_t>(counts[row], end - in.Position()));
        size_t available = 0;
        const uint8_t* bytes = in.Peek(count, &available);
        const size_t n = std::min(count, available);
        ChannelTarget target(pixels.data() + static_cast<int64_t>(row) * width, width, shift);
        int64_t sample = 0;
        ComponentSamples<false, true> samples(target, sample, width);
        DecodePackBitsRow(bytes, n, n, samples);
        in.Consume(n);
        if (n < count) break;  // the file ended
    }
    return true;
}

bool PsdDocument::AllocateMergedPixels(BigEndianReader& in, PsdLayer& layer) const {
    // Also on a pipe: with its buffered bytes read, the stream is asked
    // whether more follow, before a buffer of the claimed size is made.
    if (in.AtEnd()) {
        layer.noPixelData = true;
        return false;
    }
    const int64_t pixelCount = PixelCountWithin(layer.Width(), layer.Height(), maxLayerPixels);
    // Under -full a side below 0 makes an empty image, as for a layer.
    if (pixelCount < 0 || (full && (layer.Width() < 0 || layer.Height() < 0))) return false;
    try {
        const uint32_t initial = full ? DescribedInitialPixel(layer) : InitialPixel(layer.channelCount);
        layer.pixels = PixelBuffer::Allocate(static_cast<size_t>(pixelCount), initial);
    } catch (const std::bad_alloc&) {
        layer.LosePixels();
        return false;
    }
    return true;
}

bool PsdDocument::ReadMergedImage(BigEndianReader& in, PsdLayer& merged) {
    merged = PsdLayer();
    merged.bottom = static_cast<int32_t>(height);
    merged.right = static_cast<int32_t>(width);
    merged.channelCount = channels;
    if (!full || imageDataStart < 0) return false;
    in.Seek(imageDataStart);
    const int64_t pixelCount = PixelCountWithin(merged.Width(), merged.Height(), maxLayerPixels);
    if (in.AtEnd() || pixelCount <= 0 || merged.Width() <= 0) return false;
    try {
        return DecodeDescribedMergedImage(in, merged, true);
    } catch (const std::bad_alloc&) {
        merged.LosePixels();
        return false;
    }
}

}  // namespace varnock
