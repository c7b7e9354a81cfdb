// The show as one table: the opening, then the fifteen scenes in their order.
// runDemo walks it row by row: it tells Demo::onSlot the row's slot, runs the
// row's preparation (the clear between scenes and whatever that slot sets
// before its driver), then the driver until the demo clock ends the slot.
// What a scene hands to a later one is named here, in the row that takes it.
#pragma once

#include <array>
#include <cstddef>

#include "core/demo.h"
#include "core/drivers.h"

namespace retrace {

struct ShowRow {
  unsigned slot;                // its place in the show, 0 (the opening) to 15
  const char* name;             // as the hosts show it
  void (*prepare)(Demo& demo);  // before the driver; none where the slot goes straight on
  void (*driver)(Demo& demo);
};

// The start-up on the text screen (the start line, the precalculations, the
// music); then the graphics mode and the clock set up, the opening's lines
// and titles, and the titles held.
void startUp(Demo& demo);
void runOpening(Demo& demo);
// Clears the scene window on the screen and the back buffer.
void clearBetweenScenes(Demo& demo);

inline constexpr std::array<ShowRow, 16> kShow{{
    {0, "opening", startUp, runOpening},
    {1, "light",
     [](Demo& d) {
       clearBetweenScenes(d);
       d.light.lightShift = 2;
     },
     runLightScene},
    {2, "twin windows", clearBetweenScenes, runTwinWindowScene},
    {3, "tunnel", clearBetweenScenes, runTunnelScene},
    {4, "rotation", clearBetweenScenes, [](Demo& d) { runRotationScene(d, d.tunnel.textureB); }},
    {5, "brush", clearBetweenScenes, runBrushScene},
    // The pattern is the one the twin scene showed last.
    {6, "sprites", clearBetweenScenes, [](Demo& d) { runSpriteScene(d, d.twin.currentImage); }},
    // The snake counts its eight steps from 1 and its time from now.
    {7, "snake",
     [](Demo& d) {
       clearBetweenScenes(d);
       d.clock.sceneStep.store(1);
       d.driver.snakeTimeBase = d.clock.now();
       d.snake.snakePhaseFlags.fill(0);
     },
     runSnakeScene},
    // The mask over the second layer; the step starts again from 0 and the
    // scene runs while it stays there. Scene colour i fades to colour i + 1
    // of the tone palette the sprite scene chose.
    {8, "two layers",
     [](Demo& d) {
       clearBetweenScenes(d);
       d.rotation.overlayMaskOn = 1;
       d.clock.sceneStep.store(0);
     },
     [](Demo& d) { runTwoLayerScene(d, selectedTones(d.sprites) + 3); }},
    // The later showings of the light are a step brighter.
    {9, "light",
     [](Demo& d) {
       clearBetweenScenes(d);
       d.light.lightShift = 3;
     },
     runLightScene},
    {10, "brush", clearBetweenScenes, runBrushScene},
    {11, "twin windows", clearBetweenScenes, runTwinWindowScene},
    {12, "tunnel", clearBetweenScenes, runTunnelScene},
    {13, "light", clearBetweenScenes, runLightScene},
    {14, "final brush", clearBetweenScenes, runFinalBrushScene},
    // Straight on from the flash, no clear.
    {15, "closing", nullptr, runClosingScene},
}};

inline constexpr unsigned kSlotCount = kShow.size();

constexpr bool rowsInSlotOrder() {
  for (std::size_t i = 0; i < kShow.size(); ++i)
    if (kShow[i].slot != i) return false;
  return true;
}
static_assert(rowsInSlotOrder(), "row i of the show is slot i");

// The name of a slot as the hosts show it ("?" past the end).
constexpr const char* slotName(unsigned slot) { return slot < kSlotCount ? kShow[slot].name : "?"; }

}  // namespace retrace
