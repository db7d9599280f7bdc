#include "render/EffectMattes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "render/Coverage.h"

namespace varnock::render {
namespace {

// Far beyond any squared distance within a matte, and still finite, so that
// the distance transform's intersections stay numbers.
constexpr double kFar = 1e20;
constexpr double kPi = 3.14159265358979323846;

double Clamp(double v, double lo, double hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }  // NaN is lo

float Unit(double v) { return float(Clamp(v, 0, 1)); }

// `r` grown by `grow` on every side and moved by (dy, dx), or an empty
// rectangle when the result leaves the 32-bit plane or holds more pixels
// than a buffer may.
Rect GrownRect(const Rect& r, int64_t grow, int64_t dy, int64_t dx) {
    const int64_t top = int64_t(r.top) - grow + dy, left = int64_t(r.left) - grow + dx;
    const int64_t bottom = int64_t(r.bottom) + grow + dy, right = int64_t(r.right) + grow + dx;
    const auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
    if (!fits(top) || !fits(left) || !fits(bottom) || !fits(right)) return Rect{};
    const Rect out{int32_t(top), int32_t(left), int32_t(bottom), int32_t(right)};
    if (out.Empty() || out.Width() > kMaxMattePixels / out.Height()) return Rect{};
    return out;
}

// A shape's rectangle that a matte can be made of: not empty, and of no
// more than kMaxMattePixels.
bool UsableRect(const Rect& r) { return !r.Empty() && r.Width() <= kMaxMattePixels / r.Height(); }

// A shape worth working on: its values cover its rectangle.
bool Usable(const Matte& shape) {
    return UsableRect(shape.rect) && shape.values.size() >= size_t(shape.rect.Width() * shape.rect.Height());
}

// The shape's alpha over `area` (which holds the shape's rectangle), 0
// beyond the shape; or, `inverted`, 1 - alpha and 1 beyond the shape.
Samples Place(const Matte& shape, const Rect& area, bool inverted, RowWorkers* workers) {
    const int64_t width = area.Width(), shapeWidth = shape.rect.Width();
    Samples out(size_t(width * area.Height()), inverted ? 1.0f : 0.0f);
    ForRows(workers, 0, int32_t(shape.rect.Height()), shapeWidth, [&](int32_t first, int32_t last) {
        for (int64_t y = first; y < last; ++y) {
            const float* from = shape.values.data() + y * shapeWidth;
            float* to = out.data() + (y + shape.rect.top - area.top) * width + (shape.rect.left - area.left);
            for (int64_t x = 0; x < shapeWidth; ++x) to[x] = inverted ? 1 - from[x] : from[x];
        }
    });
    return out;
}

// A pixel counts as covered, for distances, from this alpha on: the
// editor's strokes and spreads start at the faint outer pixels of an
// anti-aliased edge, not at its middle.
constexpr float kCovered = 0.15f;

// One line of the Felzenszwalb-Huttenlocher transform: out[q] is the least
// (q - p)^2 + f[p] over p, in time linear in n (the lower envelope of the
// parabolas rooted at each p).
void DistanceLine(const double* f, int64_t n, double* out, std::vector<int64_t>& roots, std::vector<double>& bounds) {
    roots.resize(size_t(n));
    bounds.resize(size_t(n) + 1);
    int64_t k = 0;
    roots[0] = 0;
    bounds[0] = -std::numeric_limits<double>::infinity();
    bounds[1] = std::numeric_limits<double>::infinity();
    for (int64_t q = 1; q < n; ++q) {
        const double fq = f[q] + double(q) * double(q);
        const auto meet = [&](int64_t p) { return (fq - (f[p] + double(p) * double(p))) / (2.0 * double(q - p)); };
        // bounds[0] is -infinity: the search stops at the first parabola.
        double s = meet(roots[size_t(k)]);
        while (s <= bounds[size_t(k)]) s = meet(roots[size_t(--k)]);
        ++k;
        roots[size_t(k)] = q;
        bounds[size_t(k)] = s;
        bounds[size_t(k) + 1] = std::numeric_limits<double>::infinity();
    }
    k = 0;
    for (int64_t q = 0; q < n; ++q) {
        while (bounds[size_t(k) + 1] < double(q)) ++k;
        const int64_t p = roots[size_t(k)];
        out[q] = double(q - p) * double(q - p) + f[p];
    }
}

// The Euclidean distance from each pixel's centre to the nearest centre of
// a pixel covered at least kCovered; kFar's root where there is none.
// Down the columns, then along the rows; the lines of each pass are
// independent, and go to the workers in bands.
Samples DistanceToCovered(const Samples& values, int64_t width, int64_t height, RowWorkers* workers) {
    Samples squared(values.size());
    struct Lines {
        explicit Lines(int64_t longest) : f(size_t(longest)), out(size_t(longest)) {}
        std::vector<double> f, out, bounds;
        std::vector<int64_t> roots;
    };
    const int64_t longest = std::max(width, height);
    ForRows(workers, 0, int32_t(width), height, [&](int32_t first, int32_t last) {
        Lines l(longest);
        for (int64_t x = first; x < last; ++x) {
            for (int64_t y = 0; y < height; ++y) l.f[size_t(y)] = values[size_t(y * width + x)] >= kCovered ? 0 : kFar;
            DistanceLine(l.f.data(), height, l.out.data(), l.roots, l.bounds);
            for (int64_t y = 0; y < height; ++y) squared[size_t(y * width + x)] = float(std::min(l.out[size_t(y)], kFar));
        }
    });
    ForRows(workers, 0, int32_t(height), width, [&](int32_t first, int32_t last) {
        Lines l(longest);
        for (int64_t y = first; y < last; ++y) {
            float* row = squared.data() + y * width;
            for (int64_t x = 0; x < width; ++x) l.f[size_t(x)] = row[x];
            DistanceLine(l.f.data(), width, l.out.data(), l.roots, l.bounds);
            for (int64_t x = 0; x < width; ++x) row[x] = float(std::sqrt(std::min(l.out[size_t(x)], kFar)));
        }
    });
    return squared;
}

// How far a pixel's centre lies outside the covered pixels' edge: half a
// pixel less than the distance between centres.
double EdgeDistance(float centres) { return double(centres) - 0.5; }

// A hard dilation by `radius` pixels, with anti-aliased edges: a pixel is
// covered by the part of it within `radius` of the edge, and never less
// than it was.
void Dilate(Samples& values, int64_t width, int64_t height, double radius, RowWorkers* workers) {
    if (!(radius > 0)) return;
    const Samples distance = DistanceToCovered(values, width, height, workers);
    // A covered pixel grows by the radius, so that a small radius changes
    // little; the others by the part of them that the radius reaches.
    ForSamples(workers, values.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            values[i] = distance[i] == 0 ? Unit(values[i] + radius)
                                         : std::max(values[i], Unit(radius + 0.5 - EdgeDistance(distance[i])));
    });
}

// How far each pixel's centre lies outside the shape's anti-aliased edge
// (negative within it), as the editor's strokes measure it: a chamfer
// distance whose steps (1, 0), (2, 1), (1, 1) and their mirrors weigh
// their length. Its ball is the sixteen-sided polygon through those
// directions, not a disc, so that a stroke around a round shape runs flat
// between them (at size 38 a pixel short of a disc halfway between (1, 0)
// and (2, 1)), inside as well as outside. A pixel that the shape covers by
// a, however faintly, starts 0.5 - a out whatever the edge's slant: the
// stroke follows the edge that the alpha stands for, and faint pixels
// along a diagonal edge reach as far as they would beside an edge on the
// grid. Two passes over the rows give each pixel the least over every
// covered pixel, in linear time. `values` and `distance` hold `height` rows.
void ChamferDistance(const float* values, int64_t width, int64_t height, float* distance) {
    const size_t count = size_t(width * height);
    for (size_t i = 0; i < count; ++i) {
        distance[i] = values[i] > 0 ? float(0.5 - Clamp(values[i], 0, 1)) : float(std::sqrt(kFar));
    }
    struct Step {
        int64_t dy, dx;
        float length;
    };
    // The steps from pixels already passed in a forward scan; the backward
    // scan takes them mirrored.
    const float kRoot2 = float(std::sqrt(2.0)), kRoot5 = float(std::sqrt(5.0));
    const Step steps[] = {{0, -1, 1.0f},     {-1, -1, kRoot2}, {-1, 0, 1.0f},     {-1, 1, kRoot2},
                          {-1, -2, kRoot5}, {-1, 2, kRoot5},  {-2, -1, kRoot5}, {-2, 1, kRoot5}};
    const auto relax = [&](int64_t y, int64_t x, int64_t sign) {
        float& d = distance[size_t(y * width + x)];
        for (const Step& s : steps) {
            const int64_t yy = y + sign * s.dy, xx = x + sign * s.dx;
            if (yy < 0 || yy >= height || xx < 0 || xx >= width) continue;
            d = std::min(d, distance[size_t(yy * width + xx)] + s.length);
        }
    };
    // Two pixels from every edge all the steps stay inside, and there the
    // steps from the rows already passed (all but the first) are taken for
    // the whole row at once, before the step along the row: the least of
    // the same sums, without the checks.
    int64_t offsets[8];
    for (size_t k = 0; k < 8; ++k) offsets[k] = steps[k].dy * width + steps[k].dx;
    Samples fromRowsPassed(size_t(std::max<int64_t>(width, 0)));
    const auto relaxRow = [&](int64_t y, int64_t sign) {
        const bool inside = y >= 2 && y < height - 2;
        if (!inside || width <= 4) {
            for (int64_t i = 0; i < width; ++i) relax(y, sign > 0 ? i : width - 1 - i, sign);
            return;
        }
        float* row = distance + y * width;
        float* least = fromRowsPassed.data();
        for (int64_t x = 2; x < width - 2; ++x) least[x] = row[x];
        for (size_t k = 1; k < 8; ++k) {
            const float* from = row + sign * offsets[k];
            const float length = steps[k].length;
            for (int64_t x = 2; x < width - 2; ++x) least[x] = std::min(least[x], from[x] + length);
        }
        const float along = steps[0].length;
        if (sign > 0) {
            for (int64_t x = 0; x < 2; ++x) relax(y, x, 1);
            for (int64_t x = 2; x < width - 2; ++x) row[x] = std::min(least[x], row[x - 1] + along);
            for (int64_t x = width - 2; x < width; ++x) relax(y, x, 1);
        } else {
            for (int64_t x = width - 1; x >= width - 2; --x) relax(y, x, -1);
            for (int64_t x = width - 3; x >= 2; --x) row[x] = std::min(least[x], row[x + 1] + along);
            for (int64_t x = 1; x >= 0; --x) relax(y, x, -1);
        }
    };
    for (int64_t y = 0; y < height; ++y) relaxRow(y, 1);
    for (int64_t y = height - 1; y >= 0; --y) relaxRow(y, -1);
}

// ChamferDistance wherever it is below `reach`; at least `reach` elsewhere.
// The scans run down the rows, one after another; on several threads the
// rows go in strips, each scanned with `margin` rows of its neighbours
// beyond it. A distance below the margin comes along steps that climb or
// fall a row for every pixel of length or more, so it never leaves those
// rows: the strip finds it as the whole image would, and where the whole
// image finds `reach` or more the strip, which sees fewer paths, does too.
Samples DistanceToEdge(const Samples& values, int64_t width, int64_t height, double reach, RowWorkers* workers) {
    Samples distance(values.size());
    const int64_t margin = int64_t(std::ceil(Clamp(reach, 0, kMaxEffectSize))) + 3;
    const int64_t threads = workers != nullptr ? workers->threads() : 1;
    const int64_t core = std::max<int64_t>(4 * margin, (height + threads - 1) / threads);
    if (threads <= 1 || core >= height) {
        ChamferDistance(values.data(), width, height, distance.data());
        return distance;
    }
    const int32_t strips = int32_t((height + core - 1) / core);
    ForRows(workers, 0, strips, width * core, [&](int32_t first, int32_t last) {
        Samples strip;
        for (int64_t s = first; s < last; ++s) {
            const int64_t top = s * core, bottom = std::min(height, top + core);
            const int64_t from = std::max<int64_t>(0, top - margin), to = std::min(height, bottom + margin);
            strip.resize(size_t((to - from) * width));
            ChamferDistance(values.data() + from * width, width, to - from, strip.data());
            std::copy(strip.begin() + (top - from) * width, strip.begin() + (bottom - from) * width,
                      distance.begin() + top * width);
        }
    });
    return distance;
}

// What the stroke's dilation of `before` by `radius` adds to it, added to
// `band` (kept to 1 when `capped`). The dilation covers a pixel by the part
// of it within `radius` of the shape's edge, and never less than it was.
void AddDilation(const Samples& before, int64_t width, int64_t height, double radius, bool capped, Samples& band,
                 RowWorkers* workers) {
    // Unit() of radius + 0.5 less a distance of that much or more is 0.
    const Samples distance = DistanceToEdge(before, width, height, radius + 0.5, workers);
    ForSamples(workers, band.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const float after = std::max(before[i], Unit(radius + 0.5 - distance[i]));
            const float added = band[i] + std::max(0.0f, after - before[i]);
            band[i] = capped ? std::min(1.0f, added) : added;
        }
    });
}

