#include "render/PathRaster.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace varnock::render {
namespace {

// Curves are cut into lines that stray at most this far from them, in
// pixels. The chords of a convex curve lie inside it and lose about 2/3 of
// their stray times their length: at 1/8 a circle of radius 10 comes out 1%
// small, at 1/32 a quarter of that, for twice the lines.
constexpr double kTolerance = 1.0 / 32;
// A curve across a hostile path's whole range would want millions of lines.
constexpr int64_t kMaxLinesPerCurve = 1024;

struct Point {
    double x = 0, y = 0;
};

// Work left for one mask, in pixels touched and lines drawn. A path that
// spends it (millions of knots or subpaths, which no editor makes for one
// mask) is drawn up to the shape that ran out; the shapes from there on are
// passed over.
class Budget {
public:
    explicit Budget(uint64_t units) : left_(units) {}
    bool Spend(uint64_t units) {
        if (units > left_) {
            left_ = 0;
            return false;
        }
        left_ -= units;
        return true;
    }

private:
    uint64_t left_;
};

int32_t ClampToInt32(double v) {
    if (!(v > INT32_MIN)) return INT32_MIN;
    if (!(v < INT32_MAX)) return INT32_MAX;
    return int32_t(v);
}

int32_t ClampToInt32(int64_t v) {
    return int32_t(std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, v)));
}

Rect Grow(const Rect& r, int32_t by) {
    return Rect{ClampToInt32(int64_t(r.top) - by), ClampToInt32(int64_t(r.left) - by),
                ClampToInt32(int64_t(r.bottom) + by), ClampToInt32(int64_t(r.right) + by)};
}

// The smallest rectangle that holds both.
Rect Span(const Rect& a, const Rect& b) {
    if (b.Empty()) return a;
    return Rect{std::min(a.top, b.top), std::min(a.left, b.left), std::max(a.bottom, b.bottom),
                std::max(a.right, b.right)};
}

uint64_t Pixels(const Rect& r) {
    return uint64_t(r.Width()) * uint64_t(r.Height());
}

// Exact-area coverage of a shape's edges over a rectangle, as font
// rasterisers make it: every line adds, in the cells of the rows it
// crosses, the signed height it covers there (split between the cell it
// lies in and the next by the area to its right); a running sum along each
// row then gives the winding number times the covered area of each pixel.
// Edges left of the rectangle count on its left edge, since they cover
// every pixel to their right; edges right of it count for nothing.
class Accumulator {
public:
    Accumulator(const Rect& rect, Budget& budget)
        : rect_(rect), width_(rect.Width()), height_(rect.Height()), stride_(width_ + 2), budget_(budget) {
        cells_.assign(size_t(stride_ * height_), 0.0f);
    }

    // A line in document pixels; false when the budget ran out.
    bool AddLine(Point a, Point b) {
        a.x -= rect_.left, a.y -= rect_.top;
        b.x -= rect_.left, b.y -= rect_.top;
        const double h = double(height_), w = double(width_);
        if (a.y == b.y || (a.y <= 0 && b.y <= 0) || (a.y >= h && b.y >= h)) return true;
        ClipY(a, b, h);
        ClipY(b, a, h);
        const double rows = std::ceil(std::max(a.y, b.y)) - std::floor(std::min(a.y, b.y));
        const double columns = std::min(w, std::fabs(b.x - a.x));
        if (!budget_.Spend(uint64_t(1 + 2 * rows + columns))) return false;
        // Pieces left and right of the rectangle go onto its edges.
        double cuts[4] = {0, 1, 1, 1};
        int count = 1;
        for (double edge : {0.0, w}) {
            if ((a.x < edge) != (b.x < edge)) cuts[count++] = (edge - a.x) / (b.x - a.x);
        }
        if (count == 3 && cuts[1] > cuts[2]) std::swap(cuts[1], cuts[2]);
        cuts[count] = 1;
        for (int i = 0; i < count; ++i) {
            Point p = At(a, b, cuts[i]), q = At(a, b, cuts[i + 1]);
            if (0.5 * (p.x + q.x) >= w) continue;
            p.x = std::clamp(p.x, 0.0, w);
            q.x = std::clamp(q.x, 0.0, w);
            Draw(p, q);
        }
        return true;
    }

