// One frame of each of the brush, sprite, snake, rotation and closing scenes,
// on a machine whose retrace waits return at once.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_demo.h"
#include "core/drivers.h"

namespace retrace {
namespace {

// With stand-ins for what the tunnel and twin scenes would have made.
struct Bench : BenchDemo {
  // The demo is given raw pointers into the vectors below, which are initialised before this body
  // runs. They must not be resized afterwards, and a copy of a Bench would still point into the
  // buffers of the one it was copied from.
  Bench() {
    demo.tunnel.scratchBlock = scratch.data();
    demo.tunnel.textureB = textureB.data();
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i % 3);
    demo.twin.currentImage = pattern.data();
  }
  std::vector<std::uint8_t> scratch = std::vector<std::uint8_t>(960000, 0);
  std::vector<std::uint8_t> textureB = std::vector<std::uint8_t>(65536, 1);
  std::vector<std::uint8_t> pattern = std::vector<std::uint8_t>(512 * 513, 0);
};

void BM_BrushFrame(benchmark::State& state) {
  Bench b;
  Demo& d = b.demo;
  generateBrushCanvas(d);
  d.brush.dotPathSelector = 2;  // the longest path
  selectDotPath(d);
  // Set once before the loop, whose own statements do not change it.
  d.driver.brushProgress = 1u << 30;  // the whole path every frame
  for (auto _ : state) {
    brushColourRule(d);
    updateNoise(d);
    // The jitter is drawn anew for each stroke, x before y, from the demo's random state.
    d.driver.jitterX = nextRandom(d.random, 15);
    d.driver.jitterY = nextRandom(d.random, 15);
    drawStroke(d);
    presentCanvas(d);
  }
}
BENCHMARK(BM_BrushFrame);

void BM_SpriteFrame(benchmark::State& state) {
  Bench b;
  Demo& d = b.demo;
  selectTones(d);
  std::uint32_t t = 0;
  for (auto _ : state) {
    // Ticks run from 0 to 131 and start again, so frame 132 is drawn for the same tick as frame 0.
    d.clock.ticks.store(t++ % 132);
    renderSpriteFrame(d);
  }
}
BENCHMARK(BM_SpriteFrame);

void BM_SnakeFrame(benchmark::State& state) {
  Bench b;
  Demo& d = b.demo;
  setUpSnake(d);
  d.clock.sceneStep.store(2);  // a text group of seven lines
  d.snake.snakePhaseFlags.fill(1);
  d.clock.beat.store(7);
  std::uint32_t t = 0;
  for (auto _ : state) {
    t += 4;
    // Stored before snakeTimeStep, so that the step and the drawing after it see the same time.
    d.clock.ticks.store(t);
    snakeTimeStep(d);
    renderSnakeFrame(d);
  }
}
BENCHMARK(BM_SnakeFrame);

void BM_RotatingPictureFrame(benchmark::State& state) {
  Bench b;
  Demo& d = b.demo;
  setUpRotationScenes(d);
  selectRotationTexture(d);
  std::uint32_t t = 0;
  for (auto _ : state) {
    d.clock.ticks.store(t++);
    renderRotation(d);
    stampJitterWord(d);
    presentRotation(d);
  }
}
BENCHMARK(BM_RotatingPictureFrame);

void BM_TwoLayerRotationFrame(benchmark::State& state) {
  Bench b;
  Demo& d = b.demo;
  setUpRotationScenes(d);
  selectStarTexture(d);
  d.rotation.overlayMaskOn = 1;
  std::uint32_t t = 0;
  for (auto _ : state) {
    d.clock.ticks.store(t++);
    renderRotation(d);
    // The second layer follows the first and comes before the present, so one timed frame covers
    // both.
    renderSecondLayer(d);
    presentRotation(d);
  }
}
BENCHMARK(BM_TwoLayerRotationFrame);

void BM_ClosingFrame(benchmark::State& state) {
  Bench b;
  Demo& d = b.demo;
  // Made once, outside the timing; the loop keeps drawing on this one canvas.
  generateBrushCanvas(d);
  for (auto _ : state) {
    // y is drawn before x. Swapping the two lines would give different jitters from the same
    // random state, since the limits differ as well.
    d.driver.jitterY = nextRandom(d.random, 6);
    d.driver.jitterX = nextRandom(d.random, 7);
    drawClosingText(d);
    presentCanvas(d);
  }
}
BENCHMARK(BM_ClosingFrame);

}  // namespace
}  // namespace retrace