// The "precise" falloff: 1 within `spread` of the edge, then linear down to
// 0 at `size`.
void PreciseFalloff(Samples& values, int64_t width, int64_t height, double spread, double size,
                    RowWorkers* workers) {
    if (!(size > 0)) return;
    const Samples distance = DistanceToCovered(values, width, height, workers);
    const double ramp = size - spread;
    ForSamples(workers, values.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const double e = EdgeDistance(distance[i]);
            const double v = ramp > 0 ? (size + 0.5 - e) / (ramp + 1) : spread + 0.5 - e;
            values[i] = std::max(values[i], Unit(v));
        }
    });
}

// Range narrows the part of the glow that the (linear) contour spans: the
// glow reaches full strength at `range` percent of its falloff.
void ApplyRange(Samples& values, double range) {
    range = Clamp(range, 1, 100);
    if (range >= 100) return;
    const float scale = float(100 / range);
    for (float& v : values) v = std::min(1.0f, v * scale);
}

// The editor blurs a shadow or glow of size s with a box of width s twice
// over: a tent that reaches s - 1 pixels past the edge for a whole s (a
// Gaussian of about 0.41 s, which three box blurs of whole widths can only
// approach: at size 5 they give 1.83 for 2 and leave the soft edge's alpha
// 12 levels off). A width with a fraction weighs the two end taps by half
// that fraction each, so that the box stays centred.
struct BoxWidth {
    int64_t radius = 0;  // taps of weight 1 on each side of the centre
    double end = 0;      // the weight of the taps one further out
};

