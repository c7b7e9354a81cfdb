/*
 * Drives the display through BIOS interrupt 0x10 and the VGA ports. probeVesa collects the
 * supported modes, and setMode searches that list when the request carries no mode number, so
 * probing has to come first for such a request. Both query modes through readModeInfo, which
 * overwrites modeInfo and screen every time; the two describe the last mode asked about, not
 * necessarily the one on show. The text, font, retrace and palette functions keep no state in
 * Display.
 */
#include "host/display.h"

#include <cstring>

#include "host/dos.h"

namespace retrace {

namespace {

constexpr std::uint16_t kInputStatus1 = 0x3DA;
constexpr std::uint8_t kRetraceBit = 0x08;

// Splits a linear address for a real-mode call: 0x12345 becomes segment 0x1234, offset 5. It holds
// for addresses below 1 MB, as the cast drops higher bits.
std::uint16_t segmentOf(std::uint32_t linear) { return static_cast<std::uint16_t>(linear >> 4); }
std::uint16_t offsetOf(std::uint32_t linear) { return static_cast<std::uint16_t>(linear & 15); }

// Built byte by byte, so the value is little-endian and the pointer needs no alignment: 0x34, 0x12
// gives 0x1234.
std::uint16_t word(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t dword(const std::uint8_t* p) { return std::uint32_t{word(p)} | std::uint32_t{word(p + 2)} << 16; }
// A far pointer (offset, then segment) as a linear address.
std::uint32_t farToLinear(const std::uint8_t* p) { return (std::uint32_t{word(p + 2)} << 4) + word(p); }

}  // namespace

void probeVesa(pc::Machine& machine, Display& display) {
  pc::RealModeRegisters regs;
  regs.eax = 0x4F00;
  regs.es = segmentOf(pc::lowmem::kVesaInfoBuffer);
  regs.edi = offsetOf(pc::lowmem::kVesaInfoBuffer);
  callRealModeInterrupt(machine, 0x10, regs);
  // A nonzero AH means the call failed; the display then keeps what it had.
  if (regs.ah() != 0) return;

  const std::uint8_t* info = machine.linear(pc::lowmem::kVesaInfoBuffer);
  const std::uint32_t oem = farToLinear(info + 0x06);
  std::uint32_t list = farToLinear(info + 0x0E);
  display.vesaInfo.oemString = oem < pc::lowmem::kSize ? machine.linear(oem) : nullptr;
  const std::uint8_t* oemText = display.vesaInfo.oemString;
  const bool secondList = oemText && (oemText[0] == 'S' || oemText[1] == '3');
  bool terminatorSeen = false;
  // The list lies in the first megabyte; a BIOS that forgets its terminator
  // is stopped at the end of it.
  while (list + 1 < pc::lowmem::kSize) {
    const std::uint16_t mode = word(machine.linear(list));
    list += 2;
    if (mode == 0xFFFF) {
      // With secondList set, the first 0xFFFF is stepped over and the words after it are read as
      // more modes, until the next 0xFFFF.
      if (!terminatorSeen && secondList) {
        terminatorSeen = true;
        continue;
      }
      break;
    }
    readModeInfo(machine, display, mode);
    // A full list drops further modes, which also keeps the 8-bit count from wrapping.
    if (display.modeInfo.modeSupported && display.vesaInfo.modeCount < display.vesaInfo.modeList.size()) {
      display.vesaInfo.modeList[display.vesaInfo.modeCount++] = mode;
    }
  }
}

// Has the BIOS describe one mode in a low-memory block, then copies the fields out, since the next
// query reuses the block.
void readModeInfo(pc::Machine& machine, Display& display, std::uint16_t mode) {
  pc::RealModeRegisters regs;
  regs.eax = 0x4F01;
  regs.ecx = mode;
  regs.es = segmentOf(pc::lowmem::kVesaModeBuffer);
  regs.edi = offsetOf(pc::lowmem::kVesaModeBuffer);
  callRealModeInterrupt(machine, 0x10, regs);
  const std::uint8_t* block = machine.linear(pc::lowmem::kVesaModeBuffer);
  ModeInfo& info = display.modeInfo;
  const std::uint16_t attributes = word(block + 0x00);
  // Bit 0 of the attributes marks a mode the hardware supports, bit 7 one with a linear frame
  // buffer.
  info.modeSupported = (attributes & 0x01) != 0;
  info.hasLinearFrameBuffer = (attributes & 0x80) != 0;
  info.bytesPerLine = word(block + 0x10);
  info.width = word(block + 0x12);
  info.height = word(block + 0x14);
  info.bitsPerPixel = block[0x19];
  info.frameBuffer = machine.physical(dword(block + 0x28));
  // The screen follows every query, so when setMode's search stops at a match, screen already
  // belongs to that mode.
  display.screen.frameBuffer = info.frameBuffer;
  display.screen.bytesPerLine = info.bytesPerLine;
}

// Tries the two 320-wide 8-bit sizes first, through mode 13h and whatever modeNumber says; then an
// explicit mode number; then a search of the probed list. On false, displayError holds the reason.
bool setMode(pc::Machine& machine, Display& display, const ModeRequest& request) {
  display.displayError = kDisplayOk;
  const std::uint8_t bits = static_cast<std::uint8_t>(request.bitsPerPixel);
  if (request.width == 320 && request.height == 200 && bits == 8) {
    pc::RealModeRegisters regs;
    regs.eax = 0x0013;
    callRealModeInterrupt(machine, 0x10, regs);
    // 0xE3: mode 13h's 0x63 with the vertical sync negative, the 480-line monitor setting.
    machine.out8(0x3C2, 0xE3);
    display.screen = {machine.physical(pc::lowmem::kGraphicsWindow), 320};
    return true;
  }
  if (request.width == 320 && request.height == 100 && bits == 8) {
    pc::RealModeRegisters regs;
    regs.eax = 0x0013;
    callRealModeInterrupt(machine, 0x10, regs);
    machine.out8(0x3D4, 9);
    const std::uint8_t maxScanLine = machine.in8(0x3D5);
    // The low five bits hold the scan lines per row less one. Mode 13h shows 400 lines, so 3 gives
    // 400 / 4 = 100 rows; the upper three bits have other uses and are kept, as in 0x41 becoming
    // 0x43.
    machine.out8(0x3D5, static_cast<std::uint8_t>((maxScanLine & 0xE0) | 3));
    display.screen = {machine.physical(pc::lowmem::kGraphicsWindow), 320};
    return true;
  }
  std::uint16_t mode = static_cast<std::uint16_t>(request.modeNumber);
  if (mode != 0) {
    readModeInfo(machine, display, mode);
    if (!display.modeInfo.modeSupported) {
      display.displayError = kModeNotSupported;
      return false;
    }
  } else {
    bool found = false;
    // The first match in the BIOS's own order wins; an empty list ends in kNoMatchingMode.
    for (std::uint8_t i = 0; i < display.vesaInfo.modeCount && !found; ++i) {
      readModeInfo(machine, display, display.vesaInfo.modeList[i]);
      const ModeInfo& info = display.modeInfo;
      found = info.height == request.height && info.width == request.width && info.bitsPerPixel == bits &&
              info.hasLinearFrameBuffer && (request.bytesPerLine == 0 || info.bytesPerLine == request.bytesPerLine);
      if (found) mode = display.vesaInfo.modeList[i];
    }
    if (!found) {
      display.displayError = kNoMatchingMode;
      return false;
    }
  }
  pc::RealModeRegisters regs;
  regs.eax = 0x4F02;
  // Bit 14 asks for the linear frame buffer: mode 0x101 is set as 0x4101.
  regs.ebx = mode + 0x4000u;
  callRealModeInterrupt(machine, 0x10, regs);
  if (regs.ah() != 0) {
    // modeInfo and screen already describe the refused mode here, so a caller must check the
    // result before drawing.
    display.displayError = kBiosRefusedMode;
    return false;
  }
  return true;
}

void setTextMode(pc::Machine& machine) {
  pc::RealModeRegisters regs;
  regs.eax = 0x0003;
  callRealModeInterrupt(machine, 0x10, regs);
}

void setTextModeRomFont(pc::Machine& machine) {
  // The mode comes first, because setting a text mode loads the BIOS's default font.
  setTextMode(machine);
  pc::RealModeRegisters regs;
  regs.eax = 0x1111;
  regs.ebx = 0x0800;  // BH = 8, BL = block 0
  regs.ecx = 256;
  regs.edx = 0;
  callRealModeInterrupt(machine, 0x10, regs);
}

void loadTextFont(pc::Machine& machine, const std::uint8_t* font) {
  // 256 glyphs of 16 bytes make the 4096, all of which the caller must supply. They are copied
  // down because the BIOS can only reach them through a real-mode address.
  std::memcpy(machine.linear(pc::lowmem::kTransferBuffer), font, 4096);
  pc::RealModeRegisters regs;
  regs.eax = 0x1100;
  regs.ebx = 0x1000;  // BH = 16 bytes a glyph, BL = block 0
  regs.ecx = 256;
  regs.edx = 0;
  regs.es = segmentOf(pc::lowmem::kTransferBuffer);
  regs.ebp = offsetOf(pc::lowmem::kTransferBuffer);
  callRealModeInterrupt(machine, 0x10, regs);
}

// Returns as a retrace ends. The first loop is passed at once when a retrace is already running;
// the second makes sure that two calls in a row wait for two different retraces.
void waitRetrace(pc::Machine& machine) {
  while ((machine.in8(kInputStatus1) & kRetraceBit) == 0) {
  }
  while ((machine.in8(kInputStatus1) & kRetraceBit) != 0) {
  }
}

void uploadPalette(pc::Machine& machine, std::uint8_t first, std::uint32_t count, const std::uint8_t* rgb) {
  for (std::uint32_t i = 0; i < count; ++i) {
    // The index is written for each colour and wraps at 256: first = 250 with count = 10 sets 250
    // to 255, then 0 to 3. The three components must follow it in red, green, blue order.
    machine.out8(0x3C8, static_cast<std::uint8_t>(first + i));
    machine.out8(0x3C9, rgb[i * 3]);
    machine.out8(0x3C9, rgb[i * 3 + 1]);
    machine.out8(0x3C9, rgb[i * 3 + 2]);
  }
}

}  // namespace retrace
