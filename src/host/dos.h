// What the program takes from its environment: memory, the IRQ hooks,
// real-mode interrupt calls, console output, the keyboard port and the exit.
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/machine.h"

namespace retrace {

// A block of at least size bytes from the low region, else from the high one;
// *failed (when given) tells whether neither had room (the result is then null).
std::uint8_t* allocate(pc::Machine& machine, std::uint32_t size, bool* failed = nullptr);
// The same for callers that cannot go on without the block: a failure prints
// a message naming what was wanted and stops the program with status 2.
std::uint8_t* allocateOrStop(pc::Machine& machine, std::uint32_t size, std::string_view what);

pc::IrqHandler getIrqHandler(pc::Machine& machine, std::uint8_t irq);
void setIrqHandler(pc::Machine& machine, std::uint8_t irq, pc::IrqHandler handler);
// Writes the real-mode callback into the 21-byte stub area, makes it the IRQ's
// real-mode vector and returns the vector that was there before.
std::uint32_t makeIrqCallback(pc::Machine& machine, std::uint8_t irq, std::uint8_t* stub, pc::IrqHandler handler);
void setRealModeIrqVector(pc::Machine& machine, std::uint8_t irq, std::uint32_t vector);
inline std::uint8_t irqVector(std::uint8_t irq) {
  return static_cast<std::uint8_t>(irq < 8 ? 0x08 + irq : 0x70 + (irq - 8));
}

void callRealModeInterrupt(pc::Machine& machine, std::uint8_t interrupt, pc::RealModeRegisters& regs);

// Shows a zero-terminated string at the text cursor (through the BIOS write-string service).
void printString(pc::Machine& machine, const char* text);

bool escPressed(pc::Machine& machine);

[[noreturn]] void exitToDos(pc::Machine& machine);

}  // namespace retrace