BoxWidth SplitWidth(double width) {
    BoxWidth b;
    if (!(width > 1)) return b;
    b.radius = int64_t(std::floor((width - 1) / 2));
    b.end = (width - double(2 * b.radius + 1)) / 2;
    return b;
}

// How far one box of `width` reaches past a value.
int64_t BoxReach(double width) {
    const BoxWidth b = SplitWidth(width);
    return b.radius + (b.end > 0 ? 1 : 0);
}

// One box blur of `width` over `len` values `stride` apart, `outside`
// beyond them, from running (prefix) sums: two lookups a value.
void BoxBlurLine(float* data, int64_t len, int64_t stride, double width, float outside, std::vector<double>& sums) {
    const BoxWidth b = SplitWidth(width);
    if (b.radius == 0 && b.end == 0) return;
    const int64_t pad = b.radius + 1;
    // sums[k]: the padded line's first k values (value j of the line is
    // padded value j + pad).
    sums.resize(size_t(len + 2 * pad + 1));
    sums[0] = 0;
    for (int64_t k = 0; k < len + 2 * pad; ++k) {
        const int64_t j = k - pad;
        sums[size_t(k + 1)] = sums[size_t(k)] + (j < 0 || j >= len ? double(outside) : double(data[j * stride]));
    }
    const auto value = [&](int64_t k) { return sums[size_t(k + 1)] - sums[size_t(k)]; };
    for (int64_t i = 0; i < len; ++i) {
        const int64_t k = i + pad;
        const double inner = sums[size_t(k + b.radius + 1)] - sums[size_t(k - b.radius)];
        data[i * stride] = float((inner + b.end * (value(k - b.radius - 1) + value(k + b.radius + 1))) / width);
    }
}

