// The renderer through the real binary: -composite, -merged, -render and
// -groups on tiny documents made by the builder, whose pixels are worked out
// by hand from the stack's rules. Samples are bytes: 51 is 0.2, 102 is 0.4,
// 128 is k = 0.50196, 204 is 0.8; results are rounded to the nearest byte.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/EffectBuilder.h"
#include "tests/ManifestSupport.h"
#include "tests/PsdBuilder.h"
#include "tests/TestSupport.h"

namespace varnock::test {
namespace {

namespace fs = std::filesystem;

struct Rgba {
    uint8_t r, g, b, a;
};

constexpr Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255},
    kGrey{128, 128, 128, 255}, kOrange{255, 128, 0, 255}, kClear{0, 0, 0, 0};

const std::string kBanner = "varnock v1.1\n";

Rgba WithAlpha(Rgba pixel, uint8_t alpha) {
    pixel.a = alpha;
    return pixel;
}

// An RGB layer of `pixels`, rows of `width` from (top, left), with a
// transparency channel.
Layer RgbLayer(int32_t top, int32_t left, int32_t width, const std::string& name, const std::vector<Rgba>& pixels) {
    Bytes r, g, b, a;
    for (const Rgba& p : pixels) {
        r.push_back(p.r);
        g.push_back(p.g);
        b.push_back(p.b);
        a.push_back(p.a);
    }
    const auto height = static_cast<int32_t>(pixels.size()) / width;
    return MakeLayer(top, left, top + height, left + width, name,
                     {RawChannel(a, -1), RawChannel(r, 0), RawChannel(g, 1), RawChannel(b, 2)});
}

// One row of layer at x `left`.
Layer Row(int32_t left, const std::string& name, const std::vector<Rgba>& pixels) {
    return RgbLayer(0, left, static_cast<int32_t>(pixels.size()), name, pixels);
}

// A user mask over (top, left, bottom, right) of `samples`.
Layer Masked(Layer layer, int32_t top, int32_t left, int32_t bottom, int32_t right, const Bytes& samples,
             uint8_t defaultColour, uint8_t flags = 0) {
    layer.maskData = UserMaskData(top, left, bottom, right, defaultColour, flags);
    layer.channels.push_back(RawChannel(samples, -2));
    return layer;
}

// A group's own record; `mode` "pass" makes it pass-through.
Layer GroupRecord(const std::string& name, const std::string& mode = "norm", uint8_t opacity = 255,
                  uint8_t flags = 0) {
    Layer group = MakeLayer(0, 0, 0, 0, name, {});
    group.blendKey = mode;
    group.opacity = opacity;
    group.flags = flags;
    return With(group, SectionDividerBlock(1, mode));
}

Psd Document(uint32_t width, uint32_t height, std::vector<Layer> layers) {
    Psd psd;
    psd.width = width;
    psd.height = height;
    psd.layers = std::move(layers);
    return psd;
}

// A run of the binary in `dir`/work on in.psd, its output kept in `dir`.
RunResult RunOn(const TempDir& dir, const Bytes& file, std::vector<std::string> args) {
    const fs::path work = dir.path() / "work";
    fs::create_directories(work);
    EXPECT_TRUE(WriteFile((work / "in.psd").string(), file));
    args.push_back("in.psd");
    return RunTool(args, dir.path(), work);
}

std::set<std::string> Written(const TempDir& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path() / "work")) {
        if (entry.path().filename() != "in.psd") names.insert(entry.path().filename().string());
    }
    return names;
}

// A TGA as the writers make it (type 2, 32 bits, rows bottom up unless the
// descriptor says top down), as RGBA.
RgbaImage DecodeTga(const fs::path& path) {
    RgbaImage image;
    const Bytes file = ReadFile(path);
    if (file.size() < 18 || file[2] != 2 || file[16] != 32) return image;
    image.width = file[12] | uint32_t{file[13]} << 8;
    image.height = file[14] | uint32_t{file[15]} << 8;
    const size_t first = 18 + size_t{file[0]};
    if (file.size() < first + size_t{4} * image.width * image.height) return image;
    const bool topDown = (file[17] & 0x20) != 0;
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint32_t stored = topDown ? y : image.height - 1 - y;
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint8_t* p = file.data() + first + (size_t{stored} * image.width + x) * 4;
            image.pixels.insert(image.pixels.end(), {p[2], p[1], p[0], p[3]});
        }
    }
    image.ok = true;
    return image;
}

// The image at `path` holds `want` (rows of `width`), each sample within 1
// of it; colour is not compared where alpha is 0.
void ExpectImage(const fs::path& path, uint32_t width, const std::vector<Rgba>& want, bool tga = false) {
    const RgbaImage image = tga ? DecodeTga(path) : DecodeRgba(path);
    ASSERT_TRUE(image.ok) << path << ": " << image.error;
    ASSERT_EQ(image.width, width) << path;
    ASSERT_EQ(size_t{image.width} * image.height, want.size()) << path;
    for (size_t i = 0; i < want.size(); ++i) {
        const uint8_t* got = image.pixels.data() + 4 * i;
        const Rgba& w = want[i];
        const int samples = w.a == 0 ? 1 : 4;
        const uint8_t expected[4] = {w.a, w.r, w.g, w.b};
        const uint8_t actual[4] = {got[3], got[0], got[1], got[2]};
        for (int s = 0; s < samples; ++s) {
            EXPECT_NEAR(actual[s], expected[s], 1)
                << path.filename() << " pixel " << i << ", " << "argb"[s] << ": got (" << int(got[0]) << ", "
                << int(got[1]) << ", " << int(got[2]) << ", " << int(got[3]) << ")";
        }
    }
}

// ---------------------------------------------------------------------------
// -composite: the document rendered from its layers.

struct CompositeCase {
    const char* what;
    Psd psd;
    std::vector<Rgba> want;  // the canvas, rows of psd.width
};

void RunComposites(const std::vector<CompositeCase>& cases, const std::vector<std::string>& options = {}) {
    for (const CompositeCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir("render-cli");
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-composite", "c.png"});
        const RunResult run = RunOn(dir, BuildPsd(c.psd), args);
        EXPECT_EQ(run.status, 0) << run.out;
        ExpectImage(dir.path() / "work" / "c.png", c.psd.width, c.want);
    }
}

TEST(RenderCliComposite, OpacityFillOpacityAndMasks) {
    Layer fill = Row(1, "fill", {kGreen});
    Layer both = Row(2, "both", {kBlue});
    both.opacity = 128;
    Layer white = Row(3, "white", {WithAlpha(kWhite, 102)});
    white.opacity = 128;
    Layer faint = Row(0, "faint", {kBlue});
    faint.opacity = 102;
    // White over x 1..3 with a mask over x 2..3 that is not the layer's
    // rectangle: at 0 then 102, its default colour elsewhere.
    const Layer white3 = Row(1, "white", {kWhite, kWhite, kWhite});
    RunComposites({
        {"opacity, fill opacity, both, and alpha times opacity over nothing",
         Document(5, 1, {Row(0, "red", {kRed, kRed, kRed}), faint, With(fill, ByteInfoBlock("iOpa", 51)),
                         With(both, ByteInfoBlock("iOpa", 128)), white}),
         // 0.4 blue over red; 0.2 green; k^2 = 0.25197 blue; 0.4 k alpha.
         {{153, 0, 102, 255}, {204, 51, 0, 255}, {191, 0, 64, 255}, WithAlpha(kWhite, 51), kClear}},
        {"mask, white outside it", Document(4, 1, {Masked(white3, 0, 2, 1, 4, {0, 102}, 255)}),
         {kClear, kWhite, kClear, WithAlpha(kWhite, 102)}},
        {"mask, black outside it", Document(4, 1, {Masked(white3, 0, 2, 1, 3, {102}, 0)}),
         {kClear, kClear, WithAlpha(kWhite, 102), kClear}},
        {"mask reaching left of the layer", Document(4, 1, {Masked(white3, 0, 0, 1, 2, {0, 51}, 255)}),
         {kClear, WithAlpha(kWhite, 51), kWhite, kWhite}},
        {"disabled mask", Document(4, 1, {Masked(white3, 0, 2, 1, 4, {0, 0}, 0, 0x02)}),
         {kClear, kWhite, kWhite, kWhite}},
    });
}

// A type layer's edge pixels mix with what lies below in the editor's text
// gamma: black at 119/255 over white comes out 170, where a pixel layer's
// gives 136. The block's contents do not matter to the compositing.
TEST(RenderCliComposite, TypeLayersBlendInTheTextGamma) {
    const Rgba edge{0, 0, 0, 119}, black{0, 0, 0, 255};
    Layer type = Row(0, "type", {edge, black});
    Layer pixel = Row(0, "pixel", {edge, black});
    const Rgba plain{136, 136, 136, 255}, text{170, 170, 170, 255};
    RunComposites({
        {"type layer", Document(2, 1, {Row(0, "white", {kWhite, kWhite}), With(type, InfoBlock("TySh", Bytes(8)))}),
         {text, black}},
        {"pixel layer", Document(2, 1, {Row(0, "white", {kWhite, kWhite}), pixel}), {plain, black}},
    });
}

TEST(RenderCliComposite, ClippingGroups) {
    // Grey paper; a red base, half opaque at x 0 and empty at x 1; blue
    // clipped to it. The clipping group (blue where the base is) multiplies
    // the paper at the base's opacity k: grey (1 - k) + multiply k.
    Layer base = Row(0, "base", {kRed, WithAlpha(kRed, 0)});
    base.blendKey = "mul ";
    base.opacity = 128;
    Layer blue = Row(0, "clipped", {kBlue, kBlue, kBlue});
    blue.clipping = 1;
    // Multiply blue clipped to an opaque red base, at 1 then 0.4, and a
    // green one clipped at k over x 1.
    Layer redBase = Row(0, "base", {kRed, kRed});
    Layer multiply = Row(0, "multiply", {kBlue, WithAlpha(kBlue, 102)});
    multiply.blendKey = "mul ";
    multiply.clipping = 1;
    Layer green = Row(1, "green", {WithAlpha(kGreen, 128)});
    green.clipping = 1;
    Layer separate = redBase;
    With(separate, ByteInfoBlock("clbl", 0));
    RunComposites({
        {"base mode and opacity", Document(3, 1, {Row(0, "paper", {kGrey, kGrey, kGrey}), base, blue}),
         {{64, 64, 128, 255}, kGrey, kGrey}},
        // As a group: multiply onto red (black; 0.4 of it: 153 red), then
        // green at k: (76, 128, 0).
        {"blended as a group", Document(2, 1, {Row(0, "paper", {kGrey, kGrey}), redBase, multiply, green}),
         {{0, 0, 0, 255}, {76, 128, 0, 255}}},
        // Each onto the paper: x 0 multiply (0, 0, 128), covering all of the
        // base; x 1 grey 0.6 + (0, 0, 128) 0.4 = (77, 77, 128), green at k
        // over it (38, 166, 64), covered 1 - 0.6 (1 - k) = 0.70118; the base
        // then at 0.29882: (103, 117, 45).
        {"not blended as a group", Document(2, 1, {Row(0, "paper", {kGrey, kGrey}), separate, multiply, green}),
         {{0, 0, 128, 255}, {103, 117, 45, 255}}},
    });
}

