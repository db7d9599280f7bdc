// Depth conversion of decoded planes. The 32-bit colour path encodes with
// the sRGB curve through a table of thresholds over the float's bits, built
// once from the curve computed in double, so it gives exactly what the
// formula gives at the cost of a lookup and a step or two.

#include "psd/SampleDepth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace varnock {

namespace {

constexpr uint32_t kOneBits = 0x3F800000u;    // 1.0f
constexpr uint32_t kInfinityBits = 0x7F800000u;
// The table is indexed by the float's bits shifted right by this much: 256
// entries per power of two below 1, so that a lookup rarely needs a step.
constexpr unsigned kBucketShift = 15;
constexpr size_t kBuckets = (kOneBits >> kBucketShift) + 1;

double SrgbCurve(double v) { return v < 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; }

uint8_t RoundUnit(double v) {
    if (!(v > 0.0)) return 0;  // NaN too
    if (v >= 1.0) return 255;
    return static_cast<uint8_t>(std::floor(v * 255.0 + 0.5));
}

float FloatOfBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// thresholds[n] is the bits of the least float in 0..1 whose encoded byte
// is n or more; bucketStart[b] the byte of the first float of bucket b. The
// encoded byte never falls as the float grows, so a positive float's byte is
// the number of thresholds 1..255 at or below its bits.
struct SrgbTable {
    std::array<uint32_t, 257> thresholds{};
    std::array<uint8_t, kBuckets> bucketStart{};

    SrgbTable() {
        thresholds[0] = 0;
        for (unsigned n = 1; n <= 255; ++n) {
            uint32_t low = thresholds[n - 1];
            uint32_t high = kOneBits;  // 1.0 encodes as 255
            while (low < high) {
                const uint32_t mid = low + (high - low) / 2;
                if (LinearToSrgb8(FloatOfBits(mid)) >= n) {
                    high = mid;
                } else {
                    low = mid + 1;
                }
            }
            thresholds[n] = low;
        }
        thresholds[256] = 0xFFFFFFFFu;  // a sentinel that stops every step
        unsigned n = 0;
        for (size_t b = 0; b < kBuckets; ++b) {
            while (thresholds[n + 1] <= (b << kBucketShift)) ++n;
            bucketStart[b] = static_cast<uint8_t>(n);
        }
    }

    uint8_t Encode(uint32_t bits) const {
        if (bits >= kOneBits) {
            // 1 and above, +infinity, and every negative value and NaN.
            if (bits <= kInfinityBits) return 255;
            return 0;
        }
        unsigned n = bucketStart[bits >> kBucketShift];
        while (thresholds[n + 1] <= bits) ++n;
        return static_cast<uint8_t>(n);
    }
};

const SrgbTable& Table() {
    static const SrgbTable table;
    return table;
}

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Bitmap rows: bit 7 of each byte is the leftmost pixel and a set bit is
// black. Back to front, so that in place no byte is overwritten before it is
// read: the output of byte b of a row lies at or after b.
void BitsTo8Bit(const uint8_t* plane, size_t width, size_t rows, uint8_t* out) {
    const size_t rowBytes = (width + 7) / 8;
    for (size_t r = rows; r-- > 0;) {
        const uint8_t* in = plane + r * rowBytes;
        uint8_t* row = out + r * width;
        for (size_t b = rowBytes; b-- > 0;) {
            const unsigned byte = in[b];
            const size_t first = 8 * b;
            const size_t end = std::min(first + 8, width);
            for (size_t i = end; i-- > first;) {
                row[i] = (byte >> (7 - (i - first)) & 1u) ? 0 : 255;
            }
        }
    }
}

void WordsTo8Bit(const uint8_t* plane, size_t count, uint8_t* out) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v = uint32_t{plane[2 * i]} << 8 | plane[2 * i + 1];
        out[i] = static_cast<uint8_t>((v * 255 + 32767) / 65535);
    }
}

void ColourFloatsTo8Bit(const uint8_t* plane, size_t count, uint8_t* out) {
    const SrgbTable& table = Table();
    for (size_t i = 0; i < count; ++i) out[i] = table.Encode(BigEndian32(plane + 4 * i));
}

void AlphaFloatsTo8Bit(const uint8_t* plane, size_t count, uint8_t* out) {
    for (size_t i = 0; i < count; ++i) out[i] = RoundUnit(FloatOfBits(BigEndian32(plane + 4 * i)));
}

}  // namespace

uint8_t LinearToSrgb8(double linear) {
    if (!(linear > 0.0)) return 0;
    return RoundUnit(SrgbCurve(linear));
}

void PlaneTo8Bit(const uint8_t* plane, int64_t width, int64_t rows, int depth, SampleRole role, uint8_t* out) {
    if (width <= 0 || rows <= 0) return;
    const size_t w = static_cast<size_t>(width);
    const size_t r = static_cast<size_t>(rows);
    // The caller holds width * rows bytes in `out`, so the product fits.
    const size_t count = w * r;
    switch (depth) {
        case 1:
            BitsTo8Bit(plane, w, r, out);
            break;
        case 16:
            WordsTo8Bit(plane, count, out);
            break;
        case 32:
            if (role == SampleRole::kColour) {
                ColourFloatsTo8Bit(plane, count, out);
            } else {
                AlphaFloatsTo8Bit(plane, count, out);
            }
            break;
        default:
            if (out != plane) std::memmove(out, plane, count);
            break;
    }
}

}  // namespace varnock
