/*
 * Draws lines and fills areas by writing single bytes at base + y * pitch + x. The longer drawLine
 * stores its arguments in the request and hands over to the shorter one, which plots the start
 * point and then takes a horizontal, vertical or sloping path. The request doubles as working
 * state, so its points may have moved or been swapped afterwards. floodFill leaves its request
 * alone and keeps its position and a stack of seeds locally.
 */
#include "gfx/lines.h"

#include <cstring>
#include <vector>

namespace retrace {

namespace {

inline void plot(const LineRequest& r, std::uint32_t x, std::uint32_t y) { r.target[y * r.pitch + x] = r.colour; }

// The wrapped difference is read as signed: 3 - 5 gives 0xFFFFFFFE, that is -2, and so 2. Negating
// in 64 bits keeps the most negative value defined.
std::uint32_t absDifference(std::uint32_t a, std::uint32_t b) {
  const std::int32_t d = static_cast<std::int32_t>(a - b);
  return static_cast<std::uint32_t>(d < 0 ? -static_cast<std::int64_t>(d) : d);
}

}  // namespace

void drawLine(LineRequest& r) {
  if (r.target == nullptr) return;
  const std::uint32_t dx = absDifference(r.x2, r.x1);
  const std::uint32_t dy = absDifference(r.y2, r.y1);
  plot(r, r.x1, r.y1);
  const std::int32_t yStep = r.y1 < r.y2 ? 1 : -1;
  const std::int32_t xStep = r.x1 < r.x2 ? 1 : -1;
  if (dx == 0 && dy == 0) return;

  if (dy == 0) {
    // The run covers min .. max - 1: with the start point plotted above, the
    // end is included only when it lies left of the start.
    if (r.x1 > r.x2) std::swap(r.x1, r.x2);
    std::uint8_t* p = r.target + r.y1 * r.pitch + r.x1;
    // The colour in all four bytes, so 0x2A becomes 0x2A2A2A2A; memcpy stores it at any alignment.
    const std::uint32_t word = 0x01010101u * r.colour;
    for (std::uint32_t i = 0; i < dx / 4; ++i, p += 4) std::memcpy(p, &word, 4);
    for (std::uint32_t i = 0; i < dx % 4; ++i) *p++ = r.colour;
    return;
  }
  if (dx == 0) {
    // As in the horizontal case the run stops before the larger end: 10 to 13 plots rows 10, 11
    // and 12.
    if (r.y1 > r.y2) std::swap(r.y1, r.y2);
    for (std::uint32_t i = 0; i < dy; ++i) plot(r, r.x1, r.y1 + i);
    return;
  }
  if (dx > dy) {
    // Starting at half of dx centres the steps. With dx = 4 and dy = 2, e runs 2, 4 (step, back to
    // 0), 2, 4 (step), 2, so y moves on the first and third columns and the end point is plotted.
    std::uint32_t e = dx >> 1;
    for (std::uint32_t i = 0; i < dx; ++i) {
      e += dy;
      if (e >= dx) {  // a tie steps
        e -= dx;
        r.y1 += static_cast<std::uint32_t>(yStep);
      }
      r.x1 += static_cast<std::uint32_t>(xStep);
      plot(r, r.x1, r.y1);
    }
    return;
  }
  std::uint32_t e = dy >> 1;
  for (std::uint32_t i = 0; i < dy; ++i) {
    e += dx;
    if (e >= dy) {
      e -= dy;
      r.x1 += static_cast<std::uint32_t>(xStep);
    }
    r.y1 += static_cast<std::uint32_t>(yStep);
    plot(r, r.x1, r.y1);
  }
}

void drawLine(LineRequest& r, std::uint32_t x1, std::uint32_t y1, std::uint32_t x2, std::uint32_t y2,
              std::uint8_t colour) {
  r.x1 = x1;
  r.y1 = y1;
  r.x2 = x2;
  r.y2 = y2;
  r.colour = colour;
  drawLine(r);
}

void floodFill(const FillRequest& r) {
  if (r.buffer == nullptr) return;
  std::uint8_t* const image = r.buffer;
  const std::int64_t pitch = r.pitch;
  std::int64_t p = std::int64_t{r.y} * pitch + r.x;
  if (r.size != 0 && p >= r.size) return;
  const std::uint8_t oldValue = image[p];
  const std::uint8_t newValue = r.colour;
  // Filled cells must stop matching the old value; with equal colours the fill would keep finding
  // them and never end.
  if (oldValue == newValue) return;

  // Outside the image counts as border.
  auto holdsOld = [&](std::int64_t a) {
    return a >= 0 && (r.size == 0 || a < static_cast<std::int64_t>(r.size)) && image[a] == oldValue;
  };
  // Each flag says that the open stretch above or below already has its seed, so five open cells
  // in a row push one seed, not five.
  bool up = false;
  bool down = false;
  std::vector<std::int64_t> seeds;
  for (;;) {
    while (holdsOld(p - 1)) --p;
    for (;;) {
      image[p] = newValue;
      const std::int64_t above = p - pitch;
      if (!holdsOld(above)) {
        up = false;
      } else if (!up) {
        up = true;
        seeds.push_back(above);
      }
      const std::int64_t below = p + pitch;
      if (!holdsOld(below)) {
        down = false;
      } else if (!down) {
        down = true;
        seeds.push_back(below);
      }
      if (!holdsOld(p + 1)) break;
      ++p;
    }
    if (seeds.empty()) return;
    const std::int64_t c = seeds.back();
    seeds.pop_back();
    // The other flag keeps its value: this leftover is what leaves some cells half filled.
    if (c < p) {
      up = false;
    } else {
      down = false;
    }
    p = c;
  }
}

}  // namespace retrace
