// -trim and -webp through the real binary: the exact lines, status and files
// of each, how they meet -tga, -render, -metatofn and -j, the manifest's
// trimmed rectangles, and the crop itself on layers built by hand.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/LayerExport.h"
#include "tests/ManifestSupport.h"
#include "tests/PsdBuilder.h"
#include "tests/TestSupport.h"
#include "tests/WebpSupport.h"

namespace varnock::test {
namespace {

namespace fs = std::filesystem;

// Tests that compare the tool's output in full put this line in front of the expected text, so it
// has to match to the last byte.
const std::string kBanner = "varnock v1.1\n";

// A pixel as the files hold it: red, green, blue, alpha.
struct Rgba {
    uint8_t r, g, b, a;
};
// The half blue pixel has alpha 128, so a crop that kept only opaque pixels would lose it and fail
// the width checks on "Dot".
constexpr Rgba kClear{0, 0, 0, 0}, kRed{255, 0, 0, 255}, kHalfBlue{0, 0, 255, 128};

// An RGB layer with transparency of `pixels`, rows of `width`, at (left, top).
Layer RgbaLayer(int32_t left, int32_t top, int32_t width, const std::string& name, const std::vector<Rgba>& pixels) {
    // The layer takes one plane for each channel, so the interleaved pixels are split into four
    // byte runs of equal length first.
    Bytes r, g, b, a;
    for (const Rgba& p : pixels) {
        r.push_back(p.r);
        g.push_back(p.g);
        b.push_back(p.b);
        a.push_back(p.a);
    }
    // The height follows from the pixel count, so 12 pixels in rows of 4 give 3 rows. The count
    // must be a whole multiple of `width`, which must not be zero, or the channel data and the
    // rectangle would disagree.
    const auto height = static_cast<int32_t>(pixels.size()) / width;
    // The rectangle goes in as top, left, bottom, right, with the last two one past the edge.
    // Channel id -1 is the transparency, and 0, 1 and 2 are red, green and blue.
    return MakeLayer(top, left, top + height, left + width, name,
                     {RawChannel(a, -1), RawChannel(r, 0), RawChannel(g, 1), RawChannel(b, 2)});
}

Bytes Flatten(const std::vector<Rgba>& pixels) {
    Bytes bytes;
    for (const Rgba& p : pixels) bytes.insert(bytes.end(), {p.r, p.g, p.b, p.a});
    return bytes;
}

// Two pixels with alpha, red and half blue, inside a transparent border.
Layer ThreeLayersDot() {
    // The red pixel is at column 1, row 1 of a layer placed at (10, 5), so the crop starts at (11,
    // 6) in the document. That is where the x11_y6 in the expected file names and the manifest's
    // `trimmed` values come from.
    return RgbaLayer(10, 5, 4, "Dot",
                     {kClear, kClear, kClear, kClear,  //
                      kClear, kRed, kHalfBlue, kClear,  //
                      kClear, kClear, kClear, kClear});
}

// Three layers: "Dot" holds two pixels with alpha inside a transparent
// border, "Clear" none at all, "Solid" has no transparency channel.
Bytes ThreeLayers() {
    Psd psd;
    psd.width = 16;
    psd.height = 16;
    // The order gives the layer numbers 0, 1 and 2 used in names and lines. "Clear" has one pixel
    // of colour 9, 9, 9 with alpha 0, which proves that colour alone does not save a pixel from
    // the crop. "Solid" spans top 1, left 2, bottom 2, right 3, a single pixel at x 2, y 1.
    psd.layers = {
        ThreeLayersDot(),
        RgbaLayer(0, 0, 2, "Clear", {kClear, {9, 9, 9, 0}, kClear, kClear}),
        MakeLayer(1, 2, 2, 3, "Solid", {RawChannel({7}, 0), RawChannel({8}, 1), RawChannel({9}, 2)}),
    };
    return BuildPsd(psd);
}

const std::string kThreeLines =
    "Layer 0: \"Dot\", width:4, height:3, x:10, y:5\n"
    "Layer 1: \"Clear\", width:2, height:2, x:0, y:0\n"
    "Layer 2: \"Solid\", width:1, height:1, x:2, y:1\n";

// One run of the tool on one document. The constructor does all the work, and the tests then read
// the outcome from `result` and the files in work(). The scratch directory is the parent of
// work(), so anything placed there stays out of Written().
class ToolRun {
public:
    ToolRun(const Bytes& psd, std::vector<std::string> args) : dir_("trim-webp") {
        fs::create_directories(work());
        // A constructor cannot use the ASSERT macros, since they return from the enclosing
        // function. A failed write is recorded and the run goes on.
        EXPECT_TRUE(WriteFile((work() / "in.psd").string(), psd));
        // The input is named last, after the options, and by its bare name, as it lies in work()
        // beside the expected output. `args` is a copy, so the caller's list of options stays as
        // it was.
        args.push_back("in.psd");
        result = RunTool(args, dir_.path(), work());
    }
    fs::path work() const { return dir_.path() / "work"; }
    fs::path scratch() const { return dir_.path(); }
    // A set makes the comparison independent of the order in which the directory is read. It also
    // sorts the names, which lets tests take the lowest numbered file with begin() and the highest
    // with rbegin().
    std::set<std::string> Written() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(work())) {
            const std::string name = entry.path().filename().string();
            // The input and the manifest are left out by name, so a test that asks for a manifest
            // has to call it m.json or it would count as an image.
            if (name != "in.psd" && name != "m.json") names.insert(name);
        }
        return names;
    }
    Bytes File(const std::string& name) const { return ReadFile(work() / name); }
    // Evaluates a Python expression in which `m` is the manifest. The answer is compared as
    // printed text, so a JSON null reads None and a boolean reads True or False.
    std::string Manifest(const std::string& expression) const {
        return Query(work() / "m.json", expression, scratch());
    }

