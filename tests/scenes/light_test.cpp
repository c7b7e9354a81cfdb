/*
 * Checks the light scene from its parts up to whole frames: which relief is shown, how a relief is
 * shaded around a light, and how a frame moves the light, sets its limit and copies the result to
 * the screen. A shaded byte is four times the light level plus a two-bit tint, and many of the
 * checks take it apart that way. The shader writes a window of 312 by 156 pixels to the top left
 * of a 320-wide buffer, and the frame code then places it at column 4, row 20 of the screen. A
 * slow floating-point version serves as the reference for noisy input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "gfx/random.h"
#include "scenes/light/light.h"
#include "support/scene_demo.h"

namespace retrace {
namespace {

using Rig = testing::SceneDemo;

constexpr std::uint32_t W = 320;

TEST(SelectRelief, ShowsTheGridOnceThenRaisedAndSunkenInTurn) {
  Rig rig;
  // The map bytes are never read here; six distinct addresses are enough to tell the sets apart.
  std::uint8_t maps[6];
  rig.demo.light.gridRelief = {&maps[0], &maps[1]};
  rig.demo.light.sunkenWordsRelief = {&maps[2], &maps[3]};
  rig.demo.light.raisedWordsRelief = {&maps[4], &maps[5]};
  const ReliefSet* expected[] = {&rig.demo.light.gridRelief, &rig.demo.light.raisedWordsRelief,
                                 &rig.demo.light.sunkenWordsRelief, &rig.demo.light.raisedWordsRelief,
                                 &rig.demo.light.sunkenWordsRelief};
  // The grid comes up on the first call and does not return; from then on the raised words take
  // the odd calls and the sunken words the even ones, counting from 0.
  for (int call = 0; call < 5; ++call) {
    selectRelief(rig.demo.light);
    EXPECT_EQ(rig.demo.light.currentRelief.tintMap, expected[call]->tintMap) << call;
    EXPECT_EQ(rig.demo.light.currentRelief.heightMap, expected[call]->heightMap) << call;
  }
}

// A relief of given heights and tints with its own output buffer.
struct Surface {
  std::vector<std::uint8_t> height = std::vector<std::uint8_t>(64000, 100);
  std::vector<std::uint8_t> tint = std::vector<std::uint8_t>(64000, 2);
  // 0xEE marks bytes the shader has not written, so stray writes outside the window can be
  // noticed.
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(64000, 0xEE);
  LightState light;
  Surface() {
    // The tint map comes first in the set, then the height map. Both point into this object's own
    // vectors, so a copied Surface would still refer to the buffers of the one it was copied from.
    light.currentRelief = {tint.data(), height.data()};
    light.outputBuffer = out.data();
  }
  // The shaded byte of map pixel (x, y).
  std::uint8_t at(std::int32_t x, std::int32_t y) const {
    // The buffer starts at map pixel (4, 20), which is its byte 0.
    return out[static_cast<std::size_t>(y - 20) * W + static_cast<std::size_t>(x - 4)];
  }
};

TEST(ShadeRelief, FlatSurfaceIsLitWithinLimitTimesFourOrEightPixels) {
  struct Case {
    std::uint8_t shift;
    std::uint32_t limit;
    std::int32_t distance;  // columns to the right of the light
    std::uint32_t level;
  };
  // On a flat relief the level is limit - (distance >> shift), and 0 once the shifted distance
  // reaches the limit. With shift 2 and limit 31, distance 123 gives 31 - 30 = 1 and distance 124
  // gives 0.
  const Case cases[] = {
      {2, 31, 0, 31},
      {2, 31, 1, 31},
      {2, 31, 2, 31},  // nearest(sqrt) >> 2
      {2, 31, 4, 30},
      {2, 31, 123, 1},
      {2, 31, 124, 0},
      {2, 31, 150, 0},
      {3, 31, 0, 31},
      {3, 31, 8, 30},
      {3, 31, 150, 13},
      {3, 31, 247, 1},
      {3, 31, 248, 0},
      {2, 16, 0, 16},
      {2, 16, 63, 1},
      {2, 16, 64, 0},
      {2, 0, 0, 0},
      {3, 0, 100, 0},
      {0, 31, 30, 1},
      {0, 31, 250, 0},   // unshifted distances beyond the capped
                         // root
      {5, 31, 300, 22},  // a wide light: 300 >> 5 = 9
  };
  for (const Case& c : cases) {
    Surface s;
    s.light.lightShift = c.shift;
    s.light.lightLimit = c.limit;
    s.light.lightRow = 100;
    s.light.lightColumn = 10;
    shadeRelief(s.light);
    // The tint is 2 everywhere, so level 31 reads 4 * 31 + 2 = 126.
    EXPECT_EQ(s.at(10 + c.distance, 100), 4 * c.level + 2)
        << "shift " << int{c.shift} << " limit " << c.limit << " distance " << c.distance;
  }
}

TEST(ShadeRelief, SlopeMovesTheApparentLightAndTintIsReadOneColumnRight) {
  Surface s;
  for (std::uint32_t y = 0; y < 200; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      // The largest height is 79 + 99 = 178, so no byte wraps. A step of four columns or rows then
      // gives the same difference at every pixel, which makes the slope constant over the whole
      // map.
      s.height[y * W + x] = static_cast<std::uint8_t>(x / 4 + y / 2);  // gx = 1, gy = 2
      s.tint[y * W + x] = static_cast<std::uint8_t>(x % 4);
    }
  }
  s.light.lightShift = 2;
  s.light.lightLimit = 31;
  s.light.lightRow = 100;
  s.light.lightColumn = 150;
  shadeRelief(s.light);
  // dx = 1 - (x - 150), dy = 2 - (y - 100): the brightest pixel is at (151, 102).
  EXPECT_EQ(s.at(151, 102) >> 2, 31);
  EXPECT_EQ(s.at(150, 102) >> 2, 31);  // distance 1 still rounds into level 31
  // Twelve pixels from the peak is 12 >> 2 = 3 levels down, alike in all four directions, so
  // neither axis is stretched.
  EXPECT_EQ(s.at(151 + 12, 102) >> 2, 28);
  EXPECT_EQ(s.at(151 - 12, 102) >> 2, 28);
  EXPECT_EQ(s.at(151, 102 + 12) >> 2, 28);
  EXPECT_EQ(s.at(151, 102 - 12) >> 2, 28);
  EXPECT_EQ(s.at(151, 102 - 16) >> 2, 27);
  for (std::int32_t x = 4; x <= 315; ++x) ASSERT_EQ(s.at(x, 50) & 3, (x + 1) % 4) << x;
  // Only the window is written: rows 0..155 of the buffer, columns 0..311.
  EXPECT_EQ(s.out[155 * W + 312], 0xEE);
  EXPECT_EQ(s.out[156 * W], 0xEE);
}

// The shading written the plain way, with a floating-point root per pixel.
void referenceShade(const LightState& light, std::vector<std::uint8_t>& out) {
  const std::uint8_t* h = light.currentRelief.heightMap;
  const std::uint8_t* t = light.currentRelief.tintMap;
  for (std::int32_t y = 20; y <= 175; ++y) {
    for (std::int32_t x = 4; x <= 315; ++x) {
      // Slopes are taken between pixels two steps to either side, which is why the window keeps
      // clear of the map's edges.
      const std::int32_t gx = h[y * 320 + x + 2] - h[y * 320 + x - 2];
      const std::int32_t gy = h[(y + 2) * 320 + x] - h[(y - 2) * 320 + x];
      const std::int32_t dx = gx - (x - light.lightColumn);
      const std::int32_t dy = gy - (y - light.lightRow);
      // The root is rounded before the shift cuts it down, and the order matters: dx = 3, dy = 2
      // gives 3.61, so 4, and 4 >> 2 = 1, where cutting first would give 0.
      std::uint32_t d = static_cast<std::uint32_t>(std::nearbyint(std::sqrt(static_cast<double>(dx * dx + dy * dy))));
      d >>= light.lightShift;
      // Without this cap the unsigned subtraction below would wrap for pixels beyond the light's
      // reach.
      if (d >= light.lightLimit) d = light.lightLimit;
      // The cast drops high bits when the limit is large: limit 70 at distance 0 with tint 3 makes
      // 283, stored as 27.
      out[static_cast<std::size_t>(y - 20) * 320 + static_cast<std::size_t>(x - 4)] =
          static_cast<std::uint8_t>(4 * (light.lightLimit - d) + t[y * 320 + x + 1]);
    }
  }
}

TEST(ShadeRelief, MatchesThePlainShadingOnNoisyRelief) {
  Surface s;
  RandomGenerator random;
  // Heights use the full byte range, so slopes of either sign and up to 255 occur.
  for (auto& b : s.height) b = static_cast<std::uint8_t>(nextRandom(random, 256));
  for (auto& b : s.tint) b = static_cast<std::uint8_t>(nextRandom(random, 4));
  // Filled with the same 0xEE as the surface's buffer, so comparing whole buffers also proves that
  // the bytes outside the window stay untouched.
  std::vector<std::uint8_t> expected(64000, 0xEE);
  struct Light {
    std::uint8_t shift;
    std::uint32_t limit;
    std::int32_t row, column;
  };
  std::vector<Light> lights;
  // The limits run from no light at all to 70, where bytes overflow, and the position (-400, 700)
  // lies well off the map, giving large differences on both axes.
  for (const std::uint8_t shift : {2, 3})
    for (const std::uint32_t limit : {0u, 7u, 16u, 31u, 70u})
      for (const auto& [row, column] :
           {std::pair{50, 82}, std::pair{110, 162}, std::pair{170, 242}, std::pair{-400, 700}})
        lights.push_back({shift, limit, row, column});
  for (const bool widest : {true, false}) {  // every row routine the processor has
    for (const Light& l : lights) {
      s.light.lightShift = l.shift;
      s.light.lightLimit = l.limit;
      s.light.lightRow = l.row;
      s.light.lightColumn = l.column;
      shadeRelief(s.light, widest);
      referenceShade(s.light, expected);
      ASSERT_EQ(s.out, expected) << widest << " " << int{l.shift} << " " << l.limit << " " << l.row << "," << l.column;
    }
  }
}

// A light scene on a flat relief: the window's brightest byte tells the limit
// the frame was shaded with.
struct FlatScene {
  Rig rig;
  std::vector<std::uint8_t> height = std::vector<std::uint8_t>(64000, 80);
  std::vector<std::uint8_t> tint = std::vector<std::uint8_t>(64000, 1);
  FlatScene() {
    LightState& light = rig.demo.light;
    light.currentRelief = {tint.data(), height.data()};
    light.outputBuffer = rig.backBuffer.data();
    light.lightShift = 2;
  }
  // The light stays inside the window, and on flat ground its own pixel has distance 0, so the
  // brightest byte is 4 * limit + 1. Limit 7 gives 29, and (29 - 1) / 4 is 7 again.
  std::uint32_t shadedLimit() const {
    std::uint8_t top = 0;
    for (std::uint32_t j = 0; j < 156; ++j) {
      for (std::uint32_t i = 0; i < 312; ++i) top = std::max(top, rig.backBuffer[j * W + i]);
    }
    return (top - 1u) / 4;
  }
};

TEST(RenderLightFrame, FlickersToSixteenThenClimbsWithTheClock) {
  struct Case {
    std::uint32_t limitBefore, ticks, shaded, after;
  };
  // In all but the final case the limit left behind is half the ticks, capped at 31: t = 47 leaves
  // 23 and t = 80 leaves 31. The final case starts above the range and ends at 31, not at 20 / 2 =
  // 10.
  const Case cases[] = {
      {0, 0, 16, 0},   // the first frame of the show: dim, then t div 2
      {0, 15, 16, 7},  // t mod 30 = 15 is still dim
      {7, 16, 7, 8},   // t mod 30 = 16 shows what the last update left
      {8, 29, 8, 14},    {14, 46, 14, 23}, {23, 47, 23, 23}, {23, 62, 16, 31},  // reaches the top after 62 ticks
      {31, 80, 31, 31},                                                         // and stays
      {31, 100, 16, 31},                    // dim again (100 mod 30 = 10), climbing back at once
      {31, 45, 16, 22},  {40, 20, 40, 31},  // an out-of-range limit shades as it is, then is cut to 31
  };
  for (const Case& c : cases) {
    // A fresh scene for each case keeps the limit and the random state of one case out of the
    // next.
    FlatScene scene;
    scene.rig.demo.light.lightLimit = c.limitBefore;
    scene.rig.setTicks(c.ticks);
    renderLightFrame(scene.rig.demo.light, scene.rig.context());
    EXPECT_EQ(scene.shadedLimit(), c.shaded) << "before " << c.limitBefore << " at t " << c.ticks;
    EXPECT_EQ(scene.rig.demo.light.lightLimit, c.after) << "before " << c.limitBefore << " at t " << c.ticks;
  }
}

TEST(RenderLightFrame, LightFollowsTheJitteredPathWithSignedPhase) {
  for (const std::uint32_t t : {0u, 3u, 500u, 100000u}) {
    FlatScene scene;
    scene.rig.setTicks(t);
    RandomGenerator random = scene.rig.demo.random;
    // The first draw shakes the row and the second the column. They are held as doubles so that t
    // + r1 - 10 can go below zero; in unsigned arithmetic it would wrap at t = 0.
    const double r1 = nextRandom(random, 20);
    const double r2 = nextRandom(random, 20);
    renderLightFrame(scene.rig.demo.light, scene.rig.context());
    const double pi = std::numbers::pi;
    // The row swings 60 to either side of 110 with a period of 120 ticks, the column 80 to either
    // side of 162 with a period of 140. These amplitudes give the bounds checked below.
    EXPECT_EQ(scene.rig.demo.light.lightRow, 110 + std::nearbyint(60 * std::sin(pi * (t + r1 - 10) / 60))) << t;
    EXPECT_EQ(scene.rig.demo.light.lightColumn, 162 + std::nearbyint(80 * std::sin(pi * (t + r2 - 10) / 70))) << t;
    EXPECT_EQ(scene.rig.demo.random.randomState, random.randomState) << "two draws per frame";
    const LightState& light = scene.rig.demo.light;
    EXPECT_GE(light.lightRow, 50);
    EXPECT_LE(light.lightRow, 170);
    EXPECT_GE(light.lightColumn, 82);
    EXPECT_LE(light.lightColumn, 242);
  }
}

TEST(RenderLightFrame, CopiesTheWindowToTheScreenAtRowTwentyColumnFour) {
  // With a pitch of 400 the screen rows are longer than the buffer rows, so a copy that used one
  // stride for both would shear the picture.
  for (const std::uint32_t pitch : {320u, 400u}) {
    Rig rig(pitch);
    std::vector<std::uint8_t> height(64000, 80), tint(64000, 1);
    rig.demo.light.currentRelief = {tint.data(), height.data()};
    rig.demo.light.outputBuffer = rig.backBuffer.data();
    rig.demo.light.lightShift = 2;
    // 70 mod 30 = 10 is in the dim phase, so the frame is shaded with limit 16. Tint 1 keeps even
    // unlit window pixels different from the untouched 0 around them.
    rig.setTicks(70);
    renderLightFrame(rig.demo.light, rig.context());
    for (std::uint32_t y = 0; y < 200; ++y) {
      for (std::uint32_t x = 0; x < pitch; ++x) {
        const bool inside = x >= 4 && x < 316 && y >= 20 && y < 176;
        const std::uint8_t expected = inside ? rig.backBuffer[(y - 20) * W + (x - 4)] : 0;
        ASSERT_EQ(rig.screen[y * pitch + x], expected) << pitch << ": " << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace retrace
