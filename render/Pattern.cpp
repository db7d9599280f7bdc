#include "render/Pattern.h"

#include <algorithm>
#include <cmath>

#include "psd/ColourModes.h"

namespace varnock::render {

namespace {

// A tile coordinate brought into 0..size.
int64_t Wrap(int64_t v, int64_t size) {
    // The remainder takes the sign of v, so pixels left of or above the origin need the
    // correction: -1 with size 8 gives -1, then 7. The size must not be zero, which Prepare
    // ensures by refusing empty tiles.
    const int64_t r = v % size;
    return r < 0 ? r + size : r;
}

// A whole sample position, however far from the tile, brought into
// 0..size before it becomes an integer: a phase or scale the file may make
// as large as a double goes puts it past any integer type.
int64_t WrapWhole(double v, int64_t size) {
    if (!std::isfinite(v)) return 0;
    const double r = std::fmod(v, double(size));
    return Wrap(int64_t(r), size);
}

// A phase moved by whole tiles of `period` pixels, which shows the same
// tiles: what is left is less than one tile.
double WithinTile(double phase, double period) {
    if (!std::isfinite(phase)) return 0;
    return period > 0 && std::isfinite(period) ? std::fmod(phase, period) : phase;
}

// One pixel of the pattern in its own mode, as 0..1 samples of the
// document's channels.
void ToDocument(const float* in, int inChannels, uint32_t mode, int outChannels, float* out) {
    float rgb[3];
    // Equal channel counts are copied without looking at the mode. Indexed pixels arrive here
    // already looked up, as three channels.
    if (inChannels == outChannels) {
        std::copy(in, in + outChannels, out);
        return;
    }
    if (inChannels == 1) {
        rgb[0] = rgb[1] = rgb[2] = in[0];
    } else if (mode == kCmykMode) {  // stored samples are 1 - ink
        // With samples stored as 1 - ink, applying black is a product: 0.8 under a K sample of 0.5
        // gives 0.4.
        for (int c = 0; c < 3; ++c) rgb[c] = in[c] * in[3];
    } else {
        std::copy(in, in + 3, rgb);
    }
    if (outChannels == 1) {
        out[0] = 0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2];
    } else if (outChannels == 3) {
        std::copy(rgb, rgb + 3, out);
    } else {
        const float light = std::max({rgb[0], rgb[1], rgb[2]});
        // Each sample is the colour relative to its brightest component, so multiplying by K
        // restores it: (0.5, 0.25, 0) becomes (1, 0.5, 0) with K 0.5. Pure black would divide by
        // zero, so it takes no coloured ink and leaves K at 0, which is full black.
        for (int c = 0; c < 3; ++c) out[c] = light > 0 ? 1 - (light - rgb[c]) / light : 1;
        out[3] = light;
    }
}

}  // namespace

bool PatternPaint::Prepare(const PsdPattern& pattern, int colourChannels) {
    // Cleared before any check, so that after a failed call Row finds no samples and paints
    // nothing, even if an earlier pattern had been prepared.
    samples_.clear();
    width_ = pattern.width;
    height_ = pattern.height;
    colourChannels_ = colourChannels;
    // Negative sizes are clamped before the cast, since they would otherwise wrap to huge counts.
    const size_t count = size_t(std::max(width_, 0)) * size_t(std::max(height_, 0));
    const size_t planeBytes = count * size_t(pattern.depth / 8);
    const bool indexed = pattern.mode == kIndexedMode;
    if (count == 0 || colourChannels < 1 || colourChannels > 4 || pattern.colourChannels < 1 ||
        (indexed && pattern.colourTable.size() < 768)) {
        return false;
    }
    // The row reads below index by offset without further checks, so each plane must have exactly
    // the expected size.
    for (int c = 0; c < pattern.colourChannels; ++c) {
        if (pattern.colour[size_t(c)].size() != planeBytes) return false;
    }
    if (pattern.HasAlpha() && pattern.alpha.size() != planeBytes) return false;
    const int inChannels = indexed ? 3 : pattern.colourChannels;
    // Planes follow one another, alpha last. Sample (p, y, x) lies at (p * height + y) * width +
    // x, the layout that At and Row rely on.
    samples_.resize(count * size_t(colourChannels + 1));
    // A row at a time: the pattern's samples to floats, then to the
    // document's channels.
    std::vector<float> rows(size_t(width_) * size_t(pattern.colourChannels + 1));
    const size_t sample = size_t(pattern.depth / 8);
    for (int32_t y = 0; y < height_; ++y) {
        const size_t offset = size_t(y) * size_t(width_);
        for (int c = 0; c < pattern.colourChannels; ++c) {
            SamplesToUnit(pattern.colour[size_t(c)].data() + offset * sample, width_, pattern.depth,
                          rows.data() + size_t(c) * size_t(width_));
        }
        // Alpha needs no channel conversion, so it is written straight into its final plane.
        float* alphaRow = samples_.data() + (size_t(colourChannels) * count + offset);
        if (pattern.HasAlpha()) {
            SamplesToUnit(pattern.alpha.data() + offset * sample, width_, pattern.depth, alphaRow);
        } else {
            std::fill(alphaRow, alphaRow + width_, 1.0f);
        }
        for (int32_t x = 0; x < width_; ++x) {
            float in[4];
            if (indexed) {
                // The raw byte is the palette index, not a brightness. The table holds 256 entries
                // per component, one component after another: entry 5 reads positions 5, 261 and
                // 517.
                const size_t entry = pattern.colour[0][(offset + size_t(x)) * sample];
                for (int c = 0; c < 3; ++c) in[c] = pattern.colourTable[size_t(c) * 256 + entry] / 255.0f;
            } else {
                for (int c = 0; c < pattern.colourChannels; ++c) in[c] = rows[size_t(c) * size_t(width_) + size_t(x)];
            }
            float out[4];
            ToDocument(in, inChannels, pattern.mode, colourChannels, out);
            for (int c = 0; c < colourChannels; ++c) samples_[size_t(c) * count + offset + size_t(x)] = out[c];
        }
    }
    return true;
}

