// The reliefs under the light: a wavy four-colour grid with a line of large
// letters pressed into its height, and two fields of small words, one raised
// and one sunken; and the light palette of 32 levels of four base colours.
#include <cstring>

#include "assets/assets.h"
#include "gfx/arithmetic.h"
#include "gfx/lines.h"
#include "gfx/pictures.h"
#include "gfx/random.h"
#include "scenes/light/light.h"

namespace retrace {
namespace {

constexpr std::uint32_t W = kReliefWidth;
constexpr std::uint32_t kLineColour = 15;
constexpr std::uint8_t kUnfilled = 255;

// Row offset of the horizontal waves at column x: a sine of a sine.
std::int32_t horizontalWave(std::int32_t x) { return roundedSine(10, roundedSine(10, x, 40), 40); }

// Column offset of the vertical waves at row y.
std::int32_t verticalWave(std::int32_t y) { return roundedSine(10, y, 40); }

void line(LineRequest& request, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  drawLine(request, static_cast<std::uint32_t>(x1), static_cast<std::uint32_t>(y1), static_cast<std::uint32_t>(x2),
           static_cast<std::uint32_t>(y2), request.colour);
}

// height = tint x 32 + a random 0..149, pixel by pixel in memory order.
void raiseHeights(RandomGenerator& random, const ReliefSet& relief) {
  for (std::uint32_t i = 0; i < kReliefBytes; ++i) {
    relief.heightMap[i] = static_cast<std::uint8_t>(relief.tintMap[i] * 32 + nextRandom(random, 150));
  }
}

}  // namespace

void drawGridLines(LineRequest& request, std::uint8_t* tint) {
  std::memset(tint, kUnfilled, kReliefBytes);

  std::int32_t hw[kReliefWidth];
  std::int32_t vw[kReliefHeight];
  for (std::int32_t x = 0; x < static_cast<std::int32_t>(kReliefWidth); ++x) hw[x] = horizontalWave(x);
  for (std::int32_t y = 0; y < static_cast<std::int32_t>(kReliefHeight); ++y) vw[y] = verticalWave(y);

  request.target = tint;
  request.pitch = W;
  request.colour = kLineColour;
  for (std::int32_t k = 1; k <= 319; ++k) {
    for (std::int32_t b = 25; b <= 175; b += 25) line(request, k - 1, b + hw[k - 1], k, b + hw[k]);
    if (k <= 199) {
      for (std::int32_t c = 40; c <= 280; c += 40) line(request, c + vw[k - 1], k - 1, c + vw[k], k);
    }
  }
  line(request, 0, 0, 319, 0);
  line(request, 319, 0, 319, 199);
  line(request, 319, 199, 0, 199);
  line(request, 0, 199, 0, 0);
}

void colourGridCells(FillRequest& fill, std::uint8_t* tint) {
  // The cells: each row starts one colour further on, each fill in a row takes the next.
  fill.buffer = tint;
  fill.pitch = W;
  fill.size = kReliefBytes;
  std::uint32_t colour = 0;
  for (std::uint32_t y = 1; y <= 199; ++y) {
    const std::uint32_t rowStart = colour;
    for (std::uint32_t x = 1; x <= 318; ++x) {
      if (tint[y * W + x] != kUnfilled) continue;
      fill.x = x;
      fill.y = y;
      fill.colour = static_cast<std::uint8_t>(colour);
      floodFill(fill);
      colour = (colour + 1) & 3;
    }
    colour = (rowStart + 1) & 3;
  }
}

void removeGridLines(std::uint8_t* tint) {
  // The lines take the tint below them, or else the one to their right, from
  // the end backwards. The bottom row (all border) has nothing below: it takes
  // the pixel to its right, and the last pixel of all takes tint 0.
  for (std::uint32_t i = kReliefBytes; i-- > 0;) {
    if (tint[i] != kLineColour) continue;
    if (i + W < kReliefBytes && tint[i + W] <= 3) {
      tint[i] = tint[i + W];
    } else {
      tint[i] = i + 1 < kReliefBytes ? tint[i + 1] : 0;
    }
  }
}

namespace {

void buildGrid(RandomGenerator& random, LineRequest& line, FillRequest& fill, const ReliefSet& relief) {
  drawGridLines(line, relief.tintMap);
  colourGridCells(fill, relief.tintMap);
  removeGridLines(relief.tintMap);
  raiseHeights(random, relief);
  blurRelief(relief.heightMap);
  stampGlyphs(assets::gridRelief().data(), 20, 81, 255, relief.heightMap);
  for (int pass = 0; pass < 3; ++pass) blurRelief(relief.heightMap);
}

void buildWords(RandomGenerator& random, const ReliefSet& relief, std::uint8_t field, std::uint8_t ink,
                unsigned firstString, unsigned strings, std::uint32_t columnStep, std::uint32_t rowStep,
                std::uint32_t firstTop) {
  std::memset(relief.tintMap, field, kReliefBytes);
  const std::uint8_t* string = glyphLine(assets::reliefWords().data(), firstString);
  for (unsigned i = 0; i < strings; ++i) {
    const std::uint32_t row = i / 3;
    const std::uint32_t col = i % 3;
    string = stampCentredGlyphs(string, 65 + columnStep * col, firstTop + rowStep * row, ink, relief.tintMap);
  }
  raiseHeights(random, relief);
  for (int pass = 0; pass < 3; ++pass) blurRelief(relief.heightMap);
}

}  // namespace

void blurRelief(std::uint8_t* image) {
  // In place and in memory order: the left and upper neighbours are already
  // new. Beyond the first and last rows a missing neighbour counts as the
  // pixel itself.
  auto edge = [image](std::uint32_t i) {
    const std::uint32_t self = image[i];
    const std::uint32_t left = i > 0 ? image[i - 1] : self;
    const std::uint32_t right = i + 1 < kReliefBytes ? image[i + 1] : self;
    const std::uint32_t above = i >= W ? image[i - W] : self;
    const std::uint32_t below = i + W < kReliefBytes ? image[i + W] : self;
    image[i] = static_cast<std::uint8_t>((left + right + above + below) >> 2);
  };
  for (std::uint32_t i = 0; i < W; ++i) edge(i);
  std::uint32_t left = image[W - 1];
  for (std::uint32_t i = W; i < kReliefBytes - W; ++i) {
    left = (left + image[i + 1] + image[i - W] + image[i + W]) >> 2;
    image[i] = static_cast<std::uint8_t>(left);
  }
  for (std::uint32_t i = kReliefBytes - W; i < kReliefBytes; ++i) edge(i);
}

const std::uint8_t* stampGlyphs(const std::uint8_t* string, std::uint32_t left, std::uint32_t top, std::uint8_t ink,
                                std::uint8_t* image) {
  const std::uint8_t* glyphs = assets::largeGlyphSet().data();
  for (; *string != kGlyphStringEnd; ++string) {
    const std::uint8_t* glyph = glyphs + static_cast<std::size_t>(*string) * kLargeGlyphRecord;
    const std::uint32_t w = glyph[0];
    for (std::uint32_t row = 0; row < kLargeGlyphRows; ++row) {
      const std::uint8_t* pixels = glyph + 1 + row * w;
      std::uint8_t* target = image + (top + row) * W + left;
      for (std::uint32_t c = 0; c < w; ++c) {
        if (pixels[c] != kLargeGlyphClear) target[c] = ink;
      }
    }
    left += w + 1;
  }
  return string + 1;
}

const std::uint8_t* stampCentredGlyphs(const std::uint8_t* string, std::uint32_t centre, std::uint32_t top,
                                       std::uint8_t ink, std::uint8_t* image) {
  const std::uint8_t* glyphs = assets::smallGlyphSet().data();
  std::uint32_t total = 0;
  for (const std::uint8_t* g = string; *g != kGlyphStringEnd; ++g) {
    total += glyphs[static_cast<std::size_t>(*g) * kSmallGlyphSlot] + 1u;
  }
  std::uint32_t left = centre - total / 2;
  for (; *string != kGlyphStringEnd; ++string) {
    left += drawGlyph(image, W, left, top, *string, ink) + 1;
  }
  return string + 1;
}

void buildLightRamp(LightState& light, std::uint32_t top) {
  const std::uint32_t half = (top + 1) / 2;
  constexpr std::uint32_t kLevels = std::tuple_size_v<decltype(light.lightPaletteBytes)> / 12;  // levels that fit
  for (std::uint32_t j = 0; j <= top && j < kLevels; ++j) {
    for (std::uint32_t k = 0; k < 4; ++k) {
      for (std::uint32_t c = 0; c < 3; ++c) {
        const std::int32_t b = lightBaseColours[k][c];
        const std::int32_t level = static_cast<std::int32_t>(j);
        const std::int32_t h = static_cast<std::int32_t>(half);
        const std::int32_t value = j < half ? nearest(static_cast<double>(b * level) / h)
                                            : b + nearest(static_cast<double>((63 - b) * (level - h)) / h);
        light.lightPaletteBytes[(4 * j + k) * 3 + c] = static_cast<std::uint8_t>(value);
      }
    }
  }
}

void generateReliefs(LightState& light, SceneContext& context, LineRequest& line, FillRequest& fill) {
  auto allocate = [&](const char* what) { return context.services.allocate(kReliefBytes, what); };
  light.gridRelief.tintMap = allocate("the grid relief's tints");
  light.gridRelief.heightMap = allocate("the grid relief's heights");
  light.sunkenWordsRelief.tintMap = allocate("the sunken relief's tints");
  light.sunkenWordsRelief.heightMap = allocate("the sunken relief's heights");
  light.raisedWordsRelief.tintMap = allocate("the raised relief's tints");
  light.raisedWordsRelief.heightMap = allocate("the raised relief's heights");

  buildGrid(context.random, line, fill, light.gridRelief);
  buildWords(context.random, light.sunkenWordsRelief, 3, 1, 15, 12, 99, 39, 31);
  buildWords(context.random, light.raisedWordsRelief, 0, 3, 0, 15, 100, 32, 25);

  std::memset(context.backBuffer, 0, kReliefBytes);
  light.outputBuffer = context.backBuffer;
  buildLightRamp(light, light.lightLimit);
  context.clock.ticks.store(0, std::memory_order_relaxed);
  light.lightLimit = 0;
}

}  // namespace retrace
