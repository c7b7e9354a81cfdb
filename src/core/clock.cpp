#include "core/clock.h"

#include "core/demo.h"
#include "host/dos.h"
#include "music/engine.h"

namespace retrace {

namespace {

void timerEntry(void* context) { timerInterrupt(*static_cast<Demo*>(context)); }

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

void timerInterrupt(Demo& demo) {
  advanceClock(demo.clock);
  musicStep(demo.machine, demo.music);
  demo.machine.out8(0x20, 0x20);  // non-specific end of interrupt; the BIOS handler is never chained
}

void installClock(Demo& demo) {
  pc::Machine& machine = demo.machine;
  machine.cli();
  const pc::IrqHandler handler{&timerEntry, &demo};
  demo.timerHook.previousTimerHandler = getIrqHandler(machine, 0);
  setIrqHandler(machine, 0, handler);
  demo.timerHook.previousRealModeVector = makeIrqCallback(machine, 0, demo.timerHook.callbackStub.data(), handler);
  machine.out8(0x43, 0x34);  // channel 0, low then high byte, rate generator, binary
  machine.out8(0x40, kTimerDivisor & 0xFF);
  machine.out8(0x40, kTimerDivisor >> 8);
  music::resetPlayerPosition(demo.music);
  demo.clockInstalled = true;
  machine.sti();
}

void restoreClock(Demo& demo) {
  pc::Machine& machine = demo.machine;
  machine.cli();
  setRealModeIrqVector(machine, 0, demo.timerHook.previousRealModeVector);
  setIrqHandler(machine, 0, demo.timerHook.previousTimerHandler);
  machine.out8(0x43, 0x34);
  machine.out8(0x40, 0xFF);  // 65535, not the 65536 that two zero bytes would give
  machine.out8(0x40, 0xFF);
  silenceCards(demo.machine, demo.music);
  demo.clockInstalled = false;
  machine.sti();
}

}  // namespace retrace
