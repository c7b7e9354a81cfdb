// The light over three reliefs: relief generation at start-up and the frame.
#pragma once

#include <cstdint>

namespace retrace {

struct Demo;

struct LightState {
  std::uint8_t lightShift = 0;  // 2 for the first showing, 3 after (set by the sequence)
};

void generateReliefs(Demo& demo);
void selectRelief(Demo& demo);
void renderLightFrame(Demo& demo);
// The light palette, uploaded directly (colours 0..199) at the start of each showing.
const std::uint8_t* lightPalette(const Demo& demo);

}  // namespace retrace
