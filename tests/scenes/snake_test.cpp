/*
 * Drives the snake scene through its step, history, frame and timing functions and checks the
 * state and pixels they leave behind. The fixture sets up one demo per test, and the tests write
 * positions, directions, clock steps and beats straight into it before calling the code. Random
 * behaviour is checked by replaying the same draws on a copy of the generator, so the order and
 * number of draws matter as much as their values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "core/drivers.h"
#include "scenes/snake/snake.h"
#include "support/scene_demo.h"

namespace retrace {
namespace {

using Cell = std::pair<std::uint32_t, std::uint32_t>;  // (x, y)

struct SnakeTest : ::testing::Test {
  SnakeTest() { setUpSnake(demo.snake, scene.context()); }
  std::uint8_t framePixel(std::uint32_t column, std::uint32_t row) const {
    return demo.snake.frame[row * 312 + column];
  }
  // Samples one pixel of a 4 by 4 block, its top left corner; the grid starts 4 pixels in from the
  // left edge, so cell (20, 30) is read at column 84, row 120.
  std::uint8_t blockColour(std::uint32_t x, std::uint32_t y) const { return framePixel(4 + 4 * x, 4 * y); }
  Cell head() const { return {demo.snake.x, demo.snake.y}; }
  // Number of nextRandom draws between the fresh generator state and now.
  int drawsMadeFrom(RandomGenerator reference) const {
    // The reference is a private copy, so stepping it leaves the caller's generator alone. The
    // range passed here is arbitrary: the count relies on a draw advancing the state alike for any
    // range.
    for (int n = 0; n < 1000; ++n) {
      if (reference.randomState == demo.random.randomState) return n;
      nextRandom(reference, 2);
    }
    // No draw count matches -1, so a state that is not reached within 1000 draws fails the
    // caller's comparison.
    return -1;
  }

  testing::SceneDemo scene;
  // Bound to a member of scene, so scene has to stay declared first.
  Demo& demo = scene.demo;
};

TEST_F(SnakeTest, FirstTwentyStepsGoDownThenRightOntoTheFirstTarget) {
  std::vector<Cell> path;
  for (int i = 0; i < 20; ++i) {
    snakeStep(demo.snake, demo.random);
    path.push_back(head());
  }
  // The run goes from (0, 0) down the column to row 10 and then along that row, ten steps each
  // way, ending on (10, 10).
  std::vector<Cell> expected;
  for (std::uint32_t y = 1; y <= 10; ++y) expected.push_back({0, y});
  for (std::uint32_t x = 1; x <= 10; ++x) expected.push_back({x, 10});
  EXPECT_EQ(path, expected);
  EXPECT_EQ(demo.random.randomState, RandomGenerator{}.randomState) << "no target drawn yet";

  // Step 21 starts on the target: a new one is drawn, column first.
  RandomGenerator reference;
  // The two declarators are evaluated left to right, which makes the column the first draw and the
  // row the second.
  const std::uint32_t tx = nextRandom(reference, 68) + 5, ty = nextRandom(reference, 30) + 5;
  snakeStep(demo.snake, demo.random);
  EXPECT_EQ(demo.snake.tx, tx);
  EXPECT_EQ(demo.snake.ty, ty);
  EXPECT_EQ(demo.random.randomState, reference.randomState);
}

TEST_F(SnakeTest, TurnsOntoALevelAxisMakeAOneCellDetourTowardsLargerValues) {
  struct Case {
    const char* name;
    Cell start;
    std::uint8_t horizontal, vertical;
    Cell target;
    std::vector<Cell> path;
  };
  // In the first case the target lies level with the head in row 6, yet the path drops to row 7,
  // runs left to column 3 and climbs back: six steps for a distance of four.
  const Case cases[] = {
      {"horizontal run ends level in the row", {7, 6}, 1, 0, {3, 6}, {{7, 7}, {6, 7}, {5, 7}, {4, 7}, {3, 7}, {3, 6}}},
      {"vertical run ends level in the column", {4, 9}, 0, 1, {4, 6}, {{5, 9}, {5, 8}, {5, 7}, {5, 6}, {4, 6}}},
      {"no detour when the other axis differs", {4, 9}, 0, 2, {8, 9}, {{5, 9}, {6, 9}, {7, 9}, {8, 9}}},
  };
  for (const Case& c : cases) {
    SnakeState& s = demo.snake;
    s.x = c.start.first;
    s.y = c.start.second;
    s.horizontalDirection = c.horizontal;
    s.verticalDirection = c.vertical;
    s.tx = c.target.first;
    s.ty = c.target.second;
    std::vector<Cell> path;
    // Each path ends on its target and the loop stops there; one more step would start on the
    // target and draw a new one.
    for (std::size_t i = 0; i < c.path.size(); ++i) {
      snakeStep(demo.snake, demo.random);
      path.push_back(head());
    }
    EXPECT_EQ(path, c.path) << c.name;
  }
}

TEST_F(SnakeTest, HistoryGrowsToTenThenDropsTheOldest) {
  for (std::uint16_t i = 1; i <= 13; ++i) {
    demo.snake.x = i;
    demo.snake.y = static_cast<std::uint32_t>(100 + i);
    pushHistory(demo.snake);
    ASSERT_EQ(demo.snake.historyCount, std::min<int>(i, 10));
  }
  // After 13 pushes the entries 4 to 13 remain, oldest at index 0, so k = 0 holds column 4 and row
  // 104. The offset of 100 keeps a swapped row and column from passing.
  for (std::uint16_t k = 0; k < 10; ++k) {
    EXPECT_EQ(demo.snake.bodyHistory[k].column, 4 + k);
    EXPECT_EQ(demo.snake.bodyHistory[k].row, 104 + k);
  }
}

TEST_F(SnakeTest, TextGroupsShowOneMoreLinePerBeatInTheirSteps) {
  struct Case {
    std::uint32_t step;
    bool flagsSet;  // the group has already had its first frame
    std::uint32_t beat;
    int lines;
    std::uint32_t beatAfter;
  };
  // The first frame of a group, its flag still clear, restarts the beat at 0 and shows one line,
  // as in step 4 with beat 5. After that the lines follow the beat, with at least one shown and a
  // cap of 7 in steps 2 and 3 and of 6 in step 6.
  const Case cases[] = {
      {1, false, 5, 0, 5},  {2, true, 0, 1, 0},  {2, true, 1, 1, 1}, {3, true, 3, 3, 3}, {2, true, 7, 7, 7},
      {3, true, 40, 7, 40}, {4, false, 5, 1, 0}, {5, true, 6, 6, 6}, {6, true, 9, 6, 9}, {7, true, 2, 2, 2},
  };
  for (const Case& c : cases) {
    demo.snake.snakePhaseFlags.fill(c.flagsSet ? 1 : 0);
    demo.clock.sceneStep.store(c.step);
    demo.clock.beat.store(c.beat);
    const RandomGenerator before = demo.random;
    renderSnakeFrame(demo.snake, scene.context());
    // Each visible line costs two draws, so the generator state tells how many lines were drawn
    // without looking at pixels.
    EXPECT_EQ(drawsMadeFrom(before), 2 * c.lines) << "step " << c.step << " beat " << c.beat;
    EXPECT_EQ(demo.clock.currentBeat(), c.beatAfter) << "step " << c.step;
    if (c.step >= 2) {
      // Steps pair up into groups: 2 and 3 give index 0, 4 and 5 give 1, 6 and 7 give 2.
      EXPECT_EQ(demo.snake.snakePhaseFlags[(c.step - 2) / 2], 1);
    }
  }
}

TEST_F(SnakeTest, TextLinesAreDrawnInColourThreeInTheirRows) {
  demo.snake.snakePhaseFlags.fill(1);
  demo.clock.sceneStep.store(2);
  demo.clock.beat.store(7);
  renderSnakeFrame(demo.snake, scene.context());
  for (int k = 0; k < 7; ++k) {
    long ink = 0;
    // Lines start 22 rows apart; the last window, for k = 6, covers rows 132 to 158.
    for (int row = 22 * k; row < 22 * k + 27; ++row)
      for (int col = 0; col < 312; ++col) ink += framePixel(col, row) == 3;
    EXPECT_GT(ink, 0) << "line " << k;
  }
  for (int row = 160 - 4; row < 160; ++row)
    for (int col = 0; col < 312; ++col) ASSERT_NE(framePixel(col, row), 3);
}

TEST_F(SnakeTest, FrameDrawsBodyThenTargetAndCopiesToFixed320ByteLines) {
  demo.clock.sceneStep.store(1);
  for (std::uint32_t x = 20; x < 25; ++x) {
    demo.snake.x = x;
    demo.snake.y = 30;
    pushHistory(demo.snake);
  }
  demo.snake.tx = 22;  // on the body
  demo.snake.ty = 30;
  demo.display.screen.bytesPerLine = 640;  // the copy ignores the pitch field
  renderSnakeFrame(demo.snake, scene.context());
  EXPECT_EQ(blockColour(20, 30), 1);
  EXPECT_EQ(blockColour(24, 30), 1);
  EXPECT_EQ(blockColour(22, 30), 2);
  EXPECT_EQ(blockColour(25, 30), 0);
  // Block (20, 30) covers frame columns 84..87, rows 120..123.
  EXPECT_EQ(framePixel(84, 120), 1);
  EXPECT_EQ(framePixel(87, 123), 1);
  EXPECT_EQ(framePixel(83, 120), 0);
  EXPECT_EQ(framePixel(84, 124), 0);
  // 6404 is 20 * 320 + 4, which puts the frame's top left corner at row 20, column 4 of the
  // screen.
  EXPECT_EQ(scene.screen[6404 + 120 * 320 + 84], 1);
  EXPECT_EQ(scene.screen[6404 + 123 * 320 + 87], 1);
  // Five body blocks less the one under the target leave four, of 16 pixels each.
  EXPECT_EQ(std::count(scene.screen.begin(), scene.screen.end(), 1), 4 * 16);
}

TEST_F(SnakeTest, LastStepSpraysTenTargetsAndKeepsTheLast) {
  demo.clock.sceneStep.store(8);
  demo.snake.x = 0;
  demo.snake.y = 0;
  pushHistory(demo.snake);
  demo.snake.tx = 1;
  demo.snake.ty = 1;
  RandomGenerator reference = demo.random;
  // A set, because repeated draws may land on the same cell and must count once in the pixel total
  // below.
  std::set<Cell> targets{{1, 1}};
  Cell last;
  for (int i = 0; i < 10; ++i) {
    last.first = nextRandom(reference, 68) + 5;
    last.second = nextRandom(reference, 30) + 5;
    targets.insert(last);
  }
  renderSnakeFrame(demo.snake, scene.context());
  EXPECT_EQ(head(), Cell(0, 0));
  EXPECT_EQ(Cell(demo.snake.tx, demo.snake.ty), last);
  for (const Cell& t : targets) EXPECT_EQ(blockColour(t.first, t.second), 2);
  EXPECT_EQ(std::count(demo.snake.frame, demo.snake.frame + kSnakeFrameBytes, 2),
            16 * static_cast<long>(targets.size()));
}

TEST_F(SnakeTest, DriverTimeStepRunsHalfTheElapsedTicksAndAtLeastOne) {
  struct Case {
    std::uint32_t elapsed;
    std::uint32_t steps;
  };
  const Case cases[] = {{0, 1}, {1, 1}, {2, 1}, {5, 2}, {20, 10}};
  for (const Case& c : cases) {
    testing::SceneDemo fresh;
    setUpSnake(fresh.demo.snake, fresh.context());
    fresh.demo.driver.snakeTimeBase = 1000;
    fresh.demo.clock.ticks.store(1000 + c.elapsed);
    snakeTimeStep(fresh.demo);
    // A new snake moves straight down for its first ten steps, so y counts the steps taken.
    EXPECT_EQ(fresh.demo.snake.y, std::min<std::uint32_t>(c.steps, 10)) << c.elapsed;
    EXPECT_EQ(fresh.demo.snake.historyCount, std::min<std::uint32_t>(c.steps, 10)) << c.elapsed;
    // The base moves up to the current tick, so an odd tick is dropped: 5 elapsed ticks give 2
    // steps and nothing is carried over.
    EXPECT_EQ(fresh.demo.driver.snakeTimeBase, 1000 + c.elapsed);
  }
}

}  // namespace
}  // namespace retrace
