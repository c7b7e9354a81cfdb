// The closing scene: a short word shaking on black for about two seconds, on
// the brush canvas and through the scene window like the brush scene.
#include "scenes/closing/closing.h"

#include <cstring>

#include "assets/assets.h"
#include "gfx/pictures.h"
#include "scenes/scene_window.h"

namespace retrace {
namespace {
constexpr std::uint32_t kCanvasWidth = 320;
constexpr std::uint32_t kCanvasHeight = 200;
}  // namespace

void beginClosingScene(const ClosingState& closing, SceneContext& context) {
  context.services.uploadPalette(1, 1, closing.closingColour.data());
  context.clock.ticks.store(0);
}

bool closingSceneGoesOn(const ClosingState& closing, const SceneContext& context) {
  return context.clock.now() <= closing.closingTicks;
}

void closingFrame(const ClosingState& closing, SceneContext& context, std::uint8_t* canvas) {
  const std::uint32_t jitterY = nextRandom(context.random, 6);
  const std::uint32_t jitterX = nextRandom(context.random, 7);
  drawClosingText(closing, canvas, jitterX, jitterY);
  presentWindow(context, canvas, kCanvasWidth);
  context.services.pollAbort();
}

void runClosingScene(const ClosingState& closing, SceneContext& context, std::uint8_t* canvas) {
  beginClosingScene(closing, context);
  while (closingSceneGoesOn(closing, context)) closingFrame(closing, context, canvas);
}

void drawClosingText(const ClosingState& closing, std::uint8_t* canvas, std::uint32_t jitterX, std::uint32_t jitterY) {
  std::memset(canvas, 0, kCanvasWidth * kCanvasHeight);
  const assets::Bytes set = assets::smallGlyphSet();
  const std::uint32_t y = closing.textRow + jitterY;
  std::uint32_t x = closing.textColumn - jitterX;
  // The boxes are copied whole, zeros included, so the word clears its own box.
  for (const std::uint8_t* g = assets::closingText().data(); *g != kGlyphStringEnd; ++g) {
    const std::uint8_t* slot = set.data() + std::size_t{*g} * kSmallGlyphSlot;
    const std::uint32_t w = slot[0];
    for (std::uint32_t row = 0; row < kSmallGlyphRows; ++row)
      std::memcpy(canvas + (y + row) * kCanvasWidth + x, slot + 1 + row * w, w);
    x += w;
  }
}

}  // namespace retrace
