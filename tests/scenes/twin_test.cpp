/*
 * Runs the twin scene from its generated images to the pixels on screen and compares the results
 * with values worked out separately here. The scene is brought up in a fixed order:
 * generateTwinImages makes the two images, selectTwinVariant picks an image, a combine routine and
 * the movement, and renderTwinFrame then shows the windows and places them for the next frame. The
 * image and palette tests read one shared constant set, while tests that change scene state build
 * their own Rig or CombineFixture. The combine tests call the routines directly on a hand-painted
 * image, so a failure there points to window arithmetic and not to timing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "gfx/random.h"
#include "scenes/twin/twin.h"
#include "support/scene_demo.h"

namespace retrace {
namespace {

using Rig = testing::SceneDemo;

// The scratch block starts as 0xAA, so a byte the generator leaves alone can be told from one it
// sets to zero. Both members are ready before the constructor body runs, and the Rig is kept
// because the tests read the image pointers from its twin state.
struct Generated {
  Generated() { generateTwinImages(rig.demo.twin, rig.context(), rig.demo.line, scratch.data()); }
  std::vector<std::uint8_t> scratch = std::vector<std::uint8_t>(kScratchBlockBytes, 0xAA);
  Rig rig;
};

// Built on the first call and kept until the program ends, so generation is paid for once. It is
// const because a test that changed it would make the others depend on the order they run in.
const Generated& generated() {
  static const Generated g;
  return g;
}

// Nothing is range checked: x = 512 would read the first byte of the next row.
std::uint8_t pixel(const std::uint8_t* image, std::uint32_t x, std::uint32_t y) { return image[y * 512 + x]; }

TEST(TwinImages, RingsAreTenWideAroundTheCentreAndMatchThePlainRoot) {
  const std::uint8_t* rings = generated().rig.demo.twin.ringsImage;
  struct Case {
    std::uint32_t x, y;
    int value;
  };
  const Case cases[] = {
      {256, 256, 2},  // d = 0
      {265, 256, 2},  // d = 9
      {266, 256, 1},  // d = 10
      {256, 275, 1},  // d = 19
      {256, 276, 2},  // d = 20
      {263, 263, 1},  // sqrt(98) = 9.9 rounds to 10
      {262, 263, 2},  // sqrt(85) = 9.2 rounds to 9
      {0, 0, 2},      // sqrt(131072) = 362.04: 362 mod 20 = 2
  };
  for (const Case& c : cases) EXPECT_EQ(pixel(rings, c.x, c.y), c.value) << c.x << "," << c.y;
  for (std::int32_t y = 0; y < 512; ++y) {
    for (std::int32_t x = 0; x < 512; ++x) {
      const double dx = x - 256.0, dy = y - 256.0;
      // An exact half never comes up, since the square of k + 0.5 is not a whole number, so how
      // ties are rounded does not matter.
      const auto d = static_cast<long>(std::nearbyint(std::sqrt(dx * dx + dy * dy)));
      ASSERT_EQ(rings[y * 512 + x], d % 20 < 10 ? 2 : 1) << x << "," << y;
    }
  }
}

TEST(TwinImages, SunburstEdgesShowTheLineOrderAndTheStepPastTheImage) {
  const std::uint8_t* sunburst = generated().rig.demo.twin.sunburstImage;
  // Row 0 holds only the start points of the first group: (k + 1, 0).
  EXPECT_EQ(pixel(sunburst, 0, 0), 0);
  EXPECT_EQ(pixel(sunburst, 1, 0), 0);
  // The colour changes every 32 pixels: x = 31 gives 1, x = 32 gives 2 and x = 64 gives 1 again.
  for (std::uint32_t x = 2; x < 512; ++x) ASSERT_EQ(pixel(sunburst, x, 0), x % 64 < 32 ? 1 : 2) << x;
  // Column 0: line m of the third group starts at row 513 - m and ends at
  // (512, m - 1), the first byte of row m; the later line wins.
  auto third = [](std::uint32_t m) { return (513 - m) % 64 <= 32 ? 2 : 1; };
  for (std::uint32_t r = 1; r < 512; ++r) {
    const std::uint32_t m = std::max(513 - r, r);
    ASSERT_EQ(pixel(sunburst, 0, r), third(m)) << r;
  }
  // With no value above 2, the sum of two windows stays within 4.
  for (std::uint32_t i = 0; i < kSunburstBytes; ++i) ASSERT_LE(sunburst[i], 2) << i;
}

TEST(TwinImages, PaletteAndWorkAreaAreSetUp) {
  const Generated& g = generated();
  const std::uint8_t expected[18] = {0, 0, 0, 0, 0, 0, 63, 26, 16, 8, 16, 53, 63, 52, 16, 16, 63, 16};
  EXPECT_EQ(std::memcmp(twinPalette(g.rig.demo.twin), expected, 18), 0);
  for (std::size_t i = 18; i < 768; ++i) ASSERT_EQ(twinPalette(g.rig.demo.twin)[i], 0) << i;
  for (std::uint32_t i = 0; i < kTwinWorkClear; ++i) ASSERT_EQ(g.scratch[i], 0) << i;
  // The byte just past the cleared area keeps its fill, which shows that the clearing stops
  // exactly there.
  EXPECT_EQ(g.scratch[kTwinWorkClear], 0xAA);
}

TEST(SelectTwinVariant, CyclesThroughFourVariantsAndStartsAgain) {
  Rig rig;
  // One byte can stand for an image because only the addresses are compared.
  std::uint8_t sunburst = 0, rings = 0;
  TwinState& twin = rig.demo.twin;
  twin.sunburstImage = &sunburst;
  twin.ringsImage = &rings;
  struct Expected {
    CombineRoutine combine;
    const std::uint8_t* image;
    std::int32_t rowPeriod, rowAmplitude, columnPeriod, columnAmplitude, jitterRange;
  };
  const Expected sun{combineStraight, &sunburst, 80, 100, 60, 80, 0};
  const Expected ring{combineStraight, &rings, 80, 60, 60, 60, 20};
  Expected mirroredSun = sun, mirroredRing = ring;
  mirroredSun.combine = mirroredRing.combine = combineMirrored;
  // The first four calls visit the variants and the last two show the wrap to the start.
  const Expected cycle[] = {sun, ring, mirroredSun, mirroredRing, sun, ring};
  for (int call = 0; call < 6; ++call) {
    selectTwinVariant(rig.demo.twin);
    const Expected& e = cycle[call];
    EXPECT_EQ(twin.combineRoutine, e.combine) << call;
    EXPECT_EQ(twin.currentImage, e.image) << call;
    EXPECT_EQ(twin.rowPeriod, e.rowPeriod) << call;
    EXPECT_EQ(twin.rowAmplitude, e.rowAmplitude) << call;
    EXPECT_EQ(twin.columnPeriod, e.columnPeriod) << call;
    EXPECT_EQ(twin.columnAmplitude, e.columnAmplitude) << call;
    EXPECT_EQ(twin.jitterRange, e.jitterRange) << call;
  }
}

// An image whose value tells a pixel's column modulo 3; a window B position
// and a window A position over a stripe of zeros, so the work area shows B.
struct CombineFixture {
  std::vector<std::uint8_t> image = std::vector<std::uint8_t>(kSunburstBytes, 0);
  std::vector<std::uint8_t> work = std::vector<std::uint8_t>(kTwinWorkPitch * 156, 0xCC);
  TwinState twin;
  CombineFixture() {
    // The pointer refers to this object's own vector, so a copied fixture would still read the
    // original's image.
    twin.currentImage = image.data();
    twin.windowBRow = 7, twin.windowBColumn = -33;
    twin.windowARow = -50, twin.windowAColumn = 60;
  }
  // Window offsets count from row 176, column 100 of the image. Here window B starts at row 183,
  // column 67, and window A at row 126, column 160.
  void paintB(std::uint32_t c, std::uint32_t r, std::uint8_t v) { image[(176 + 7 + r) * 512 + 100 - 33 + c] = v; }
  void paintA(std::uint32_t c, std::uint32_t r, std::uint8_t v) { image[(176 - 50 + r) * 512 + 100 + 60 + c] = v; }
  std::uint8_t out(std::uint32_t c, std::uint32_t r) const { return work[r * kTwinWorkPitch + c]; }
};

TEST(CombineWindows, StraightAddsTheWindowsPixelByPixel) {
  CombineFixture f;
  for (std::uint32_t r = 0; r < 156; ++r) {
    for (std::uint32_t c = 0; c < 312; ++c) f.paintB(c, r, static_cast<std::uint8_t>((c + r) % 3));
  }
  for (std::uint32_t r = 0; r < 156; ++r) {
    for (std::uint32_t c = 0; c < 312; ++c) f.paintA(c, r, static_cast<std::uint8_t>((c * 7 + r) % 3));
  }
  // Where the two windows overlap the image, painting A repainted B: read back from the image.
  std::vector<std::uint8_t> b(312 * 156), a(312 * 156);
  for (std::uint32_t r = 0; r < 156; ++r) {
    for (std::uint32_t c = 0; c < 312; ++c) {
      b[r * 312 + c] = f.image[(183 + r) * 512 + 67 + c];
      a[r * 312 + c] = f.image[(126 + r) * 512 + 160 + c];
    }
  }
  combineStraight(f.twin, f.work.data());
  for (std::uint32_t r = 0; r < 156; ++r) {
    for (std::uint32_t c = 0; c < 312; ++c) ASSERT_EQ(f.out(c, r), b[r * 312 + c] + a[r * 312 + c]) << c << "," << r;
    for (std::uint32_t c = 312; c < kTwinWorkPitch; ++c) ASSERT_EQ(f.out(c, r), 0xCC) << "beyond the window";
  }
}

TEST(CombineWindows, MirroredReversesWindowBInBlocksOfEightKeepingEachBlock) {
  struct Case {
    std::uint32_t bColumn;  // in window B
    std::uint32_t workColumn;
  };
  // Column c lands at 304 - (c - c % 8) + c % 8. For 150 the block starts at 144 and the rest is
  // 6, so it lands at 304 - 144 + 6 = 166.
  const Case cases[] = {{0, 304}, {3, 307}, {7, 311}, {8, 296}, {15, 303}, {304, 0}, {311, 7}, {150, 166}};
  for (const Case& c : cases) {
    // A fresh fixture keeps the points of earlier cases out of this one.
    CombineFixture f;
    f.paintB(c.bColumn, 40, 2);
    f.paintA(c.workColumn, 40, 1);  // window A is added unmirrored
    // Row 41 has nothing from window B, so it shows alone that window A keeps its column.
    f.paintA(c.bColumn, 41, 1);
    combineMirrored(f.twin, f.work.data());
    for (std::uint32_t col = 0; col < 312; ++col) {
      ASSERT_EQ(f.out(col, 40), col == c.workColumn ? 3 : 0) << c.bColumn << " -> " << col;
      ASSERT_EQ(f.out(col, 41), col == c.bColumn ? 1 : 0) << c.bColumn << " row 41 at " << col;
    }
  }
}

TEST(RenderTwinFrame, PlacesWindowsOnTheirPathsWithFourDrawsAFrame) {
  for (const int variant : {0, 1}) {  // sunburst without jitter, rings with it
    Rig rig;
    generateTwinImages(rig.demo.twin, rig.context(), rig.demo.line, rig.scratchBlock());
    for (int i = 0; i <= variant; ++i) selectTwinVariant(rig.demo.twin);
    const TwinState& twin = rig.demo.twin;
    const double pi = std::numbers::pi;
    for (const std::uint32_t t : {0u, 40u, 1234u}) {
      rig.setTicks(t);
      // The copy is taken before rendering, so it predicts the same jitter without disturbing the
      // scene's generator. Its draws must stay in the order A row, A column, B row, B column.
      RandomGenerator random = rig.demo.random;
      std::int32_t j[4];
      for (auto& v : j) v = static_cast<std::int32_t>(nextRandom(random, static_cast<std::uint32_t>(twin.jitterRange)));
      renderTwinFrame(rig.demo.twin, rig.context(), rig.scratchBlock());
      EXPECT_EQ(rig.demo.random.randomState, random.randomState) << "four draws, range " << twin.jitterRange;
      // A period is half a wave. For the sunburst at t = 40 the row of window A is 100 * sin(pi *
      // 40 / 80) = 100, while window B, 40 ticks ahead, is at 100 * sin(pi) = 0.
      auto sine = [&](double amplitude, double tt, double period) {
        return static_cast<std::int32_t>(std::nearbyint(amplitude * std::sin(pi * tt / period)));
      };
      EXPECT_EQ(twin.windowARow, sine(twin.rowAmplitude, t, twin.rowPeriod) + j[0]) << t;
      EXPECT_EQ(twin.windowAColumn, sine(twin.columnAmplitude, t, twin.columnPeriod) + j[1]) << t;
      EXPECT_EQ(twin.windowBRow, sine(twin.rowAmplitude, t + 40.0, twin.rowPeriod) + j[2]) << t;
      EXPECT_EQ(twin.windowBColumn, sine(twin.columnAmplitude, t + 40.0, twin.columnPeriod) + j[3]) << t;
      if (variant == 0) {
        EXPECT_EQ(j[0] | j[1] | j[2] | j[3], 0);
      }
    }
    EXPECT_EQ(rig.demo.clock.now(), 1234u) << "the lead of window B is never written to the clock";
  }
}

TEST(RenderTwinFrame, ShowsTheSumOfTheWindowsOfThePreviousFrame) {
  Rig rig;
  generateTwinImages(rig.demo.twin, rig.context(), rig.demo.line, rig.scratchBlock());
  selectTwinVariant(rig.demo.twin);
  TwinState& twin = rig.demo.twin;
  rig.setTicks(30);
  renderTwinFrame(rig.demo.twin, rig.context(),
                  rig.scratchBlock());  // first frame: positions of t = 30 placed, then the next ones computed
  // Saved now because the second render overwrites them with the positions for t = 90.
  const std::int32_t positions[4] = {twin.windowARow, twin.windowAColumn, twin.windowBRow, twin.windowBColumn};
  rig.setTicks(90);
  renderTwinFrame(rig.demo.twin, rig.context(), rig.scratchBlock());
  std::vector<std::uint8_t> expected(kTwinWorkPitch * 156, 0);
  // The copy keeps the image and takes back only the old positions, so combineStraight rebuilds
  // what the second frame should show.
  TwinState previous = twin;
  previous.windowARow = positions[0], previous.windowAColumn = positions[1];
  previous.windowBRow = positions[2], previous.windowBColumn = positions[3];
  combineStraight(previous, expected.data());
  bool someLit = false;
  for (std::uint32_t y = 0; y < 200; ++y) {
    for (std::uint32_t x = 0; x < 320; ++x) {
      // The 312 by 156 window sits at column 4, row 20, so it ends before column 316 and row 176;
      // the border around it must stay 0.
      const bool inside = x >= 4 && x < 316 && y >= 20 && y < 176;
      const std::uint8_t want = inside ? expected[(y - 20) * kTwinWorkPitch + (x - 4)] : 0;
      ASSERT_EQ(rig.screen[y * 320 + x], want) << x << "," << y;
      ASSERT_LE(rig.screen[y * 320 + x], 4);
      someLit |= want >= 2;
    }
  }
  // Without this, a black screen matching a black expectation would pass.
  EXPECT_TRUE(someLit);
}

}  // namespace
}  // namespace retrace
