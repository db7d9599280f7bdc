#pragma once
// Rectangles on the document and planes of float samples over them.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "render/SamplePool.h"

namespace varnock::render {

// Edges as the layer records store them: top and left inside, bottom and
// right outside, in document pixels.
struct Rect {
    int32_t top = 0, left = 0, bottom = 0, right = 0;

    int64_t Width() const { return right > left ? int64_t(right) - left : 0; }
    int64_t Height() const { return bottom > top ? int64_t(bottom) - top : 0; }
    bool Empty() const { return Width() == 0 || Height() == 0; }
    bool Contains(int32_t y, int32_t x) const { return y >= top && y < bottom && x >= left && x < right; }
};
[[nodiscard]] Rect Intersect(const Rect& a, const Rect& b);

// Gives a canvas's samples back to the pool.
struct SamplesFree {
    size_t bytes = 0;
    void operator()(float* p) const { GiveSamples(p, bytes); }
};

// `colourChannels` planes of colour (the document's own: 1 grey, 3 RGB,
// 4 CMYK as stored), then one of alpha, each row-major over `rect`. Samples
// are 0..1 floats, colour straight (not premultiplied by alpha): 24 bits of
// mantissa hold a 16-bit document's samples exactly. Every row stands alone,
// so that threads may take rows apart.
class Canvas {
public:
    Canvas() = default;
    // A transparent canvas: every sample 0. Throws std::bad_alloc. The
    // samples come from the pool (SamplePool.h), or as fresh pages, zero
    // already, which cost nothing until written.
    Canvas(const Rect& rect, int colourChannels);
    // A canvas of `rect` over the samples of `recycled` when they hold
    // enough (a fresh one when not): its samples are then as they were, for
    // a caller that writes every one. Fresh pages cost a fault each.
    static Canvas Overwritten(Canvas&& recycled, const Rect& rect, int colourChannels);
    Canvas(const Canvas& other);
    Canvas& operator=(const Canvas& other);
    Canvas(Canvas&&) noexcept = default;
    Canvas& operator=(Canvas&&) noexcept = default;

    const Rect& rect() const { return rect_; }
    int colourChannels() const { return colourChannels_; }
    int alphaPlane() const { return colourChannels_; }
    bool empty() const { return rect_.Empty(); }

    // Row `y` (a document row inside rect) of `plane`, from rect.left.
    float* Row(int plane, int32_t y) { return samples_.get() + Offset(plane, y); }
    const float* Row(int plane, int32_t y) const { return samples_.get() + Offset(plane, y); }

private:
    size_t Offset(int plane, int32_t y) const {
        size_t width = size_t(rect_.Width());
        return (size_t(plane) * size_t(rect_.Height()) + size_t(int64_t(y) - rect_.top)) * width;
    }

    Rect rect_;
    int colourChannels_ = 0;
    void Take(bool zeroed);
    size_t Count() const { return size_t(rect_.Width()) * size_t(rect_.Height()) * size_t(colourChannels_ + 1); }

    std::unique_ptr<float, SamplesFree> samples_;
    size_t capacity_ = 0;  // samples held, Count() or more
};

// One row of stored samples (big-endian, as DecodePlane gives them) to 0..1:
// depth 8 over 255, 16 over 65535, 32 the float itself clamped (NaN is 0).
void SamplesToUnit(const uint8_t* stored, int64_t count, int depth, float* out);
// A row of float samples read as a stored 32-bit one reads: clamped to
// 0..1, NaN 0.
void ClampToUnit(const float* values, int64_t count, float* out);
// And back, for output through the reader's colour conversions: clamped to
// 0..1 and rounded to nearest at depth 8 and 16 (NaN is 0); the float
// itself at 32.
void UnitToSamples(const float* unit, int64_t count, int depth, uint8_t* stored);

}  // namespace varnock::render