TEST(RenderCliComposite, Groups) {
    const auto multiplied = [](const std::string& mode) {
        Layer grey = Row(0, "multiply", {kGrey});
        grey.blendKey = "mul ";
        return std::vector<Layer>{Row(0, "paper", {kOrange}), GroupEnd(), grey,
                                  GroupRecord("group", mode, 128)};
    };
    Layer hidden = Row(0, "hidden", {kBlue});
    hidden.flags = 0x02;
    Layer red = Row(0, "red", {kRed});
    red.blendKey = "mul ";
    Layer screened = Row(0, "screen", {kBlue, kBlue});
    screened.blendKey = "scrn";
    screened.clipping = 1;
    // An artboard from x 1 to `right`: its rectangle as a descriptor
    // stores it, and what it says of its background.
    const auto artboard = [](int right, DescriptorItems background) {
        Layer group = GroupRecord("Artboard", "pass");
        const DescriptorItems board = {{"Top ", Doub(0)}, {"Left", Doub(1)}, {"Btom", Doub(1)}, {"Rght", Doub(right)}};
        DescriptorItems items = {{"artboardRect", Objc("classFloatRect", board)}};
        items.insert(items.end(), background.begin(), background.end());
        return With(group, InfoBlock("artb", ByteWriter().U32(16).Append(Objc("null", items).ObjectBytes()).bytes()));
    };
    const auto backgroundOf = [](int64_t type) {
        return DescriptorItems{{"artboardBackgroundType", Long(type)}, {"Clr ", RgbColour(0, 0, 255)}};
    };
    const Layer redThenNone = Row(0, "inside", {kRed, kRed, WithAlpha(kRed, 0)});
    RunComposites({
        // Pass-through: multiply onto orange gives (128, 64, 0), mixed at k
        // with orange: (191, 96, 0).
        {"pass-through", Document(1, 1, multiplied("pass")), {{191, 96, 0, 255}}},
        // Isolated: the contents are grey alone, then over orange at k.
        {"isolated", Document(1, 1, multiplied("norm")), {{191, 128, 64, 255}}},
        // Red in an inner group at k, in an outer group at k: k^2 alpha;
        // blue over the inner group at x 1, at the outer group's k.
        {"nested",
         Document(2, 1,
                  {GroupEnd(), GroupEnd(), Row(0, "deep", {kRed, kRed}), GroupRecord("inner", "norm", 128),
                   Row(1, "middle", {kBlue}), GroupRecord("outer", "norm", 128)}),
         {WithAlpha(kRed, 64), WithAlpha(kBlue, 128)}},
        {"a hidden group and a hidden layer",
         Document(2, 1,
                  {Row(0, "paper", {kRed, kRed}), hidden, GroupEnd(), Row(1, "inside", {kGreen}),
                   GroupRecord("off", "pass", 255, 0x02)}),
         {kRed, kRed}},
        // Blue screened onto what the pass-through group made of the grey,
        // (128, 0, 0), within the group's own shape at x 0 alone. Isolated,
        // it would screen the red (255, 0, 255); unclipped, reach x 1.
        {"layers clipped to a pass-through group",
         Document(2, 1, {Row(0, "paper", {kGrey, kGrey}), GroupEnd(), red, GroupRecord("group", "pass"), screened}),
         {{128, 0, 255, 255}, kGrey}},
        {"an artboard shows its contents within its rectangle",
         Document(3, 1, {GroupEnd(), Row(0, "inside", {kRed, kRed, kRed}), artboard(2, {})}), {kClear, kRed, kClear}},
        // Its background under them: white (1), black (2), transparent (3)
        // or its colour (4).
        {"a white artboard", Document(3, 1, {GroupEnd(), redThenNone, artboard(3, backgroundOf(1))}),
         {kClear, kRed, kWhite}},
        {"a black artboard", Document(3, 1, {GroupEnd(), redThenNone, artboard(3, backgroundOf(2))}),
         {kClear, kRed, {0, 0, 0, 255}}},
        {"a transparent artboard", Document(3, 1, {GroupEnd(), redThenNone, artboard(3, backgroundOf(3))}),
         {kClear, kRed, kClear}},
        {"an artboard of its own colour", Document(3, 1, {GroupEnd(), redThenNone, artboard(3, backgroundOf(4))}),
         {kClear, kRed, kBlue}},
    });
}

TEST(RenderCliComposite, FillLayersVectorMasksGreyAnd16Bits) {
    // A solid fill stores no pixels: its colour covers the canvas through
    // its mask (hiding x 1).
    Layer fill = Masked(MakeLayer(0, 0, 0, 0, "fill", {}), 0, 1, 1, 2, {0}, 255);
    With(fill, SolidRgbFillBlock(0, 255, 128));
    // A white layer over the 4 x 4 canvas through a square path (1,1)-(3,3).
    Layer square = RgbLayer(0, 0, 4, "square", std::vector<Rgba>(16, kWhite));
    With(square, RectanglePathBlock(1, 1, 3, 3, 4, 4));
    std::vector<Rgba> inSquare(16, kClear);
    for (int i : {5, 6, 9, 10}) inSquare[size_t(i)] = kWhite;
    // With the path's origination data too it is still pixels the path
    // cuts; with a fill as well (SoCo) it is a shape, whose pixels are
    // drawn through the path already and are shown whole.
    Layer originated = square;
    With(originated, InfoBlock("vogk", ByteWriter().U32(1).U32(16).Append(Objc("null", {}).ObjectBytes()).bytes()));
    Layer shape = originated;
    With(shape, SolidRgbFillBlock(255, 255, 255));
    // Grey: 102 at k over 204 = 153.
    Psd grey = Document(1, 1, {MakeLayer(0, 0, 1, 1, "light", {RawChannel({204}, 0)}),
                               MakeLayer(0, 0, 1, 1, "dark", {RawChannel({102}, 0)})});
    grey.colorMode = 1;
    grey.channels = 1;
    grey.layers[1].opacity = 128;
    // 16 bits: black at 0.4 (0x6666) over (0xFFFF, 0, 0x8000): 0.6 of it,
    // (39321, 0, 19661), which is (153, 0, 77).
    Psd deep = Document(1, 1, {MakeLayer(0, 0, 1, 1, "colour",
                                         {RawChannel({0xFF, 0xFF}, 0), RawChannel({0, 0}, 1),
                                          RawChannel({0x80, 0}, 2)}),
                               MakeLayer(0, 0, 1, 1, "shade",
                                         {RawChannel({0x66, 0x66}, -1), RawChannel({0, 0}, 0),
                                          RawChannel({0, 0}, 1), RawChannel({0, 0}, 2)})});
    deep.depth = 16;
    RunComposites({
        {"solid fill with an empty rectangle", Document(3, 1, {fill}), {{0, 255, 128, 255}, kClear, {0, 255, 128, 255}}},
        {"vector mask on a pixel layer", Document(4, 4, {square}), inSquare},
        {"vector mask and its origination data on a pixel layer", Document(4, 4, {originated}), inSquare},
        {"a shape's pixels as stored", Document(4, 4, {shape}), std::vector<Rgba>(16, kWhite)},
        {"grey", grey, {{153, 153, 153, 255}}},
        {"16 bits", deep, {{153, 0, 77, 255}}},
    });
}

// What the mask data say beside a vector mask: its density and feather,
// and a user mask of its own.
TEST(RenderCliComposite, VectorMaskParameters) {
    // A red shape stored as its fill through the path over x 1; the path
    // at density 204 shows the fill at 0.2 everywhere else.
    Layer thinned = Row(1, "thinned", {kRed});
    With(thinned, SolidRgbFillBlock(255, 0, 0));
    With(thinned, RectanglePathBlock(0, 1, 1, 2, 3, 1));
    thinned.maskData = ByteWriter().I32(0).I32(0).I32(0).I32(0).U8(255).U8(0x10).U8(0x04).U8(204).U16(0).bytes();
    // White under a path over both pixels, with a user mask (-3) hiding x 1
    // at density 128, and the editor's rendering of both masks (-2), which
    // holds the user mask whole. Each mask takes its own density: x 1 shows
    // 1 - 128/255 of the white.
    Layer both = Row(0, "both", {kWhite, kWhite});
    With(both, RectanglePathBlock(0, 0, 1, 2, 2, 1));
    both.maskData = ByteWriter()
                        .I32(0).I32(0).I32(1).I32(2).U8(0).U8(0x18)
                        .U8(0).U8(255).I32(0).I32(0).I32(1).I32(2)
                        .U8(0x01).U8(128).U16(0)
                        .bytes();
    both.channels.push_back(RawChannel({255, 0}, -2));
    both.channels.push_back(RawChannel({255, 0}, -3));
    RunComposites({
        {"a thinned path shows the fill past the stored pixels", Document(3, 1, {thinned}),
         {WithAlpha(kRed, 51), kRed, WithAlpha(kRed, 51)}},
        {"a user mask beside the rendering of both", Document(2, 1, {both}), {kWhite, WithAlpha(kWhite, 127)}},
    });
}

// A vector mask without a subpath shapes nothing; the editor stores the
// user mask (here 128) as its rendering (channel -2, flagged as rendered
// from other data) and again as the real user mask (-3): it applies once.
TEST(RenderCliComposite, AnEmptyVectorMaskLeavesTheUserMaskOnce) {
    Layer red = Row(0, "red", {kRed});
    red.maskData = ByteWriter().I32(0).I32(0).I32(1).I32(1).U8(255).U8(0x08)
                       .U8(0).U8(255).I32(0).I32(0).I32(1).I32(1).bytes();
    red.channels.push_back(RawChannel({128}, -2));
    red.channels.push_back(RawChannel({128}, -3));
    // Version 3, no flags; a path fill rule record, an initial fill of all.
    ByteWriter path;
    path.U32(3).U32(0);
    path.U16(6).Fill(24, 0);
    path.U16(8).U16(1).Fill(22, 0);
    With(red, InfoBlock("vmsk", path.bytes()));
    RunComposites({{"an empty vector mask", Document(1, 1, {red}), {WithAlpha(kRed, 128)}}});
}

