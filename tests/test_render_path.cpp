// Vector masks rasterised into coverage: exact areas on pixel edges and
// across them, curves, the subpath operations, initial fill, inversion,
// hostile paths; and, on the shared corpus, against the rendering that the
// editor stored beside the path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "psd/PsdDocument.h"
#include "render/PathRaster.h"
#include "tests/TestSupport.h"

namespace varnock::test {
namespace {

using render::RasteriseVectorMask;
using render::RasterMask;
using render::Rect;

namespace fs = std::filesystem;

PathKnot Corner(double x, double y) {
    PathKnot k;
    k.anchorX = k.inX = k.outX = x;
    k.anchorY = k.inY = k.outY = y;
    return k;
}

PathSubpath Polygon(std::vector<std::pair<double, double>> points, PathOperation operation = PathOperation::kAdd,
                    bool closed = true) {
    PathSubpath s;
    s.closed = closed;
    s.operation = operation;
    for (auto [x, y] : points) s.knots.push_back(Corner(x, y));
    return s;
}

// Clockwise on screen (y down), as the editor draws a rectangle.
PathSubpath Square(double left, double top, double right, double bottom, PathOperation operation = PathOperation::kAdd) {
    return Polygon({{left, top}, {right, top}, {right, bottom}, {left, bottom}}, operation);
}

// A circle of four cubic arcs, each control point kappa r along the tangent.
PathSubpath Circle(double cx, double cy, double r) {
    const double k = 0.5522847498307936 * r;
    PathSubpath s;
    s.closed = true;
    const double points[4][6] = {
        // anchor x, y; tangent (direction of travel) x, y
        {cx + r, cy, 0, 1},
        {cx, cy + r, -1, 0},
        {cx - r, cy, 0, -1},
        {cx, cy - r, 1, 0},
    };
    for (const auto& p : points) {
        PathKnot knot;
        knot.anchorX = p[0], knot.anchorY = p[1];
        knot.inX = p[0] - k * p[2], knot.inY = p[1] - k * p[3];
        knot.outX = p[0] + k * p[2], knot.outY = p[1] + k * p[3];
        s.knots.push_back(knot);
    }
    return s;
}

PsdVectorMask Mask(std::vector<PathSubpath> subpaths, bool initialFill = false, uint32_t flags = 0) {
    PsdVectorMask m;
    m.present = true;
    m.flags = flags;
    m.initialFill = initialFill;
    m.subpaths = std::move(subpaths);
    return m;
}

int At(const RasterMask& m, int32_t x, int32_t y) {
    return m.pixels[size_t((int64_t(y) - m.top) * (int64_t(m.right) - m.left) + (int64_t(x) - m.left))];
}

const Rect kArea{0, 0, 16, 16};

TEST(VectorMaskRaster, ExactCoverageOfEachPixel) {
    struct Case {
        const char* what;
        PsdVectorMask mask;
        std::function<double(int, int)> want;  // coverage of pixel (x, y), 0..1
        int defaultColour;
    };
    auto inside = [](int x, int y, int l, int t, int r, int b) { return x >= l && x < r && y >= t && y < b; };
    // Pixels 2..5 covered whole; a half-pixel offset covers 3..5 whole,
    // the edge pixels 2 and 6 half, the corners a quarter.
    auto half = [](int v) { return v == 2 || v == 6 ? 0.5 : v > 2 && v < 6 ? 1.0 : 0.0; };
    const Case cases[] = {
        {"square on pixel edges", Mask({Square(2, 2, 6, 6)}),
         [&](int x, int y) { return inside(x, y, 2, 2, 6, 6) ? 1.0 : 0.0; }, 0},
        {"square offset by half a pixel", Mask({Square(2.5, 2.5, 6.5, 6.5)}),
         [&](int x, int y) { return half(x) * half(y); }, 0},
        {"triangle: the diagonal's pixels are halves", Mask({Polygon({{0, 0}, {8, 0}, {0, 8}})}),
         [](int x, int y) { return x + y < 7 ? 1.0 : x + y == 7 ? 0.5 : 0.0; }, 0},
        {"open subpath closed by a straight line", Mask({Polygon({{0, 0}, {8, 0}, {0, 8}}, PathOperation::kAdd, false)}),
         [](int x, int y) { return x + y < 7 ? 1.0 : x + y == 7 ? 0.5 : 0.0; }, 0},
        {"counter-clockwise fills the same", Mask({Polygon({{2, 2}, {2, 6}, {6, 6}, {6, 2}})}),
         [&](int x, int y) { return inside(x, y, 2, 2, 6, 6) ? 1.0 : 0.0; }, 0},
        {"initial fill, square subtracted", Mask({Square(2, 2, 6, 6, PathOperation::kSubtract)}, true),
         [&](int x, int y) { return inside(x, y, 2, 2, 6, 6) ? 0.0 : 1.0; }, 255},
        {"inverted", Mask({Square(2, 2, 6, 6)}, false, 0x01),
         [&](int x, int y) { return inside(x, y, 2, 2, 6, 6) ? 0.0 : 1.0; }, 255},
        {"inverted initial fill, nothing else", Mask({}, true, 0x01), [](int, int) { return 0.0; }, 0},
        {"outside the area", Mask({Square(20, 2, 30, 6), Square(-30, -30, -1, 40)}), [](int, int) { return 0.0; }, 0},
        {"one knot", Mask({Polygon({{3, 3}})}), [](int, int) { return 0.0; }, 0},
        {"zero area: there and back", Mask({Polygon({{1, 1}, {9, 7}, {1, 1}, {9, 7}})}), [](int, int) { return 0.0; }, 0},
        {"no knots", Mask({PathSubpath{}}), [](int, int) { return 0.0; }, 0},
        {"wider than the area on both sides", Mask({Square(-1e6, 3, 1e6, 5)}),
         [&](int, int y) { return y >= 3 && y < 5 ? 1.0 : 0.0; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RasterMask m = RasteriseVectorMask(c.mask, kArea);
        EXPECT_FALSE(m.disabled);
        ASSERT_EQ(m.pixels.size(), 256u);
        EXPECT_EQ(m.defaultColour, c.defaultColour);
        int wrong = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const int want = int(std::lround(c.want(x, y) * 255));
                if (std::abs(At(m, x, y) - want) > 1 && ++wrong <= 4) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << At(m, x, y) << ", want " << want;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(VectorMaskRaster, SubpathOperationsAgainstTheShapesBefore) {
    // A: 0..8, B: 4..12 on both axes. Pixels only in A, in both, only in B,
    // in neither.
    struct Case {
        PathOperation operation;
        int onlyA, both, onlyB, neither;
    };
    const Case cases[] = {
        {PathOperation::kAdd, 255, 255, 255, 0},      {PathOperation::kSubtract, 255, 0, 0, 0},
        {PathOperation::kIntersect, 0, 255, 0, 0},    {PathOperation::kExclude, 255, 0, 255, 0},
        {PathOperation::kMerge, 255, 255, 255, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.operation));
        const RasterMask m = RasteriseVectorMask(Mask({Square(0, 0, 8, 8), Square(4, 4, 12, 12, c.operation)}), kArea);
        EXPECT_EQ(At(m, 1, 1), c.onlyA);
        EXPECT_EQ(At(m, 5, 5), c.both);
        EXPECT_EQ(At(m, 10, 10), c.onlyB);
        EXPECT_EQ(At(m, 14, 1), c.neither);
    }
    // A hole: the inner subpath runs the other way. Merged into the outer
    // one it cancels its winding; added as a shape of its own it does not.
    PathSubpath hole = Polygon({{4, 4}, {4, 8}, {8, 8}, {8, 4}}, PathOperation::kMerge);
    EXPECT_EQ(At(RasteriseVectorMask(Mask({Square(0, 0, 12, 12), hole}), kArea), 5, 5), 0);
    hole.operation = PathOperation::kAdd;
    EXPECT_EQ(At(RasteriseVectorMask(Mask({Square(0, 0, 12, 12), hole}), kArea), 5, 5), 255);
    // Intersecting empties everything outside the shape, past the area too.
    const RasterMask intersected =
        RasteriseVectorMask(Mask({Square(2, 2, 6, 6, PathOperation::kIntersect)}, true), kArea);
    EXPECT_EQ(At(intersected, 3, 3), 255);
    EXPECT_EQ(At(intersected, 10, 10), 0);
    EXPECT_EQ(intersected.defaultColour, 0);
    // Shapes in order: (A subtract B) add B gives the union back.
    const RasterMask ordered = RasteriseVectorMask(
        Mask({Square(0, 0, 8, 8), Square(4, 4, 12, 12, PathOperation::kSubtract), Square(4, 4, 12, 12)}), kArea);
    EXPECT_EQ(At(ordered, 5, 5), 255);
}

TEST(VectorMaskRaster, CircleAreaWithinHalfAPercent) {
    const Rect area{0, 0, 64, 64};
    for (double r : {10.0, 13.3, 30.0}) {
        SCOPED_TRACE(r);
        const RasterMask m = RasteriseVectorMask(Mask({Circle(32.25, 31.6, r)}), area);
        double sum = 0;
        for (uint8_t v : m.pixels) sum += v / 255.0;
        // Four cubic arcs stray from the circle by 0.027% of r.
        EXPECT_NEAR(sum, M_PI * r * r, 0.005 * M_PI * r * r);
        EXPECT_EQ(At(m, 32, 32), 255);
        EXPECT_EQ(At(m, 0, 0), 0);
    }
}

TEST(VectorMaskRaster, DisabledOrAbsentHidesNothingAndParametersPassThrough) {
    PsdVectorMask disabled = Mask({Square(2, 2, 6, 6)}, false, 0x04);
    EXPECT_TRUE(RasteriseVectorMask(disabled, kArea).disabled);
    EXPECT_TRUE(RasteriseVectorMask(PsdVectorMask{}, kArea).disabled);

    // The rectangle is the area grown by the feather's reach, so that the
    // blur reads the path near the area's edges, as far as the path goes.
    const RasterMask feathered = RasteriseVectorMask(Mask({Square(-10, 2, 6, 6)}), kArea, 128, 2.0);
    const int32_t reach = render::GaussianReach(2.0);
    ASSERT_GT(reach, 0);
    ASSERT_LT(reach, 10);
    EXPECT_EQ(feathered.left, -reach);
    EXPECT_EQ(feathered.top, 0);
    EXPECT_EQ(feathered.bottom, 16);
    EXPECT_EQ(feathered.right, 16);
    EXPECT_EQ(At(feathered, -reach, 3), 255);
    EXPECT_EQ(feathered.density, 128);
    EXPECT_EQ(feathered.feather, 2.0);
    // And the compositor's coverage takes it as it takes a raster mask.
    auto coverage = render::MaskCoverage::Make(RasteriseVectorMask(Mask({Square(2, 2, 6, 6)}), kArea), kArea, kArea);
    ASSERT_TRUE(coverage);
    EXPECT_FLOAT_EQ(coverage->At(3, 3), 1.0f);
    EXPECT_FLOAT_EQ(coverage->At(8, 8), 0.0f);
    EXPECT_FLOAT_EQ(coverage->At(100, 100), 0.0f);
}

// Past the path's bounds the mask is its default: the raster holds the
// area and no more of the feather's reach around it than the path's bounds
// take, and the coverage the compositor makes of it is what a raster over
// the whole reach gives.
TEST(VectorMaskRaster, KeepsToThePathsBounds) {
    struct Case {
        const char* what;
        PsdVectorMask mask;
        Rect area;
        double feather;
        size_t atMost;  // pixels: the rectangle that holds the area and the path
    } cases[] = {
        {"a 2 x 2 layer in a small square, feathered by 1000", Mask({Square(10, 10, 20, 20)}), Rect{14, 14, 16, 16},
         1000, 10 * 10},
        {"a layer beside the square", Mask({Square(10, 10, 20, 20)}), Rect{12, 22, 14, 26}, 4, 10 * 16},
        {"inverted", Mask({Square(10, 10, 20, 20)}, false, 0x01), Rect{8, 8, 12, 12}, 3, 12 * 12},
        {"filled from the start, with a circle", Mask({Circle(15, 15, 4.5)}, true), Rect{9, 11, 14, 21}, 2.5, 11 * 11},
        {"subtracted from the start", Mask({Square(10, 10, 20, 20, PathOperation::kSubtract)}, true),
         Rect{9, 9, 12, 12}, 2, 11 * 11},
        {"a path past the feather's reach", Mask({Square(500, 500, 510, 510)}), Rect{0, 0, 4, 4}, 3, 4 * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RasterMask m = RasteriseVectorMask(c.mask, c.area, std::nullopt, c.feather);
        EXPECT_LE(m.pixels.size(), c.atMost);
        ASSERT_TRUE(m.top <= c.area.top && m.left <= c.area.left && m.bottom >= c.area.bottom &&
                    m.right >= c.area.right);
        // The same path over the whole reach, by hand: the raster with its
        // default all round it.
        const int32_t reach = render::GaussianReach(c.feather);
        const Rect whole{c.area.top - reach, c.area.left - reach, c.area.bottom + reach, c.area.right + reach};
        RasterMask full = m;
        full.top = whole.top, full.left = whole.left, full.bottom = whole.bottom, full.right = whole.right;
        full.pixels.assign(size_t(whole.Width() * whole.Height()), m.defaultColour);
        for (int32_t y = m.top; y < m.bottom; ++y) {
            for (int32_t x = m.left; x < m.right; ++x) {
                if (whole.Contains(y, x)) {
                    full.pixels[size_t((y - whole.top) * whole.Width() + (x - whole.left))] = uint8_t(At(m, x, y));
                }
            }
        }
        const auto kept = render::MaskCoverage::Make(m, c.area, c.area);
        const auto reference = render::MaskCoverage::Make(full, c.area, c.area);
        ASSERT_TRUE(kept && reference);
        for (int32_t y = c.area.top; y < c.area.bottom; ++y) {
            for (int32_t x = c.area.left; x < c.area.right; ++x) {
                EXPECT_NEAR(kept->At(y, x), reference->At(y, x), 1e-6) << x << "," << y;
            }
        }
    }
}

TEST(VectorMaskRaster, HostilePathsAreBounded) {
    const Rect area{0, 0, 64, 64};
    std::mt19937 random(7);
    std::uniform_real_distribution<double> across(-2000, 2000);
    // A million knots of wild curves crossing the area.
    PathSubpath wild;
    wild.closed = true;
    for (int i = 0; i < 1000000; ++i) {
        PathKnot k;
        k.anchorX = across(random), k.anchorY = across(random);
        k.inX = across(random), k.inY = across(random);
        k.outX = across(random), k.outY = across(random);
        wild.knots.push_back(k);
    }
    // A million subpaths, each over the whole area.
    std::vector<PathSubpath> many(1000000, Square(-1, -1, 65, 65, PathOperation::kExclude));
    // Knots that are not numbers draw nothing.
    PathSubpath nan = Square(1, 1, 5, 5);
    nan.knots[2].outX = NAN;
    for (PsdVectorMask* mask : {new PsdVectorMask(Mask({std::move(wild)})), new PsdVectorMask(Mask(std::move(many))),
                                new PsdVectorMask(Mask({nan}))}) {
        const RasterMask m = RasteriseVectorMask(*mask, area);
        delete mask;
        EXPECT_EQ(m.pixels.size(), 64u * 64u);
    }
}

// ---------------------------------------------------------------------------
// The corpus: the editor stores beside a vector mask its rendering as the
// layer's mask channel (-2, flagged as made from other data).

const fs::path kCorpus = VARNOCK_CORPUS_DIR;

struct Difference {
    double mean = 0;
    int max = 0;
    int p99 = 0;
    int64_t count = 0;
};

Difference Compare(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& theirs) {
    Difference d;
    std::vector<int64_t> histogram(256);
    const size_t n = std::min(ours.size(), theirs.size());
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const int e = std::abs(int(ours[i]) - int(theirs[i]));
        sum += e;
        d.max = std::max(d.max, e);
        ++histogram[size_t(e)];
    }
    d.count = int64_t(n);
    d.mean = n ? sum / double(n) : 0;
    int64_t seen = 0;
    for (int e = 0; e < 256; ++e) {
        seen += histogram[size_t(e)];
        if (double(seen) >= 0.99 * double(n)) {
            d.p99 = e;
            break;
        }
    }
    return d;
}

std::vector<fs::path> CorpusFiles() {
    std::vector<fs::path> files;
    if (!fs::exists(kCorpus / "files")) return files;
    for (const auto& entry : fs::recursive_directory_iterator(kCorpus / "files")) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Masks whose stored rendering the editor did not make, or made of a path
// too small for a 99th percentile to mean more than the largest difference.
struct Known {
    const char* file;
    int p99;
    const char* why;
};
const Known kKnown[] = {
    {"test__write__vector__expected.psd", 9, "rendered by the library that wrote the file"},
    {"testsuite__psd__src__crash-8a15.psd", 7, "8 x 8 pixels: the 99th percentile is the largest"},
};

TEST(VectorMaskCorpus, MatchesTheStoredRendering) {
    const std::vector<fs::path> files = CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus at " << kCorpus << ": the comparison with stored renderings does not run";
    int compared = 0;
    for (const fs::path& file : files) {
        PsdDocument document;
        document.full = true;
        document.readMasks = true;
        document.maxLayerPixels = 1 << 26;  // one file declares a 3.6 GB image
        if (!document.Load(file.string().c_str())) continue;
        for (int32_t i = 0; i < document.layerCount; ++i) {
            const PsdLayer& layer = document.layers[i];
            const PsdMask& stored = layer.mask;
            if (!layer.vectorMask.present || !stored.present || !stored.FromOtherData() || !stored.decoded) continue;
            if (stored.plane.empty() || stored.RelativeToLayer()) continue;
            const Rect rect{stored.top, stored.left, stored.bottom, stored.right};
            const RasterMask ours = RasteriseVectorMask(layer.vectorMask, rect);
            if (ours.disabled) continue;
            ASSERT_EQ(ours.pixels.size(), stored.plane.size());
            const Difference d = Compare(ours.pixels, stored.plane);
            int p99 = 4;
            for (const Known& known : kKnown) {
                if (file.filename() == known.file) p99 = known.p99;
            }
            SCOPED_TRACE(file.filename().string() + " record " + std::to_string(i));
            EXPECT_LE(d.mean, 1.0);
            EXPECT_LE(d.p99, p99);
            EXPECT_EQ(ours.defaultColour, stored.defaultColour);
            ++compared;
        }
    }
    std::cout << compared << " stored renderings of vector masks compared" << std::endl;
}

}  // namespace
}  // namespace varnock::test
