/*
 * Checks the brush scene's parts one at a time: the random canvas and grey palette, the noise
 * step, strokes along dot paths, the choice of path and the copy to the screen. The fixture gives
 * each test a fresh demo and a zeroed canvas of 320 by 200 bytes. Stroke tests build a record with
 * dotPath(), hand it to useDotPath(), set the stroke and count the inked bytes after drawStroke().
 * useDotPath() has to come first, because drawStroke() is passed no path.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "scenes/brush/brush.h"
#include "support/scene_demo.h"

namespace retrace {
namespace {

struct BrushTest : ::testing::Test {
  std::uint8_t& at(std::uint32_t row, std::uint32_t column) { return canvas[row * 320 + column]; }

  testing::SceneDemo scene;
  // Refers into scene, so scene has to be declared, and thereby built, before it.
  Demo& demo = scene.demo;
  std::vector<std::uint8_t> canvas = std::vector<std::uint8_t>(64000, 0);
  BrushStroke stroke;
};

// A dot-path record: count, entry 0, then the given (row2, col2) points.
std::vector<std::uint8_t> dotPath(std::uint32_t entry0, const std::vector<std::pair<int, int>>& points,
                                  std::uint32_t claimedCount = 0) {
  std::vector<std::uint8_t> r;
  // Low byte first: 0x0150 is stored as 50 01.
  auto put16 = [&](std::uint32_t v) {
    r.push_back(static_cast<std::uint8_t>(v));
    r.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  // The count includes entry 0, so three points give 4. A claimedCount other than 0 is written
  // instead, for a record that promises more than it holds.
  const std::uint32_t count = claimedCount ? claimedCount : static_cast<std::uint32_t>(points.size() + 1);
  put16(count & 0xFFFF);
  put16(count >> 16);
  put16(entry0 & 0xFFFF);
  put16(entry0 >> 16);
  for (auto [row2, col2] : points) {
    put16(static_cast<std::uint32_t>(row2));
    put16(static_cast<std::uint32_t>(col2));
  }
  return r;
}

TEST_F(BrushTest, CanvasStartsAsRandomStaticAndTheNoisePaletteIsAGreyRamp) {
  std::uint8_t* generated = nullptr;
  generateBrushCanvas(demo.brush, scene.context(), generated);
  RandomGenerator fresh;
  for (std::uint32_t i = 0; i < 64000; ++i) {
    const std::uint32_t expected = nextRandom(fresh, 63);
    ASSERT_EQ(generated[i], expected) << "byte " << i;
  }
  // Equal states after 64000 draws: filling the canvas took one draw for each byte and none
  // besides.
  EXPECT_EQ(demo.random.randomState, fresh.randomState);
  const std::uint8_t* p = noisePalette(demo.brush);
  for (int i = 0; i < 256; ++i) {
    // Entries 0 to 31 rise in steps of two to 62, within the 63 that a VGA colour component can
    // hold. The rest are black.
    const int grey = i < 32 ? 2 * i : 0;
    ASSERT_EQ(p[3 * i], grey);
    ASSERT_EQ(p[3 * i + 1], grey);
    ASSERT_EQ(p[3 * i + 2], grey);
  }
}

TEST_F(BrushTest, NoiseRunsASumOverTheOldWordsAndMirrorsTheUpperHalf) {
  const std::uint32_t w0 = 0x01020304, w1 = 0xFFFFFFF0, w2 = 0x000000FF;
  std::memcpy(&canvas[0], &w0, 4);
  std::memcpy(&canvas[4], &w1, 4);
  std::memcpy(&canvas[8], &w2, 4);
  std::fill(canvas.begin() + 32000, canvas.end(), 0xAB);  // the lower half is only ever a copy
  updateNoise(demo.brush, canvas.data());

  // s = 20 + w0 = 0x01020318 -> v = 0x00020210 + 0x10101010
  // s += w1 (wraps) = 0x01020308 -> v = 0x10121210
  // s += w2 = 0x01020407 (the low byte's carry runs into the next) -> v = 0x10121012
  const std::uint32_t expected[3] = {0x10121220, 0x10121210, 0x10121012};
  for (int k = 0; k < 3; ++k) {
    std::uint32_t v;
    std::memcpy(&v, &canvas[4 * k], 4);
    EXPECT_EQ(v, expected[k]) << "word " << k;
  }
  // A word becomes (s & 0x32323232) + 0x10101010. A byte masked with 0x32 keeps only 32, 16 and 2,
  // which gives 0, 2, 16, 18, 32, 34, 48 or 50, and adding 16 makes these eight.
  const std::set<int> allowed{16, 18, 32, 34, 48, 50, 64, 66};
  for (std::uint32_t i = 0; i < 32000; ++i) ASSERT_TRUE(allowed.count(canvas[i])) << "byte " << i;
  EXPECT_TRUE(std::equal(canvas.begin(), canvas.begin() + 32000, canvas.begin() + 32000));

  // The next frame starts its sum afresh from 20 and reads what the last one wrote.
  std::vector<std::uint8_t> before(canvas.begin(), canvas.begin() + 8);
  updateNoise(demo.brush, canvas.data());
  std::uint32_t old0;
  std::memcpy(&old0, before.data(), 4);
  std::uint32_t v0;
  std::memcpy(&v0, &canvas[0], 4);
  // The first call left 0x10121220 here. Plus 20 that is 0x10121234, masked 0x10121230, so
  // 0x20222240 is expected now.
  EXPECT_EQ(v0, ((20 + old0) & 0x32323232u) + 0x10101010u);
}

TEST_F(BrushTest, StrokeDrawsEntriesOneToNMinusOneNeverEntryZero) {
  // Entry 0 is a drawable point here, to show that it is never drawn.
  const auto path = dotPath(0x00500050, {{20, 40}, {20, 60}, {20, 80}});  // count 4
  useDotPath(demo.brush, path.data(), static_cast<std::uint32_t>(path.size()), 0, 0);
  stroke.colour = 7;
  struct Case {
    std::uint32_t progress;
    std::vector<int> drawn;  // point entries whose centre is inked
  };
  // Progress acts as an end limit held between 2 and the count of 4: at 0, 1 or 2 just entry 1 is
  // drawn, at 3 entries 1 and 2, and at 1000 no more than the three there are.
  const Case cases[] = {{0, {1}}, {1, {1}}, {2, {1}}, {3, {1, 2}}, {4, {1, 2, 3}}, {1000, {1, 2, 3}}};
  for (const Case& c : cases) {
    std::fill(canvas.begin(), canvas.end(), 0);
    stroke.progress = c.progress;
    drawStroke(demo.brush, canvas.data(), stroke);
    for (int e = 1; e <= 3; ++e) {
      const bool inked = at(10, 10 + 10 * e) == 7;
      EXPECT_EQ(inked, std::count(c.drawn.begin(), c.drawn.end(), e) == 1)
          << "progress " << c.progress << " entry " << e;
    }
    EXPECT_EQ(at(40, 40), 0) << "entry 0 drawn at progress " << c.progress;
    // A dot inks 21 bytes, 5 * 5 less the 4 corners. The centres are ten columns apart, so dots do
    // not overlap and the total is a plain product.
    EXPECT_EQ(std::count(canvas.begin(), canvas.end(), 7), 21 * static_cast<long>(c.drawn.size()));
  }
}

TEST_F(BrushTest, ShakeIsAddedBeforeHalvingAndOffsetsAfter) {
  const auto path = dotPath(0x10000000, {{101, 51}});
  useDotPath(demo.brush, path.data(), static_cast<std::uint32_t>(path.size()), 30, 20);
  stroke.colour = 9;
  stroke.jitterX = 1;  // (51 + 1) >> 1 = 26, + 30
  stroke.jitterY = 0;  // 101 >> 1 = 50, + 20
  drawStroke(demo.brush, canvas.data(), stroke);
  // Were the offset added before the halving, the column would be (51 + 1 + 30) >> 1 = 41 instead
  // of 56.
  EXPECT_EQ(at(70, 56), 9);
  // The brush: a 5x5 square without its corners.
  for (int dr = -2; dr <= 2; ++dr)
    for (int dc = -2; dc <= 2; ++dc) {
      const bool corner = (dr == -2 || dr == 2) && (dc == -2 || dc == 2);
      EXPECT_EQ(at(70 + dr, 56 + dc), corner ? 0 : 9) << dr << "," << dc;
    }
}

TEST_F(BrushTest, PointsWhoseBrushWouldLeaveTheCanvasAreSkipped) {
  // Centres (row, column) at the canvas edge: rows 2..197 and columns 2..317 fit.
  struct Case {
    int row, column;
    bool drawn;
  };
  const Case cases[] = {{2, 2, true},    {197, 317, true},  {1, 100, false}, {198, 100, false},
                        {100, 1, false}, {100, 318, false}, {0, 0, false},   {30000, 30000, false}};
  std::vector<std::pair<int, int>> points;
  // Doubled because drawing halves them again. 30000 becomes 60000, which still fits the record's
  // 16 bits.
  for (const Case& c : cases) points.push_back({2 * c.row, 2 * c.column});
  const auto path = dotPath(0, points);
  useDotPath(demo.brush, path.data(), static_cast<std::uint32_t>(path.size()), 0, 0);
  stroke.colour = 5;
  stroke.progress = 1000;
  drawStroke(demo.brush, canvas.data(), stroke);
  long expectedInk = 0;
  for (const Case& c : cases) {
    if (c.drawn) {
      EXPECT_EQ(at(c.row, c.column), 5) << c.row << "," << c.column;
      expectedInk += 21;
    }
  }
  // Two dots fit, so 42 bytes in all. A dot clipped at the edge, rather than left out, would raise
  // the total.
  EXPECT_EQ(std::count(canvas.begin(), canvas.end(), 5), expectedInk);
}

TEST_F(BrushTest, PathCountIsCutToTheRecordAndEmptyRecordsDrawNothing) {
  const auto path = dotPath(0, {{100, 100}, {100, 120}}, 5000);  // claims 5000 entries, holds 3
  useDotPath(demo.brush, path.data(), static_cast<std::uint32_t>(path.size()), 0, 0);
  // The record has 16 bytes, 4 for the count and 4 for each entry, so (16 - 4) / 4 = 3 whatever it
  // claims.
  EXPECT_EQ(demo.brush.pathCount, 3u);
  stroke.colour = 4;
  stroke.progress = 5000;
  drawStroke(demo.brush, canvas.data(), stroke);
  EXPECT_EQ(std::count(canvas.begin(), canvas.end(), 4), 42);

  const std::vector<std::uint8_t> onlyEntryZero = dotPath(0, {});
  // Nothing at all, less than the count field, and a count with entry 0 alone (8 bytes).
  for (std::uint32_t bytes : {0u, 3u, static_cast<std::uint32_t>(onlyEntryZero.size())}) {
    std::fill(canvas.begin(), canvas.end(), 0);
    useDotPath(demo.brush, onlyEntryZero.data(), bytes, 10, 10);
    drawStroke(demo.brush, canvas.data(), stroke);
    EXPECT_EQ(std::count(canvas.begin(), canvas.end(), 0), 64000) << bytes;
  }
}

TEST_F(BrushTest, PathSelectionCyclesThroughTheThreePaths) {
  struct Expect {
    std::uint32_t column, row;
    std::uint8_t shift;
  };
  const Expect expected[] = {{30, 20, 5}, {80, 25, 4}, {85, 5, 5}, {30, 20, 5}};
  for (const Expect& e : expected) {
    selectDotPath(demo.brush);
    EXPECT_EQ(demo.brush.pathColumnOffset, e.column);
    EXPECT_EQ(demo.brush.pathRowOffset, e.row);
    EXPECT_EQ(demo.brush.brushShift, e.shift);
  }
  EXPECT_EQ(demo.brush.dotPathSelector, 2);
}

TEST_F(BrushTest, PresentCopiesTheWindowAtRowTwentyColumnFour) {
  // The values run from 1 to 250, so a screen byte of 0 is one the copy did not write.
  for (std::uint32_t y = 0; y < 200; ++y)
    for (std::uint32_t x = 0; x < 320; ++x) at(y, x) = static_cast<std::uint8_t>(1 + (x + 3 * y) % 250);
  presentCanvas(scene.context(), canvas.data());
  // The window is 312 columns by 156 rows. The first two checks are its opposite corners, the
  // other four lie one step outside each edge.
  EXPECT_EQ(scene.screenAt(4, 20), at(0, 0));
  EXPECT_EQ(scene.screenAt(315, 175), at(155, 311));
  EXPECT_EQ(scene.screenAt(3, 20), 0);
  EXPECT_EQ(scene.screenAt(316, 20), 0);
  EXPECT_EQ(scene.screenAt(4, 19), 0);
  EXPECT_EQ(scene.screenAt(4, 176), 0);
}

}  // namespace
}  // namespace retrace
