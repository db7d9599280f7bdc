// Micro-benchmarks: the byte reader, the channel decoders (through
// PsdDocument::Load on an in-memory stream, against a tight loop over the
// same bytes held in memory), ZIP with prediction through -full's Load
// against a bare inflate loop, the red/blue swap, and one canvas-sized PNG
// encoded by libpng against EncodePngParallel.
//
//   build/bench/bench/micro [--benchmark_filter=REGEX]

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "app/LayerExport.h"
#include "psd/BigEndianReader.h"
#include "psd/PixelBuffer.h"
#include "psd/PsdDocument.h"
#include "tests/PsdBuilder.h"
#include "writers/ParallelPng.h"
#include "writers/PngWriter.h"

namespace {

using varnock::test::Bytes;

constexpr int kSide = 1024;

uint32_t NextRandom(uint32_t& state) { return state = state * 1103515245u + 12345u; }

// One plane of the kind given: noisy (smooth ramp plus +-24 noise, as a
// photo) or flat (a few large areas of one value, as shapes on transparency).
Bytes Plane(bool noisy, uint32_t seed) {
    Bytes plane(static_cast<size_t>(kSide) * kSide);
    uint32_t state = seed;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            int v;
            if (noisy) {
                v = (x + y) / 8 + static_cast<int>(NextRandom(state) >> 24) % 49 - 24;
            } else {
                v = (x / 256 + y / 256) % 3 == 0 ? 0 : 40 * static_cast<int>((x / 300 + y / 200) % 5);
            }
            plane[static_cast<size_t>(y) * kSide + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
    return plane;
}

// One layer of kSide x kSide with four channels, and the channel bodies apart.
struct Workload {
    Bytes file;
    std::vector<varnock::test::Channel> channels;
    uint64_t channelBytes = 0;
};

Workload MakeWorkload(bool noisy, bool rle) {
    Workload w;
    for (uint32_t c = 0; c < 4; ++c) {
        const Bytes plane = Plane(noisy, c + 1);
        w.channels.push_back(rle ? varnock::test::RleChannel(plane, kSide) : varnock::test::RawChannel(plane));
        w.channelBytes += 2 + w.channels.back().payload.size();
    }
    varnock::test::Psd psd;
    psd.width = psd.height = kSide;
    psd.channels = 4;
    psd.layers.push_back(varnock::test::MakeLayer(0, 0, kSide, kSide, "layer", w.channels));
    w.file = varnock::test::BuildPsd(psd);
    return w;
}

const Workload& Noisy() { static const Workload w = MakeWorkload(true, true); return w; }
const Workload& Flat() { static const Workload w = MakeWorkload(false, true); return w; }
const Workload& Raw() { static const Workload w = MakeWorkload(true, false); return w; }

void SetRates(benchmark::State& state, uint64_t inputBytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inputBytes));
    state.counters["out_samples/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 4.0 * kSide * kSide,
                                                         benchmark::Counter::kIsRate);
}

