/*
 * Drives the closing text at two levels: a single draw into a plain canvas with a chosen shake,
 * then the whole timed scene as it lands on the simulated screen. The fixture holds the demo state
 * and a canvas of 320 x 200 bytes that both tests draw into. Expected pixels come straight from
 * the glyph data, and the shakes of the timed run come from a copied random generator, so the text
 * bytes and the order of the draws are both pinned.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "assets/assets.h"
#include "gfx/pictures.h"
#include "scenes/closing/closing.h"
#include "support/scene_demo.h"

namespace retrace {
namespace {

struct ClosingTest : ::testing::Test {
  std::uint8_t at(int column, int row) const { return canvas[row * 320 + column]; }

  testing::SceneDemo scene;
  Demo& demo = scene.demo;
  std::vector<std::uint8_t> canvas = std::vector<std::uint8_t>(64000, 0);
};

TEST_F(ClosingTest, WordBoxesAreCopiedWholeAtTheShakenAnchor) {
  const assets::Bytes set = assets::smallGlyphSet();
  const assets::Bytes text = assets::closingText();
  ASSERT_EQ(std::vector<std::uint8_t>(text.begin(), text.end()), (std::vector<std::uint8_t>{1, 54, 50, 54, 4, 255}));
  const std::uint32_t widths[5] = {14, 6, 18, 6, 11};
  for (int i = 0; i < 5; ++i) ASSERT_EQ(set[text[i] * kSmallGlyphSlot], widths[i]) << "glyph " << int(text[i]);

  struct Case {
    std::uint32_t jx, jy;
  };
  // The column shake moves the text left and the row shake moves it down: {6, 5} puts the corner
  // at column 194, row 90.
  for (const Case c : {Case{0, 0}, Case{6, 5}, Case{3, 1}}) {
    std::fill(canvas.begin(), canvas.end(), 0x77);  // whatever the last brush frame left
    drawClosingText(demo.closing, canvas.data(), c.jx, c.jy);
    const int left = 200 - static_cast<int>(c.jx), top = 85 + static_cast<int>(c.jy);
    int x = left;
    for (int i = 0; i < 5; ++i) {
      // A slot holds one width byte, then 23 rows of exactly that many pixels, so pixel (row, col)
      // lies at 1 + row * width + col.
      const std::uint8_t* slot = set.data() + text[i] * kSmallGlyphSlot;
      for (int row = 0; row < 23; ++row)
        for (std::uint32_t col = 0; col < widths[i]; ++col)
          ASSERT_EQ(at(x + static_cast<int>(col), top + row), slot[1 + row * widths[i] + col]) << "glyph " << i;
      x += static_cast<int>(widths[i]);
    }
    // 14 + 6 + 18 + 6 + 11 = 55: the boxes touch, with no spare column between them.
    ASSERT_EQ(x, left + 55);
    for (int row = 0; row < 200; ++row)
      for (int column = 0; column < 320; ++column)
        if (row < top || row >= top + 23 || column < left || column >= left + 55) {
          ASSERT_EQ(at(column, row), 0);
        }
    EXPECT_GT(std::count(canvas.begin(), canvas.end(), 1), 0);
    EXPECT_EQ(std::count(canvas.begin(), canvas.end(), 0x77), 0);
  }
}

TEST_F(ClosingTest, SceneRunsUntilTicksPassThreeHundredWithColourOneRose) {
  demo.clock.ticks.store(5000);  // the scene counts from its own start
  int frames = 0;
  // The clock advances only in this hook, so the scene's loop relies on it to reach its end.
  scene.time.onRetraceEnd = [&] {
    ++frames;
    demo.clock.ticks.fetch_add(2);
  };
  // Copied before the run, so the replay below starts from the same state as the scene.
  RandomGenerator reference = demo.random;
  runClosingScene(demo.closing, scene.context(), canvas.data());
  EXPECT_EQ(frames, 151);  // ticks 0, 2, ..., 300 each start a frame
  // The 5000 stored above is gone: 151 frames of 2 ticks leave 302, the first even count past 300.
  EXPECT_EQ(demo.clock.now(), 302u);
  const auto& dac = scene.machine.vga.dac;
  EXPECT_EQ(std::vector<int>(dac.begin() + 3, dac.begin() + 6), (std::vector<int>{33, 13, 23}));
  EXPECT_EQ(dac[0] + dac[1] + dac[2], 0);
  // Each frame draws the row shake, then the column shake.
  std::uint32_t jy = 0, jx = 0;
  for (int i = 0; i < frames; ++i) {
    jy = nextRandom(reference, 6);
    jx = nextRandom(reference, 7);
  }
  EXPECT_EQ(demo.random.randomState, reference.randomState);
  // The last frame on the screen: the word's top-left box corner at screen column 204 - jx, row 105 + jy.
  const int left = 204 - static_cast<int>(jx), top = 105 + static_cast<int>(jy);
  long ink = 0;
  // The window is rows 20 to 175 and columns 4 to 315; the canvas corner (200, 85) therefore shows
  // at (204, 105).
  for (int y = 20; y < 176; ++y)
    for (int x = 4; x < 316; ++x) {
      const std::uint8_t v = scene.screenAt(x, y);
      if (v == 0) continue;
      ASSERT_EQ(v, 1);
      ASSERT_TRUE(x >= left && x < left + 55 && y >= top && y < top + 23) << x << "," << y;
      ++ink;
    }
  EXPECT_GT(ink, 0);
}

}  // namespace
}  // namespace retrace
