#pragma once
// Decoding of one channel's stored bytes into a plane of samples as stored:
// raw, PackBits rows, and zlib streams with or without prediction.

#include <cstddef>
#include <cstdint>

namespace varnock {

// How one channel's samples are stored.
struct PlaneCoding {
    uint16_t compression;  // 0 raw, 1 RLE (PackBits rows), 2 ZIP (a zlib stream of the raw rows), 3 ZIP with prediction
    int64_t width;         // samples per row, > 0
    int64_t rows;          // > 0
    int depth;             // bits per sample: 1, 8, 16 or 32
    bool wideRowCounts;    // RLE row counts of 4 bytes (PSB) instead of 2
};

// Bytes of one stored row: (width * depth + 7) / 8 (1-bit rows are padded to
// whole bytes). A depth other than 1, 8, 16 or 32 counts as 8. 0 for a width
// of 0 or less; SIZE_MAX where the count would not fit in size_t.
size_t PlaneRowBytes(int64_t width, int depth);

// Bytes of a whole plane: rows * PlaneRowBytes(width, depth); 0 for rows of
// 0 or less; SIZE_MAX where the product would not fit in size_t.
size_t PlaneBytes(int64_t width, int64_t rows, int depth);

// Decodes a channel's stored bytes `data` (`size` of them) into `plane`,
// which holds rows * PlaneRowBytes(width, depth) bytes: the samples as stored
// (big-endian; at depth 32 IEEE floats), top row first. Every byte of `plane`
// is written; where the data run short, with 0. Returns false, writing
// nothing, for a compression other than 0-3, or for a plane size that does
// not fit in size_t (no buffer could hold it).
bool DecodePlane(const PlaneCoding& coding, const uint8_t* data, size_t size, uint8_t* plane);

}  // namespace varnock
