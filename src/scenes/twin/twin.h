// The twin windows over a generated pattern.
#pragma once

#include <cstdint>

namespace retrace {

struct Demo;

struct TwinState {};

void generateTwinImages(Demo& demo);
void selectTwinVariant(Demo& demo);
void renderTwinFrame(Demo& demo);
const std::uint8_t* twinPalette(const Demo& demo);  // 768 bytes

}  // namespace retrace
