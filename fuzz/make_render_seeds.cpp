// Writes the seeds of fuzz_render for what the renderer draws beyond
// pixels: one small document per layer effect (and a shape layer with
// effects), per adjustment layer, a
// gradient fill and a gradient map, a pattern fill and a pattern overlay
// with the document's patterns. Each is an 8 x 8 RGB document: an opaque
// background and, over it, a 4 x 4 shape with transparent corners (so that
// effects have an edge to follow) or the adjustment or fill layer. A few
// larger ones ask much of the renderer for few bytes (CostSeeds).
//
//   make_render_seeds <directory>
//
// The last byte of every seed is 0 (all of the renderer's options, on a
// file that can seek), but the layer comps' 0x20 (as the first comp shows
// the layers); the pattern seeds are written a second time with a last
// byte of 0x10, which fuzz_render reads from a pipe, where the patterns are
// not read ahead.

#include <cstdint>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/PatternBuilder.h"
#include "tests/PsdBuilder.h"

namespace varnock::test {
namespace {

// Background and merged image take their size from this, but Shape has its corners written out as
// 2 and 6. They leave a margin of two pixels on each side at 8, so a change here needs new corners
// there.
constexpr int32_t kSide = 8;

// `name` is the output file's stem and must be unique, as main writes to a path made from it. A
// name that contains "pattern" also makes main write the pipe variant.
struct Seed {
    std::string name;
    Bytes psd;
};

// Three planes of 64 equal samples for channels 0, 1 and 2. There is no channel -1, so the layer
// carries no alpha of its own, unlike Shape.
Layer Background() {
    return MakeLayer(0, 0, kSide, kSide, "bg",
                     {RawChannel(Bytes(kSide * kSide, 230), 0), RawChannel(Bytes(kSide * kSide, 200), 1),
                      RawChannel(Bytes(kSide * kSide, 90), 2)});
}

// 4 x 4 at (2, 2), its corners transparent.
Layer Shape() {
    Bytes alpha(16, 255);
    // Samples run row by row, so in a row of four the indices 0 and 3 end the first row, and 12
    // and 15 end the last.
    for (size_t corner : {0u, 3u, 12u, 15u}) alpha[corner] = 0;
    return MakeLayer(2, 2, 6, 6, "shape",
                     {RawChannel(alpha, -1), RawChannel(Bytes(16, 20), 0), RawChannel(Bytes(16, 60), 1),
                      RawChannel(Bytes(16, 220), 2)});
}

// An empty record carrying `block`: an adjustment or fill layer.
Layer BlockLayer(const std::string& name, const Bytes& block) {
    // The record has an empty rectangle and no channels; whatever it draws must come from the
    // block, which is stored in the layer's data after its name.
    Layer layer = MakeLayer(0, 0, 0, 0, name, {});
    layer.afterName = block;
    return layer;
}

// Builds the whole file. Layers are given bottom first, so callers pass Background() before what
// lies over it. `globalBlocks` holds blocks of the document rather than of one layer; the pattern
// seeds put their Patt block there.
Bytes Document(std::vector<Layer> layers, const Bytes& globalBlocks = {}) {
    Psd psd;
    psd.width = psd.height = kSide;
    psd.layers = std::move(layers);
    psd.globalMaskInfo = Bytes{};
    psd.blocksAfter = globalBlocks;
    // A raw merged image, its blue plane 0: the file's last byte, 0, turns
    // every option on.
    psd.imageData = MergedRaw({Bytes(kSide * kSide, 255), Bytes(kSide * kSide, 255), Bytes(kSide * kSide, 0)});
    return BuildPsd(psd);
}

DescriptorWriteValue Text(const std::string& text) {
    DescriptorWriteValue v;
    v.type = "TEXT";
    v.text = text;
    return v;
}

// The items every effect has: on, a blend mode, an opacity.
DescriptorItems Common(const std::string& mode = "Nrml", double opacity = 75) {
    return {{"enab", Bool(true)}, {"Md  ", Enum("BlnM", mode)}, {"Opct", UnitF("#Prc", opacity)}};
}

// Takes `items` by value, so the caller's list stays as it was and `more` is appended to the copy.
// Keys are not compared: one present in both lists would stand in the result twice.
DescriptorItems With(DescriptorItems items, const DescriptorItems& more) {
    items.insert(items.end(), more.begin(), more.end());
    return items;
}

// A contour: two points on the diagonal (linear), or three (not drawn).
DescriptorWriteValue Contour(bool linear) {
    const auto point = [](double x, double y) { return Objc("CrPt", {{"Hrzn", Doub(x)}, {"Vrtc", Doub(y)}}); };
    std::vector<DescriptorWriteValue> points = {point(0, 0), point(255, 255)};
    // Inserted between the two ends, so the points stay in order of their horizontal value: 0,
    // 128, 255. At 128 the curve then gives 30 instead of the diagonal's 128.
    if (!linear) points.insert(points.begin() + 1, point(128, 30));
    return Objc("ShpC", {{"Nm  ", Text("Linear")}, {"Crv ", List(points)}});
}

// Black to white, then an opacity ramp, midpoints off the middle.
DescriptorWriteValue Gradient() {
    // One number sets all three components: 0 gives (0, 0, 255), 128 gives (128, 64, 127) and 255
    // gives (255, 127.5, 0). No two stops share a colour, so a swapped or lost stop changes the
    // picture.
    const auto stop = [](double grey, int64_t location, int64_t midpoint) {
        return Objc("Clrt", {{"Clr ", RgbColour(grey, grey * 0.5, 255 - grey)},
                             {"Type", Enum("Clry", "UsrS")},
                             {"Lctn", Long(location)},
                             {"Mdpn", Long(midpoint)}});
    };
    const auto opacity = [](double percent, int64_t location) {
        return Objc("TrnS", {{"Opct", UnitF("#Prc", percent)}, {"Lctn", Long(location)}, {"Mdpn", Long(50)}});
    };
    // Stop locations run from 0 to 4096, so 2048 is the middle. Colour midpoints are 30, 50 and 70
    // percent, while the opacity stops, 100 and then 40 percent, keep theirs at 50.
    return Objc("Grdn", {{"Nm  ", Text("seed")},
                         {"GrdF", Enum("GrdF", "CstS")},
                         {"Intr", Doub(2048)},
                         {"Clrs", List({stop(0, 0, 30), stop(128, 2048, 50), stop(255, 4096, 70)})},
                         {"Trns", List({opacity(100, 0), opacity(40, 4096)})}});
}

// The items shared by the gradient overlay, the gradient stroke and the gradient fill; only the
// gradient's type differs. It brings its own "Type" and "Scl ", so a caller must not add these
// again. The offset has one positive and one negative part, so both signs are read.
DescriptorItems GradientGeometry(const std::string& type) {
    return {{"Grad", Gradient()},
            {"Type", Enum("GrdT", type)},
            {"Angl", UnitF("#Ang", 30)},
            {"Scl ", UnitF("#Prc", 80)},
            {"Rvrs", Bool(false)},
            {"Algn", Bool(true)},
            {"Ofst", Objc("Pnt ", {{"Hrzn", UnitF("#Prc", 10)}, {"Vrtc", UnitF("#Prc", -5)}})}};
}

// The `Idnt` text is what ties the effect to a pattern, so `id` must be the one given to
// Patterns() for the same document. Both sides use "seed".
DescriptorItems PatternItems(const std::string& id) {
    return {{"Ptrn", Objc("Ptrn", {{"Nm  ", Text("seed")}, {"Idnt", Text(id)}})},
            {"Scl ", UnitF("#Prc", 150)},
            {"Algn", Bool(true)},
            {"phase", Objc("Pnt ", {{"Hrzn", Doub(1)}, {"Vrtc", Doub(2)}})}};
}

// A 2 x 2 RGB pattern with alpha, and its Patt block.
Bytes Patterns(const std::string& id) {
    // The lists are planes, not pixels: reading across them, the four pixels are (255, 0, 0), (0,
    // 255, 0), (0, 0, 255) and (255, 128, 64), with alpha 255, 255, 128 and 0. The last one is
    // thus fully transparent despite its colour.
    const PatternSpec spec =
        MakePattern(3, 2, 2, id, {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 64}}, 1, {255, 255, 128, 0});
    return PatternsBlock({PatternBytes(spec)});
}

std::vector<Seed> EffectSeeds() {
    // Used for both the drop and the inner shadow, which differ only in their key. Enabled state,
    // blend mode and opacity are left out here because Common() adds them.
    const DescriptorItems shadow = {{"Clr ", RgbColour(10, 20, 30)}, {"uglg", Bool(false)}, {"lagl", UnitF("#Ang", 45)},
                                    {"Dstn", UnitF("#Pxl", 2)},      {"Ckmt", UnitF("#Pxl", 20)},
                                    {"blur", UnitF("#Pxl", 2)},      {"TrnS", Contour(true)},
                                    {"layerConceals", Bool(false)}};
    const DescriptorItems glow = {{"Clr ", RgbColour(255, 250, 190)}, {"GlwT", Enum("BETE", "PrBL")},
                                  {"Ckmt", UnitF("#Prc", 10)},       {"blur", UnitF("#Pxl", 3)},
                                  {"Inpr", UnitF("#Prc", 60)},       {"TrnS", Contour(true)}};
    // Each key serves three times below: as the item's name in the style, as the class of its
    // object and as the end of the seed's name. An entry added here needs nothing else to become a
    // seed.
    const std::vector<std::pair<std::string, DescriptorItems>> lfx2 = {
        {"DrSh", With(Common("Mltp"), shadow)},
        {"IrSh", With(Common("Mltp"), shadow)},
        {"OrGl", With(Common("Scrn"), glow)},
        {"IrGl", With(With(Common("Scrn"), glow), {{"glwS", Enum("IGSr", "SrcC")}})},
        {"FrFX", With(Common(), {{"Styl", Enum("FStl", "CtrF")},
                                 {"PntT", Enum("FrFl", "SClr")},
                                 {"Sz  ", UnitF("#Pxl", 2)},
                                 {"Clr ", RgbColour(250, 0, 0)}})},
        {"SoFi", With(Common("Ovrl"), {{"Clr ", RgbColour(0, 128, 255)}})},
        {"GrFl", With(Common(), GradientGeometry("Rdl "))},
        {"ChFX", With(Common("Mltp"), {{"Clr ", RgbColour(0, 0, 0)}, {"lagl", UnitF("#Ang", 19)},
                                        {"Dstn", UnitF("#Pxl", 3)}, {"blur", UnitF("#Pxl", 4)},
                                        {"Invr", Bool(true)}, {"MpgS", Contour(false)}})},
        {"ebbl", With(Common(), {{"bvlT", Enum("bvlT", "SfBL")}, {"bvlS", Enum("BESl", "InrB")},
                                 {"srgR", UnitF("#Prc", 100)}, {"blur", UnitF("#Pxl", 2)},
                                 {"hglC", RgbColour(255, 255, 255)}, {"sdwC", RgbColour(0, 0, 0)}})},
    };
    std::vector<Seed> seeds;
    for (const auto& [key, items] : lfx2) {
        // A fresh shape for each entry, so that every document holds exactly one effect and a
        // failure points to it.
        Layer shape = Shape();
        shape.afterName = LayerEffectsBlock({{"Scl ", UnitF("#Prc", 100)},
                                             {"masterFXSwitch", Bool(true)},
                                             {key, Objc(key, items)}});
        seeds.push_back({"effect_" + key, Document({Background(), shape})});
    }
    {
        // lmfx: two strokes (gradient over colour) and two drop shadows,
        // topmost first, at a style scale of 150 %.
        Layer shape = Shape();
        const DescriptorWriteValue gradientStroke =
            Objc("FrFX", With(With(Common(), {{"Styl", Enum("FStl", "OutF")},
                                              {"PntT", Enum("FrFl", "GrFl")},
                                              {"Sz  ", UnitF("#Pxl", 1)}}),
                              GradientGeometry("Lnr ")));
        // Has no "PntT" item, unlike the gradient stroke above, so a reader must cope with a
        // stroke that does not say how it is painted.
        const DescriptorWriteValue colourStroke = Objc("FrFX", With(Common(), {{"Styl", Enum("FStl", "InsF")},
                                                                               {"Sz  ", UnitF("#Pxl", 2)},
                                                                               {"Clr ", RgbColour(0, 0, 0)}}));
        const DescriptorWriteValue drop = Objc("DrSh", With(Common("Mltp"), {{"Clr ", RgbColour(0, 0, 0)},
                                                                            {"Dstn", UnitF("#Pxl", 3)},
                                                                            {"blur", UnitF("#Pxl", 1)}}));
        // The multi keys hold lists where the single keys hold one object. At 150 % the stroke
        // sizes 1 and 2 become 1.5 and 3, and the shadows' distance 3 becomes 4.5, so fractional
        // sizes are reached.
        shape.afterName = LayerEffectsBlock({{"Scl ", UnitF("#Prc", 150)},
                                             {"masterFXSwitch", Bool(true)},
                                             {"frameFXMulti", List({gradientStroke, colourStroke})},
                                             {"dropShadowMulti", List({drop, drop})}},
                                            "lmfx");
        seeds.push_back({"effect_lmfx_multi", Document({Background(), shape})});
    }
    {
        // The older binary block alone: a drop shadow, an inner glow and a
        // colour overlay in the layouts the editor writes.
        const auto effect = [](const std::string& key, const Bytes& body) {
            // The length is taken from the body, so the bodies below can change without a count
            // kept by hand. It covers the body alone, not the 12 bytes of signature, key and
            // length before it.
            return ByteWriter().Append(std::string("8BIM")).Append(key).U32(uint32_t(body.size())).Append(body).bytes();
        };
        // Five 16-bit fields, 10 bytes in all. Each of the three effect bodies below holds this
        // colour twice.
        const auto colour = [](ByteWriter& w) { w.U16(0).U16(0x908f).U16(0x3a64).U16(0x3a64).U16(0); };
        ByteWriter dsdw, iglw, sofi;
        // A shift by 16 makes a 16.16 fixed-point number: 3 << 16 is 3.0 and 120 << 16 is 120.0.
        // The finished body has 20 + 10 + 8 + 3 + 10 = 51 bytes.
        dsdw.U32(2).U32(3 << 16).U32(0).U32(120 << 16).U32(3 << 16);
        colour(dsdw);
        dsdw.Append(std::string("8BIMmul ")).U8(1).U8(1).U8(191);
        colour(dsdw);
        iglw.U32(2).U32(2 << 16).U32(0);
        colour(iglw);
        iglw.Append(std::string("8BIMscrn")).U8(1).U8(191).U8(1);
        colour(iglw);
        sofi.U32(2).Append(std::string("8BIMnorm"));
        colour(sofi);
        sofi.U8(255).U8(1);
        colour(sofi);
        // The 4 is the number of parts appended below (cmnS, dsdw, iglw, sofi) and must change
        // with them.
        Bytes lrfx = ByteWriter().U16(0).U16(4).bytes();
        for (const Bytes& part : {effect("cmnS", ByteWriter().U32(0).U8(1).U16(0).bytes()),
                                  effect("dsdw", dsdw.bytes()), effect("iglw", iglw.bytes()),
                                  effect("sofi", sofi.bytes())}) {
            lrfx.insert(lrfx.end(), part.begin(), part.end());
        }
        Layer shape = Shape();
        shape.afterName = InfoBlock("lrFX", lrfx);
        seeds.push_back({"effect_lrFX", Document({Background(), shape})});
    }
    {
        // A shape layer: a solid colour fill shown through a vector mask,
        // its effects drawn from the mask's shape, over the document's
        // rectangle.
        Bytes blocks = SolidRgbFillBlock(200, 30, 90);
        // The sides at 1.5 and 6.5 fall inside pixels rather than between them, so the mask has
        // partly covered edges as well as sharp ones. The document's size is passed along with the
        // rectangle.
        const Bytes path = RectanglePathBlock(1.5, 2, 6, 6.5, kSide, kSide);
        blocks.insert(blocks.end(), path.begin(), path.end());
        // These effects go into the same record after the fill and the path, since all three
        // blocks must belong to one layer. The stroke gives neither a position nor a paint type.
        const Bytes effects = LayerEffectsBlock(
            {{"DrSh", Objc("DrSh", With(Common("Mltp"), {{"Clr ", RgbColour(0, 0, 0)}, {"Dstn", UnitF("#Pxl", 3)},
                                                           {"blur", UnitF("#Pxl", 2)}}))},
             {"FrFX", Objc("FrFX", With(Common(), {{"Sz  ", UnitF("#Pxl", 2)}, {"Clr ", RgbColour(0, 0, 255)}}))}});
        blocks.insert(blocks.end(), effects.begin(), effects.end());
        seeds.push_back({"effect_shape_fill", Document({Background(), BlockLayer("shape", blocks)})});
    }
    return seeds;
}

// An adjustment block of `key` with the version-2 descriptor most of them
// start with, or raw fields.
std::vector<Seed> AdjustmentSeeds() {
    // Pairs of a block's key and its bare contents; the loop at the end adds the block header, so
    // no entry here may include one.
    std::vector<std::pair<std::string, Bytes>> blocks;
    {
        ByteWriter w;
        w.U16(2);
        // 29 records of five 16-bit fields, 292 bytes with the version. Only the first has 140 in
        // its last field, the others 100, so the first record can be told from the rest.
        for (int record = 0; record < 29; ++record) w.U16(10).U16(240).U16(5).U16(250).U16(record == 0 ? 140 : 100);
        blocks.emplace_back("levl", w.bytes());
    }
    {
        ByteWriter w;
        // The mask 0b1011 has bits 0, 1 and 3 set, so exactly three curves must follow, here with
        // 3, 2 and 4 points. Each point is its output and then its input: 160, 96 lifts 96 to 160.
        // The "Crv " part after them counts one curve of its own, with index 2 and two points.
        w.U8(0).U16(1).U32(0b1011);
        w.U16(3).U16(0).U16(0).U16(160).U16(96).U16(255).U16(255);
        w.U16(2).U16(20).U16(0).U16(255).U16(235);
        w.U16(4).U16(0).U16(0).U16(64).U16(32).U16(192).U16(224).U16(255).U16(255);
        w.Append(std::string("Crv ")).U16(4).U32(1).U16(2).U16(2).U16(0).U16(30).U16(255).U16(200);
        blocks.emplace_back("curv", w.bytes());
    }
    {
        ByteWriter w;
        // The casts store negative numbers as 16-bit two's complement: -20 is written as 65516.
        // The same is done in the blocks below.
        w.U16(2).U8(0).U8(0).U16(uint16_t(0)).U16(uint16_t(25)).U16(uint16_t(0)).U16(uint16_t(30)).U16(uint16_t(-20)).U16(uint16_t(10));
        for (int sector = 0; sector < 6; ++sector) {
            // Each sector has four bounds in degrees, then three shifts. Sector 1 has 45, 60, 90
            // and 105; sector 0 ends at 45, where sector 1 begins, and sector 5 ends at 345, which
            // is sector 0's start of -15 on the circle. The six therefore adjoin without a gap,
            // and one of them crosses 0.
            w.U16(uint16_t(sector * 60 - 15)).U16(uint16_t(sector * 60)).U16(uint16_t(sector * 60 + 30));
            w.U16(uint16_t(sector * 60 + 45)).U16(uint16_t(sector * 5)).U16(uint16_t(-10)).U16(uint16_t(5));
        }
        blocks.emplace_back("hue2", w.bytes());
    }
    {
        ByteWriter w;
        // Nine shifts, all different and alternating in sign, so that fields read in the wrong
        // order give another result.
        for (int shift : {10, -20, 30, -40, 50, -60, 70, -80, 90}) w.U16(uint16_t(shift));
        w.U8(1);
        blocks.emplace_back("blnc", w.bytes());
    }
    {
        ByteWriter w;
        // These fields are 32 bits wide, so the negative one goes through int32_t: -3000 is stored
        // as 4294964296.
        w.U16(3).U32(uint32_t(int32_t(6000))).U32(uint32_t(int32_t(2500))).U32(uint32_t(int32_t(-3000))).U32(40 * 100);
        w.U8(1);
        blocks.emplace_back("phfl", w.bytes());
    }
    {
        ByteWriter w;
        w.U16(1).U16(0);
        // Four outputs of five values each. Only the last value varies, 0, 5, 10 and 15, which
        // tells the outputs apart.
        for (int output = 0; output < 4; ++output) w.U16(uint16_t(80)).U16(uint16_t(20)).U16(uint16_t(-10)).U16(uint16_t(0)).U16(uint16_t(output * 5));
        blocks.emplace_back("mixr", w.bytes());
    }
    {
        ByteWriter w;
        w.U16(1).U16(1);
        // Ten records of four values; the first runs from -50 to 40 in steps of 10, so it takes
        // both signs and, at record 5, zero.
        for (int record = 0; record < 10; ++record) w.U16(uint16_t(record * 10 - 50)).U16(uint16_t(20)).U16(uint16_t(-30)).U16(uint16_t(5));
        blocks.emplace_back("selc", w.bytes());
    }
    {
        ByteWriter w;
        w.U16(1);
        for (float value : {0.8f, 0.02f, 1.3f}) {
            uint32_t bits;
            // Copies the float's bits unchanged, so that U32 writes them as an integer in the
            // file's byte order: 0.8f becomes 0x3F4CCCCD.
            std::memcpy(&bits, &value, sizeof bits);
            w.U32(bits);
        }
        blocks.emplace_back("expA", w.bytes());
    }
    // The 16 is the descriptor version that precedes the object. FillSeeds writes the same prefix
    // for its gradient fill.
    const auto descriptorBlock = [](const DescriptorItems& items) {
        return ByteWriter().U32(16).Append(Objc("null", items).ObjectBytes()).bytes();
    };
    blocks.emplace_back("vibA", descriptorBlock({{"vibrance", Long(40)}, {"Strt", Long(-20)}}));
    blocks.emplace_back("blwh", descriptorBlock({{"Rd  ", Long(40)}, {"Yllw", Long(60)}, {"Grn ", Long(40)},
                                                 {"Cyn ", Long(60)}, {"Bl  ", Long(20)}, {"Mgnt", Long(80)},
                                                 {"useTint", Bool(true)}, {"tintColor", RgbColour(225, 211, 179)}}));
    blocks.emplace_back("thrs", Bytes{0, 128, 0, 0});
    blocks.emplace_back("post", Bytes{0, 4, 0, 0});
    // The inversion has no settings, so its block is a header with zero bytes of data, the empty
    // case for a reader.
    blocks.emplace_back("nvrt", Bytes{});
    // Big-endian 16-bit fields: 0, 30 is 30; 0xFF, 0xEC is -20; 0, 127 is 127. A single byte
    // follows them.
    blocks.emplace_back("brit", Bytes{0, 30, 0xFF, 0xEC, 0, 127, 0});
    blocks.emplace_back("CgEd", descriptorBlock({{"Vrsn", Long(1)}, {"Brgh", Long(-40)}, {"Cntr", Long(60)},
                                                 {"means", Long(127)}, {"Lab ", Bool(false)},
                                                 {"useLegacy", Bool(false)}, {"Auto", Bool(false)}}));
    {
        // A gradient map: red to blue, RGB stops of 16-bit components.
        ByteWriter w;
        // The 32-bit 0 is the length of an empty name, and the 2 counts the colour stops on the
        // next two lines, 20 bytes each. The opacity stops after them have their own count, and
        // the second one's 32768 is about half of 65535.
        w.U16(1).U8(0).U8(0).U32(0).U16(2);
        w.U32(0).U32(30).U16(0).U16(65535).U16(0).U16(0).U16(0).U16(0);
        w.U32(4096).U32(50).U16(0).U16(0).U16(0).U16(65535).U16(0).U16(0);
        w.U16(2).U32(0).U32(50).U16(65535).U32(4096).U32(50).U16(32768);
        blocks.emplace_back("grdm", w.bytes());
    }
    std::vector<Seed> seeds;
    for (const auto& [key, data] : blocks) {
        // The adjustment lies on top of both other layers, so it acts on the background's colours
        // as well as on the shape's.
        seeds.push_back({"adjustment_" + key, Document({Background(), Shape(), BlockLayer(key, InfoBlock(key, data))})});
    }
    return seeds;
}

std::vector<Seed> FillSeeds() {
    std::vector<Seed> seeds;
    {
        DescriptorItems items = GradientGeometry("Dmnd");
        items.push_back({"Dthr", Bool(true)});
        items.push_back({"gs99", Enum("gradientInterpolationMethodType", "Perc")});
        const Bytes block = InfoBlock("GdFl", ByteWriter().U32(16).Append(Objc("null", items).ObjectBytes()).bytes());
        seeds.push_back({"fill_gradient", Document({Background(), BlockLayer("gradient", block)})});
    }
    // The "seed" in the fill block must equal the id given to Patterns(), or the fill would refer
    // to a pattern the document does not hold.
    seeds.push_back({"fill_pattern", Document({Background(), BlockLayer("pattern", PatternFillBlock("seed", 200, true, 1, 1))},
                                              Patterns("seed"))});
    {
        Layer shape = Shape();
        // The overlay and the stroke both refer to the one stored pattern, so it is used twice
        // within a single layer.
        shape.afterName = LayerEffectsBlock({{"Scl ", UnitF("#Prc", 100)},
                                             {"patternFill", Objc("patternFill", With(Common("Mltp"), PatternItems("seed")))},
                                             {"FrFX", Objc("FrFX", With(With(Common(), {{"Styl", Enum("FStl", "OutF")},
                                                                                        {"PntT", Enum("FrFl", "Ptrn")},
                                                                                        {"Sz  ", UnitF("#Pxl", 1)}}),
                                                                         PatternItems("seed")))}});
        seeds.push_back({"effect_patternFill", Document({Background(), shape}, Patterns("seed"))});
    }
    return seeds;
}

// Documents that ask much of the renderer for few bytes, larger than the
// others and within fuzz_render's pixel budget for their size (they have no merged image: its compression alone, raw, whose 0
// is the last byte, unless a byte of options follows): a solid fill over the canvas with gradient overlays,
// gradient strokes (one multiplying, which hides those below it) and drop
// shadows of the largest size; twenty nested pass-through groups around a
// fill, deeper than the compositor nests; and a shadow at opacity 0 moved
// 30000 pixels within a document of 30000 x 30000.
std::vector<Seed> CostSeeds() {
    const auto document = [](uint32_t side, std::vector<Layer> layers, uint8_t options = 0) {
        Psd psd;
        psd.width = psd.height = side;
        psd.layers = std::move(layers);
        psd.imageData = {0, 0};
        if (options != 0) psd.imageData.push_back(options);
        return BuildPsd(psd);
    };
    const auto fill = [] { return BlockLayer("fill", SolidRgbFillBlock(40, 160, 220)); };
    std::vector<Seed> seeds;
    {
        const DescriptorWriteValue overlay = Objc("GrFl", With(Common(), GradientGeometry("Lnr ")));
        const auto stroke = [](const std::string& mode) {
            return Objc("FrFX", With(With(Common(mode), {{"Styl", Enum("FStl", "OutF")},
                                                         {"PntT", Enum("FrFl", "GrFl")},
                                                         {"Sz  ", UnitF("#Pxl", 250)}}),
                                     GradientGeometry("Lnr ")));
        };
        const DescriptorWriteValue shadow = Objc("DrSh", With(Common("Mltp"), {{"Clr ", RgbColour(0, 0, 0)},
                                                                              {"Dstn", UnitF("#Pxl", 20)},
                                                                              {"blur", UnitF("#Pxl", 250)}}));
        Layer layer = fill();
        const Bytes effects = LayerEffectsBlock({{"Scl ", UnitF("#Prc", 100)},
                                                 {"masterFXSwitch", Bool(true)},
                                                 {"gradientFillMulti", List({overlay, overlay, overlay})},
                                                 {"frameFXMulti", List({stroke("Mltp"), stroke("Nrml"), stroke("Nrml")})},
                                                 {"dropShadowMulti", List({shadow, shadow, shadow})}},
                                                "lmfx");
        layer.afterName.insert(layer.afterName.end(), effects.begin(), effects.end());
        seeds.push_back({"cost_fill_effects", document(128, {layer, Shape()})});
    }
    {
        std::vector<Layer> layers;
        for (int i = 0; i < 20; ++i) {
            layers.push_back(BlockLayer("</Layer group>", SectionDividerBlock(3)));
            if (i == 10) layers.push_back(Shape());
        }
        layers.push_back(fill());
        for (int i = 20; i-- > 0;) {
            Layer group = BlockLayer("group", SectionDividerBlock(1, "pass"));
            group.blendKey = "pass";
            if (i % 4 == 1) group.opacity = 200;
            layers.push_back(group);
        }
        layers.push_back(Shape());
        seeds.push_back({"cost_nested_groups", document(192, layers)});
    }
    {
        Layer layer = Shape();
        layer.afterName = LayerEffectsBlock({{"Scl ", UnitF("#Prc", 100)},
                                             {"masterFXSwitch", Bool(true)},
                                             {"DrSh", Objc("DrSh", With(Common("Nrml", 0), {{"Clr ", RgbColour(0, 0, 0)},
                                                                                            {"uglg", Bool(false)},
                                                                                            {"lagl", UnitF("#Ang", 135)},
                                                                                            {"Dstn", UnitF("#Pxl", 30000)}}))}});
        // -render alone (its last byte, 1): the canvas of the document's
        // composite would be 14 GB.
        seeds.push_back({"cost_far_shadow", document(30000, {Shape(), layer, Shape()}, 0x01)});
    }
    return seeds;
}

// Layer comps: the shape moved by one comp (with a user mask and a vector
// mask that move with it), and far past the canvas by another; a hidden
// layer that a comp shows. The seed's last byte is 0x20: all of the
// renderer's options, as the first comp shows the layers.
std::vector<Seed> CompSeeds() {
    const auto settings = [](std::vector<DescriptorWriteValue> entries) { return CompSettingsBlock(entries); };
    const auto entry = [](std::vector<int64_t> comps, DescriptorItems items) {
        items.emplace_back("compList", CompIds(comps));
        return Objc("null", items);
    };
    Layer shape = Shape();
    shape.maskData = UserMaskData(2, 2, 6, 6, 0);
    shape.channels.push_back(RawChannel(Bytes(16, 200), -2));
    shape.afterName = RectanglePathBlock(2.5, 2.5, 5.5, 5.5, kSide, kSide);
    With(shape, settings({entry({1}, {{"Ofst", PixelOffset(3, -2)}}), entry({2}, {{"Ofst", PixelOffset(1 << 30, 5)}}),
                          entry({0}, {})}));
    Layer hidden = MakeLayer(0, 0, 2, 8, "hidden", {RawChannel(Bytes(16, 255), 0), RawChannel(Bytes(16, 0), 1),
                                                   RawChannel(Bytes(16, 0), 2)});
    hidden.flags = 0x02;
    With(hidden, settings({entry({1}, {{"enab", Bool(true)}}), entry({2}, {}), entry({0}, {{"enab", Bool(false)}})}));
    Psd psd;
    psd.width = psd.height = kSide;
    psd.imageResources = LayerCompsResource({{"moved", 1, 7}, {"far", 2, 3}});
    psd.layers = {Background(), shape, hidden};
    psd.imageData = MergedRaw({Bytes(kSide * kSide, 255), Bytes(kSide * kSide, 255), Bytes(kSide * kSide, 0)});
    Bytes file = BuildPsd(psd);
    file.push_back(0x20);
    return {{"comps", file}};
}

}  // namespace
}  // namespace varnock::test

int main(int argc, char** argv) {
    using namespace varnock::test;
    if (argc != 2) {
        std::cerr << "usage: make_render_seeds <directory>\n";
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<Seed> seeds = EffectSeeds();
    for (std::vector<Seed> more : {AdjustmentSeeds(), FillSeeds(), CostSeeds(), CompSeeds()}) {
        for (Seed& seed : more) seeds.push_back(std::move(seed));
    }
    for (const Seed& seed : seeds) {
        bool ok = WriteFile(dir + "/" + seed.name + ".psd", seed.psd);
        if (seed.name.find("pattern") != std::string::npos) {
            Bytes piped = seed.psd;
            piped.push_back(0x10);
            ok = ok && WriteFile(dir + "/" + seed.name + "_pipe.psd", piped);
        }
        if (!ok) {
            std::cerr << "cannot write " << seed.name << " in " << dir << "\n";
            return 1;
        }
    }
    return 0;
}
