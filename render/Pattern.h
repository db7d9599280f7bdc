#pragma once
// A document's pattern painted over an area: tiled from an origin, moved by
// a phase and scaled, in the document's colour channels, for pattern fill
// layers and the pattern overlay effect.

#include <array>
#include <cstdint>
#include <vector>

#include "psd/Patterns.h"
#include "render/Canvas.h"
#include "render/Compositor.h"

namespace varnock::render {

// Where the tiles lie: the top-left of one tile is at (originX + phaseX,
// originY + phaseY) in document pixels, and a tile spans the pattern's
// size times scale / 100. The origin is the document's (0, 0), or the
// layer's top-left for a pattern linked with its layer.
struct PatternTiling {
    double scale = 100;
    double phaseX = 0;
    double phaseY = 0;
    int32_t originX = 0;
    int32_t originY = 0;
};

// The pattern's samples as 0..1 floats in the document's colour channels
// (1 grey, 3 RGB, 4 CMYK, as the file stores them), alpha 1 where it has
// none. Grey and indexed patterns go to RGB and CMYK as their colour; RGB
// to grey by its luminance, CMYK to RGB by its inks, RGB to CMYK with all
// the black in K.
class PatternPaint {
public:
    // False (and nothing to paint) for a pattern without pixels or a
    // document of another channel count. Memory: the pattern's pixels as
    // floats, once.
    [[nodiscard]] bool Prepare(const PsdPattern& pattern, int colourChannels);
    // `count` pixels of row `y` from column `x`, into `colour` (one row per
    // colour channel) and `alpha`. Time linear in `count`.
    void Row(const PatternTiling& tiling, int32_t y, int32_t x, int64_t count, float* const* colour,
             float* alpha) const;
    int Width() const { return width_; }
    int Height() const { return height_; }

private:
    float At(int plane, int64_t v, int64_t u) const { return samples_[(size_t(plane) * size_t(height_) + size_t(v)) * size_t(width_) + size_t(u)]; }

    int32_t width_ = 0;
    int32_t height_ = 0;
    int colourChannels_ = 0;
    std::vector<float> samples_;  // colour planes, then alpha
};

// The pattern over `area` as a layer's planes: colour and alpha samples at
// `depth` in `storage`, which `pixels` points into (its rect is `area`).
// False, with no planes, when the pattern cannot be painted or `area` is
// empty.
bool PaintPattern(const PsdPattern& pattern, const PatternTiling& tiling, const Rect& area, int colourChannels,
                  int depth, std::vector<uint8_t>& storage, LayerPixels& pixels);

}  // namespace varnock::render
