/*
 * Gives the demo its operating-system services on top of the emulated machine. Memory comes from
 * two regions that only move forward: nothing here takes a block back. IRQ hooks have two sides, a
 * handler table and the real-mode vectors, each read and set separately. Stopping the program is
 * an exception carrying the exit status, so code above must let pc::ProcessExit through.
 */
#include "host/dos.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace retrace {

std::uint8_t* allocate(pc::Machine& machine, std::uint32_t size, bool* failed) {
  if (failed) *failed = false;
  pc::Machine::Region& low = machine.lowRegion;
  // The sum is made in 64 bits so a huge size cannot wrap: 0x1000 + 0xFFFFF000 stays 0x100000000
  // and fails the test. An exact fit passes. Blocks follow one another with no rounding, so their
  // alignment depends on the sizes before them.
  if (std::uint64_t{low.next} + size <= low.end) {
    std::uint8_t* block = machine.linear(low.next);
    low.next += size;
    return block;
  }
  // The low region is tried afresh on each call, so a small block can still land there after a
  // large one went high.
  pc::Machine::Region& high = machine.highRegion;
  if (std::uint64_t{high.next} + size <= high.end) {
    std::uint8_t* block = machine.highMemory() + high.next;
    high.next += size;
    return block;
  }
  if (failed) *failed = true;
  return nullptr;
}

std::uint8_t* allocateOrStop(pc::Machine& machine, std::uint32_t size, std::string_view what) {
  bool failed = false;
  std::uint8_t* block = allocate(machine, size, &failed);
  if (failed) {
    std::fprintf(stderr, "retrace: not enough memory for the %.*s (%u bytes)\n", static_cast<int>(what.size()),
                 what.data(), size);
    throw pc::ProcessExit{2};
  }
  return block;
}

pc::IrqHandler getIrqHandler(pc::Machine& machine, std::uint8_t irq) { return machine.irqHandlers[irq & 15]; }

void setIrqHandler(pc::Machine& machine, std::uint8_t irq, pc::IrqHandler handler) {
  machine.irqHandlers[irq & 15] = handler;
}

std::uint32_t makeIrqCallback(pc::Machine& machine, std::uint8_t irq, std::uint8_t* stub, pc::IrqHandler) {
  // The callback routine: save the flags, switch up to the protected-mode
  // handler, return from the interrupt. Our processor always takes the IRQ
  // in protected mode, so the routine is kept for its vector, never run.
  static constexpr std::uint8_t kRoutine[21] = {0x9C, 0x60, 0x1E, 0x06, 0xB8, 0x00, 0x00, 0xCD, 0x31, 0x90, 0x90,
                                                0x90, 0x90, 0x90, 0x90, 0x07, 0x1F, 0x61, 0x9D, 0xCF, 0x00};
  std::memcpy(stub, kRoutine, sizeof kRoutine);
  // Filled in before the copy down, so the caller's stub and the low-memory routine both carry the
  // number.
  stub[5] = irq;
  // Each IRQ has its own 32-byte slot, of which 21 are used: IRQ 3 starts 96 bytes in.
  const std::uint32_t area = pc::lowmem::kCallbackArea + (irq & 15) * 32u;
  std::memcpy(machine.linear(area), stub, sizeof kRoutine);
  const std::uint8_t vector = irqVector(irq);
  const std::uint32_t previous = machine.realModeVector(vector);
  // Segment in the upper half, offset in the lower: an area at 0x12340 gives 0x12340000.
  machine.setRealModeVector(vector, (area >> 4) << 16 | (area & 15));
  return previous;
}

void setRealModeIrqVector(pc::Machine& machine, std::uint8_t irq, std::uint32_t vector) {
  machine.setRealModeVector(irqVector(irq), vector);
}

void callRealModeInterrupt(pc::Machine& machine, std::uint8_t interrupt, pc::RealModeRegisters& regs) {
  // Any other interrupt number returns with the registers untouched.
  if (interrupt == 0x10) machine.int10(regs);
}

void printString(pc::Machine& machine, const char* text) {
  // The BIOS reads the text from low memory: copy it down first.
  const std::size_t length = std::min<std::size_t>(std::strlen(text), pc::lowmem::kTransferSize);
  std::memcpy(machine.linear(pc::lowmem::kTransferBuffer), text, length);
  pc::RealModeRegisters regs;
  // Function 3 returns the cursor's row and column in DX, which become the place to write at.
  regs.eax = 0x0300;
  regs.ebx = 0;
  callRealModeInterrupt(machine, 0x10, regs);
  const std::uint16_t position = regs.dx();
  regs = {};
  // Function 0x13 with AL = 1 moves the cursor past the text, so the next call carries on from
  // there.
  regs.eax = 0x1301;
  regs.ebx = 0x0007;
  regs.ecx = static_cast<std::uint16_t>(length);
  regs.edx = position;
  regs.es = static_cast<std::uint16_t>(pc::lowmem::kTransferBuffer >> 4);
  regs.ebp = pc::lowmem::kTransferBuffer & 15;
  callRealModeInterrupt(machine, 0x10, regs);
}

// 1 is the scan code of Esc going down; its release reads 0x81 and does not count.
bool escPressed(pc::Machine& machine) { return machine.in8(0x60) == 1; }

void exitToDos(pc::Machine&) { throw pc::ProcessExit{0}; }

}  // namespace retrace