    // Coverage of each pixel, non-zero winding, into `out` (width x height).
    void Coverage(std::vector<float>& out) const {
        out.resize(size_t(width_ * height_));
        for (int64_t y = 0; y < height_; ++y) {
            const float* row = cells_.data() + y * stride_;
            float* to = out.data() + y * width_;
            float sum = 0;
            for (int64_t x = 0; x < width_; ++x) {
                sum += row[x];
                to[x] = std::min(1.0f, std::fabs(sum));
            }
        }
    }

private:
    static Point At(const Point& a, const Point& b, double t) {
        if (t <= 0) return a;
        if (t >= 1) return b;
        return Point{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
    }

    // Moves `a` along the line to `b` onto the rectangle's rows.
    static void ClipY(Point& a, const Point& b, double h) {
        for (double limit : {0.0, h}) {
            if ((limit == 0 && a.y < 0) || (limit == h && a.y > h)) {
                a.x += (limit - a.y) * (b.x - a.x) / (b.y - a.y);
                a.y = limit;
            }
        }
    }

    // A line inside the rectangle: 0 <= x <= width, 0 <= y <= height.
    void Draw(Point p, Point q) {
        if (p.y == q.y) return;
        float direction = 1;
        if (p.y > q.y) {
            std::swap(p, q);
            direction = -1;
        }
        const double w = double(width_);
        const double dxdy = (q.x - p.x) / (q.y - p.y);
        double x = p.x;
        const int64_t first = int64_t(std::floor(p.y));
        const int64_t last = std::min<int64_t>(height_, int64_t(std::ceil(q.y)));
        for (int64_t y = std::max<int64_t>(0, first); y < last; ++y) {
            float* row = cells_.data() + y * stride_;
            const double dy = std::min(double(y + 1), q.y) - std::max(double(y), p.y);
            const double next = std::clamp(x + dxdy * dy, 0.0, w);
            const float d = float(dy) * direction;
            const double x0 = std::min(x, next), x1 = std::max(x, next);
            const double x0Floor = std::floor(x0), x1Ceil = std::ceil(x1);
            const int64_t i0 = int64_t(x0Floor), i1 = int64_t(x1Ceil);
            if (i1 <= i0 + 1) {
                // Within one cell: the area right of the line's middle.
                const float middle = float(0.5 * (x + next) - x0Floor);
                row[i0] += d - d * middle;
                row[i0 + 1] += d * middle;
            } else {
                const double s = 1 / (x1 - x0);
                const double x0Fraction = x0 - x0Floor;
                const double firstArea = 0.5 * s * (1 - x0Fraction) * (1 - x0Fraction);
                const double x1Fraction = x1 - x1Ceil + 1;
                const double lastArea = 0.5 * s * x1Fraction * x1Fraction;
                row[i0] += float(d * firstArea);
                if (i1 == i0 + 2) {
                    row[i0 + 1] += float(d * (1 - firstArea - lastArea));
                } else {
                    const double second = s * (1.5 - x0Fraction);
                    row[i0 + 1] += float(d * (second - firstArea));
                    for (int64_t i = i0 + 2; i < i1 - 1; ++i) row[i] += float(d * s);
                    const double beforeLast = second + double(i1 - i0 - 3) * s;
                    row[i1 - 1] += float(d * (1 - beforeLast - lastArea));
                }
                row[i1] += float(d * lastArea);
            }
            x = next;
        }
    }

    Rect rect_;
    int64_t width_, height_, stride_;
    Budget& budget_;
    std::vector<float> cells_;
};

// A cubic Bezier segment cut into lines. The error of n even steps is at
// most 3/4 M / n^2, M the larger second difference of the control points.
bool AddCubic(Accumulator& acc, const Rect& rect, Budget& budget, Point p0, Point p1, Point p2, Point p3) {
    if (!budget.Spend(1)) return false;
    const double minX = std::min({p0.x, p1.x, p2.x, p3.x}), maxX = std::max({p0.x, p1.x, p2.x, p3.x});
    const double minY = std::min({p0.y, p1.y, p2.y, p3.y}), maxY = std::max({p0.y, p1.y, p2.y, p3.y});
    if (maxY <= rect.top || minY >= rect.bottom || minX >= rect.right) return true;
    // Wholly left of the rectangle only its ends' heights count.
    if (maxX <= rect.left) return acc.AddLine(p0, p3);
    const double m = std::max(std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y),
                              std::hypot(p1.x - 2 * p2.x + p3.x, p1.y - 2 * p2.y + p3.y));
    const double wanted = std::ceil(std::sqrt(0.75 * m / kTolerance));
    const int64_t n = wanted >= double(kMaxLinesPerCurve) ? kMaxLinesPerCurve : std::max<int64_t>(1, int64_t(wanted));
    if (!budget.Spend(uint64_t(n))) return false;
    Point from = p0;
    for (int64_t i = 1; i <= n; ++i) {
        const double t = double(i) / double(n), u = 1 - t;
        const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, e = t * t * t;
        const Point to = i == n ? p3
                                : Point{a * p0.x + b * p1.x + c * p2.x + e * p3.x,
                                        a * p0.y + b * p1.y + c * p2.y + e * p3.y};
        if (!acc.AddLine(from, to)) return false;
        from = to;
    }
    return true;
}

