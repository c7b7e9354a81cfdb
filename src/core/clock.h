// The demo clock: one timer interrupt at 4003.97 Hz drives pictures and music.
#pragma once

#include <array>
#include <cstdint>

#include "core/demo_clock.h"
#include "pc/machine.h"

namespace retrace {

struct Demo;

struct TimerHook {
  pc::IrqHandler previousTimerHandler{};
  std::uint32_t previousRealModeVector = 0;
  std::array<std::uint8_t, 21> callbackStub{};
};

void installClock(Demo& demo);
void restoreClock(Demo& demo);
void timerInterrupt(Demo& demo);
// The clock part of the interrupt alone (no music), for tests and tools.
void advanceClock(DemoClock& clock);

}  // namespace retrace