// The effect's blur of `size`: the box of that width along the rows and
// down the columns, twice.
void TentBlur(Samples& values, int64_t width, int64_t height, double size, float outside, RowWorkers* workers) {
    if (!(size > 1) || width <= 0 || height <= 0) return;
    for (int pass = 0; pass < 2; ++pass) {
        ForRowsThenColumns(workers, width, height,
                           [&](int64_t first, int64_t length, int64_t stride, std::vector<double>& sums) {
                               BoxBlurLine(values.data() + first, length, stride, size, outside, sums);
                           });
    }
}

// The effect's contour over its matte's values.
void ApplyContour(Samples& values, const Contour& contour, RowWorkers* workers) {
    if (contour.table.empty()) return;
    ForSamples(workers, values.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) values[i] = contour.At(values[i]);
    });
}

struct Split {
    double spread = 0, blur = 0, sigma = 0;
    int64_t reach = 0;  // how far the spread and blur carry the shape
};

// `spread` percent of `size` is a hard dilation, the rest a blur.
Split SplitSize(double size, double spread) {
    Split s;
    size = Clamp(size, 0, kMaxEffectSize);
    s.spread = size * Clamp(spread, 0, 100) / 100;
    s.blur = size - s.spread;
    s.sigma = EffectBlurSigma(s.blur);
    s.reach = int64_t(std::ceil(s.spread)) + 1 + std::max<int64_t>(2 * BoxReach(s.blur), GaussianReach(s.sigma));
    return s;
}

// Where the light's angle and the distance move a shadow: away from the
// light, y downwards.
void ShadowOffset(const ShadowGeometry& g, int64_t* dy, int64_t* dx) {
    const double distance = Clamp(g.distance, 0, kMaxEffectDistance);
    const double angle = std::isfinite(g.angle) ? std::fmod(g.angle, 360.0) * kPi / 180 : 0;
    // Whole pixels, halves away from zero: 5 pixels at 120 degrees move the
    // shadow 3 right (2.5) and 4 down. The cosine of 120 degrees comes out
    // a hair under one half, so the products are rounded to 1e-9 first.
    const auto whole = [](double v) { return int64_t(std::lround(std::round(v * 1e9) / 1e9)); };
    *dx = whole(-distance * std::cos(angle));
    *dy = whole(distance * std::sin(angle));
}

