// The document renderer asked for one thing at a time: the composite, each
// layer alone, each group alone, or the composite over part of the canvas.
// Each part asked alone must give what the binary writes with all of them
// on, and nothing that was not asked for.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "psd/BigEndianReader.h"
#include "psd/PsdDocument.h"
#include "render/RowWorkers.h"
#include "render/document/DocumentRenderer.h"
#include "tests/EffectBuilder.h"
#include "tests/PsdBuilder.h"
#include "tests/TestSupport.h"

namespace varnock::test {
namespace {

namespace fs = std::filesystem;
using render::DocumentRenderer;
using render::Rect;
using render::RenderedImage;
using render::RenderRequest;

const std::string kDivider = "</Layer group>";

// One row of opaque pixels of one colour, `width` wide, at (top, left).
Layer Solid(int32_t top, int32_t left, int32_t width, const std::string& name, uint8_t r, uint8_t g, uint8_t b,
            uint8_t alpha = 255) {
    const auto plane = [width](uint8_t v) { return Bytes(size_t(width), v); };
    return MakeLayer(top, left, top + 1, left + width, name,
                     {RawChannel(plane(alpha), -1), RawChannel(plane(r), 0), RawChannel(plane(g), 1),
                      RawChannel(plane(b), 2)});
}

Layer& WithEffect(Layer& layer, const std::string& key, const DescriptorWriteValue& effect) {
    return With(layer, LayerEffectsBlock({{"Scl ", UnitF("#Prc", 100)}, {"masterFXSwitch", Bool(true)}, {key, effect}}));
}

// Paper; a group at 0.8 with a drop shadow holding a stroked red layer and
// a blue one clipped to it; a green layer clipped to the group; a grey one
// at half alpha; a plain group of magenta with cyan clipped to it. Every
// path of the renderer's request meets here: a clipped layer alone over its
// base, a group composited apart for its effects and for the layer clipped
// to it, a plain group rendered alone only for the layer clipped to it.
Bytes RequestDocument() {
    Layer divider = MakeLayer(0, 0, 0, 0, kDivider, {});
    With(divider, SectionDividerBlock(3));
    Layer red = Solid(1, 1, 3, "red", 255, 0, 0);
    WithEffect(red, "FrFX", GradientStroke(1));
    Layer blue = Solid(1, 2, 3, "blue", 0, 0, 255);
    blue.clipping = 1;
    Layer group = MakeLayer(0, 0, 0, 0, "G", {});
    group.opacity = 204;
    With(group, SectionDividerBlock(1));
    WithEffect(group, "DrSh", DropShadow(1, 1, 75, 120));
    Layer green = Solid(2, 0, 5, "green", 0, 255, 0);
    green.clipping = 1;
    Layer plain = MakeLayer(0, 0, 0, 0, "H", {});
    With(plain, SectionDividerBlock(1));
    Layer cyan = Solid(3, 1, 5, "cyan", 0, 255, 255);
    cyan.clipping = 1;
    Psd psd;
    psd.width = 7;
    psd.height = 4;
    psd.layers = {Solid(0, 0, 7, "paper", 255, 255, 255),
                  divider,
                  red,
                  blue,
                  group,
                  green,
                  Solid(3, 2, 4, "grey", 128, 128, 128, 128),
                  divider,
                  Solid(3, 0, 3, "magenta", 255, 0, 255, 204),
                  plain,
                  cyan};
    return BuildPsd(psd);
}

// A rendered image as the PNG writer's RGBA bytes.
Bytes ToRgba(const RenderedImage& image) {
    Bytes rgba;
    for (size_t p = 0; p < image.pixels.size(); ++p) {
        const uint32_t v = image.pixels.data()[p];
        rgba.insert(rgba.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), uint8_t(v >> 24)});
    }
    return rgba;
}

void ExpectSameImage(const RenderedImage& image, const fs::path& file) {
    SCOPED_TRACE(file.filename().string());
    const RgbaImage png = DecodeRgba(file);
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.width, image.rect.Width());
    EXPECT_EQ(png.height, image.rect.Height());
    EXPECT_EQ(png.pixels, ToRgba(image));
}

// What the renderer gives for one request, as the walk drives it: the
// records read first, then each layer taken as its channel data are read.
struct Rendered {
    std::map<int32_t, RenderedImage> taken;  // by record index
    std::optional<RenderedImage> composite;
    std::vector<std::string> names;
    std::vector<bool> groupRecords;
    std::vector<Rect> records;  // each record's rectangle once taken
};

