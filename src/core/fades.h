// Palette fades: from white into a scene's palette, and the closing flash.
#pragma once

#include <cstdint>

#include "gfx/pictures.h"

namespace retrace {

struct Demo;

struct FadeState {
  const std::uint8_t* source = nullptr;  // palette faded from
  const std::uint8_t* target = nullptr;  // palette faded to; its colours 1..200 are used
  std::uint16_t step = 0;
  std::uint16_t closingStep = 0;
  std::uint16_t stepLimit = 32;
  std::uint16_t closingStepLimit = 512;
};

// One byte of a fade: source s, target t, step n, shift k (5 fade-in, 2 closing).
std::uint8_t interpolateByte(std::uint8_t s, std::uint8_t t, std::uint16_t n, unsigned k);

void interpolateFade(Demo& demo);
void interpolateClosingFade(Demo& demo);
void uploadFadePalette(Demo& demo);
void uploadTargetPalette(Demo& demo);
void fadeStep(Demo& demo);
void closingFadeStep(Demo& demo);

}  // namespace retrace
