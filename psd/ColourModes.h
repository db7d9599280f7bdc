#pragma once
// The colour modes of a file, and how their 8-bit planes make 32-bit pixels.

#include <cstddef>
#include <cstdint>

namespace varnock {

// Colour modes of the file header.
enum ColourMode : uint16_t {
    kBitmapMode = 0,
    kGrayscaleMode = 1,
    kIndexedMode = 2,
    kRgbMode = 3,
    kCmykMode = 4,
    kMultichannelMode = 7,
    kDuotoneMode = 8,
    kLabMode = 9
};

// How many colour channels (ids 0, 1, ...) make a pixel: RGB and Lab 3, CMYK
// 4, every other mode 1 (multichannel: its first channel only; unknown
// modes: 3, read as RGB).
int ColourChannelCount(uint16_t mode);

// Combines 8-bit planes of `count` pixels into pixels with alpha in bits
// 24-31, red 16-23, green 8-15, blue 0-7. colour[i] is colour channel i (only
// i < ColourChannelCount(mode) is read). A null plane is one the layer lacks:
// it reads as 0, except in CMYK, where it reads as the stored value 255, no
// ink of that colour, and for Lab's a and b, which read as 128, no chroma
// (so a Lab layer without planes is black). alpha null: opaque (255). palette: the indexed colour
// table (256 reds, 256 greens, 256 blues), `paletteSize` bytes, may be
// shorter than 768 or null: entries it does not hold are black.
// `transparentIndex`: the entry that image resource 1047 makes transparent
// (alpha 0, its colour kept), or -1 for none.
void PlanesToPixels(uint16_t mode, const uint8_t* const colour[4], const uint8_t* alpha, const uint8_t* palette,
                    size_t paletteSize, size_t count, uint32_t* pixels, int transparentIndex = -1);

// Pixels made from a document's 8-bit planes by other means than the
// formulas of PlanesToPixels: -srgb's conversion of CMYK and Lab from their
// own values. The planes, alpha and pixels as PlanesToPixels takes them, a
// null plane read as it reads it; only the document's own mode is given.
class PlaneConversion {
public:
    virtual ~PlaneConversion() = default;
    virtual void ToPixels(const uint8_t* const colour[4], const uint8_t* alpha, size_t count,
                          uint32_t* pixels) const = 0;
    // The same from 16-bit colour planes as stored (big-endian), where the
    // conversion takes them: false, touching nothing, where it does not.
    virtual bool ToPixelsFrom16(const uint8_t* const colour[4], const uint8_t* alpha, size_t count,
                                uint32_t* pixels) const = 0;
};

// The merged image of a file is stored composited over white: c = (c' + a -
// 255) * 255 / a for a > 0 (rounded to nearest, clamped to 0..255), colour 0
// where a is 0. In place, on pixels in the layout above.
void UnmatteFromWhite(uint32_t* pixels, size_t count);

// CIE Lab (D50 white; L 0..100, a and b about -128..127) as sRGB: red in bits
// 16-23, green 8-15, blue 0-7, nothing above.
uint32_t LabToRgb(double lightness, double a, double b);

}  // namespace varnock
