// Writes the benchmark workloads: deterministic PSD files of six kinds.
//
//   photo  8 layers of 2000 x 1500, smooth gradients plus +-24 noise, opaque, RLE
//   photozip  photo's layers, every channel ZIP with prediction (compression 3):
//          byte deltas along each row, then one zlib stream per channel at
//          zlib's default level, as Photoshop saves ZIP
//   flat   40 layers of 1024 x 1024 on a 2048 x 2048 canvas, 4-8 flat rectangles
//          and ellipses on transparency, RLE
//   many   2000 layers of 64 x 64 shaded noisy discs, RLE
//   big    1 layer of 8000 x 8000, smooth plus +-10 noise, raw
//   huge   120 layers of 4096 x 4096 on a 4096 x 4096 canvas, each one flat
//          opaque colour with no zero sample, RLE: 7.5 GiB of layer buffers
//          in a file of 131 MB
//
// Every layer has four channels (alpha, red, green, blue); every file ends with
// a merged image of the canvas (RGBA, RLE). Usage: make_workloads DIR [NAME...]
// With no NAME, every workload but huge is made; huge only when named.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <zlib.h>

#include "tests/PsdBuilder.h"

namespace {

using varnock::test::Bytes;
using varnock::test::ByteWriter;

// splitmix64: the same numbers on every machine and library.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int Uniform(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo + 1)); }
    double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }

private:
    uint64_t state_;
};