// The whole load from a stdio stream over the file's bytes.
void LoadFromStream(benchmark::State& state, const Workload& w) {
    for (auto _ : state) {
        std::FILE* stream = fmemopen(const_cast<uint8_t*>(w.file.data()), w.file.size(), "rb");
        varnock::PsdDocument document;
        if (!document.Load(stream)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(document.layers[0].pixels.data());
        std::fclose(stream);
    }
    SetRates(state, w.channelBytes);
}

// The reference: a tight PackBits loop over the channel bodies in memory,
// into a buffer made the same way the loader makes its buffers.
void DecodeRleInMemory(const Bytes& body, uint8_t* out) {
    const uint8_t* counts = body.data();
    const uint8_t* p = counts + 2 * kSide;
    for (int y = 0; y < kSide; ++y) {
        const uint8_t* end = p + (counts[2 * y] << 8 | counts[2 * y + 1]);
        while (p < end) {
            const unsigned h = *p++;
            if (h < 128) {
                for (unsigned i = 0; i <= h; ++i) out[i * 4] = p[i];
                p += h + 1;
                out += (h + 1) * 4;
            } else if (h > 128) {
                const uint8_t v = *p++;
                for (unsigned i = 0; i < 257 - h; ++i) out[i * 4] = v;
                out += (257 - h) * 4;
            }
        }
    }
}

void DecodeRawInMemory(const Bytes& body, uint8_t* out) {
    for (size_t i = 0; i < body.size(); ++i) out[i * 4] = body[i];
}

void InMemoryLoop(benchmark::State& state, const Workload& w, bool rle) {
    static const size_t kByteOf[4] = {3, 2, 1, 0};  // alpha, red, green, blue of a decoded pixel
    for (auto _ : state) {
        varnock::PixelBuffer pixels = varnock::PixelBuffer::Allocate(size_t{kSide} * kSide, 0);
        uint8_t* bytes = reinterpret_cast<uint8_t*>(pixels.data());
        for (size_t c = 0; c < 4; ++c) {
            if (rle) {
                DecodeRleInMemory(w.channels[c].payload, bytes + kByteOf[c]);
            } else {
                DecodeRawInMemory(w.channels[c].payload, bytes + kByteOf[c]);
            }
        }
        benchmark::DoNotOptimize(bytes);
    }
    SetRates(state, w.channelBytes);
}

void BM_LoadNoisyRle(benchmark::State& state) { LoadFromStream(state, Noisy()); }
void BM_InMemoryNoisyRle(benchmark::State& state) { InMemoryLoop(state, Noisy(), true); }
void BM_LoadFlatRle(benchmark::State& state) { LoadFromStream(state, Flat()); }
void BM_InMemoryFlatRle(benchmark::State& state) { InMemoryLoop(state, Flat(), true); }
void BM_LoadRaw(benchmark::State& state) { LoadFromStream(state, Raw()); }
void BM_InMemoryRaw(benchmark::State& state) { InMemoryLoop(state, Raw(), false); }
BENCHMARK(BM_LoadNoisyRle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InMemoryNoisyRle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFlatRle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InMemoryFlatRle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InMemoryRaw)->Unit(benchmark::kMillisecond);

// ZIP with prediction (compression 3), as photozip and Photoshop store it:
// one layer of 2000 x 1500 with four channels (transparency, red, green,
// blue) of noisy photo rows (a smooth wave plus +-24 noise), each turned into
// byte deltas along its rows and deflated into one zlib stream at the default
// level. Both benchmarks count decoded samples: 4 x 2000 x 1500 a pass.
constexpr int kZipWidth = 2000;
constexpr int kZipHeight = 1500;
constexpr size_t kZipPlane = size_t{kZipWidth} * kZipHeight;

struct ZipWorkload {
    Bytes file;
    Bytes streams[4];  // in channel order
    Bytes planes[4];   // the samples they hold
};

Bytes PhotoPlane(uint32_t seed) {
    Bytes plane(kZipPlane);
    uint32_t state = seed;
    const double fx = 0.7 + 0.6 * seed, fy = 2.9 - 0.5 * seed, phase = 1.3 * seed;
    for (int y = 0; y < kZipHeight; ++y) {
        for (int x = 0; x < kZipWidth; ++x) {
            const double smooth = 128 + 90 * std::sin(6.283 * (fx * x / kZipWidth + fy * y / kZipHeight) + phase);
            const int v = static_cast<int>(smooth) + static_cast<int>(NextRandom(state) >> 24) % 49 - 24;
            plane[static_cast<size_t>(y) * kZipWidth + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
    return plane;
}

Bytes PredictAndDeflate(const Bytes& plane) {
    Bytes deltas(plane);
    for (size_t row = 0; row < kZipPlane; row += kZipWidth) {
        for (size_t x = 1; x < kZipWidth; ++x) {
            deltas[row + x] = static_cast<uint8_t>(plane[row + x] - plane[row + x - 1]);
        }
    }
    uLongf size = compressBound(static_cast<uLong>(deltas.size()));
    Bytes out(size);
    compress2(out.data(), &size, deltas.data(), static_cast<uLong>(deltas.size()), Z_DEFAULT_COMPRESSION);
    out.resize(size);
    return out;
}

const ZipWorkload& PhotoZip() {
    static const ZipWorkload w = [] {
        ZipWorkload z;
        std::vector<varnock::test::Channel> channels;
        const int16_t ids[4] = {-1, 0, 1, 2};
        for (uint32_t c = 0; c < 4; ++c) {
            z.planes[c] = PhotoPlane(c + 1);
            z.streams[c] = PredictAndDeflate(z.planes[c]);
            channels.push_back(varnock::test::Channel{3, z.streams[c], ids[c], {}});
        }
        varnock::test::Psd psd;
        psd.width = kZipWidth;
        psd.height = kZipHeight;
        psd.channels = 4;
        psd.layers.push_back(varnock::test::MakeLayer(0, 0, kZipHeight, kZipWidth, "layer", channels));
        z.file = varnock::test::BuildPsd(psd);
        return z;
    }();
    return w;
}

void SetZipRates(benchmark::State& state) {
    const double samples = static_cast<double>(state.iterations()) * 4.0 * kZipPlane;
    state.SetBytesProcessed(static_cast<int64_t>(samples));  // one byte per 8-bit sample
    state.counters["samples/s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
}

// The whole -full load of the file from a stdio stream over its bytes: the
// channel table, each channel's bytes read into memory, inflated, the
// prediction undone, and the four planes combined into pixels.
bool LoadFull(const Bytes& file, varnock::PsdDocument& document) {
    std::FILE* stream = fmemopen(const_cast<uint8_t*>(file.data()), file.size(), "rb");
    document.full = true;
    const bool ok = document.Load(stream) && document.layerCount == 1 && document.layers[0].pixels.size() == kZipPlane;
    std::fclose(stream);
    return ok;
}

void BM_LoadFullZipPredicted(benchmark::State& state) {
    const ZipWorkload& w = PhotoZip();
    {
        // One load outside the timing, every pixel checked: alpha in bits
        // 24-31, red 16-23, green 8-15, blue 0-7.
        varnock::PsdDocument document;
        if (!LoadFull(w.file, document)) {
            state.SkipWithError("load failed");
            return;
        }
        const uint32_t* pixels = document.layers[0].pixels.data();
        for (size_t i = 0; i < kZipPlane; ++i) {
            const uint32_t want = uint32_t{w.planes[0][i]} << 24 | uint32_t{w.planes[1][i]} << 16 |
                                  uint32_t{w.planes[2][i]} << 8 | w.planes[3][i];
            if (pixels[i] != want) {
                state.SkipWithError("wrong pixels");
                return;
            }
        }
    }
    for (auto _ : state) {
        varnock::PsdDocument document;
        if (!LoadFull(w.file, document)) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(document.layers[0].pixels.data());
    }
    SetZipRates(state);
}

// The floor for ZIP decoding: the same four streams, already in memory,
// inflated by one reused zlib stream straight into a preallocated plane, and
// the prediction undone row by row. No planes combined into pixels.
void BM_InflateZipPredictedFloor(benchmark::State& state) {
    const ZipWorkload& w = PhotoZip();
    Bytes planes(4 * kZipPlane);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        state.SkipWithError("inflateInit failed");
        return;
    }
    for (auto _ : state) {
        for (size_t c = 0; c < 4; ++c) {
            uint8_t* plane = planes.data() + c * kZipPlane;
            inflateReset(&z);
            z.next_in = const_cast<uint8_t*>(w.streams[c].data());
            z.avail_in = static_cast<uInt>(w.streams[c].size());
            z.next_out = plane;
            z.avail_out = static_cast<uInt>(kZipPlane);
            if (inflate(&z, Z_FINISH) != Z_STREAM_END || z.avail_out != 0) {
                state.SkipWithError("inflate failed");
                break;
            }
            for (uint8_t* row = plane; row < plane + kZipPlane; row += kZipWidth) {
                uint8_t sum = row[0];
                for (size_t x = 1; x < kZipWidth; ++x) row[x] = sum = static_cast<uint8_t>(sum + row[x]);
            }
        }
        benchmark::DoNotOptimize(planes.data());
    }
    inflateEnd(&z);
    for (size_t c = 0; c < 4; ++c) {
        if (!std::equal(w.planes[c].begin(), w.planes[c].end(), planes.begin() + static_cast<long>(c * kZipPlane))) {
            state.SkipWithError("wrong planes");
        }
    }
    SetZipRates(state);
}
BENCHMARK(BM_LoadFullZipPredicted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateZipPredictedFloor)->Unit(benchmark::kMillisecond);

// The byte reader over a stdio stream of 16 MiB: one call per number.
template <typename Read>
void ReaderLoop(benchmark::State& state, size_t width, Read read) {
    static const Bytes data(size_t{16} << 20, 0x5A);
    for (auto _ : state) {
        std::FILE* stream = fmemopen(const_cast<uint8_t*>(data.data()), data.size(), "rb");
        varnock::BigEndianReader in(stream);
        uint64_t sum = 0;
        for (size_t i = 0; i < data.size() / width; ++i) sum += read(in);
        benchmark::DoNotOptimize(sum);
        std::fclose(stream);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_ReaderU8(benchmark::State& state) {
    ReaderLoop(state, 1, [](varnock::BigEndianReader& in) { return in.ReadU8(); });
}
void BM_ReaderU16(benchmark::State& state) {
    ReaderLoop(state, 2, [](varnock::BigEndianReader& in) { return in.ReadU16(); });
}
void BM_ReaderU32(benchmark::State& state) {
    ReaderLoop(state, 4, [](varnock::BigEndianReader& in) { return in.ReadU32(); });
}
// Large blocks through Peek and Consume, as the raw decoder takes them.
void BM_ReaderPeek64K(benchmark::State& state) {
    ReaderLoop(state, 65536, [](varnock::BigEndianReader& in) {
        size_t available = 0;
        const uint8_t* p = in.Peek(65536, &available);
        in.Consume(available < 65536 ? available : 65536);
        return p[0];
    });
}
BENCHMARK(BM_ReaderU8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderU16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderU32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderPeek64K)->Unit(benchmark::kMillisecond);

// The red/blue swap over a photo-sized layer (2000 x 1500, 12 MB).
void BM_SwapRedBlue(benchmark::State& state) {
    std::vector<uint32_t> pixels(2000 * 1500);
    uint32_t seed = 7;
    for (uint32_t& p : pixels) p = NextRandom(seed);
    for (auto _ : state) {
        varnock::SwapRedBlue(pixels.data(), pixels.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixels.size() * 4));
}
BENCHMARK(BM_SwapRedBlue)->Unit(benchmark::kMillisecond);

// One canvas of 8000 x 8000 RGBA (256 MB): a smooth ramp in each channel
// with +-12 of noise, as a photo, at libpng's default level. libpng on one
// thread against EncodePngParallel on the threads given as the argument;
// out_bytes is the file's size. One pass each: a pass takes seconds.
constexpr int kCanvasSide = 8000;

const Bytes& Canvas() {
    static const Bytes pixels = [] {
        Bytes p(size_t{4} * kCanvasSide * kCanvasSide);
        uint32_t state = 99;
        size_t i = 0;
        for (int y = 0; y < kCanvasSide; ++y) {
            for (int x = 0; x < kCanvasSide; ++x) {
                for (int c = 0; c < 4; ++c, ++i) {
                    const int v = (x + 2 * y + 3000 * c) / 96 % 256 + static_cast<int>(NextRandom(state) >> 24) % 25 - 12;
                    p[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
                }
            }
        }
        return p;
    }();
    return pixels;
}

template <typename Encode>
void EncodeCanvas(benchmark::State& state, Encode encode) {
    const Bytes& pixels = Canvas();
    uint64_t size = 0;
    for (auto _ : state) {
        const varnock::PngRecording recording = encode(pixels.data());
        if (recording.Failed()) state.SkipWithError("encode failed");
        size = recording.WrittenBytes();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixels.size()));
    state.counters["out_bytes"] = static_cast<double>(size);
}

void BM_EncodeCanvasLibpng(benchmark::State& state) {
    EncodeCanvas(state, [](const uint8_t* pixels) {
        return varnock::EncodePng(kCanvasSide, kCanvasSide, pixels, varnock::kDefaultPngCompression);
    });
}
void BM_EncodeCanvasParallel(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    EncodeCanvas(state, [threads](const uint8_t* pixels) {
        return varnock::EncodePngParallel(kCanvasSide, kCanvasSide, pixels, varnock::kDefaultPngCompression, threads);
    });
}
BENCHMARK(BM_EncodeCanvasLibpng)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_EncodeCanvasParallel)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
