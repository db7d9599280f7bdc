// Makes examples/layers.psd, the small file that shows what the editor adds to
// the layers' own pixels: a 96 x 64 canvas, stored bottom first.
//
//   0 Paper        96 x 64 pale gradient
//   1 Photo        64 x 48 stripes with a soft elliptical user mask (mask
//                  data and a -2 channel) that hides its corners
//   2 Tint         96 x 64 orange, multiply, clipped to Photo: it shows only
//                  where Photo does
//   3 </Layer group>  the group's bounding divider (lsct 3)
//   4 Sun          28 x 28 yellow disc
//   5 Ring         36 x 36 white ring, screen
//   6 Shapes       the group's record (lsct 1, pass-through), opacity 160
//
// The merged image after the layers is plain white: the file is for the
// renderer, which composites the layers themselves.
//
// Usage: make_layers OUTPUT.psd      writes the file
//        make_layers --check FILE    exits 0 when FILE holds exactly those bytes

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/PsdBuilder.h"

namespace {

using varnock::test::ByteWriter;
using varnock::test::Bytes;
using varnock::test::InfoBlock;
using varnock::test::Layer;
using varnock::test::MakeLayer;
using varnock::test::Psd;
using varnock::test::RleChannel;

constexpr int kWidth = 96, kHeight = 64;

struct Planes {
    int width, height;
    Bytes alpha, red, green, blue;

    Planes(int w, int h)
        : width(w), height(h), alpha(size_t(w * h), 255), red(size_t(w * h)), green(size_t(w * h)),
          blue(size_t(w * h)) {}
    void Set(int x, int y, int r, int g, int b, int a = 255) {
        const size_t i = size_t(y * width + x);
        red[i] = uint8_t(r);
        green[i] = uint8_t(g);
        blue[i] = uint8_t(b);
        alpha[i] = uint8_t(a);
    }
};

// Transparency first, as the editor stores the channels of a layer.
Layer LayerOf(const Planes& p, int top, int left, const std::string& name) {
    return MakeLayer(top, left, top + p.height, left + p.width, name,
                     {RleChannel(p.alpha, size_t(p.width), -1), RleChannel(p.red, size_t(p.width), 0),
                      RleChannel(p.green, size_t(p.width), 1), RleChannel(p.blue, size_t(p.width), 2)});
}

// A disc's coverage at a pixel: 1 inside, 0 outside, a one-pixel ramp.
double Disc(double x, double y, double cx, double cy, double radius) {
    const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
    return std::fmin(1.0, std::fmax(0.0, radius - d + 0.5));
}

Layer Paper() {
    Planes p(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) p.Set(x, y, 236 - y / 4, 232 - y / 4, 220 - y / 3);
    }
    return LayerOf(p, 0, 0, "Paper");
}

// Stripes, with a user mask: an ellipse over a rectangle inside the layer,
// black (hidden) outside it.
Layer Photo() {
    constexpr int kLeft = 6, kTop = 8, kW = 64, kH = 48;
    Planes p(kW, kH);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const bool stripe = ((x + y) / 6) % 2 == 0;
            p.Set(x, y, stripe ? 40 : 90, stripe ? 110 : 170, stripe ? 200 : 230);
        }
    }
    Layer layer = LayerOf(p, kTop, kLeft, "Photo");
    constexpr int kMaskTop = kTop + 2, kMaskLeft = kLeft + 4, kMaskW = 56, kMaskH = 44;
    Bytes mask(size_t(kMaskW * kMaskH));
    for (int y = 0; y < kMaskH; ++y) {
        for (int x = 0; x < kMaskW; ++x) {
            const double dx = (x + 0.5 - kMaskW / 2.0) / (kMaskW / 2.0), dy = (y + 0.5 - kMaskH / 2.0) / (kMaskH / 2.0);
            const double edge = 1 - std::hypot(dx, dy);  // 0 on the ellipse, 1 at its centre
            mask[size_t(y * kMaskW + x)] = uint8_t(std::lround(255 * std::fmin(1.0, std::fmax(0.0, edge * 5))));
        }
    }
    ByteWriter data;
    data.I32(kMaskTop).I32(kMaskLeft).I32(kMaskTop + kMaskH).I32(kMaskLeft + kMaskW).U8(0).U8(0).U16(0);
    layer.maskData = data.bytes();
    layer.channels.push_back(RleChannel(mask, kMaskW, -2));
    return layer;
}

Layer Tint() {
    Planes p(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) p.Set(x, y, 255, 150 + x / 2, 60);
    }
    Layer layer = LayerOf(p, 0, 0, "Tint");
    layer.blendKey = "mul ";
    layer.clipping = 1;
    return layer;
}

Bytes SectionDivider(uint32_t type, const std::string& key) {
    ByteWriter data;
    data.U32(type);
    if (!key.empty()) data.Append(std::string("8BIM")).Append(key);
    return InfoBlock("lsct", data.bytes());
}

Layer GroupEnd() {
    Layer layer = MakeLayer(0, 0, 0, 0, "</Layer group>", {});
    layer.afterName = SectionDivider(3, "");
    return layer;
}

Layer Sun() {
    constexpr int kSize = 28;
    Planes p(kSize, kSize);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            p.Set(x, y, 255, 210, 40, int(std::lround(255 * Disc(x, y, kSize / 2.0, kSize / 2.0, 12))));
        }
    }
    return LayerOf(p, 6, 58, "Sun");
}

Layer Ring() {
    constexpr int kSize = 36;
    Planes p(kSize, kSize);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const double c = kSize / 2.0;
            const double ring = Disc(x, y, c, c, 16) - Disc(x, y, c, c, 12);
            p.Set(x, y, 255, 255, 255, int(std::lround(255 * ring)));
        }
    }
    Layer layer = LayerOf(p, 2, 54, "Ring");
    layer.blendKey = "scrn";
    return layer;
}

Layer Group() {
    Layer layer = MakeLayer(0, 0, 0, 0, "Shapes", {});
    layer.blendKey = "pass";
    layer.opacity = 160;
    layer.afterName = SectionDivider(1, "pass");
    return layer;
}

Bytes LayersFile() {
    Psd psd;
    psd.width = kWidth;
    psd.height = kHeight;
    psd.channels = 3;
    psd.layers = {Paper(), Photo(), Tint(), GroupEnd(), Sun(), Ring(), Group()};
    // A merged image of plain white, raw.
    psd.imageData = Bytes{0, 0};
    psd.imageData.insert(psd.imageData.end(), size_t(3 * kWidth * kHeight), 255);
    return varnock::test::BuildPsd(psd);
}

}  // namespace

int main(int argc, char** argv) {
    const Bytes file = LayersFile();
    if (argc == 3 && std::strcmp(argv[1], "--check") == 0) {
        std::ifstream in(argv[2], std::ios::binary);
        const Bytes stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (stored == file) return 0;
        std::fprintf(stderr, "%s differs from what make_layers writes\n", argv[2]);
        return 1;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_layers OUTPUT.psd | make_layers --check FILE\n");
        return 2;
    }
    return varnock::test::WriteFile(argv[1], file) ? 0 : 1;
}