    RunResult result;

private:
    TempDir dir_;
};

// The pixels of a layer file of any of the three formats, as RGBA.
struct Pixels {
    bool ok = false;
    uint32_t width = 0, height = 0;
    Bytes rgba;
};

// The extension picks the decoder, and any name that is neither .webp nor .png is read as TGA. An
// unreadable file comes back with `ok` false, which callers check before they trust the pixels.
Pixels ReadImage(const fs::path& path) {
    Pixels image;
    const std::string extension = path.extension().string();
    if (extension == ".webp") {
        const DecodedWebp webp = DecodeWebp(ReadFile(path));
        return {webp.ok, static_cast<uint32_t>(webp.width), static_cast<uint32_t>(webp.height), webp.rgba};
    }
    if (extension == ".png") {
        const RgbaImage png = DecodeRgba(path);
        return {png.ok, png.width, png.height, png.pixels};
    }
    // The TGA the writer makes: 18 header bytes, bottom row first, BGRA.
    const Bytes file = ReadFile(path);
    // The size fields are at bytes 12 to 15, so the length is checked before they are read.
    if (file.size() < 18) return image;
    // Both sizes are 16-bit with the low byte first: bytes 44 and 1 give 44 + 256 = 300.
    image.width = file[12] | uint32_t{file[13]} << 8;
    image.height = file[14] | uint32_t{file[15]} << 8;
    // The length must match exactly, which also rejects row padding or anything after the pixels.
    // The product is taken in size_t because two 16-bit sides times 4 can exceed 32 bits.
    if (file.size() != 18 + size_t{4} * image.width * image.height) return image;
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            // Row 0 of the result is the top one, which the file stores last: with a height of 3,
            // y 0 reads stored row 2. The insert below then swaps blue and red to get RGBA.
            const uint8_t* p = file.data() + 18 + (size_t{image.height - 1 - y} * image.width + x) * 4;
            image.rgba.insert(image.rgba.end(), {p[2], p[1], p[0], p[3]});
        }
    }
    image.ok = true;
    return image;
}

// The height is not passed in but follows from the count: two wanted pixels at width 2 mean one
// row. A file that cannot be decoded ends this helper only, and the calling test goes on.
void ExpectPixels(const fs::path& path, uint32_t width, const std::vector<Rgba>& want) {
    const Pixels image = ReadImage(path);
    ASSERT_TRUE(image.ok) << path;
    EXPECT_EQ(image.width, width) << path;
    EXPECT_EQ(size_t{image.width} * image.height, want.size()) << path;
    EXPECT_TRUE(image.rgba == Flatten(want)) << path;
}