// The spread (or choke) and blur of the shape, or of its inverse, over
// `area`; `precise` takes the glow's linear falloff instead of a blur.
Samples SpreadAndBlur(const Matte& shape, const Rect& area, bool inverted, const Split& split, bool precise,
                      RowWorkers* workers) {
    Samples values = Place(shape, area, inverted, workers);
    const int64_t width = area.Width(), height = area.Height();
    if (precise) {
        PreciseFalloff(values, width, height, split.spread, split.spread + split.blur, workers);
    } else {
        Dilate(values, width, height, split.spread, workers);
        // Inside the shape (the inverse) the tent is not borne out yet: an
        // inner glow of size 4 comes out several levels too strong with it.
        if (inverted) {
            GaussianBlur(values, width, height, split.sigma, 1.0f, workers);
        } else {
            TentBlur(values, width, height, split.blur, 0.0f, workers);
        }
    }
    return values;
}

// The part of `values` (over `area`) that lies within the shape, read `dy`,
// `dx` pixels up and left of each pixel (1 beyond `area`), times the shape's
// alpha; or, `complement`, 1 less it.
Matte WithinShape(const Matte& shape, const Samples& values, const Rect& area, int64_t dy, int64_t dx,
                  bool complement, RowWorkers* workers) {
    Matte m;
    m.rect = shape.rect;
    const int64_t width = shape.rect.Width();
    m.values.resize(size_t(width * shape.rect.Height()));
    ForRows(workers, 0, int32_t(shape.rect.Height()), width, [&](int32_t first, int32_t last) {
        for (int64_t y = first; y < last; ++y) {
            const int64_t sy = y + shape.rect.top - dy;
            for (int64_t x = 0; x < width; ++x) {
                const int64_t sx = x + shape.rect.left - dx;
                float v = 1;
                if (sy >= area.top && sy < area.bottom && sx >= area.left && sx < area.right)
                    v = values[size_t((sy - area.top) * area.Width() + (sx - area.left))];
                if (complement) v = 1 - v;
                const size_t i = size_t(y * width + x);
                m.values[i] = v * shape.values[i];
            }
        }
    });
    return m;
}

}  // namespace

namespace {

bool KeepsAll(const Rect& rect, const Rect& area) {
    const Rect kept = Intersect(rect, area);
    return kept.top == rect.top && kept.left == rect.left && kept.bottom == rect.bottom && kept.right == rect.right;
}

}  // namespace

Matte Matte::Within(const Rect& area) && {
    if (KeepsAll(rect, area)) return std::move(*this);
    return static_cast<const Matte&>(*this).Within(area);
}

Matte Matte::Within(const Rect& area) const& {
    if (KeepsAll(rect, area)) return *this;
    const Rect kept = Intersect(rect, area);
    Matte out;
    out.rect = kept;
    const int64_t width = kept.Width();
    out.values.resize(size_t(width) * size_t(kept.Height()));
    for (int32_t y = kept.top; y < kept.bottom; ++y) {
        const float* from = values.data() + size_t((int64_t(y) - rect.top) * rect.Width() + (int64_t(kept.left) - rect.left));
        std::copy(from, from + width, out.values.data() + size_t(int64_t(y) - kept.top) * size_t(width));
    }
    return out;
}

float Matte::At(int32_t y, int32_t x) const {
    if (!rect.Contains(y, x)) return 0;
    return values[size_t((int64_t(y) - rect.top) * rect.Width() + (int64_t(x) - rect.left))];
}

// Inner shadows and glows: fitted to the editor's composites, a Gaussian of
// about 0.4 s for a size s.
double EffectBlurSigma(double size) { return size > 0 ? size * 0.4 : 0; }

int64_t EffectReach(double size, double spread) {
    // The precise technique and strokes reach the size itself, plus one.
    const int64_t whole = int64_t(std::ceil(Clamp(size, 0, kMaxEffectSize))) + 1;
    return std::max(SplitSize(size, spread).reach, whole);
}

Rect DropShadowRect(const Rect& shape, const ShadowGeometry& geometry) {
    if (!UsableRect(shape)) return Rect{};
    const Rect area = GrownRect(shape, SplitSize(geometry.size, geometry.spread).reach, 0, 0);
    int64_t dy = 0, dx = 0;
    ShadowOffset(geometry, &dy, &dx);
    const Rect moved = GrownRect(area, 0, dy, dx);
    return area.Empty() ? Rect{} : moved;
}