void PatternPaint::Row(const PatternTiling& tiling, int32_t y, int32_t x, int64_t count, float* const* colour,
                       float* alpha) const {
    if (samples_.empty() || count <= 0) return;
    const double scale = std::isfinite(tiling.scale) && tiling.scale > 0 ? tiling.scale / 100 : 1;
    const double phaseX = WithinTile(tiling.phaseX, double(width_) * scale);
    const double phaseY = WithinTile(tiling.phaseY, double(height_) * scale);
    // Pixel centres mapped back into the tile: onto its samples' centres
    // at full size; scaled, onto their top-left corners, as the editor's
    // composites of scaled patterns show them (a pattern at 81% matches
    // within a level of 4 this way, and is off by 9 to 20 with centres).
    const double startX = double(tiling.originX) + phaseX;
    const double startY = double(tiling.originY) + phaseY;
    const double toSample = scale == 1 ? 0.5 : 0;
    const double v = (double(y) + 0.5 - startY) / scale - toSample;
    const int planes = colourChannels_ + 1;
    float* out[5] = {};
    for (int c = 0; c < colourChannels_; ++c) out[c] = colour[c];
    out[colourChannels_] = alpha;
    if (scale == 1 && v == std::floor(v) && startX == std::floor(startX)) {
        // Whole pixels: copies of the tile's samples.
        const int64_t row = WrapWhole(v, height_);
        int64_t u = Wrap(int64_t(x) - WrapWhole(startX, width_), width_);
        for (int64_t i = 0; i < count;) {
            const int64_t run = std::min<int64_t>(count - i, width_ - u);
            for (int p = 0; p < planes; ++p) {
                const float* from = &samples_[(size_t(p) * size_t(height_) + size_t(row)) * size_t(width_) + size_t(u)];
                std::copy(from, from + run, out[p] + i);
            }
            i += run;
            u = 0;
        }
        return;
    }
    // Otherwise bilinear between the four nearest samples, across the
    // tile's edges as the tiles meet.
    const double fv = std::floor(v);
    const int64_t v0 = WrapWhole(fv, height_), v1 = Wrap(v0 + 1, height_);
    const float wy = std::isfinite(v) ? float(v - fv) : 0.0f;
    for (int64_t i = 0; i < count; ++i) {
        const double u = (double(x) + double(i) + 0.5 - startX) / scale - toSample;
        const double fu = std::floor(u);
        const int64_t u0 = WrapWhole(fu, width_), u1 = Wrap(u0 + 1, width_);
        const float wx = std::isfinite(u) ? float(u - fu) : 0.0f;
        for (int p = 0; p < planes; ++p) {
            const float top = At(p, v0, u0) + (At(p, v0, u1) - At(p, v0, u0)) * wx;
            const float bottom = At(p, v1, u0) + (At(p, v1, u1) - At(p, v1, u0)) * wx;
            out[p][i] = top + (bottom - top) * wy;
        }
    }
}

bool PaintPattern(const PsdPattern& pattern, const PatternTiling& tiling, const Rect& area, int colourChannels,
                  int depth, std::vector<uint8_t>& storage, LayerPixels& pixels) {
    PatternPaint paint;
    // Prepare also limits colourChannels to 1..4, which the colour array below depends on. On
    // failure storage and pixels are left untouched.
    if (area.Empty() || !paint.Prepare(pattern, colourChannels)) return false;
    const size_t width = size_t(area.Width());
    const size_t count = width * size_t(area.Height());
    const size_t bytes = size_t(depth / 8);
    storage.resize(count * bytes * size_t(colourChannels + 1));
    std::vector<float> rows(width * size_t(colourChannels + 1));
    float* colour[4] = {};
    for (int c = 0; c < colourChannels; ++c) colour[c] = rows.data() + size_t(c) * width;
    float* alpha = rows.data() + size_t(colourChannels) * width;
    for (int32_t y = area.top; y < area.bottom; ++y) {
        paint.Row(tiling, y, area.left, int64_t(width), colour, alpha);
        // The row is relative to the area's top, which may be negative: top -3 and y -1 give row
        // 2. The subtraction is widened so that it cannot overflow.
        const size_t row = size_t(int64_t(y) - area.top) * width;
        for (int p = 0; p <= colourChannels; ++p) {
            UnitToSamples(rows.data() + size_t(p) * width, int64_t(width), depth,
                          storage.data() + (size_t(p) * count + row) * bytes);
        }
    }
    pixels.rect = area;
    pixels.depth = depth;
    // These pointers borrow from storage, so the caller must keep it alive and not resize it while
    // pixels is in use.
    for (int c = 0; c < colourChannels; ++c) pixels.colour[size_t(c)] = storage.data() + size_t(c) * count * bytes;
    // Without pattern alpha the plane in storage is still filled with opaque samples, but the
    // layer gets a null pointer instead.
    pixels.alpha = pattern.HasAlpha() ? storage.data() + size_t(colourChannels) * count * bytes : nullptr;
    return true;
}

}  // namespace varnock::render
