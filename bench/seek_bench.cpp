// Seek latency: from a seek's start (a fresh machine and demo) to its target
// frame held on screen, for targets across the show. Every one must be under
// 0.5 s. Run: build/bench/retrace_bench --benchmark_filter=Seek
#include <benchmark/benchmark.h>

#include <chrono>
#include <future>

#include "run/show_map.h"
#include "run/show_run.h"

namespace retrace {
namespace {

void BM_SeekTo(benchmark::State& state) {
  // The argument is the target in tenths of a second; past the end lands on the closing scene.
  const watch::ShowMap map = watch::mapShow(Options{});
  const pc::Picos target = map.clampSeconds(static_cast<double>(state.range(0)) / 10.0);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    watch::ShowRun run(Options{}, target, true);
    std::promise<void> held;
    run.onHeld = [&](watch::ShowRun&, std::uint64_t) { held.set_value(); };
    run.start();
    held.get_future().wait();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}
BENCHMARK(BM_SeekTo)
    ->Arg(10)      // the opening
    ->Arg(134)     // mid-tunnel
    ->Arg(430)     // the snake's fifth step
    ->Arg(600)
    ->Arg(855)     // the closing scene
    ->Arg(2000)    // past the end: the closing scene's start
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace retrace