Rendered Render(const Bytes& file, const RenderRequest& request) {
    Rendered out;
    std::FILE* stream = fmemopen(const_cast<uint8_t*>(file.data()), file.size(), "rb");
    if (stream == nullptr) return out;
    {
        BigEndianReader in(stream);
        PsdDocument document;
        document.full = true;
        document.readMasks = true;
        document.readPatterns = true;
        if (document.ReadUntilChannelData(in)) {
            DocumentRenderer renderer(document, request);
            for (int32_t index = 0; index < document.layerCount; ++index) {
                PsdLayer& record = document.layers[index];
                out.names.emplace_back(record.name);
                out.groupRecords.push_back(record.sectionType == 1 || record.sectionType == 2);
                document.ReadLayerChannelData(in, index, false, renderer.Needs(index));
                std::optional<RenderedImage> image = renderer.Take(index, record).image;
                if (image) out.taken.emplace(index, std::move(*image));
                out.records.push_back(render::RecordRect(record));
            }
            out.composite = renderer.Composite();
        }
    }
    std::fclose(stream);
    return out;
}

// The binary with every part on: its files are what each part alone gives.
TEST(RenderRequest, EachPartAloneGivesTheBinarysFilesAndNothingElse) {
    const Bytes file = RequestDocument();
    TempDir dir("render-request");
    const fs::path work = dir.path() / "work";
    fs::create_directories(work);
    ASSERT_TRUE(WriteFile((work / "in.psd").string(), file));
    const RunResult run = RunTool({"-render", "-groups", "-composite", "c.png", "in.psd"}, dir.path(), work);
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    struct Case {
        const char* what;
        RenderRequest request;
    };
    RenderRequest composite, layers, groups, all;
    composite.composite = true;
    layers.layersAlone = true;
    groups.groupsAlone = true;
    all.composite = all.layersAlone = all.groupsAlone = true;
    for (const Case& c : {Case{"composite", composite}, Case{"layers alone", layers}, Case{"groups alone", groups},
                          Case{"all three", all}}) {
        SCOPED_TRACE(c.what);
        const Rendered rendered = Render(file, c.request);
        ASSERT_EQ(rendered.names.size(), 11u);
        for (size_t index = 0; index < rendered.names.size(); ++index) {
            SCOPED_TRACE(rendered.names[index]);
            const bool divider = rendered.names[index] == kDivider;  // no pixels of its own: never drawn
            const bool asked = rendered.groupRecords[index] ? c.request.groupsAlone : c.request.layersAlone && !divider;
            const auto image = rendered.taken.find(int32_t(index));
            ASSERT_EQ(image != rendered.taken.end(), asked);
            if (!asked) continue;
            ExpectSameImage(image->second, work / (rendered.names[index] + ".png"));
            // Where the binary says the file lies.
            const Rect& rect = image->second.rect;
            EXPECT_NE(run.out.find("\"" + rendered.names[index] + "\", width:" + std::to_string(rect.Width()) +
                                   ", height:" + std::to_string(rect.Height()) + ", x:" + std::to_string(rect.left) +
                                   ", y:" + std::to_string(rect.top)),
                      std::string::npos)
                << run.out;
        }
        ASSERT_EQ(rendered.composite.has_value(), c.request.composite);
        if (rendered.composite) ExpectSameImage(*rendered.composite, work / "c.png");
    }
}

// The composite over an area: the canvas's pixels within it, an area past
// the canvas cut to it, one beside the canvas empty.
TEST(RenderRequest, CompositeAreaIsThePartOfTheCanvasWithinIt) {
    const Bytes file = RequestDocument();
    RenderRequest whole;
    whole.composite = true;
    const std::optional<RenderedImage> canvas = Render(file, whole).composite;
    ASSERT_TRUE(canvas.has_value());
    const int64_t width = canvas->rect.Width();
    ASSERT_EQ(width, 7);
    ASSERT_EQ(canvas->rect.Height(), 4);

    struct Case {
        Rect area, want;
    };
    for (const Case& c : {Case{{1, 2, 3, 6}, {1, 2, 3, 6}}, Case{{-5, -5, 2, 3}, {0, 0, 2, 3}},
                          Case{{2, 5, 9, 90}, {2, 5, 4, 7}}, Case{{0, 7, 4, 9}, {}}, Case{{3, 3, 3, 5}, {}}}) {
        SCOPED_TRACE(testing::Message() << c.area.top << "," << c.area.left << "," << c.area.bottom << ","
                                        << c.area.right);
        RenderRequest request = whole;
        request.area = c.area;
        const std::optional<RenderedImage> part = Render(file, request).composite;
        ASSERT_TRUE(part.has_value());
        EXPECT_EQ(part->rect.top, c.want.top);
        EXPECT_EQ(part->rect.left, c.want.left);
        EXPECT_EQ(part->rect.bottom, c.want.bottom);
        EXPECT_EQ(part->rect.right, c.want.right);
        ASSERT_EQ(part->pixels.size(), size_t(c.want.Width() * c.want.Height()));
        for (int32_t y = c.want.top; y < c.want.bottom; ++y) {
            for (int32_t x = c.want.left; x < c.want.right; ++x) {
                EXPECT_EQ(part->pixels.data()[size_t((y - c.want.top) * c.want.Width() + (x - c.want.left))],
                          canvas->pixels.data()[size_t(y * width + x)])
                    << "at " << x << "," << y;
            }
        }
    }
}

