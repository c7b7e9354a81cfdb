/*
 * Checks memory allocation, console output, the Esc key and timer interrupts by their effects on
 * an emulated machine's memory, ports and handlers. The timer test moves virtual time by hand, so
 * its interrupt counts are exact.
 */
#include "host/dos.h"

#include <gtest/gtest.h>

#include <string>

#include "host/display.h"
#include "run/virtual_time.h"

namespace retrace {
namespace {

TEST(Allocate, LowRegionFirstThenHighThenFailure) {
  pc::MemoryLayout layout;
  layout.lowStart = 0x30000;
  // After the first 100 bytes, 63999 remain, one too few for the 64000 request.
  layout.lowEnd = 0x30000 + 63999 + 100;
  layout.highSize = 70000;
  pc::Machine machine(layout);
  std::uint8_t* small = allocate(machine, 100);
  EXPECT_EQ(small, machine.linear(0x30000));
  // Starts as true so that the check also proves a successful call clears it.
  bool failed = true;
  std::uint8_t* big = allocate(machine, 64000, &failed);  // 63999 left low: from high memory
  EXPECT_FALSE(failed);
  EXPECT_EQ(big, machine.highMemory());
  EXPECT_EQ(allocate(machine, 16), machine.linear(0x30000 + 100));  // small ones still fit low
  // High memory has 70000 - 64000 = 6000 bytes left, and low memory is too small as well.
  EXPECT_EQ(allocate(machine, 64000, &failed), nullptr);
  EXPECT_TRUE(failed);
  try {
    allocateOrStop(machine, 64000, "test block");
    ADD_FAILURE() << "no stop";
  } catch (const pc::ProcessExit& e) {
    EXPECT_EQ(e.status, 2);
  }
}

TEST(Console, PrintStringMovesTheCursorAndEchoesUtf8) {
  pc::Machine machine;
  std::string echoed;
  machine.consoleOut = [&](std::string_view t) { echoed.append(t); };
  setTextMode(machine);
  printString(machine, ".exit\r\n");
  EXPECT_EQ(machine.linear(pc::lowmem::kCursorPosition)[0], 0);  // column
  EXPECT_EQ(machine.linear(pc::lowmem::kCursorPosition)[1], 1);  // row
  EXPECT_EQ(machine.linear(pc::lowmem::kTextWindow)[0], '.');
  EXPECT_EQ(machine.linear(pc::lowmem::kTextWindow)[1], 0x07);
  printString(machine, "\xFE\xFE");
  EXPECT_EQ(echoed, ".exit\r\n\u25A0\u25A0");
  // Each cell is a character and an attribute byte, so row 1 of an 80-column screen starts at
  // offset 160.
  EXPECT_EQ(machine.linear(pc::lowmem::kTextWindow)[160], 0xFE);
  // A mode set clears the screen: what follows starts on a line of its own.
  setTextMode(machine);
  printString(machine, ".exit\r\n");
  EXPECT_EQ(echoed, ".exit\r\n\u25A0\u25A0\n.exit\r\n");
  setTextMode(machine);
  // A mode set with no text after it echoes nothing.
  EXPECT_EQ(echoed, ".exit\r\n\u25A0\u25A0\n.exit\r\n");
}

TEST(Console, FontLoadKeepsTheHeightTheRomSetChose) {
  pc::Machine machine;
  setTextModeRomFont(machine);
  EXPECT_EQ(machine.vga.charHeight(), 14);
  std::uint8_t font[4096];
  for (int i = 0; i < 4096; ++i) font[i] = static_cast<std::uint8_t>(i);
  loadTextFont(machine, font);
  EXPECT_EQ(machine.vga.charHeight(), 14);
  // The source packs 16 bytes per character while font memory spaces them 32 apart: row 3 of
  // character 65 moves from byte 1043 to 2083.
  EXPECT_EQ(machine.vga.font[65 * 32 + 3], font[65 * 16 + 3]);
}

TEST(Keyboard, EscIsSeenOnlyWhileHeld) {
  pc::Machine machine;
  EXPECT_FALSE(escPressed(machine));
  machine.keyboard.press(1);
  EXPECT_TRUE(escPressed(machine));
  machine.keyboard.release(1);
  // The release code is the press code with bit 7 set; it must not count as Esc held.
  EXPECT_EQ(machine.in8(0x60), 0x81);
  EXPECT_FALSE(escPressed(machine));
}

TEST(VirtualTimer, InterruptsArriveAtTheProgrammedRate) {
  pc::Machine machine;
  VirtualTime time(machine);
  machine.setTimeSource(&time);
  int count = 0;
  machine.irqHandlers[0] = {[](void* c) { ++*static_cast<int*>(c); }, &count};
  // Selects channel 0, low byte then high byte, as a rate generator. The bytes 0x2A and 0x01 make
  // the divisor 0x012A = 298.
  machine.out8(0x43, 0x34);
  machine.out8(0x40, 0x2A);
  machine.out8(0x40, 0x01);
  time.advanceTo(time.now() + pc::kPicosPerSecond);
  EXPECT_EQ(count, 4003);  // 1193182 / 298 = 4003.97
  // With interrupts disabled, one request waits and arrives when they are enabled again.
  machine.cli();
  // A hundredth of a second spans about 40 timer periods, yet they collapse into one pending
  // request.
  time.advanceTo(time.now() + pc::kPicosPerSecond / 100);
  EXPECT_EQ(count, 4003);
  machine.sti();
  EXPECT_EQ(count, 4004);
}

}  // namespace
}  // namespace retrace
