#include "writers/ParallelPng.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace varnock {

PngThreadStarter startPngBandThread = [](std::function<void()> body) { return std::thread(std::move(body)); };

namespace {

constexpr int64_t kLargestPngSide = 0x7FFFFFFF;  // sizes are 31-bit numbers in the header
constexpr uint64_t kBytesPerPixel = 4;
constexpr uint64_t kBandBytes = uint64_t{256} << 10;
// Deflate's window: the farthest a match reaches back, hence the dictionary
// each band gets from the bytes before it.
constexpr size_t kWindowBytes = size_t{32} << 10;
// libpng's own IDAT size (its zlib buffer, PNG_ZBUF_SIZE): the canvas's file
// is cut as the layers' files are. The 12 bytes of each chunk cost 0.15%.
constexpr size_t kIdatBytes = 8192;
// zlib counts in 32 bits: a longer band goes to it in pieces.
constexpr size_t kZlibPiece = size_t{1} << 30;
// The least room given to deflate for each call, so that a flush ends soon.
constexpr size_t kLeastRoom = size_t{4} << 10;
constexpr uint8_t kSignature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};

// ---------------------------------------------------------------------------
// Row filters, chosen as libpng chooses them.

enum FilterType : uint8_t { kFilterNone, kFilterSub, kFilterUp, kFilterAverage, kFilterPaeth, kFilterTypes };

// A filtered byte as libpng weighs it: its distance from 0 as a signed byte.
inline uint32_t Weight(int difference) {
    const int byte = static_cast<int8_t>(static_cast<uint8_t>(difference));
    return static_cast<uint32_t>(byte < 0 ? -byte : byte);
}

