/*
 * Gives canvases their sample memory and translates rows between stored bytes and 0..1 floats. A
 * new or copied canvas sets its rectangle and channel count first, since Take sizes the block from
 * Count(). The block then moves with its owner or passes to another canvas through Overwritten.
 * The row conversions work on plain arrays and touch no canvas.
 */
#include "render/Canvas.h"

#include <algorithm>
#include <cstring>
#include <new>


namespace varnock::render {

Rect Intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom),
           std::min(a.right, b.right)};
    // Disjoint inputs leave crossed edges: rows 0..10 against 20..30 give top 20, bottom 10. The
    // zero rectangle replaces them.
    if (r.Empty()) return Rect{};
    return r;
}

Canvas::Canvas(const Rect& rect, int colourChannels)
    : rect_(rect.Empty() ? Rect{} : rect), colourChannels_(colourChannels) {
    // Rectangles of 2^31 on a side would wrap the product: refuse them as
    // memory that cannot be had.
    uint64_t pixels = uint64_t(rect_.Width()) * uint64_t(rect_.Height());
    if (pixels > SIZE_MAX / sizeof(float) / size_t(colourChannels + 1)) throw std::bad_alloc();
    Take(true);
}

void Canvas::Take(bool zeroed) {
    if (Count() == 0) return;
    const size_t bytes = Count() * sizeof(float);
    samples_ = std::unique_ptr<float, SamplesFree>(static_cast<float*>(TakeSamples(bytes, zeroed)), SamplesFree{bytes});
    capacity_ = Count();
}

Canvas Canvas::Overwritten(Canvas&& recycled, const Rect& rect, int colourChannels) {
    Canvas canvas;
    canvas.rect_ = rect.Empty() ? Rect{} : rect;
    canvas.colourChannels_ = colourChannels;
    const uint64_t pixels = uint64_t(canvas.rect_.Width()) * uint64_t(canvas.rect_.Height());
    // The size test comes first because Count() would wrap on a huge rectangle and could then seem
    // to fit.
    if (pixels <= SIZE_MAX / sizeof(float) / size_t(colourChannels + 1) && recycled.samples_ &&
        canvas.Count() <= recycled.capacity_) {
        canvas.samples_ = std::move(recycled.samples_);
        // The full capacity goes along, so a block of 100 samples reused for 40 can later serve
        // 100 again.
        canvas.capacity_ = recycled.capacity_;
        // Moving the samples out leaves the rectangle behind; the reset keeps `recycled` from
        // claiming rows it no longer holds.
        recycled = Canvas();
        return canvas;
    }
    recycled = Canvas();
    return Canvas(rect, colourChannels);
}

Canvas::Canvas(const Canvas& other) : rect_(other.rect_), colourChannels_(other.colourChannels_) {
    Take(false);
    if (Count() > 0) std::memcpy(samples_.get(), other.samples_.get(), Count() * sizeof(float));
}

Canvas& Canvas::operator=(const Canvas& other) {
    // The copy is complete before the old samples go, so a failed allocation leaves this canvas as
    // it was.
    if (this != &other) *this = Canvas(other);
    return *this;
}

void SamplesToUnit(const uint8_t* stored, int64_t count, int depth, float* out) {
    if (depth == 16) {
        for (int64_t i = 0; i < count; ++i) {
            out[i] = float((unsigned(stored[2 * i]) << 8) | stored[2 * i + 1]) / 65535.0f;
        }
    } else if (depth == 32) {
        for (int64_t i = 0; i < count; ++i) {
            const uint8_t* b = stored + 4 * i;
            // Shifts give the same value on a host of either byte order.
            uint32_t bits = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
            float v;
            std::memcpy(&v, &bits, sizeof v);
            out[i] = v > 0 ? std::min(v, 1.0f) : 0.0f;  // NaN fails v > 0
        }
    } else {
        for (int64_t i = 0; i < count; ++i) out[i] = float(stored[i]) / 255.0f;
    }
}

void ClampToUnit(const float* values, int64_t count, float* out) {
    for (int64_t i = 0; i < count; ++i) {
        const float v = values[i];
        out[i] = v > 0 ? std::min(v, 1.0f) : 0.0f;  // NaN fails v > 0
    }
}

void UnitToSamples(const float* unit, int64_t count, int depth, uint8_t* stored) {
    auto scaled = [](float v, float top) {
        float clamped = v > 0 ? std::min(v, 1.0f) : 0.0f;  // NaN fails v > 0
        // Adding a half before truncating rounds to nearest: at depth 8, 0.5 becomes 127.5 + 0.5
        // and is stored as 128, while 1.0 becomes 255.5 and stays 255.
        return uint32_t(clamped * top + 0.5f);
    };
    for (int64_t i = 0; i < count; ++i) {
        if (depth == 16) {
            uint32_t v = scaled(unit[i], 65535.0f);
            stored[2 * i] = uint8_t(v >> 8);
            stored[2 * i + 1] = uint8_t(v);
        } else if (depth == 32) {
            uint32_t bits;
            std::memcpy(&bits, &unit[i], sizeof bits);
            for (int b = 0; b < 4; ++b) stored[4 * i + b] = uint8_t(bits >> (24 - 8 * b));
        } else {
            stored[i] = uint8_t(scaled(unit[i], 255.0f));
        }
    }
}

}  // namespace varnock::render
