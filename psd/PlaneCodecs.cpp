// Channel planes as stored: raw bytes, PackBits rows behind a table of row
// byte counts, and zlib streams, the last with the rows' prediction undone.
// Data that run short or are damaged decode as far as they go; every plane
// byte they do not reach is 0.

#define ZLIB_CONST
#include "psd/PlaneCodecs.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "psd/PackBits.h"

namespace varnock {

namespace {

enum Compression : uint16_t { kRaw = 0, kRle = 1, kZip = 2, kZipPredicted = 3 };

constexpr size_t kSizeMax = std::numeric_limits<size_t>::max();

// The depth the plane is laid out with: 1, 16 and 32 as given, 8 for the rest.
int StoredDepth(int depth) { return depth == 1 || depth == 16 || depth == 32 ? depth : 8; }

size_t SaturatingAdd(size_t a, size_t b) { return a > kSizeMax - b ? kSizeMax : a + b; }

void DecodeRaw(const uint8_t* data, size_t size, uint8_t* plane, size_t total) {
    const size_t n = std::min(size, total);
    if (n > 0) std::memcpy(plane, data, n);
    std::memset(plane + n, 0, total - n);
}

// One row's PackBits packets, `n` bytes of them, into `rowBytes` bytes. A
// packet never reads past the row's bytes nor writes past the row; what the
// packets leave of the row is 0.
class PlaneRow {
public:
    PlaneRow(uint8_t* row, size_t rowBytes) : row_(row), rowBytes_(rowBytes) {}
    bool Full() const { return filled_ == rowBytes_; }
    void Literal(const uint8_t* bytes, size_t count) {
        const size_t n = std::min(count, rowBytes_ - filled_);
        std::memcpy(row_ + filled_, bytes, n);
        filled_ += n;
    }
    void Repeat(uint8_t value, size_t count) {
        const size_t n = std::min(count, rowBytes_ - filled_);
        std::memset(row_ + filled_, value, n);
        filled_ += n;
    }
    void ZeroRest() { std::memset(row_ + filled_, 0, rowBytes_ - filled_); }

private:
    uint8_t* row_;
    size_t rowBytes_;
    size_t filled_ = 0;
};

void DecodeRleRow(const uint8_t* in, size_t n, uint8_t* row, size_t rowBytes) {
    PlaneRow sink(row, rowBytes);
    DecodePackBitsRow(in, n, n, sink);
    sink.ZeroRest();
}

size_t RowCount(const uint8_t* data, size_t size, size_t row, size_t countBytes) {
    if (row >= size / countBytes) return 0;  // the count lies past the data
    const uint8_t* p = data + row * countBytes;
    size_t count = 0;
    for (size_t i = 0; i < countBytes; ++i) count = count << 8 | p[i];
    return count;
}

// Row r's packets start where rows 0..r-1 end by their counts, whatever
// their packets decoded to.
void DecodeRle(const PlaneCoding& coding, const uint8_t* data, size_t size, uint8_t* plane, size_t rowBytes,
               size_t rows) {
    const size_t countBytes = coding.wideRowCounts ? 4 : 2;
    size_t next = rows > kSizeMax / countBytes ? kSizeMax : rows * countBytes;
    for (size_t r = 0; r < rows; ++r) {
        const size_t count = RowCount(data, size, r, countBytes);
        const size_t start = next;
        next = SaturatingAdd(next, count);
        const size_t available = start < size ? std::min(count, size - start) : 0;
        DecodeRleRow(available > 0 ? data + start : nullptr, available, plane + r * rowBytes, rowBytes);
    }
}

// Inflates a zlib stream into at most `total` bytes and returns how many it
// made. Output stops at `total` however far the stream would go, and a
// stream that ends early or is damaged keeps what it made before.
size_t Inflate(const uint8_t* data, size_t size, uint8_t* out, size_t total) {
    constexpr size_t kChunk = std::numeric_limits<uInt>::max();
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return 0;
    stream.next_in = data;
    stream.next_out = out;
    size_t inLeft = size;
    size_t outLeft = total;
    for (;;) {
        if (stream.avail_in == 0 && inLeft > 0) {
            stream.avail_in = static_cast<uInt>(std::min(inLeft, kChunk));
            inLeft -= stream.avail_in;
        }
        if (stream.avail_out == 0) {
            if (outLeft == 0) break;
            stream.avail_out = static_cast<uInt>(std::min(outLeft, kChunk));
            outLeft -= stream.avail_out;
        }
        // Z_STREAM_END, a damaged stream, or no progress possible (Z_BUF_ERROR).
        if (inflate(&stream, Z_NO_FLUSH) != Z_OK) break;
    }
    const size_t produced = static_cast<size_t>(stream.next_out - out);
    inflateEnd(&stream);
    return produced;
}

void UndoByteDeltas(uint8_t* row, size_t n) {
    for (size_t i = 1; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - 1]);
}

void UndoWordDeltas(uint8_t* row, size_t width) {
    uint16_t previous = static_cast<uint16_t>(row[0] << 8 | row[1]);
    for (size_t i = 1; i < width; ++i) {
        const uint16_t value = static_cast<uint16_t>((row[2 * i] << 8 | row[2 * i + 1]) + previous);
        row[2 * i] = static_cast<uint8_t>(value >> 8);
        row[2 * i + 1] = static_cast<uint8_t>(value);
        previous = value;
    }
}

// A 32-bit row is stored as four byte planes, high bytes first, with byte
// deltas running across all of them; sample i is rebuilt from byte i of each.
void UndoFloatPrediction(uint8_t* row, size_t width, uint8_t* scratch) {
    UndoByteDeltas(row, 4 * width);
    const uint8_t* p0 = row;
    const uint8_t* p1 = row + width;
    const uint8_t* p2 = row + 2 * width;
    const uint8_t* p3 = row + 3 * width;
    for (size_t i = 0; i < width; ++i) {
        scratch[4 * i] = p0[i];
        scratch[4 * i + 1] = p1[i];
        scratch[4 * i + 2] = p2[i];
        scratch[4 * i + 3] = p3[i];
    }
    std::memcpy(row, scratch, 4 * width);
}

// Of a row whose first `produced` stored bytes came out of the stream, the
// bytes of the samples that are whole: at depth 32 a sample needs its byte
// in each of the four planes, so only the last plane's bytes count.
size_t WholeSampleBytes(size_t produced, size_t width, int depth) {
    if (depth == 32) return produced > 3 * width ? 4 * (produced - 3 * width) : 0;
    if (depth == 16) return produced & ~size_t{1};
    return produced;
}

// Undoes the prediction of each row the stream reached. In a row it left
// short, the samples it did not complete stay 0, like the rows it never
// reached.
void UndoPrediction(uint8_t* plane, size_t rowBytes, size_t rows, size_t width, int depth, size_t produced) {
    std::vector<uint8_t> scratch(depth == 32 ? rowBytes : 0);
    for (size_t r = 0; r < rows; ++r) {
        const size_t offset = r * rowBytes;
        if (produced <= offset) break;
        uint8_t* row = plane + offset;
        if (depth == 32) {
            UndoFloatPrediction(row, width, scratch.data());
        } else if (depth == 16) {
            UndoWordDeltas(row, width);
        } else {
            UndoByteDeltas(row, rowBytes);
        }
        const size_t whole = WholeSampleBytes(std::min(produced - offset, rowBytes), width, depth);
        std::memset(row + whole, 0, rowBytes - whole);
    }
}

}  // namespace

