// The brush sketches over flickering static.
#pragma once

#include <cstdint>

namespace retrace {

struct Demo;

struct BrushState {
  std::uint8_t* canvas = nullptr;  // 64000 bytes; the closing scene draws on it too
};

void generateBrushCanvas(Demo& demo);
void selectDotPath(Demo& demo);
void updateNoise(Demo& demo);
void drawStroke(Demo& demo);
void presentCanvas(Demo& demo);
const std::uint8_t* noisePalette(const Demo& demo);  // 768 bytes

}  // namespace retrace
