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

// The common loop: the end test before every frame, the ESC poll after it.
template <typename Frame>
void framesUntilStepChanges(Demo& demo, Frame frame) {
  while (!stepChanged(demo)) {
    frame();
    pollAbort(demo);
  }
}

// One frame of either brush scene, after its fade step.
void brushFrame(Demo& demo) {
  updateNoise(demo);
  demo.driver.brushProgress += demo.clock.now() >> demo.driver.brushShift;
  demo.driver.jitterX = nextRandom(demo.random, 15);
  demo.driver.jitterY = nextRandom(demo.random, 15);
  drawStroke(demo);
  presentCanvas(demo);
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
    snakeStep(demo);
    pushHistory(demo);
  }
}

void runLightScene(Demo& demo) {
  waitRetrace(demo.machine);
  uploadPalette(demo.machine, 0, 200, lightPalette(demo));
  selectRelief(demo);
  std::memset(demo.backBuffer, 0, 64000);
  recordStart(demo);
  framesUntilStepChanges(demo, [&] {
    renderLightFrame(demo);
  });
}

void runTwinWindowScene(Demo& demo) {
  fadeFromWhite(demo, twinPalette(demo));
  recordStart(demo);
  selectTwinVariant(demo);
  framesUntilStepChanges(demo, [&] {
    fadeStep(demo);
    renderTwinFrame(demo);
  });
}

void runTunnelScene(Demo& demo) {
  selectTunnelTexture(demo);
  fadeFromWhite(demo, tunnelPalette(demo));
  recordStart(demo);
  framesUntilStepChanges(demo, [&] {
    fadeStep(demo);
    renderTunnelFrame(demo);
  });
}

void runOverlaySceneA(Demo& demo) {
  selectRotationTexture(demo);
  fadeFromWhite(demo, rotationScenePalette(demo));
  recordStart(demo);
  framesUntilStepChanges(demo, [&] {
    fadeStep(demo);
    renderRotation(demo);
    stampJitterWord(demo);
    presentRotation(demo);
  });
}

void runBrushScene(Demo& demo) {
  fadeFromWhite(demo, noisePalette(demo));
  recordStart(demo);
  demo.driver.brushProgress = 0;
  selectDotPath(demo);
  demo.clock.ticks.store(0);
  framesUntilStepChanges(demo, [&] {
    brushColourRule(demo);
    fadeStep(demo);
    brushFrame(demo);
  });
}

void runSpriteScene(Demo& demo) {
  selectTones(demo);
  fadeFromWhite(demo, selectedTones(demo));
  recordStart(demo);
  framesUntilStepChanges(demo, [&] {
    fadeStep(demo);
    renderSpriteFrame(demo);
  });
}

void runSnakeScene(Demo& demo) {
  // No fade: the snake keeps the colours the sprite scene left.
  do {
    snakeTimeStep(demo);
    renderSnakeFrame(demo);
    pollAbort(demo);
  } while (demo.clock.step() != 9);
}

void runOverlaySceneB(Demo& demo) {
  selectStarTexture(demo);
  // Scene colour i fades to colour i + 1 of the tone palette.
  fadeFromWhite(demo, selectedTones(demo) + 3);
  recordStart(demo);
  demo.clock.sceneStep.store(0);
  while (demo.clock.step() == 0) {
    fadeStep(demo);
    renderRotation(demo);
    renderSecondLayer(demo);
    presentRotation(demo);
    pollAbort(demo);
  }
}

void runFinalBrushScene(Demo& demo) {
  demo.whitePalette.fill(63);
  demo.fade.source = noisePalette(demo);
  demo.fade.target = demo.whitePalette.data();
  demo.fade.closingStep = 0;
  recordStart(demo);
  demo.driver.brushProgress = 300;
  selectDotPath(demo);
  framesUntilStepChanges(demo, [&] {
    brushColourRule(demo);
    closingFadeStep(demo);
    brushFrame(demo);
  });
}

}  // namespace retrace
