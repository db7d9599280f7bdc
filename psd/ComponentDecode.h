#pragma once

#include <cstdint>

#include "psd/BigEndianReader.h"
#include "psd/PixelBuffer.h"

namespace varnock {

// One 8-bit channel of an RGB layer read with -full, raw or RLE, decoded
// straight into one component (bit position `shift`) of a layer's pixels,
// which hold 0 in it beforehand, from the reader's position up to `end`.
// The same samples as PlaneCodecs gives, with no plane in between. False,
// having read some of the channel, where that path cannot take it (another
// compression, an RLE row longer than the reader's buffer): the caller then
// decodes the channel from its start by the planes.
bool DecodeEightBitComponent(BigEndianReader& in, int64_t end, uint16_t compression, bool wideRowCounts,
                             PixelBuffer& pixels, int64_t width, int64_t rows, int shift);

}  // namespace varnock
