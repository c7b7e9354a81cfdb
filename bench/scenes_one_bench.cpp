// Start-up precalculation and the frames of the light, tunnel and twin scenes.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_demo.h"
#include "host/host_setup.h"
#include "host/options.h"

namespace retrace {
namespace {

using Bench = BenchDemo;

// The start-up's precalculations in their order, on a fresh machine each time.
template <bool kWithMusic>
void startUpPrecalculation(benchmark::State& state) {
  // Timing is paused while the demo is built and while it is destroyed, so only the steps between
  // count. The demo lives on the heap so that its end can be placed inside the second pause.
  for (auto _ : state) {
    state.PauseTiming();
    auto b = std::make_unique<Bench>();
    if constexpr (kWithMusic) plugInDevices(b->machine, Options{});  // the card the module is loaded into
    state.ResumeTiming();
    generateReliefs(b->demo);
    generateBrushCanvas(b->demo);
    buildTunnel(b->demo);
    setUpSnake(b->demo);
    generateTwinImages(b->demo);
    setUpRotationScenes(b->demo);
    if constexpr (kWithMusic) startMusic(b->demo);
    // Makes the compiler treat the random state as used, so the work that leads to it is not
    // dropped.
    benchmark::DoNotOptimize(b->demo.random.randomState);
    state.PauseTiming();
    // Destroys the demo while timing is still paused. Left to the end of the scope, the
    // destruction would fall into the timed part.
    b.reset();
    state.ResumeTiming();
  }
}
// The two variants share one body, and their timed parts differ by the startMusic call alone.
void BM_StartUpPrecalculation(benchmark::State& state) { startUpPrecalculation<false>(state); }
void BM_StartUpPrecalculationWithMusic(benchmark::State& state) { startUpPrecalculation<true>(state); }
BENCHMARK(BM_StartUpPrecalculation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUpPrecalculationWithMusic)->Unit(benchmark::kMillisecond);

// The step is a template argument, so each start-up function gets its own benchmark, registered
// below under a readable name.
template <void (*kStep)(Demo&)>
void oneStartUpStep(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto b = std::make_unique<Bench>();
    // A step runs here without the ones that come before it at start-up, so the tunnel's scratch
    // block is put in place by hand, outside the timing.
    b->demo.tunnel.scratchBlock = allocate(b->machine, kScratchBlockBytes);
    state.ResumeTiming();
    kStep(b->demo);
    state.PauseTiming();
    b.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(oneStartUpStep<generateReliefs>)->Name("BM_GenerateReliefs")->Unit(benchmark::kMillisecond);
BENCHMARK(oneStartUpStep<buildTunnel>)->Name("BM_BuildTunnel")->Unit(benchmark::kMillisecond);
BENCHMARK(oneStartUpStep<generateTwinImages>)->Name("BM_GenerateTwinImages")->Unit(benchmark::kMillisecond);

// The frames, after the real start-up (textures and reliefs as shown).
struct Shown {
  // The three steps keep the order they have in startUpPrecalculation.
  Shown() {
    generateReliefs(b.demo);
    buildTunnel(b.demo);
    generateTwinImages(b.demo);
  }
  Bench b;
};

// Built on the first call and kept until the program ends. The three frame benchmarks share it,
// and they call it before their loops, so the precalculation is not part of a frame's time.
Shown& shown() {
  static Shown s;
  return s;
}

void BM_LightFrame(benchmark::State& state) {
  Demo& demo = shown().b.demo;
  demo.light.reliefSelector = 3;
  selectRelief(demo);
  demo.light.lightShift = static_cast<std::uint8_t>(state.range(0));
  std::uint32_t t = 0;
  for (auto _ : state) {
    // Ticks advance before they are stored, so the first frame sees 3 and each later one 3 more.
    demo.clock.ticks.store(t += 3);
    renderLightFrame(demo);
  }
}
BENCHMARK(BM_LightFrame)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

void BM_TunnelFrame(benchmark::State& state) {
  Demo& demo = shown().b.demo;
  selectTunnelTexture(demo);
  std::uint32_t t = 0;
  for (auto _ : state) {
    demo.clock.ticks.store(t += 3);
    renderTunnelFrame(demo);
  }
}
BENCHMARK(BM_TunnelFrame)->Unit(benchmark::kMicrosecond);

void BM_TwinFrame(benchmark::State& state) {
  Demo& demo = shown().b.demo;
  // The argument packs two choices. For 3, bit 0 is set, which gives parameter toggle 2, and the
  // shift gives renderer toggle 1; for 0 they are 1 and 0.
  demo.twin.twinParamToggle = static_cast<std::uint8_t>(state.range(0) & 1 ? 2 : 1);
  demo.twin.twinRendererToggle = static_cast<std::uint8_t>(state.range(0) >> 1);
  selectTwinVariant(demo);
  std::uint32_t t = 0;
  for (auto _ : state) {
    demo.clock.ticks.store(t += 3);
    renderTwinFrame(demo);
  }
}
// 0: straight sunburst, 1: straight rings, 2: mirrored sunburst, 3: mirrored rings.
BENCHMARK(BM_TwinFrame)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace retrace

namespace retrace {
namespace {

// Times the map computation alone, with no demo or machine. The buffer is allocated once and
// handed to each pass again.
void BM_TunnelMapPass(benchmark::State& state) {
  std::vector<std::uint8_t> map(kTunnelMapBytes);
  for (auto _ : state) {
    computeTunnelMap(map.data());
    benchmark::DoNotOptimize(map.data());
  }
}
BENCHMARK(BM_TunnelMapPass)->Unit(benchmark::kMillisecond);

void BM_SmoothDepthPass(benchmark::State& state) {
  // The plane starts as a flat 77 and is not refilled between passes, so a later pass begins with
  // whatever the one before left in it.
  std::vector<std::uint8_t> plane(kTunnelPlaneBytes, 77), scratch(kTunnelPlaneBytes);
  for (auto _ : state) {
    smoothDepth(plane.data(), scratch.data());
    benchmark::DoNotOptimize(plane.data());
  }
}
BENCHMARK(BM_SmoothDepthPass)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace retrace
