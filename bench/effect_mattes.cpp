// Micro-benchmarks of the layer effects' mattes on a 2000 x 1500 shape (a
// disc with an anti-aliased edge and a hole) at sizes 1, 10, 100 and 250:
// the time follows the pixels, not the size. Each benchmark counts the
// pixels it works over (items_per_second; area_px): the shape's rectangle
// grown by the effect's reach, which is the outer effect's matte (an inner
// shadow or glow works over the same area and keeps only the shape's part).
// The time per pixel should stay flat across the sizes.
//
//   build/bench/bench/effect_mattes [--benchmark_filter=REGEX]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "render/EffectMattes.h"

namespace {

using namespace varnock::render;

const Matte& Shape() {
    static const Matte shape = [] {
        Matte m;
        m.rect = Rect{0, 0, 1500, 2000};
        m.values.resize(2000 * 1500);
        for (int y = 0; y < 1500; ++y)
            for (int x = 0; x < 2000; ++x) {
                const double r = std::hypot(x - 1000.0, y - 750.0);
                const double disc = std::clamp(700.5 - r, 0.0, 1.0), hole = std::clamp(r - 199.5, 0.0, 1.0);
                m.values[size_t(y) * 2000 + size_t(x)] = float(disc * hole);
            }
        return m;
    }();
    return shape;
}

// Runs `make` in the timed loop over an area of `pixels`.
template <typename Make>
void Measure(benchmark::State& state, size_t pixels, Make make) {
    for (auto _ : state) {
        Matte m = make();
        benchmark::DoNotOptimize(m.values.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(pixels));
    state.counters["area_px"] = double(pixels);
}

template <Matte (*Effect)(const Matte&, const ShadowGeometry&, RowWorkers*)>
void Shadow(benchmark::State& state) {
    ShadowGeometry g;
    g.size = double(state.range(0));
    g.spread = 20;
    g.distance = 30;
    Measure(state, DropShadowMatte(Shape(), g).values.size(), [&] { return Effect(Shape(), g, nullptr); });
}

void OuterGlow(benchmark::State& state) {
    GlowGeometry g;
    g.size = double(state.range(0));
    g.precise = state.range(1) != 0;
    Measure(state, OuterGlowMatte(Shape(), g).values.size(), [&] { return OuterGlowMatte(Shape(), g); });
}

void InnerGlow(benchmark::State& state) {
    GlowGeometry g;
    g.size = double(state.range(0));
    Measure(state, OuterGlowMatte(Shape(), g).values.size(), [&] { return InnerGlowMatte(Shape(), g); });
}

void Stroke(benchmark::State& state) {
    const auto make = [&] { return StrokeMatte(Shape(), double(state.range(0)), StrokePosition::kCentre); };
    Measure(state, make().values.size(), make);
}

void Satin(benchmark::State& state) {
    SatinGeometry g;
    g.size = double(state.range(0));
    g.distance = 30;
    const auto make = [&] { return SatinMatte(Shape(), g, Contour{}); };
    Measure(state, make().values.size(), make);
}

// Both parts, over the emboss's rectangle; chiselled hard measures the
// distance transforms instead of the blur.
void Bevel(benchmark::State& state) {
    BevelGeometry g;
    g.style = BevelStyle::kEmboss;
    g.size = double(state.range(0));
    g.technique = state.range(1) != 0 ? BevelTechnique::kChiselHard : BevelTechnique::kSmooth;
    g.soften = 4;
    Measure(state, BevelMatte(Shape(), g, Contour{}, Contour{}).shadow.values.size(), [&] {
        BevelMattes m = BevelMatte(Shape(), g, Contour{}, Contour{});
        return std::move(m.highlight);
    });
}

#define SIZES ->Arg(1)->Arg(10)->Arg(100)->Arg(250)->Unit(benchmark::kMillisecond)
BENCHMARK_TEMPLATE(Shadow, DropShadowMatte) SIZES;
BENCHMARK_TEMPLATE(Shadow, InnerShadowMatte) SIZES;
BENCHMARK(OuterGlow)
    ->ArgsProduct({{1, 10, 100, 250}, {0, 1}})
    ->ArgNames({"size", "precise"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(InnerGlow) SIZES;
BENCHMARK(Stroke) SIZES;
BENCHMARK(Satin) SIZES;
BENCHMARK(Bevel)
    ->ArgsProduct({{1, 10, 100, 250}, {0, 1}})
    ->ArgNames({"size", "chisel"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