Matte DropShadowMatte(const Matte& shape, const ShadowGeometry& geometry, RowWorkers* workers) {
    if (!Usable(shape)) return Matte{};
    const Split split = SplitSize(geometry.size, geometry.spread);
    const Rect area = GrownRect(shape.rect, split.reach, 0, 0);
    Matte m;
    m.rect = DropShadowRect(shape.rect, geometry);
    if (m.rect.Empty()) return Matte{};
    m.values = SpreadAndBlur(shape, area, false, split, false, workers);
    ApplyContour(m.values, geometry.contour, workers);
    return m;
}

Matte InnerShadowMatte(const Matte& shape, const ShadowGeometry& geometry, RowWorkers* workers) {
    if (!Usable(shape)) return Matte{};
    const Split split = SplitSize(geometry.size, geometry.spread);
    const Rect area = GrownRect(shape.rect, split.reach, 0, 0);
    if (area.Empty()) return Matte{};
    int64_t dy = 0, dx = 0;
    ShadowOffset(geometry, &dy, &dx);
    // The light shines past the shape's edge onto its inside: the inverse
    // choked, blurred and moved away from the light, within the shape.
    Samples values = SpreadAndBlur(shape, area, true, split, false, workers);
    ApplyContour(values, geometry.contour, workers);
    return WithinShape(shape, values, area, dy, dx, false, workers);
}

Rect OuterGlowRect(const Rect& shape, const GlowGeometry& geometry) {
    if (!UsableRect(shape)) return Rect{};
    const Split split = SplitSize(geometry.size, geometry.spread);
    const int64_t grow = geometry.precise ? int64_t(std::ceil(split.spread + split.blur)) + 1 : split.reach;
    return GrownRect(shape, grow, 0, 0);
}

Matte OuterGlowMatte(const Matte& shape, const GlowGeometry& geometry, RowWorkers* workers) {
    if (!Usable(shape)) return Matte{};
    const Split split = SplitSize(geometry.size, geometry.spread);
    Matte m;
    m.rect = OuterGlowRect(shape.rect, geometry);
    if (m.rect.Empty()) return Matte{};
    m.values = SpreadAndBlur(shape, m.rect, false, split, geometry.precise, workers);
    ApplyRange(m.values, geometry.range);
    ApplyContour(m.values, geometry.contour, workers);
    return m;
}

Matte InnerGlowMatte(const Matte& shape, const GlowGeometry& geometry, RowWorkers* workers) {
    if (!Usable(shape)) return Matte{};
    const Split split = SplitSize(geometry.size, geometry.spread);
    const int64_t grow = geometry.precise ? int64_t(std::ceil(split.spread + split.blur)) + 1 : split.reach;
    const Rect area = GrownRect(shape.rect, grow, 0, 0);
    if (area.Empty()) return Matte{};
    // The edge's glow is the inverse choked and blurred; the centre's is
    // what that leaves.
    Samples values = SpreadAndBlur(shape, area, true, split, geometry.precise, workers);
    ApplyRange(values, geometry.range);
    // The contour maps the glow itself: from the centre, what the edge's
    // leaves.
    if (!geometry.contour.table.empty()) {
        ForSamples(workers, values.size(), [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                float& v = values[i];
                v = geometry.fromCentre ? 1 - geometry.contour.At(1 - v) : geometry.contour.At(v);
            }
        });
    }
    return WithinShape(shape, values, area, 0, 0, geometry.fromCentre, workers);
}

float Contour::At(float value) const {
    if (table.size() < 2) return value;
    const float last = float(table.size() - 1);
    const float at = Unit(value) * last;
    const size_t below = size_t(std::min(std::floor(at), last - 1));
    const float part = at - float(below);
    return table[below] + (table[below + 1] - table[below]) * part;
}

Matte SatinMatte(const Matte& shape, const SatinGeometry& geometry, const Contour& contour, RowWorkers* workers) {
    if (!Usable(shape)) return Matte{};
    const double size = Clamp(geometry.size, 0, kMaxEffectSize);
    ShadowGeometry light;
    light.angle = geometry.angle;
    light.distance = Clamp(geometry.distance, 0, kMaxEffectSize);
    int64_t dy = 0, dx = 0;
    ShadowOffset(light, &dy, &dx);
    // The blur is the shadows' tent; past its reach the copies are 0.
    const Rect area = GrownRect(shape.rect, 2 * BoxReach(size) + 1, 0, 0);
    if (area.Empty()) return Matte{};
    const int64_t width = area.Width();
    Samples blurred = Place(shape, area, false, workers);
    TentBlur(blurred, width, area.Height(), size, 0.0f, workers);
    const auto blurredAt = [&](int64_t y, int64_t x) {
        if (y < area.top || y >= area.bottom || x < area.left || x >= area.right) return 0.0f;
        return blurred[size_t((y - area.top) * width + (x - area.left))];
    };
    Matte m;
    m.rect = shape.rect;
    const int64_t shapeWidth = shape.rect.Width();
    m.values.resize(size_t(shapeWidth * shape.rect.Height()));
    ForRows(workers, shape.rect.top, shape.rect.bottom, shapeWidth, [&](int32_t top, int32_t bottom) {
        for (int64_t y = top; y < bottom; ++y) {
            for (int64_t x = shape.rect.left; x < shape.rect.right; ++x) {
                const size_t i = size_t((y - shape.rect.top) * shapeWidth + (x - shape.rect.left));
                float v = contour.At(std::fabs(blurredAt(y - dy, x - dx) - blurredAt(y + dy, x + dx)));
                if (geometry.invert) v = 1 - v;
                m.values[i] = v * shape.values[i];
            }
        }
    });
    return m;
}

