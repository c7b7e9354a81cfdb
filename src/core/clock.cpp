#include "core/clock.h"

#include "host/dos.h"
#include "music/engine.h"

namespace retrace {

namespace {

void timerEntry(void* context) {
  const TimerTarget& target = *static_cast<const TimerTarget*>(context);
  timerInterrupt(*target.machine, *target.clock, *target.music);
}

}  // namespace

void advanceClock(DemoClock& clock) {
  // The main flow may reset ticks, sceneStep and beat at any moment; atomic
  // increments keep such a reset from being lost (it shifts a boundary by at
  // most one tick).
  std::uint32_t sub = clock.subTicks.load(std::memory_order_relaxed) + 1;
  if (sub == kInterruptsPerTick) {
    sub = 0;
    const std::uint32_t ticks = clock.ticks.fetch_add(1, std::memory_order_relaxed) + 1;
    const std::uint32_t perStep = clock.ticksPerStep.load(std::memory_order_relaxed);
    if (perStep != 0 && ticks % perStep == 0) clock.sceneStep.fetch_add(1, std::memory_order_relaxed);
    if (ticks % kTicksPerBeat == 0) clock.beat.fetch_add(1, std::memory_order_relaxed);
  }
  clock.subTicks.store(sub, std::memory_order_relaxed);
}

void timerInterrupt(pc::Machine& machine, DemoClock& clock, MusicState& music) {
  advanceClock(clock);
  musicStep(machine, music);
  machine.out8(0x20, 0x20);  // non-specific end of interrupt; the BIOS handler is never chained
}

void installClock(pc::Machine& machine, TimerHook& hook, DemoClock& clock, MusicState& music) {
  machine.cli();
  hook.target = TimerTarget{&machine, &clock, &music};
  const pc::IrqHandler handler{&timerEntry, &hook.target};
  hook.previousTimerHandler = getIrqHandler(machine, 0);
  setIrqHandler(machine, 0, handler);
  hook.previousRealModeVector = makeIrqCallback(machine, 0, hook.callbackStub.data(), handler);
  machine.out8(0x43, 0x34);  // channel 0, low then high byte, rate generator, binary
  machine.out8(0x40, kTimerDivisor & 0xFF);
  machine.out8(0x40, kTimerDivisor >> 8);
  music::resetPlayerPosition(music);
  hook.installed = true;
  machine.sti();
}

void restoreClock(pc::Machine& machine, TimerHook& hook, MusicState& music) {
  machine.cli();
  setRealModeIrqVector(machine, 0, hook.previousRealModeVector);
  setIrqHandler(machine, 0, hook.previousTimerHandler);
  machine.out8(0x43, 0x34);
  machine.out8(0x40, 0xFF);  // 65535, not the 65536 that two zero bytes would give
  machine.out8(0x40, 0xFF);
  silenceCards(machine, music);
  hook.installed = false;
  machine.sti();
}

}  // namespace retrace