inline int PaethPredictor(int a, int b, int c) {
    const int p = b - c, q = a - c;
    const int pa = p < 0 ? -p : p, pb = q < 0 ? -q : q, pc = p + q < 0 ? -(p + q) : p + q;
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The bytes a filter predicts a byte from: a to its left, b above, c above
// left, 0 where they fall outside the image.
struct Neighbours {
    int a, b, c;
};

template <bool kTopRow, bool kLeft>
inline Neighbours NeighboursOf(const uint8_t* row, const uint8_t* above, size_t i) {
    return {kLeft ? row[i - kBytesPerPixel] : 0, kTopRow ? 0 : above[i], kTopRow || !kLeft ? 0 : above[i - kBytesPerPixel]};
}

// Calls visit(i, neighbours) for every byte of the row; the first pixel's
// bytes, which have nothing to their left, in a loop of their own, so that
// the loop over the others has no test in it.
template <bool kTopRow, typename Visit>
inline void ForEachByte(const uint8_t* row, const uint8_t* above, size_t rowBytes, Visit visit) {
    const size_t firstPixel = std::min<size_t>(rowBytes, kBytesPerPixel);
    for (size_t i = 0; i < firstPixel; ++i) visit(i, NeighboursOf<kTopRow, false>(row, above, i));
    for (size_t i = firstPixel; i < rowBytes; ++i) visit(i, NeighboursOf<kTopRow, true>(row, above, i));
}

template <int kFilter>
inline int Predict(const Neighbours& n) {
    switch (kFilter) {
        case kFilterSub: return n.a;
        case kFilterUp: return n.b;
        case kFilterAverage: return (n.a + n.b) >> 1;
        case kFilterPaeth: return PaethPredictor(n.a, n.b, n.c);
        default: return 0;
    }
}

template <int kFilter, bool kTopRow>
void ApplyFilter(const uint8_t* row, const uint8_t* above, size_t rowBytes, uint8_t* out) {
    out[0] = static_cast<uint8_t>(kFilter);
    ForEachByte<kTopRow>(row, above, rowBytes, [row, out](size_t i, const Neighbours& n) {
        out[i + 1] = static_cast<uint8_t>(row[i] - Predict<kFilter>(n));
    });
}

// Writes the filter type byte and the filtered row to `out`: of the types in
// `filters`, the one whose bytes weigh least, the first of equals in type
// order, as libpng's default heuristic picks it.
template <bool kTopRow>
void FilterRowAs(const uint8_t* row, const uint8_t* above, size_t rowBytes, uint8_t filters, uint8_t* out) {
    uint64_t sums[kFilterTypes] = {};
    ForEachByte<kTopRow>(row, above, rowBytes, [row, &sums](size_t i, const Neighbours& n) {
        const int x = row[i];
        sums[kFilterNone] += Weight(x);
        sums[kFilterSub] += Weight(x - Predict<kFilterSub>(n));
        sums[kFilterUp] += Weight(x - Predict<kFilterUp>(n));
        sums[kFilterAverage] += Weight(x - Predict<kFilterAverage>(n));
        sums[kFilterPaeth] += Weight(x - Predict<kFilterPaeth>(n));
    });
    int best = kFilterNone;
    for (int filter = kFilterSub; filter < kFilterTypes; ++filter) {
        if ((filters >> filter & 1) != 0 && sums[filter] < sums[best]) best = filter;
    }
    switch (best) {
        case kFilterSub: ApplyFilter<kFilterSub, kTopRow>(row, above, rowBytes, out); break;
        case kFilterUp: ApplyFilter<kFilterUp, kTopRow>(row, above, rowBytes, out); break;
        case kFilterAverage: ApplyFilter<kFilterAverage, kTopRow>(row, above, rowBytes, out); break;
        case kFilterPaeth: ApplyFilter<kFilterPaeth, kTopRow>(row, above, rowBytes, out); break;
        default: ApplyFilter<kFilterNone, kTopRow>(row, above, rowBytes, out);
    }
}

// The filter types libpng tries for an image of this size: all five, but
// none that looks above in a single row, and none that looks left in a
// single column (there they predict what None or Up already do, or worse).
uint8_t FiltersTried(int64_t height, int64_t width) {
    unsigned filters = 1u << kFilterNone | 1u << kFilterSub | 1u << kFilterUp | 1u << kFilterAverage | 1u << kFilterPaeth;
    if (height == 1) filters &= ~(1u << kFilterUp | 1u << kFilterAverage | 1u << kFilterPaeth);
    if (width == 1) filters &= ~(1u << kFilterSub | 1u << kFilterAverage | 1u << kFilterPaeth);
    return static_cast<uint8_t>(filters);
}

// ---------------------------------------------------------------------------
// Bands.

struct Image {
    const uint8_t* pixels;
    int64_t height;
    uint8_t filters;       // the types libpng tries at this size, one bit each
    size_t rowBytes;       // width x 4
    size_t filteredRow;    // rowBytes and the filter type byte
    int64_t bandRows;
    int64_t bands;
    int level;
};

enum class BandOutcome : uint8_t { kPending, kDone, kOutOfMemory, kZlibError };

struct Band {
    std::vector<uint8_t> deflated;  // raw deflate, ending on a byte boundary
    uint32_t adler = 1;             // of the band's filtered bytes
    uint64_t filteredBytes = 0;
    BandOutcome outcome = BandOutcome::kPending;
    int zlibCode = Z_OK;
    const char* zlibMessage = nullptr;  // zlib's own, static, or null
};

void FilterRow(const Image& image, int64_t row, uint8_t* out) {
    const uint8_t* pixels = image.pixels + static_cast<size_t>(row) * image.rowBytes;
    if (row == 0) {
        FilterRowAs<true>(pixels, nullptr, image.rowBytes, image.filters, out);
    } else {
        FilterRowAs<false>(pixels, pixels - image.rowBytes, image.rowBytes, image.filters, out);
    }
}

uint32_t Adler(const uint8_t* data, size_t length) {
    uLong adler = adler32(0, nullptr, 0);
    for (size_t done = 0; done < length; done += kZlibPiece) {
        adler = adler32(adler, data + done, static_cast<uInt>(std::min(length - done, kZlibPiece)));
    }
    return static_cast<uint32_t>(adler);
}

// Deflates `length` bytes into `out` from `produced` on, ending with `flush`
// (Z_SYNC_FLUSH or Z_FINISH). Z_OK, or zlib's error.
int DeflateInto(z_stream& z, const uint8_t* data, size_t length, int flush, std::vector<uint8_t>& out,
                size_t& produced) {
    size_t consumed = 0;
    for (;;) {
        const size_t piece = std::min(length - consumed, kZlibPiece);
        const bool lastPiece = consumed + piece == length;
        const int mode = lastPiece ? flush : Z_NO_FLUSH;
        z.next_in = const_cast<Bytef*>(data + consumed);
        z.avail_in = static_cast<uInt>(piece);
        for (;;) {
            if (out.size() - produced < kLeastRoom) out.resize(std::max(out.size() * 2, produced + kLeastRoom));
            z.next_out = out.data() + produced;
            z.avail_out = static_cast<uInt>(std::min(out.size() - produced, kZlibPiece));
            const int code = deflate(&z, mode);
            produced = static_cast<size_t>(z.next_out - out.data());
            if (code == Z_STREAM_END) break;
            if (code != Z_OK) return code;
            // A flush other than the last is complete when deflate leaves
            // room unused.
            if (mode != Z_FINISH && z.avail_in == 0 && z.avail_out != 0) break;
        }
        consumed += piece;
        if (lastPiece) return Z_OK;
    }
}

// One thread's means to code bands: a deflate stream, kept from band to
// band, and room for one band's filtered and deflated bytes.
class BandCoder {
public:
    explicit BandCoder(const Image& image) : image_(image) {}
    ~BandCoder() {
        if (ready_) deflateEnd(&z_);
    }
    BandCoder(const BandCoder&) = delete;
    BandCoder& operator=(const BandCoder&) = delete;

    void Code(int64_t index, Band& band) {
        try {
            band.outcome = CodeBand(index, band);
        } catch (const std::bad_alloc&) {
            band.outcome = BandOutcome::kOutOfMemory;
        }
    }

private:
    BandOutcome ZlibError(Band& band, int code) {
        if (code == Z_MEM_ERROR) return BandOutcome::kOutOfMemory;
        band.zlibCode = code;
        band.zlibMessage = z_.msg;
        return BandOutcome::kZlibError;
    }

    // Raw deflate (windowBits -15): the zlib header and the Adler-32 around
    // the joined bands are written once, for the whole stream. The level,
    // memory level and strategy are libpng's for filtered rows.
    int Start() {
        if (ready_) return deflateReset(&z_);
        const int code = deflateInit2(&z_, image_.level, Z_DEFLATED, -15, 8, Z_FILTERED);
        ready_ = code == Z_OK;
        return code;
    }

    BandOutcome CodeBand(int64_t index, Band& band) {
        const int64_t first = index * image_.bandRows;
        const int64_t end = std::min(image_.height, first + image_.bandRows);
        // The rows before the band that hold its dictionary are filtered
        // again here: a row's filter depends on it and the row above only.
        const int64_t windowRows = static_cast<int64_t>((kWindowBytes + image_.filteredRow - 1) / image_.filteredRow);
        const int64_t start = first - std::min(first, windowRows);
        filtered_.resize(static_cast<size_t>(end - start) * image_.filteredRow);
        for (int64_t row = start; row < end; ++row) {
            FilterRow(image_, row, filtered_.data() + static_cast<size_t>(row - start) * image_.filteredRow);
        }
        const size_t before = static_cast<size_t>(first - start) * image_.filteredRow;
        const uint8_t* body = filtered_.data() + before;
        band.filteredBytes = filtered_.size() - before;
        band.adler = Adler(body, band.filteredBytes);

        int code = Start();
        if (code != Z_OK) return ZlibError(band, code);
        const size_t dictionary = std::min(before, kWindowBytes);
        if (dictionary > 0) {
            code = deflateSetDictionary(&z_, body - dictionary, static_cast<uInt>(dictionary));
            if (code != Z_OK) return ZlibError(band, code);
        }
        const uLong bound = deflateBound(&z_, static_cast<uLong>(std::min<uint64_t>(band.filteredBytes, kZlibPiece)));
        if (deflated_.size() < bound + kLeastRoom) deflated_.resize(bound + kLeastRoom);
        size_t produced = 0;
        // Every band but the last ends on a byte boundary with an empty
        // stored block, so that the next one's bytes follow it as they are.
        const int flush = end == image_.height ? Z_FINISH : Z_SYNC_FLUSH;
        code = DeflateInto(z_, body, band.filteredBytes, flush, deflated_, produced);
        if (code != Z_OK) return ZlibError(band, code);
        band.deflated.assign(deflated_.begin(), deflated_.begin() + static_cast<std::ptrdiff_t>(produced));
        return BandOutcome::kDone;
    }

    const Image& image_;
    z_stream z_{};
    bool ready_ = false;
    std::vector<uint8_t> filtered_;
    std::vector<uint8_t> deflated_;
};

// What the threads share: the image, the bands in order, the next band to
// take, and whether one has failed. Each band is written by the one thread
// that took it and read by the calling thread after the joins.
struct Work {
    Image image;
    std::vector<Band> bands;
    std::atomic<int64_t> next{0};
    std::atomic<bool> failed{false};
};

void CodeBands(Work& work) {
    BandCoder coder(work.image);
    while (!work.failed.load(std::memory_order_relaxed)) {
        const int64_t index = work.next.fetch_add(1, std::memory_order_relaxed);
        if (index >= work.image.bands) return;
        Band& band = work.bands[static_cast<size_t>(index)];
        coder.Code(index, band);
        if (band.outcome != BandOutcome::kDone) work.failed.store(true, std::memory_order_relaxed);
    }
}

// Codes every band on the calling thread and up to `threads` - 1 more.
void CodeBandsOnThreads(Work& work, int threads) {
    const int64_t wanted = std::min<int64_t>(std::max(threads, 1), work.image.bands) - 1;
    std::vector<std::thread> started;
    try {
        started.reserve(static_cast<size_t>(wanted));
        while (static_cast<int64_t>(started.size()) < wanted) {
            started.push_back(startPngBandThread([&work] { CodeBands(work); }));
        }
    } catch (const std::system_error&) {
        // Out of threads, or of address space for their stacks: those that
        // started do the work, with the calling thread.
    } catch (const std::bad_alloc&) {
    }
    CodeBands(work);
    for (std::thread& thread : started) thread.join();
}

// ---------------------------------------------------------------------------
// The file.

void PutU32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

// Records one chunk, whose `length` bytes of data are in `chunk` from byte
// 8 on: its length and type go before them, its CRC after, at 8 + length.
void RecordChunk(PngRecording& recording, std::vector<uint8_t>& chunk, const char (&type)[5], size_t length) {
    PutU32(chunk.data(), static_cast<uint32_t>(length));
    std::memcpy(chunk.data() + 4, type, 4);
    const uLong crc = crc32(crc32(0, nullptr, 0), chunk.data() + 4, static_cast<uInt>(4 + length));
    PutU32(chunk.data() + 8 + length, static_cast<uint32_t>(crc));
    recording.RecordWrite(chunk.data(), 12 + length);
}

// The zlib header as deflate writes it for a 32 KiB window and `level`.
void PutZlibHeader(uint8_t* out, int level) {
    if (level == Z_DEFAULT_COMPRESSION) level = 6;
    const unsigned levelFlags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = (Z_DEFLATED + ((15 - 8) << 4)) << 8 | levelFlags << 6;
    header += 31 - header % 31;
    out[0] = static_cast<uint8_t>(header >> 8);
    out[1] = static_cast<uint8_t>(header);
}

// The zlib stream: its header, the bands in order (each given back once it
// is copied), and the Adler-32 of all filtered bytes, in IDAT chunks of
// kIdatBytes.
void RecordImageData(PngRecording& recording, std::vector<Band>& bands, int level) {
    std::vector<uint8_t> chunk(kIdatBytes + 12);
    size_t filled = 0;
    auto append = [&](const uint8_t* data, size_t length) {
        while (length > 0) {
            const size_t count = std::min(length, kIdatBytes - filled);
            std::memcpy(chunk.data() + 8 + filled, data, count);
            filled += count;
            data += count;
            length -= count;
            if (filled == kIdatBytes) {
                RecordChunk(recording, chunk, "IDAT", filled);
                filled = 0;
            }
        }
    };
    uint8_t header[2];
    PutZlibHeader(header, level);
    append(header, sizeof header);
    uLong adler = adler32(0, nullptr, 0);
    for (Band& band : bands) {
        append(band.deflated.data(), band.deflated.size());
        std::vector<uint8_t>().swap(band.deflated);
        adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.filteredBytes));
    }
    uint8_t trailer[4];
    PutU32(trailer, static_cast<uint32_t>(adler));
    append(trailer, sizeof trailer);
    if (filled > 0) RecordChunk(recording, chunk, "IDAT", filled);
}

