// What rendering costs on small files that ask for much: many effects on a
// fill over the whole canvas, groups nested deep, an effect moved far away.
// Memory follows what can show: the canvases, one per open group, and the
// effect being drawn, never every effect at once nor a matte or a canvas
// past the document. The peaks are the child's resident set (not checked
// under sanitizers, which keep memory of their own).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/EffectBuilder.h"
#include "tests/PsdBuilder.h"
#include "tests/TestSupport.h"

namespace varnock::test {
namespace {

namespace fs = std::filesystem;

Layer PassThroughGroup(const std::string& name) {
    Layer group = MakeLayer(0, 0, 0, 0, name, {});
    group.blendKey = "pass";
    return With(group, SectionDividerBlock(1, "pass"));
}

// A solid fill that stores no pixels: (0, 128, 255) over the whole canvas.
Layer CanvasFill() {
    Layer fill = MakeLayer(0, 0, 0, 0, "fill", {});
    return With(fill, SolidRgbFillBlock(0, 128, 255));
}

// An opaque grey square of 10 pixels at (top, left).
Layer Square(int32_t top, int32_t left, const std::string& name) {
    const Bytes grey(100, 200);
    return MakeLayer(top, left, top + 10, left + 10, name,
                     {RawChannel(Bytes(100, 255), -1), RawChannel(grey, 0), RawChannel(grey, 1), RawChannel(grey, 2)});
}

Psd Document(uint32_t width, uint32_t height, std::vector<Layer> layers) {
    Psd psd;
    psd.width = width;
    psd.height = height;
    psd.layers = std::move(layers);
    // The builder writes no merged image, and a file that ends with a
    // record of no channels ends too early: a layer of pixels comes last.
    psd.layers.push_back(Square(0, 0, "top"));
    return psd;
}

RunResult RunOn(const TempDir& dir, const Psd& psd, std::vector<std::string> args) {
    const fs::path work = dir.path() / "work";
    fs::create_directories(work);
    EXPECT_TRUE(WriteFile((work / "in.psd").string(), BuildPsd(psd)));
    args.push_back("in.psd");
    return RunTool(args, dir.path(), work);
}

Bytes Style(const DescriptorItems& effects) {
    DescriptorItems items = {{"Scl ", UnitF("#Prc", 100)}, {"masterFXSwitch", Bool(true)}};
    items.insert(items.end(), effects.begin(), effects.end());
    return LayerEffectsBlock(items, "lmfx");
}

std::string Line(int index, const std::string& name, int64_t width, int64_t height, int64_t x, int64_t y) {
    return "Layer " + std::to_string(index) + ": \"" + name + "\", width:" + std::to_string(width) +
           ", height:" + std::to_string(height) + ", x:" + std::to_string(x) + ", y:" + std::to_string(y) + "\n";
}

// The fill covers the canvas, so every effect's matte does too, and the
// strokes and shadows reach 250 pixels past it. Thirty effects held at
// once took 16 bytes a pixel each for the painted ones (160 MB here, 4.6 GB
// at 3000 x 3000); drawn one at a time, within the document, they take
// about the canvas.
TEST(RenderCost, EffectsOfAFillOverTheCanvasAreDrawnOneAtATime) {
    const std::vector<DescriptorWriteValue> overlays(10, GradientOverlay()), strokes(10, GradientStroke(250)),
        shadows(10, DropShadow(250, 20, 50, 120));
    Layer fill = CanvasFill();
    With(fill, Style({{"gradientFillMulti", List(overlays)},
                      {"frameFXMulti", List(strokes)},
                      {"dropShadowMulti", List(shadows)}}));
    TempDir dir("render-cost");
    const RunResult run = RunOn(dir, Document(400, 400, {fill}), {"-list", "-j", "1", "-composite", "c.png"});
    EXPECT_EQ(run.status, 0) << run.out;
    const RgbaImage composite = DecodeRgba(dir.path() / "work" / "c.png");
    ASSERT_TRUE(composite.ok) << composite.error;
    EXPECT_EQ(composite.width, 400u);
    EXPECT_EQ(composite.height, 400u);
    // The fill is opaque, and over it half of each overlay's grey: grey
    // everywhere, from darker to lighter along the gradient.
    const uint8_t* first = composite.pixels.data();
    const uint8_t* last = composite.pixels.data() + composite.pixels.size() - 4;
    EXPECT_EQ(first[3], 255);
    EXPECT_EQ(last[3], 255);
    EXPECT_LT(first[0], last[0]);
    if (!kSanitized) {
        EXPECT_LT(run.peakKiB, 40 * 1024);
    }
}

// Each group rendered alone (-groups) has a compositor of its own, which
// opens every group inside it: the canvas of a group that nothing has drawn
// into yet is made only when something is, and a pass-through group at full
// opacity without a mask draws on its backdrop itself, keeping no copy of
// it. So fifteen nested groups around one fill, or with a fill in each,
// take about a canvas each (they took 120, 480 MB here and 6.6 GB at 2000 x
// 2000); and groups deeper than the sixteen the compositor nests are
// rendered alone all the same (they had no file, 0 x 0).
TEST(RenderCost, NestedGroupsAlone) {
    struct Case {
        const char* what;
        int depth;
        bool fillInEach;  // else one fill, in the innermost
        uint32_t size;
        long peakKiB;  // at most; 0: not checked
    };
    const Case cases[] = {
        {"fifteen around a fill of 500 x 500", 15, false, 500, 160 * 1024},
        {"fifteen with a fill in each", 15, true, 500, 160 * 1024},
        {"twenty around a fill of 4 x 4", 20, false, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Layer> layers;
        for (int i = 0; i < c.depth; ++i) {
            layers.push_back(GroupEnd());
            if (c.fillInEach && i + 1 < c.depth) layers.push_back(CanvasFill());
        }
        layers.push_back(CanvasFill());
        for (int i = c.depth; i-- > 0;) layers.push_back(PassThroughGroup("G" + std::to_string(i)));
        TempDir dir("render-cost");
        const RunResult run = RunOn(dir, Document(c.size, c.size, layers), {"-j", "1", "-groups", "-layernum"});
        EXPECT_EQ(run.status, 0);
        const int fill = c.fillInEach ? 2 * c.depth - 1 : c.depth;
        for (int i = 0; i < c.depth; ++i) {
            // Group i's record comes after the innermost fill, innermost
            // first.
            const int index = fill + c.depth - i;
            const std::string name = "G" + std::to_string(i);
            EXPECT_NE(run.out.find(Line(index, name, c.size, c.size, 0, 0)), std::string::npos) << run.out;
            const fs::path file = dir.path() / "work" / (std::to_string(index) + "-" + name + ".png");
            const RgbaImage image = DecodeRgba(file);
            ASSERT_TRUE(image.ok) << file << ": " << image.error;
            const uint8_t* pixel = image.pixels.data() + image.pixels.size() / 2;
            EXPECT_EQ(std::vector<int>(pixel, pixel + 4), (std::vector<int>{0, 128, 255, 255})) << name;
        }
        if (c.peakKiB > 0 && !kSanitized) {
            EXPECT_LT(run.peakKiB, c.peakKiB);
        }
    }
}

// A shadow at opacity 0 paints nothing: moved 5000 pixels away (3536 right
// and down at 135 degrees), within the document, it grows neither the
// layer's file nor the canvas it is rendered on (which was 3546 x 3546,
// 200 MB, and at 30000 pixels in a document of 30000 x 30000 ran out of
// memory).
TEST(RenderCost, AnInvisibleShadowFarAwayGrowsNothing) {
    Layer shadowed = Square(0, 0, "shadowed");
    With(shadowed, Style({{"DrSh", DropShadow(0, 5000, 0, 135)}}));
    TempDir dir("render-cost");
    const RunResult run =
        RunOn(dir, Document(5000, 5000, {Square(0, 0, "below"), shadowed}), {"-j", "1", "-render", "-layernum"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "varnock v1.1\n" + Line(0, "below", 10, 10, 0, 0) + Line(1, "shadowed", 10, 10, 0, 0) +
                           Line(2, "top", 10, 10, 0, 0));
    const RgbaImage image = DecodeRgba(dir.path() / "work" / "1-shadowed.png");
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.width, 10u);
    EXPECT_EQ(std::vector<int>(image.pixels.begin(), image.pixels.begin() + 4), (std::vector<int>{200, 200, 200, 255}));
    if (!kSanitized) {
        EXPECT_LT(run.peakKiB, 32 * 1024);
    }
}

}  // namespace
}  // namespace varnock::test
