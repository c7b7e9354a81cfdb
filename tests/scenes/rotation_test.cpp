/*
 * Exercises the rotating texture scene: the sine steps, the sampling loop with its fixed-point
 * coordinates, the second layer added on top, the text mask, and the copy to the screen. The
 * fixture aims the scene at the rig's back buffer and supplies two textures whose texels hold
 * their own row or column number, so a drawn pixel tells where it was sampled. A frame goes
 * through a fixed order: the first layer overwrites the buffer, the second adds to it, and
 * presenting adds the mask when it is on, then copies to the screen. Expected values are worked
 * out by hand from the 16-bit coordinates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "assets/assets.h"
#include "gfx/pictures.h"
#include "scenes/rotation/rotation.h"
#include "support/scene_demo.h"

namespace retrace {
namespace {

struct RotationTest : ::testing::Test {
  RotationTest() {
    // Set by hand because most tests draw without calling setUpRotationScenes, which would
    // otherwise supply it.
    demo.rotation.surface = scene.backBuffer.data();
    for (int r = 0; r < 256; ++r)
      for (int c = 0; c < 256; ++c) {
        rowTexture[r * 256 + c] = static_cast<std::uint8_t>(r);
        columnTexture[r * 256 + c] = static_cast<std::uint8_t>(c);
      }
  }
  std::uint8_t pixel(int column, int row) const { return scene.backBuffer[row * 320 + column]; }

  testing::SceneDemo scene;
  Demo& demo = scene.demo;
  std::vector<std::uint8_t> rowTexture = std::vector<std::uint8_t>(65536);
  std::vector<std::uint8_t> columnTexture = std::vector<std::uint8_t>(65536);
};

TEST(RotationAngles, SineAndItsCosinePartnerScaledByK) {
  struct Case {
    std::int32_t a, k;
    std::int16_t p, q;
  };
  // 128 sin(pi / 4) = 90.51 -> 91; 128 sin(pi / 8) = 48.98 -> 49.
  const Case cases[] = {{0, 8, 0, 1024},   {128, 8, 1024, 0}, {256, 8, 0, -1024}, {384, 8, -1024, 0},
                        {64, 8, 728, 728}, {0, 4, 0, 512},    {32, 4, 196, 472},  {-64, 4, -364, 364}};
  // A full turn is 512, and q is the same sine a quarter turn (128) ahead. The sine is rounded
  // before k multiplies it, so a = 64 with k = 8 gives 8 x 91 = 728, and a = 32 with k = 4 gives 4
  // x 49 = 196.
  for (const Case& c : cases) {
    const RotationSteps s = rotationAngles(c.a, c.k);
    EXPECT_EQ(s.p, c.p) << "a " << c.a << " k " << c.k;
    EXPECT_EQ(s.q, c.q) << "a " << c.a << " k " << c.k;
  }
}

TEST(SecondLayer, StepsFollowHalfTheTicksRoundedUpWithSinesAnEighthApart) {
  struct Case {
    std::uint32_t t;
    std::int16_t p, q;
  };
  // h = 0: Q = 0, P = 2 nearest(-128 sin(pi / 8)) = -98. t = 1 and 2 share h = 1.
  // h = 1: -128 sin(pi 33 / 256) = -50.49 -> -50; -128 sin(pi / 256) = -1.57 -> -2.
  // h = 256: sin(pi) -> 0 and -128 sin(pi 288 / 256) = 48.98 -> 49.
  const Case cases[] = {{0, -98, 0}, {1, -100, -4}, {2, -100, -4}, {511, 98, 0}, {512, 98, 0}};
  // Doubling comes after rounding, so both steps are even: -50.49 gives -50 and then -100, where
  // rounding the doubled value would give -101.
  for (const Case& c : cases) {
    const RotationSteps s = secondLayerSteps(c.t);
    EXPECT_EQ(s.p, c.p) << "t " << c.t;
    EXPECT_EQ(s.q, c.q) << "t " << c.t;
  }
}

TEST_F(RotationTest, CoordinatesAtTickZeroStartAtTexelRow148) {
  // P = 0, Q = 1024: uStart = -156 x 1024 = 36864, vStart = 0. Pixel (c, r) is
  // sampled at u = 36864 + 1024 (c + 1), v = -1024 r: row 148 + 4c, column -4r.
  renderRotation(demo.rotation, rowTexture.data(), 0, 1024, RotationMode::Store);
  EXPECT_EQ(pixel(0, 0), 148);
  EXPECT_EQ(pixel(1, 0), 152);
  // 148 + 108 = 256 wraps to row 0: the texture repeats at its edge.
  EXPECT_EQ(pixel(27, 0), (148 + 4 * 27) % 256);
  EXPECT_EQ(pixel(311, 158), (148 + 4 * 311) % 256);
  renderRotation(demo.rotation, columnTexture.data(), 0, 1024, RotationMode::Store);
  EXPECT_EQ(pixel(0, 0), 0);
  // One row down, the texel column is -4, which wraps to 252.
  EXPECT_EQ(pixel(5, 1), 252);
  // The 768 keeps the left side of % positive, since the remainder of a negative number is
  // negative in C++; the result is 136.
  EXPECT_EQ(pixel(5, 158), (256 * 3 - 4 * 158) % 256);
  // Only rows 0..158, columns 0..311 are drawn.
  for (int row = 0; row < 200; ++row)
    for (int column = 312; column < 320; ++column) ASSERT_EQ(pixel(column, row), 0);
  for (int column = 0; column < 320; ++column) ASSERT_EQ(pixel(column, 159), 0);
}

TEST_F(RotationTest, CarryFromVIntoUAddsOneSixteenthOfATexelRowPerStep) {
  // Q = 0, P = -1024: v steps by 0xFC00, which carries into u at every step
  // where v was at least 0x400; row 0 starts at v = 80 x 1024 = 0x4000, so
  // steps 17, 81, 145, 209 do not carry and u reaches 256 (texel row 1) at step 260.
  renderRotation(demo.rotation, rowTexture.data(), -1024, 0, RotationMode::Store);
  // Pixel c is sampled after step c + 1, so the change due at step 260 shows at pixel 259 and not
  // yet at 258.
  EXPECT_EQ(pixel(258, 0), 0);
  EXPECT_EQ(pixel(259, 0), 1);
  EXPECT_EQ(pixel(311, 0), 1);
  // Without a negative P there is no carry: u stays put.
  renderRotation(demo.rotation, rowTexture.data(), 1024, 0, RotationMode::Store);
  for (int column = 0; column < 312; ++column) ASSERT_EQ(pixel(column, 0), 0) << column;
  // Row r starts at u = r x P, so with P = 1024 row r reads texel row 4r.
  EXPECT_EQ(pixel(100, 3), 12);
}

TEST_F(RotationTest, AddModeSumsModulo256) {
  std::vector<std::uint8_t> twos(65536, 2);
  // 254 + 2 = 256 wraps to 0, so a drawn pixel cannot be confused with an untouched one. The
  // texture is uniform, so the steps have no influence on the sums.
  std::fill(scene.backBuffer.begin(), scene.backBuffer.end(), 254);
  renderRotation(demo.rotation, twos.data(), -98, 0, RotationMode::Add);
  EXPECT_EQ(pixel(0, 0), 0);
  EXPECT_EQ(pixel(311, 158), 0);
  EXPECT_EQ(pixel(312, 0), 254);
  EXPECT_EQ(pixel(0, 159), 254);
}

TEST_F(RotationTest, TwoLayersWithTheMaskUseValuesTwoToFiveAndKeepTheSidesBlack) {
  std::vector<std::uint8_t> star(65536);
  // A chequer of 8 by 8 squares holding 1 and 2: i >> 3 gives the parity of the column square and
  // i >> 11 that of the row square.
  for (int i = 0; i < 65536; ++i) star[i] = static_cast<std::uint8_t>(1 + ((i >> 3) ^ (i >> 11)) % 2);
  // The texture has to be in place before the selection on the next line, which makes it the
  // scene's texture.
  demo.rotation.starTexture = star.data();
  selectStarTexture(demo.rotation);
  // Two layers of 1 or 2 sum to 2, 3 or 4, and the mask can add one more, which is where the upper
  // bound of 5 comes from.
  demo.rotation.overlayMaskOn = 1;
  for (std::uint32_t t : {0u, 77u, 300u}) {
    demo.clock.ticks.store(t);
    // The buffer is not cleared between ticks, so this first layer must overwrite; if it added,
    // the sums would pass 5 at the second tick.
    renderRotation(demo.rotation, scene.context());
    renderSecondLayer(demo.rotation, scene.context());
    presentRotation(demo.rotation, scene.context());
    std::vector<int> seen(256, 0);
    for (int row = 0; row < 159; ++row)
      for (int column = 0; column < 312; ++column) ++seen[pixel(column, row)];
    EXPECT_EQ(seen[0] + seen[1], 0) << t;
    for (int v = 6; v < 256; ++v) ASSERT_EQ(seen[v], 0) << "value " << v << " at t " << t;
    EXPECT_GT(seen[2], 0);
    EXPECT_GT(seen[4], 0);
    // The window leaves four columns black on either side.
    for (int y = 20; y < 176; ++y)
      for (int x : {0, 1, 2, 3, 316, 317, 318, 319}) ASSERT_EQ(scene.screenAt(x, y), 0) << x << "," << y;
  }
}

TEST_F(RotationTest, PresentAddsTheMaskOnlyWhenOnAndCopiesOneBlock) {
  for (int row = 0; row < 159; ++row)
    for (int column = 0; column < 312; ++column) scene.backBuffer[row * 320 + column] = 2;
  const assets::Bytes mask = assets::textMask();
  ASSERT_EQ(mask.size(), 64000u);
  // The mask is off at this point, so the buffer must come through unchanged, without a single 3.
  presentRotation(demo.rotation, scene.context());
  EXPECT_EQ(scene.screenAt(4, 20), 2);
  EXPECT_EQ(scene.screenAt(315, 175), 2);
  EXPECT_EQ(std::count(scene.backBuffer.begin(), scene.backBuffer.end(), 3), 0);

  demo.rotation.overlayMaskOn = 1;
  presentRotation(demo.rotation, scene.context());
  long set = 0;
  for (int i = 0; i < 64000; ++i) {
    // The mask covers all 64000 bytes, including the strip to the right and the rows below that
    // the rotation does not draw.
    ASSERT_EQ(scene.backBuffer[i], (i % 320 < 312 && i / 320 < 159 ? 2 : 0) + mask[i]) << i;
    set += mask[i];
  }
  EXPECT_GT(set, 0) << "the text mask holds no letters";
  // 6404 is 20 x 320 + 4, the window's corner on the screen, so buffer pixel (100, 80) shows at
  // (104, 100).
  EXPECT_EQ(scene.screen[6404 + 80 * 320 + 100], scene.backBuffer[80 * 320 + 100]);
}

TEST(MaskAddition, CarriesWithinEightBytesAndSaturatesOutOfRange) {
  struct Case {
    std::uint64_t image, mask, result;
  };
  // Eight bytes are added as one signed 64-bit number with the first byte lowest, so bytes are not
  // independent: a full byte carries into its right neighbour. The scene avoids this by keeping
  // its pixel values small.
  const Case cases[] = {
      {0x00000000000000FFull, 0x01, 0x0000000000000100ull},  // 255 + 1 -> 0, carry into the next byte
      {0x0102030405060708ull, 0x0101010101010101ull, 0x0203040506070809ull},
      {0x7FFFFFFFFFFFFFFFull, 0x01, 0x8000000000000000ull},  // out of range: only the top bit
      {0xFFFFFFFFFFFFFFFFull, 0x01, 0x0000000000000000ull},  // -1 + 1 stays in range
  };
  for (const Case& c : cases) {
    std::uint8_t image[16] = {}, mask[16] = {};
    std::memcpy(image, &c.image, 8);
    std::memcpy(mask, &c.mask, 8);
    // The second group computes 0xFF + 1 = 0x100 by itself, leaving 0 and then 1. A carry arriving
    // from the first group would show up as a 1 in byte 8.
    image[8] = 0xFF;  // the carry never crosses into the next eight bytes
    mask[8] = 0x01;
    addMask(image, mask, 16);
    std::uint64_t result;
    std::memcpy(&result, image, 8);
    EXPECT_EQ(result, c.result) << std::hex << c.image;
    EXPECT_EQ(image[8], 0);
    EXPECT_EQ(image[9], 1);
  }
}

TEST_F(RotationTest, JitterWordIsDrawnInGreenAtItsShakenPlace) {
  RandomGenerator reference = demo.random;
  // Two separate declarators fix the order of the draws: the row shake with range 6 first, then
  // the column shake with range 7. Swapping them would change both values.
  const std::uint32_t jy = nextRandom(reference, 6), jx = nextRandom(reference, 7);
  stampJitterWord(demo.rotation, demo.random);
  EXPECT_EQ(demo.random.randomState, reference.randomState) << "the row shake, then the column shake";
  const int left = 50 - static_cast<int>(jx), top = 65 + static_cast<int>(jy);
  // The word exactly as its glyphs drawn side by side from the shaken pen.
  std::vector<std::uint8_t> expected(64000, 0);
  std::uint32_t x = static_cast<std::uint32_t>(left);
  for (const std::uint8_t g : assets::rotationWord()) {
    if (g == kGlyphStringEnd) break;
    // drawGlyph returns how far the pen moves, so the glyphs are placed by the same advance the
    // drawing code reports.
    x += drawGlyph(expected.data(), 320, x, static_cast<std::uint32_t>(top), g, 255);
  }
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), scene.backBuffer.begin()));
  long ink = 0;
  for (int row = 0; row < 200; ++row)
    for (int column = 0; column < 320; ++column) {
      if (pixel(column, row) == 0) continue;
      ASSERT_EQ(pixel(column, row), 255);
      ASSERT_TRUE(column >= left && column < left + 85 && row >= top && row < top + 23) << column << "," << row;
      ++ink;
    }
  EXPECT_GT(ink, 0) << "the word holds no ink";
}

TEST_F(RotationTest, ShowingsAlternateBetweenThePictureAndTheTunnelsSecondTexture) {
  // Uniform textures are enough: the selection is compared by address, and the 9 and the 4 tell at
  // the end which one was sampled.
  std::vector<std::uint8_t> textureB(65536, 9), own(65536, 4);
  demo.rotation.rotationTexture = own.data();
  const std::uint8_t* expectedTextures[] = {own.data(), textureB.data(), own.data()};
  const std::uint8_t* expectedPalettes[] = {assets::rotationPicture().data(), assets::tunnelPictureB().data(),
                                            assets::rotationPicture().data()};
  // The calls depend on each other, since every selection moves the state on to the other picture;
  // the palette is asked for after the texture and must follow the same choice.
  for (int showing = 0; showing < 3; ++showing) {
    selectRotationTexture(demo.rotation, textureB.data());
    EXPECT_EQ(demo.rotation.sceneTexture, expectedTextures[showing]) << showing;
    EXPECT_EQ(rotationScenePalette(demo.rotation), expectedPalettes[showing]) << showing;
  }
  // The picture's law: 4 texels a pixel along the turn.
  demo.clock.ticks.store(0);
  renderRotation(demo.rotation, scene.context());
  EXPECT_EQ(demo.rotation.sceneTexture, own.data());
  // The texel value 4 comes from the scene's own texture; a 9 would mean the tunnel's texture was
  // still selected.
  EXPECT_EQ(pixel(0, 0), 4);
}

TEST_F(RotationTest, SetUpMakesTheTextureWithoutColourZeroAndClearsTheBackBuffer) {
  // Filled with 7 so that the clearing shows.
  std::fill(scene.backBuffer.begin(), scene.backBuffer.end(), 7);
  setUpRotationScenes(demo.rotation, scene.context());
  ASSERT_NE(demo.rotation.rotationTexture, nullptr);
  // No texel may be 0 after set-up.
  EXPECT_EQ(std::count(demo.rotation.rotationTexture, demo.rotation.rotationTexture + 65536, 0), 0);
  EXPECT_EQ(demo.rotation.starTexture, assets::starTexture().data());
  EXPECT_EQ(demo.rotation.surface, demo.backBuffer);
  EXPECT_EQ(std::count(scene.backBuffer.begin(), scene.backBuffer.end(), 0), 64000);
}

}  // namespace
}  // namespace retrace
