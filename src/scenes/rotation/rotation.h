// The rotating picture and the two-layer rotation under the text mask.
#pragma once

#include <cstdint>

namespace retrace {

struct Demo;

struct RotationState {
  std::uint8_t overlayMaskOn = 0;
};

void setUpRotationScenes(Demo& demo);
void selectRotationTexture(Demo& demo);
const std::uint8_t* rotationScenePalette(const Demo& demo);  // 768 bytes
void selectStarTexture(Demo& demo);  // the second scene's texture
void renderRotation(Demo& demo);
void stampJitterWord(Demo& demo);
void renderSecondLayer(Demo& demo);
void presentRotation(Demo& demo);

}  // namespace retrace
