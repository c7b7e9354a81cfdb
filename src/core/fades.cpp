/*
 * Fades palettes one step per call. A fade is set up by pointing source and target at palettes,
 * one of them the record's own white, and resetting its step; each step call then blends into
 * working and uploads colours 1 to 200. The last step uploads the target itself, and later calls
 * do nothing. The other palette is not copied, so it must stay valid until the fade ends.
 */
#include "core/fades.h"

#include "host/display.h"

namespace retrace {

// The difference wraps to 16 bits when negative, and the cast to a byte undoes the wrap. For s=63,
// t=10, n=16, k=5: -53*16 becomes 64688, shifted 2021, and 63+2021 cut to a byte is 36. The shift
// rounds towards the target.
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
  // Must follow the test for 201: clamping first would leave no value for it to turn black.
  if (v > 63) v = 63;
  return v;
}

void fadeFromWhite(FadeState& fade, const std::uint8_t* target) {
  fade.white.fill(63);
  fade.source = fade.white.data();
  fade.target = target;
  fade.step = 0;
}

void fadeOutToWhite(FadeState& fade, const std::uint8_t* source) {
  fade.white.fill(63);
  fade.source = source;
  fade.target = fade.white.data();
  fade.closingStep = 0;
}

void interpolateFade(FadeState& f) {
  // Bytes 3 to 602 are colours 1 to 200, the ones uploaded.
  for (int i = 3; i < 603; ++i) f.working[i] = interpolateByte(f.source[i], f.target[i], f.step, 5);
}

void interpolateClosingFade(FadeState& f) {
  for (int i = 0; i < 768; ++i) f.working[i] = interpolateByte(f.source[i], f.target[i], f.closingStep, 2);
}

void uploadFadePalette(const FadeState& f, pc::Machine& machine) {
  uploadPalette(machine, 1, 200, f.working.data() + 3);
}

void uploadTargetPalette(const FadeState& f, pc::Machine& machine) { uploadPalette(machine, 1, 200, f.target + 3); }

void fadeStep(FadeState& f, pc::Machine& machine) {
  // With a limit of 32, steps 0 to 31 are blended, step 0 giving the pure source, and step 32
  // uploads the target.
  if (f.step > f.stepLimit) return;
  if (f.step == f.stepLimit) {
    uploadTargetPalette(f, machine);
  } else {
    interpolateFade(f);
    uploadFadePalette(f, machine);
  }
  ++f.step;
}

// With shift 2 the target is reached at step 4; the steps up to 511 overshoot it, and step 512
// settles on white.
void closingFadeStep(FadeState& f, pc::Machine& machine) {
  if (f.closingStep > f.closingStepLimit) return;
  if (f.closingStep == f.closingStepLimit) {
    uploadTargetPalette(f, machine);
  } else {
    interpolateClosingFade(f);
    uploadFadePalette(f, machine);
  }
  ++f.closingStep;
}

}  // namespace retrace
