// The demo's display library: mode probing and setting through the video
// BIOS, retrace waits and palette uploads through the VGA ports.
#pragma once

#include <array>
#include <cstdint>

#include "pc/machine.h"

namespace retrace {

// Where drawing goes. Rows are bytesPerLine apart, which can be more than the visible width.
struct Screen {
  std::uint8_t* frameBuffer = nullptr;
  std::uint32_t bytesPerLine = 0;
};

struct ModeRequest {
  std::uint32_t modeNumber = 0;  // 0: search by the other fields
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bitsPerPixel = 0;
  std::uint32_t bytesPerLine = 0;  // 0: any
};

struct VesaInfo {
  // Points into the machine's memory, not a copy; null when the BIOS gave an address outside low
  // memory.
  const std::uint8_t* oemString = nullptr;
  // 255 entries, the most that the 8-bit modeCount can count.
  std::array<std::uint16_t, 255> modeList{};
  std::uint8_t modeCount = 0;
};

// The answer to the latest readModeInfo, replaced by the next one.
struct ModeInfo {
  bool modeSupported = false;
  bool hasLinearFrameBuffer = false;
  std::uint16_t bytesPerLine = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t bitsPerPixel = 0;
  std::uint8_t* frameBuffer = nullptr;
};

// Set by setMode alone: a search without a match, an explicit mode that is not supported, or a
// refusal by the BIOS.
enum DisplayError : std::uint8_t {
  kDisplayOk = 0,
  kNoMatchingMode = 1,
  kModeNotSupported = 2,
  kBiosRefusedMode = 3,
};

struct Display {
  Screen screen;
  VesaInfo vesaInfo;
  ModeInfo modeInfo;
  std::uint8_t displayError = kDisplayOk;
};

// Appends to the mode list without emptying it, so it is meant for a fresh Display.
void probeVesa(pc::Machine& machine, Display& display);
void readModeInfo(pc::Machine& machine, Display& display, std::uint16_t mode);
bool setMode(pc::Machine& machine, Display& display, const ModeRequest& request);
void setTextMode(pc::Machine& machine);
void setTextModeRomFont(pc::Machine& machine);
void loadTextFont(pc::Machine& machine, const std::uint8_t* font);
void waitRetrace(pc::Machine& machine);
void uploadPalette(pc::Machine& machine, std::uint8_t first, std::uint32_t count, const std::uint8_t* rgb);

}  // namespace retrace
