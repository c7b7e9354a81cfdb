/*
 * Checks the palette fades, first as arithmetic on one colour byte, then as whole steps that write
 * the simulated VGA's palette. The byte tests list the values a fade passes through, including the
 * overshoot of the closing fade. The fixture's tests call the step functions once per frame and
 * look at which colours they write, when they stop and where they end.
 */
#include "core/fades.h"

#include <gtest/gtest.h>

#include <vector>

namespace retrace {
namespace {

// The shift of 5 spreads the distance over 32 steps, so step n moves by distance x n / 32, rounded
// up. From 63 to 10 that is 53 / 32 = 1.66, hence 2, and the second value is 61.
std::vector<int> fadeIn(std::uint8_t s, std::uint8_t t, int steps) {
  std::vector<int> out;
  for (int n = 0; n < steps; ++n) out.push_back(interpolateByte(s, t, static_cast<std::uint16_t>(n), 5));
  return out;
}

// Unlike fadeIn's count, "to" is included. The shift of 2 covers the distance in 4 steps, and the
// steps run on beyond that.
std::vector<int> closing(std::uint8_t s, int from, int to) {
  std::vector<int> out;
  for (int n = from; n <= to; ++n) out.push_back(interpolateByte(s, 63, static_cast<std::uint16_t>(n), 2));
  return out;
}

TEST(FadeByte, FadeInFromWhiteRoundsTowardsTheTarget) {
  std::vector<int> expected;
  for (int v = 63; v >= 1; v -= 2) expected.push_back(v);
  EXPECT_EQ(fadeIn(63, 0, 32), expected);
  EXPECT_EQ(fadeIn(63, 10, 5), (std::vector<int>{63, 61, 59, 58, 56}));
  EXPECT_EQ(interpolateByte(63, 10, 32, 5), 10);
  EXPECT_EQ(interpolateByte(0, 63, 1, 5), 2);  // upwards too: ceil of the step
}

TEST(FadeByte, ClosingFadeOvershootsAndFlashes) {
  // From 20: past white, clamped; at 201 and above shown black; wrapped, climbing again.
  std::vector<int> expected = {20, 31, 42, 53};
  for (int n = 4; n <= 16; ++n) expected.push_back(63);
  // At step 17 the sum is 20 + 183 = 203, past the 200 that still shows as white. At step 22 it is
  // 257, which wraps to 1 in a byte.
  for (int n = 17; n <= 21; ++n) expected.push_back(0);
  expected.push_back(1);
  expected.push_back(12);
  EXPECT_EQ(closing(20, 0, 23), expected);
  // From black: 0, 16, 32, 48, then 63 for steps 4..12, 0 for 13..16, then 12, 28, 44, 59, 63.
  std::vector<int> fromBlack = {0, 16, 32, 48};
  for (int n = 4; n <= 12; ++n) fromBlack.push_back(63);
  for (int n = 13; n <= 16; ++n) fromBlack.push_back(0);
  // Step 17 gives 268, which wraps to 12. Step 21 gives 331, which wraps to 75 and is clamped to
  // 63.
  for (int v : {12, 28, 44, 59, 63}) fromBlack.push_back(v);
  EXPECT_EQ(closing(0, 0, 21), fromBlack);
}

class FadeStepTest : public ::testing::Test {
 protected:
  pc::Machine machine;
  FadeState fade;
  Palette target{};
  void SetUp() override {
    for (int i = 0; i < 768; ++i) target[i] = static_cast<std::uint8_t>(i % 64);
    fadeFromWhite(fade, target.data());
  }
  std::uint8_t dacAt(int colour, int component) const { return machine.vga.dac[colour * 3 + component]; }
};

TEST_F(FadeStepTest, ThirtyThreeFramesThenNothing) {
  // 0x2A is a marker: an entry that still holds it afterwards was not written.
  machine.vga.dac.fill(0x2A);
  fadeStep(fade, machine);  // step 0 shows the source
  EXPECT_EQ(dacAt(1, 0), 63);
  EXPECT_EQ(dacAt(0, 0), 0x2A);    // colour 0 is never written by a fade
  EXPECT_EQ(dacAt(201, 0), 0x2A);  // nor anything above 200
  // With the call above this makes steps 0 to 32; step 32 is the one that covers the whole
  // distance.
  for (int i = 1; i < 33; ++i) fadeStep(fade, machine);
  EXPECT_EQ(fade.step, 33);
  for (int c = 1; c <= 200; ++c)
    for (int k = 0; k < 3; ++k) ASSERT_EQ(dacAt(c, k), target[c * 3 + k]);
  machine.vga.dac.fill(0x11);
  fadeStep(fade, machine);
  EXPECT_EQ(dacAt(5, 1), 0x11);  // after the 33rd frame nothing more is uploaded
}

TEST_F(FadeStepTest, ClosingFadeEndsOnTheExactTarget) {
  fadeOutToWhite(fade, target.data());
  for (int i = 0; i <= 512; ++i) closingFadeStep(fade, machine);
  // The wrapping sum alone would not end here: a start of 5 plus 58 x 512 / 4 = 7424, which is 29
  // x 256, comes back to 5.
  for (int c = 1; c <= 200; ++c) ASSERT_EQ(dacAt(c, 2), 63);
  EXPECT_EQ(fade.closingStep, 513);
}

}  // namespace
}  // namespace retrace
