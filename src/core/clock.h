// The demo clock: one timer interrupt at 4003.97 Hz drives pictures and music.
#pragma once

#include <array>
#include <cstdint>

#include "core/demo_clock.h"
#include "music/music.h"
#include "pc/machine.h"

namespace retrace {

// What the timer interrupt runs on: the clock and the music, on one machine.
struct TimerTarget {
  pc::Machine* machine = nullptr;
  DemoClock* clock = nullptr;
  MusicState* music = nullptr;
};

struct TimerHook {
  pc::IrqHandler previousTimerHandler{};
  std::uint32_t previousRealModeVector = 0;
  std::array<std::uint8_t, 21> callbackStub{};
  TimerTarget target;      // the interrupt's context while the hook is in
  bool installed = false;  // between installClock and restoreClock
};

// Hooks the timer interrupt (the clock, then the music, every interrupt) and
// sets the timer to its rate.
void installClock(pc::Machine& machine, TimerHook& hook, DemoClock& clock, MusicState& music);
// Puts the previous handler and the timer's rate back and silences the cards.
void restoreClock(pc::Machine& machine, TimerHook& hook, MusicState& music);
void timerInterrupt(pc::Machine& machine, DemoClock& clock, MusicState& music);
// The clock part of the interrupt alone (no music), for tests and tools.
void advanceClock(DemoClock& clock);

}  // namespace retrace
