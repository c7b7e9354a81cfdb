/*
 * Pins the generator to fixed sequences and checks that its state advances once per call, whatever
 * the range.
 */
#include "gfx/random.h"

#include <gtest/gtest.h>

#include <vector>

namespace retrace {
namespace {

// Starts from a fresh generator each time, so draws(100, 2)[1] is the second value of the
// sequence.
std::vector<std::uint32_t> draws(std::uint32_t range, int count) {
  RandomGenerator g;
  std::vector<std::uint32_t> out;
  for (int i = 0; i < count; ++i) out.push_back(nextRandom(g, range));
  return out;
}

TEST(NextRandom, KnownSequencesFromTheStartingState) {
  EXPECT_EQ(draws(100, 10), (std::vector<std::uint32_t>{0, 6, 52, 45, 91, 75, 43, 67, 72, 20}));
  EXPECT_EQ(draws(256, 10), (std::vector<std::uint32_t>{1, 15, 134, 117, 233, 193, 110, 172, 186, 52}));
}

TEST(NextRandom, TinyRangesGiveZeroAndStillAdvance) {
  RandomGenerator a;
  RandomGenerator b;
  EXPECT_EQ(nextRandom(a, 1), 0u);
  EXPECT_EQ(nextRandom(b, 0), 0u);
  EXPECT_EQ(a.randomState, b.randomState);
  // Rules out two generators that agree merely because neither moved.
  EXPECT_NE(a.randomState, RandomGenerator{}.randomState);
  // The state does not depend on the ranges asked for, only on the number of calls.
  EXPECT_EQ(nextRandom(a, 100), draws(100, 2)[1]);
  EXPECT_EQ(a.lastResult, draws(100, 2)[1]);
}

TEST(NextRandom, LargeRangeStaysInRange) {
  RandomGenerator g;
  for (int i = 0; i < 10000; ++i) {
    // The largest 32-bit range: a result of 0xFFFFFFFF itself would already be out of range.
    const std::uint32_t v = nextRandom(g, 0xFFFFFFFFu);
    EXPECT_LT(v, 0xFFFFFFFFu);
  }
}

}  // namespace
}  // namespace retrace
