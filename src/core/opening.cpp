#include "core/opening.h"

#include "core/demo.h"
#include "gfx/assets.h"

namespace retrace {

namespace {

constexpr std::uint8_t kFrameLineColour = 254;
constexpr std::uint8_t kTitleColour = 255;

void line(Demo& demo, std::uint32_t x1, std::uint32_t y1, std::uint32_t x2, std::uint32_t y2) {
  drawLine(demo.line, x1, y1, x2, y2, kFrameLineColour);
}

}  // namespace

void playOpening(Demo& demo) {
  demo.place.phase = ShowPlace::FrameLines;
  demo.place.step = 1;
  continueOpening(demo);
}

void continueOpening(Demo& demo) {
  ShowPlace& place = demo.place;
  if (place.phase == ShowPlace::FrameLines) {
    for (; place.step <= 160; ++place.step) {
      passFramePoint(demo);
      const std::uint32_t c = place.step;
      line(demo, 159 + c, 18, 160 - c, 18);   // from the centre out to both edges
      line(demo, 319, 177, 319 - c, 177);     // in from the right edge
      line(demo, 0, 177, c, 177);             // in from the left edge
      waitRetrace(demo.machine);
      pollAbort(demo);
    }
    place.phase = ShowPlace::TitleReveal;
    place.step = 0;
  }
  revealTitle(demo);
}

void revealTitle(Demo& demo) {
  ShowPlace& place = demo.place;
  const std::uint8_t* upper = assets::upperTitle().data();
  const std::uint8_t* lower = assets::lowerTitle().data();
  std::uint8_t* screen = demo.display.screen.frameBuffer;
  const std::uint32_t pitch = demo.display.screen.bytesPerLine;
  for (; place.step <= 64; ++place.step) {
    passFramePoint(demo);
    const std::uint32_t k = place.step;
    for (std::uint32_t r = 0; r < 20; ++r) {
      // The titles keep rows 0 and 1 (upper) and column 319 (lower) empty, so
      // neither reveal leaves the screen; the guards keep it so for any title.
      if (upper[r * 320 + k] != 0 && r >= 2) screen[(r - 2) * pitch + k] = kTitleColour;
      if (lower[r * 320 + (319 - k)] != 0 && k >= 1) screen[(r + 179) * pitch + (320 - k)] = kTitleColour;
      pollAbort(demo);
    }
    if (k % 2 == 0) waitRetrace(demo.machine);
  }
  place.phase = ShowPlace::TitleHold;
  place.step = 0;
}

}  // namespace retrace
