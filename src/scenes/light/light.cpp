// The light scene: a flickering light on a trembling Lissajous path over one
// of the three reliefs, its apparent position bent by the local slope.
#include "scenes/light/light.h"

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/demo.h"
#include "gfx/random.h"
#include "host/display.h"

namespace retrace {
namespace {

constexpr std::uint32_t W = kReliefWidth;
constexpr std::int32_t kFirstColumn = 4;
constexpr std::int32_t kLastColumn = 315;
constexpr std::int32_t kFirstRow = 20;
constexpr std::int32_t kLastRow = 175;
constexpr std::uint32_t kWindowWidth = 312;
constexpr std::uint32_t kWindowHeight = 156;
constexpr std::uint32_t kTopLevel = 31;

std::int32_t nearest(double v) { return static_cast<std::int32_t>(std::nearbyint(v)); }

// Nearest integer to the square root of s, s < 65536, capped at 255. Halves
// cannot occur (s would be n^2 + n + 1/4), so n = nearest(sqrt(s)) exactly when
// n^2 - n < s <= n^2 + n.
constexpr std::array<std::uint8_t, 65536> makeRootTable() {
  std::array<std::uint8_t, 65536> table{};
  std::uint32_t n = 0;
  for (std::uint32_t s = 0; s < table.size(); ++s) {
    while (s > n * n + n) ++n;
    table[s] = static_cast<std::uint8_t>(n > 255 ? 255 : n);
  }
  return table;
}
constexpr std::array<std::uint8_t, 65536> kRoot = makeRootTable();

// The distance that a shift of a capped root still measures faithfully: with
// (255 >> shift) >= limit every capped value already lands on the clamp.
std::uint32_t exactDistance(std::uint32_t s, std::uint8_t shift) {
  return static_cast<std::uint32_t>(nearest(std::sqrt(static_cast<double>(s)))) >> shift;
}

}  // namespace

void selectRelief(Demo& demo) {
  LightState& light = demo.light;
  if (light.reliefSelector == 3) {
    light.currentRelief = light.gridRelief;
  } else if (light.reliefSelector == 2) {
    light.currentRelief = light.sunkenWordsRelief;
  } else {
    light.currentRelief = light.raisedWordsRelief;
  }
  light.reliefSelector = static_cast<std::uint8_t>(light.reliefSelector + 1);
  if (light.reliefSelector >= 3) light.reliefSelector = 1;
}

void shadeRelief(LightState& light) {
  const std::uint8_t* height = light.currentRelief.heightMap;
  const std::uint8_t* tint = light.currentRelief.tintMap;
  const std::uint32_t limit = light.lightLimit;
  const std::uint8_t shift = light.lightShift;
  const bool capped = shift < 32 && (255u >> shift) >= limit;
  for (std::int32_t y = kFirstRow; y <= kLastRow; ++y) {
    const std::uint8_t* h = height + static_cast<std::uint32_t>(y) * W;
    const std::uint8_t* t = tint + static_cast<std::uint32_t>(y) * W;
    std::uint8_t* out = light.outputBuffer + static_cast<std::uint32_t>(y - kFirstRow) * W - kFirstColumn;
    const std::int32_t rowOffset = y - light.lightRow;
    for (std::int32_t x = kFirstColumn; x <= kLastColumn; ++x) {
      const std::int32_t gx = h[x + 2] - h[x - 2];
      const std::int32_t gy = h[x + 2 * static_cast<std::int32_t>(W)] - h[x - 2 * static_cast<std::int32_t>(W)];
      const std::int32_t dx = gx - (x - light.lightColumn);
      const std::int32_t dy = gy - rowOffset;
      const auto s = static_cast<std::uint32_t>(dx * dx + dy * dy);
      std::uint32_t d;
      if (capped) {
        d = static_cast<std::uint32_t>(kRoot[s < 65536 ? s : 65535]) >> shift;
      } else {
        d = exactDistance(s, shift >= 32 ? 31 : shift);
      }
      if (d >= limit) d = limit;
      out[x] = static_cast<std::uint8_t>(4 * (limit - d) + t[x + 1]);
    }
  }
}

void renderLightFrame(Demo& demo) {
  LightState& light = demo.light;
  if (demo.clock.now() % 30 <= 15) light.lightLimit = 16;

  const auto r1 = static_cast<std::int64_t>(nextRandom(demo.random, 20));
  const std::int64_t tRow = demo.clock.now();
  light.lightRow = 110 + nearest(60.0 * std::sin(std::numbers::pi * static_cast<double>(tRow + r1 - 10) / 60.0));
  const auto r2 = static_cast<std::int64_t>(nextRandom(demo.random, 20));
  const std::int64_t tColumn = demo.clock.now();
  light.lightColumn = 162 + nearest(80.0 * std::sin(std::numbers::pi * static_cast<double>(tColumn + r2 - 10) / 70.0));

  shadeRelief(light);

  waitRetrace(demo.machine);
  const Screen& screen = demo.display.screen;
  for (std::uint32_t j = 0; j < kWindowHeight; ++j) {
    std::memcpy(screen.frameBuffer + (static_cast<std::uint32_t>(kFirstRow) + j) * screen.bytesPerLine + kFirstColumn,
                light.outputBuffer + j * W, kWindowWidth);
  }

  if (light.lightLimit > kTopLevel) {
    light.lightLimit = kTopLevel;
  } else if (light.lightLimit != kTopLevel) {
    const std::uint32_t half = demo.clock.now() / 2;
    light.lightLimit = half < kTopLevel ? half : kTopLevel;
  }
}

const std::uint8_t* lightPalette(const Demo& demo) { return demo.light.lightPaletteBytes.data(); }

}  // namespace retrace