// ---------------------------------------------------------------------------
// -trim

TEST(Trim, CropsEachLayerFileToItsPixelsWithAlpha) {
    const Bytes psd = ThreeLayers();
    struct Case {
        std::vector<std::string> options;
        std::set<std::string> files;
    };
    // -tga and -webp crop alike; -render crops the rendering, which covers
    // the record's rectangle; the bytes are the same for any -j.
    const Case cases[] = {
        {{"-trim", "-layernum"}, {"0-Dot.png", "2-Solid.png"}},
        {{"-trim", "-layernum", "-j1"}, {"0-Dot.png", "2-Solid.png"}},
        {{"-trim", "-layernum", "-j4"}, {"0-Dot.png", "2-Solid.png"}},
        {{"-trim", "-layernum", "-tga"}, {"0-Dot.tga", "2-Solid.tga"}},
        {{"-trim", "-layernum", "-webp"}, {"0-Dot.webp", "2-Solid.webp"}},
        {{"-trim", "-layernum", "-render"}, {"0-Dot.png", "2-Solid.png"}},
        {{"-trim", "-metatofn"}, {"0-x11_y6_Dot.png", "2-x2_y1_Solid.png"}},
    };
    // Holds the bytes from the first case, which gives no -j, for the two -j cases to be compared
    // with. The plain case therefore has to stay at the head of the list.
    Bytes dotPng;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        const ToolRun run(psd, c.options);
        EXPECT_EQ(run.result.status, 0);
        // The lines are the records', as without -trim; a layer with no
        // pixel to keep gets its line and no file, and no error.
        EXPECT_EQ(run.result.out, kBanner + kThreeLines);
        EXPECT_EQ(run.result.err, "");
        ASSERT_EQ(run.Written(), c.files);
        // Names sort by layer number, so the first is "Dot" and the last is "Solid" in all three
        // formats.
        ExpectPixels(run.work() / *c.files.begin(), 2, {kRed, kHalfBlue});
        // "Solid" has no transparency channel, so its pixel is expected fully opaque and the crop
        // has nothing to cut.
        ExpectPixels(run.work() / *c.files.rbegin(), 1, {{7, 8, 9, 255}});
        if (&c == cases) dotPng = run.File("0-Dot.png");
        if (c.options.back() == "-j1" || c.options.back() == "-j4") {
            EXPECT_TRUE(run.File("0-Dot.png") == dotPng);
        }
    }
}