// A layer comp's placements: a layer moved with its raster mask, one moved
// with its vector mask's path, a hidden layer shown and a shown one hidden.
// The records are put back as the file stores them once taken.
TEST(RenderRequest, PlacementsShowHideAndMoveLayersWithTheirMasks) {
    Layer red = Solid(0, 1, 2, "red", 255, 0, 0);
    red.channels.push_back(RawChannel({255}, -2));
    red.maskData = UserMaskData(0, 1, 1, 2, 0);  // shows the red's first pixel only
    Layer blue = Solid(0, 6, 1, "blue", 0, 0, 255);
    blue.flags = 0x02;  // hidden
    Layer yellow = Solid(0, 0, 8, "yellow", 255, 255, 0);
    With(yellow, RectanglePathBlock(0, 0, 1, 1, 8, 1));  // shows its first pixel only
    Psd psd;
    psd.width = 8;
    psd.height = 1;
    psd.layers = {Solid(0, 0, 8, "paper", 255, 255, 255), red, blue, Solid(0, 0, 1, "green", 0, 255, 0), yellow};
    const Bytes file = BuildPsd(psd);

    RenderRequest request;
    request.composite = true;
    const auto pixels = [&file](const RenderRequest& r) {
        const Rendered rendered = Render(file, r);
        std::vector<uint32_t> out;
        if (rendered.composite) {
            out.assign(rendered.composite->pixels.data(),
                       rendered.composite->pixels.data() + rendered.composite->pixels.size());
        }
        return out;
    };
    constexpr uint32_t W = 0xFFFFFFFF, R = 0xFFFF0000, B = 0xFF0000FF, Y = 0xFFFFFF00;
    EXPECT_EQ(pixels(request), (std::vector<uint32_t>{Y, R, W, W, W, W, W, W})) << "as the document has them";

    request.placements.resize(5);
    request.placements[1].offsetX = 3;
    request.placements[2].visible = true;
    request.placements[3].visible = false;
    request.placements[4].offsetX = 7;
    EXPECT_EQ(pixels(request), (std::vector<uint32_t>{W, W, W, W, R, W, B, Y}));

    const Rendered rendered = Render(file, request);
    ASSERT_EQ(rendered.records.size(), 5u);
    EXPECT_EQ(rendered.records[1].left, 1);
    EXPECT_EQ(rendered.records[4].left, 0);
    EXPECT_EQ(rendered.records[4].right, 8);

    // Offsets at the ends of the coordinates' range move nothing past them.
    request.placements[1].offsetX = INT32_MAX;
    request.placements[4].offsetX = -INT32_MAX;
    request.placements[4].offsetY = INT32_MAX;
    EXPECT_EQ(pixels(request), (std::vector<uint32_t>{W, W, W, W, W, W, B, W}));
}

// A disc of `colour` on transparency, anti-aliased, over a layer of w x h at
// (top, left), its colour fading to the right.
Layer Disc(int32_t top, int32_t left, int32_t w, int32_t h, const std::string& name, uint8_t r, uint8_t g,
           uint8_t b) {
    Bytes alpha(size_t(w) * size_t(h)), red(alpha.size()), green(alpha.size()), blue(alpha.size());
    const double cx = w / 2.0, cy = h / 2.0, radius = std::min(w, h) * 0.4;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) - radius;
            alpha[i] = uint8_t(std::clamp(0.5 - d, 0.0, 1.0) * 255);
            red[i] = uint8_t(r * (1 - 0.5 * x / w));
            green[i] = g;
            blue[i] = uint8_t(b * (0.5 + 0.5 * y / h));
        }
    }
    return MakeLayer(top, left, top + h, left + w, name,
                     {RawChannel(alpha, -1), RawChannel(red, 0), RawChannel(green, 1), RawChannel(blue, 2)});
}

