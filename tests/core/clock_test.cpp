/*
 * Drives the demo's clock one timer interrupt at a time and checks what it counts. Interrupts
 * gather into ticks, and beats and scene steps advance on multiples of the running tick count, not
 * a set time after their own last change. The early tests call the clock directly and sometimes
 * set its counters by hand; the last one hooks it into a simulated PC, delivers interrupts through
 * the machine and then unhooks it.
 */
#include "core/clock.h"

#include <gtest/gtest.h>

#include "core/demo.h"
#include "host/dos.h"

namespace retrace {
namespace {

void interrupts(DemoClock& clock, int n) {
  for (int i = 0; i < n; ++i) advanceClock(clock);
}

TEST(DemoClock, TwentySevenInterruptsMakeATick) {
  DemoClock clock;
  interrupts(clock, 26);
  EXPECT_EQ(clock.ticks.load(), 0u);
  interrupts(clock, 1);
  EXPECT_EQ(clock.ticks.load(), 1u);
  EXPECT_EQ(clock.subTicks.load(), 0u);
}

TEST(DemoClock, StepsAndBeatsFollowTheRunningTickCount) {
  DemoClock clock;
  clock.ticksPerStep = kTicksPerStep;
  interrupts(clock, 27 * 27);
  EXPECT_EQ(clock.beat.load(), 1u);
  interrupts(clock, 27);
  EXPECT_EQ(clock.beat.load(), 2u);  // at tick 28
  interrupts(clock, 27 * (567 - 28));
  EXPECT_EQ(clock.sceneStep.load(), 1u);
  interrupts(clock, 27);
  EXPECT_EQ(clock.sceneStep.load(), 2u);  // at tick 568

  // Both advance on the tick 3976 = 7 x 568 = 142 x 28.
  clock.ticks = 3975;
  // Setting ticks by hand leaves the other counters as they were, so the test compares with saved
  // values: sceneStep goes from 2 to 3 here, not to 7. The sub-tick count is 0 after whole ticks,
  // so 27 interrupts reach 3976 exactly.
  const std::uint32_t step = clock.sceneStep, beat = clock.beat;
  interrupts(clock, 27);
  EXPECT_EQ(clock.sceneStep.load(), step + 1);
  EXPECT_EQ(clock.beat.load(), beat + 1);

  // A sceneStep reset to 0 advances at the next multiple of 568 of the running ticks.
  clock.ticks = 600;
  clock.sceneStep = 0;
  // 535 ticks lead from 600 to 1135, one short of 2 x 568. The reset step thus lasts 536 ticks,
  // not a full 568.
  interrupts(clock, 27 * (1136 - 600 - 1));
  EXPECT_EQ(clock.sceneStep.load(), 0u);
  interrupts(clock, 27);
  EXPECT_EQ(clock.sceneStep.load(), 1u);
}

TEST(DemoClock, InstallAndRestoreLeaveTheMachineAsItWas) {
  pc::Machine machine;
  Demo demo(machine);
  const pc::IrqHandler bios = getIrqHandler(machine, 0);
  const std::uint32_t vector = machine.realModeVector(0x08);
  installClock(machine, demo.timerHook, demo.clock, demo.music);
  // The PC's timer runs at 1,193,182 Hz, so a divisor of 298 gives about 4004 interrupts a second,
  // and 27 to a tick make about 148 ticks a second.
  EXPECT_EQ(machine.pit.divisor(), 298u);
  EXPECT_EQ(machine.pit.modeByte, 0x34);
  EXPECT_NE(getIrqHandler(machine, 0), bios);
  EXPECT_NE(machine.realModeVector(0x08), vector);
  EXPECT_TRUE(machine.interruptsEnabled());

  // The hooked handler advances the clock and acknowledges the controller; the BIOS count stands still.
  const std::uint64_t eoi = machine.pic.eoiCount;
  const std::uint32_t biosTicks = machine.read32(pc::lowmem::kBiosTickCount);
  for (int i = 0; i < 27; ++i) machine.deliverTimerInterrupt();
  EXPECT_EQ(demo.clock.ticks.load(), 1u);
  EXPECT_EQ(machine.pic.eoiCount - eoi, 27u);
  EXPECT_EQ(machine.read32(pc::lowmem::kBiosTickCount), biosTicks);

  restoreClock(machine, demo.timerHook, demo.music);
  EXPECT_EQ(machine.pit.divisor(), 65535u);
  EXPECT_EQ(getIrqHandler(machine, 0), bios);
  EXPECT_EQ(machine.realModeVector(0x08), vector);
  // With the BIOS handler back, a single interrupt must move the BIOS count that stood still
  // through the 27 before.
  machine.deliverTimerInterrupt();
  EXPECT_EQ(machine.read32(pc::lowmem::kBiosTickCount), biosTicks + 1);
}

}  // namespace
}  // namespace retrace