TEST(Trim, CropsWhatTheRendererShows) {
    // The group's own record has an empty rectangle, so the size of its file can only come from
    // what it contains.
    Layer group = MakeLayer(0, 0, 0, 0, "Box", {});
    Layer half = RgbaLayer(0, 0, 4, "Half", {kRed, kRed, kRed, kRed});
    // A user mask over columns 2 and 3 that hides everything outside it.
    half.maskData = UserMaskData(0, 2, 1, 4, 0);
    // Channel -2 is the user mask and has the size of the mask's rectangle, not of the layer: two
    // values for columns 2 and 3, both fully showing. Columns 0 and 1 are opaque in the layer but
    // hidden by the mask, so the crop must begin at x 2.
    half.channels.push_back(RawChannel({255, 255}, -2));
    struct Case {
        std::string what;
        std::vector<Layer> layers;
        std::vector<std::string> options;
        std::set<std::string> files;
        uint32_t width;
    };
    // Records run from the bottom of the stack up, so the group's end marker is layer 0, "Dot" is
    // 1 and the group's header is 2. The end marker gets no file.
    const Case cases[] = {
        {"a group over its contents' rectangle",
         {GroupEnd(), ThreeLayersDot(), With(group, SectionDividerBlock(1, "norm"))},
         {"-trim", "-groups", "-metatofn"},
         {"1-x11_y6_Dot.png", "2-x11_y6_Box.png"},
         2},
        {"a layer through its mask", {half}, {"-trim", "-render", "-metatofn"}, {"0-x2_y0_Half.png"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Psd psd;
        psd.width = 16;
        psd.height = 16;
        psd.layers = c.layers;
        // The merged image, raw: a record of no channels at the very end of
        // the file would be one the decode never reached.
        psd.imageData = Bytes(2 + 16 * 16 * 3, 0);
        const ToolRun run(BuildPsd(psd), c.options);
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.err, "");
        ASSERT_EQ(run.Written(), c.files) << run.result.out;
        const Pixels first = ReadImage(run.work() / *c.files.begin());
        EXPECT_EQ(first.width, c.width);
        EXPECT_EQ(first.height, 1u);
        // For the group this compares "Box" with "Dot", which must hold the same pixels once both
        // are cropped. The mask case has one file, so there both ends of the set are that file.
        const Pixels last = ReadImage(run.work() / *c.files.rbegin());
        EXPECT_TRUE(last.rgba == first.rgba);
    }
}

TEST(Trim, LeavesEveryFileAsItWasWithoutTheOption) {
    const ToolRun run(ThreeLayers(), {"-layernum"});
    EXPECT_EQ(run.result.out, kBanner + kThreeLines);
    EXPECT_EQ(run.Written(), (std::set<std::string>{"0-Dot.png", "1-Clear.png", "2-Solid.png"}));
    // The transparent pixel's colour 9, 9, 9 must survive as well, since without -trim the file
    // mirrors the layer.
    ExpectPixels(run.work() / "1-Clear.png", 2, {kClear, {9, 9, 9, 0}, kClear, kClear});
    const Pixels dot = ReadImage(run.work() / "0-Dot.png");
    EXPECT_EQ(dot.width, 4u);
    EXPECT_EQ(dot.height, 3u);
}

TEST(Trim, TheManifestGivesEachFilesRectangleInDocumentCoordinates) {
    const ToolRun run(ThreeLayers(), {"-trim", "-metatofn", "-json", "m.json"});
    ASSERT_EQ(run.result.status, 0);
    // The record's own rectangle stays, as in the lines; `trimmed` is the
    // file's, null where the layer has no file.
    EXPECT_EQ(run.Manifest("[(l['left'], l['top'], l['width'], l['height']) for l in m['layers']]"),
              "[(10, 5, 4, 3), (0, 0, 2, 2), (2, 1, 1, 1)]");
    // "Dot" moves from (10, 5) to (11, 6) and shrinks from 4 by 3 to 2 by 1, while "Solid" keeps
    // its record's rectangle because nothing was cut.
    EXPECT_EQ(run.Manifest("[l['trimmed'] for l in m['layers']]"),
              "[{'left': 11, 'top': 6, 'width': 2, 'height': 1}, None, "
              "{'left': 2, 'top': 1, 'width': 1, 'height': 1}]");
    EXPECT_EQ(run.Manifest("[(l['status'], l['file']) for l in m['layers']]"),
              "[('written', '0-x11_y6_Dot.png'), ('empty', None), ('written', '2-x2_y1_Solid.png')]");

    // Without -trim the key is absent altogether, which is not the same as a null: null means that
    // the layer was left with no pixels.
    const ToolRun plain(ThreeLayers(), {"-json", "m.json"});
    EXPECT_EQ(plain.Manifest("any('trimmed' in l for l in m['layers'])"), "False");
}

TEST(Trim, LayersWithoutAFileAreNamedAsTheirFilesWouldBe) {
    // Listed or left out, a layer's entry gives the rectangle and the name
    // that its file has when it is written; a layer with nothing to keep is
    // empty, as it is then.
    struct Case {
        std::vector<std::string> options;
        std::string statuses;
        std::set<std::string> files;
    };
    // Being empty takes precedence over the other states: "Clear" is reported as empty under
    // -list, and also under -only 2, which does not select it.
    const Case cases[] = {
        {{"-list"}, "['listed', 'empty', 'listed']", {}},
        {{"-only", "2"}, "['skipped', 'empty', 'written']", {"2-x2_y1_Solid.png"}},
        {{"-list", "-render"}, "['listed', 'empty', 'listed']", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        std::vector<std::string> options = {"-trim", "-metatofn", "-json", "m.json"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const ToolRun run(ThreeLayers(), options);
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.out, kBanner + kThreeLines);
        EXPECT_EQ(run.Written(), c.files);
        EXPECT_EQ(run.Manifest("[l['status'] for l in m['layers']]"), c.statuses);
        // The expectation is the same for each case, since names and rectangles must not depend on
        // whether a file was written.
        EXPECT_EQ(run.Manifest("[(l['file'], l['trimmed']) for l in m['layers']]"),
                  "[('0-x11_y6_Dot.png', {'left': 11, 'top': 6, 'width': 2, 'height': 1}), (None, None), "
                  "('2-x2_y1_Solid.png', {'left': 2, 'top': 1, 'width': 1, 'height': 1})]");
    }
}

TEST(Trim, ALayerTooLargeForItsFileFitsOnceTrimmed) {
    // 20000 pixels wide, more than a WebP side holds, with one opaque pixel.
    std::vector<Rgba> row(20000, kClear);
    // The column is expected back as the x of the file name: layer left 0 plus 12345.
    row[12345] = kRed;
    Psd psd;
    psd.width = 20000;
    psd.layers = {RgbaLayer(0, 0, 20000, "Wide", row)};
    const Bytes file = BuildPsd(psd);
    const ToolRun untrimmed(file, {"-webp"});
    // A WebP side holds at most 16383 pixels. The failure is reported on the same stream as the
    // layer lines, after the line of the layer concerned, and leaves no file behind.
    EXPECT_EQ(untrimmed.result.out,
              kBanner + "Layer 0: \"Wide\", width:20000, height:1, x:0, y:0\nError saving layer 0 (Wide)\n");
    EXPECT_TRUE(untrimmed.Written().empty());
    const ToolRun trimmed(file, {"-trim", "-metatofn", "-webp"});
    EXPECT_EQ(trimmed.result.out, kBanner + "Layer 0: \"Wide\", width:20000, height:1, x:0, y:0\n");
    EXPECT_EQ(trimmed.Written(), std::set<std::string>{"0-x12345_y0_Wide.webp"});
}

// The crop on buffers in the decoded layout (alpha in the high byte).
TEST(Trim, FindsTheSmallestRectangleHoldingEveryPixelWithAlpha) {
    struct Case {
        std::string what;
        int width, height;
        std::vector<uint32_t> pixels;
        int x, y, trimmedWidth, trimmedHeight;
        std::vector<uint32_t> kept;
    };
    const uint32_t o = 0x00FFFFFF;  // colour without alpha: cut
    // `a` has alpha 1, the smallest that counts, so a crop with a higher threshold would fail the
    // cases that rely on it.
    const uint32_t a = 0x01000001, b = 0xFF000002, c = 0x80000003;
    // The expected x and y are offsets inside the buffer. In the third case the pixels with alpha
    // are at (2, 0) and (0, 2), so the left edge comes from the last row and the top edge from the
    // first, and nothing may be cut. In the fourth, indexes 5 and 9 at width 4 are (1, 1) and (1,
    // 2), a rectangle of 1 by 2.
    const Case cases[] = {
        {"every corner: nothing cut", 2, 2, {a, b, c, a}, 0, 0, 2, 2, {a, b, c, a}},
        {"the last pixel alone", 3, 2, {o, o, o, o, o, b}, 2, 1, 1, 1, {b}},
        {"left and top from different rows", 3, 3, {o, o, a, o, o, o, b, o, o}, 0, 0, 3, 3,
         {o, o, a, o, o, o, b, o, o}},
        {"a column inside", 4, 3, {o, o, o, o, o, a, o, o, o, c, o, o}, 1, 1, 1, 2, {a, c}},
        {"a row inside", 3, 3, {o, o, o, a, b, o, o, o, o}, 0, 1, 2, 1, {a, b}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        // TrimLayer moves the kept pixels within the buffer it is given, so each case works on a
        // copy.
        std::vector<uint32_t> pixels = t.pixels;
        ExportedLayer layer{};
        // An origin away from zero, with a negative y, shows that the offset is added to the
        // layer's position and does not replace it: an offset of 1 row turns -50 into -49.
        layer.x = 100;
        layer.y = -50;
        layer.width = t.width;
        layer.height = t.height;
        layer.pixels = pixels.data();
        ASSERT_TRUE(TrimLayer(layer));
        EXPECT_EQ(layer.x, 100 + t.x);
        EXPECT_EQ(layer.y, -50 + t.y);
        EXPECT_EQ(layer.width, t.trimmedWidth);
        EXPECT_EQ(layer.height, t.trimmedHeight);
        // The kept pixels must be packed at the front of the buffer, row after row at the new
        // width. What lies behind them is not checked.
        EXPECT_EQ(std::vector<uint32_t>(pixels.begin(), pixels.begin() + static_cast<long>(t.kept.size())), t.kept);
    }
    std::vector<uint32_t> clear = {o, 0, o, 0};
    ExportedLayer layer{};
    layer.width = 2;
    layer.height = 2;
    layer.pixels = clear.data();
    // With no alpha anywhere there is no rectangle to give: the call returns false and must leave
    // both the size and the pixels alone.
    EXPECT_FALSE(TrimLayer(layer));
    EXPECT_EQ(layer.width, 2);
    EXPECT_EQ(clear, (std::vector<uint32_t>{o, 0, o, 0}));
}

// ---------------------------------------------------------------------------
// -webp and -q

// Two layers of noise-like bytes, one with colour under transparent pixels.
Bytes TwoLayers() {
    std::vector<Rgba> first, second;
    for (int i = 0; i < 24; ++i) {
        // The cast wraps at 256, so the values jump about: i = 6 gives 233 and i = 7 gives 270 -
        // 256 = 14.
        const auto v = static_cast<uint8_t>(i * 37 + 11);
        // Every third pixel gets alpha 0 but keeps its colour, so a coder that blanked the colour
        // under transparent pixels would be caught.
        first.push_back({v, static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v ^ 0x5A),
                         static_cast<uint8_t>(i % 3 == 0 ? 0 : v)});
        second.push_back({static_cast<uint8_t>(v / 2), 200, static_cast<uint8_t>(i * 10), 255});
    }
    Psd psd;
    psd.width = 8;
    psd.height = 8;
    // 24 pixels make 4 rows at width 6 and 6 rows at width 4. "Grid" starts at x -1, left of the
    // canvas, and its file must still hold the whole layer.
    psd.layers = {RgbaLayer(1, 2, 6, "Noise", first), RgbaLayer(-1, 3, 4, "Grid", second)};
    return BuildPsd(psd);
}

const std::string kTwoLines =
    "Layer 0: \"Noise\", width:6, height:4, x:1, y:2\n"
    "Layer 1: \"Grid\", width:4, height:6, x:-1, y:3\n";

TEST(Webp, LosslessFilesHoldThePixelsOfThePngFiles) {
    const Bytes psd = TwoLayers();
    const ToolRun png(psd, {"-layernum"});
    ASSERT_EQ(png.result.status, 0);
    for (const char* jobs : {"-j1", "-j4"}) {
        SCOPED_TRACE(jobs);
        const ToolRun webp(psd, {"-webp", "-layernum", jobs, "-composite", "c.webp"});
        EXPECT_EQ(webp.result.status, 0);
        EXPECT_EQ(webp.result.out, kBanner + kTwoLines);
        EXPECT_EQ(webp.result.err, "");
        ASSERT_EQ(webp.Written(), (std::set<std::string>{"0-Noise.webp", "1-Grid.webp", "c.webp"}));
        for (const std::string name : {"0-Noise", "1-Grid"}) {
            // VP8L is the chunk of a lossless picture, so its presence shows which coder ran
            // before any pixels are compared.
            EXPECT_EQ(FirstWebpChunk(webp.File(name + ".webp")), "VP8L");
            const Pixels fromPng = ReadImage(png.work() / (name + ".png"));
            const Pixels fromWebp = ReadImage(webp.work() / (name + ".webp"));
            ASSERT_TRUE(fromPng.ok && fromWebp.ok) << name;
            EXPECT_EQ(fromWebp.width, fromPng.width) << name;
            EXPECT_TRUE(fromWebp.rgba == fromPng.rgba) << name;
        }
        // -composite follows the format, as it does under -tga.
        const Pixels composite = ReadImage(webp.work() / "c.webp");
        EXPECT_TRUE(composite.ok);
        // The composite has the width of the document, 8, and not that of either layer.
        EXPECT_EQ(composite.width, 8u);
    }
    const ToolRun one(psd, {"-webp", "-j1"});
    const ToolRun four(psd, {"-webp", "-j4"});
    EXPECT_TRUE(one.File("Noise.webp") == four.File("Noise.webp"));
    EXPECT_TRUE(one.File("Grid.webp") == four.File("Grid.webp"));
    // -z is the lossless coder's effort: other bytes, the same pixels.
    const ToolRun fastest(psd, {"-webp", "-z", "0"});
    // The bytes have to differ, or the level would not have reached the coder. The comparison
    // after it shows that the pixels do not depend on it.
    EXPECT_FALSE(fastest.File("Noise.webp") == one.File("Noise.webp"));
    EXPECT_TRUE(ReadImage(fastest.work() / "Noise.webp").rgba == ReadImage(one.work() / "Noise.webp").rgba);
}

TEST(Webp, AQualityMakesLossyFilesWithTheirAlphaExact) {
    const Bytes psd = TwoLayers();
    // With no options the tool writes PNG files, which serve as the exact reference for alpha.
    const ToolRun png(psd, {});
    // -q alone is enough to select WebP, its value may be joined or separate, and it may stand on
    // either side of -webp.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-q", "80"}, {"-q0"}, {"-webp", "-q", "100"}, {"-q", "50", "-webp"}}) {
        SCOPED_TRACE(::testing::PrintToString(options));
        const ToolRun lossy(psd, options);
        EXPECT_EQ(lossy.result.status, 0);
        EXPECT_EQ(lossy.result.out, kBanner + kTwoLines);
        ASSERT_EQ(lossy.Written(), (std::set<std::string>{"Noise.webp", "Grid.webp"}));
        // VP8X is the extended container, which a lossy picture needs in order to carry its alpha
        // in a chunk of its own.
        EXPECT_EQ(FirstWebpChunk(lossy.File("Noise.webp")), "VP8X");
        const Pixels fromPng = ReadImage(png.work() / "Noise.png");
        const Pixels fromWebp = ReadImage(lossy.work() / "Noise.webp");
        // This has to be fatal, as the loop below indexes both buffers by the length of one.
        ASSERT_EQ(fromWebp.rgba.size(), fromPng.rgba.size());
        // Starting at 3 in steps of 4 visits the alpha bytes alone, since the lossy coder may
        // change the colours. The number printed on failure is the pixel's index.
        for (size_t i = 3; i < fromPng.rgba.size(); i += 4) EXPECT_EQ(fromWebp.rgba[i], fromPng.rgba[i]) << i / 4;
    }
}

TEST(Webp, RefusedWithTgaAndForAQualityOutOfRange) {
    const Bytes psd = TwoLayers();
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    // The message names -tga first whichever option came first on the command line, and a bad
    // quality is quoted as it was typed.
    const Case cases[] = {
        {{"-tga", "-webp"}, "Options -tga and -webp cannot be used together\n"},
        {{"-webp", "-tga"}, "Options -tga and -webp cannot be used together\n"},
        {{"-q", "5", "-tga"}, "Options -tga and -q cannot be used together\n"},
        {{"-tga", "-q5"}, "Options -tga and -q cannot be used together\n"},
        {{"-q", "101"}, "Invalid -q value: 101\n"},
        {{"-q", "-1"}, "Invalid -q value: -1\n"},
        {{"-q", "high"}, "Invalid -q value: high\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        const ToolRun run(psd, c.options);
        EXPECT_EQ(run.result.status, 1);
        // rfind with position 0 can only match at the very start, so this is a prefix test:
        // banner, message and the head of the usage text are fixed, and the rest of the usage may
        // change freely.
        EXPECT_EQ(run.result.out.rfind(kBanner + c.message + "Usage: varnock ", 0), 0u) << run.result.out;
        EXPECT_EQ(run.result.err, "");
        // A refused command line must stop the tool before it writes any layer.
        EXPECT_TRUE(run.Written().empty());
    }
}

}  // namespace
}  // namespace varnock::test