uint8_t Clamp(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

// One layer's four planes, in the file's channel order: alpha, red, green, blue.
// A flat layer holds no planes, only its colour in that order: its channels
// are packed from one row.
struct LayerPlanes {
    int32_t top = 0, left = 0, width = 0, height = 0;
    std::string name;
    Bytes planes[4];
    bool flat = false;
    uint8_t colour[4] = {};
    void Resize() {
        for (Bytes& p : planes) p.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    }
};

// Row counts, then rows: one RLE channel body (after its compression field).
Bytes RlePayload(const Bytes& plane, int width, int height) {
    ByteWriter counts, rows;
    for (int y = 0; y < height; ++y) {
        const auto begin = plane.begin() + static_cast<long>(y) * width;
        const Bytes packed = varnock::test::PackBits(Bytes(begin, begin + width));
        counts.U16(static_cast<uint32_t>(packed.size()));
        rows.Append(packed);
    }
    counts.Append(rows.bytes());
    return std::move(counts.bytes());
}

// ZIP with prediction, 8-bit: each row's bytes replaced by their differences
// from the byte before (the first kept), the whole plane then one zlib stream
// at the default level.
Bytes ZipPredictedPayload(const Bytes& plane, int width, int height) {
    Bytes deltas(plane.size());
    for (int y = 0; y < height; ++y) {
        const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
        deltas[row] = plane[row];
        for (size_t x = 1; x < static_cast<size_t>(width); ++x) {
            deltas[row + x] = static_cast<uint8_t>(plane[row + x] - plane[row + x - 1]);
        }
    }
    uLongf size = compressBound(static_cast<uLong>(deltas.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, deltas.data(), static_cast<uLong>(deltas.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
        std::fprintf(stderr, "zlib failed\n");
        std::exit(1);
    }
    out.resize(size);
    return out;
}

// The compression field each channel of a workload gets.
enum class Coding : uint16_t { kRaw = 0, kRle = 1, kZipPredicted = 3 };

// One channel body of a layer (after its compression field). Kept out of line:
// inlined into WritePsd, it leads GCC 12 to a false -Wstringop-overflow on the
// header's appends there.
[[gnu::noinline]] Bytes ChannelPayload(const LayerPlanes& l, int channel, Coding coding) {
    const size_t samples = static_cast<size_t>(l.width) * static_cast<size_t>(l.height);
    const bool raw = coding == Coding::kRaw;
    if (coding == Coding::kZipPredicted) {
        if (l.flat) return ZipPredictedPayload(Bytes(samples, l.colour[channel]), l.width, l.height);
        return ZipPredictedPayload(l.planes[channel], l.width, l.height);
    }
    if (!l.flat) return raw ? l.planes[channel] : RlePayload(l.planes[channel], l.width, l.height);
    if (raw) return Bytes(samples, l.colour[channel]);
    const Bytes packed = varnock::test::PackBits(Bytes(static_cast<size_t>(l.width), l.colour[channel]));
    ByteWriter body;
    for (int y = 0; y < l.height; ++y) body.U16(static_cast<uint32_t>(packed.size()));
    for (int y = 0; y < l.height; ++y) body.Append(packed);
    return std::move(body.bytes());
}

struct Workload {
    uint32_t width = 0, height = 0;
    Coding coding = Coding::kRle;
    std::vector<LayerPlanes> layers;
    Bytes mergedPlanes[4];  // red, green, blue, alpha; made by Composite if left empty
};

// Writes the file; channel bodies are packed one layer at a time so that no
// more than one layer's packed data is held beside the planes.
bool WritePsd(const std::string& path, const Workload& w) {
    std::vector<std::vector<Bytes>> payloads;
    for (const LayerPlanes& l : w.layers) {
        std::vector<Bytes> channels;
        for (int c = 0; c < 4; ++c) channels.push_back(ChannelPayload(l, c, w.coding));
        payloads.push_back(std::move(channels));
    }
    ByteWriter records;
    records.U16(static_cast<uint32_t>(w.layers.size()));
    uint64_t channelBytes = 0;
    for (size_t i = 0; i < w.layers.size(); ++i) {
        const LayerPlanes& l = w.layers[i];
        varnock::test::Layer record = varnock::test::MakeLayer(l.top, l.left, l.top + l.height, l.left + l.width, l.name, {});
        const int16_t ids[4] = {-1, 0, 1, 2};
        for (int c = 0; c < 4; ++c) {
            varnock::test::Channel channel;
            channel.id = ids[c];
            channel.declaredLength = static_cast<uint32_t>(2 + payloads[i][c].size());
            record.channels.push_back(channel);
            channelBytes += 2 + payloads[i][c].size();
        }
        varnock::test::WriteRecord(records, record);
    }
    uint64_t layerInfo = records.size() + channelBytes;
    const bool pad = layerInfo % 2 != 0;
    layerInfo += pad ? 1 : 0;

    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    ByteWriter head;
    head.Append(std::string("8BPS")).U16(1).Fill(6, 0).U16(4).U32(w.height).U32(w.width).U16(8).U16(3);
    head.U32(0);  // colour mode data
    head.U32(0);  // image resources
    head.U32(static_cast<uint32_t>(4 + layerInfo + 4));
    head.U32(static_cast<uint32_t>(layerInfo));
    head.Append(records.bytes());
    std::fwrite(head.bytes().data(), 1, head.size(), out);
    for (const std::vector<Bytes>& channels : payloads) {
        for (const Bytes& body : channels) {
            const uint8_t field[2] = {0, static_cast<uint8_t>(w.coding)};
            std::fwrite(field, 1, 2, out);
            std::fwrite(body.data(), 1, body.size(), out);
        }
    }
    ByteWriter tail;
    if (pad) tail.U8(0);
    tail.U32(0);  // global layer mask info
    std::vector<Bytes> merged(std::begin(w.mergedPlanes), std::end(w.mergedPlanes));
    tail.Append(varnock::test::MergedRle(merged, w.width));
    std::fwrite(tail.bytes().data(), 1, tail.size(), out);
    return std::fclose(out) == 0;
}

// The merged image: the layers laid over one another, alpha over a transparent
// canvas. Layers with planes only: a workload of flat layers sets its merged
// image itself.
void Composite(Workload& w) {
    const size_t canvas = static_cast<size_t>(w.width) * w.height;
    for (Bytes& p : w.mergedPlanes) p.assign(canvas, 0);
    for (const LayerPlanes& l : w.layers) {
        for (int y = 0; y < l.height; ++y) {
            const int64_t cy = l.top + y;
            if (cy < 0 || cy >= w.height) continue;
            for (int x = 0; x < l.width; ++x) {
                const int64_t cx = l.left + x;
                if (cx < 0 || cx >= w.width) continue;
                const size_t s = static_cast<size_t>(y) * l.width + x;
                const size_t d = static_cast<size_t>(cy) * w.width + cx;
                const unsigned a = l.planes[0][s];
                for (int c = 0; c < 3; ++c) {
                    Bytes& m = w.mergedPlanes[c];
                    m[d] = static_cast<uint8_t>((l.planes[c + 1][s] * a + m[d] * (255 - a)) / 255);
                }
                Bytes& ma = w.mergedPlanes[3];
                ma[d] = static_cast<uint8_t>(a + ma[d] * (255 - a) / 255);
            }
        }
    }
}

// Smooth waves per colour plus uniform noise of +-amplitude.
void FillSmooth(LayerPlanes& l, Random& random, int amplitude) {
    l.Resize();
    double fx[3], fy[3], phase[3];
    for (int c = 0; c < 3; ++c) {
        fx[c] = 0.5 + 3.0 * random.Unit();
        fy[c] = 0.5 + 3.0 * random.Unit();
        phase[c] = 6.283 * random.Unit();
    }
    std::fill(l.planes[0].begin(), l.planes[0].end(), 255);
    for (int y = 0; y < l.height; ++y) {
        for (int x = 0; x < l.width; ++x) {
            const size_t i = static_cast<size_t>(y) * l.width + x;
            const double u = static_cast<double>(x) / l.width, v = static_cast<double>(y) / l.height;
            for (int c = 0; c < 3; ++c) {
                const double smooth = 128 + 90 * std::sin(6.283 * (fx[c] * u + fy[c] * v) + phase[c]);
                l.planes[c + 1][i] = Clamp(smooth + random.Uniform(-amplitude, amplitude));
            }
        }
    }
}

Workload Photo() {
    Workload w;
    w.width = 2000;
    w.height = 1500;
    Random random(1);
    for (int i = 0; i < 8; ++i) {
        LayerPlanes l;
        l.width = 2000;
        l.height = 1500;
        l.name = "Photo " + std::to_string(i);
        FillSmooth(l, random, 24);
        w.layers.push_back(std::move(l));
    }
    return w;
}

// photo's layers and merged image, every layer channel stored as ZIP with
// prediction.
Workload PhotoZip() {
    Workload w = Photo();
    w.coding = Coding::kZipPredicted;
    return w;
}

Workload Big() {
    Workload w;
    w.width = w.height = 8000;
    w.coding = Coding::kRaw;
    Random random(4);
    LayerPlanes l;
    l.width = l.height = 8000;
    l.name = "Big";
    FillSmooth(l, random, 10);
    w.layers.push_back(std::move(l));
    return w;
}

Workload Flat() {
    Workload w;
    w.width = w.height = 2048;
    Random random(2);
    for (int i = 0; i < 40; ++i) {
        LayerPlanes l;
        l.width = l.height = 1024;
        l.left = random.Uniform(0, 1024);
        l.top = random.Uniform(0, 1024);
        l.name = "Shapes " + std::to_string(i);
        l.Resize();
        const int shapes = random.Uniform(4, 8);
        for (int s = 0; s < shapes; ++s) {
            const int x0 = random.Uniform(0, 900), y0 = random.Uniform(0, 900);
            const int x1 = random.Uniform(x0 + 20, 1024), y1 = random.Uniform(y0 + 20, 1024);
            const bool ellipse = random.Uniform(0, 1) == 1;
            const uint8_t colour[4] = {255, static_cast<uint8_t>(random.Uniform(0, 255)),
                                       static_cast<uint8_t>(random.Uniform(0, 255)),
                                       static_cast<uint8_t>(random.Uniform(0, 255))};
            const double cx = (x0 + x1) / 2.0, cy = (y0 + y1) / 2.0, rx = (x1 - x0) / 2.0, ry = (y1 - y0) / 2.0;
            for (int y = y0; y < y1; ++y) {
                for (int x = x0; x < x1; ++x) {
                    if (ellipse) {
                        const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
                        if (dx * dx + dy * dy > 1.0) continue;
                    }
                    const size_t i2 = static_cast<size_t>(y) * l.width + x;
                    for (int c = 0; c < 4; ++c) l.planes[c][i2] = colour[c];
                }
            }
        }
        w.layers.push_back(std::move(l));
    }
    return w;
}

Workload Many() {
    Workload w;
    w.width = w.height = 1024;
    Random random(3);
    for (int i = 0; i < 2000; ++i) {
        LayerPlanes l;
        l.width = l.height = 64;
        l.left = random.Uniform(-32, 1024 - 32);
        l.top = random.Uniform(-32, 1024 - 32);
        l.name = "Disc " + std::to_string(i);
        l.Resize();
        double base[3];
        for (double& b : base) b = random.Uniform(40, 215);
        const double radius = random.Uniform(20, 31);
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                const double dx = x + 0.5 - 32, dy = y + 0.5 - 32;
                const double d = std::sqrt(dx * dx + dy * dy);
                if (d > radius) continue;
                const size_t p = static_cast<size_t>(y) * 64 + x;
                // Lit from the upper left, darker toward the rim.
                const double shade = 1.0 - 0.5 * d / radius + 0.25 * (-dx - dy) / radius;
                l.planes[0][p] = Clamp(std::min(1.0, radius - d) * 255);
                for (int c = 0; c < 3; ++c) l.planes[c + 1][p] = Clamp(base[c] * shade + random.Uniform(-12, 12));
            }
        }
        w.layers.push_back(std::move(l));
    }
    return w;
}

// Layer i: red 1 + i, green and blue the same walk started 40 and 80 layers
// on, all within 1-120: every sample of every layer is non-zero, the three
// colours of a layer differ, and no two layers share a colour. Opaque layers
// over the whole canvas: the merged image is the top (last) layer's colour.
Workload Huge() {
    Workload w;
    w.width = w.height = 4096;
    const int count = 120;
    for (int i = 0; i < count; ++i) {
        LayerPlanes l;
        l.width = l.height = 4096;
        l.name = "Flat " + std::to_string(i);
        l.flat = true;
        l.colour[0] = 255;
        for (int c = 0; c < 3; ++c) l.colour[c + 1] = static_cast<uint8_t>(1 + (i + 40 * c) % count);
        w.layers.push_back(std::move(l));
    }
    const LayerPlanes& top = w.layers.back();
    const size_t canvas = static_cast<size_t>(w.width) * w.height;
    for (int c = 0; c < 3; ++c) w.mergedPlanes[c].assign(canvas, top.colour[c + 1]);
    w.mergedPlanes[3].assign(canvas, top.colour[0]);
    return w;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [photo|photozip|flat|many|big|huge ...]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::vector<std::pair<std::string, std::function<Workload()>>> kinds = {
        {"photo", Photo}, {"photozip", PhotoZip}, {"flat", Flat}, {"many", Many}, {"big", Big}, {"huge", Huge}};
    std::vector<std::string> wanted(argv + 2, argv + argc);
    if (wanted.empty()) wanted = {"photo", "photozip", "flat", "many", "big"};
    for (const std::string& name : wanted) {
        bool known = false;
        for (const auto& kind : kinds) {
            if (kind.first != name) continue;
            known = true;
            Workload w = kind.second();
            if (w.mergedPlanes[0].empty()) Composite(w);
            const std::string path = dir + "/" + name + ".psd";
            if (!WritePsd(path, w)) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                return 1;
            }
            std::printf("%s\n", path.c_str());
        }
        if (!known) {
            std::fprintf(stderr, "unknown workload %s\n", name.c_str());
            return 2;
        }
    }
    return 0;
}
