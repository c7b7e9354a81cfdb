// Seeks through snapshots: any frame from anywhere, what the snapshots of
// the whole show take, and what taking them adds to the map pass.
// Run: build/bench/retrace_bench --benchmark_filter='Snapshot|Timeline|MapPassWith'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include "run/show_map.h"
#include "run/timeline.h"

namespace retrace {
namespace {

run::Timeline& timeline() {
  static run::Timeline t{Options{}};
  return t;
}

// A seek to a random frame from wherever the last one left the session: the
// restore and the quiet run to the frame's retrace. Reports the median and
// the longest of the iterations' seeks.
void BM_TimelineSeekAnywhere(benchmark::State& state) {
  run::Timeline& t = timeline();
  std::mt19937_64 random(1);
  std::uniform_int_distribution<std::uint64_t> frame(0, t.frames() - 1);
  std::vector<double> ms;
  for (auto _ : state) {
    const std::uint64_t target = frame(random);
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(t.showFrame(target));
    const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ms.push_back(took);
    state.SetIterationTime(took / 1000);
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["max_ms"] = ms.back();
}
BENCHMARK(BM_TimelineSeekAnywhere)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMillisecond);

// One frame back, again and again (backward play at 1x).
void BM_TimelineFrameBack(benchmark::State& state) {
  run::Timeline& t = timeline();
  std::uint64_t at = t.frames() - 1;
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(t.showFrame(at));
    const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ms.push_back(took);
    state.SetIterationTime(took / 1000);
    at = at == 0 ? t.frames() - 1 : at - 1;
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["max_ms"] = ms.back();
}
BENCHMARK(BM_TimelineFrameBack)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMillisecond);

// The snapshots of the whole show: how many, and the memory they take.
void BM_SnapshotMemory(benchmark::State& state) {
  const run::SnapshotStore& s = timeline().snapshots();
  for (auto _ : state) benchmark::DoNotOptimize(s.bytes());
  state.counters["snapshots"] = static_cast<double>(s.size());
  state.counters["pages"] = static_cast<double>(s.pagesStored());
  state.counters["MB"] = static_cast<double>(s.bytes()) / (1 << 20);
}
BENCHMARK(BM_SnapshotMemory)->Iterations(1);

// The map pass as it was (no sound, no snapshots) against the one that takes
// the snapshots (the cards' voices moved on unheard, the pages compared),
// alternately, each timed in the thread's CPU time; the least of each.
double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void BM_MapPassWithSnapshots(benchmark::State& state) {
  double plain = 1e30, taking = 1e30;
  for (auto _ : state) {
    double start = threadCpuMs();
    benchmark::DoNotOptimize(watch::mapShow(Options{}).frames);
    plain = std::min(plain, threadCpuMs() - start);
    start = threadCpuMs();
    {
      run::Timeline t{Options{}};
      benchmark::DoNotOptimize(t.frames());
    }
    taking = std::min(taking, threadCpuMs() - start);
  }
  state.counters["plain_ms"] = plain;
  state.counters["snapshots_ms"] = taking;
  state.counters["added_pct"] = 100 * (taking / plain - 1);
}
BENCHMARK(BM_MapPassWithSnapshots)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace retrace