size_t PlaneRowBytes(int64_t width, int depth) {
    if (width <= 0) return 0;
    const uint64_t bits = static_cast<uint64_t>(StoredDepth(depth));
    const uint64_t w = static_cast<uint64_t>(width);
    if (w > (std::numeric_limits<uint64_t>::max() - 7) / bits) return kSizeMax;
    const uint64_t bytes = (w * bits + 7) / 8;
    return bytes > kSizeMax ? kSizeMax : static_cast<size_t>(bytes);
}

size_t PlaneBytes(int64_t width, int64_t rows, int depth) {
    const size_t rowBytes = PlaneRowBytes(width, depth);
    if (rows <= 0 || rowBytes == 0) return 0;
    const uint64_t r = static_cast<uint64_t>(rows);
    if (rowBytes == kSizeMax || r > kSizeMax / rowBytes) return kSizeMax;
    return static_cast<size_t>(r) * rowBytes;
}

bool DecodePlane(const PlaneCoding& coding, const uint8_t* data, size_t size, uint8_t* plane) {
    if (coding.compression > kZipPredicted) return false;
    const size_t total = PlaneBytes(coding.width, coding.rows, coding.depth);
    if (total == kSizeMax) return false;
    if (total == 0) return true;
    if (data == nullptr) size = 0;
    const size_t rowBytes = PlaneRowBytes(coding.width, coding.depth);
    const size_t rows = total / rowBytes;
    switch (coding.compression) {
        case kRaw:
            DecodeRaw(data, size, plane, total);
            break;
        case kRle:
            DecodeRle(coding, data, size, plane, rowBytes, rows);
            break;
        default: {
            const size_t produced = Inflate(data, size, plane, total);
            std::memset(plane + produced, 0, total - produced);
            if (coding.compression == kZipPredicted) {
                UndoPrediction(plane, rowBytes, rows, static_cast<size_t>(coding.width), StoredDepth(coding.depth),
                               produced);
            }
            break;
        }
    }
    return true;
}

}  // namespace varnock
