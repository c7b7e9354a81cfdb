/*
 * Plays the scenes. A driver prepares its scene unless the run is resuming, then repeats frame
 * point, end test and drawing until the demo clock, or in the closing scene that scene's own test,
 * ends it. The timer interrupt moves the clock; the drivers read it, and the first brush scene
 * also sets its ticks back to 0. The test for resuming has to come before the loop, since the
 * first frame point clears the flag.
 */
#include "core/drivers.h"

#include <cstring>

#include "core/demo.h"
#include "core/sequence.h"
#include "host/dos.h"

namespace retrace {

namespace {

void recordStart(Demo& demo) {
  demo.driver.startStep = demo.clock.step();
  demo.driver.startBeat = demo.clock.currentBeat();
}

// Any difference counts, so a step reset to a lower value ends the scene as well.
bool stepChanged(const Demo& demo) { return demo.clock.step() != demo.driver.startStep; }

// Whether the driver comes in fresh (it prepares its scene) or to resume at
// a frame point of its loop (what it prepared is in the records).
bool entering(const Demo& demo) { return !demo.resuming; }

// The common loop: a frame point and the end test before every frame, the ESC poll after it.
template <typename Frame>
void framesUntilStepChanges(Demo& demo, Frame frame) {
  // With the end test between frame point and drawing, a scene whose step has already moved on
  // draws nothing.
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
  // The whole tick count, shifted, is added on every frame, so progress speeds up as the ticks
  // grow: with a shift of 4, a frame at tick 160 adds 10 and one at tick 320 adds 20.
  demo.driver.brushProgress += demo.clock.now() >> demo.brush.brushShift;
  BrushStroke stroke{demo.driver.brushColour, demo.driver.brushProgress, 0, 0};
  // Both values come from the shared generator, so the order of these two draws is part of the
  // picture.
  stroke.jitterX = nextRandom(demo.random, 15);
  stroke.jitterY = nextRandom(demo.random, 15);
  drawStroke(demo.brush, demo.brushCanvas, stroke);
  SceneContext context = sceneContext(demo);
  presentCanvas(context, demo.brushCanvas);
}

}  // namespace

void passFramePoint(Demo& demo) {
  if (demo.resuming) {  // the frame point the run was taken at
    demo.resuming = false;
    return;
  }
  // Counted before the callback, so records taken inside it already include this point; that is
  // why a resumed run must not count it again.
  ++demo.place.framePoints;
  if (demo.onFramePoint) demo.onFramePoint();
}

void pollAbort(Demo& demo) {
  if (escPressed(demo.machine)) shutdown(demo, kAbortLine);
}

void brushColourRule(Demo& demo) {
  DriverState& d = demo.driver;
  const std::uint32_t beat = demo.clock.currentBeat();
  // startBeat serves here as the last beat seen. A new beat sets the colour to 10 and the
  // increment below makes it 11 in the same call; 21 more calls bring it to 32, where it stays
  // until the next beat.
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
  // Two ticks make one snake step, and a call takes at least one: 7 elapsed ticks give 3 steps, 0
  // or 1 give 1. An odd tick is dropped, because the time base has already moved up.
  std::uint32_t steps = elapsed / 2;
  if (steps == 0) steps = 1;
  for (std::uint32_t i = 0; i < steps; ++i) {
    snakeStep(demo.snake, demo.random);
    pushHistory(demo.snake);
  }
}

void runLightScene(Demo& demo) {
  if (entering(demo)) {
    // This scene has no fade: its palette is uploaded in one go, straight after the wait for the
    // retrace.
    waitRetrace(demo.machine);
    uploadPalette(demo.machine, 0, 200, lightPalette(demo.light));
    selectRelief(demo.light);
    std::memset(demo.backBuffer, 0, 64000);
    recordStart(demo);
  }
  // Made outside the preparation because a resumed run needs it too.
  SceneContext context = sceneContext(demo);
  framesUntilStepChanges(demo, [&] { renderLightFrame(demo.light, context); });
}

void runTwinWindowScene(Demo& demo) {
  if (entering(demo)) {
    fadeFromWhite(demo.fade, twinPalette(demo.twin));
    recordStart(demo);
    selectTwinVariant(demo.twin);
  }
  SceneContext context = sceneContext(demo);
  framesUntilStepChanges(demo, [&] {
    fadeStep(demo.fade, demo.machine);
    renderTwinFrame(demo.twin, context, demo.scratchBlock);
  });
}

void runTunnelScene(Demo& demo) {
  if (entering(demo)) {
    selectTunnelTexture(demo.tunnel);
    fadeFromWhite(demo.fade, tunnelPalette(demo.tunnel));
    recordStart(demo);
  }
  SceneContext context = sceneContext(demo);
  framesUntilStepChanges(demo, [&] {
    fadeStep(demo.fade, demo.machine);
    renderTunnelFrame(demo.tunnel, context, demo.scratchBlock);
  });
}

void runRotationScene(Demo& demo, const std::uint8_t* tunnelTextureB) {
  if (entering(demo)) {
    selectRotationTexture(demo.rotation, tunnelTextureB);
    fadeFromWhite(demo.fade, rotationScenePalette(demo.rotation));
    recordStart(demo);
  }
  SceneContext context = sceneContext(demo);
  framesUntilStepChanges(demo, [&] {
    fadeStep(demo.fade, demo.machine);
    renderRotation(demo.rotation, context);
    stampJitterWord(demo.rotation, demo.random);
    presentRotation(demo.rotation, context);
  });
}

void runBrushScene(Demo& demo) {
  if (entering(demo)) {
    fadeFromWhite(demo.fade, noisePalette(demo.brush));
    recordStart(demo);
    demo.driver.brushProgress = 0;
    selectDotPath(demo.brush);
    // Restarts the count that brushFrame adds to the progress, so the strokes begin slowly. It
    // also restarts the wait for the next step, which the interrupt counts from when ticks reaches
    // a multiple of ticksPerStep.
    demo.clock.ticks.store(0);
  }
  framesUntilStepChanges(demo, [&] {
    brushColourRule(demo);
    fadeStep(demo.fade, demo.machine);
    brushFrame(demo);
  });
}

void runSpriteScene(Demo& demo, const std::uint8_t* pattern) {
  if (entering(demo)) {
    selectTones(demo.sprites);
    fadeFromWhite(demo.fade, selectedTones(demo.sprites));
    recordStart(demo);
  }
  SceneContext context = sceneContext(demo);
  framesUntilStepChanges(demo, [&] {
    fadeStep(demo.fade, demo.machine);
    renderSpriteFrame(demo.sprites, context, pattern, demo.scratchBlock);
  });
}

void runSnakeScene(Demo& demo) {
  // No fade: the snake keeps the colours the sprite scene left.
  SceneContext context = sceneContext(demo);
  // There is nothing to prepare, so resuming needs no test here. The end test follows the frame,
  // so at least one is drawn, and it waits for step 9 itself, not for a change from a recorded
  // start.
  do {
    passFramePoint(demo);
    snakeTimeStep(demo);
    renderSnakeFrame(demo.snake, context);
    pollAbort(demo);
  } while (demo.clock.step() != 9);
}

void runTwoLayerScene(Demo& demo, const std::uint8_t* palette) {
  if (entering(demo)) {
    selectStarTexture(demo.rotation);
    fadeFromWhite(demo.fade, palette);
    recordStart(demo);
  }
  SceneContext context = sceneContext(demo);
  for (;;) {
    passFramePoint(demo);
    // Compares with 0 rather than the recorded start, so the step must already be 0 on entry or no
    // frame is drawn.
    if (demo.clock.step() != 0) break;
    fadeStep(demo.fade, demo.machine);
    renderRotation(demo.rotation, context);
    renderSecondLayer(demo.rotation, context);
    presentRotation(demo.rotation, context);
    pollAbort(demo);
  }
}

void runFinalBrushScene(Demo& demo) {
  if (entering(demo)) {
    fadeOutToWhite(demo.fade, noisePalette(demo.brush));
    recordStart(demo);
    // Progress starts at 300 and the ticks run on, unlike in runBrushScene.
    demo.driver.brushProgress = 300;
    selectDotPath(demo.brush);
  }
  framesUntilStepChanges(demo, [&] {
    brushColourRule(demo);
    closingFadeStep(demo.fade, demo.machine);
    brushFrame(demo);
  });
}

void runClosingScene(Demo& demo) {
  SceneContext context = sceneContext(demo);
  if (entering(demo)) beginClosingScene(demo.closing, context);
  for (;;) {
    passFramePoint(demo);
    // The scene's own test decides the end here; startStep plays no part.
    if (!closingSceneGoesOn(demo.closing, context)) break;
    closingFrame(demo.closing, context, demo.brushCanvas);
  }
}

}  // namespace retrace
