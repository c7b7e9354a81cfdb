// The study panels' cost per frame: reading a frame's state (the music, the
// voices' scopes and the scene's buffers) and drawing the layout, in the
// window's form (the picture at scale 2 in it) and the page's (panels only).
// Run: build/bench/retrace_bench --benchmark_filter=Study
#include <benchmark/benchmark.h>

#include <memory>

#include "assets/assets.h"
#include "run/show_map.h"
#include "run/timeline.h"
#include "watch/study.h"

namespace retrace {
namespace {

const watch::ShowMap& theMap() {
  static const watch::ShowMap map = watch::mapShow(Options{});
  return map;
}

// A show standing at the first frame at or after `seconds`.
std::unique_ptr<run::Timeline> standingAt(double seconds, std::uint64_t& frame) {
  auto timeline = std::make_unique<run::Timeline>(Options{});
  frame = timeline->frameAt(theMap().clampSeconds(seconds));
  timeline->showFrame(frame);
  return timeline;
}

// Arguments: the instant in tenths of a second (the light, the tunnel, the snake, a brush scene).
void BM_StudyCapture(benchmark::State& state) {
  std::uint64_t frame = 0;
  const auto timeline = standingAt(static_cast<double>(state.range(0)) / 10, frame);
  run::Session& session = timeline->session();
  auto out = std::make_unique<watch::StudyFrame>();
  for (auto _ : state) {
    watch::captureStudy(session.demo, session.machine, theMap(), frame, *out);
    benchmark::DoNotOptimize(out->buffers.data());
  }
}
BENCHMARK(BM_StudyCapture)->Arg(50)->Arg(134)->Arg(430)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_StudyRender(benchmark::State& state) {
  std::uint64_t frame = 0;
  const auto timeline = standingAt(static_cast<double>(state.range(0)) / 10, frame);
  auto shown = std::make_shared<watch::StudyFrame>();
  watch::captureStudy(timeline->session().demo, timeline->session().machine, theMap(), frame, *shown);
  const bool withPicture = state.range(1) != 0;
  const watch::StudyView view(theMap(), assets::demoModule());
  const watch::StudyLayout layout = watch::StudyLayout::make(2, withPicture);
  watch::StudyImage image;
  for (auto _ : state) {
    view.render(*shown, layout, {}, image);
    benchmark::DoNotOptimize(image.pixels.data());
  }
  state.counters["pixels"] = static_cast<double>(image.pixels.size());
}
BENCHMARK(BM_StudyRender)->Args({134, 1})->Args({134, 0})->Args({430, 1})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace retrace
