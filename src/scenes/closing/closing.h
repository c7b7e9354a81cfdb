// The closing word on the brush canvas.
#pragma once

#include <array>
#include <cstdint>

namespace retrace {

struct Demo;

struct ClosingState {
  std::array<std::uint8_t, 3> closingColour{33, 13, 23};  // loaded into colour 1
  std::uint32_t textRow = 85;       // anchor in the canvas, before the shake
  std::uint32_t textColumn = 200;
  std::uint32_t closingTicks = 300;  // the scene runs while ticks stays at or below this
};

void runClosingScene(Demo& demo);
void drawClosingText(Demo& demo);

}  // namespace retrace