namespace {

// The width of a bevel's slope: its size, or half of it for the embosses,
// whose slope runs across the edge, half each side. At least a pixel.
double SlopeWidth(const BevelGeometry& g) {
    const double size = Clamp(g.size, 0, kMaxEffectSize);
    const bool across = g.style == BevelStyle::kEmboss || g.style == BevelStyle::kPillowEmboss;
    return std::max(1.0, across ? std::ceil(size / 2) : size);
}

// How far past the shape's edge the surface's slope can change: the tent's
// reach, and a pixel for the slope's difference (within EffectReach).
int64_t SlopeReach(double width) { return 2 * BoxReach(width) + 1; }

// The surface's height over `area`, 0..1, as the technique raises it: the
// shape blurred by the slope's width; or (chisel hard) a straight slope of
// that width, by the distance from the edge, its middle on the edge.
Samples SurfaceHeight(const Matte& shape, const Rect& area, const BevelGeometry& g, RowWorkers* workers) {
    const double width = SlopeWidth(g);
    const int64_t w = area.Width(), h = area.Height();
    Samples height = Place(shape, area, false, workers);
    if (g.technique == BevelTechnique::kSmooth) {
        TentBlur(height, w, h, width, 0.0f, workers);
        return height;
    }
    const Samples outside = DistanceToCovered(height, w, h, workers);
    const Samples inside = DistanceToCovered(Place(shape, area, true, workers), w, h, workers);
    ForSamples(workers, height.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            // How far within the edge (outside: a negative distance).
            const double within = outside[i] == 0 ? EdgeDistance(inside[i]) : -EdgeDistance(outside[i]);
            height[i] = Unit(0.5 + within / width);
        }
    });
    return height;
}

// The light on the surface, 0..1, 0.5 where it is flat: the cosine of the
// angle between its normal and the light, with the flat surface's cosine
// (the altitude's sine) at 0.5, facing the light full on at 1, and facing
// away at 0. The slope is the height's central difference times the
// slope's width and the depth; down turns it over.
Samples LightOnSurface(const Samples& height, int64_t w, int64_t h, const BevelGeometry& g, RowWorkers* workers) {
    const double azimuth = std::isfinite(g.angle) ? g.angle * kPi / 180 : 0;
    const double altitude = Clamp(g.altitude, 0, 90) * kPi / 180;
    const double lx = std::cos(altitude) * std::cos(azimuth), ly = -std::cos(altitude) * std::sin(azimuth);
    const double lz = std::sin(altitude);
    const double steepness = SlopeWidth(g) * Clamp(g.depth, 1, 1000) / 100 * (g.up ? 1 : -1);
    const auto at = [&](int64_t y, int64_t x) {
        y = std::clamp<int64_t>(y, 0, h - 1);
        x = std::clamp<int64_t>(x, 0, w - 1);
        return double(height[size_t(y * w + x)]);
    };
    Samples light(height.size());
    ForRows(workers, 0, int32_t(h), w, [&](int32_t top, int32_t bottom) {
        for (int64_t y = top; y < bottom; ++y) {
            for (int64_t x = 0; x < w; ++x) {
                const double nx = -steepness * (at(y, x + 1) - at(y, x - 1)) / 2;
                const double ny = -steepness * (at(y + 1, x) - at(y - 1, x)) / 2;
                const double cosine = (nx * lx + ny * ly + lz) / std::sqrt(nx * nx + ny * ny + 1);
                double v = cosine < lz && !(lz > 0) ? 0 : 0.5;
                if (cosine > lz) v = lz < 1 ? 0.5 + 0.5 * (cosine - lz) / (1 - lz) : 0.5;
                if (cosine < lz && lz > 0) v = 0.5 * std::max(0.0, cosine) / lz;
                light[size_t(y * w + x)] = float(v);
            }
        }
    });
    return light;
}

}  // namespace