// Large enough that the rows go to several threads: effects of each kind
// of matte, a stroke whose distances are scanned in strips, an adjustment,
// a pass-through group at part opacity and a clipped layer.
Bytes ThreadedDocument() {
    Layer paper = Disc(0, 0, 420, 330, "paper", 240, 230, 200);
    paper.channels[0] = RawChannel(Bytes(420 * 330, 255), -1);
    Layer shadowed = Disc(10, 20, 300, 260, "shadowed", 200, 40, 40);
    WithEffect(shadowed, "DrSh", DropShadow(12, 9, 75, 120));
    Layer stroked = Disc(60, 90, 320, 250, "stroked", 40, 160, 60);
    WithEffect(stroked, "FrFX", GradientStroke(7));
    Layer overlaid = Disc(5, 150, 260, 320, "overlaid", 30, 60, 200);
    WithEffect(overlaid, "GrFl", GradientOverlay());
    Layer clipped = Disc(40, 40, 380, 280, "clipped", 250, 200, 0);
    clipped.clipping = 1;
    clipped.blendKey = "mul ";
    Layer divider = MakeLayer(0, 0, 0, 0, kDivider, {});
    With(divider, SectionDividerBlock(3));
    Layer group = MakeLayer(0, 0, 0, 0, "G", {});
    group.opacity = 180;
    With(group, SectionDividerBlock(1, "pass"));
    Layer invert = MakeLayer(0, 0, 0, 0, "invert", {});
    invert.opacity = 100;
    With(invert, InfoBlock("nvrt", {}));
    Psd psd;
    psd.width = 420;
    psd.height = 330;
    psd.layers = {paper, divider, shadowed, stroked, clipped, group, overlaid, invert};
    return BuildPsd(psd);
}

// The rows of every canvas go to the threads and come back the same: every
// image of every part asked for, byte for byte, on one thread and on four.
TEST(RenderThreads, SameImagesOnOneThreadAndOnSeveral) {
    const Bytes file = ThreadedDocument();
    RenderRequest one;
    one.composite = one.layersAlone = one.groupsAlone = true;
    RenderRequest four = one;
    four.threads = 4;
    const Rendered serial = Render(file, one);
    const Rendered threaded = Render(file, four);
    ASSERT_EQ(serial.names.size(), 8u);
    ASSERT_EQ(serial.taken.size(), threaded.taken.size());
    for (const auto& [index, image] : serial.taken) {
        SCOPED_TRACE(serial.names[size_t(index)]);
        const auto other = threaded.taken.find(index);
        ASSERT_NE(other, threaded.taken.end());
        EXPECT_EQ(other->second.rect.left, image.rect.left);
        EXPECT_EQ(other->second.rect.top, image.rect.top);
        EXPECT_EQ(ToRgba(other->second), ToRgba(image));
    }
    ASSERT_TRUE(serial.composite && threaded.composite);
    EXPECT_EQ(ToRgba(*threaded.composite), ToRgba(*serial.composite));
}

// Every row once, whatever the count of threads and the size of the job;
// rows asked for from within a band are the band's own thread's; a band
// that throws leaves the others to finish, and the caller gets its error.
TEST(RenderThreads, RowWorkersWorkEveryRowOnceAndPassOnAnError) {
    for (const int threads : {1, 2, 5}) {
        render::RowWorkers workers(threads);
        for (const int32_t rows : {0, 1, 7, 1000}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(rows) + " rows");
            std::vector<std::atomic<int>> seen(size_t(rows) + 2);
            workers.ForRows(-1, rows - 1, 1 << 20, [&](int32_t top, int32_t bottom) {
                for (int32_t y = top; y < bottom; ++y) seen[size_t(y + 1)]++;
                // Asked for from a band: worked there, at once (or shared
                // out, when the job above was the caller's alone).
                std::atomic<int> inner{0};
                workers.ForRows(0, 100, 1 << 20, [&](int32_t a, int32_t b) { inner += b - a; });
                EXPECT_EQ(inner.load(), 100);
            });
            for (int32_t y = 0; y < rows; ++y) EXPECT_EQ(seen[size_t(y)].load(), 1) << y;
        }
        std::atomic<int> done{0};
        EXPECT_THROW(workers.ForRows(0, 64, 1 << 20,
                                     [&](int32_t top, int32_t bottom) {
                                         if (top == 0) throw std::runtime_error("band");
                                         done += bottom - top;
                                     }),
                     std::runtime_error);
        EXPECT_GE(done.load(), threads == 1 ? 0 : 1);
        // The workers are still there for the next job.
        std::atomic<int> after{0};
        workers.ForRows(0, 64, 1 << 20, [&](int32_t top, int32_t bottom) { after += bottom - top; });
        EXPECT_EQ(after.load(), 64);
    }
}

}  // namespace
}  // namespace varnock::test
