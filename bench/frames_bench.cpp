// One frame of every scene, on a machine whose retrace waits return at once.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/drivers.h"
#include "support/scene_demo.h"

namespace retrace {
namespace {

using Bench = testing::SceneDemo;

// The light, tunnel and twin frames after their real precalculation.
struct Shown {
  // b is fully constructed before this body runs, so its demo and context can be used here. The
  // results stay in b.demo, where the light, tunnel and twin benchmarks find them.
  Shown() {
    SceneContext& context = b.context();
    generateReliefs(b.demo.light, context, b.demo.line, b.demo.fill);
    buildTunnel(b.demo.tunnel, context, b.demo.scratchBlock);
    generateTwinImages(b.demo.twin, context, b.demo.line, b.demo.scratchBlock);
  }
  Bench b;
};

// The static is built on the first call, which the benchmarks make before their timed loops, so
// the precalculation runs once and does not count towards a frame. Selectors and ticks set by one
// benchmark stay in place for the next, so each must set its own.
Shown& shown() {
  static Shown s;
  return s;
}

void BM_LightFrame(benchmark::State& state) {
  Bench& b = shown().b;
  Demo& demo = b.demo;
  demo.light.reliefSelector = 3;
  selectRelief(demo.light);
  demo.light.lightShift = static_cast<std::uint8_t>(state.range(0));
  SceneContext& context = b.context();
  std::uint32_t t = 0;
  for (auto _ : state) {
    // The assignment yields the advanced value, so the frames see ticks 3, 6, 9 and so on, and
    // neighbouring frames are drawn for different times.
    demo.clock.ticks.store(t += 3);
    renderLightFrame(demo.light, context);
  }
}
BENCHMARK(BM_LightFrame)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

void BM_TunnelFrame(benchmark::State& state) {
  Bench& b = shown().b;
  Demo& demo = b.demo;
  selectTunnelTexture(demo.tunnel);
  SceneContext& context = b.context();
  std::uint32_t t = 0;
  for (auto _ : state) {
    demo.clock.ticks.store(t += 3);
    renderTunnelFrame(demo.tunnel, context, demo.scratchBlock);
  }
}
BENCHMARK(BM_TunnelFrame)->Unit(benchmark::kMicrosecond);

void BM_TwinFrame(benchmark::State& state) {
  Bench& b = shown().b;
  Demo& demo = b.demo;
  // Bit 0 of the argument picks the parameter toggle and the bits above it the renderer toggle:
  // argument 2 gives 1 and 1, argument 3 gives 2 and 1.
  demo.twin.twinParamToggle = static_cast<std::uint8_t>(state.range(0) & 1 ? 2 : 1);
  demo.twin.twinRendererToggle = static_cast<std::uint8_t>(state.range(0) >> 1);
  selectTwinVariant(demo.twin);
  SceneContext& context = b.context();
  std::uint32_t t = 0;
  for (auto _ : state) {
    demo.clock.ticks.store(t += 3);
    renderTwinFrame(demo.twin, context, demo.scratchBlock);
  }
}
// 0: straight sunburst, 1: straight rings, 2: mirrored sunburst, 3: mirrored rings.
BENCHMARK(BM_TwinFrame)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// The other scenes with stand-ins for what the tunnel and twin scenes would have made.
struct Standing : Bench {
  // The vectors below are initialised before this body runs, so pattern already has its full size
  // and is filled with 0, 1, 2, 0, 1, 2 and so on. The result of scratchBlock is dropped; the call
  // is made for its effect alone.
  Standing() {
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i % 3);
    scratchBlock();
  }
  std::vector<std::uint8_t> textureB = std::vector<std::uint8_t>(65536, 1);
  std::vector<std::uint8_t> pattern = std::vector<std::uint8_t>(512 * 513, 0);
};

void BM_BrushFrame(benchmark::State& state) {
  // A new instance for each call of the benchmark, so no state carries over from other scenes. Its
  // set-up lies before the loop and is not timed.
  Standing b;
  Demo& d = b.demo;
  SceneContext& context = b.context();
  generateBrushCanvas(d.brush, context, d.brushCanvas);
  d.brush.dotPathSelector = 2;  // the longest path
  selectDotPath(d.brush);
  for (auto _ : state) {
    brushColourRule(d);
    updateNoise(d.brush, d.brushCanvas);
    BrushStroke stroke{d.driver.brushColour, 1u << 30, 0, 0};  // the whole path every frame
    stroke.jitterX = nextRandom(d.random, 15);
    stroke.jitterY = nextRandom(d.random, 15);
    drawStroke(d.brush, d.brushCanvas, stroke);
    presentCanvas(context, d.brushCanvas);
  }
}
BENCHMARK(BM_BrushFrame);

void BM_SpriteFrame(benchmark::State& state) {
  Standing b;
  Demo& d = b.demo;
  selectTones(d.sprites);
  SceneContext& context = b.context();
  std::uint32_t t = 0;
  for (auto _ : state) {
    // The count starts at 0 and the remainder keeps ticks within 0 to 131, so a long run replays
    // the same 132 moments.
    d.clock.ticks.store(t++ % 132);
    renderSpriteFrame(d.sprites, context, b.pattern.data(), d.scratchBlock);
  }
}
BENCHMARK(BM_SpriteFrame);

void BM_SnakeFrame(benchmark::State& state) {
  Standing b;
  Demo& d = b.demo;
  SceneContext& context = b.context();
  setUpSnake(d.snake, context);
  d.clock.sceneStep.store(2);  // a text group of seven lines
  d.snake.snakePhaseFlags.fill(1);
  d.clock.beat.store(7);
  std::uint32_t t = 0;
  for (auto _ : state) {
    t += 4;
    // The new time is stored before snakeTimeStep, so the step and the drawing of one frame both
    // work at the same tick: 4, then 8, then 12.
    d.clock.ticks.store(t);
    snakeTimeStep(d);
    renderSnakeFrame(d.snake, context);
  }
}
BENCHMARK(BM_SnakeFrame);

void BM_RotatingPictureFrame(benchmark::State& state) {
  Standing b;
  Demo& d = b.demo;
  SceneContext& context = b.context();
  setUpRotationScenes(d.rotation, context);
  // The texture is a plain block of 65536 ones owned by b, which outlives the loop.
  selectRotationTexture(d.rotation, b.textureB.data());
  std::uint32_t t = 0;
  for (auto _ : state) {
    d.clock.ticks.store(t++);
    renderRotation(d.rotation, context);
    stampJitterWord(d.rotation, d.random);
    presentRotation(d.rotation, context);
  }
}
BENCHMARK(BM_RotatingPictureFrame);

void BM_TwoLayerRotationFrame(benchmark::State& state) {
  Standing b;
  Demo& d = b.demo;
  SceneContext& context = b.context();
  setUpRotationScenes(d.rotation, context);
  selectStarTexture(d.rotation);
  d.rotation.overlayMaskOn = 1;
  std::uint32_t t = 0;
  for (auto _ : state) {
    d.clock.ticks.store(t++);
    renderRotation(d.rotation, context);
    // Both layers are drawn before the single presentation, so a timed frame holds two renders and
    // one present.
    renderSecondLayer(d.rotation, context);
    presentRotation(d.rotation, context);
  }
}
BENCHMARK(BM_TwoLayerRotationFrame);

void BM_ClosingFrame(benchmark::State& state) {
  Standing b;
  Demo& d = b.demo;
  SceneContext& context = b.context();
  // The canvas is made once, before the timing. Each frame draws the text onto the same canvas
  // again.
  generateBrushCanvas(d.brush, context, d.brushCanvas);
  for (auto _ : state) {
    // Separate statements fix the order of the random draws, y first. As arguments of one call,
    // the two draws could run in either order and give other jitters from the same random state.
    const std::uint32_t jitterY = nextRandom(d.random, 6);
    const std::uint32_t jitterX = nextRandom(d.random, 7);
    drawClosingText(d.closing, d.brushCanvas, jitterX, jitterY);
    presentCanvas(context, d.brushCanvas);
  }
}
BENCHMARK(BM_ClosingFrame);

}  // namespace
}  // namespace retrace
