// The snake: ten 4x4 blocks running straight along one axis at a time towards
// a target that jumps on arrival, with text lines revealed one per beat.
#include "scenes/snake/snake.h"

#include <cstring>

#include "assets/assets.h"
#include "gfx/pictures.h"
#include "scenes/scene_window.h"

namespace retrace {
namespace {

// Block column x covers frame pixels 4 + 4x to 7 + 4x, so column 76 ends at pixel 311, the last of
// a 312-pixel row.
constexpr std::uint32_t kGridColumns = (kSnakeFrameWidth - 4) / 4;  // 77
constexpr std::uint32_t kGridRows = kSnakeFrameHeight / 4;          // 40
constexpr std::uint32_t kScreenLine = 320;

struct TextGroup {
  unsigned firstLine;
  unsigned lines;
};
constexpr TextGroup kGroups[3] = {{0, 7}, {7, 7}, {14, 6}};

void drawBlock(std::uint8_t* frame, std::uint32_t x, std::uint32_t y, std::uint8_t colour) {
  if (x >= kGridColumns || y >= kGridRows) return;  // off the grid: never with the scene's targets
  std::uint8_t* p = frame + 4 * y * kSnakeFrameWidth + 4 + 4 * x;
  for (int j = 0; j < 4; ++j, p += kSnakeFrameWidth) std::memset(p, colour, 4);
}

// The asset compiler keeps every line inside the frame at the largest shimmer.
void drawTextLine(SnakeState& snake, const std::uint8_t* line, std::uint32_t left, std::uint32_t top) {
  for (std::uint32_t x = left; *line != kGlyphStringEnd; ++line) {
    x += drawGlyph(snake.frame, kSnakeFrameWidth, x, top, *line, snake.textColour) + 2;
  }
}

}  // namespace

void setUpSnake(SnakeState& snake, SceneContext& context) {
  snake.frame = context.backBuffer;
  std::memset(snake.frame, 0, kSnakeFrameBytes);
}

// Targets fall in columns 5..72 and rows 5..34, inside the 77x40 grid. The column takes its number
// from the shared sequence before the row, so swapping the two lines would change every later
// target.
void newTarget(SnakeState& snake, RandomGenerator& random) {
  snake.tx = nextRandom(random, 68) + 5;
  snake.ty = nextRandom(random, 30) + 5;
}

// Moves the head one cell per call. It runs along the current axis while the target lies ahead and
// otherwise turns onto the other axis, never straight back. Moving right at column 20, row 10 with
// a new target at column 15, row 10, it steps down to row 11, runs left to column 15, then steps
// up to row 10.
void snakeStep(SnakeState& s, RandomGenerator& random) {
  if (s.x == s.tx && s.y == s.ty) newTarget(s, random);

  if (s.horizontalDirection == 0) {
    const bool keep = (s.verticalDirection == 1 && s.ty > s.y) || (s.verticalDirection == 2 && s.ty < s.y);
    if (!keep) {
      s.horizontalDirection = s.tx >= s.x ? 1 : 2;
      s.verticalDirection = 0;
    }
  } else {
    const bool keep = (s.horizontalDirection == 1 && s.tx > s.x) || (s.horizontalDirection == 2 && s.tx < s.x);
    if (!keep) {
      s.verticalDirection = s.ty >= s.y ? 1 : 2;
      s.horizontalDirection = 0;
    }
  }

  // Direction 2 is held only while the target is smaller than the head's coordinate, so the
  // unsigned values cannot wrap below zero.
  if (s.verticalDirection == 1)
    ++s.y;
  else if (s.verticalDirection == 2)
    --s.y;
  else if (s.horizontalDirection == 1)
    ++s.x;
  else if (s.horizontalDirection == 2)
    --s.x;
}

void pushHistory(SnakeState& s) {
  const SnakeCell head{static_cast<std::uint16_t>(s.y), static_cast<std::uint16_t>(s.x)};
  if (s.historyCount < kSnakeLength) {
    s.bodyHistory[s.historyCount++] = head;
  } else {
    // Once ten cells are held, each moves down one slot and the oldest drops out.
    for (std::uint32_t i = 1; i < kSnakeLength; ++i) s.bodyHistory[i - 1] = s.bodyHistory[i];
    s.bodyHistory[kSnakeLength - 1] = head;
  }
}

unsigned drawSnakeText(SnakeState& s, SceneContext& context, unsigned group) {
  if (!s.snakePhaseFlags[group]) {
    s.snakePhaseFlags[group] = 1;
    context.clock.beat.store(0);
  }
  const std::uint8_t* text = assets::snakeText().data();
  const TextGroup& g = kGroups[group];
  unsigned k = 0;
  for (;;) {
    const std::uint32_t top = 22 * k + nextRandom(context.random, 5);
    const std::uint32_t left = nextRandom(context.random, 5);
    drawTextLine(s, glyphLine(text, g.firstLine + k), left, top);
    ++k;
    if (!(k < g.lines && k < context.clock.currentBeat())) break;
  }
  return k;
}

void renderSnakeFrame(SnakeState& s, SceneContext& context) {
  std::memset(s.frame, 0, kSnakeFrameBytes);
  for (std::uint32_t i = 0; i < s.historyCount; ++i)
    drawBlock(s.frame, s.bodyHistory[i].column, s.bodyHistory[i].row, s.bodyColour);
  // Drawn after the body, so the target stays visible where they meet.
  drawBlock(s.frame, s.tx, s.ty, s.targetColour);

  const std::uint32_t step = context.clock.step();
  // Steps 2 and 3 give group 0, 4 and 5 group 1, 6 and 7 group 2.
  if (step >= 2 && step <= 7) drawSnakeText(s, context, (step - 2) / 2);
  if (step > 7) {
    for (int i = 0; i < 10; ++i) {
      // This replaces the real target: the tenth one drawn is what snakeStep chases next.
      newTarget(s, context.random);
      drawBlock(s.frame, s.tx, s.ty, s.targetColour);
    }
  }

  // The copy takes 156 of the 160 rows, so grid row 39 is never shown.
  context.services.waitRetrace();
  // The snake keeps the display mode's fixed 320-byte line, whatever pitch the screen reports.
  copyToWindow(Screen{context.screen.frameBuffer, kScreenLine}, s.frame, kSnakeFrameWidth);
}

}  // namespace retrace