bool Finite(const PathKnot& k) {
    return std::isfinite(k.anchorX) && std::isfinite(k.anchorY) && std::isfinite(k.inX) && std::isfinite(k.inY) &&
           std::isfinite(k.outX) && std::isfinite(k.outY);
}

bool Drawable(const PathSubpath& subpath) {
    return std::all_of(subpath.knots.begin(), subpath.knots.end(), Finite);
}

// Each knot's out control point leads to the next knot's in control point;
// a closed subpath runs back to its first knot the same way, an open one is
// closed by a straight line for filling.
bool AddSubpath(Accumulator& acc, const Rect& rect, Budget& budget, const PathSubpath& subpath) {
    const std::vector<PathKnot>& knots = subpath.knots;
    const size_t n = knots.size();
    for (size_t i = 0; i < n; ++i) {
        const PathKnot& k = knots[i];
        if (i + 1 == n && !subpath.closed) {
            return acc.AddLine({k.anchorX, k.anchorY}, {knots[0].anchorX, knots[0].anchorY});
        }
        const PathKnot& next = knots[(i + 1) % n];
        if (!AddCubic(acc, rect, budget, {k.anchorX, k.anchorY}, {k.outX, k.outY}, {next.inX, next.inY},
                      {next.anchorX, next.anchorY})) {
            return false;
        }
    }
    return true;
}

float Combine(PathOperation operation, float a, float b) {
    switch (operation) {
        case PathOperation::kSubtract: return a * (1 - b);
        case PathOperation::kIntersect: return a * b;
        case PathOperation::kExclude: return a + b - 2 * a * b;
        default: return a + b - a * b;
    }
}

// One shape (subpaths first..last-1, all but the first merged into it)
// filled over its bounding box within `rect` and combined into `values`.
// False when the budget ran out: `values` then holds the shapes before it.
bool DrawShape(const std::vector<PathSubpath>& subpaths, size_t first, size_t last, PathOperation operation,
               const Rect& rect, std::vector<float>& values, Budget& budget) {
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    uint64_t knots = 0;
    for (size_t i = first; i < last; ++i) {
        if (!Drawable(subpaths[i])) continue;
        for (const PathKnot& k : subpaths[i].knots) {
            minX = std::min({minX, k.anchorX, k.inX, k.outX});
            maxX = std::max({maxX, k.anchorX, k.inX, k.outX});
            minY = std::min({minY, k.anchorY, k.inY, k.outY});
            maxY = std::max({maxY, k.anchorY, k.inY, k.outY});
        }
        knots += subpaths[i].knots.size();
    }
    if (!budget.Spend(knots + 1)) return false;
    const Rect box = knots == 0 ? Rect{}
                                : Intersect(Rect{ClampToInt32(std::floor(minY)), ClampToInt32(std::floor(minX)),
                                                 ClampToInt32(std::ceil(maxY)), ClampToInt32(std::ceil(maxX))},
                                            rect);
    // Outside its box a shape covers nothing: only intersecting touches the
    // pixels there.
    const bool intersect = operation == PathOperation::kIntersect;
    if (!budget.Spend(2 * Pixels(box) + (intersect ? Pixels(rect) : 0))) return false;
    std::vector<float> shape;
    if (!box.Empty()) {
        Accumulator acc(box, budget);
        for (size_t i = first; i < last; ++i) {
            if (Drawable(subpaths[i]) && !AddSubpath(acc, box, budget, subpaths[i])) return false;
        }
        acc.Coverage(shape);
    }
    const int64_t width = rect.Width();
    if (intersect) {
        for (int64_t y = 0; y < rect.Height(); ++y) {
            for (int64_t x = 0; x < width; ++x) {
                if (!box.Contains(int32_t(rect.top + y), int32_t(rect.left + x))) values[size_t(y * width + x)] = 0;
            }
        }
    }
    const int64_t boxWidth = box.Width();
    for (int64_t y = 0; y < box.Height(); ++y) {
        float* to = values.data() + (int64_t(box.top) - rect.top + y) * width + (int64_t(box.left) - rect.left);
        const float* from = shape.data() + y * boxWidth;
        for (int64_t x = 0; x < boxWidth; ++x) to[x] = Combine(operation, to[x], from[x]);
    }
    return true;
}

