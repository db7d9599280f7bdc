#include "render/Effects.h"

#include <algorithm>
#include <cmath>

namespace varnock::render {
namespace {

// Effects' planes are float samples, the compositor's widest form, so that
// a 16-bit document's effects keep their precision.
constexpr int kEffectDepth = 32;
constexpr size_t kSampleBytes = 4;

// The samples for `channels` colour planes (none for one colour) and alpha
// over `rect`, and a layer that reads them.
EffectLayer Allocate(const Rect& rect, int channels, BlendMode mode, float opacity) {
    EffectLayer effect;
    const size_t count = size_t(rect.Width()) * size_t(rect.Height());
    effect.samples.resize(count * kSampleBytes * size_t(channels + 1));
    LayerPixels& pixels = effect.layer.pixels;
    pixels.rect = rect;
    pixels.depth = kEffectDepth;
    for (int c = 0; c < channels; ++c) pixels.colour[size_t(c)] = effect.samples.data() + size_t(c) * count * kSampleBytes;
    pixels.alpha = effect.samples.data() + size_t(channels) * count * kSampleBytes;
    effect.layer.mode = mode;
    effect.layer.opacity = uint8_t(std::lround(std::clamp(opacity, 0.0f, 1.0f) * 255));
    effect.layer.clippedLayersFollow = false;
    return effect;
}

uint8_t* PlaneOf(EffectLayer& effect, int plane) {
    const LayerPixels& pixels = effect.layer.pixels;
    const uint8_t* at = plane < 4 && pixels.colour[size_t(plane)] != nullptr ? pixels.colour[size_t(plane)] : pixels.alpha;
    return const_cast<uint8_t*>(at);
}

}  // namespace

Matte ShapeMatte(const Layer& layer) {
    Matte matte;
    const LayerPixels& pixels = layer.pixels;
    matte.rect = pixels.rect;
    const int64_t width = matte.rect.Width();
    matte.values.assign(size_t(width) * size_t(matte.rect.Height()), 1.0f);
    std::vector<MaskCoverage> masks;
    for (const RasterMask* mask : layer.masks) {
        if (mask == nullptr) continue;
        if (auto coverage = MaskCoverage::Make(*mask, pixels.rect, pixels.rect)) masks.push_back(std::move(*coverage));
    }
    const size_t bytes = size_t(pixels.depth == 16 ? 2 : pixels.depth == 32 ? 4 : 1);
    for (int32_t y = matte.rect.top; y < matte.rect.bottom; ++y) {
        const size_t row = size_t(int64_t(y) - matte.rect.top) * size_t(width);
        float* out = matte.values.data() + row;
        if (pixels.alpha != nullptr) SamplesToUnit(pixels.alpha + row * bytes, width, pixels.depth, out);
        for (const MaskCoverage& mask : masks) mask.MultiplyRow(y, matte.rect.left, width, out);
    }
    return matte;
}

EffectLayer SolidEffect(const Matte& matte, const float* colour, int colourChannels, BlendMode mode, float opacity) {
    EffectLayer effect = Allocate(matte.rect, 0, mode, opacity);
    for (int c = 0; c < colourChannels; ++c) effect.layer.pixels.missingColour[size_t(c)] = colour[c];
    const int64_t count = matte.rect.Width() * matte.rect.Height();
    UnitToSamples(matte.values.data(), count, kEffectDepth, const_cast<uint8_t*>(effect.layer.pixels.alpha));
    return effect;
}

EffectLayer PaintedEffect(const Matte& matte, const Canvas& paint, BlendMode mode, float opacity) {
    const int channels = paint.colourChannels();
    EffectLayer effect = Allocate(matte.rect, channels, mode, opacity);
    const Rect& rect = matte.rect;
    const int64_t width = rect.Width();
    std::vector<float> row(static_cast<size_t>(width));
    for (int plane = 0; plane <= channels; ++plane) {
        uint8_t* out = PlaneOf(effect, plane);
        for (int32_t y = rect.top; y < rect.bottom; ++y) {
            for (int64_t i = 0; i < width; ++i) {
                const int32_t x = int32_t(rect.left + i);
                const float value = paint.rect().Contains(y, x) ? paint.Row(plane, y)[x - paint.rect().left] : 0.0f;
                row[size_t(i)] = plane == channels ? value * matte.values[size_t((int64_t(y) - rect.top) * width + i)]
                                                   : value;
            }
            UnitToSamples(row.data(), width, kEffectDepth, out + size_t((int64_t(y) - rect.top) * width) * kSampleBytes);
        }
    }
    return effect;
}

EffectLayer PaintedEffect(const Matte& matte, Canvas&& paint, BlendMode mode, float opacity) {
    const Rect& rect = matte.rect;
    const Rect& painted = paint.rect();
    const bool same = painted.top == rect.top && painted.left == rect.left && painted.bottom == rect.bottom &&
                      painted.right == rect.right;
    if (!same || rect.Empty()) return PaintedEffect(matte, static_cast<const Canvas&>(paint), mode, opacity);
    const int channels = paint.colourChannels();
    const int64_t count = rect.Width() * rect.Height();
    // A canvas keeps each plane's rows one after another: a plane is read,
    // and rewritten as the samples a layer reads, in place.
    float* alpha = paint.Row(channels, rect.top);
    for (int64_t i = 0; i < count; ++i) alpha[i] *= matte.values[size_t(i)];
    EffectLayer effect;
    LayerPixels& pixels = effect.layer.pixels;
    for (int plane = 0; plane <= channels; ++plane) {
        float* values = paint.Row(plane, rect.top);
        uint8_t* samples = reinterpret_cast<uint8_t*>(values);
        UnitToSamples(values, count, kEffectDepth, samples);
        if (plane < channels) {
            pixels.colour[size_t(plane)] = samples;
        } else {
            pixels.alpha = samples;
        }
    }
    pixels.rect = rect;
    pixels.depth = kEffectDepth;
    effect.layer.mode = mode;
    effect.layer.opacity = uint8_t(std::lround(std::clamp(opacity, 0.0f, 1.0f) * 255));
    effect.layer.clippedLayersFollow = false;
    effect.paint = std::move(paint);
    return effect;
}

}  // namespace varnock::render