void RecordColourChunks(PngRecording& recording, const PngColourChunks& colour) {
    if (!colour.iccp.empty()) {
        std::vector<uint8_t> chunk(8 + colour.iccp.size() + 4);
        std::memcpy(chunk.data() + 8, colour.iccp.data(), colour.iccp.size());
        RecordChunk(recording, chunk, "iCCP", colour.iccp.size());
    }
    if (colour.srgb) {
        std::vector<uint8_t> chunk(8 + 1 + 4);
        chunk[8] = kSrgbRelativeIntent;
        RecordChunk(recording, chunk, "sRGB", 1);
    }
}

void RecordPng(PngRecording& recording, std::vector<Band>& bands, int64_t height, int64_t width, int level,
               const PngColourChunks* colour) {
    recording.RecordWrite(kSignature, sizeof kSignature);
    std::vector<uint8_t> chunk(8 + 13 + 4);
    uint8_t* header = chunk.data() + 8;
    PutU32(header, static_cast<uint32_t>(width));
    PutU32(header + 4, static_cast<uint32_t>(height));
    header[8] = 8;                         // bits per sample
    header[9] = PNG_COLOR_TYPE_RGB_ALPHA;  // 6
    header[10] = header[11] = header[12] = 0;  // deflate, adaptive filtering, no interlace
    RecordChunk(recording, chunk, "IHDR", 13);
    if (colour != nullptr) RecordColourChunks(recording, *colour);
    RecordImageData(recording, bands, level);
    RecordChunk(recording, chunk, "IEND", 0);
}

