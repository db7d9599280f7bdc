// Makes examples/sample.psd, the small layered file that ships with varnock:
// a 64 x 48 canvas with four layers.
//
//   0 Background   64 x 48 sky gradient, three RLE channels
//   1 Sun          16 x 16 yellow disc on transparency, four raw channels
//   2 Tree 1       20 x 28 at x -6 (partly off the canvas), four RLE channels
//   3 Hidden note  12 x 8 red note, hidden, three raw channels
//
// Usage: make_sample OUTPUT.psd      writes the file
//        make_sample --check FILE    exits 0 when FILE holds exactly those bytes

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/PsdBuilder.h"

namespace {

using varnock::test::Bytes;
using varnock::test::Channel;
using varnock::test::Layer;
using varnock::test::MakeLayer;
using varnock::test::Psd;
using varnock::test::RawChannel;
using varnock::test::RleChannel;

// One byte per pixel in each plane, row by row from the top, so pixel (x, y) is at y * width + x.
// The size is not stored; each layer function keeps its own width and height.
struct Planes {
    Bytes alpha, red, green, blue;
};

// All planes start at zero, alpha included, so a pixel that a layer function never writes stays
// fully transparent. Tree relies on this; Background and HiddenNote pass no alpha channel at all.
Planes MakePlanes(int width, int height) {
    const size_t n = static_cast<size_t>(width * height);
    return {Bytes(n, 0), Bytes(n, 0), Bytes(n, 0), Bytes(n, 0)};
}

Layer Background() {
    constexpr int kWidth = 64, kHeight = 48;
    Planes p = MakePlanes(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const size_t i = static_cast<size_t>(y * kWidth + x);
            // The last 8 rows are flat ground. The split also keeps the sky sums within a byte:
            // the last sky row, y = 39, gives 118, 168, 239.
            const bool ground = y >= 40;
            p.red[i] = static_cast<uint8_t>(ground ? 70 : 40 + y * 2);
            p.green[i] = static_cast<uint8_t>(ground ? 120 : 90 + y * 2);
            p.blue[i] = static_cast<uint8_t>(ground ? 40 : 200 + y);
        }
    }
    return MakeLayer(0, 0, kHeight, kWidth, "Background",
                     {RleChannel(p.red, kWidth, 0), RleChannel(p.green, kWidth, 1), RleChannel(p.blue, kWidth, 2)});
}

Layer Sun() {
    constexpr int kSize = 16;
    Planes p = MakePlanes(kSize, kSize);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const size_t i = static_cast<size_t>(y * kSize + x);
            // Doubling keeps the centre, 7.5, in whole numbers: dx and dy run over the odd values
            // from -15 to 15.
            const int dx = 2 * x - (kSize - 1), dy = 2 * y - (kSize - 1);
            const int d2 = dx * dx + dy * dy;  // squared distance from the centre, doubled units
            // Opaque up to radius 7 (14 squared is 196), half covered up to radius 8 (16 squared
            // is 256), clear beyond. In row 7, x = 1 gives 169 + 1 = 170, so 255; x = 0 gives 225
            // + 1 = 226, so 128; the corner (0, 0) gives 450, so 0.
            p.alpha[i] = d2 <= 196 ? 255 : d2 <= 256 ? 128 : 0;
            p.red[i] = 255;
            p.green[i] = static_cast<uint8_t>(200 + (x + y) % 8);
            p.blue[i] = 40;
        }
    }
    // Alpha first: the channel order of a layer with transparency.
    return MakeLayer(4, 40, 4 + kSize, 40 + kSize, "Sun",
                     {RawChannel(p.alpha, -1), RawChannel(p.red, 0), RawChannel(p.green, 1), RawChannel(p.blue, 2)});
}

Layer Tree() {
    constexpr int kWidth = 20, kHeight = 28;
    Planes p = MakePlanes(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const size_t i = static_cast<size_t>(y * kWidth + x);
            // Doubled units again: the crown is centred at x 9.5, y 11 with radius 9, and so fills
            // rows 3 to 19.
            const int dx = 2 * x - (kWidth - 1), dy = 2 * y - 22;
            const bool crown = dx * dx + dy * dy <= 18 * 18;
            const bool trunk = y >= 18 && x >= 8 && x < 12;
            // The crown wins where the two overlap: it covers the trunk's rows 18 and 19, so trunk
            // colour first shows in row 20.
            if (crown) {
                p.alpha[i] = 255;
                p.green[i] = static_cast<uint8_t>(110 + (x * 7 + y * 3) % 40);
                p.red[i] = 30;
                p.blue[i] = 40;
            } else if (trunk) {
                p.alpha[i] = 255;
                p.red[i] = 110;
                p.green[i] = 70;
                p.blue[i] = 30;
            }
        }
    }
    // Besides the 6 columns left of the canvas, the rectangle ends at row 50, so its last 2 rows
    // fall below the 48-row canvas.
    return MakeLayer(22, -6, 22 + kHeight, -6 + kWidth, "Tree 1",
                     {RleChannel(p.alpha, kWidth, -1), RleChannel(p.red, kWidth, 0), RleChannel(p.green, kWidth, 1),
                      RleChannel(p.blue, kWidth, 2)});
}

Layer HiddenNote() {
    constexpr int kWidth = 12, kHeight = 8;
    Planes p = MakePlanes(kWidth, kHeight);
    for (size_t i = 0; i < p.red.size(); ++i) {
        p.red[i] = 220;
        p.green[i] = 30;
        p.blue[i] = 30;
    }
    Layer layer = MakeLayer(6, 6, 6 + kHeight, 6 + kWidth, "Hidden note",
                            {RawChannel(p.red, 0), RawChannel(p.green, 1), RawChannel(p.blue, 2)});
    layer.flags = 0x02;  // hidden
    return layer;
}

Bytes Sample() {
    Psd psd;
    psd.width = 64;
    psd.height = 48;
    psd.channels = 3;
    // The order is the stacking order, bottom layer first.
    psd.layers = {Background(), Sun(), Tree(), HiddenNote()};
    return varnock::test::BuildPsd(psd);
}

}  // namespace

int main(int argc, char** argv) {
    const Bytes sample = Sample();
    if (argc == 3 && std::strcmp(argv[1], "--check") == 0) {
        // Binary mode keeps the bytes as stored. A file that cannot be opened yields no bytes and
        // is reported as different.
        std::ifstream in(argv[2], std::ios::binary);
        const Bytes stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (stored == sample) return 0;
        std::fprintf(stderr, "%s differs from what make_sample writes; run make_sample %s\n", argv[2], argv[2]);
        return 1;
    }
    // Wrong usage exits with 2, apart from the 1 of a mismatch or a failed write.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample OUTPUT.psd | make_sample --check FILE\n");
        return 2;
    }
    if (!varnock::test::WriteFile(argv[1], sample)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
