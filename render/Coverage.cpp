#include "render/Coverage.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace varnock::render {
namespace {

// The editor offers feathers up to 1000 pixels; more only costs memory.
constexpr double kMaxSigma = 1000;

// Radii of three box blurs whose sequence has the variance of a Gaussian of
// `sigma`: widths wl and wl+2 (both odd), as many of each as bring
// 12 sigma^2 = sum(w^2 - 1) nearest. Where two counts are as near (a whole
// sigma of 1 or 2: variances 2/3 or 4/3 for 1, 10/3 or 14/3 for 2), the
// wider boxes: the editor's feather of 2 pixels reads as a Gaussian of
// about 2.1.
std::array<int32_t, 3> BoxRadii(double sigma) {
    sigma = std::min(sigma, kMaxSigma);
    double ideal = std::sqrt(4 * sigma * sigma + 1);
    int32_t wl = int32_t(std::floor(ideal));
    if (wl % 2 == 0) --wl;
    int32_t wu = wl + 2;
    double m = (12 * sigma * sigma - 3.0 * wl * wl - 12.0 * wl - 9) / (-4.0 * wl - 4);
    int32_t smaller = int32_t(std::ceil(m - 0.5));
    std::array<int32_t, 3> radii{};
    for (int i = 0; i < 3; ++i) radii[i] = ((i < smaller ? wl : wu) - 1) / 2;
    return radii;
}

// One box blur of radius r over `len` values `stride` apart, beyond which
// every value is `outside`: a running sum, one add and one subtract a value.
void BoxBlurLine(float* data, int64_t len, int64_t stride, int32_t r, float outside, std::vector<double>& line) {
    line.resize(size_t(len));
    for (int64_t i = 0; i < len; ++i) line[size_t(i)] = data[i * stride];
    auto at = [&](int64_t i) { return i < 0 || i >= len ? double(outside) : line[size_t(i)]; };
    double sum = 0;
    for (int64_t i = -r; i <= r; ++i) sum += at(i);
    const double width = 2.0 * r + 1;
    for (int64_t i = 0; i < len; ++i) {
        data[i * stride] = float(sum / width);
        sum += at(i + r + 1) - at(i - r);
    }
}

int32_t ClampToInt32(int64_t v) {
    return int32_t(std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, v)));
}

Rect MaskRect(const RasterMask& mask, const Rect& layerRect) {
    int64_t dy = mask.positionRelativeToLayer ? layerRect.top : 0;
    int64_t dx = mask.positionRelativeToLayer ? layerRect.left : 0;
    return Rect{ClampToInt32(mask.top + dy), ClampToInt32(mask.left + dx), ClampToInt32(mask.bottom + dy),
                ClampToInt32(mask.right + dx)};
}

Rect Grow(const Rect& r, int32_t by) {
    return Rect{ClampToInt32(int64_t(r.top) - by), ClampToInt32(int64_t(r.left) - by),
                ClampToInt32(int64_t(r.bottom) + by), ClampToInt32(int64_t(r.right) + by)};
}

}  // namespace

int32_t GaussianReach(double sigma) {
    if (!(sigma > 0)) return 0;
    auto radii = BoxRadii(sigma);
    return radii[0] + radii[1] + radii[2];
}

void GaussianBlur(Samples& values, int64_t width, int64_t height, double sigma, float outside, RowWorkers* workers) {
    if (!(sigma > 0) || width <= 0 || height <= 0) return;
    for (int32_t r : BoxRadii(sigma)) {
        if (r == 0) continue;
        ForRowsThenColumns(workers, width, height,
                           [&](int64_t first, int64_t length, int64_t stride, std::vector<double>& sums) {
                               BoxBlurLine(values.data() + first, length, stride, r, outside, sums);
                           });
    }
}

std::optional<MaskCoverage> MaskCoverage::Make(const RasterMask& mask, const Rect& layerRect, const Rect& area) {
    if (mask.disabled) return std::nullopt;
    MaskCoverage c;
    const Rect stored = MaskRect(mask, layerRect);
    c.outside_ = float(mask.defaultColour) / 255.0f;

    // A feather spreads the mask past its rectangle, and brings in values
    // from past the area's edges: keep the area grown by the blur's reach,
    // beyond which the blur reads the default colour. Pixels within the
    // reach of that edge may come out wrong; the area's own cannot.
    const double sigma = mask.feather.value_or(0);
    const int32_t reach = stored.Empty() ? 0 : GaussianReach(sigma);
    const Rect kept = Intersect(Grow(stored, reach), Grow(area, reach));
    // The blur runs along the rows first, then down the columns (box blurs
    // commute). Rows outside the stored rectangle hold the default and stay
    // so; of the rows blurred, only the area's columns are kept, and only
    // those are blurred downwards: the work follows the stored rows and the
    // area's columns, not the square of a reach that a feather of 1000
    // pixels makes 3000.
    const Rect columns = reach > 0 ? Intersect(kept, Rect{kept.top, area.left, kept.bottom, area.right}) : kept;
    c.rect_ = columns;
    const int64_t width = c.rect_.Width();
    c.values_.assign(size_t(width * c.rect_.Height()), c.outside_);
    const Rect copied = Intersect(stored, kept);
    // Rows past the stored pixels keep the default; the row count bounds
    // the products below by the pixels' size.
    const uint64_t storedWidth = uint64_t(stored.Width());
    const uint64_t storedRows = storedWidth ? mask.pixels.size() / storedWidth + 1 : 0;
    std::vector<float> line(size_t(kept.Width()));
    std::vector<double> scratch;
    const std::array<int32_t, 3> radii = reach > 0 ? BoxRadii(sigma) : std::array<int32_t, 3>{};
    for (int32_t y = copied.top; y < copied.bottom && width > 0; ++y) {
        const uint64_t row = uint64_t(int64_t(y) - stored.top);
        if (row >= storedRows) break;
        std::fill(line.begin(), line.end(), c.outside_);
        for (int32_t x = copied.left; x < copied.right; ++x) {
            const uint64_t from = row * storedWidth + uint64_t(int64_t(x) - stored.left);
            if (from >= mask.pixels.size()) break;
            line[size_t(int64_t(x) - kept.left)] = float(mask.pixels[from]) / 255.0f;
        }
        for (int32_t r : radii) {
            if (r > 0) BoxBlurLine(line.data(), int64_t(line.size()), 1, r, c.outside_, scratch);
        }
        std::copy_n(line.begin() + (int64_t(c.rect_.left) - kept.left), width,
                    c.values_.begin() + (int64_t(y) - c.rect_.top) * width);
    }
    for (int32_t r : radii) {
        if (r == 0) continue;
        for (int64_t x = 0; x < width; ++x) BoxBlurLine(c.values_.data() + x, c.rect_.Height(), width, r, c.outside_, scratch);
    }

    // Density scales the mask's effect: at d, a hidden pixel shows 1 - d.
    if (mask.density) {
        float d = float(*mask.density) / 255.0f;
        auto apply = [d](float v) { return 1 - d * (1 - v); };
        for (float& v : c.values_) v = apply(v);
        c.outside_ = apply(c.outside_);
    }
    return c;
}

float MaskCoverage::At(int32_t y, int32_t x) const {
    if (!rect_.Contains(y, x)) return outside_;
    return values_[size_t((int64_t(y) - rect_.top) * rect_.Width() + (int64_t(x) - rect_.left))];
}

void MaskCoverage::MultiplyRow(int32_t y, int32_t x0, int64_t count, float* row) const {
    for (int64_t i = 0; i < count; ++i) row[i] *= At(y, int32_t(x0 + i));
}

}  // namespace varnock::render