void Encode(PngRecording& recording, int64_t height, int64_t width, const uint8_t* pixels, int level, int threads,
            const PngColourChunks* colour) {
    Work work;
    work.image.pixels = pixels;
    work.image.height = height;
    work.image.rowBytes = static_cast<size_t>(width) * kBytesPerPixel;
    work.image.filteredRow = work.image.rowBytes + 1;
    work.image.bandRows = PngBandRows(width);
    work.image.bands = (height + work.image.bandRows - 1) / work.image.bandRows;
    work.image.filters = FiltersTried(height, width);
    work.image.level = level;
    work.bands.resize(static_cast<size_t>(work.image.bands));
    CodeBandsOnThreads(work, threads);
    // Bands are taken in order, so every band before the first that failed
    // was coded: the outcome is the same for any number of threads.
    for (const Band& band : work.bands) {
        if (band.outcome == BandOutcome::kOutOfMemory) {
            recording.MarkOutOfMemory();
            return;
        }
        if (band.outcome == BandOutcome::kZlibError) {
            const std::string message = std::string("zlib error: ") +
                                        (band.zlibMessage != nullptr ? band.zlibMessage : zError(band.zlibCode));
            recording.RecordMessage(PngRecording::EventKind::kError, message.c_str());
            recording.MarkFailed();
            return;
        }
    }
    RecordPng(recording, work.bands, height, width, level, colour);
}

}  // namespace

int64_t PngBandRows(int64_t width) {
    if (width < 1 || width > kLargestPngSide) return 0;
    return std::max<int64_t>(1, static_cast<int64_t>(kBandBytes / (static_cast<uint64_t>(width) * kBytesPerPixel + 1)));
}

PngRecording EncodePngParallel(int64_t height, int64_t width, const uint8_t* pixels, int compressionLevel,
                               int threads, const PngColourChunks* colour) {
    PngRecording recording;
    const bool fits = height >= 1 && height <= kLargestPngSide && width >= 1 && width <= kLargestPngSide &&
                      static_cast<uint64_t>(height) <= SIZE_MAX / (static_cast<uint64_t>(width) * kBytesPerPixel + 1);
    if (!fits || pixels == nullptr) {
        recording.MarkFailed();
        return recording;
    }
    try {
        Encode(recording, height, width, pixels, compressionLevel, threads, colour);
    } catch (const std::bad_alloc&) {
        recording.MarkOutOfMemory();
    }
    return recording;
}

}  // namespace varnock
