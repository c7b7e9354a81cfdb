// The scene drivers: prepare a scene, fade it in, render until the clock says stop.
#pragma once

#include <cstdint>

namespace retrace {

struct Demo;

struct DriverState {
  std::uint32_t startStep = 0;
  std::uint32_t startBeat = 0;
  // The brush values the drivers compute for each stroke.
  std::uint8_t brushColour = 0;
  std::uint32_t brushProgress = 0;
  std::uint32_t snakeTimeBase = 0;
};

// Each scene's driver in two halves: the preparation (the selection, the
// fade set-up, the start step), then the frame loop until the clock ends the
// slot. A run resumed at a frame point enters the loop with the preparation's
// results already in the records.
void prepareLightScene(Demo& demo);
void runLightScene(Demo& demo);
void prepareTwinWindowScene(Demo& demo);
void runTwinWindowScene(Demo& demo);
void prepareTunnelScene(Demo& demo);
void runTunnelScene(Demo& demo);
void prepareRotationScene(Demo& demo);
void runRotationScene(Demo& demo);
void prepareBrushScene(Demo& demo);
void runBrushScene(Demo& demo);
void prepareSpriteScene(Demo& demo);
void runSpriteScene(Demo& demo);
void prepareSnakeScene(Demo& demo);
void runSnakeScene(Demo& demo);
void prepareTwoLayerScene(Demo& demo);
void runTwoLayerScene(Demo& demo);
void prepareFinalBrushScene(Demo& demo);
void runFinalBrushScene(Demo& demo);
void prepareClosingScene(Demo& demo);
void runClosingScene(Demo& demo);

// The top of a frame loop: counts the frame point and tells Demo::onFramePoint
// (silent once, where a resumed run comes in).
void passFramePoint(Demo& demo);

// Polls ESC; on ESC ends the run with the abort line.
void pollAbort(Demo& demo);
// One snake time step of the driver (steps and history pushes for the elapsed ticks).
void snakeTimeStep(Demo& demo);
// The brush colour rule, the first call of every brush frame.
void brushColourRule(Demo& demo);

}  // namespace retrace