uint8_t ToByte(float v) {
    return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

Rect PathBounds(const PsdVectorMask& mask) {
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const PathSubpath& subpath : mask.subpaths) {
        if (!Drawable(subpath)) continue;
        for (const PathKnot& k : subpath.knots) {
            minX = std::min({minX, k.anchorX, k.inX, k.outX});
            maxX = std::max({maxX, k.anchorX, k.inX, k.outX});
            minY = std::min({minY, k.anchorY, k.inY, k.outY});
            maxY = std::max({maxY, k.anchorY, k.inY, k.outY});
        }
    }
    if (!(minX <= maxX && minY <= maxY)) return Rect{};
    return Rect{ClampToInt32(std::floor(minY)), ClampToInt32(std::floor(minX)), ClampToInt32(std::ceil(maxY)),
                ClampToInt32(std::ceil(maxX))};
}

RasterMask RasteriseVectorMask(const PsdVectorMask& mask, const Rect& area, std::optional<uint8_t> density,
                               std::optional<double> feather) {
    RasterMask out;
    out.density = density;
    out.feather = feather;
    if (!mask.present || mask.Disabled()) {
        out.disabled = true;
        return out;
    }
    // Past the path's bounds every pixel holds the default: the feather's
    // reach around the area is kept only as far as the path lies in it.
    const Rect reached = Intersect(Grow(area, GaussianReach(feather.value_or(0))), PathBounds(mask));
    const Rect rect = area.Empty() ? Rect{} : Span(area, reached);
    out.top = rect.top, out.left = rect.left, out.bottom = rect.bottom, out.right = rect.right;
    const uint64_t pixels = Pixels(rect);
    if (pixels > SIZE_MAX / sizeof(float)) throw std::bad_alloc();

    float outside = mask.initialFill ? 1.0f : 0.0f;
    std::vector<float> values(size_t(pixels), outside);
    // Enough for every subpath of any mask an editor makes to be filled
    // over the whole rectangle dozens of times.
    Budget budget(64 * std::min<uint64_t>(pixels, uint64_t{1} << 40) + (uint64_t{1} << 26));
    const std::vector<PathSubpath>& subpaths = mask.subpaths;
    for (size_t first = 0, last = 0; first < subpaths.size(); first = last) {
        last = first + 1;
        while (last < subpaths.size() && subpaths[last].operation == PathOperation::kMerge) ++last;
        PathOperation operation = subpaths[first].operation;
        if (operation == PathOperation::kMerge) operation = PathOperation::kAdd;
        if (!DrawShape(subpaths, first, last, operation, rect, values, budget)) break;
        outside = Combine(operation, outside, 0);
    }
    if (mask.Inverted()) {
        for (float& v : values) v = 1 - v;
        outside = 1 - outside;
    }
    out.defaultColour = ToByte(outside);
    out.pixels.resize(values.size());
    std::transform(values.begin(), values.end(), out.pixels.begin(), ToByte);
    return out;
}

}  // namespace varnock::render
