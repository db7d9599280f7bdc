// Micro-benchmarks of the planes of -full: DecodePlane for each compression,
// PlaneTo8Bit on 16-bit and float planes, PlanesToPixels for RGB and Lab.
//
//   build/bench/bench/units [--benchmark_filter=REGEX]

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "psd/ColourModes.h"
#include "psd/PlaneCodecs.h"
#include "psd/SampleDepth.h"
#include "tests/PsdBuilder.h"

namespace {

using varnock::test::Bytes;

// Times the in-memory plane steps one at a time: decoding a compressed plane, narrowing samples to
// 8 bits, and combining planes into pixels. Each benchmark builds a synthetic plane of kSide x
// kSide samples, packs it first if a decoder is being timed, and then runs only the step under
// test inside the state loop. Generation and packing happen before that loop, so they stay out of
// the reported time. The noise starts from a fixed seed, so runs see the same input.
constexpr int64_t kSide = 1024;

// A photo-like plane of `depth` bits: a ramp plus noise, stored big-endian.
Bytes NoisyPlane(int depth) {
    const size_t bytesPerSample = static_cast<size_t>(depth / 8);
    Bytes plane;
    plane.reserve(static_cast<size_t>(kSide * kSide) * bytesPerSample);
    uint32_t state = 1;
    for (int64_t y = 0; y < kSide; ++y) {
        for (int64_t x = 0; x < kSide; ++x) {
            state = state * 1103515245u + 12345u;
            // The ramp climbs from 0 to 255.75 and the noise adds -24 to 24, so both ends can
            // leave the range. At x = y = 0 with noise -24 the value is about -0.09 and clamps to
            // 0.
            const double v = std::clamp((static_cast<double>(x + y) / 8.0 + static_cast<int>(state >> 24) % 49 - 24) / 255.0, 0.0, 1.0);
            uint32_t bits = 0;
            if (depth == 8) bits = static_cast<uint32_t>(v * 255);
            if (depth == 16) bits = static_cast<uint32_t>(v * 65535);
            if (depth == 32) {
                const float f = static_cast<float>(v);
                // Copies the float's bit pattern; a cast to uint32_t would turn nearly every value
                // into 0.
                std::memcpy(&bits, &f, sizeof bits);
            }
            // Highest byte first: 0x1234 at 16 bits is pushed as 0x12, 0x34.
            for (size_t k = bytesPerSample; k-- > 0;) plane.push_back(static_cast<uint8_t>(bits >> (8 * k)));
        }
    }
    return plane;
}

Bytes Deflate(const Bytes& raw) {
    // Starts as the worst-case size for the buffer; compress2 replaces it with the length really
    // written, which trims the result.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), Z_DEFAULT_COMPRESSION);
    out.resize(size);
    return out;
}

// Packs each row on its own and puts all the 16-bit row lengths ahead of all the packets. The
// plane size must be a multiple of rowBytes, or the last slice would run past its end.
Bytes Rle(const Bytes& plane, size_t rowBytes) {
    varnock::test::ByteWriter counts;
    Bytes packets;
    for (size_t at = 0; at < plane.size(); at += rowBytes) {
        const Bytes packed = varnock::test::PackBits(Bytes(plane.begin() + static_cast<long>(at),
                                                           plane.begin() + static_cast<long>(at + rowBytes)));
        counts.U16(static_cast<uint32_t>(packed.size()));
        packets.insert(packets.end(), packed.begin(), packed.end());
    }
    return counts.Append(packets).bytes();
}

// Byte deltas per row: what compression 3 stores for 8-bit planes.
Bytes Predicted8(Bytes plane) {
    for (size_t at = 0; at < plane.size(); at += kSide) {
        // Goes right to left so the left neighbour still holds its original sample: 10, 12, 15
        // becomes 10, 2, 3. The first sample of a row stays as it is, and negative differences
        // wrap modulo 256.
        for (size_t i = kSide; i-- > 1;) plane[at + i] = static_cast<uint8_t>(plane[at + i] - plane[at + i - 1]);
    }
    return plane;
}

void Decode(benchmark::State& state, uint16_t compression, int depth, const Bytes& data) {
    const varnock::PlaneCoding coding{compression, kSide, kSide, depth, false};
    Bytes plane(varnock::PlaneBytes(kSide, kSide, depth));
    for (auto _ : state) {
        varnock::DecodePlane(coding, data.data(), data.size(), plane.data());
        benchmark::DoNotOptimize(plane.data());
    }
    // Counts decoded bytes, not compressed input, so rates compare across compressions.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(plane.size()));
}

void BM_DecodeRle8(benchmark::State& state) { Decode(state, 1, 8, Rle(NoisyPlane(8), kSide)); }
void BM_DecodeZip8(benchmark::State& state) { Decode(state, 2, 8, Deflate(NoisyPlane(8))); }
void BM_DecodeZipPredicted8(benchmark::State& state) { Decode(state, 3, 8, Deflate(Predicted8(NoisyPlane(8)))); }
void BM_DecodeZip16(benchmark::State& state) { Decode(state, 2, 16, Deflate(NoisyPlane(16))); }

void To8Bit(benchmark::State& state, int depth, varnock::SampleRole role) {
    const Bytes plane = NoisyPlane(depth);
    Bytes out(static_cast<size_t>(kSide * kSide));
    for (auto _ : state) {
        varnock::PlaneTo8Bit(plane.data(), kSide, kSide, depth, role, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    // Counts samples, so 16-bit and float input can be compared directly.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide);
}

void BM_To8BitFrom16(benchmark::State& state) { To8Bit(state, 16, varnock::SampleRole::kColour); }
void BM_To8BitFloatColour(benchmark::State& state) { To8Bit(state, 32, varnock::SampleRole::kColour); }
void BM_To8BitFloatAlpha(benchmark::State& state) { To8Bit(state, 32, varnock::SampleRole::kAlpha); }

void ToPixels(benchmark::State& state, uint16_t mode) {
    const Bytes plane = NoisyPlane(8);
    // One plane serves as four channels, each shifted by a byte so that a pixel's channels differ.
    const uint8_t* colour[4] = {plane.data(), plane.data() + 1, plane.data() + 2, plane.data() + 3};
    // Leaves off three pixels so the channel shifted by 3 ends exactly on the plane's last byte.
    const size_t count = plane.size() - 3;
    std::vector<uint32_t> pixels(count);
    for (auto _ : state) {
        varnock::PlanesToPixels(mode, colour, plane.data(), nullptr, 0, count, pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(count));
}

void BM_PixelsRgb(benchmark::State& state) { ToPixels(state, varnock::kRgbMode); }
void BM_PixelsCmyk(benchmark::State& state) { ToPixels(state, varnock::kCmykMode); }
void BM_PixelsLabNoisy(benchmark::State& state) { ToPixels(state, varnock::kLabMode); }

}  // namespace

BENCHMARK(BM_DecodeRle8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeZip8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeZipPredicted8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeZip16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_To8BitFrom16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_To8BitFloatColour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_To8BitFloatAlpha)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixelsRgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixelsCmyk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixelsLabNoisy)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
