// The window's listener clock: the device's reads move it, never past the
// sound it has taken; the sound runs out into silence, never into a skip;
// a pause stands the clock and keeps the sound for the resume.
#include "frontends/window/timing/listener_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "run/start_rule.h"

namespace retrace::realtime {
namespace {

constexpr pc::Picos kMs = 1'000'000'000;
constexpr std::int64_t kNanosPerMs = 1'000'000;

// Stereo frames whose left sample counts up from `first` (the right is its negative).
std::vector<std::int16_t> counting(std::uint64_t first, std::size_t frames) {
  std::vector<std::int16_t> out(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    out[i * 2] = static_cast<std::int16_t>((first + i) % 30000);
    out[i * 2 + 1] = static_cast<std::int16_t>(-out[i * 2]);
  }
  return out;
}

struct Listener : ::testing::Test {
  ListenerClock clock{true, 30 * kMs, 40 * kMs};
  std::uint64_t first = 0;
  void SetUp() override {
    clock.restartAt(1000 * kMs, 0);
    first = firstSampleAtOrAfter(1000 * kMs);
  }
  void write(std::uint64_t from, std::size_t frames) {
    const std::vector<std::int16_t> s = counting(from, frames);
    clock.write(from, s.data(), frames);
  }
  std::vector<std::int16_t> read(std::size_t frames, std::int64_t atMs) {
    std::vector<std::int16_t> out(frames * 2);
    clock.read(out.data(), frames, atMs * kNanosPerMs);
    return out;
  }
};

TEST_F(Listener, TheClockStandsUntilReleasedThenFollowsWhatTheDeviceTookAndNoFurther) {
  write(first, 2000);
  EXPECT_EQ(clock.heard(5 * kNanosPerMs), 1000 * kMs);
  read(256, 1);  // before the release: silence, nothing taken
  EXPECT_EQ(clock.heard(10 * kNanosPerMs), 1000 * kMs);
  clock.release(10 * kNanosPerMs);
  const std::vector<std::int16_t> got = read(512, 10);
  // The sound from the anchor's first sample on, past the fade-in exactly as written.
  EXPECT_EQ(got, [&] {
    std::vector<std::int16_t> want = counting(first, 512);
    for (std::size_t i = 0; i < ListenerClock::kFadeFrames * 2; ++i) want[i] = got[i];
    return want;
  }());
  // 5 ms after the read the clock is 5 ms on; a second later it is at the end of what was taken.
  const pc::Picos startAt = static_cast<pc::Picos>(first) * pc::kPicosPerSecond / ListenerClock::kRate;
  EXPECT_NEAR(static_cast<double>(clock.heard(15 * kNanosPerMs) - startAt), 5.0 * kMs, 0.1 * kMs);
  EXPECT_EQ(clock.heard(1010 * kNanosPerMs),
            static_cast<pc::Picos>((first + 512) * pc::kPicosPerSecond / ListenerClock::kRate));
}

TEST_F(Listener, RunningOutGivesSilenceAndTheSoundGoesOnWhereItStoppedWithALongerLead) {
  clock.release(0);
  write(first, 300);
  read(256, 0);
  const std::vector<std::int16_t> dry = read(256, 6);  // 44 frames left, then nothing
  EXPECT_EQ(dry[43 * 2], counting(first + 299, 1)[0]);
  for (std::size_t i = 44; i < 256; ++i) EXPECT_EQ(dry[i * 2], 0) << i;
  EXPECT_EQ(clock.stats().underruns, 1u);
  EXPECT_GT(clock.lead(), 30 * kMs);
  // Written late, the next sample is the one after the last played: nothing skipped.
  write(first + 300, 1000);
  const std::vector<std::int16_t> on = read(512, 20);
  EXPECT_EQ(on[(ListenerClock::kFadeFrames + 10) * 2], counting(first + 300 + ListenerClock::kFadeFrames + 10, 1)[0]);
  EXPECT_EQ(clock.stats().played, 300u + 512u);
}

TEST_F(Listener, APauseStandsTheClockKeepsTheSoundAndAStepDropsOnlyTheFrameStepped) {
  clock.release(0);
  write(first, 4000);
  read(256, 0);
  clock.setPaused(true, 3 * kNanosPerMs);
  const pc::Picos stood = clock.heard(3 * kNanosPerMs);
  read(256, 10);  // the fade-out: nothing is taken
  EXPECT_EQ(clock.heard(500 * kNanosPerMs), stood);
  clock.standAt(stood + 20 * kMs);
  EXPECT_EQ(clock.heard(600 * kNanosPerMs), stood + 20 * kMs);
  clock.setPaused(false, 600 * kNanosPerMs);
  const std::vector<std::int16_t> on = read(512, 600);
  // On from the first sample at or after where the step left the clock.
  const std::uint64_t from = firstSampleAtOrAfter(stood + 20 * kMs);
  EXPECT_EQ(on[(ListenerClock::kFadeFrames + 1) * 2], counting(from + ListenerClock::kFadeFrames + 1, 1)[0]);
}

TEST(ListenerWithoutDevice, TheSteadyClockMovesItAndThePauseStandsIt) {
  ListenerClock clock(false, 20 * kMs, 20 * kMs);
  clock.restartAt(2000 * kMs, 0);
  clock.release(100 * kNanosPerMs);
  EXPECT_EQ(clock.heard(350 * kNanosPerMs), 2250 * kMs);
  clock.setPaused(true, 400 * kNanosPerMs);
  EXPECT_EQ(clock.heard(900 * kNanosPerMs), 2300 * kMs);
  clock.setPaused(false, 1000 * kNanosPerMs);
  EXPECT_EQ(clock.heard(1100 * kNanosPerMs), 2400 * kMs);
}

}  // namespace
}  // namespace retrace::realtime
