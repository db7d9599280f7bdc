/*
 * Turns a layer's shape and an effect's colour into an EffectLayer that can be composited like any
 * other layer. ShapeMatte yields the coverage, and SolidEffect or PaintedEffect joins a matte with
 * one colour or a painted canvas. FadeAsFill may then rewrite the result for the two linear modes.
 * The layer's plane pointers refer to floats the same EffectLayer owns, in its samples or its
 * paint canvas, so they are set once that storage has its final size and stay good only while it
 * is moved, not copied or resized.
 */
#include "render/Effects.h"

#include <algorithm>
#include <cmath>

namespace varnock::render {
namespace {

// Effects' planes are 0..1 floats, the compositor's own form, which it
// reads as they are: a 16-bit document's effects keep their precision.

// The float planes for `channels` colour planes (none for one colour) and
// alpha over `rect`, and a layer that reads them.
EffectLayer Allocate(const Rect& rect, int channels, BlendMode mode, float opacity) {
    EffectLayer effect;
    const size_t count = size_t(rect.Width()) * size_t(rect.Height());
    // One block holds the planes end to end, alpha last: 10 x 5 pixels with 3 channels take 200
    // floats, alpha starting at 150. Pointers are taken only after this resize, which may move the
    // block.
    effect.samples.resize(count * size_t(channels + 1));
    LayerPixels& pixels = effect.layer.pixels;
    pixels.rect = rect;
    for (int c = 0; c < channels; ++c) pixels.unitColour[size_t(c)] = effect.samples.data() + size_t(c) * count;
    pixels.unitAlpha = effect.samples.data() + size_t(channels) * count;
    effect.layer.mode = mode;
    // Rounded to the nearest step: 0.5 gives 127.5, stored as 128.
    effect.layer.opacity = uint8_t(std::lround(std::clamp(opacity, 0.0f, 1.0f) * 255));
    effect.layer.clippedLayersFollow = false;
    return effect;
}

// The plane to write: a colour plane where one is set, otherwise the alpha. Asking for plane
// number `channels` therefore reaches the alpha, and with no colour planes that is plane 0. The
// cast is for planes in the effect's own storage.
float* PlaneOf(EffectLayer& effect, int plane) {
    const LayerPixels& pixels = effect.layer.pixels;
    const float* at = plane < 4 && pixels.unitColour[size_t(plane)] != nullptr ? pixels.unitColour[size_t(plane)]
                                                                               : pixels.unitAlpha;
    return const_cast<float*>(at);
}

}  // namespace

Matte ShapeMatte(const Layer& layer, RowWorkers* workers) {
    Matte matte;
    const LayerPixels& pixels = layer.pixels;
    matte.rect = pixels.rect;
    const int64_t width = matte.rect.Width();
    // Starts at full coverage, so a layer with no alpha plane counts as opaque and only its masks
    // cut it.
    matte.values.assign(size_t(width) * size_t(matte.rect.Height()), 1.0f);
    std::vector<MaskCoverage> masks;
    for (const RasterMask* mask : layer.masks) {
        if (mask == nullptr) continue;
        if (auto coverage = MaskCoverage::Make(*mask, pixels.rect, pixels.rect)) masks.push_back(std::move(*coverage));
    }
    const size_t bytes = size_t(pixels.depth == 16 ? 2 : pixels.depth == 32 ? 4 : 1);
    // Each call writes only its own rows and just reads the masks, so bands need no locking.
    ForRows(workers, matte.rect.top, matte.rect.bottom, width, [&](int32_t top, int32_t bottom) {
        for (int32_t y = top; y < bottom; ++y) {
            const size_t row = size_t(int64_t(y) - matte.rect.top) * size_t(width);
            float* out = matte.values.data() + row;
            if (pixels.unitAlpha != nullptr) {
                ClampToUnit(pixels.unitAlpha + row, width, out);
            } else if (pixels.alpha != nullptr) {
                // `row` counts samples, while this plane is addressed in bytes, hence the factor.
                SamplesToUnit(pixels.alpha + row * bytes, width, pixels.depth, out);
            }
            for (const MaskCoverage& mask : masks) mask.MultiplyRow(y, matte.rect.left, width, out);
        }
    });
    return matte;
}

void FadeAsFill(EffectLayer& effect, int colourChannels) {
    const Layer& layer = effect.layer;
    const BlendMode mode = layer.mode;
    if (mode != BlendMode::kLinearDodge && mode != BlendMode::kLinearBurn) return;
    const LayerPixels& pixels = layer.pixels;
    if (pixels.unitAlpha == nullptr || pixels.rect.Empty()) return;
    const float neutral = mode == BlendMode::kLinearDodge ? 0.0f : 1.0f;
    const float opacity = float(layer.opacity) / 255.0f;
    const size_t count = size_t(pixels.rect.Width()) * size_t(pixels.rect.Height());
    EffectLayer faded;
    // The copy keeps the mode and rectangle, but its plane pointers still refer to the old samples
    // until replaced below. `colourChannels` must therefore cover every colour plane the effect
    // has.
    faded.layer = layer;
    faded.samples.resize(count * size_t(colourChannels + 1));
    LayerPixels& out = faded.layer.pixels;
    for (int c = 0; c < colourChannels; ++c) {
        float* plane = faded.samples.data() + size_t(c) * count;
        const float* from = pixels.unitColour[size_t(c)];
        for (size_t i = 0; i < count; ++i) {
            // A solid effect has no colour planes; it gains them here, since the faded colour
            // differs from pixel to pixel.
            const float colour = from != nullptr ? from[i] : pixels.missingColour[size_t(c)];
            // With alpha 0.5 and full opacity, a dodge colour of 0.8 becomes 0.4, and a burn
            // colour of 0.2 becomes 1 - 0.8 * 0.5 = 0.6.
            plane[i] = neutral + (colour - neutral) * std::clamp(pixels.unitAlpha[i], 0.0f, 1.0f) * opacity;
        }
        out.unitColour[size_t(c)] = plane;
    }
    float* alpha = faded.samples.data() + size_t(colourChannels) * count;
    std::fill(alpha, alpha + count, 1.0f);
    out.unitAlpha = alpha;
    faded.layer.opacity = 255;
    // Must come last: `layer`, `pixels` and `from` all read the effect being replaced.
    effect = std::move(faded);
}

EffectLayer SolidEffect(const Matte& matte, const float* colour, int colourChannels, BlendMode mode, float opacity) {
    // Zero channels leaves alpha as the only plane; the colour is held once, in missingColour.
    EffectLayer effect = Allocate(matte.rect, 0, mode, opacity);
    for (int c = 0; c < colourChannels; ++c) effect.layer.pixels.missingColour[size_t(c)] = colour[c];
    std::copy(matte.values.begin(), matte.values.end(), PlaneOf(effect, 0));
    return effect;
}

EffectLayer SolidEffect(Matte&& matte, const float* colour, int colourChannels, BlendMode mode, float opacity) {
    // An empty rectangle avoids allocating a plane that the matte's own values would replace.
    EffectLayer effect = Allocate(Rect{}, 0, mode, opacity);
    effect.samples = std::move(matte.values);
    effect.samples.resize(size_t(matte.rect.Width()) * size_t(matte.rect.Height()));  // as many as a matte holds
    LayerPixels& pixels = effect.layer.pixels;
    pixels.rect = matte.rect;
    pixels.unitAlpha = effect.samples.data();
    for (int c = 0; c < colourChannels; ++c) pixels.missingColour[size_t(c)] = colour[c];
    return effect;
}

EffectLayer PaintedEffect(const Matte& matte, const Canvas& paint, BlendMode mode, float opacity) {
    const int channels = paint.colourChannels();
    EffectLayer effect = Allocate(matte.rect, channels, mode, opacity);
    const Rect& rect = matte.rect;
    const int64_t width = rect.Width();
    for (int plane = 0; plane <= channels; ++plane) {
        float* out = PlaneOf(effect, plane);
        for (int32_t y = rect.top; y < rect.bottom; ++y) {
            float* row = out + size_t((int64_t(y) - rect.top) * width);
            for (int64_t i = 0; i < width; ++i) {
                const int32_t x = int32_t(rect.left + i);
                const float value = paint.rect().Contains(y, x) ? paint.Row(plane, y)[x - paint.rect().left] : 0.0f;
                // Only alpha takes the matte; colour stays unmultiplied. Paint alpha 0.5 under
                // matte 0.5 gives 0.25.
                row[i] = plane == channels ? value * matte.values[size_t((int64_t(y) - rect.top) * width + i)] : value;
            }
        }
    }
    return effect;
}

EffectLayer PaintedEffect(const Matte& matte, Canvas&& paint, BlendMode mode, float opacity) {
    const Rect& rect = matte.rect;
    const Rect& painted = paint.rect();
    const bool same = painted.top == rect.top && painted.left == rect.left && painted.bottom == rect.bottom &&
                      painted.right == rect.right;
    // Reuse needs identical rectangles, so that one index means the same pixel in both.
    if (!same || rect.Empty()) return PaintedEffect(matte, static_cast<const Canvas&>(paint), mode, opacity);
    const int channels = paint.colourChannels();
    const int64_t count = rect.Width() * rect.Height();
    // A canvas keeps each plane's rows one after another: the layer reads
    // its planes where they are, the alpha times the matte.
    float* alpha = paint.Row(channels, rect.top);
    // Changes the caller's canvas in place.
    for (int64_t i = 0; i < count; ++i) alpha[i] *= matte.values[size_t(i)];
    EffectLayer effect;
    LayerPixels& pixels = effect.layer.pixels;
    for (int c = 0; c < channels; ++c) pixels.unitColour[size_t(c)] = paint.Row(c, rect.top);
    pixels.unitAlpha = alpha;
    pixels.rect = rect;
    effect.layer.mode = mode;
    effect.layer.opacity = uint8_t(std::lround(std::clamp(opacity, 0.0f, 1.0f) * 255));
    effect.layer.clippedLayersFollow = false;
    // The pointers above were taken before this move, which hands over the canvas with its rows
    // where they are; `samples` stays empty.
    effect.paint = std::move(paint);
    return effect;
}

}  // namespace varnock::render
