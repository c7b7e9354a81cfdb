#include "core/fades.h"

#include "core/demo.h"

namespace retrace {

std::uint8_t interpolateByte(std::uint8_t s, std::uint8_t t, std::uint16_t n, unsigned k) {
  std::uint8_t v;
  if (t >= s) {
    const std::uint16_t q = static_cast<std::uint16_t>(static_cast<std::uint16_t>(s - t) * n) >> k;
    v = static_cast<std::uint8_t>(s - q);
  } else {
    const std::uint16_t q = static_cast<std::uint16_t>(static_cast<std::uint16_t>(t - s) * n) >> k;
    v = static_cast<std::uint8_t>(s + q);
  }
  // The closing fade runs far past its target on purpose: past 63 the colour
  // shows white, from 201 black, and after the wrap it climbs again. The
  // flash is the effect.
  if (v >= 201) v = 0;
  if (v > 63) v = 63;
  return v;
}

void interpolateFade(Demo& demo) {
  const FadeState& f = demo.fade;
  for (int i = 3; i < 603; ++i) demo.fadePalette[i] = interpolateByte(f.source[i], f.target[i], f.step, 5);
}

void interpolateClosingFade(Demo& demo) {
  const FadeState& f = demo.fade;
  for (int i = 0; i < 768; ++i) demo.fadePalette[i] = interpolateByte(f.source[i], f.target[i], f.closingStep, 2);
}

void uploadFadePalette(Demo& demo) { uploadPalette(demo.machine, 1, 200, demo.fadePalette.data() + 3); }

void uploadTargetPalette(Demo& demo) { uploadPalette(demo.machine, 1, 200, demo.fade.target + 3); }

void fadeStep(Demo& demo) {
  FadeState& f = demo.fade;
  if (f.step > f.stepLimit) return;
  if (f.step == f.stepLimit) {
    uploadTargetPalette(demo);
  } else {
    interpolateFade(demo);
    uploadFadePalette(demo);
  }
  ++f.step;
}

void closingFadeStep(Demo& demo) {
  FadeState& f = demo.fade;
  if (f.closingStep > f.closingStepLimit) return;
  if (f.closingStep == f.closingStepLimit) {
    uploadTargetPalette(demo);
  } else {
    interpolateClosingFade(demo);
    uploadFadePalette(demo);
  }
  ++f.closingStep;
}

}  // namespace retrace
