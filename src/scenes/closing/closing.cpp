// The closing scene: a short word shaking on black for about two seconds, on
// the brush canvas and through the brush scene's presentation.
#include "scenes/closing/closing.h"

#include <cstring>

#include "core/demo.h"
#include "core/drivers.h"
#include "gfx/assets.h"
#include "gfx/pictures.h"
#include "host/display.h"

namespace retrace {
namespace {
constexpr std::uint8_t kLastGlyph = 54;
}

void runClosingScene(Demo& demo) {
  uploadPalette(demo.machine, 1, 1, demo.closing.closingColour.data());
  demo.clock.ticks.store(0);
  while (demo.clock.now() <= demo.closing.closingTicks) {
    demo.driver.jitterY = nextRandom(demo.random, 6);
    demo.driver.jitterX = nextRandom(demo.random, 7);
    drawClosingText(demo);
    presentCanvas(demo);
    pollAbort(demo);
  }
}

void drawClosingText(Demo& demo) {
  std::uint8_t* canvas = demo.brush.brushCanvas;
  std::memset(canvas, 0, kCanvasBytes);
  const assets::Bytes set = assets::smallGlyphSet();
  const std::uint32_t y = demo.closing.textRow + demo.driver.jitterY;
  // The pen is kept as the shake pulled back by the glyphs drawn so far.
  for (const std::uint8_t g : assets::closingText()) {
    if (g == kGlyphStringEnd || g > kLastGlyph) break;
    const std::uint8_t* slot = set.data() + std::size_t{g} * kSmallGlyphSlot;
    const std::uint32_t w = slot[0];
    const std::uint32_t x = demo.closing.textColumn - demo.driver.jitterX;
    if (x + w > kCanvasWidth || y + kSmallGlyphRows > kCanvasHeight) break;  // never with the scene's word
    for (std::uint32_t row = 0; row < kSmallGlyphRows; ++row)
      std::memcpy(canvas + (y + row) * kCanvasWidth + x, slot + 1 + row * w, w);
    demo.driver.jitterX -= w;
  }
}

}  // namespace retrace
