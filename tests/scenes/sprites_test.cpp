#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "assets/assets.h"
#include "scenes/sprites/sprites.h"
#include "support/scene_demo.h"

namespace retrace {
namespace {

struct SpriteTest : ::testing::Test {
  SpriteTest() {
    for (std::uint32_t r = 0; r < 512; ++r)
      for (std::uint32_t c = 0; c < 512; ++c) pattern[r * 512 + c] = static_cast<std::uint8_t>((r * 7 + c * 3) % 3);
    shownPattern = pattern.data();
  }
  // One frame over the pattern the twin scene would have left.
  void renderFrame() { renderSpriteFrame(demo.sprites, scene.context(), shownPattern, scratch.data()); }
  std::uint8_t p(std::int32_t row, std::int32_t column) const { return pattern[row * 512 + column]; }
  // The plain byte sum of the three windows at work (r, c), for the given offsets.
  int windowSum(const std::array<std::int32_t, 3>& col, const std::array<std::int32_t, 3>& row, int r, int c) const {
    int sum = 0;
    for (int k = 0; k < 3; ++k) sum += p(176 + row[k] + r, 100 + col[k] + c);
    return sum;
  }

  testing::SceneDemo scene;
  Demo& demo = scene.demo;
  std::vector<std::uint8_t> scratch = std::vector<std::uint8_t>(960000, 0);
  std::vector<std::uint8_t> pattern = std::vector<std::uint8_t>(512 * 513, 0);
  const std::uint8_t* shownPattern = nullptr;
};

TEST(SpriteWordSize, PulsesBetweenSixtyByTwentyAndHundredByFiftyThree) {
  struct Case {
    std::uint32_t t;
    std::int32_t w, h;
  };
  // 40 sin(pi 11 / 66) = 20 exactly; 33 sin(pi 22 / 66) = 28.58; t = 99 is the negative peak.
  const Case cases[] = {{0, 60, 20}, {33, 100, 53}, {66, 60, 20}, {99, 100, 53}, {132, 60, 20}, {22, 95, 49}};
  for (const Case& c : cases) {
    std::int32_t w = 0, h = 0;
    spriteWordSize(c.t, w, h);
    EXPECT_EQ(w, c.w) << "t " << c.t;
    EXPECT_EQ(h, c.h) << "t " << c.t;
  }
}

TEST(ScaledWord, SamplesRowsAndColumnsByFloorOfTheScale) {
  std::vector<std::uint8_t> work(312 * 160, 0);
  std::vector<std::uint8_t> image(145 * 40, 0);
  // Ink on even source rows only: at H = 20 (rows 2r) every row shows, at H = 40 every second.
  for (int r = 0; r < 40; r += 2) std::fill_n(image.begin() + r * 145, 145, 253);
  drawScaledWord(work.data(), image.data(), 0, 0, 60, 20);
  for (int r = 0; r < 20; ++r) EXPECT_EQ(work[r * 312 + 30], 253) << r;
  EXPECT_EQ(work[20 * 312 + 30], 0);
  EXPECT_EQ(work[0 * 312 + 60], 0);  // W = 60 columns only
  std::fill(work.begin(), work.end(), 0);
  drawScaledWord(work.data(), image.data(), 0, 0, 60, 40);
  for (int r = 0; r < 40; ++r) EXPECT_EQ(work[r * 312 + 30], r % 2 ? 0 : 253) << r;

  // Columns: at W = 100, column c reads source floor(145 c / 100); 144 is never read.
  std::fill(image.begin(), image.end(), 0);
  image[144] = 253;
  image[143] = 253;  // read by c = 99 only
  image[2] = 253;    // read by c = 2 (145 * 2 / 100 = 2.9) and not by c = 1 (1.45) or 3 (4.35)
  std::fill(work.begin(), work.end(), 0);
  drawScaledWord(work.data(), image.data(), 10, 5, 100, 53);
  std::vector<int> inked;
  for (int c = 0; c < 312; ++c)
    if (work[5 * 312 + c] == 253) inked.push_back(c - 10);
  EXPECT_EQ(inked, (std::vector<int>{2, 99}));
  // At H = 53 source row 0 fills destination rows 0 and 1 (40 * 2 / 53 = 1.5 -> row 1).
  EXPECT_EQ(work[6 * 312 + 12], 253);
  EXPECT_EQ(work[7 * 312 + 12], 0);
}

TEST(ScaledWord, OnlyInkReachesTheFrame) {
  std::vector<std::uint8_t> work(312 * 160, 77);
  std::vector<std::uint8_t> image(145 * 40);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i % 3 ? 135 : 252 + i % 4);
  drawScaledWord(work.data(), image.data(), 8, 2, 145, 40);
  for (std::uint8_t v : work) ASSERT_TRUE(v == 77 || v == 253);
  for (int r = 0; r < 40; ++r)
    for (int c = 0; c < 145; ++c)
      ASSERT_EQ(work[(2 + r) * 312 + 8 + c], image[r * 145 + c] == 253 ? 253 : 77) << r << "," << c;
}

TEST_F(SpriteTest, BackgroundIsTheSumOfThreeWindowsAtTheOffsets) {
  SpriteState s;
  s.windowColumnOffset = {-30, 40, 60};
  s.windowRowOffset = {20, -50, -70};
  composeSpriteBackground(s, pattern.data(), scratch.data());
  for (int r : {0, 1, 77, 159})
    for (int c : {0, 7, 8, 150, 311})
      EXPECT_EQ(scratch[r * 312 + c], windowSum(s.windowColumnOffset, s.windowRowOffset, r, c)) << r << "," << c;
}

TEST_F(SpriteTest, FrameUsesThePreviousOffsetsThenMovesThemAndPlacesTheWords) {
  // First frame ever: offsets 0, then the t = 30 values.
  demo.clock.ticks.store(30);
  renderFrame();
  EXPECT_EQ(scratch[0], windowSum({0, 0, 0}, {0, 0, 0}, 0, 0));
  EXPECT_EQ(demo.sprites.windowColumnOffset, (std::array<std::int32_t, 3>{30, 39, 52}));
  EXPECT_EQ(demo.sprites.windowRowOffset, (std::array<std::int32_t, 3>{19, 46, 57}));

  // The next frame (a later showing, say, at t = 0) still draws with the t = 30 offsets.
  const auto col = demo.sprites.windowColumnOffset, row = demo.sprites.windowRowOffset;
  demo.clock.ticks.store(0);
  renderFrame();
  for (int r : {3, 100})
    for (int c : {5, 300}) {
      const std::uint8_t v = scratch[r * 312 + c];
      if (v != 253) {
        EXPECT_EQ(v, windowSum(col, row, r, c)) << r << "," << c;
      }
    }
  EXPECT_EQ(demo.sprites.windowColumnOffset, (std::array<std::int32_t, 3>{0, 0, 0}));

  // Rows 0..155 of the work buffer reach the screen at row 20, column 4.
  EXPECT_EQ(scene.screenAt(4, 20), scratch[0]);
  EXPECT_EQ(scene.screenAt(315, 175), scratch[155 * 312 + 311]);
  EXPECT_EQ(scene.screenAt(4, 176), 0);
}

TEST_F(SpriteTest, WordsArePlacedCentreTopLeftAndBottomRight) {
  const auto& words = assets::wordImage;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(words(i).size(), 5800u);
  // Bounding boxes of the ink at t = 33 (100 x 53): each word lies inside its box.
  shownPattern = nullptr;  // black background: only the words show
  demo.clock.ticks.store(33);
  renderFrame();
  struct Box {
    int left, top;
  };
  const Box boxes[] = {{(312 - 100) / 2, (160 - 53) / 2}, {8, 2}, {205, 107}};
  long inside = 0, total = 0;
  for (int r = 0; r < 160; ++r)
    for (int c = 0; c < 312; ++c) {
      if (scratch[r * 312 + c] != 253) continue;
      ++total;
      for (const Box& b : boxes)
        if (c >= b.left && c < b.left + 100 && r >= b.top && r < b.top + 53) {
          ++inside;
          break;
        }
    }
  EXPECT_GT(total, 0) << "the word images hold no ink";
  EXPECT_EQ(inside, total);
}

TEST_F(SpriteTest, TonesCycleGreenVioletRoseAndPadWithBlack) {
  const assets::Bytes sets = assets::tonePalettes();
  ASSERT_EQ(sets.size(), 63u);
  const std::uint8_t expectedEntry3[3][3] = {{23, 33, 13}, {23, 13, 33}, {33, 13, 23}};  // green, violet, rose
  for (int showing = 0; showing < 4; ++showing) {
    selectTones(demo.sprites);
    const std::uint8_t* t = selectedTones(demo.sprites);
    const auto& e = expectedEntry3[showing % 3];
    EXPECT_EQ(t[3], 63) << showing;  // entry 1 white
    EXPECT_EQ(t[6], 63) << showing;  // entry 2 red
    EXPECT_EQ(t[9], e[0]) << showing;
    EXPECT_EQ(t[10], e[1]) << showing;
    EXPECT_EQ(t[11], e[2]) << showing;
    EXPECT_TRUE(std::all_of(t + 21, t + 771, [](std::uint8_t v) { return v == 0; }));
  }
  EXPECT_EQ(demo.sprites.toneCounter, 1);
}

}  // namespace
}  // namespace retrace
