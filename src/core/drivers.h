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

// One driver a scene; what one scene hands to another comes in by name
// (the show table in core/show.h says which). Each prepares its scene, then
// runs its frame loop; entered with Demo::resuming set, it goes straight into
// its loop at the frame point the records were taken at.
void runLightScene(Demo& demo);
void runTwinWindowScene(Demo& demo);
void runTunnelScene(Demo& demo);
void runRotationScene(Demo& demo, const std::uint8_t* tunnelTextureB);
void runBrushScene(Demo& demo);
void runSpriteScene(Demo& demo, const std::uint8_t* pattern);
void runSnakeScene(Demo& demo);
// Runs while the step stays 0 (its slot resets the step as it begins).
void runTwoLayerScene(Demo& demo, const std::uint8_t* palette);
void runFinalBrushScene(Demo& demo);
void runClosingScene(Demo& demo);

// The top of a frame loop: counts the frame point and tells Demo::onFramePoint
// (silent once where a resumed run comes in, clearing Demo::resuming).
void passFramePoint(Demo& demo);
// Polls ESC; on ESC ends the run with the abort line.
void pollAbort(Demo& demo);
// One snake time step of the driver (steps and history pushes for the elapsed ticks).
void snakeTimeStep(Demo& demo);
// The brush colour rule, the first call of every brush frame.
void brushColourRule(Demo& demo);

}  // namespace retrace
