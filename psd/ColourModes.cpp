// Pixels from the 8-bit planes of each colour mode. The planes are walked in
// blocks, a plane the layer lacks standing in as a block of one constant
// byte, so each mode's loop has no branch per pixel.

#include "psd/ColourModes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "psd/SampleDepth.h"

namespace varnock {

namespace {

constexpr size_t kBlock = 4096;

template <uint8_t kValue>
const uint8_t* ConstantBlock() {
    static const std::array<uint8_t, kBlock> block = [] {
        std::array<uint8_t, kBlock> bytes;
        bytes.fill(kValue);
        return bytes;
    }();
    return block.data();
}

struct Block {
    const uint8_t* colour[4];
    const uint8_t* alpha;
    size_t count;
    uint32_t* pixels;
};

// What a plane the layer lacks reads as, channel by channel.
struct Missing {
    const uint8_t* colour[4];
};

Missing AllMissingAs(const uint8_t* block) { return Missing{{block, block, block, block}}; }

// Calls combine(block) for each block of up to kBlock pixels. `channels`
// colour planes are read; a missing one reads as its block in `missing`.
template <typename Combine>
void ForEachBlock(const uint8_t* const colour[4], int channels, const Missing& missing, const uint8_t* alpha,
                  size_t count, uint32_t* pixels, Combine combine) {
    const uint8_t* opaque = ConstantBlock<255>();
    for (size_t base = 0; base < count; base += kBlock) {
        Block block{{missing.colour[0], missing.colour[1], missing.colour[2], missing.colour[3]},
                    alpha ? alpha + base : opaque, std::min(kBlock, count - base), pixels + base};
        for (int i = 0; i < channels; ++i) {
            if (colour != nullptr && colour[i] != nullptr) block.colour[i] = colour[i] + base;
        }
        combine(block);
    }
}

uint32_t Alpha(uint8_t a) { return uint32_t{a} << 24; }

void RgbBlock(const Block& k) {
    const uint8_t* __restrict r = k.colour[0];
    const uint8_t* __restrict g = k.colour[1];
    const uint8_t* __restrict b = k.colour[2];
    const uint8_t* __restrict a = k.alpha;
    uint32_t* __restrict out = k.pixels;
    for (size_t i = 0; i < k.count; ++i) out[i] = Alpha(a[i]) | uint32_t{r[i]} << 16 | uint32_t{g[i]} << 8 | b[i];
}

void GrayBlock(const Block& k) {
    const uint8_t* __restrict v = k.colour[0];
    const uint8_t* __restrict a = k.alpha;
    uint32_t* __restrict out = k.pixels;
    for (size_t i = 0; i < k.count; ++i) out[i] = Alpha(a[i]) | uint32_t{v[i]} * 0x010101u;
}

// Stored CMYK values are inverted inks, 255 meaning none; each of C, M, Y
// is darkened by K.
uint32_t InkTimesBlack(uint32_t ink, uint32_t black) { return (ink * black + 127) / 255; }

void CmykBlock(const Block& k) {
    const uint8_t* __restrict c = k.colour[0];
    const uint8_t* __restrict m = k.colour[1];
    const uint8_t* __restrict y = k.colour[2];
    const uint8_t* __restrict black = k.colour[3];
    const uint8_t* __restrict a = k.alpha;
    uint32_t* __restrict out = k.pixels;
    for (size_t i = 0; i < k.count; ++i) {
        out[i] = Alpha(a[i]) | InkTimesBlack(c[i], black[i]) << 16 | InkTimesBlack(m[i], black[i]) << 8 |
                 InkTimesBlack(y[i], black[i]);
    }
}

// The colour table as opaque pixels, but for the transparent entry, whose
// alpha is 0; entries the table does not hold are black.
std::array<uint32_t, 256> PaletteColours(const uint8_t* palette, size_t paletteSize, int transparentIndex) {
    std::array<uint32_t, 256> colours;
    colours.fill(0xFF000000u);
    if (palette != nullptr) {
        auto entry = [&](size_t i) { return i < paletteSize ? uint32_t{palette[i]} : 0u; };
        for (size_t i = 0; i < 256; ++i) colours[i] |= entry(i) << 16 | entry(256 + i) << 8 | entry(512 + i);
    }
    if (transparentIndex >= 0 && transparentIndex < 256) colours[size_t(transparentIndex)] &= 0x00FFFFFFu;
    return colours;
}

// Lab pixels repeat in flat areas, and each costs three powers: a small
// direct-mapped cache of converted colours, keyed by the three bytes.
class LabCache {
public:
    LabCache() : keys_(kEntries, kEmpty), colours_(kEntries) {}

