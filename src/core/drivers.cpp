#include "core/drivers.h"

#include <cstring>

#include "core/demo.h"
#include "core/sequence.h"
#include "host/dos.h"

namespace retrace {

namespace {

void fadeFromWhite(Demo& demo, const std::uint8_t* target) {
  demo.whitePalette.fill(63);
  demo.fade.source = demo.whitePalette.data();
  demo.fade.target = target;
  demo.fade.step = 0;
}

void recordStart(Demo& demo) {
  demo.driver.startStep = demo.clock.step();
  demo.driver.startBeat = demo.clock.currentBeat();
}

bool stepChanged(const Demo& demo) { return demo.clock.step() != demo.driver.startStep; }

// The common loop: a frame point and the end test before every frame, the ESC poll after it.
template <typename Frame>
void framesUntilStepChanges(Demo& demo, Frame frame) {
  for (;;) {
    passFramePoint(demo);
    if (stepChanged(demo)) break;
    frame();
    pollAbort(demo);
  }
}

// One frame of either brush scene, after its fade step.
void brushFrame(Demo& demo) {
  updateNoise(demo.brush, demo.brushCanvas);
  demo.driver.brushProgress += demo.clock.now() >> demo.brush.brushShift;
  BrushStroke stroke{demo.driver.brushColour, demo.driver.brushProgress, 0, 0};
  stroke.jitterX = nextRandom(demo.random, 15);
  stroke.jitterY = nextRandom(demo.random, 15);
  drawStroke(demo.brush, demo.brushCanvas, stroke);
  SceneContext context = sceneContext(demo);
  presentCanvas(context, demo.brushCanvas);
}

}  // namespace

void pollAbort(Demo& demo) {
  if (escPressed(demo.machine)) shutdown(demo, kAbortLine);
}

void brushColourRule(Demo& demo) {
  DriverState& d = demo.driver;
  const std::uint32_t beat = demo.clock.currentBeat();
  if (beat != d.startBeat) {
    d.brushColour = 10;
    d.startBeat = beat;
  }
  if (d.brushColour != 32) ++d.brushColour;
}

void snakeTimeStep(Demo& demo) {
  // Two reads of ticks: a tick that falls between them is not counted.
  const std::uint32_t elapsed = demo.clock.now() - demo.driver.snakeTimeBase;
  demo.driver.snakeTimeBase = demo.clock.now();
  std::uint32_t steps = elapsed / 2;
  if (steps == 0) steps = 1;
  for (std::uint32_t i = 0; i < steps; ++i) {
    snakeStep(demo.snake, demo.random);
    pushHistory(demo.snake);
  }
}

void passFramePoint(Demo& demo) {
  if (demo.resuming) {  // the frame point the run was resumed at
    demo.resuming = false;
    return;
  }
  ++demo.place.framePoints;
  if (demo.onFramePoint) demo.onFramePoint();
}

void prepareLightScene(Demo& demo) {
  waitRetrace(demo.machine);
  uploadPalette(demo.machine, 0, 200, lightPalette(demo.light));
  selectRelief(demo.light);
  std::memset(demo.backBuffer, 0, 64000);
  recordStart(demo);
}

void runLightScene(Demo& demo) {
  SceneContext context = sceneContext(demo);
  framesUntilStepChanges(demo, [&] { renderLightFrame(demo.light, context); });
}

void prepareTwinWindowScene(Demo& demo) {
  fadeFromWhite(demo, twinPalette(demo.twin));
  recordStart(demo);
  selectTwinVariant(demo.twin);
}

void runTwinWindowScene(Demo& demo) {
  SceneContext context = sceneContext(demo);
  framesUntilStepChanges(demo, [&] {
    fadeStep(demo);
    renderTwinFrame(demo.twin, context, demo.scratchBlock);
  });
}

void prepareTunnelScene(Demo& demo) {
  selectTunnelTexture(demo.tunnel);
  fadeFromWhite(demo, tunnelPalette(demo.tunnel));
  recordStart(demo);
}

void runTunnelScene(Demo& demo) {
  SceneContext context = sceneContext(demo);
  framesUntilStepChanges(demo, [&] {
    fadeStep(demo);
    renderTunnelFrame(demo.tunnel, context, demo.scratchBlock);
  });
}

void prepareRotationScene(Demo& demo) {
  selectRotationTexture(demo.rotation, demo.tunnel.textureB);
  fadeFromWhite(demo, rotationScenePalette(demo.rotation));
  recordStart(demo);
}

void runRotationScene(Demo& demo) {
  SceneContext context = sceneContext(demo);
  framesUntilStepChanges(demo, [&] {
    fadeStep(demo);
    renderRotation(demo.rotation, context);
    stampJitterWord(demo.rotation, demo.random);
    presentRotation(demo.rotation, context);
  });
}

void prepareBrushScene(Demo& demo) {
  fadeFromWhite(demo, noisePalette(demo.brush));
  recordStart(demo);
  demo.driver.brushProgress = 0;
  selectDotPath(demo.brush);
  demo.clock.ticks.store(0);
}

void runBrushScene(Demo& demo) {
  framesUntilStepChanges(demo, [&] {
    brushColourRule(demo);
    fadeStep(demo);
    brushFrame(demo);
  });
}

void prepareSpriteScene(Demo& demo) {
  selectTones(demo.sprites);
  fadeFromWhite(demo, selectedTones(demo.sprites));
  recordStart(demo);
}

void runSpriteScene(Demo& demo) {
  SceneContext context = sceneContext(demo);
  framesUntilStepChanges(demo, [&] {
    fadeStep(demo);
    // The pattern is the one the twin scene showed last.
    renderSpriteFrame(demo.sprites, context, demo.twin.currentImage, demo.scratchBlock);
  });
}

void prepareSnakeScene(Demo& demo) {
  // No fade: the snake keeps the colours the sprite scene left.
  demo.clock.sceneStep.store(1);
  demo.driver.snakeTimeBase = demo.clock.now();
  demo.snake.snakePhaseFlags.fill(0);
}

void runSnakeScene(Demo& demo) {
  SceneContext context = sceneContext(demo);
  do {
    passFramePoint(demo);
    snakeTimeStep(demo);
    renderSnakeFrame(demo.snake, context);
    pollAbort(demo);
  } while (demo.clock.step() != 9);
}

void prepareTwoLayerScene(Demo& demo) {
  selectStarTexture(demo.rotation);
  // Scene colour i fades to colour i + 1 of the tone palette the sprite scene chose.
  fadeFromWhite(demo, selectedTones(demo.sprites) + 3);
  recordStart(demo);
  demo.clock.sceneStep.store(0);
}

void runTwoLayerScene(Demo& demo) {
  SceneContext context = sceneContext(demo);
  for (;;) {
    passFramePoint(demo);
    if (demo.clock.step() != 0) break;
    fadeStep(demo);
    renderRotation(demo.rotation, context);
    renderSecondLayer(demo.rotation, context);
    presentRotation(demo.rotation, context);
    pollAbort(demo);
  }
}

void prepareFinalBrushScene(Demo& demo) {
  demo.whitePalette.fill(63);
  demo.fade.source = noisePalette(demo.brush);
  demo.fade.target = demo.whitePalette.data();
  demo.fade.closingStep = 0;
  recordStart(demo);
  demo.driver.brushProgress = 300;
  selectDotPath(demo.brush);
}

void runFinalBrushScene(Demo& demo) {
  framesUntilStepChanges(demo, [&] {
    brushColourRule(demo);
    closingFadeStep(demo);
    brushFrame(demo);
  });
}

void prepareClosingScene(Demo& demo) {
  SceneContext context = sceneContext(demo);
  beginClosingScene(demo.closing, context);
}

void runClosingScene(Demo& demo) {
  SceneContext context = sceneContext(demo);
  for (;;) {
    passFramePoint(demo);
    if (!closingSceneGoesOn(demo.closing, context)) break;
    closingFrame(demo.closing, context, demo.brushCanvas);
  }
}

}  // namespace retrace
