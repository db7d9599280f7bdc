// Writes small files that once cost the renderer or the reader far more
// time and memory than what they show: each a few KB, each a document of
// thousands of pixels a side. bench/cost_inputs.sh measures a binary on
// them and checks that the output is the same for any number of threads.
//
//   effects    3000 x 3000, one solid colour fill layer with 10 gradient
//              overlays, 10 gradient strokes of size 250 and 10 drop shadows
//              of size 250, and a small layer above it
//   nested15   2000 x 2000, 15 nested pass-through groups around one fill
//   nested20   2000 x 2000, 20 nested pass-through groups around one fill
//   far        30000 x 30000, three 10 x 10 layers, the middle one with a
//              drop shadow at 0% opacity moved 30000 pixels away
//   feather    4000 x 4000, 100 layers of 2 x 2, each through a square
//              vector mask of 10 x 10 feathered by 1000
//   nopixels   30000 x 30000 in 40 bytes: a header, three empty sections
//              and a raw compression field, and no sample
//
// Usage: make_cost_inputs DIR

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/EffectBuilder.h"
#include "tests/PsdBuilder.h"

namespace {

using namespace varnock::test;

Layer PassThroughGroup(const std::string& name) {
    Layer group = MakeLayer(0, 0, 0, 0, name, {});
    group.blendKey = "pass";
    return With(group, SectionDividerBlock(1, "pass"));
}

Layer Fill(const std::string& name) {
    Layer fill = MakeLayer(0, 0, 0, 0, name, {});
    return With(fill, SolidRgbFillBlock(0, 128, 255));
}

// An opaque square of `side` pixels.
Layer Square(int32_t top, int32_t left, int32_t side, const std::string& name) {
    const size_t count = size_t(side) * size_t(side);
    return MakeLayer(top, left, top + side, left + side, name,
                     {RawChannel(Bytes(count, 255), -1), RawChannel(Bytes(count, 200), 0),
                      RawChannel(Bytes(count, 60), 1), RawChannel(Bytes(count, 20), 2)});
}

Psd Document(uint32_t width, uint32_t height, std::vector<Layer> layers) {
    Psd psd;
    psd.width = width;
    psd.height = height;
    psd.layers = std::move(layers);
    return psd;
}

Bytes Effects() {
    const std::vector<DescriptorWriteValue> overlays(10, GradientOverlay()), strokes(10, GradientStroke(250)),
        shadows(10, DropShadow(250, 20, 50, 120));
    Layer fill = Fill("fill");
    With(fill, LayerEffectsBlock({{"masterFXSwitch", Bool(true)},
                                  {"gradientFillMulti", List(overlays)},
                                  {"frameFXMulti", List(strokes)},
                                  {"dropShadowMulti", List(shadows)}},
                                 "lmfx"));
    return BuildPsd(Document(3000, 3000, {fill, Square(0, 0, 10, "top")}));
}

Bytes Nested(int depth) {
    std::vector<Layer> layers;
    for (int i = 0; i < depth; ++i) layers.push_back(GroupEnd());
    layers.push_back(Fill("fill"));
    for (int i = depth; i-- > 0;) layers.push_back(PassThroughGroup("G" + std::to_string(i)));
    layers.push_back(Square(0, 0, 10, "top"));
    return BuildPsd(Document(2000, 2000, layers));
}

Bytes FarShadow() {
    Layer middle = Square(0, 0, 10, "shadowed");
    With(middle, LayerEffectsBlock({{"masterFXSwitch", Bool(true)}, {"DrSh", DropShadow(0, 30000, 0, 135)}}));
    return BuildPsd(Document(30000, 30000, {Square(0, 0, 10, "below"), middle, Square(20, 20, 10, "above")}));
}

Bytes FeatheredPaths() {
    Psd psd = Document(4000, 4000, {});
    for (int i = 0; i < 100; ++i) {
        const int32_t y = 20 + (i / 10) * 36, x = 20 + (i % 10) * 36;
        Layer layer = Square(y, x, 2, "l" + std::to_string(i));
        // Mask data of 20 bytes with parameters: an empty user mask, flags
        // 0x10 (parameters follow), a vector feather (0x08) as a double.
        const double feather = 1000;
        uint64_t bits = 0;
        std::memcpy(&bits, &feather, sizeof bits);
        ByteWriter mask;
        mask.I32(0).I32(0).I32(0).I32(0).U8(255).U8(0x10).U8(0x08).U64(bits);
        mask.Fill(2, 0);
        layer.maskData = mask.bytes();
        layer.afterName = RectanglePathBlock(y - 4, x - 4, y + 6, x + 6, psd.width, psd.height);
        psd.layers.push_back(layer);
    }
    return BuildPsd(psd);
}

Bytes NoPixels() {
    ByteWriter file;
    file.Append(std::string("8BPS")).U16(1).Fill(6, 0).U16(3).U32(30000).U32(30000).U16(8).U16(3);
    file.U32(0).U32(0).U32(0).U16(0);
    return file.bytes();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_cost_inputs DIR\n");
        return 2;
    }
    const std::pair<const char*, Bytes> inputs[] = {{"effects", Effects()},   {"nested15", Nested(15)},
                                                    {"nested20", Nested(20)}, {"far", FarShadow()},
                                                    {"feather", FeatheredPaths()}, {"nopixels", NoPixels()}};
    for (const auto& [name, bytes] : inputs) {
        const std::string path = std::string(argv[1]) + "/" + name + ".psd";
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
