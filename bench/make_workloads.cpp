// Writes the benchmark workloads: deterministic PSD files of ten kinds.
//
//   photo  8 layers of 2000 x 1500, smooth gradients plus +-24 noise, opaque, RLE
//   photoicc  photo with an RGB profile of Adobe RGB (1998)'s primaries (resource 1039)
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
//   blend  a document to render, on a 2000 x 1500 canvas: 29 soft-edged
//          layers of smooth colour plus +-24 noise, 600-1400 x 450-1050 and
//          partly off the canvas, over an opaque one, covering every blend
//          mode key; opacity and fill opacity (iOpa) below 255, raster user
//          masks (channel -2), clipping stacks, groups nested three deep
//          (pass-through, multiply, normal) and a hidden group; RLE
//   effects  a document to render, on a 2000 x 1500 canvas: an opaque paper,
//          a gradient fill layer, then 18 layers of 2000 x 1500 holding two
//          wavy discs on transparency, each with one layer effect (shadows,
//          glows, overlays, a pattern overlay of a pattern in a Patt block,
//          strokes, bevel, satin), with an adjustment layer of each kind
//          the renderer applies between them; RLE
//   effects-plain  effects' paper and layers of discs alone, without their
//          effects, the adjustment and fill layers and the pattern
//
// Every layer has four channels (alpha, red, green, blue), and a fifth (-2)
// when it has a mask; every file ends with a merged image of the canvas
// (RGBA, RLE). blend's merged image is its layers laid over one another as
// normal, as the others' are: modes, masks, opacity and groups are left out,
// so it is not what a renderer makes of the file. Usage: make_workloads DIR
// [NAME...] With no NAME, every workload but huge is made; huge only when
// named.

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

#include "tests/PatternBuilder.h"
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

// A raster user mask (channel -2): its own rectangle on the canvas, the
// value outside it, and one byte per pixel of the rectangle.
struct MaskPlane {
    int32_t top = 0, left = 0, width = 0, height = 0;
    uint8_t defaultColour = 0;
    Bytes plane;
};

