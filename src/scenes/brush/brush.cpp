// The brush scene: a 320x200 canvas of static stirred by a running sum, with
// a stored dot path stamped over it by a round 5x5 brush.
#include "scenes/brush/brush.h"

#include <algorithm>
#include <cstring>

#include "assets/assets.h"
#include "scenes/scene_window.h"

namespace retrace {
namespace {

// Builds a frame in steps on a canvas that the caller holds: static is refreshed, a stroke is
// stamped over it, and the result is shown. The canvas must be generated first, because each
// refresh reads the pixels already there. A refresh overwrites the whole canvas, so a stroke has
// to be drawn after it to be seen. Until a path is selected the path count is 0 and strokes draw
// nothing.
struct PathChoice {
  int asset;
  std::uint32_t columnOffset;
  std::uint32_t rowOffset;
  std::uint8_t shift;
};
constexpr PathChoice kPaths[3] = {{0, 30, 20, 5}, {1, 80, 25, 4}, {2, 85, 5, 5}};

std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint16_t load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

}  // namespace

void generateBrushCanvas(BrushState& b, SceneContext& context, std::uint8_t*& canvas) {
  canvas = context.services.allocate(kCanvasBytes, "brush canvas");
  for (std::uint32_t i = 0; i < kCanvasBytes; ++i)
    canvas[i] = static_cast<std::uint8_t>(nextRandom(context.random, 63));
  for (std::uint32_t i = 0; i < 200; ++i) {
    const std::uint8_t grey = i < 32 ? static_cast<std::uint8_t>(2 * i) : 0;
    b.noisePalette[3 * i] = b.noisePalette[3 * i + 1] = b.noisePalette[3 * i + 2] = grey;
  }
}

void useDotPath(BrushState& b, const std::uint8_t* record, std::uint32_t recordBytes, std::uint32_t columnOffset,
                std::uint32_t rowOffset) {
  b.currentPath = record;
  // A record under 4 bytes counts as empty, which also keeps the subtraction from wrapping. A
  // 44-byte record claiming 50 entries gets 10.
  b.pathCount = recordBytes >= 4 ? std::min(load32(record), (recordBytes - 4) / 4) : 0;
  b.pathColumnOffset = columnOffset;
  b.pathRowOffset = rowOffset;
}

void selectDotPath(BrushState& b) {
  // Selector 1 takes the first row; the modulo keeps any other value inside the table.
  const PathChoice& choice = kPaths[(b.dotPathSelector - 1u) % 3u];
  const assets::Bytes record = assets::dotPath(choice.asset);
  useDotPath(b, record.data(), static_cast<std::uint32_t>(record.size()), choice.columnOffset, choice.rowOffset);
  b.brushShift = choice.shift;
  b.dotPathSelector = static_cast<std::uint8_t>(b.dotPathSelector + 1);
  if (b.dotPathSelector == 4) b.dotPathSelector = 1;
}

void updateNoise(const BrushState& brush, std::uint8_t* canvas) {
  std::uint32_t s = brush.noiseSumStart;
  constexpr std::uint32_t kHalf = kCanvasBytes / 2;
  for (std::uint32_t k = 0; k < kHalf; k += 4) {
    std::uint32_t w;
    std::memcpy(&w, canvas + k, 4);  // the canvas is little-endian by definition; so is the host
    s += w;
    // The mask leaves each byte at most 50, so adding 16 cannot carry into its neighbour. The
    // eight possible results run from 16 to 66, and only 16 and 18 fall on the palette's grey
    // part. The sum itself stays unmasked for the next step.
    const std::uint32_t v = (s & 0x32323232u) + 0x10101010u;
    std::memcpy(canvas + k, &v, 4);
    // The lower half is a copy and is never read, so only strokes in the upper half disturb later
    // static.
    std::memcpy(canvas + kHalf + k, &v, 4);
  }
}

// Does no clipping: the centre must lie at least two pixels inside every edge.
void stampBrush(std::uint8_t* canvas, std::uint32_t row, std::uint32_t column, std::uint8_t c) {
  std::uint8_t* centre = canvas + row * kCanvasWidth + column;
  std::memset(centre - 2 * kCanvasWidth - 1, c, 3);
  std::memset(centre - kCanvasWidth - 2, c, 5);
  std::memset(centre - 2, c, 5);
  std::memset(centre + kCanvasWidth - 2, c, 5);
  std::memset(centre + 2 * kCanvasWidth - 1, c, 3);
}

void drawStroke(const BrushState& b, std::uint8_t* canvas, const BrushStroke& stroke) {
  if (b.pathCount < 2) return;  // no point entries at all
  const std::uint32_t n = std::min(stroke.progress, b.pathCount);
  // Entry 0 is skipped, and entry 1 is drawn even at progress 0. Progress 5 draws entries 1 to 4.
  const std::uint32_t last = n <= 1 ? 1 : n - 1;
  const std::uint32_t jx = stroke.jitterX, jy = stroke.jitterY;
  for (std::uint32_t i = 1; i <= last; ++i) {
    const std::uint8_t* entry = b.currentPath + 4 + 4 * i;
    // Coordinates are stored in half pixels, so a jitter of 1 moves only the odd ones.
    const std::uint32_t row = ((load16(entry) + jy) >> 1) + b.pathRowOffset;
    const std::uint32_t column = ((load16(entry + 2) + jx) >> 1) + b.pathColumnOffset;
    if (row < 2 || row > kCanvasHeight - 3 || column < 2 || column > kCanvasWidth - 3) continue;
    stampBrush(canvas, row, column, stroke.colour);
  }
}

void presentCanvas(SceneContext& context, const std::uint8_t* canvas) { presentWindow(context, canvas, kCanvasWidth); }

const std::uint8_t* noisePalette(const BrushState& brush) { return brush.noisePalette.data(); }

}  // namespace retrace
