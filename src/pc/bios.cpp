// Interrupt 10h of our virtual VGA: the functions the demo uses.
#include <algorithm>
#include <cstring>
#include <string>

#include "pc/machine.h"

namespace retrace::pc {

namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;

// Real-mode addressing: the segment counts 16-byte paragraphs, so 1234h:0010h is linear 12350h.
std::uint8_t* farPointer(Machine& machine, std::uint16_t segment, std::uint16_t offset) {
  return machine.linear((std::uint32_t{segment} << 4) + offset);
}

// Blanks the 2000 visible cells to light grey on black; the cursor is left to the caller.
void clearText(Machine& machine) {
  std::uint8_t* text = machine.linear(lowmem::kTextWindow);
  for (int i = 0; i < kColumns * kRows; ++i) {
    text[i * 2] = ' ';
    text[i * 2 + 1] = 0x07;
  }
}

// Font slots are 32 bytes whatever the glyph height, so each is zeroed first, or rows of a taller
// old glyph would remain below a shorter new one. Loading stops at slot 255: first = 250 with
// count = 10 loads six glyphs.
void loadGlyphs(Machine& machine, const std::uint8_t* source, unsigned bytesPerGlyph, unsigned first, unsigned count) {
  for (unsigned g = 0; g < count && first + g < 256; ++g) {
    std::uint8_t* glyph = &machine.vga.font[(first + g) * 32u];
    std::memset(glyph, 0, 32);
    std::memcpy(glyph, source + g * bytesPerGlyph, std::min(bytesPerGlyph, 32u));
  }
}

void loadRomFont(Machine& machine, unsigned height) {
  const std::uint8_t* rom = romFont8x16();
  for (unsigned g = 0; g < 256; ++g) {
    std::uint8_t* glyph = &machine.vga.font[g * 32u];
    std::memset(glyph, 0, 32);
    if (height == 16) {
      std::memcpy(glyph, rom + g * 16u, 16);
    } else {
      std::memcpy(glyph, rom + g * 16u + 1, 14);  // the 8x14 set drops the top and bottom rows
    }
  }
}

// CRTC register 9 holds the height less one in its low five bits, which Vga::charHeight reads
// back; the top three bits have other uses and are kept. From 4Fh, a height of 14 gives 4Dh.
void setCharHeight(Machine& machine, unsigned height) {
  machine.vga.crtc[9] = static_cast<std::uint8_t>((machine.vga.crtc[9] & 0xE0) | ((height - 1) & 0x1F));
}

// Components are 6-bit, as the DAC stores them. Colours 0 to 15 are the text colours, 16 to 31 a
// grey ramp (i = 1 gives 4, i = 15 gives 63), and the rest stay black.
void defaultGraphicsPalette(Vga& vga) {
  static constexpr std::uint8_t kCga[16][3] = {
      {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
      {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63}, {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  vga.dac.fill(0);
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) vga.dac[i * 3 + c] = kCga[i][c];
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) vga.dac[(16 + i) * 3 + c] = static_cast<std::uint8_t>(i * 63 / 15);
}

// AH = 00h: set the text mode (03h) or the 320x200 graphics mode (13h); bit 7
// of AL keeps the memory as it is.
void setVideoMode(Machine& machine, RealModeRegisters& regs) {
  Vga& vga = machine.vga;
  const std::uint8_t mode = regs.al() & 0x7F;
  const bool clear = (regs.al() & 0x80) == 0;
  if (mode == 0x03) {
    if (clear) clearText(machine);
    // The flag is set before the callback so that a second clear in a row adds no further newline.
    if (clear && !machine.consoleAtLineStart) {
      // The screen is cleared: the console's copy on standard output starts a new line.
      machine.consoleAtLineStart = true;
      if (machine.consoleOut) machine.consoleOut("\n");
    }
    loadRomFont(machine, 16);
    // The low five bits are 15, matching the 16-row font just loaded.
    vga.crtc[9] = 0x4F;
    vga.miscOutput = 0x67;
    // The cursor goes home even when bit 7 kept the text.
    machine.linear(lowmem::kCursorPosition)[0] = 0;
    machine.linear(lowmem::kCursorPosition)[1] = 0;
    *machine.linear(lowmem::kVideoMode) = 0x03;
    // The frame origin moves before the time source is told, so whatever it asks the VGA from the
    // notification already follows the new timing.
    vga.setMode(DisplayMode::Text80x25, machine.time().now());
    machine.time().displayModeChanged();
  } else if (mode == 0x13) {
    // Clears the whole 64 KiB window, beyond the 64000 bytes that show.
    if (clear) std::memset(machine.linear(lowmem::kGraphicsWindow), 0, 0x10000);
    defaultGraphicsPalette(vga);
    // The low five bits are 1: each pixel row covers two scan lines, so 200 rows fill the 400
    // visible lines.
    vga.crtc[9] = 0x41;
    vga.miscOutput = 0x63;
    *machine.linear(lowmem::kVideoMode) = 0x13;
    vga.setMode(DisplayMode::Graphics320x200, machine.time().now());
    machine.time().displayModeChanged();
  }
}

// AH = 02h: set the cursor position (DL column, DH row).
void setCursor(Machine& machine, RealModeRegisters& regs) {
  machine.linear(lowmem::kCursorPosition)[0] = regs.dl();
  machine.linear(lowmem::kCursorPosition)[1] = regs.dh();
}

// AH = 03h: read the cursor position and shape.
void readCursor(Machine& machine, RealModeRegisters& regs) {
  regs.setDx(static_cast<std::uint16_t>(machine.linear(lowmem::kCursorPosition)[1] << 8 |
                                        machine.linear(lowmem::kCursorPosition)[0]));
  // The shape is a constant, since no cursor shape is kept anywhere.
  regs.setCx(0x0607);
}

// AH = 0Fh: the current mode and the columns.
void readMode(Machine& machine, RealModeRegisters& regs) {
  // In text mode this is 5003h: 80 columns in AH, mode 3 in AL.
  regs.setAx(static_cast<std::uint16_t>(kColumns << 8 | *machine.linear(lowmem::kVideoMode)));
}

// AH = 11h: the character generator: load glyphs from ES:BP, or a ROM font
// of 14 or 16 rows; the 1xh forms also set the character height.
void characterGenerator(Machine& machine, RealModeRegisters& regs) {
  switch (regs.al()) {
    case 0x00:
    case 0x10:
      // BH is the bytes per glyph, DX the first character and CX the count.
      loadGlyphs(machine, farPointer(machine, regs.es, regs.bp()), regs.bh(), regs.dx(), regs.cx());
      // Without this step form 00h changes only the glyph data, and the rows shown per character
      // stay as they were.
      if (regs.al() == 0x10) setCharHeight(machine, regs.bh());
      break;
    case 0x01:
    case 0x11:
      loadRomFont(machine, 14);
      if (regs.al() == 0x11) setCharHeight(machine, 14);
      break;
    case 0x04:
    case 0x14:
      loadRomFont(machine, 16);
      if (regs.al() == 0x14) setCharHeight(machine, 16);
      break;
    default: break;
  }
}

}  // namespace

// Functions not listed return with the registers and the machine unchanged.
void VideoBios::call(Machine& machine, RealModeRegisters& regs) {
  switch (regs.ah()) {
    case 0x00: setVideoMode(machine, regs); break;
    case 0x02: setCursor(machine, regs); break;
    case 0x03: readCursor(machine, regs); break;
    case 0x0F: readMode(machine, regs); break;
    case 0x11: characterGenerator(machine, regs); break;
    case 0x13: writeString(machine, regs); break;
    case 0x4F: vesa(machine, regs); break;
    default: break;
  }
}

void VideoBios::vesa(Machine&, RealModeRegisters&) {}

// Writes CX characters from ES:BP, starting at row DH and column DL rather than at the stored
// cursor. The start is used as given, so callers must pass a cell on the 80x25 screen. CX counts
// characters, so a string with attributes takes twice as many bytes.
void VideoBios::writeString(Machine& machine, RealModeRegisters& regs) {
  const bool moveCursor = (regs.al() & 1) != 0;
  const bool withAttributes = (regs.al() & 2) != 0;
  const std::uint8_t* text = farPointer(machine, regs.es, regs.bp());
  std::uint8_t* screen = machine.linear(lowmem::kTextWindow);
  int row = regs.dh();
  int column = regs.dl();
  std::string echo;
  // Called after each step down, so row is at most 25 here. Rows 1 to 24 move up by one (3840
  // overlapping bytes, hence memmove), and the freed last row gets attribute 07h whatever the
  // string's own colours.
  auto scrollIfNeeded = [&] {
    if (row < kRows) return;
    std::memmove(screen, screen + kColumns * 2, (kRows - 1) * kColumns * 2);
    for (int c = 0; c < kColumns; ++c) {
      screen[((kRows - 1) * kColumns + c) * 2] = ' ';
      screen[((kRows - 1) * kColumns + c) * 2 + 1] = 0x07;
    }
    row = kRows - 1;
  };
  for (unsigned i = 0; i < regs.cx(); ++i) {
    const std::uint8_t ch = text[withAttributes ? i * 2 : i];
    const std::uint8_t attribute = withAttributes ? text[i * 2 + 1] : regs.bl();
    switch (ch) {
      case '\r':
        column = 0;
        echo += '\r';
        break;
      case '\n':
        // A line feed keeps the column; only a carriage return goes back to the left edge.
        ++row;
        scrollIfNeeded();
        echo += '\n';
        break;
      case '\b':
        // Moves back without erasing, and stops at the left edge instead of climbing to the
        // previous row.
        if (column > 0) --column;
        echo += '\b';
        break;
      // The bell takes no cell and is not echoed.
      case '\a': break;
      default:
        screen[(row * kColumns + column) * 2] = ch;
        screen[(row * kColumns + column) * 2 + 1] = attribute;
        echo += cp437ToUtf8(ch);
        // Wraps as soon as column 79 is written, so a string ending there leaves the position at
        // the start of the next row. The echo gets no newline for a wrap.
        if (++column == kColumns) {
          column = 0;
          ++row;
          scrollIfNeeded();
        }
        break;
    }
  }
  if (moveCursor) {
    machine.linear(lowmem::kCursorPosition)[0] = static_cast<std::uint8_t>(column);
    machine.linear(lowmem::kCursorPosition)[1] = static_cast<std::uint8_t>(row);
  }
  // An empty string, or one of bells alone, leaves the line-start flag as it was. The flag follows
  // the last byte, so text ending in a line feed and then a carriage return does not count as a
  // line start.
  if (!echo.empty()) {
    machine.consoleAtLineStart = echo.back() == '\n';
    if (machine.consoleOut) machine.consoleOut(echo);
  }
}

// The views point into static tables and stay valid for the whole run. For ASCII the view is one
// character inside a longer string, so use its length and do not read data() as a C string.
std::string_view cp437ToUtf8(std::uint8_t byte) {
  // The upper half and the pictures of the control codes, as they show on screen.
  static constexpr const char* kHigh[128] = {
      "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å", "É", "æ",     "Æ", "ô", "ö", "ò",
      "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ", "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º",     "¿", "⌐", "¬", "½",
      "¼", "¡", "«", "»", "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜",     "╛", "┐", "└", "┴",
      "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧", "╨", "╤", "╥", "╙",     "╘", "╒", "╓", "╫",
      "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀", "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ",     "Ω", "δ", "∞", "φ",
      "ε", "∩", "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0"};
  static constexpr const char* kLow[32] = {" ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙",
                                           "♂", "♀", "♪", "♫", "☼", "►", "◄", "↕", "‼", "¶", "§",
                                           "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼"};
  static constexpr char kAscii[] =
      " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
  if (byte >= 0x80) return kHigh[byte - 0x80];
  if (byte < 0x20) return kLow[byte];
  // Tested before the ASCII table, which ends at 7Eh. Bytes 20h to 7Eh remain, and 41h picks entry
  // 33, the letter A.
  if (byte == 0x7F) return "⌂";
  return std::string_view(&kAscii[byte - 0x20], 1);
}

}  // namespace retrace::pc