// One layer's four planes, in the file's channel order: alpha, red, green, blue.
// A flat layer holds no planes, only its colour in that order: its channels
// are packed from one row. A group's record and the divider that ends a group
// have a rectangle of 0 x 0 and four empty channels.
struct LayerPlanes {
    int32_t top = 0, left = 0, width = 0, height = 0;
    std::string name;
    Bytes planes[4];
    bool flat = false;
    uint8_t colour[4] = {};
    // The record's blending fields and what follows its name; the defaults
    // give the plain records of the workloads that render nothing.
    std::string blendKey = "norm";
    uint8_t opacity = 255, clipping = 0, flags = 0;
    std::optional<MaskPlane> mask;
    Bytes blocks;  // additional layer information
    void Resize() {
        for (Bytes& p : planes) p.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    }
    int ChannelCount() const { return mask ? 5 : 4; }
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

// One channel body of a layer (after its compression field): channels 0-3
// are the planes, 4 the mask. Kept out of line: inlined into WritePsd, it
// leads GCC 12 to a false -Wstringop-overflow on the header's appends there.
[[gnu::noinline]] Bytes ChannelPayload(const LayerPlanes& l, int channel, Coding coding) {
    const size_t samples = static_cast<size_t>(l.width) * static_cast<size_t>(l.height);
    const bool raw = coding == Coding::kRaw;
    if (channel == 4) {
        const MaskPlane& m = *l.mask;
        if (coding == Coding::kZipPredicted) return ZipPredictedPayload(m.plane, m.width, m.height);
        return raw ? m.plane : RlePayload(m.plane, m.width, m.height);
    }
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
    // The name's length byte and bytes padded to a multiple of 2, as the
    // first workloads were written, or of 4, as Photoshop pads them (and
    // readers look for the blocks after the name there).
    size_t namePadding = 2;
    // Global additional information after the global layer mask info
    // (InfoBlock): the document's patterns.
    Bytes globalBlocks;
    // The image resources section's contents: photoicc's colour profile.
    Bytes imageResources;
};

// The record's mask data for a mask: its rectangle, default colour and
// flags (0: positioned on the canvas, enabled), padded to 20 bytes.
Bytes MaskData(const MaskPlane& m) {
    ByteWriter w;
    w.I32(m.top).I32(m.left).I32(m.top + m.height).I32(m.left + m.width).U8(m.defaultColour).U8(0).Fill(2, 0);
    return std::move(w.bytes());
}

// Writes the file; channel bodies are packed one layer at a time so that no
// more than one layer's packed data is held beside the planes.
bool WritePsd(const std::string& path, const Workload& w) {
    std::vector<std::vector<Bytes>> payloads;
    for (const LayerPlanes& l : w.layers) {
        std::vector<Bytes> channels;
        for (int c = 0; c < l.ChannelCount(); ++c) channels.push_back(ChannelPayload(l, c, w.coding));
        payloads.push_back(std::move(channels));
    }
    ByteWriter records;
    records.U16(static_cast<uint32_t>(w.layers.size()));
    uint64_t channelBytes = 0;
    for (size_t i = 0; i < w.layers.size(); ++i) {
        const LayerPlanes& l = w.layers[i];
        varnock::test::Layer record = varnock::test::MakeLayer(l.top, l.left, l.top + l.height, l.left + l.width, l.name, {});
        record.blendKey = l.blendKey;
        record.opacity = l.opacity;
        record.clipping = l.clipping;
        record.flags = l.flags;
        if (l.mask) record.maskData = MaskData(*l.mask);
        record.namePadding = w.namePadding;
        record.afterName = l.blocks;
        const int16_t ids[5] = {-1, 0, 1, 2, -2};
        for (int c = 0; c < l.ChannelCount(); ++c) {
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
    head.U32(static_cast<uint32_t>(w.imageResources.size())).Append(w.imageResources);
    head.U32(static_cast<uint32_t>(4 + layerInfo + 4 + w.globalBlocks.size()));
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
    tail.Append(w.globalBlocks);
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

// An RGB profile of Adobe RGB (1998)'s primaries and gamma, as lcms2 makes
// it, in image resource 1039: what -srgb converts from.
Bytes AdobeRgbLikeResource() {
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.19921875);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &primaries, curves);
    cmsFreeToneCurve(gamma);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    ByteWriter resource;
    resource.Append(std::string("8BIM")).U16(1039).U16(0).U32(static_cast<uint32_t>(bytes.size())).Append(bytes);
    if (bytes.size() % 2 != 0) resource.U8(0);
    return resource.bytes();
}

// photo with a wide-gamut profile, for -srgb.
Workload PhotoIcc() {
    Workload w = Photo();
    w.imageResources = AdobeRgbLikeResource();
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

// Soft-edged content for blend: FillSmooth's colour, and an alpha that is
// opaque in the middle of the rectangle and fades out toward its edges along
// a wavy outline, with +-10 noise where it is partly transparent.
void FillSoft(LayerPlanes& l, Random& random) {
    FillSmooth(l, random, 24);
    const double lobes = static_cast<double>(random.Uniform(2, 6)), phase = 6.283 * random.Unit();
    for (int y = 0; y < l.height; ++y) {
        for (int x = 0; x < l.width; ++x) {
            const double dx = 2.0 * (x + 0.5) / l.width - 1, dy = 2.0 * (y + 0.5) / l.height - 1;
            const double d = std::sqrt(dx * dx + dy * dy) + 0.08 * std::sin(lobes * std::atan2(dy, dx) + phase);
            double a = 255 * (1.0 - d) / 0.45;
            if (a > 0 && a < 255) a += random.Uniform(-10, 10);
            l.planes[0][static_cast<size_t>(y) * l.width + x] = Clamp(a);
        }
    }
}

// A mask that fades from hiding to showing along a random direction, with
// +-6 noise. `inset`: on a rectangle of its own, three quarters of the
// layer's and moved off its centre by up to a sixteenth, so that the
// default colour (0 or 255) decides around it.
MaskPlane SoftMask(const LayerPlanes& l, Random& random, bool inset) {
    MaskPlane m;
    m.left = l.left;
    m.top = l.top;
    m.width = l.width;
    m.height = l.height;
    if (inset) {
        m.left += l.width / 8 + random.Uniform(-l.width / 16, l.width / 16);
        m.top += l.height / 8 + random.Uniform(-l.height / 16, l.height / 16);
        m.width = l.width * 3 / 4;
        m.height = l.height * 3 / 4;
    }
    m.defaultColour = random.Uniform(0, 1) == 1 ? 255 : 0;
    const double angle = 6.283 * random.Unit(), cosine = std::cos(angle), sine = std::sin(angle);
    m.plane.resize(static_cast<size_t>(m.width) * static_cast<size_t>(m.height));
    for (int y = 0; y < m.height; ++y) {
        for (int x = 0; x < m.width; ++x) {
            const double u = (x + 0.5) / m.width - 0.5, v = (y + 0.5) / m.height - 0.5;
            const double t = u * cosine + v * sine;
            m.plane[static_cast<size_t>(y) * m.width + x] = Clamp(255 * (t + 0.3) / 0.6 + random.Uniform(-6, 6));
        }
    }
    return m;
}

// A soft layer of blend mode `key`, 600-1400 x 450-1050, placed anywhere
// up to 200 pixels past the canvas's sides. The reference is good until the
// next layer is added.
LayerPlanes& AddSoftLayer(Workload& w, Random& random, const std::string& name, const std::string& key) {
    LayerPlanes l;
    l.name = name;
    l.blendKey = key;
    l.width = random.Uniform(600, 1400);
    l.height = random.Uniform(450, 1050);
    l.left = random.Uniform(-200, static_cast<int>(w.width) - l.width + 200);
    l.top = random.Uniform(-150, static_cast<int>(w.height) - l.height + 150);
    FillSoft(l, random);
    w.layers.push_back(std::move(l));
    return w.layers.back();
}

// Fill opacity: an iOpa block, its one byte padded to 4.
void SetFillOpacity(LayerPlanes& l, uint8_t fill) {
    const Bytes block = varnock::test::InfoBlock("iOpa", Bytes{fill, 0, 0, 0});
    l.blocks.insert(l.blocks.end(), block.begin(), block.end());
}

// Group records as Photoshop writes them: flags 0x18 (bit 4, "pixel data
// irrelevant", is meaningful and set), with bit 1 for a hidden group, and a
// section divider block (lsct): the type, then for the group's own record
// '8BIM' and its blend key. Records go bottom first, so the divider that ends
// a group comes before its layers, and the group's record after them.
void AddGroupEnd(Workload& w) {
    LayerPlanes l;
    l.name = "</Layer group>";
    l.flags = 0x18;
    ByteWriter data;
    data.U32(3);
    l.blocks = varnock::test::InfoBlock("lsct", data.bytes());
    w.layers.push_back(std::move(l));
}

// `type`: 1 an open group, 2 a closed one. The blend key goes into the
// record and the lsct block alike.
void AddGroup(Workload& w, const std::string& name, const std::string& key, uint32_t type, uint8_t opacity,
              bool hidden) {
    LayerPlanes l;
    l.name = name;
    l.blendKey = key;
    l.opacity = opacity;
    l.flags = hidden ? 0x1A : 0x18;
    ByteWriter data;
    data.U32(type).Append(std::string("8BIM")).Append(key);
    l.blocks = varnock::test::InfoBlock("lsct", data.bytes());
    w.layers.push_back(std::move(l));
}

// Every blend mode key, bottom first: an opaque paper, then soft layers
// at the root, a clipping stack, three nested groups (another clipping
// stack in the innermost), a hidden group and more layers above them.
Workload Blend() {
    Workload w;
    w.width = 2000;
    w.height = 1500;
    w.namePadding = 4;
    Random random(5);
    LayerPlanes paper;
    paper.width = 2000;
    paper.height = 1500;
    paper.name = "Paper";
    FillSmooth(paper, random, 24);
    w.layers.push_back(std::move(paper));

    AddSoftLayer(w, random, "Multiply", "mul ");
    AddSoftLayer(w, random, "Screen", "scrn").opacity = 180;
    {
        LayerPlanes& l = AddSoftLayer(w, random, "Overlay", "over");
        SetFillOpacity(l, 128);
        l.mask = SoftMask(l, random, false);
    }
    AddSoftLayer(w, random, "Soft light base", "sLit");
    AddSoftLayer(w, random, "Clipped hue", "hue ").clipping = 1;
    {
        LayerPlanes& l = AddSoftLayer(w, random, "Clipped saturation", "sat ");
        l.clipping = 1;
        l.mask = SoftMask(l, random, true);
    }
    {
        LayerPlanes& l = AddSoftLayer(w, random, "Clipped color", "colr");
        l.clipping = 1;
        l.opacity = 200;
    }

    AddGroupEnd(w);
    AddSoftLayer(w, random, "Darken", "dark");
    {
        LayerPlanes& l = AddSoftLayer(w, random, "Lighten", "lite");
        l.mask = SoftMask(l, random, true);
    }
    AddSoftLayer(w, random, "Color burn", "idiv").opacity = 230;
    SetFillOpacity(AddSoftLayer(w, random, "Color dodge", "div "), 180);
    AddGroupEnd(w);
    AddSoftLayer(w, random, "Linear burn", "lbrn");
    SetFillOpacity(AddSoftLayer(w, random, "Linear dodge", "lddg"), 100);
    AddSoftLayer(w, random, "Darker color", "dkCl");
    {
        LayerPlanes& l = AddSoftLayer(w, random, "Lighter color", "lgCl");
        l.mask = SoftMask(l, random, false);
    }
    AddGroupEnd(w);
    {
        LayerPlanes& l = AddSoftLayer(w, random, "Hard light base", "hLit");
        l.mask = SoftMask(l, random, false);
    }
    AddSoftLayer(w, random, "Clipped vivid light", "vLit").clipping = 1;
    {
        LayerPlanes& l = AddSoftLayer(w, random, "Clipped linear light", "lLit");
        l.clipping = 1;
        l.opacity = 150;
        SetFillOpacity(l, 200);
    }
    AddSoftLayer(w, random, "Pin light", "pLit");
    SetFillOpacity(AddSoftLayer(w, random, "Hard mix", "hMix"), 60);
    AddGroup(w, "Normal group", "norm", 1, 200, false);
    AddGroup(w, "Multiply group", "mul ", 2, 220, false);
    {
        LayerPlanes& l = AddSoftLayer(w, random, "Difference", "diff");
        l.mask = SoftMask(l, random, true);
    }
    AddGroup(w, "Pass-through group", "pass", 1, 255, false);

    AddGroupEnd(w);
    AddSoftLayer(w, random, "Hidden normal", "norm");
    AddSoftLayer(w, random, "Hidden difference", "diff");
    AddGroup(w, "Hidden group", "pass", 2, 255, true);

    AddSoftLayer(w, random, "Dissolve", "diss").opacity = 160;
    AddSoftLayer(w, random, "Exclusion", "smud");
    {
        LayerPlanes& l = AddSoftLayer(w, random, "Subtract", "fsub");
        l.mask = SoftMask(l, random, false);
    }
    AddSoftLayer(w, random, "Divide", "fdiv");
    {
        LayerPlanes& l = AddSoftLayer(w, random, "Luminosity", "lum ");
        l.opacity = 128;
        SetFillOpacity(l, 200);
    }
    {
        LayerPlanes& l = AddSoftLayer(w, random, "Normal", "norm");
        l.mask = SoftMask(l, random, true);
    }
    return w;
}


// ---------------------------------------------------------------------------
// effects: layers of shapes, each with one layer effect, between adjustment
// layers of every kind the renderer applies.

using varnock::test::Bool;
using varnock::test::DescriptorItems;
using varnock::test::DescriptorWriteValue;
using varnock::test::Doub;
using varnock::test::Enum;
using varnock::test::InfoBlock;
using varnock::test::List;
using varnock::test::Long;
using varnock::test::Objc;
using varnock::test::RgbColour;
using varnock::test::UnitF;

DescriptorWriteValue Text(const std::string& text) {
    DescriptorWriteValue v;
    v.type = "TEXT";
    v.text = text;
    return v;
}

// Two wavy discs on transparency, one opaque and one at 200, with FillSmooth's
// colour inside and an edge antialiased over about two pixels; the colour is
// 0 where nothing shows. Each disc is worked out over its own bounding box.
void FillShapes(LayerPlanes& l, Random& random) {
    FillSmooth(l, random, 24);
    Bytes& alpha = l.planes[0];
    std::fill(alpha.begin(), alpha.end(), 0);
    for (const double inside : {255.0, 200.0}) {
        const double cx = random.Uniform(350, l.width - 350), cy = random.Uniform(300, l.height - 300);
        const double radius = random.Uniform(180, 360), lobes = random.Uniform(3, 7), phase = 6.283 * random.Unit();
        const double reach = radius * 1.15 + 2;
        const int x0 = std::max(0, static_cast<int>(cx - reach)), x1 = std::min(l.width, static_cast<int>(cx + reach));
        const int y0 = std::max(0, static_cast<int>(cy - reach)), y1 = std::min(l.height, static_cast<int>(cy + reach));
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                const double edge = radius * (1 + 0.12 * std::sin(lobes * std::atan2(dy, dx) + phase));
                const double coverage = std::clamp((edge - std::sqrt(dx * dx + dy * dy)) / 2 + 0.5, 0.0, 1.0);
                uint8_t& a = alpha[static_cast<size_t>(y) * l.width + x];
                a = std::max(a, Clamp(inside * coverage));
            }
        }
    }
    for (size_t i = 0; i < alpha.size(); ++i) {
        if (alpha[i] != 0) continue;
        for (int c = 1; c < 4; ++c) l.planes[c][i] = 0;
    }
}

// A gradient (Grdn) through `colours`, evenly spaced, opaque, at the
// editor's default smoothness.
DescriptorWriteValue GradientObject(const std::vector<std::array<double, 3>>& colours) {
    std::vector<DescriptorWriteValue> stops, opacities;
    for (size_t i = 0; i < colours.size(); ++i) {
        const int64_t location = static_cast<int64_t>(4096 * i / (colours.size() - 1));
        stops.push_back(Objc("Clrt", {{"Clr ", RgbColour(colours[i][0], colours[i][1], colours[i][2])},
                                      {"Type", Enum("Clry", "UsrS")},
                                      {"Lctn", Long(location)},
                                      {"Mdpn", Long(50)}}));
    }
    for (const int64_t location : {0, 4096}) {
        opacities.push_back(Objc("TrnS", {{"Opct", UnitF("#Prc", 100)}, {"Lctn", Long(location)}, {"Mdpn", Long(50)}}));
    }
    return Objc("Grdn", {{"Nm  ", Text("bench")},
                         {"GrdF", Enum("GrdF", "CstS")},
                         {"Intr", Doub(4096)},
                         {"Clrs", List(stops)},
                         {"Trns", List(opacities)}});
}

// The items every effect has: on, its blend mode and opacity.
DescriptorItems EffectItems(const std::string& mode, double opacity) {
    return {{"enab", Bool(true)}, {"Md  ", Enum("BlnM", mode)}, {"Opct", UnitF("#Prc", opacity)}};
}

DescriptorWriteValue Effect(const std::string& classId, DescriptorItems items, const DescriptorItems& more) {
    items.insert(items.end(), more.begin(), more.end());
    return Objc(classId, std::move(items));
}

// Shadows (DrSh, IrSh): black, multiplied, at their own angle.
DescriptorWriteValue Shadow(const std::string& classId, double size, double distance, double spread) {
    return Effect(classId, EffectItems("Mltp", 75),
                  {{"Clr ", RgbColour(0, 0, 0)},
                   {"uglg", Bool(false)},
                   {"lagl", UnitF("#Ang", 120)},
                   {"Dstn", UnitF("#Pxl", distance)},
                   {"Ckmt", UnitF("#Pxl", spread)},
                   {"blur", UnitF("#Pxl", size)},
                   {"layerConceals", Bool(true)}});
}

// Glows (OrGl, IrGl): softer or precise; an inner one from the edge or the centre.
DescriptorWriteValue Glow(const std::string& classId, bool precise, bool fromCentre) {
    return Effect(classId, EffectItems("Scrn", 75),
                  {{"Clr ", RgbColour(255, 240, 170)},
                   {"GlwT", Enum("BETE", precise ? "PrBL" : "SfBL")},
                   {"Ckmt", UnitF("#Pxl", 5)},
                   {"blur", UnitF("#Pxl", 24)},
                   {"Inpr", UnitF("#Prc", 50)},
                   {"glwS", Enum("IGSr", fromCentre ? "SrcC" : "SrcE")}});
}

DescriptorItems GradientItems(const std::string& type, double angle) {
    return {{"Grad", GradientObject({{{20, 40, 160}}, {{240, 90, 40}}, {{250, 230, 120}}})},
            {"Angl", UnitF("#Ang", angle)},
            {"Type", Enum("GrdT", type)},
            {"Rvrs", Bool(false)},
            {"Algn", Bool(true)},
            {"Scl ", UnitF("#Prc", 100)},
            {"Ofst", Objc("Pnt ", {{"Hrzn", UnitF("#Prc", 0)}, {"Vrtc", UnitF("#Prc", 0)}})}};
}

// Strokes (FrFX) of 6 pixels: `style` OutF, InsF or CtrF, painted with a
// colour or a linear gradient.
DescriptorWriteValue Stroke(const std::string& style, bool gradient) {
    DescriptorItems items = {{"Styl", Enum("FStl", style)},
                             {"PntT", Enum("FrFl", gradient ? "GrFl" : "SClr")},
                             {"Sz  ", UnitF("#Pxl", 6)},
                             {"Clr ", RgbColour(30, 30, 30)}};
    if (gradient) {
        const DescriptorItems paint = GradientItems("Lnr ", 30);
        items.insert(items.end(), paint.begin(), paint.end());
    }
    return Effect("FrFX", EffectItems("Nrml", 100), items);
}

const char* const kBenchPatternId = "bench-pattern-0001";

// An RGB pattern of 64 x 48: a checker of two colours with a soft diagonal,
// RLE; the pattern overlay refers to it by its id.
Bytes PatternsBlock() {
    const int width = 64, height = 48;
    std::vector<Bytes> planes(3, Bytes(static_cast<size_t>(width) * height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool check = ((x / 16) + (y / 16)) % 2 == 0;
            const double shade = 0.75 + 0.25 * std::sin(0.1 * (x + y));
            const double colour[3] = {check ? 220.0 : 60.0, check ? 120.0 : 150.0, check ? 40.0 : 210.0};
            for (int c = 0; c < 3; ++c) planes[c][static_cast<size_t>(y) * width + x] = Clamp(colour[c] * shade);
        }
    }
    const varnock::test::PatternSpec pattern = varnock::test::MakePattern(3, width, height, kBenchPatternId, planes, 1);
    return varnock::test::PatternsBlock({varnock::test::PatternBytes(pattern)});
}

DescriptorWriteValue PatternOverlay() {
    return Effect("patternFill", EffectItems("Mltp", 70),
                  {{"Ptrn", Objc("Ptrn", {{"Nm  ", Text("bench")}, {"Idnt", Text(kBenchPatternId)}})},
                   {"Scl ", UnitF("#Prc", 100)},
                   {"Algn", Bool(true)},
                   {"phase", Objc("Pnt ", {{"Hrzn", Doub(0)}, {"Vrtc", Doub(0)}})}});
}

// A layer style (lfx2) of one effect under `key`.
Bytes StyleBlock(const std::string& key, const DescriptorWriteValue& effect) {
    return varnock::test::LayerEffectsBlock({{"Scl ", UnitF("#Prc", 100)}, {"masterFXSwitch", Bool(true)}, {key, effect}});
}

// One effect of each kind and setting, in the order of the layers.
std::vector<std::pair<std::string, DescriptorWriteValue>> BenchEffects() {
    const DescriptorItems none;
    return {
        {"DrSh", Shadow("DrSh", 20, 10, 10)},
        {"IrSh", Shadow("IrSh", 16, 8, 0)},
        {"OrGl", Glow("OrGl", false, false)},
        {"OrGl", Glow("OrGl", true, false)},
        {"IrGl", Glow("IrGl", false, false)},
        {"IrGl", Glow("IrGl", false, true)},
        {"SoFi", Effect("SoFi", EffectItems("Nrml", 60), {{"Clr ", RgbColour(40, 170, 90)}})},
        {"GrFl", Effect("GrFl", EffectItems("Nrml", 80), GradientItems("Lnr ", 45))},
        {"GrFl", Effect("GrFl", EffectItems("Ovrl", 80), GradientItems("Rdl ", 90))},
        {"patternFill", PatternOverlay()},
        {"FrFX", Stroke("OutF", false)},
        {"FrFX", Stroke("InsF", false)},
        {"FrFX", Stroke("CtrF", false)},
        {"FrFX", Stroke("OutF", true)},
        {"FrFX", Stroke("InsF", true)},
        {"FrFX", Stroke("CtrF", true)},
        {"ebbl", Effect("ebbl", {{"enab", Bool(true)}},
                        {{"hglM", Enum("BlnM", "Scrn")},
                         {"hglC", RgbColour(255, 255, 255)},
                         {"hgIO", UnitF("#Prc", 75)},
                         {"sdwM", Enum("BlnM", "Mltp")},
                         {"sdwC", RgbColour(0, 0, 0)},
                         {"sdwO", UnitF("#Prc", 75)},
                         {"bvlT", Enum("bvlT", "SfBL")},
                         {"bvlS", Enum("BESl", "InrB")},
                         {"uglg", Bool(false)},
                         {"lagl", UnitF("#Ang", 120)},
                         {"Lald", UnitF("#Ang", 30)},
                         {"srgR", UnitF("#Prc", 100)},
                         {"blur", UnitF("#Pxl", 5)},
                         {"bvlD", Enum("BESs", "In  ")}})},
        {"ChFX", Effect("ChFX", EffectItems("Mltp", 50),
                        {{"Clr ", RgbColour(0, 0, 0)},
                         {"lagl", UnitF("#Ang", 19)},
                         {"Dstn", UnitF("#Pxl", 11)},
                         {"blur", UnitF("#Pxl", 14)},
                         {"Invr", Bool(true)}})},
    };
}

// A descriptor block's data: a 4-byte version, then the descriptor.
Bytes VersionedDescriptor(uint32_t version, const DescriptorWriteValue& descriptor) {
    return ByteWriter().U32(version).Append(descriptor.ObjectBytes()).bytes();
}

// Every adjustment block the renderer applies, with moderate settings:
// (record's key, its data, further blocks, opacity).
struct BenchAdjustment {
    std::string name;
    std::string key;
    Bytes data;
    Bytes more;
    uint8_t opacity = 160;
};

std::vector<BenchAdjustment> BenchAdjustments() {
    std::vector<BenchAdjustment> list;
    // Threshold, posterize, invert, gradient map and black and white change
    // the image most: shown faintly.
    list.push_back({"Threshold", "thrs", {0, 128, 0, 0}, {}, 48});
    list.push_back({"Posterize", "post", {0, 6, 0, 0}, {}, 64});
    list.push_back({"Invert", "nvrt", {}, {}, 40});
    list.push_back({"Brightness legacy", "brit", {0, 20, 0, 10, 0, 127, 0, 0}, {}, 160});
    list.push_back({"Brightness", "brit", {0, 20, 0, 10, 0, 127, 0, 0},
                    InfoBlock("CgEd", VersionedDescriptor(1, Objc("null", {{"Brgh", Long(-15)},
                                                                           {"Cntr", Long(25)},
                                                                           {"useLegacy", Bool(false)}}))),
                    160});
    {
        ByteWriter w;
        w.U16(2).U16(12).U16(240).U16(0).U16(255).U16(110);
        for (int i = 1; i < 29; ++i) w.U16(0).U16(255).U16(0).U16(255).U16(100);
        list.push_back({"Levels", "levl", w.bytes(), {}, 160});
    }
    {
        // The composite's curve and the red one, (output, input) each.
        ByteWriter w;
        w.U8(0).U16(1).U32(0x3);
        w.U16(3).U16(0).U16(0).U16(150).U16(128).U16(255).U16(255);
        w.U16(3).U16(0).U16(0).U16(115).U16(128).U16(255).U16(255);
        list.push_back({"Curves", "curv", w.bytes(), {}, 160});
    }
    {
        ByteWriter w;
        w.U16(1);
        for (const float f : {0.35f, -0.01f, 1.1f}) {
            uint32_t bits;
            std::memcpy(&bits, &f, sizeof bits);
            w.U32(bits);
        }
        list.push_back({"Exposure", "expA", w.bytes(), {}, 160});
    }
    list.push_back({"Vibrance", "vibA", VersionedDescriptor(16, Objc("null", {{"vibrance", Long(35)}, {"Strt", Long(-10)}})),
                    {}, 160});
    {
        // Version 2, no colourising; the master's hue +15, saturation +10;
        // the six sectors as the editor sets them, unchanged but the reds.
        ByteWriter w;
        w.U16(2).U8(0).U8(0);
        w.U16(0).U16(25).U16(0);
        w.U16(15).U16(10).U16(0);
        const int16_t sectors[6][4] = {{315, 345, 15, 45},   {15, 45, 75, 105},    {75, 105, 135, 165},
                                       {135, 165, 195, 225}, {195, 225, 255, 285}, {255, 285, 315, 345}};
        for (int s = 0; s < 6; ++s) {
            for (const int16_t hue : sectors[s]) w.U16(static_cast<uint16_t>(hue));
            w.U16(s == 0 ? static_cast<uint16_t>(-10) : 0).U16(s == 0 ? 20 : 0).U16(0);
        }
        list.push_back({"Hue/Saturation", "hue2", w.bytes(), {}, 160});
    }
    {
        ByteWriter w;
        for (const int shift : {10, 0, -10, 0, 5, 5, -5, 0, 10}) w.U16(static_cast<uint16_t>(shift));
        w.U8(1).U8(0);
        list.push_back({"Color balance", "blnc", w.bytes(), {}, 160});
    }
    list.push_back({"Black and white", "blwh",
                    VersionedDescriptor(16, Objc("null", {{"Rd  ", Long(40)},
                                                          {"Yllw", Long(60)},
                                                          {"Grn ", Long(40)},
                                                          {"Cyn ", Long(60)},
                                                          {"Bl  ", Long(20)},
                                                          {"Mgnt", Long(80)},
                                                          {"useTint", Bool(true)},
                                                          {"tintColor", RgbColour(225, 211, 179)}})),
                    {}, 64});
    {
        // Version 3: the colour as Lab times 100 (a warming filter), density 25%.
        ByteWriter w;
        w.U16(3).I32(6700).I32(3200).I32(5900).U32(25).U8(1).U8(0);
        list.push_back({"Photo filter", "phfl", w.bytes(), {}, 200});
    }
    {
        ByteWriter w;
        w.U16(1).U16(0);
        const int16_t mix[4][5] = {{80, 20, 0, 0, 0}, {10, 90, 0, 0, 0}, {0, 10, 90, 0, 0}, {0, 0, 0, 100, 0}};
        for (const auto& output : mix) {
            for (const int16_t v : output) w.U16(static_cast<uint16_t>(v));
        }
        list.push_back({"Channel mixer", "mixr", w.bytes(), {}, 160});
    }
    {
        // Relative; the reds, blues and neutrals shifted.
        ByteWriter w;
        w.U16(1).U16(0);
        for (int r = 0; r < 10; ++r) {
            const int16_t k = r == 1 ? -15 : r == 5 ? 10 : r == 8 ? 5 : 0;
            w.U16(static_cast<uint16_t>(k)).U16(static_cast<uint16_t>(-k)).U16(static_cast<uint16_t>(k / 2)).U16(0);
        }
        list.push_back({"Selective color", "selc", w.bytes(), {}, 160});
    }
    {
        // Version 1, no name; navy to orange to pale yellow, RGB stops of
        // 16-bit components; two opacity stops.
        ByteWriter w;
        w.U16(1).U8(0).U8(0).U32(0).U16(3);
        const uint32_t stops[3][4] = {{0, 0x1400, 0x2800, 0xA000}, {2048, 0xF000, 0x5A00, 0x2800}, {4096, 0xFA00, 0xE600, 0x7800}};
        for (const auto& stop : stops) w.U32(stop[0]).U32(50).U16(0).U16(stop[1]).U16(stop[2]).U16(stop[3]).U16(0).U16(0);
        w.U16(2).U32(0).U32(50).U16(100).U32(4096).U32(50).U16(100);
        list.push_back({"Gradient map", "grdm", w.bytes(), {}, 56});
    }
    return list;
}

// A gradient fill layer (GdFl) over the whole canvas, no pixels of its own.
LayerPlanes GradientFillLayer() {
    LayerPlanes l;
    l.name = "Gradient fill";
    l.opacity = 90;
    const DescriptorWriteValue fill = Objc("null", {{"Type", Enum("GrdT", "Lnr ")},
                                                    {"Angl", UnitF("#Ang", 30)},
                                                    {"Grad", GradientObject({{{255, 250, 240}}, {{60, 90, 140}}})}});
    l.blocks = InfoBlock("GdFl", VersionedDescriptor(16, fill));
    return l;
}

// An opaque paper, a gradient fill layer, then 18 layers of shapes, each with
// one effect, with the adjustment layers between them. `styled` false: the
// same paper and shapes alone (the same pixels, the same merged image).
Workload Effects(bool styled) {
    Workload w;
    w.width = 2000;
    w.height = 1500;
    w.namePadding = 4;
    Random random(6);
    LayerPlanes paper;
    paper.width = 2000;
    paper.height = 1500;
    paper.name = "Paper";
    FillSmooth(paper, random, 24);
    w.layers.push_back(std::move(paper));
    if (styled) {
        w.globalBlocks = PatternsBlock();
        w.layers.push_back(GradientFillLayer());
    }
    const auto effects = BenchEffects();
    const auto adjustments = BenchAdjustments();
    for (size_t i = 0; i < effects.size(); ++i) {
        LayerPlanes l;
        l.width = 2000;
        l.height = 1500;
        l.name = "Shapes " + std::to_string(i) + " " + effects[i].first;
        FillShapes(l, random);
        if (styled) l.blocks = StyleBlock(effects[i].first, effects[i].second);
        w.layers.push_back(std::move(l));
        if (!styled || i >= adjustments.size()) continue;
        const BenchAdjustment& a = adjustments[i];
        LayerPlanes adjustment;
        adjustment.name = a.name;
        adjustment.opacity = a.opacity;
        adjustment.blocks = InfoBlock(a.key, a.data);
        adjustment.blocks.insert(adjustment.blocks.end(), a.more.begin(), a.more.end());
        w.layers.push_back(std::move(adjustment));
    }
    return w;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s DIR [photo|photoicc|photozip|flat|many|big|huge|blend|effects|effects-plain ...]\n",
                     argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::vector<std::pair<std::string, std::function<Workload()>>> kinds = {
        {"photo", Photo}, {"photoicc", PhotoIcc}, {"photozip", PhotoZip}, {"flat", Flat}, {"many", Many},
        {"big", Big},     {"huge", Huge},         {"blend", Blend},
        {"effects", [] { return Effects(true); }}, {"effects-plain", [] { return Effects(false); }}};
    std::vector<std::string> wanted(argv + 2, argv + argc);
    if (wanted.empty()) wanted = {"photo", "photozip", "flat", "many", "big", "blend", "effects", "effects-plain"};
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
