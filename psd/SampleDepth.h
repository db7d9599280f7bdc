#pragma once
// Samples of 1, 16 and 32 bits brought to the 8 bits of an output pixel.

#include <cstdint>

namespace varnock {

enum class SampleRole { kColour, kAlpha };

// Converts a plane of stored samples (as DecodePlane gives them) to one byte
// per pixel, width * rows bytes in `out`, rows top first. `out` may be
// `plane` itself (the conversion runs front to back, never reading a byte it
// already overwrote; 1-bit planes, which grow eightfold, run back to front
// for the same reason, so `out` then needs its width * rows bytes).
// Depth 1: a set bit is black (0). Depth 16: scaled to 0..255, rounded.
// Depth 32 (linear floats): colour takes the sRGB curve, alpha stays linear;
// both are clamped to 0..1 and rounded, NaN gives 0.
// Depths other than 1, 8, 16 and 32 are taken as 8.
void PlaneTo8Bit(const uint8_t* plane, int64_t width, int64_t rows, int depth, SampleRole role, uint8_t* out);

// A linear light value encoded with the sRGB curve as a byte: clamped to
// 0..1, times 255, rounded to nearest. NaN gives 0.
uint8_t LinearToSrgb8(double linear);

}  // namespace varnock
