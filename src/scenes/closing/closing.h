// The closing word, shaking on the brush scene's canvas.
#pragma once

#include <array>
#include <cstdint>

#include "scenes/scene_context.h"

namespace retrace {

struct ClosingState {
  std::array<std::uint8_t, 3> closingColour{33, 13, 23};  // loaded into colour 1
  std::uint32_t textRow = 85;                             // anchor in the canvas, before the shake
  std::uint32_t textColumn = 200;
  std::uint32_t closingTicks = 300;  // the scene runs while ticks stays at or below this
};

// The whole scene on the canvas (320x200, the brush scene's): restarts the
// tick count and shows frames until it has passed closingTicks.
void runClosingScene(const ClosingState& closing, SceneContext& context, std::uint8_t* canvas);
// The same in its parts: the colour and the tick count set, the end test,
// and one frame (with its ESC poll).
void beginClosingScene(const ClosingState& closing, SceneContext& context);
bool closingSceneGoesOn(const ClosingState& closing, const SceneContext& context);
void closingFrame(const ClosingState& closing, SceneContext& context, std::uint8_t* canvas);
// Clears the canvas and writes the word with its boxes at the anchor moved
// jitterX left and jitterY down.
void drawClosingText(const ClosingState& closing, std::uint8_t* canvas, std::uint32_t jitterX, std::uint32_t jitterY);

}  // namespace retrace