    uint32_t Rgb(uint8_t l, uint8_t a, uint8_t b) {
        const uint32_t key = uint32_t{l} << 16 | uint32_t{a} << 8 | b;
        const size_t slot = (key * 2654435761u) >> (32 - kBits);
        if (keys_[slot] != key) {
            keys_[slot] = key;
            colours_[slot] = LabToRgb(l * 100.0 / 255.0, a - 128.0, b - 128.0);
        }
        return colours_[slot];
    }

private:
    static constexpr unsigned kBits = 12;
    static constexpr size_t kEntries = size_t{1} << kBits;
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;  // no key has its top byte set
    std::vector<uint32_t> keys_;
    std::vector<uint32_t> colours_;
};

double LabInverse(double t) {
    constexpr double kDelta = 6.0 / 29.0;
    return t > kDelta ? t * t * t : 3.0 * kDelta * kDelta * (t - 4.0 / 29.0);
}

}  // namespace

int ColourChannelCount(uint16_t mode) {
    switch (mode) {
        case kCmykMode:
            return 4;
        case kBitmapMode:
        case kGrayscaleMode:
        case kIndexedMode:
        case kMultichannelMode:
        case kDuotoneMode:
            return 1;
        default:
            return 3;  // RGB, Lab, and unknown modes read as RGB
    }
}

uint32_t LabToRgb(double lightness, double a, double b) {
    // Lab to XYZ relative to the D50 white.
    const double fy = (lightness + 16.0) / 116.0;
    const double x50 = 0.96422 * LabInverse(fy + a / 500.0);
    const double y50 = 1.00000 * LabInverse(fy);
    const double z50 = 0.82521 * LabInverse(fy - b / 200.0);
    // Bradford adaptation from D50 to D65.
    const double x = 0.9555766 * x50 - 0.0230393 * y50 + 0.0631636 * z50;
    const double y = -0.0282895 * x50 + 1.0099416 * y50 + 0.0210077 * z50;
    const double z = 0.0122982 * x50 - 0.0204830 * y50 + 1.3299098 * z50;
    // XYZ (D65) to linear sRGB, IEC 61966-2-1.
    const double r = 3.2406 * x - 1.5372 * y - 0.4986 * z;
    const double g = -0.9689 * x + 1.8758 * y + 0.0415 * z;
    const double bl = 0.0557 * x - 0.2040 * y + 1.0570 * z;
    return uint32_t{LinearToSrgb8(r)} << 16 | uint32_t{LinearToSrgb8(g)} << 8 | LinearToSrgb8(bl);
}

void PlanesToPixels(uint16_t mode, const uint8_t* const colour[4], const uint8_t* alpha, const uint8_t* palette,
                    size_t paletteSize, size_t count, uint32_t* pixels, int transparentIndex) {
    const int channels = ColourChannelCount(mode);
    const Missing zeros = AllMissingAs(ConstantBlock<0>());
    switch (mode) {
        case kCmykMode:
            // A missing ink plane is no ink: white in C, M or Y, no darkening in K.
            ForEachBlock(colour, channels, AllMissingAs(ConstantBlock<255>()), alpha, count, pixels, CmykBlock);
            return;
        case kIndexedMode: {
            // The layer's alpha, or none where the entry is the transparent one.
            const std::array<uint32_t, 256> colours = PaletteColours(palette, paletteSize, transparentIndex);
            ForEachBlock(colour, channels, zeros, alpha, count, pixels, [&colours](const Block& k) {
                for (size_t i = 0; i < k.count; ++i) {
                    k.pixels[i] = (Alpha(k.alpha[i]) | 0x00FFFFFFu) & colours[k.colour[0][i]];
                }
            });
            return;
        }
        case kLabMode: {
            // A missing a or b plane is no chroma (stored 128), not the far
            // end of the axis; a missing L is black.
            const Missing neutral{{ConstantBlock<0>(), ConstantBlock<128>(), ConstantBlock<128>(), ConstantBlock<0>()}};
            LabCache cache;
            ForEachBlock(colour, channels, neutral, alpha, count, pixels, [&cache](const Block& k) {
                for (size_t i = 0; i < k.count; ++i) {
                    k.pixels[i] = Alpha(k.alpha[i]) | cache.Rgb(k.colour[0][i], k.colour[1][i], k.colour[2][i]);
                }
            });
            return;
        }
        default:
            if (channels == 1) {
                ForEachBlock(colour, channels, zeros, alpha, count, pixels, GrayBlock);
            } else {
                ForEachBlock(colour, channels, zeros, alpha, count, pixels, RgbBlock);
            }
            return;
    }
}

void UnmatteFromWhite(uint32_t* pixels, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t a = pixels[i] >> 24;
        if (a == 255) continue;
        uint32_t pixel = a << 24;
        for (unsigned shift = 0; a != 0 && shift < 24; shift += 8) {
            const int over = static_cast<int>(pixels[i] >> shift & 0xFFu) + static_cast<int>(a) - 255;
            if (over <= 0) continue;
            const uint32_t c = (static_cast<uint32_t>(over) * 510 + a) / (2 * a);
            pixel |= std::min(c, 255u) << shift;
        }
        pixels[i] = pixel;
    }
}

}  // namespace varnock
