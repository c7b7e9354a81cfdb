/*
 * Checks the tunnel scene from its lookup map to the pixels on the screen. The map holds an angle
 * plane followed by a depth plane, each 800 by 600 bytes, and slow, plain versions of the map pass
 * and the smoothing pass serve as the reference for the real ones. The frame tests skip the costly
 * build and point the tunnel state at small synthetic maps and textures, from which the expected
 * pixel can be worked out. Comparisons are exact to the byte, so rounding and wrapping in the
 * reference code are part of what is tested.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "assets/assets.h"
#include "gfx/pictures.h"
#include "scenes/tunnel/tunnel.h"
#include "support/scene_demo.h"

namespace retrace {
namespace {

using testing::fnv;
using Rig = testing::SceneDemo;

// Takes coordinates relative to the tunnel's centre, x from -400 to 399 and y from -300 to 299;
// the offsets move them to the plane's top left origin.
std::uint8_t angleAt(const std::vector<std::uint8_t>& map, int x, int y) {
  return map[static_cast<std::size_t>(y + 300) * 800 + static_cast<std::size_t>(x + 400)];
}
std::uint8_t depthAt(const std::vector<std::uint8_t>& map, int x, int y) {
  return map[kTunnelPlaneBytes + static_cast<std::size_t>(y + 300) * 800 + static_cast<std::size_t>(x + 400)];
}

// The map pass written the plain way: one entry at a time, the depth product
// in extended precision.
std::vector<std::uint8_t> referenceMap() {
  std::vector<std::uint8_t> map(kTunnelMapBytes);
  std::size_t i = 0;
  // Lives outside the loops because the centre has distance 0 and reuses the value of the entry
  // before it. The first entry is at distance 500, so the starting 0 is never used.
  double q = 0;
  for (int y = -300; y < 300; ++y) {
    for (int x = -400; x < 400; ++x, ++i) {
      const double r = std::sqrt(static_cast<double>(x * x + y * y));
      if (std::nearbyint(r) != 0) q = 5.0 / r;
      // The wide product matters at distance 240: 5 / 240 is stored slightly low, and a product in
      // double precision would round up to 187.5 and then to 188, giving depth 132 and not 130.
      const auto d = static_cast<long>(std::nearbyintl(static_cast<long double>(q) * 9000.0L));
      // With x as the first argument the angle counts from straight down. A full turn spans 768,
      // so the byte wraps three times around the circle: right is 192, up is 384 and is stored as
      // 128, left is -192 and is stored as 64.
      const auto a = static_cast<long>(std::nearbyint(std::atan2(x, y) * 384.0 / std::numbers::pi));
      map[i] = static_cast<std::uint8_t>(a);
      // At the corner d = 90 gives 22, then (22 + 127) * 2 + 40 = 338, which is stored as 82.
      map[kTunnelPlaneBytes + i] = static_cast<std::uint8_t>((((d / 4) % 256) + 127) * 2 + 40);
    }
  }
  return map;
}

const std::vector<std::uint8_t>& builtMap() {
  // Built once on first use and shared, since the tests only read it.
  static const std::vector<std::uint8_t> map = [] {
    std::vector<std::uint8_t> m(kTunnelMapBytes);
    computeTunnelMap(m.data());
    return m;
  }();
  return map;
}

TEST(TunnelMap, MatchesThePlainComputationByteForByte) {
  const std::vector<std::uint8_t> reference = referenceMap();
  const std::vector<std::uint8_t>& map = builtMap();
  for (std::size_t i = 0; i < kTunnelMapBytes; ++i) {
    ASSERT_EQ(map[i], reference[i]) << (i < kTunnelPlaneBytes ? "angle" : "depth") << " entry "
                                    << i % kTunnelPlaneBytes;
  }
}

TEST(TunnelMap, TellingEntries) {
  const auto& map = builtMap();
  struct Case {
    int x, y;
    int angle;  // -1: not checked
    int depth;
  };
  const Case cases[] = {
      {0, 0, 0, 10},       // the centre borrows its left neighbour's q = 5: d = 45000
      {-1, 0, 64, 10},     // distance 1: d = 45000
      {0, -300, 128, -1},  // straight up
      {0, -1, 128, 10},
      {-400, 0, 64, -1},  // straight left
      {-1, 0, 64, -1},
      {1, 0, 192, -1},       // right
      {0, 299, 0, -1},       // straight down
      {-400, -300, -1, 82},  // the corner: distance 500, d = 90
      // Distance 240: the exact product lies just below 187.5, so d = 187.
      {240, 0, -1, 130},
      {-240, 0, -1, 130},
      {0, 240, -1, 130},
      {0, -240, -1, 130},
      {144, 192, -1, 130},
      {-144, 192, -1, 130},
      {144, -192, -1, 130},
      {-144, -192, -1, 130},
      {192, 144, -1, 130},
      {-192, 144, -1, 130},
      {192, -144, -1, 130},
      {-192, -144, -1, 130},
  };
  for (const Case& c : cases) {
    if (c.angle >= 0) {
      EXPECT_EQ(angleAt(map, c.x, c.y), c.angle) << c.x << "," << c.y;
    }
    if (c.depth >= 0) {
      EXPECT_EQ(depthAt(map, c.x, c.y), c.depth) << c.x << "," << c.y;
    }
  }
  // The angle must not depend on the distance, so the whole upward and leftward rays are checked.
  for (int y = -300; y < 0; ++y) ASSERT_EQ(angleAt(map, 0, y), 128) << y;
  for (int x = -400; x < 0; ++x) ASSERT_EQ(angleAt(map, x, 0), 64) << x;
}

TEST(TunnelMap, MarksEvery24000Entries) {
  std::vector<std::uint8_t> map(kTunnelMapBytes);
  int marks = 0;
  // The lambda captures nothing; the counter reaches it through the opaque pointer passed as the
  // last argument.
  computeTunnelMap(
      map.data(), [](void* n) { ++*static_cast<int*>(n); }, &marks);
  // One plane has 480000 entries, and 480000 / 24000 = 20.
  EXPECT_EQ(marks, 20);
}

// One smoothing pass written the plain way: copy, then the four-neighbour mean
// of the copy, the edge rows kept.
void referenceSmooth(std::uint8_t* plane, std::vector<std::uint8_t>& copy) {
  // Neighbours must come from before the pass; working in place would mix in the left and upper
  // entries already smoothed.
  std::memcpy(copy.data(), plane, kTunnelPlaneBytes);
  // Only the first and last rows are skipped. The side columns are not special: at column 0 the
  // left neighbour is the last entry of the row above.
  for (std::uint32_t i = 800; i < kTunnelPlaneBytes - 800; ++i) {
    // The sum is formed as an int, so it does not wrap, and the division drops the remainder: 10 +
    // 11 + 10 + 12 = 43 gives 10.
    plane[i] = static_cast<std::uint8_t>((copy[i - 1] + copy[i + 1] + copy[i - 800] + copy[i + 800]) / 4);
  }
}

TEST(TunnelBuild, PrintsBothLoadingLinesWithTwentyMarksEach) {
  Rig rig;
  buildTunnel(rig.demo.tunnel, rig.context(), rig.demo.scratchBlock);
  std::string mapMarks, smoothMarks;
  for (int i = 0; i < 20; ++i) mapMarks += "\u25A0";
  EXPECT_EQ(rig.console, "\r\nloading sisaklemez: " + mapMarks + "\r\nloading szkafander: " + mapMarks);
}

TEST(TunnelBuild, SmoothsAHundredTimesLikeThePlainPasses) {
  Rig rig;
  // Starts out null and is set by the build, which takes the pointer by reference.
  std::uint8_t* scratchBlock = nullptr;
  buildTunnel(rig.demo.tunnel, rig.context(), scratchBlock);
  const TunnelState& tunnel = rig.demo.tunnel;
  ASSERT_NE(scratchBlock, nullptr);
  EXPECT_EQ(tunnel.anglePlane, tunnel.tunnelMap);
  EXPECT_EQ(tunnel.depthPlane, tunnel.tunnelMap + kTunnelPlaneBytes);

  std::vector<std::uint8_t> map = referenceMap();
  std::vector<std::uint8_t> copy(kTunnelPlaneBytes);
  for (int pass = 0; pass < 100; ++pass) referenceSmooth(map.data() + kTunnelPlaneBytes, copy);
  // Compares both planes, which also shows that smoothing leaves the angle plane untouched.
  EXPECT_EQ(std::memcmp(tunnel.tunnelMap, map.data(), kTunnelMapBytes), 0);
  // The scratch block is left holding the copy the last pass read.
  EXPECT_EQ(std::memcmp(scratchBlock, copy.data(), kTunnelPlaneBytes), 0);
  // smoothDepth is one such pass, with every cell routine the processor has.
  const std::vector<std::uint8_t> smoothed(tunnel.depthPlane, tunnel.depthPlane + kTunnelPlaneBytes);
  // Takes the reference one pass further than the build, to the result expected from a single
  // smoothDepth call on the built plane.
  referenceSmooth(map.data() + kTunnelPlaneBytes, copy);
  for (const bool widest : {true, false}) {
    std::vector<std::uint8_t> plane = smoothed;
    std::vector<std::uint8_t> scratch(kTunnelPlaneBytes);
    smoothDepth(plane.data(), scratch.data(), widest);
    EXPECT_EQ(plane, std::vector<std::uint8_t>(map.begin() + kTunnelPlaneBytes, map.end())) << widest;
    EXPECT_EQ(scratch, smoothed) << widest;
  }
}

TEST(TunnelSelection, AlternatesTexturesAndPalettesStartingWithTheFirst) {
  Rig rig;
  TunnelState& tunnel = rig.demo.tunnel;
  // Single bytes are enough, as only the addresses are compared and no texture is read.
  std::uint8_t a = 0, b = 0;
  tunnel.textureA = &a;
  tunnel.textureB = &b;
  const std::uint8_t* expectTexture[] = {&a, &b, &a};
  const std::uint8_t* expectPalette[] = {assets::tunnelPictureA().data(), assets::tunnelPictureB().data(),
                                         assets::tunnelPictureA().data()};
  for (int showing = 0; showing < 3; ++showing) {
    selectTunnelTexture(rig.demo.tunnel);
    EXPECT_EQ(tunnel.tunnelTexture, expectTexture[showing]) << showing;
    // The palette pointer equals the start of the picture data, so the palette is expected at the
    // front of the picture.
    EXPECT_EQ(tunnelPalette(rig.demo.tunnel), expectPalette[showing]) << showing;
  }
}

// A map whose angle bytes spell the column and whose depth bytes spell the
// row (both mod 256), and two textures that show either coordinate: the frame
// then tells where it sampled.
struct FrameCase {
  // The time in ticks, from which composeTunnelFrame derives the values below.
  std::uint32_t t;
  std::int32_t h, v, s, row, column;  // worked out by hand from the sines
};

class TunnelFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(TunnelFrame, SamplesTheShiftedWindowThroughBothPlanes) {
  const FrameCase c = GetParam();
  std::vector<std::uint8_t> map(kTunnelMapBytes);
  for (std::uint32_t row = 0; row < 600; ++row) {
    for (std::uint32_t col = 0; col < 800; ++col) {
      map[row * 800 + col] = static_cast<std::uint8_t>(col);
      // The factor 3 makes an error of one row look different from an error of one column.
      map[kTunnelPlaneBytes + row * 800 + col] = static_cast<std::uint8_t>(row * 3 + col);
    }
  }
  std::vector<std::uint8_t> rowTexture(kTextureBytes), columnTexture(kTextureBytes);
  for (std::uint32_t i = 0; i < kTextureBytes; ++i) {
    // The texture index has the depth byte on top and the angle byte below. This texture returns
    // the upper byte and the other one the lower, so each run checks one plane alone.
    rowTexture[i] = static_cast<std::uint8_t>(i >> 8);
    columnTexture[i] = static_cast<std::uint8_t>(i);
  }
  TunnelState tunnel;
  tunnel.anglePlane = map.data();
  tunnel.depthPlane = map.data() + kTunnelPlaneBytes;
  std::vector<std::uint8_t> out(312 * 156);
  for (const bool rows : {true, false}) {
    tunnel.tunnelTexture = rows ? rowTexture.data() : columnTexture.data();
    composeTunnelFrame(tunnel, c.t, out.data());
    for (std::int32_t j : {0, 77, 155}) {
      for (std::int32_t i : {0, 150, 311}) {
        const std::int32_t mapRow = c.row + j;
        const std::int32_t angleColumn = c.column + i + c.h;
        const std::int32_t depthColumn = c.column + i + c.v;
        // For t = 25 at the top left pixel the row texture gives 283 * 3 + (313 + 35) + 50 = 1247,
        // stored as 223; the column texture gives 313 + 30 + 50 = 393, stored as 137.
        const auto expected = rows ? static_cast<std::uint8_t>(mapRow * 3 + depthColumn + c.s)
                                   : static_cast<std::uint8_t>(angleColumn + c.s);
        ASSERT_EQ(out[static_cast<std::size_t>(j) * 312 + static_cast<std::size_t>(i)], expected)
            << "t " << c.t << (rows ? " texture row" : " texture column") << " at " << i << "," << j;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, TunnelFrame,
    ::testing::Values(FrameCase{0, 0, 0, 0, 220, 244},
                      // h = 30 sin(pi/2), v = 40 sin(pi/3) = 34.6, R = 220 + 70 sin(25 pi/70) = 283.07,
                      // C = 244 + 90 sin(25 pi/90) = 312.9
                      FrameCase{25, 30, 35, 50, 283, 313},
                      // t = 200: s wraps (400 mod 256 = 144); h = 30 sin(4 pi) = 0, v = 40 sin(8 pi/3) = 34.6,
                      // R = 220 + 70 sin(20 pi/7) = 250.4, C = 244 + 90 sin(20 pi/9) = 301.85
                      FrameCase{200, 0, 35, 144, 250, 302}));

TEST(TunnelRender, CopiesTheFrameIntoTheSceneWindowAtTheScreensPitch) {
  // The second pitch is wider than the picture, so a copy that assumed 320 bytes per line would
  // land in the wrong place.
  for (const std::uint32_t pitch : {320u, 384u}) {
    Rig rig(pitch);
    TunnelState& tunnel = rig.demo.tunnel;
    std::vector<std::uint8_t> map(kTunnelMapBytes, 0), scratch(kScratchBlockBytes, 0), texture(kTextureBytes, 0);
    // Values run from 1 to 199 and never reach 0, so a pixel left unwritten inside the window
    // cannot pass for a drawn one.
    for (std::uint32_t i = 0; i < kTextureBytes; ++i) texture[i] = static_cast<std::uint8_t>(i % 199 + 1);
    for (std::uint32_t i = 0; i < kTunnelPlaneBytes; ++i) map[i] = static_cast<std::uint8_t>(i * 7);
    tunnel.anglePlane = map.data();
    tunnel.depthPlane = map.data() + kTunnelPlaneBytes;
    tunnel.tunnelTexture = texture.data();
    // The clock must match the time given to composeTunnelFrame below, or the two frames would
    // differ.
    rig.setTicks(0);
    renderTunnelFrame(tunnel, rig.context(), scratch.data());
    std::vector<std::uint8_t> frame(312 * 156);
    composeTunnelFrame(tunnel, 0, frame.data());
    for (std::uint32_t y = 0; y < 200; ++y) {
      for (std::uint32_t x = 0; x < pitch; ++x) {
        // The window is 312 by 156 pixels with its corner at column 4, row 20; everything around
        // it, including the bytes past column 319 at the wider pitch, has to stay 0.
        const bool inside = x >= 4 && x < 316 && y >= 20 && y < 176;
        const std::uint8_t expected = inside ? frame[(y - 20) * 312 + (x - 4)] : 0;
        ASSERT_EQ(rig.screen[y * pitch + x], expected) << pitch << ": " << x << "," << y;
      }
    }
    // The frame is also left in the scratch block, packed at 312 bytes per line whatever the
    // screen's pitch.
    EXPECT_EQ(std::memcmp(scratch.data(), frame.data(), frame.size()), 0);
  }
}

}  // namespace
}  // namespace retrace