Rect BevelRect(const Rect& shape, const BevelGeometry& geometry) {
    if (!UsableRect(shape)) return Rect{};
    if (geometry.style == BevelStyle::kInnerBevel) return shape;
    return GrownRect(shape, SlopeReach(SlopeWidth(geometry)), 0, 0);
}

BevelMattes BevelMatte(const Matte& shape, const BevelGeometry& geometry, const Contour& gloss, const Contour& contour,
                       RowWorkers* workers) {
    if (!Usable(shape)) return BevelMattes{};
    const Rect area = GrownRect(shape.rect, SlopeReach(SlopeWidth(geometry)), 0, 0);
    if (area.Empty()) return BevelMattes{};
    const int64_t w = area.Width(), h = area.Height();
    Samples height = SurfaceHeight(shape, area, geometry, workers);
    ForSamples(workers, height.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) height[i] = contour.At(height[i]);
    });
    // The pillow's surface sinks to the edge from both sides: within the
    // shape it rises as the emboss's does, outside it the same slope is
    // turned over, each side lit as its own.
    const bool pillow = geometry.style == BevelStyle::kPillowEmboss;
    Samples light = LightOnSurface(height, w, h, geometry, workers);
    TentBlur(light, w, h, Clamp(geometry.soften, 0, kMaxEffectSize), 0.5f, workers);
    Samples turned;
    if (pillow) {
        BevelGeometry over = geometry;
        over.up = !geometry.up;
        turned = LightOnSurface(height, w, h, over, workers);
        TentBlur(turned, w, h, Clamp(geometry.soften, 0, kMaxEffectSize), 0.5f, workers);
    }
    BevelMattes out;
    const Rect rect = geometry.style == BevelStyle::kInnerBevel ? shape.rect : area;
    for (Matte* m : {&out.highlight, &out.shadow}) {
        m->rect = rect;
        m->values.assign(size_t(rect.Width()) * size_t(rect.Height()), 0.0f);
    }
    ForRows(workers, rect.top, rect.bottom, rect.Width(), [&](int32_t top, int32_t bottom) {
        for (int32_t y = top; y < bottom; ++y) {
            for (int32_t x = rect.left; x < rect.right; ++x) {
                const float alpha = shape.At(y, x);
                const size_t at = size_t((int64_t(y) - area.top) * w + (int64_t(x) - area.left));
                const size_t i = size_t((int64_t(y) - rect.top) * rect.Width() + (int64_t(x) - rect.left));
                // How much of the pixel each lit side takes.
                const float inside = geometry.style == BevelStyle::kOuterBevel ? 0.0f
                                     : geometry.style == BevelStyle::kInnerBevel || pillow ? alpha
                                                                                           : 1.0f;
                const float outside = geometry.style == BevelStyle::kOuterBevel || pillow ? 1 - alpha : 0.0f;
                const float v = gloss.At(light[at]);
                const float u = pillow ? gloss.At(turned[at]) : v;
                out.highlight.values[i] = inside * std::max(0.0f, 2 * v - 1) + outside * std::max(0.0f, 2 * u - 1);
                out.shadow.values[i] = inside * std::max(0.0f, 1 - 2 * v) + outside * std::max(0.0f, 1 - 2 * u);
            }
        }
    });
    return out;
}

namespace {

// How far a stroke of `size` (clamped) reaches outside the shape's edge.
double StrokeOutside(double size, StrokePosition position) {
    return position == StrokePosition::kOutside ? size : position == StrokePosition::kCentre ? size / 2 : 0;
}

}  // namespace

Rect StrokeRect(const Rect& shape, double size, StrokePosition position) {
    if (!UsableRect(shape)) return Rect{};
    const double outside = StrokeOutside(Clamp(size, 0, kMaxEffectSize), position);
    return GrownRect(shape, int64_t(std::ceil(outside)) + 1, 0, 0);
}

Matte StrokeMatte(const Matte& shape, double size, StrokePosition position, RowWorkers* workers) {
    if (!Usable(shape)) return Matte{};
    size = Clamp(size, 0, kMaxEffectSize);
    const double outside = StrokeOutside(size, position);
    const double inside = size - outside;
    Matte m;
    m.rect = StrokeRect(shape.rect, size, position);
    if (m.rect.Empty()) return Matte{};
    const int64_t width = m.rect.Width(), height = m.rect.Height();
    // Outside: what the dilation adds to the shape; inside: what a dilation
    // of the inverse takes from it. The inverse reads 1 beyond the shape's
    // rectangle, so the band never leaves it.
    m.values.assign(size_t(width * height), 0.0f);
    if (outside > 0) AddDilation(Place(shape, m.rect, false, workers), width, height, outside, false, m.values, workers);
    if (inside > 0) AddDilation(Place(shape, m.rect, true, workers), width, height, inside, true, m.values, workers);
    return m;
}

}  // namespace varnock::render