// The composite as a TGA file, and with -list the one file written.
TEST(RenderCliComposite, TgaAndList) {
    const Psd psd = Document(2, 2, {RgbLayer(0, 0, 2, "layer", {kRed, kGreen, kBlue, WithAlpha(kWhite, 51)})});
    {
        TempDir dir("render-cli");
        const RunResult run = RunOn(dir, BuildPsd(psd), {"-tga", "-composite", "c.tga"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(Written(dir), (std::set<std::string>{"c.tga", "layer.tga"}));
        ExpectImage(dir.path() / "work" / "c.tga", 2, {kRed, kGreen, kBlue, WithAlpha(kWhite, 51)}, true);
    }
    {
        TempDir dir("render-cli");
        const RunResult run = RunOn(dir, BuildPsd(psd), {"-list", "-composite", "c.png"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, kBanner + "Layer 0: \"layer\", width:2, height:2, x:0, y:0\n");
        EXPECT_EQ(Written(dir), (std::set<std::string>{"c.png"}));
        ExpectImage(dir.path() / "work" / "c.png", 2, {kRed, kGreen, kBlue, WithAlpha(kWhite, 51)});
    }
}

// The canvas's PNG is encoded on every thread -j gives, in bands of rows
// that do not depend on it: the same bytes for any -j. A canvas of several
// bands (the example file is far too small for two).
TEST(RenderCliComposite, TheSameFileForAnyNumberOfThreads) {
    std::vector<Rgba> pixels;
    for (int i = 0; i < 400 * 400; ++i) pixels.push_back(Rgba{uint8_t(i * 7), uint8_t(i / 400), uint8_t(i % 251), 255});
    const Psd psd = Document(400, 400, {RgbLayer(0, 0, 400, "noise", pixels)});
    std::string first;
    for (const char* jobs : {"1", "2", "5"}) {
        TempDir dir("render-cli");
        const RunResult run = RunOn(dir, BuildPsd(psd), {"-list", "-j", jobs, "-composite", "c.png"});
        ASSERT_EQ(run.status, 0) << run.out;
        const Bytes bytes = ReadFile(dir.path() / "work" / "c.png");
        ASSERT_FALSE(bytes.empty());
        const std::string text(bytes.begin(), bytes.end());
        if (first.empty()) first = text;
        EXPECT_EQ(text, first) << "-j " << jobs;
    }
}

// ---------------------------------------------------------------------------
// Errors, and -merged.

std::string Line(int index, const std::string& name, int width, int height, int x, int y) {
    return "Layer " + std::to_string(index) + ": \"" + name + "\", width:" + std::to_string(width) +
           ", height:" + std::to_string(height) + ", x:" + std::to_string(x) + ", y:" + std::to_string(y) + "\n";
}

// The composite's file cannot be had: the message comes after every layer
// is done, whose files stay; the status is 1. A canvas over the pixel-buffer
// limit allocates nothing for it, solid fills that would cover it included.
TEST(RenderCliErrors, CompositeThatCannotBeWritten) {
    Psd huge = Document(300000, 300000, {Row(0, "dot", {kRed})});
    huge.imageData = {0, 0};  // the merged image's compression: the layers end before the file
    Psd hugeWithFill = huge;
    Layer fill = MakeLayer(0, 0, 0, 0, "fill", {});
    hugeWithFill.layers.push_back(With(fill, SolidRgbFillBlock(0, 255, 0)));
    struct Case {
        const char* what;
        Psd psd;
        std::string path, lines;
    };
    const Case cases[] = {
        {"a missing directory", Document(1, 1, {Row(0, "dot", {kRed})}), "missing/c.png", Line(0, "dot", 1, 1, 0, 0)},
        {"300000 x 300000", huge, "c.png", Line(0, "dot", 1, 1, 0, 0)},
        {"300000 x 300000 with a solid fill", hugeWithFill, "c.png",
         Line(0, "dot", 1, 1, 0, 0) + Line(1, "fill", 0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir("render-cli");
        const RunResult run = RunOn(dir, BuildPsd(c.psd), {"-composite", c.path});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, kBanner + c.lines + "Error saving composite " + c.path + "\n");
        EXPECT_EQ(Written(dir), (std::set<std::string>{"dot.png"}));
        ExpectImage(dir.path() / "work" / "dot.png", 1, {kRed});
        if (!kSanitized) {
            EXPECT_LT(run.peakKiB, 64 * 1024);
        }
    }
}

TEST(RenderCliErrors, ImageFilesGoToFilesOnly) {
    const Bytes file = BuildPsd(Document(1, 1, {Row(0, "dot", {kRed})}));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"-composite"}, "Invalid -composite value: \n"},
        {{"-composite", "-"}, "Invalid -composite value: -\n"},
        {{"-merged", "-"}, "Invalid -merged value: -\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TempDir dir("render-cli");
        // A value missing at the end of the arguments: no input path after it.
        const RunResult run = c.args.size() == 1 ? RunTool(c.args, dir.path()) : RunOn(dir, file, c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out.substr(0, kBanner.size() + c.message.size() + 7), kBanner + c.message + "Usage: ");
        if (fs::exists(dir.path() / "work")) {
            EXPECT_TRUE(Written(dir).empty());
        }
    }
}

// -merged writes the image stored after the layers as it is; a file whose
// layers end it has none to write. A file without layer records has only
// that image: its -composite is the same.
TEST(RenderCliMerged, TheStoredImage) {
    // The layer is not what the merged image shows: no rendering is done.
    Psd layered = Document(2, 1, {Row(0, "dot", {kBlue, kBlue})});
    layered.imageData = MergedRle({{255, 10}, {128, 20}, {0, 30}}, 2);
    Psd absent = layered;
    absent.imageData.clear();
    Psd mergedOnly = layered;
    mergedOnly.layerSection = false;
    // The file ends after the image's compression field: no sample to keep.
    Psd fieldOnly = layered;
    fieldOnly.imageData = {0, 0};
    Psd mergedFieldOnly = fieldOnly;
    mergedFieldOnly.layerSection = false;
    const std::vector<Rgba> stored = {{255, 128, 0, 255}, {10, 20, 30, 255}};
    struct Case {
        const char* what;
        Psd psd;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::set<std::string> files;
    };
    const Case cases[] = {
        {"layered", layered, {"-merged", "m.png"}, 0, Line(0, "dot", 2, 1, 0, 0), {"dot.png", "m.png"}},
        {"ending after the layers", absent, {"-merged", "m.png"}, 1,
         Line(0, "dot", 2, 1, 0, 0) + "Error saving merged image m.png\n", {"dot.png"}},
        {"no layer records, -merged and -composite", mergedOnly, {"-list", "-merged", "m.png", "-composite", "c.png"},
         0, Line(0, "", 2, 1, 0, 0), {"c.png", "m.png"}},
        {"ending at the image's compression field", fieldOnly, {"-merged", "m.png"}, 1,
         Line(0, "dot", 2, 1, 0, 0) + "Error saving merged image m.png\n", {"dot.png"}},
        {"no layer records, ending at the image's compression field", mergedFieldOnly,
         {"-merged", "m.png", "-composite", "c.png"}, 1,
         "Layer 0: FAILED ()\nError saving composite c.png\nError saving merged image m.png\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir("render-cli");
        const RunResult run = RunOn(dir, BuildPsd(c.psd), c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, kBanner + c.out);
        EXPECT_EQ(Written(dir), c.files);
        for (const char* name : {"m.png", "c.png"}) {
            if (c.files.count(name) != 0) ExpectImage(dir.path() / "work" / name, 2, stored);
        }
    }
    // -merged, as each of the renderer's options, gives the records' kinds
    // and the rest in the manifest.
    TempDir dir("render-cli");
    ASSERT_EQ(RunOn(dir, BuildPsd(layered), {"-merged", "m.png", "-json", "m.json"}).status, 0);
    EXPECT_EQ(Query(dir.path() / "work" / "m.json",
                    "[(l['kind'], l['clipped'], l['fillOpacity'], l['mask']) for l in m['layers']]", dir.path()),
              "[('pixel', False, 255, None)]");
}

// ---------------------------------------------------------------------------
// -render and -groups: the layers' files as the editor shows them.

// A red base at k, 0.4 of it at x 1; blue clipped to it; a hidden green
// layer at 0.8 opacity and k fill, its mask hiding x 1.
Psd LayersToRender() {
    Layer base = Row(0, "base", {kRed, WithAlpha(kRed, 102)});
    base.opacity = 128;
    Layer clipped = Row(0, "clipped", {kBlue, kBlue, kBlue});
    clipped.clipping = 1;
    Layer masked = Masked(Row(0, "masked", {kGreen, kGreen, kGreen}), 0, 1, 1, 2, {0}, 255);
    masked.opacity = 204;
    masked.flags = 0x02;
    With(masked, ByteInfoBlock("iOpa", 128));
    return Document(3, 1, {base, clipped, masked});
}

const std::string kRenderLines = kBanner + Line(0, "base", 2, 1, 0, 0) + Line(1, "clipped", 3, 1, 0, 0) +
                                 "Layer 2: \"masked\", width:3, height:1, x:0, y:0, HIDDEN\n";

TEST(RenderCliLayers, EachLayerAsTheEditorShowsIt) {
    TempDir dir("render-cli");
    const RunResult run = RunOn(dir, BuildPsd(LayersToRender()), {"-render", "-json", "m.json"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kRenderLines);
    const fs::path work = dir.path() / "work";
    // The base's alpha times its opacity: k, 0.4 k.
    ExpectImage(work / "base.png", 2, {WithAlpha(kRed, 128), WithAlpha(kRed, 51)});
    // Only where the base shows, times the base's rendered alpha.
    ExpectImage(work / "clipped.png", 3, {WithAlpha(kBlue, 128), WithAlpha(kBlue, 51), kClear});
    // Hidden, and rendered all the same: 0.8 k where the mask shows it.
    ExpectImage(work / "masked.png", 3, {WithAlpha(kGreen, 102), kClear, WithAlpha(kGreen, 102)});
    EXPECT_EQ(Query(work / "m.json",
                    "[(l['kind'], l['clipped'], l['fillOpacity'], l['mask'], 'rendered' in l) for l in m['layers']]",
                    dir.path()),
              "[('pixel', False, 255, None, False), ('pixel', True, 255, None, False), "
              "('pixel', False, 128, {'left': 1, 'top': 0, 'width': 1, 'height': 1, 'enabled': True}, False)]");
}

// Without the renderer's options nothing changes: the same lines, the
// layers' own pixels in their files, with and without -full, and no
// renderer fields in the manifest. (Without -full the channels are taken by
// their position, so the masked layer's file is compared under -full only.)
TEST(RenderCliLayers, WithoutTheOptionsTheFilesAreTheLayersPixels) {
    std::vector<Bytes> files;
    for (const char* full : {"", "-full"}) {
        SCOPED_TRACE(full);
        TempDir dir("render-cli");
        std::vector<std::string> args = {"-json", "m.json"};
        if (*full != '\0') args.push_back(full);
        const RunResult run = RunOn(dir, BuildPsd(LayersToRender()), args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, kRenderLines);
        const fs::path work = dir.path() / "work";
        EXPECT_EQ(Written(dir), (std::set<std::string>{"base.png", "clipped.png", "masked.png", "m.json"}));
        for (const char* name : {"base.png", "clipped.png"}) files.push_back(ReadFile(work / name));
        ExpectImage(work / "base.png", 2, {kRed, WithAlpha(kRed, 102)});
        ExpectImage(work / "clipped.png", 3, {kBlue, kBlue, kBlue});
        if (*full != '\0') ExpectImage(work / "masked.png", 3, {kGreen, kGreen, kGreen});
        EXPECT_EQ(Query(work / "m.json",
                        "sorted(set(k for l in m['layers'] for k in l) & "
                        "{'kind', 'clipped', 'fillOpacity', 'mask', 'rendered'})",
                        dir.path()),
                  "[]");
    }
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0], files[2]);
    EXPECT_EQ(files[1], files[3]);
}

// A group's record gets the group's visible contents composited alone, its
// mask and opacity after them, over the union of the contents' rectangles.
TEST(RenderCliLayers, GroupsAlone) {
    Layer hidden = Row(1, "off", {kGreen});
    hidden.flags = 0x02;
    Layer blue = Row(2, "b", {kBlue});
    blue.opacity = 128;
    Layer group = Masked(GroupRecord("G", "pass", 204), 0, 1, 1, 2, {102}, 255);
    const Psd psd = Document(4, 1, {Row(0, "paper", {kWhite, kWhite, kWhite, kWhite}), GroupEnd(), Row(1, "a", {kRed}),
                                   hidden, blue, group});
    const std::string before = kBanner + Line(0, "paper", 4, 1, 0, 0) + Line(1, "</Layer group>", 0, 0, 0, 0) +
                               Line(2, "a", 1, 1, 1, 0) + "Layer 3: \"off\", width:1, height:1, x:1, y:0, HIDDEN\n" +
                               Line(4, "b", 1, 1, 2, 0);
    TempDir dir("render-cli");
    const RunResult run = RunOn(dir, BuildPsd(psd), {"-groups", "-json", "m.json"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, before + Line(5, "G", 2, 1, 1, 0));
    const fs::path work = dir.path() / "work";
    // Red under the mask's 0.4, blue at k; both at the group's 0.8.
    ExpectImage(work / "G.png", 2, {WithAlpha(kRed, 82), WithAlpha(kBlue, 102)});
    ExpectImage(work / "a.png", 1, {kRed});
    EXPECT_EQ(Query(work / "m.json",
                    "[(l['left'], l['top'], l['width'], l['height'], l['file'], l['kind'], l.get('rendered')) "
                    "for l in m['layers'][4:]]",
                    dir.path()),
              "[(2, 0, 1, 1, 'b.png', 'pixel', None), "
              "(1, 0, 2, 1, 'G.png', 'group', {'left': 1, 'top': 0, 'width': 2, 'height': 1})]");
    // Without -groups the record is empty, and has no file.
    TempDir plain("render-cli");
    const RunResult without = RunOn(plain, BuildPsd(psd), {});
    EXPECT_EQ(without.out, before + Line(5, "G", 0, 0, 0, 0));
    EXPECT_EQ(Written(plain), (std::set<std::string>{"paper.png", "a.png", "off.png", "b.png"}));
}

// ---------------------------------------------------------------------------
// Layer effects.


// A colour overlay (SoFi) of `colour` in `mode` at `opacity` percent.
DescriptorWriteValue ColourOverlay(Rgba colour, const std::string& mode = "Nrml", double opacity = 100,
                                   bool enabled = true) {
    return Objc("SoFi", {{"enab", Bool(enabled)},
                         {"Md  ", Enum("BlnM", mode)},
                         {"Opct", UnitF("#Prc", opacity)},
                         {"Clr ", RgbColour(colour.r, colour.g, colour.b)}});
}

Layer& WithEffects(Layer& layer, const DescriptorItems& effects, bool on = true, double scale = 100,
                   const std::string& key = "lfx2") {
    DescriptorItems items = {{"Scl ", UnitF("#Prc", scale)}, {"masterFXSwitch", Bool(on)}};
    items.insert(items.end(), effects.begin(), effects.end());
    return With(layer, LayerEffectsBlock(items, key));
}

// A stroke (FrFX) of `colour`, `size` pixels, outside the shape.
DescriptorWriteValue Stroke(Rgba colour, double size, const std::string& mode = "Nrml", double opacity = 100) {
    return Objc("FrFX", {{"enab", Bool(true)},
                         {"Styl", Enum("FStl", "OutF")},
                         {"PntT", Enum("FrFl", "SClr")},
                         {"Md  ", Enum("BlnM", mode)},
                         {"Opct", UnitF("#Prc", opacity)},
                         {"Sz  ", UnitF("#Pxl", size)},
                         {"Clr ", RgbColour(colour.r, colour.g, colour.b)}});
}

// A layer kept only as its path and its fill, without pixels: a shape
// (vector mask with the shape's own origination data) or an older fill
// with a vector mask, red through the square (1,1)-(3,3) of a 4 x 4 canvas.
Layer PathOnly(const std::string& name, bool shape) {
    Layer layer = MakeLayer(0, 0, 0, 0, name, {});
    With(layer, SolidRgbFillBlock(255, 0, 0));
    With(layer, RectanglePathBlock(1, 1, 3, 3, 4, 4));
    if (shape) With(layer, InfoBlock("vogk", Bytes(8, 0)));
    return layer;
}

// Such a layer is its fill through its path, in the document and alone:
// its file's rectangle the path's bounds, grown by what its effects paint;
// a group holding it no larger than that.
TEST(RenderCliLayers, ShapesKeptOnlyAsTheirPath) {
    std::vector<Rgba> square(16, kClear);
    for (int i : {5, 6, 9, 10}) square[size_t(i)] = kRed;
    for (const bool shape : {true, false}) {
        SCOPED_TRACE(shape ? "shape" : "fill with a vector mask");
        Layer stroked = PathOnly("stroked", shape);
        stroked.flags = 2;  // hidden: the composite shows the square alone
        WithEffects(stroked, {{"FrFX", Stroke(kBlue, 1)}});
        const Psd psd = Document(4, 4, {GroupEnd(), PathOnly("square", shape), GroupRecord("G"), stroked,
                                        RgbLayer(0, 0, 1, "top", {kClear})});
        TempDir dir("render-cli");
        const RunResult run = RunOn(dir, BuildPsd(psd), {"-render", "-groups", "-composite", "c.png"});
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find("Layer 1: \"square\", width:2, height:2, x:1, y:1"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Layer 2: \"G\", width:2, height:2, x:1, y:1"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Layer 3: \"stroked\", width:4, height:4, x:0, y:0"), std::string::npos) << run.out;
        const fs::path work = dir.path() / "work";
        ExpectImage(work / "c.png", 4, square);
        ExpectImage(work / "square.png", 2, {kRed, kRed, kRed, kRed});
        ExpectImage(work / "G.png", 2, {kRed, kRed, kRed, kRed});
        // The stroke's band around the square, its corners cut by the
        // editor's polygon.
        std::vector<Rgba> stroke(16, kBlue);
        for (int i : {5, 6, 9, 10}) stroke[size_t(i)] = kRed;
        for (int i : {0, 3, 12, 15}) stroke[size_t(i)] = WithAlpha(kBlue, 149);
        ExpectImage(work / "stroked.png", 4, stroke);
    }
}

TEST(RenderCliEffects, ColourOverlay) {
    const auto overRed = [](Layer top) { return Document(3, 1, {Row(0, "red", {kRed, kRed, kRed}), top}); };
    Layer blue = Row(1, "blue", {kBlue, WithAlpha(kBlue, 102)});
    Layer noFill = blue;
    Layer halfLayer = blue;
    halfLayer.opacity = 128;
    Layer multiplied = blue;
    Layer off = blue;
    Layer switchedOff = blue;
    Layer grey = blue;
    Layer floatColour = blue;
    DescriptorWriteValue floatOverlay = ColourOverlay(kGreen);
    floatOverlay.items.back().second =
        Objc("RGBC", {{"redFloat", Doub(0)}, {"greenFloat", Doub(1)}, {"blueFloat", Doub(0)}});
    RunComposites({
        // The overlay takes the layer's colour and keeps its shape: 0.4 green
        // over red at x 2.
        {"normal", overRed(WithEffects(blue, {{"SoFi", ColourOverlay(kGreen)}})),
         {kRed, kGreen, {153, 102, 0, 255}}},
        // Fill opacity hides the layer's pixels, not its effects.
        {"fill opacity 0", overRed(WithEffects(With(noFill, ByteInfoBlock("iOpa", 0)), {{"SoFi", ColourOverlay(kGreen)}})),
         {kRed, kGreen, {153, 102, 0, 255}}},
        // The layer's opacity is the opacity of the layer and its effects.
        {"layer opacity", overRed(WithEffects(halfLayer, {{"SoFi", ColourOverlay(kGreen)}})),
         {kRed, {127, 128, 0, 255}, {204, 51, 0, 255}}},
        // Multiply blends with what lies below the layer: red x green is black.
        {"multiply", overRed(WithEffects(multiplied, {{"SoFi", ColourOverlay(kGreen, "Mltp")}})),
         {kRed, {0, 0, 0, 255}, {153, 0, 0, 255}}},
        // Half the overlay over the layer, which hides what lies below it.
        {"half opacity", overRed(WithEffects(grey, {{"SoFi", ColourOverlay(kGreen, "Nrml", 50)}})),
         {kRed, {0, 128, 127, 255}, {153, 51, 51, 255}}},
        {"effect disabled", overRed(WithEffects(off, {{"SoFi", ColourOverlay(kGreen, "Nrml", 100, false)}})),
         {kRed, kBlue, {153, 0, 102, 255}}},
        {"style switched off", overRed(WithEffects(switchedOff, {{"SoFi", ColourOverlay(kGreen)}}, false)),
         {kRed, kBlue, {153, 0, 102, 255}}},
        // Newer files store RGB as 0..1 floats.
        {"float colour", overRed(WithEffects(floatColour, {{"SoFi", floatOverlay}})), {kRed, kGreen, {153, 102, 0, 255}}},
    });
}

// Within its layer, an effect in linear dodge or linear burn fades its
// colour toward the mode's neutral by its opacity, as those modes take a
// layer's fill: half of (100, 100, 100) dodged onto (200, 0, 0) adds 50,
// where mixing the blend's result would give 228 in red; a tenth of white
// dodged onto 250 passes white (mixing: 251); half of black burned into
// 100 takes 127 away (mixing: 50). Other modes mix as they do.
TEST(RenderCliEffects, LinearDodgeAndBurnFadeTheirColour) {
    const auto overlaid = [](Rgba layerColour, Rgba overlay, const char* mode, double opacity) {
        Layer layer = Row(0, "layer", {layerColour});
        return Document(1, 1, {WithEffects(layer, {{"SoFi", ColourOverlay(overlay, mode, opacity)}})});
    };
    const Rgba grey{100, 100, 100, 255}, light{250, 250, 250, 255}, dark{200, 0, 0, 255};
    RunComposites({
        {"linear dodge", overlaid(dark, grey, "linearDodge", 50), {{250, 50, 50, 255}}},
        {"linear dodge past white", overlaid(light, kWhite, "linearDodge", 10), {kWhite}},
        {"linear burn", overlaid(grey, {0, 0, 0, 255}, "linearBurn", 50), {{0, 0, 0, 255}}},
        {"normal mixes", overlaid(dark, grey, "Nrml", 50), {{150, 50, 50, 255}}},
    });
}

// A drop shadow (DrSh) of black in normal mode at full opacity, from light
// at `angle` degrees, `distance` pixels away, with no blur.
DescriptorWriteValue HardShadow(double angle, double distance) {
    return Objc("DrSh", {{"enab", Bool(true)},
                         {"Md  ", Enum("BlnM", "Nrml")},
                         {"Clr ", RgbColour(0, 0, 0)},
                         {"Opct", UnitF("#Prc", 100)},
                         {"uglg", Bool(false)},
                         {"lagl", UnitF("#Ang", angle)},
                         {"Dstn", UnitF("#Pxl", distance)},
                         {"Ckmt", UnitF("#Pxl", 0)},
                         {"blur", UnitF("#Pxl", 0)}});
}

TEST(RenderCliEffects, DropShadow) {
    // Light from the left (180 degrees): the shadow one pixel to the right.
    Layer plain = Row(0, "shape", {kBlue});
    Layer scaled = plain;
    // Right under a half covered pixel and a covered one.
    Layer edge = Row(0, "edge", {WithAlpha(kBlue, 128), kBlue});
    Layer unfilled = edge;
    Layer stroked = Row(1, "stroked", {kBlue});
    Layer strokedShown = stroked;
    DescriptorWriteValue shownShadow = HardShadow(180, 1);
    shownShadow.items.push_back({"layerConceals", Bool(false)});
    // The style's scale is not applied to the distance again: the file's
    // sizes are the ones drawn.
    const DescriptorItems scaledItems = {{"Scl ", UnitF("#Prc", 200)}, {"masterFXSwitch", Bool(true)},
                                         {"DrSh", HardShadow(180, 1)}};
    // The same shadow in the older binary block alone: blur, intensity,
    // angle and distance in 16.16, black, normal, enabled, own angle, 100%.
    Layer legacy = plain;
    ByteWriter dsdw;
    dsdw.U32(2).U32(0).U32(0).U32(180u << 16).U32(1u << 16).U16(0).U16(0).U16(0).U16(0).U16(0);
    dsdw.Append(std::string("8BIMnorm")).U8(1).U8(0).U8(255).U16(0).U16(0).U16(0).U16(0).U16(0);
    const Bytes lrfx = ByteWriter().U16(0).U16(1).Append(std::string("8BIMdsdw")).U32(uint32_t(dsdw.bytes().size()))
                           .Append(dsdw.bytes()).bytes();
    RunComposites({
        {"older block", Document(3, 1, {With(legacy, InfoBlock("lrFX", lrfx))}), {kBlue, {0, 0, 0, 255}, kClear}},
        {"distance", Document(3, 1, {WithEffects(plain, {{"DrSh", HardShadow(180, 1)}})}),
         {kBlue, {0, 0, 0, 255}, kClear}},
        {"scaled style", Document(3, 1, {With(scaled, LayerEffectsBlock(scaledItems))}),
         {kBlue, {0, 0, 0, 255}, kClear}},
        // The knockout takes away only what the fill hides: at full fill
        // the whole shadow shows through the half covered pixel (0.5 black,
        // 0.5 blue over it) ...
        {"knockout at full fill", Document(2, 1, {WithEffects(edge, {{"DrSh", HardShadow(180, 0)}})}),
         {{0, 0, 170, 191}, kBlue}},
        // ... and at fill 0 the shadow (0.5 there) keeps only what the
        // shape leaves of it.
        {"knockout at fill 0",
         Document(2, 1, {WithEffects(With(unfilled, ByteInfoBlock("iOpa", 0)), {{"DrSh", HardShadow(180, 0)}})}),
         {{0, 0, 0, 64}, kClear}},
        // The layer's stroke knocks the shadow out where it covers, however
        // little of its paint shows: red at half opacity over nothing, ...
        {"knocked out by a stroke",
         Document(4, 1, {WithEffects(stroked, {{"DrSh", HardShadow(180, 1)}, {"FrFX", Stroke(kRed, 1, "Nrml", 50)}})}),
         {{255, 0, 0, 128}, kBlue, {255, 0, 0, 128}, kClear}},
        // ... and without the knockout over the shadow.
        {"shown through a stroke",
         Document(4, 1, {WithEffects(strokedShown, {{"DrSh", shownShadow}, {"FrFX", Stroke(kRed, 1, "Nrml", 50)}})}),
         {{255, 0, 0, 128}, kBlue, {128, 0, 0, 255}, kClear}},
    });
}

// Strokes outside a one-pixel blue layer in the middle of white paper.
TEST(RenderCliEffects, Strokes) {
    const Rgba yellow{255, 255, 0, 255};
    const auto overPaper = [](Layer top) {
        return Document(7, 1, {Row(0, "paper", std::vector<Rgba>(7, kWhite)), top});
    };
    Layer scaled = Row(3, "blue", {kBlue});
    Layer two = scaled;
    Layer multiplying = scaled;
    Layer half = scaled;
    RunComposites({
        // The sizes are drawn as stored: the style's scale of 200% makes the
        // stroke no wider.
        {"scaled style", overPaper(WithEffects(scaled, {{"FrFX", Stroke(kRed, 1)}}, true, 200)),
         {kWhite, kWhite, kRed, kBlue, kRed, kWhite, kWhite}},
        // lmfx lists the topmost stroke first: red over the wider green.
        {"two strokes", overPaper(WithEffects(two, {{"frameFXMulti", List({Stroke(kRed, 1), Stroke(kGreen, 2)})}},
                                              true, 100, "lmfx")),
         {kWhite, kGreen, kRed, kBlue, kRed, kGreen, kWhite}},
        // A multiplying stroke blends with what lies below the strokes, not
        // with the green one it lies over: yellow over white stays yellow.
        {"multiply over a stroke",
         overPaper(WithEffects(multiplying, {{"frameFXMulti", List({Stroke(yellow, 1, "Mltp"), Stroke(kGreen, 2)})}},
                               true, 100, "lmfx")),
         {kWhite, kGreen, yellow, kBlue, yellow, kGreen, kWhite}},
        // At half opacity it hides half the green, and multiplies half of
        // what is left: green at 0.5 over white, (127, 255, 127), then
        // 0.5 of its product with yellow.
        {"half a multiplying stroke",
         overPaper(WithEffects(half, {{"frameFXMulti", List({Stroke(yellow, 1, "Mltp", 50), Stroke(kGreen, 2)})}},
                               true, 100, "lmfx")),
         {kWhite, kGreen, {128, 255, 63, 255}, kBlue, {128, 255, 63, 255}, kGreen, kWhite}},
    });
}

// Aligned with the layer, a stroke's gradient spans the layer's rectangle
// grown to the middle of the band: x 4 grown by 2, 5 pixels from x 2, so
// that the stroke's pixels take 0.1 of the way at x 2 ... 0.9 at x 6.
TEST(RenderCliEffects, GradientStrokeOverTheMiddleOfItsBand) {
    Layer layer = Row(4, "dot", {kBlue});
    std::vector<Rgba> dot(9, kClear);
    dot[4] = kBlue;
    Layer wide = Row(2, "dot", dot);
    const auto grey = [](uint8_t v) { return Rgba{v, v, v, 255}; };
    RunComposites({
        {"linear, 0 degrees",
         Document(9, 1, {Row(0, "paper", std::vector<Rgba>(9, kWhite)),
                         WithEffects(layer, {{"FrFX", GradientStroke(4, 0)}})}),
         {grey(0), grey(0), grey(26), grey(77), kBlue, grey(178), grey(230), grey(255), grey(255)}},
        // The paint covers the band's whole rectangle; the stroke only its
        // band. A layer of 9 pixels (x 2 .. 10), opaque at x 6 alone, in a
        // document of 13: the gradient spans x 1 .. 11, the stroke of 2
        // shows at x 4, 5 and 7, 8 (3.5 / 11 ... 7.5 / 11 of the way), and
        // the paper beyond it (in the band's rectangle, x 0 .. 12) stays.
        {"confined to its band",
         Document(13, 1, {Row(0, "paper", std::vector<Rgba>(13, kWhite)),
                          WithEffects(wide, {{"FrFX", GradientStroke(2, 0)}})}),
         {kWhite, kWhite, kWhite, kWhite, grey(81), grey(104), kBlue, grey(151), grey(174), kWhite, kWhite, kWhite,
          kWhite}},
    });
}

// "Layer mask hides effects" (lmgm): on, the effects take the layer's shape
// without its mask, and the mask hides them with the layer; off (and
// without the block), they take the masked shape, unmasked. A blue pixel
// whose mask hides it, with a stroke around it: off, nothing is left to
// stroke; on, the stroke shows beside the hidden pixel.
TEST(RenderCliEffects, LayerMaskHidesEffects) {
    const auto masked = [](const Bytes& block) {
        Layer dot = Masked(Row(1, "dot", {kBlue}), 0, 1, 1, 2, {0}, 255);
        With(dot, block);
        return WithEffects(dot, {{"FrFX", Stroke(kRed, 1)}});
    };
    RunComposites({
        {"on", Document(3, 1, {masked(ByteInfoBlock("lmgm", 1))}), {kRed, kClear, kRed}},
        {"off", Document(3, 1, {masked(ByteInfoBlock("lmgm", 0))}), {kClear, kClear, kClear}},
        {"without the block", Document(3, 1, {masked({})}), {kClear, kClear, kClear}},
    });
}

// Alone (-render) and in its group (-groups), a layer with effects is
// written over the rectangle that holds them: a 1-pixel stroke around one
// pixel makes it 3 x 3, and the line and the manifest say so.
TEST(RenderCliEffects, RenderedOverTheRectangleOfTheEffects) {
    Layer dot = RgbLayer(2, 2, 1, "dot", {kBlue});
    // (A record after the group's: the builder writes no merged image, and
    // a file that ends with a record of no channels ends too early.)
    const Psd psd = Document(5, 5, {GroupEnd(), WithEffects(dot, {{"FrFX", Stroke(kRed, 1)}}), GroupRecord("G"),
                                    RgbLayer(0, 0, 1, "top", {kClear})});
    TempDir dir("render-cli");
    const RunResult run = RunOn(dir, BuildPsd(psd), {"-render", "-groups", "-json", "m.json"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Layer 1: \"dot\", width:3, height:3, x:1, y:1"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Layer 2: \"G\", width:3, height:3, x:1, y:1"), std::string::npos) << run.out;
    const fs::path work = dir.path() / "work";
    for (const char* file : {"dot.png", "G.png"}) {
        const RgbaImage image = DecodeRgba(work / file);
        ASSERT_TRUE(image.ok) << file;
        ASSERT_EQ(image.width, 3u);
        ASSERT_EQ(image.height, 3u);
        const auto at = [&](int x, int y) { return image.pixels.data() + 4 * (3 * y + x); };
        EXPECT_EQ(at(1, 1)[2], 255) << file << ": the layer's blue in the middle";
        for (const auto& [x, y] : {std::pair{1, 0}, {0, 1}, {2, 1}, {1, 2}}) {
            EXPECT_EQ(at(x, y)[0], 255) << file << ": the stroke's red beside it";
            EXPECT_EQ(at(x, y)[3], 255) << file;
        }
    }
    EXPECT_EQ(Query(work / "m.json", "m['layers'][1]['rendered']", dir.path()),
              "{'left': 1, 'top': 1, 'width': 3, 'height': 3}");
}

// What effects paint past the document shows nowhere: a shadow moved
// 30000 pixels away grows neither the layer's file nor its group's (nor
// the memory to make them).
TEST(RenderCliEffects, EffectsPastTheDocumentGrowNothing) {
    Layer dot = RgbLayer(0, 0, 1, "dot", {kBlue});
    const Psd psd = Document(1, 1, {GroupEnd(), WithEffects(dot, {{"DrSh", HardShadow(180, 30000)}}), GroupRecord("G"),
                                    RgbLayer(0, 0, 1, "top", {kClear})});
    TempDir dir("render-cli");
    const RunResult run = RunOn(dir, BuildPsd(psd), {"-render", "-groups"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kBanner + Line(0, "</Layer group>", 0, 0, 0, 0) + Line(1, "dot", 1, 1, 0, 0) +
                           Line(2, "G", 1, 1, 0, 0) + Line(3, "top", 1, 1, 0, 0));
    ExpectImage(dir.path() / "work" / "dot.png", 1, {kBlue});
}

// A group's effects take the group's result for their shape, as a layer's
// take its pixels, and are drawn with it by its opacity: in the document and
// in the group's own file.
TEST(RenderCliEffects, GroupsDrawTheirEffects) {
    struct Case {
        const char* what;
        Layer group;
        std::vector<Rgba> composite;  // 3 x 1, blue at x 1 in the group
        std::vector<Rgba> alone;      // the group's file, from x `left`
        int32_t left;
        const char* effect;
    };
    Layer overlaid = GroupRecord("G");
    Layer stroked = GroupRecord("G", "pass");
    Layer faint = GroupRecord("G", "norm", 128);
    Layer hidden = GroupRecord("G", "norm", 255, 2);
    const Case cases[] = {
        {"a colour overlay over a group", WithEffects(overlaid, {{"SoFi", ColourOverlay(kGreen)}}),
         {kClear, kGreen, kClear}, {kGreen}, 1, "colorOverlay"},
        {"a stroke around a pass-through group's contents", WithEffects(stroked, {{"FrFX", Stroke(kRed, 1)}}),
         {kRed, kBlue, kRed}, {kRed, kBlue, kRed}, 0, "stroke"},
        {"the group's opacity over its effects too", WithEffects(faint, {{"SoFi", ColourOverlay(kGreen)}}),
         {kClear, WithAlpha(kGreen, 128), kClear}, {WithAlpha(kGreen, 128)}, 1, "colorOverlay"},
        {"a hidden group shows nothing, and its file all the same",
         WithEffects(hidden, {{"SoFi", ColourOverlay(kGreen)}}), {kClear, kClear, kClear}, {kGreen}, 1, "colorOverlay"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Psd psd = Document(3, 1, {GroupEnd(), Row(1, "blue", {kBlue}), c.group, Row(0, "top", {kClear})});
        TempDir dir("render-cli");
        const RunResult run = RunOn(dir, BuildPsd(psd), {"-groups", "-composite", "c.png", "-json", "m.json"});
        EXPECT_EQ(run.status, 0);
        const fs::path work = dir.path() / "work";
        ExpectImage(work / "c.png", 3, c.composite);
        const std::string line = "Layer 2: \"G\", width:" + std::to_string(c.alone.size()) +
                                 ", height:1, x:" + std::to_string(c.left) + ", y:0";
        EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
        ExpectImage(work / "G.png", uint32_t(c.alone.size()), c.alone);
        EXPECT_EQ(Query(work / "m.json", "[(e['kind'], e['rendered']) for e in m['layers'][2]['effects']]", dir.path()),
                  std::string("[('") + c.effect + "', True)]");
    }
    // Inside another group, whose file shows it with its effects; a layer
    // inside it keeps its own file.
    Layer inner = GroupRecord("G");
    const Psd nested = Document(3, 1, {GroupEnd(), GroupEnd(), Row(1, "blue", {kBlue}),
                                       WithEffects(inner, {{"SoFi", ColourOverlay(kGreen)}}), GroupRecord("O"),
                                       Row(0, "top", {kClear})});
    TempDir dir("render-cli");
    const RunResult run = RunOn(dir, BuildPsd(nested), {"-render", "-groups", "-composite", "c.png"});
    EXPECT_EQ(run.status, 0);
    const fs::path work = dir.path() / "work";
    ExpectImage(work / "c.png", 3, {kClear, kGreen, kClear});
    ExpectImage(work / "O.png", 1, {kGreen});
    ExpectImage(work / "blue.png", 1, {kBlue});
}

// Where effects are not drawn the manifest says so: an adjustment layer's
// (which has no shape of its own: an inverting layer with an overlay
// inverts and is no colour), and a group's nested past the levels that get
// a compositor of their own, which is drawn without them.
TEST(RenderCliEffects, EffectsNotDrawnAreNotClaimed) {
    Layer invert = MakeLayer(0, 0, 0, 0, "invert", {});
    With(invert, InfoBlock("nvrt", {}));
    WithEffects(invert, {{"SoFi", ColourOverlay(kGreen)}});
    std::vector<Layer> layers = {Row(0, "paper", {kWhite}), invert};
    // 33 groups, the innermost with an overlay; -groups composites each one
    // apart, as far as 32 deep.
    const int depth = 33;
    for (int i = 0; i < depth; ++i) layers.push_back(GroupEnd());
    layers.push_back(Row(1, "blue", {kBlue}));
    Layer inner = GroupRecord("inner");
    layers.push_back(WithEffects(inner, {{"SoFi", ColourOverlay(kGreen)}}));
    for (int i = 1; i < depth; ++i) layers.push_back(GroupRecord("outer"));
    layers.push_back(Row(0, "top", {kClear}));
    TempDir dir("render-cli");
    const RunResult run =
        RunOn(dir, BuildPsd(Document(2, 1, layers)), {"-groups", "-composite", "c.png", "-json", "m.json"});
    EXPECT_EQ(run.status, 0);
    const fs::path work = dir.path() / "work";
    ExpectImage(work / "c.png", 2, {{0, 0, 0, 255}, kBlue});
    EXPECT_EQ(Query(work / "m.json",
                    "[(l['name'], [e['rendered'] for e in l['effects']], l.get('effectsNotRendered')) "
                    "for l in m['layers'] if 'effects' in l]",
                    dir.path()),
              "[('invert', [False], ['colorOverlay']), ('inner', [False], ['colorOverlay'])]");
}

// Adjustment and fill layers name their block in the manifest, and an
// adjustment layer says whether it is applied: colour lookup is not.
TEST(RenderCliComposite, ManifestNamesAdjustmentAndFillLayers) {
    Layer invert = MakeLayer(0, 0, 0, 0, "invert", {});
    With(invert, InfoBlock("nvrt", {}));
    Layer lookup = MakeLayer(0, 0, 0, 0, "lookup", {});
    With(lookup, InfoBlock("clrL", {0, 1}));
    Layer fill = MakeLayer(0, 0, 0, 0, "fill", {});
    With(fill, SolidRgbFillBlock(0, 0, 255));
    TempDir dir("render-cli");
    const RunResult run = RunOn(dir, BuildPsd(Document(1, 1, {Row(0, "paper", {kWhite}), invert, lookup, fill,
                                                              Row(0, "top", {kClear})})),
                                {"-list", "-composite", "c.png", "-json", "m.json"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Query(dir.path() / "work" / "m.json",
                    "[(l['kind'], l.get('adjustment'), l.get('adjustmentRendered')) for l in m['layers']]", dir.path()),
              "[('pixel', None, None), ('adjustment', 'nvrt', True), ('adjustment', 'clrL', False), "
              "('fill', 'SoCo', None), ('pixel', None, None)]");
}

// The manifest lists each effect, whether it is on and whether it is drawn.
TEST(RenderCliEffects, ManifestListsTheEffects) {
    Layer layer = Row(0, "styled", {kBlue});
    const DescriptorWriteValue bevel = Objc("ebbl", {{"enab", Bool(true)}});
    const DescriptorWriteValue satin = Objc("ChFX", {{"enab", Bool(false)}});
    TempDir dir("render-cli");
    const RunResult run = RunOn(dir, BuildPsd(Document(1, 1, {WithEffects(layer, {{"SoFi", ColourOverlay(kGreen)},
                                                                                {"ebbl", bevel},
                                                                                {"ChFX", satin}})})),
                                {"-composite", "c.png", "-json", "m.json"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Query(dir.path() / "work" / "m.json",
                    "(m['layers'][0]['effects'], m['layers'][0]['effectsNotRendered'])", dir.path()),
              "([{'kind': 'colorOverlay', 'enabled': True, 'rendered': True}, "
              "{'kind': 'satin', 'enabled': False, 'rendered': False}, "
              "{'kind': 'bevelEmboss', 'enabled': True, 'rendered': False}], ['bevelEmboss'])");
}


// A gradient fill (GdFl) from black to white, of `type` ("Lnr ", "Rflc")
// at `angle`, at smoothness 0: straight between its stops.
Bytes GradientFillBlock(const std::string& type, double angle) {
    std::vector<DescriptorWriteValue> stops;
    for (const auto& [value, location] : {std::pair<double, int64_t>{0, 0}, {255, 4096}}) {
        stops.push_back(Objc("Clrt", {{"Clr ", RgbColour(value, value, value)}, {"Lctn", Long(location)}}));
    }
    const DescriptorWriteValue gradient = Objc("Grdn", {{"Intr", Doub(0)}, {"Clrs", List(stops)}});
    const DescriptorWriteValue fill =
        Objc("null", {{"Type", Enum("GrdT", type)}, {"Angl", UnitF("#Ang", angle)}, {"Grad", gradient}});
    return InfoBlock("GdFl", ByteWriter().U32(16).Append(fill.ObjectBytes()).bytes());
}

// A gradient map (grdm) from red to blue, RGB stops of 16-bit components.
Bytes GradientMapBlock(bool reverse) {
    ByteWriter w;
    w.U16(1).U8(reverse ? 1 : 0).U8(0).U32(0).U16(2);
    w.U32(0).U32(50).U16(0).U16(65535).U16(0).U16(0).U16(0).U16(0);
    w.U32(4096).U32(50).U16(0).U16(0).U16(0).U16(65535).U16(0).U16(0);
    w.U16(0);
    return InfoBlock("grdm", w.bytes());
}

TEST(RenderCliComposite, GradientFillsAndGradientMaps) {
    // Linear at 0 degrees over 4 pixels: the centres at 1/8, 3/8, 5/8 and
    // 7/8 of the way, through a mask that hides x 1. Reflected: from the
    // centre outwards both ways.
    Layer linear = Masked(MakeLayer(0, 0, 0, 0, "gradient", {}), 0, 1, 1, 2, {0}, 255);
    With(linear, GradientFillBlock("Lnr ", 0));
    Layer reflected = MakeLayer(0, 0, 0, 0, "reflected", {});
    With(reflected, GradientFillBlock("Rflc", 0));
    // A fill that stores pixels shows them, not its gradient.
    Layer stored = Row(0, "stored", {kGreen});
    With(stored, GradientFillBlock("Lnr ", 0));
    // The map over black and white: red for black, blue for white; and
    // the other way round reversed.
    const Layer paper = Row(0, "paper", {{0, 0, 0, 255}, kWhite});
    Layer map = MakeLayer(0, 0, 0, 0, "map", {});
    With(map, GradientMapBlock(false));
    Layer reversed = MakeLayer(0, 0, 0, 0, "map", {});
    With(reversed, GradientMapBlock(true));
    RunComposites({
        {"linear gradient fill", Document(4, 1, {linear}),
         {{32, 32, 32, 255}, kClear, {159, 159, 159, 255}, {223, 223, 223, 255}}},
        {"reflected gradient fill", Document(4, 1, {reflected}),
         {{191, 191, 191, 255}, {64, 64, 64, 255}, {64, 64, 64, 255}, {191, 191, 191, 255}}},
        {"gradient fill with pixels", Document(1, 1, {stored}), {kGreen}},
        {"gradient map", Document(2, 1, {paper, map}), {kRed, kBlue}},
        {"reversed gradient map", Document(2, 1, {paper, reversed}), {kBlue, kRed}},
    });
}

}  // namespace
// ---------------------------------------------------------------------------
// Adjustment layers: their function over what lies below them.

// An adjustment layer: no pixels, the block of `key` holding `data`.
Layer AdjustmentLayer(const std::string& key, const Bytes& data) {
    Layer layer = MakeLayer(0, 0, 0, 0, key, {});
    return With(layer, InfoBlock(key, data));
}

// Brightness/contrast as newer editors save it: the old block, and a CgEd
// descriptor {"Brgh": long, "Cntr": long, "useLegacy": bool}, whose values
// are the ones applied.
Bytes BrightnessContrastDescriptor(int32_t brightness, int32_t contrast, bool legacy) {
    ByteWriter w;
    const auto key = [&w](const std::string& id) {
        w.U32(id.size() == 4 ? 0 : static_cast<uint32_t>(id.size())).Append(id);
    };
    w.U32(1).U32(0);  // version, an empty name
    key("null");
    w.U32(3);
    key("Brgh");
    w.Append(std::string("long")).I32(brightness);
    key("Cntr");
    w.Append(std::string("long")).I32(contrast);
    key("useLegacy");
    w.Append(std::string("bool")).U8(legacy ? 1 : 0);
    return InfoBlock("CgEd", w.bytes());
}

TEST(RenderCliComposite, AdjustmentLayers) {
    // Red, mid grey and white; each adjustment over them.
    const Layer below = Row(0, "below", {kRed, kGrey, kWhite});
    auto over = [&](std::vector<Layer> above) {
        std::vector<Layer> layers{below};
        layers.insert(layers.end(), above.begin(), above.end());
        return Document(3, 1, layers);
    };
    const Bytes level128{0, 128, 0, 0};
    Layer hidden = AdjustmentLayer("nvrt", {});
    hidden.flags = 0x02;
    Layer half = AdjustmentLayer("nvrt", {});
    half.opacity = 128;
    // Clipped to a base at x 1 (white): the base alone turns black.
    Layer clipped = AdjustmentLayer("nvrt", {});
    clipped.clipping = 1;
    // The old block says +51; the descriptor says -51 and the legacy algorithm.
    Layer britLegacy = AdjustmentLayer("brit", {0, 51, 0, 0, 0, 127, 0, 0});
    With(britLegacy, BrightnessContrastDescriptor(-51, 0, true));
    Layer britNew = AdjustmentLayer("brit", {0, 51, 0, 0, 0, 127, 0, 0});
    With(britNew, BrightnessContrastDescriptor(51, 0, false));
    // Hue/saturation: version 2, no colourising, the master's hue +120.
    Bytes hue120{0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 120, 0, 0, 0, 0};
    hue120.resize(hue120.size() + 6 * 14, 0);
    RunComposites({
        {"invert", over({AdjustmentLayer("nvrt", {})}), {{0, 255, 255, 255}, {127, 127, 127, 255}, {0, 0, 0, 255}}},
        // The mask (hiding x 2) is the adjustment's only channel that holds data.
        {"invert through a mask", over({Masked(AdjustmentLayer("nvrt", {}), 0, 2, 1, 3, {0}, 255)}),
         {{0, 255, 255, 255}, {127, 127, 127, 255}, kWhite}},
        // 255 - 255 k = 127 for red's ends; grey stays near 127.5.
        {"invert at opacity 128", over({half}), {{128, 127, 127, 255}, {128, 128, 128, 255}, {127, 127, 127, 255}}},
        {"hidden", over({hidden}), {kRed, kGrey, kWhite}},
        {"clipped", over({Row(1, "base", {kWhite}), clipped}), {kRed, {0, 0, 0, 255}, kWhite}},
        // Red's luminance is 76, grey's 128: black, white, white.
        {"threshold 128", over({AdjustmentLayer("thrs", level128)}), {{0, 0, 0, 255}, kWhite, kWhite}},
        {"posterize 2", over({AdjustmentLayer("post", {0, 2, 0, 0})}), {kRed, kWhite, kWhite}},
        {"legacy brightness +51", over({AdjustmentLayer("brit", {0, 51, 0, 0, 0, 127, 0})}),
         {{255, 51, 51, 255}, {179, 179, 179, 255}, kWhite}},
        {"legacy brightness by the descriptor", over({britLegacy}), {{204, 0, 0, 255}, {77, 77, 77, 255}, {204, 204, 204, 255}}},
        // The current algorithm keeps the ends; grey 128 is past the knee of
        // the curve of 51, on its Hermite segment at 0.67432.
        {"the current algorithm", over({britNew}), {kRed, {172, 172, 172, 255}, kWhite}},
        // Output floor 255, ceiling 0: the levels invert.
        {"levels", over({AdjustmentLayer("levl", {0, 2, 0, 0, 0, 255, 0, 255, 0, 0, 0, 100})}),
         {{0, 255, 255, 255}, {127, 127, 127, 255}, {0, 0, 0, 255}}},
        // The composite's curve from (input 0, output 255) to (255, 0).
        {"curves", over({AdjustmentLayer("curv", {0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 255, 0, 0, 0, 0, 0, 255})}),
         {{0, 255, 255, 255}, {127, 127, 127, 255}, {0, 0, 0, 255}}},
        {"hue +120", over({AdjustmentLayer("hue2", hue120)}), {{0, 255, 0, 255}, kGrey, kWhite}},
        {"a wrong version does nothing", over({AdjustmentLayer("levl", {0, 9, 0, 0, 0, 255, 0, 255, 0, 0, 0, 100})}),
         {kRed, kGrey, kWhite}},
        {"a block too short does nothing", over({AdjustmentLayer("thrs", {0})}), {kRed, kGrey, kWhite}},
    });
}

// A group has no pixels of its own: its fill weighs its contents as its
// opacity does. A pass-through group with its fill below full is composited
// apart, so an adjustment inside it reaches only the group's contents.
TEST(RenderCliComposite, GroupsWithTheirFillBelowFull) {
    Layer passing = GroupRecord("filled", "pass");
    With(passing, ByteInfoBlock("iOpa", 102));
    Layer isolated = GroupRecord("filled", "norm", 128);
    With(isolated, ByteInfoBlock("iOpa", 128));
    RunComposites({
        // The invert turns only the red inside cyan, which goes over white
        // at 102 / 255: (153, 255, 255); the white at x 0 stays white.
        {"pass-through at fill 40%",
         Document(2, 1,
                  {Row(0, "paper", {kWhite, kWhite}), GroupEnd(), Row(1, "inside", {kRed}),
                   AdjustmentLayer("nvrt", {}), passing}),
         {kWhite, {153, 255, 255, 255}}},
        {"isolated at fill 50% and opacity 50%", Document(1, 1, {GroupEnd(), Row(0, "inside", {kRed}), isolated}),
         {WithAlpha(kRed, 64)}},
    });
}

// A grey document's exposure works in the linear light of its profile's
// tone curve (resource 1039), a 2.2 power without one.
TEST(RenderCliComposite, GreyExposureThroughTheProfilesToneCurve) {
    Bytes exposure{0, 1};
    for (const float v : {1.0f, 0.0f, 1.0f}) {  // exposure +1, offset 0, gamma 1
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        for (int shift = 24; shift >= 0; shift -= 8) exposure.push_back(uint8_t(bits >> shift));
    }
    const auto document = [&](const Bytes& resources) {
        Psd grey = Document(1, 1, {MakeLayer(0, 0, 1, 1, "grey", {RawChannel({128}, 0)}),
                                   AdjustmentLayer("expA", exposure)});
        grey.colorMode = 1;
        grey.channels = 1;
        grey.imageResources = resources;
        return grey;
    };
    // A grey profile whose kTRC is a gamma of 2 (a `curv` of one entry).
    Bytes profile(128, 0);
    for (size_t i = 0; i < 4; ++i) profile[16 + i] = uint8_t("GRAY"[i]);
    const Bytes tags{0, 0, 0, 1, 'k', 'T', 'R', 'C', 0, 0, 0, 144, 0, 0, 0, 14,
                     'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 1, 2, 0};
    profile.insert(profile.end(), tags.begin(), tags.end());
    RunComposites({
        // 128 / 255 squared, doubled, its square root: 181.
        {"gamma 2", document(ImageResource(1039, profile)), {{181, 181, 181, 255}}},
        // Without one a 2.2 power: 128 / 255 times 2^(1 / 2.2), 175.
        {"no profile", document({}), {{175, 175, 175, 255}}},
    });
}


TEST(RenderCliLayers, AdjustmentLayersChangeNoLayerAlone) {
    TempDir dir("render-cli");
    const Psd psd = Document(2, 1, {Row(0, "below", {kRed, kGrey}), AdjustmentLayer("nvrt", {})});
    const RunResult run = RunOn(dir, BuildPsd(psd), {"-render", "-composite", "c.png"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(Written(dir), (std::set<std::string>{"below.png", "c.png"}));
    ExpectImage(dir.path() / "work" / "below.png", 2, {kRed, kGrey});
    ExpectImage(dir.path() / "work" / "c.png", 2, {{0, 255, 255, 255}, {127, 127, 127, 255}});
}

// ---------------------------------------------------------------------------
// -comp: the renderer shows the layers as a layer comp does.

namespace {

// Paper; a hidden green layer that only "Plain" shows (its first entry
// records no visibility: a layer starts shown); a red mark that "Moved"
// shifts 2 pixels right; a hidden blue ghost that "Moved" and "Seen" show.
// "Seen" records visibility alone, so the mark's offset, in the same entry,
// does not move it there. "Later" records nothing of its own: each layer
// has it as the entries before its own say.
Bytes CompDocument() {
    Layer faint = Row(2, "faint", {kGreen});
    faint.flags = 0x02;
    With(faint, CompSettingsBlock({
                    Objc("null", {{"compList", CompIds({11})}}),
                    Objc("null", {{"enab", Bool(false)}, {"compList", CompIds({22, 33})}}),
                    Objc("null", {{"compList", CompIds({44})}}),
                }));
    Layer mark = Row(0, "mark", {kRed});
    With(mark, CompSettingsBlock({
                   Objc("null", {{"enab", Bool(true)}, {"compList", CompIds({11})}}),
                   Objc("null", {{"Ofst", PixelOffset(2, 0)}, {"compList", CompIds({22, 33})}}),
                   Objc("null", {{"compList", CompIds({44})}}),
               }));
    Layer ghost = Row(1, "ghost", {kBlue});
    ghost.flags = 0x02;
    With(ghost, CompSettingsBlock({
                    Objc("null", {{"enab", Bool(false)}, {"compList", CompIds({11})}}),
                    Objc("null", {{"enab", Bool(true)}, {"compList", CompIds({22, 33})}}),
                    Objc("null", {{"compList", CompIds({44})}}),
                }));
    Psd psd = Document(3, 1, {Row(0, "paper", {kWhite, kWhite, kWhite}), faint, mark, ghost});
    psd.imageResources =
        LayerCompsResource({{"Plain", 11, 7}, {"Moved", 22, 7}, {"Seen", 33, 1}, {"Later", 44, 7}});
    return BuildPsd(psd);
}

}  // namespace

TEST(RenderCliComps, TheCompositeAsEachCompShowsTheLayers) {
    struct Case {
        std::vector<std::string> options;
        std::vector<Rgba> want;
    };
    const Case cases[] = {
        {{}, {kRed, kWhite, kWhite}},
        {{"-comp", "Plain"}, {kRed, kWhite, kGreen}},
        {{"-comp", "Moved"}, {kWhite, kBlue, kRed}},
        {{"-comp", "1"}, {kWhite, kBlue, kRed}},
        {{"-comp", "Seen"}, {kRed, kBlue, kWhite}},
        {{"-comp", "Later"}, {kWhite, kBlue, kRed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "no comp" : c.options[1]);
        TempDir dir("render-cli");
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-composite", "c.png"});
        const RunResult run = RunOn(dir, CompDocument(), args);
        EXPECT_EQ(run.status, 0) << run.out;
        ExpectImage(dir.path() / "work" / "c.png", 3, c.want);
    }
}

// The layers' own files, the lines and the layers' manifest entries are
// the same under any comp; a layer rendered alone is where the comp puts it.
TEST(RenderCliComps, OnlyTheRenderingsFollowTheComp) {
    TempDir plain("render-cli"), comp("render-cli");
    const RunResult without = RunOn(plain, CompDocument(), {"-full", "-json", "m.json"});
    const RunResult with = RunOn(comp, CompDocument(), {"-comp", "Moved", "-json", "m.json"});
    ASSERT_EQ(without.status, 0);
    ASSERT_EQ(with.status, 0);
    EXPECT_EQ(with.out, without.out);
    EXPECT_EQ(Written(comp), Written(plain));
    for (const std::string& name : Written(plain)) {
        EXPECT_EQ(ReadFile(comp.path() / "work" / name), ReadFile(plain.path() / "work" / name)) << name;
    }

    TempDir rendered("render-cli");
    const RunResult run = RunOn(rendered, CompDocument(), {"-comp", "Moved", "-render"});
    ASSERT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("\"mark\", width:1, height:1, x:2, y:0"), std::string::npos) << run.out;
}

TEST(RenderCliComps, ManifestListsTheComps) {
    TempDir dir("render-cli");
    const RunResult run = RunOn(dir, CompDocument(), {"-full", "-list", "-json", "m.json"});
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(Query(dir.path() / "work" / "m.json",
                    "[(c['index'], c['name'], c['id'], c['captures'], c['layers']) for c in m['comps']]",
                    dir.path()),
              "[(0, 'Plain', 11, {'visibility': True, 'position': True, 'appearance': True}, "
              "[{'index': 1, 'visible': True}, {'index': 2, 'visible': True}, {'index': 3, 'visible': False}]), "
              "(1, 'Moved', 22, {'visibility': True, 'position': True, 'appearance': True}, "
              "[{'index': 1, 'visible': False}, {'index': 2, 'visible': True, 'offset': {'x': 2, 'y': 0}}, "
              "{'index': 3, 'visible': True}]), "
              "(2, 'Seen', 33, {'visibility': True, 'position': False, 'appearance': False}, "
              "[{'index': 1, 'visible': False}, {'index': 2, 'visible': True}, {'index': 3, 'visible': True}]), "
              "(3, 'Later', 44, {'visibility': True, 'position': True, 'appearance': True}, "
              "[{'index': 1, 'visible': False}, {'index': 2, 'visible': True, 'offset': {'x': 2, 'y': 0}}, "
              "{'index': 3, 'visible': True}])]");
    // A document without comps has no list.
    TempDir none("render-cli");
    const Bytes plain = BuildPsd(Document(1, 1, {Row(0, "paper", {kWhite})}));
    ASSERT_EQ(RunOn(none, plain, {"-full", "-list", "-json", "m.json"}).status, 0);
    EXPECT_EQ(Query(none.path() / "work" / "m.json", "'comps' in m", none.path()), "False");
}

// A comp the document does not have ends the run before anything is
// written: by name (names are matched exactly), or by an index past the
// list.
TEST(RenderCliComps, UnknownCompIsAnError) {
    for (const std::string comp : {"Nope", "4", "moved", "-1"}) {
        SCOPED_TRACE(comp);
        TempDir dir("render-cli");
        const RunResult run = RunOn(dir, CompDocument(), {"-comp", comp, "-composite", "c.png", "-json", "m.json"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, kBanner + "Error: no layer comp " + comp + " in in.psd\n");
        EXPECT_TRUE(Written(dir).empty());
    }
    TempDir dir("render-cli");
    const RunResult empty = RunOn(dir, CompDocument(), {"-comp", ""});
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.out.find("Invalid -comp value: \n"), std::string::npos) << empty.out;
}

// ---------------------------------------------------------------------------
// What the renderer draws by an approximation: the manifest names it, and
// the run prints nothing of it.

TEST(RenderCliComposite, ManifestNamesWhatIsApproximated) {
    Layer dissolve = Row(0, "dissolve", {WithAlpha(kRed, 128)});
    dissolve.blendKey = "diss";
    Layer overlaid = Row(0, "overlaid", {kBlue});
    WithEffects(overlaid, {{"SoFi", ColourOverlay(kGreen, "Dslv", 50)}});
    Layer off = Row(0, "off", {kBlue});
    WithEffects(off, {{"SoFi", ColourOverlay(kGreen, "Dslv", 50, false)}});
    const std::vector<Layer> layers = {Row(0, "paper", {kWhite}), dissolve, GroupEnd(), Row(0, "in", {kBlue}),
                                       GroupRecord("group", "diss"), overlaid, off};
    TempDir dir("render-cli");
    const RunResult run =
        RunOn(dir, BuildPsd(Document(1, 1, layers)), {"-list", "-composite", "c.png", "-json", "m.json"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.find("pprox"), std::string::npos) << run.out;
    EXPECT_EQ(Query(dir.path() / "work" / "m.json", "[l.get('approximate') for l in m['layers']]", dir.path()),
              "[None, ['dissolve'], None, None, ['dissolve'], ['dissolve'], None]");
}

}  // namespace varnock::test
