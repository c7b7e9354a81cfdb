/*
 * Follows the reliefs from their building blocks to the finished maps: the palette ramp, the
 * in-place blur, the colouring of grid cells and removal of their lines, the stamping of glyphs,
 * and the generation that yields three pairs of tint and height maps. The small steps run on
 * hand-made pictures with known answers or against plain rewrites. Generation is checked by
 * properties instead: which tints occur, how many random numbers are used, and that a second run
 * gives the same bytes. Two of those tests share one generated result, which they must leave
 * unchanged.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "assets/assets.h"
#include "gfx/pictures.h"
#include "gfx/random.h"
#include "scenes/light/light.h"
#include "support/scene_demo.h"

namespace retrace {
namespace {

using Rig = testing::SceneDemo;

constexpr std::uint32_t W = 320;

TEST(LightRamp, TellingLevelsOfTheFourBaseColours) {
  LightState light;
  buildLightRamp(light, 31);
  struct Row {
    std::uint32_t level;
    std::array<std::array<int, 3>, 4> colours;
  };
  // Up to level 16 a component grows in proportion to its base value; beyond that it climbs
  // towards 63 over another 16 levels. Halves go to the even neighbour: at level 24, 40 + 23 x
  // 8/16 = 51.5 becomes 52, while 10 + 53 x 8/16 = 36.5 becomes 36.
  const Row rows[] = {
      {0, {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}},
      {1, {{{2, 1, 1}, {1, 2, 1}, {2, 1, 1}, {1, 1, 2}}}},       // 40/16 = 2.5 -> 2
      {8, {{{20, 10, 5}, {6, 20, 6}, {20, 6, 6}, {6, 6, 20}}}},  // 13 x 8/16 = 6.5 -> 6
      {15, {{{38, 19, 9}, {12, 38, 12}, {38, 12, 12}, {12, 12, 38}}}},
      {16, {{{40, 20, 10}, {13, 40, 13}, {40, 13, 13}, {13, 13, 40}}}},
      {24, {{{52, 42, 36}, {38, 52, 38}, {52, 38, 38}, {38, 38, 52}}}},
      {31, {{{62, 60, 60}, {60, 62, 60}, {62, 60, 60}, {60, 60, 62}}}},
  };
  for (const Row& row : rows) {
    for (std::uint32_t k = 0; k < 4; ++k) {
      for (std::uint32_t c = 0; c < 3; ++c) {
        // The palette index 4 * level + colour has the same layout as a shaded byte, so shaded
        // pixels need no translation.
        EXPECT_EQ(light.lightPaletteBytes[(4 * row.level + k) * 3 + c], row.colours[k][c])
            << "level " << row.level << " colour " << k << " component " << c;
      }
    }
  }
  // 32 levels of 4 colours with 3 components fill 384 bytes; the entries above them are full
  // white.
  for (std::size_t i = 384; i < light.lightPaletteBytes.size(); ++i) ASSERT_EQ(light.lightPaletteBytes[i], 63) << i;
}

// The blur written the plain way, with the same edge rule (a missing
// neighbour counts as the pixel itself).
void referenceBlur(std::uint8_t* image) {
  for (std::int32_t i = 0; i < 64000; ++i) {
    // Neighbours are missing only outside the 64000 bytes. Rows are not treated as separate, so
    // the left neighbour of a pixel in column 0 is the last pixel of the row above.
    auto at = [&](std::int32_t j) { return j < 0 || j >= 64000 ? image[i] : image[j]; };
    // Writing back at once is part of the rule: the left and upper neighbours read here are
    // already blurred, the right and lower ones are not.
    image[i] = static_cast<std::uint8_t>((at(i - 1) + at(i + 1) + at(i - 320) + at(i + 320)) / 4);
  }
}

TEST(BlurRelief, WorksInPlaceSoTheChangeRunsDownAndRight) {
  std::vector<std::uint8_t> image(64000, 0);
  image[5 * W + 5] = 200;
  blurRelief(image.data());
  struct Case {
    std::uint32_t x, y;
    int value;
  };
  // Quotients are cut, not rounded. Pixel (4, 6) has just the 50 above it, giving 12, and (5, 6)
  // sums 12 on its left and 25 above, so 37 / 4 = 9.
  const Case cases[] = {
      {5, 4, 50},                         // below was 200
      {6, 4, 12},                         // its new left neighbour
      {7, 4, 3},  {8, 4, 0}, {4, 5, 50},  // right was 200
      {5, 5, 25},                         // new left 50 + new above 50; its own value does not count
      {6, 5, 9},                          // new left 25 + new above 12
      {4, 6, 12}, {5, 6, 9},
  };
  for (const Case& c : cases) EXPECT_EQ(image[c.y * W + c.x], c.value) << c.x << "," << c.y;
}

TEST(BlurRelief, MatchesThePlainPassOnNoiseEdgesIncluded) {
  std::vector<std::uint8_t> image(64000), reference(64000);
  RandomGenerator random;
  for (auto& b : image) b = static_cast<std::uint8_t>(nextRandom(random, 256));
  reference = image;
  // Each pass feeds the next, so a single wrong byte would spread and be hard to miss.
  for (int pass = 0; pass < 3; ++pass) {
    blurRelief(image.data());
    referenceBlur(reference.data());
  }
  EXPECT_EQ(image, reference);
}

// Border plus lines in colour 15 on 255: a full-width line at row 50, vertical
// lines at columns 100 and 200, and a closed box (rows 120..130, columns
// 140..160) inside the lower middle cell.
std::vector<std::uint8_t> cellFixture() {
  // 255 stands for a pixel that has no colour yet; the lines in 15 are what stops a fill.
  std::vector<std::uint8_t> image(64000, 255);
  auto set = [&](std::uint32_t x, std::uint32_t y) { image[y * W + x] = 15; };
  for (std::uint32_t x = 0; x < W; ++x) set(x, 0), set(x, 199), set(x, 50);
  for (std::uint32_t y = 0; y < 200; ++y) set(0, y), set(319, y), set(100, y), set(200, y);
  for (std::uint32_t x = 140; x <= 160; ++x) set(x, 120), set(x, 130);
  for (std::uint32_t y = 120; y <= 130; ++y) set(140, y), set(160, y);
  return image;
}

TEST(GridCells, EachRowStartsOneColourOnAndEachFillTakesTheNext) {
  Rig rig;
  std::vector<std::uint8_t> image = cellFixture();
  colourGridCells(rig.demo.fill, image.data());
  struct Cell {
    std::uint32_t x, y;
    int colour;
  };
  // The box interior is reached at row 121, long after the cell around it was filled from row 51.
  // That earlier fill went round the box, so (150, 190) has colour 3 while (150, 125) still gets
  // its own.
  const Cell cells[] = {
      {1, 1, 0},     {150, 1, 1},   {250, 1, 2},   // row 1: 0, 1, 2
      {1, 51, 2},    {150, 51, 3},  {250, 51, 0},  // row 51 starts at (51 - 1) mod 4 = 2
      {150, 125, 0},                               // first fill of row 121: (121 - 1) mod 4
      {150, 49, 1},  {150, 190, 3},                // a fill covers its whole cell
  };
  for (const Cell& c : cells) EXPECT_EQ(image[c.y * W + c.x], c.colour) << c.x << "," << c.y;
  // Nothing may stay uncoloured, but the lines still hold 15 at this stage.
  for (std::uint32_t i = 0; i < 64000; ++i) ASSERT_NE(image[i], 255) << i;
}

TEST(GridLines, TakeTheTintBelowElseTheOneToTheRight) {
  std::vector<std::uint8_t> image(64000, 2);
  image[10 * W + 10] = 15, image[11 * W + 10] = 1;                           // below is a tint
  image[10 * W + 20] = 15, image[11 * W + 20] = 15, image[12 * W + 20] = 3;  // below is a line, resolved first
  // These four depend on the order of work: column 33 takes the 0 from column 34, then 32 takes it
  // from 33, and so on leftwards. A pass from left to right would find a line on the right of the
  // first three.
  for (std::uint32_t x = 30; x <= 33; ++x) image[10 * W + x] = 15, image[11 * W + x] = 200;  // below is no tint
  image[10 * W + 34] = 0;
  for (std::uint32_t x = 0; x < W; ++x) image[199 * W + x] = 15;  // the bottom border
  removeGridLines(image.data());
  EXPECT_EQ(image[10 * W + 10], 1);
  EXPECT_EQ(image[10 * W + 20], 3);
  EXPECT_EQ(image[11 * W + 20], 3);
  for (std::uint32_t x = 30; x <= 33; ++x) EXPECT_EQ(image[10 * W + x], 0) << x;
  // The bottom row has nothing below it, so the check asks just that each pixel ended as some
  // tint.
  for (std::uint32_t x = 0; x < W; ++x) ASSERT_LE(image[199 * W + x], 3) << x;
}

// The rig is a member, so it is fully built before the constructor body runs the generation on it.
struct Generated {
  Generated() { generateReliefs(rig.demo.light, rig.context(), rig.demo.line, rig.demo.fill); }
  Rig rig;
};

const Generated& generated() {
  // Built on the first call and kept until the program ends, which saves repeating the slow
  // generation; the const reference guards it against changes by one test that another would see.
  static const Generated g;
  return g;
}

TEST(GenerateReliefs, DrawsOneRandomPerPixelOfEachReliefAndResetsClockAndLimit) {
  Rig rig;
  // The buffer and the clock start with values other than 0, so that the resets checked below
  // cannot pass by chance.
  std::fill(rig.backBuffer.begin(), rig.backBuffer.end(), 9);
  rig.setTicks(1234);
  generateReliefs(rig.demo.light, rig.context(), rig.demo.line, rig.demo.fill);
  // A default generator starts in the same state as the one in a fresh demo; three reliefs of
  // 64000 pixels need 192000 draws.
  RandomGenerator expected;
  for (int i = 0; i < 3 * 64000; ++i) nextRandom(expected, 150);
  EXPECT_EQ(rig.demo.random.randomState, expected.randomState);
  EXPECT_EQ(rig.demo.clock.now(), 0u);
  EXPECT_EQ(rig.demo.light.lightLimit, 0u);
  EXPECT_EQ(rig.demo.light.outputBuffer, rig.backBuffer.data());
  for (auto b : rig.backBuffer) ASSERT_EQ(b, 0);
  // The ramp was built with the load value 31: level 31 of colour 0 is near-white.
  EXPECT_EQ(rig.demo.light.lightPaletteBytes[124 * 3], 62);
}

TEST(GenerateReliefs, AFreshDemoGeneratesTheSameReliefsAgain) {
  const LightState& first = generated().rig.demo.light;
  Rig rig;
  generateReliefs(rig.demo.light, rig.context(), rig.demo.line, rig.demo.fill);
  const LightState& second = rig.demo.light;
  const std::pair<const ReliefSet*, const ReliefSet*> pairs[] = {{&first.gridRelief, &second.gridRelief},
                                                                 {&first.sunkenWordsRelief, &second.sunkenWordsRelief},
                                                                 {&first.raisedWordsRelief, &second.raisedWordsRelief}};
  for (const auto& [a, b] : pairs) {
    // Contents are compared byte by byte because the two runs keep their maps in different memory.
    EXPECT_EQ(std::memcmp(a->tintMap, b->tintMap, 64000), 0);
    EXPECT_EQ(std::memcmp(a->heightMap, b->heightMap, 64000), 0);
    EXPECT_NE(a->tintMap, b->tintMap);  // two machines, two sets of blocks
  }
  EXPECT_EQ(first.lightPaletteBytes, second.lightPaletteBytes);
}

TEST(GenerateReliefs, GridTintsAreTheFourColoursOnly) {
  const LightState& light = generated().rig.demo.light;
  const std::uint8_t* tint = light.gridRelief.tintMap;
  EXPECT_EQ(tint[1 * W + 1], 0);  // the first pixel scanned in row 1 starts the chequer
  std::array<int, 4> count{};
  for (std::uint32_t i = 0; i < 64000; ++i) {
    // A leftover line (15) or an unfilled pixel (255) would fail here, and it would also index
    // past the four counters below.
    ASSERT_LE(tint[i], 3) << i;
    ++count[tint[i]];
  }
  // An even split would give 16000 pixels to each colour; half of that is the least accepted.
  for (int c = 0; c < 4; ++c) EXPECT_GT(count[c], 8000) << c;  // a chequer, not one colour
}

TEST(GenerateReliefs, WordReliefsHoldFieldAndInkTintsOnly) {
  const LightState& light = generated().rig.demo.light;
  struct Case {
    const ReliefSet* relief;
    std::uint8_t field, ink;
  };
  // Tint 3 is the field of the sunken words but the ink of the raised ones, so the two sets cannot
  // share one check.
  const Case cases[] = {{&light.sunkenWordsRelief, 3, 1}, {&light.raisedWordsRelief, 0, 3}};
  for (const Case& c : cases) {
    for (std::uint32_t i = 0; i < 64000; ++i) {
      const std::uint8_t t = c.relief->tintMap[i];
      ASSERT_TRUE(t == c.field || t == c.ink) << i << ": " << int{t};
    }
  }
}

// Counts the ink bytes of a string of large glyphs.
std::uint32_t largeInk(const std::uint8_t* string) {
  const std::uint8_t* set = assets::largeGlyphSet().data();
  std::uint32_t ink = 0;
  for (; *string != 255; ++string) {
    // A record is a width byte followed by its rows of pixels. Blank pixels hold kLargeGlyphClear
    // here, whereas in the small glyphs blank is 0.
    const std::uint8_t* g = set + *string * kLargeGlyphRecord;
    for (std::uint32_t i = 0; i < kLargeGlyphRows * g[0]; ++i) ink += g[1 + i] != kLargeGlyphClear;
  }
  return ink;
}

TEST(StampGlyphs, WritesInkOnlyWhereTheGlyphsHaveItAndSkipsAColumnBetweenThem) {
  std::vector<std::uint8_t> image(64000, 7);
  const std::uint8_t* text = assets::gridRelief().data();
  const std::uint8_t* end = stampGlyphs(text, 20, 81, 255, image.data());
  std::uint32_t width = 0, length = 0;
  for (const std::uint8_t* g = text; *g != 255; ++g, ++length) {
    // The extra 1 is the empty column after a glyph. It also counts after the last one, so the
    // bounds below are one column wider than the ink can reach.
    width += assets::largeGlyphSet()[*g * kLargeGlyphRecord] + 1u;
  }
  EXPECT_EQ(end, text + length + 1);
  std::uint32_t changed = 0;
  for (std::uint32_t y = 0; y < 200; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      if (image[y * W + x] == 7) continue;
      ++changed;
      ASSERT_EQ(image[y * W + x], 255);
      ASSERT_TRUE(y >= 81 && y < 81 + 38 && x >= 20 && x < 20 + width) << x << "," << y;
    }
  }
  // Equal counts together with the bounds show that no ink was lost, doubled up or written over by
  // a neighbouring glyph's blank pixels.
  EXPECT_EQ(changed, largeInk(text));
}

TEST(StampCentredGlyphs, CentresTheStringAndReadsTheWordListInSequence) {
  const std::uint8_t* words = assets::reliefWords().data();
  const std::uint8_t* small = assets::smallGlyphSet().data();
  const std::uint8_t* string = words;
  for (unsigned i = 0; i < 27; ++i) {
    std::vector<std::uint8_t> image(64000, 0);
    std::uint32_t total = 0, ink = 0;
    for (const std::uint8_t* g = string; *g != 255; ++g) {
      const std::uint8_t* slot = small + *g * kSmallGlyphSlot;
      total += slot[0] + 1u;
      for (std::uint32_t b = 0; b < 23u * slot[0]; ++b) ink += slot[1 + b] != 0;
    }
    // The total includes the gap after the last glyph and its half is cut down: a total of 55
    // starts at 160 - 27 = 133.
    const std::uint32_t centre = 160, top = 90, left = centre - total / 2;
    const std::uint8_t* next = stampCentredGlyphs(string, centre, top, 3, image.data());
    // The returned pointer is the start of the next string, which glyphLine finds separately by
    // its number; this lets a caller walk the list without counting.
    EXPECT_EQ(next, glyphLine(words, i + 1)) << i;
    std::uint32_t changed = 0;
    for (std::uint32_t y = 0; y < 200; ++y) {
      for (std::uint32_t x = 0; x < W; ++x) {
        if (image[y * W + x] == 0) continue;
        ++changed;
        ASSERT_EQ(image[y * W + x], 3);
        ASSERT_TRUE(x >= left && x < left + total && y >= top && y < top + 23) << i << ": " << x << "," << y;
      }
    }
    EXPECT_EQ(changed, ink) << i;
    string = next;
  }
}

TEST(StampCentredGlyphs, AnEmptyStringStampsNothingAndStepsPastItsEnd) {
  std::vector<std::uint8_t> image(64000, 5);
  // The byte after the end mark would be taken for a glyph if the mark were checked too late.
  const std::uint8_t empty[] = {255, 26};
  EXPECT_EQ(stampCentredGlyphs(empty, 160, 90, 1, image.data()), empty + 1);
  EXPECT_EQ(stampGlyphs(empty, 20, 81, 255, image.data()), empty + 1);
  for (auto b : image) ASSERT_EQ(b, 5);
}

}  // namespace
}  // namespace retrace
