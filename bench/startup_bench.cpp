// The start-up's precalculations: all of them in their order, and the three
// heaviest one by one, with the tunnel's map and smoothing passes alone.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/sequence.h"
#include "run/host_setup.h"
#include "run/options.h"
#include "support/scene_demo.h"

namespace retrace {
namespace {

using Bench = testing::SceneDemo;

// The precalculations as start-up runs them, on a fresh machine each time.
template <bool kWithMusic>
void startUpPrecalculation(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // Built while the clock is stopped. Each iteration needs its own machine and demo, as the
    // precalculations write into the demo they are given.
    auto b = std::make_unique<Bench>();
    if constexpr (kWithMusic) plugInDevices(b->machine, Options{});  // the card the module is loaded into
    state.ResumeTiming();
    precalculateScenes(b->demo);
    if constexpr (kWithMusic) startMusic(b->demo.machine, b->demo.music);
    benchmark::DoNotOptimize(b->demo.random.randomState);
    state.PauseTiming();
    // Destroyed by hand while the clock is stopped; left to the end of the loop body, the
    // destructor would run after ResumeTiming and be counted.
    b.reset();
    state.ResumeTiming();
  }
}
// The two differ by startMusic and by whatever the plugged-in devices add to the precalculations;
// plugging them in is not timed.
void BM_StartUpPrecalculation(benchmark::State& state) { startUpPrecalculation<false>(state); }
void BM_StartUpPrecalculationWithMusic(benchmark::State& state) { startUpPrecalculation<true>(state); }
BENCHMARK(BM_StartUpPrecalculation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUpPrecalculationWithMusic)->Unit(benchmark::kMillisecond);

// The step is a template argument, so each instantiation is a benchmark function of its own that
// BENCHMARK can register.
template <void (*kStep)(Bench&)>
void oneStartUpStep(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto b = std::make_unique<Bench>();
    // Comes before the clock starts, so the timed step does not include it; tunnel and twin pass
    // demo.scratchBlock on.
    b->scratchBlock();
    state.ResumeTiming();
    kStep(*b);
    state.PauseTiming();
    b.reset();
    state.ResumeTiming();
  }
}
// These adapters give steps with different parameters the one signature kStep takes.
void reliefs(Bench& b) { generateReliefs(b.demo.light, b.context(), b.demo.line, b.demo.fill); }
void tunnel(Bench& b) { buildTunnel(b.demo.tunnel, b.context(), b.demo.scratchBlock); }
void twin(Bench& b) { generateTwinImages(b.demo.twin, b.context(), b.demo.line, b.demo.scratchBlock); }
BENCHMARK(oneStartUpStep<reliefs>)->Name("BM_GenerateReliefs")->Unit(benchmark::kMillisecond);
BENCHMARK(oneStartUpStep<tunnel>)->Name("BM_BuildTunnel")->Unit(benchmark::kMillisecond);
BENCHMARK(oneStartUpStep<twin>)->Name("BM_GenerateTwinImages")->Unit(benchmark::kMillisecond);

void BM_TunnelMapPass(benchmark::State& state) {
  std::vector<std::uint8_t> map(kTunnelMapBytes);
  for (auto _ : state) {
    computeTunnelMap(map.data());
    benchmark::DoNotOptimize(map.data());
  }
}
BENCHMARK(BM_TunnelMapPass)->Unit(benchmark::kMillisecond);

void BM_SmoothDepthPass(benchmark::State& state) {
  // Filled once, outside the loop: each later pass starts from what the one before left in both
  // buffers.
  std::vector<std::uint8_t> plane(kTunnelPlaneBytes, 77), scratch(kTunnelPlaneBytes);
  for (auto _ : state) {
    smoothDepth(plane.data(), scratch.data());
    benchmark::DoNotOptimize(plane.data());
  }
}
// In microseconds, unlike the millisecond results above: 1500 here compares with 1.5 there.
BENCHMARK(BM_SmoothDepthPass)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace retrace
