// Where a run that begins at an instant (--start, a seek) picks its outputs
// up, the same for every front end: the first frame is the first retrace at
// or after the instant, and the sound begins with the first sample at or
// after that frame's instant.
#pragma once

#include <cstdint>

#include "pc/machine.h"

namespace retrace {

constexpr bool isFirstFrameAtOrAfter(pc::Picos retraceAt, pc::Picos start) { return retraceAt >= start; }

// The index of the first sample (at pc::kAudioRate) at or after the instant t.
constexpr std::uint64_t firstSampleAtOrAfter(pc::Picos t) {
  return pc::mulDivUp(t, pc::kAudioRate, pc::kPicosPerSecond);
}

}  // namespace retrace
