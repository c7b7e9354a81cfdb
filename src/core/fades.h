// Palette fades: from white into a scene's palette, and the closing flash.
#pragma once

#include <cstdint>

#include "gfx/pictures.h"
#include "pc/machine.h"

namespace retrace {

struct FadeState {
  const std::uint8_t* source = nullptr;  // palette faded from
  const std::uint8_t* target = nullptr;  // palette faded to; its colours 1..200 are used
  std::uint16_t step = 0;
  std::uint16_t closingStep = 0;
  std::uint16_t stepLimit = 32;
  std::uint16_t closingStepLimit = 512;
  Palette white{};    // all 63: the palette a scene fades in from, and the closing flash's target
  Palette working{};  // the colours of the step in hand
};

// One byte of a fade: source s, target t, step n, shift k (5 fade-in, 2 closing).
std::uint8_t interpolateByte(std::uint8_t s, std::uint8_t t, std::uint16_t n, unsigned k);

// A fade from white into target, from its first step.
void fadeFromWhite(FadeState& fade, const std::uint8_t* target);
// The closing flash: from source out to white, from its first step.
void fadeOutToWhite(FadeState& fade, const std::uint8_t* source);

void interpolateFade(FadeState& fade);
void interpolateClosingFade(FadeState& fade);
void uploadFadePalette(const FadeState& fade, pc::Machine& machine);
void uploadTargetPalette(const FadeState& fade, pc::Machine& machine);
void fadeStep(FadeState& fade, pc::Machine& machine);
void closingFadeStep(FadeState& fade, pc::Machine& machine);

}  // namespace retrace
