// The pulsing words over a three-window interference.
#pragma once

#include <cstdint>

namespace retrace {

struct Demo;

struct SpriteState {};

void selectTones(Demo& demo);
void renderSpriteFrame(Demo& demo);
// The selected tone palette as a fade target: at least 771 readable bytes
// (the second rotation scene reads it from its second colour on).
const std::uint8_t* selectedTones(const Demo& demo);

}  // namespace retrace
