#include "core/opening.h"

#include "assets/assets.h"

namespace retrace {

namespace {

constexpr std::uint8_t kFrameLineColour = 254;
constexpr std::uint8_t kTitleColour = 255;

void frameLine(LineRequest& line, std::uint32_t x1, std::uint32_t y1, std::uint32_t x2, std::uint32_t y2) {
  drawLine(line, x1, y1, x2, y2, kFrameLineColour);
}

}  // namespace

void playOpening(SceneContext& context, LineRequest& line, OpeningProgress& progress) {
  if (progress.phase == OpeningProgress::FrameLines) {
    for (; progress.step <= 160; ++progress.step) {
      context.services.framePoint();
      const std::uint32_t c = progress.step;
      frameLine(line, 159 + c, 18, 160 - c, 18);  // from the centre out to both edges
      frameLine(line, 319, 177, 319 - c, 177);    // in from the right edge
      frameLine(line, 0, 177, c, 177);            // in from the left edge
      context.services.waitRetrace();
      context.services.pollAbort();
    }
    progress.phase = OpeningProgress::Titles;
    progress.step = 0;
  }
  revealTitle(context, progress);
}

void revealTitle(SceneContext& context, OpeningProgress& progress) {
  const std::uint8_t* upper = assets::upperTitle().data();
  const std::uint8_t* lower = assets::lowerTitle().data();
  std::uint8_t* screen = context.screen.frameBuffer;
  const std::uint32_t pitch = context.screen.bytesPerLine;
  for (; progress.step <= 64; ++progress.step) {
    context.services.framePoint();
    const std::uint32_t k = progress.step;
    for (std::uint32_t r = 0; r < 20; ++r) {
      // The titles keep rows 0 and 1 (upper) and column 319 (lower) empty, so
      // neither reveal leaves the screen; the guards keep it so for any title.
      if (upper[r * 320 + k] != 0 && r >= 2) screen[(r - 2) * pitch + k] = kTitleColour;
      if (lower[r * 320 + (319 - k)] != 0 && k >= 1) screen[(r + 179) * pitch + (320 - k)] = kTitleColour;
      context.services.pollAbort();
    }
    if (k % 2 == 0) context.services.waitRetrace();
  }
  progress.phase = OpeningProgress::Done;
}

}  // namespace retrace
