// The sound device's side of a seek: the stopped run fades out, the next one
// fades in, so neither end clicks.
#ifdef RETRACE_HAVE_REALTIME

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "frontends/window/sound/audio_output.h"
#include "frontends/window/system.h"
#include "frontends/window/timing/timer_thread.h"

namespace retrace::realtime {
namespace {

constexpr std::int16_t kLevel = 11000;

void writeLevel(AudioRing& ring, std::size_t frames) {
  const std::vector<std::int16_t> steady(frames * 2, kLevel);
  ring.write(steady.data(), frames);
}

TEST(AudioFades, ARunFadesInFromSilenceAndOutToSilence) {
  AudioOutput out;  // no device: the callback is called by hand
  constexpr auto kFade = static_cast<int>(AudioOutput::kFadeFrames);
  AudioRing first(4096);
  StreamClock firstClock(kAudioRate);
  writeLevel(first, 2000);
  firstClock.start(systemNanos());
  out.attach(&first, &firstClock, systemNanos());

  std::vector<std::int16_t> buffer(512 * 2);
  out.fill(buffer.data(), 512);
  EXPECT_EQ(buffer[0], 0);
  for (int i = 1; i < 512; ++i) {
    EXPECT_LE(std::abs(buffer[i * 2] - buffer[(i - 1) * 2]), kLevel / kFade + 1) << "a step at frame " << i;
    EXPECT_EQ(buffer[i * 2], buffer[i * 2 + 1]);
  }
  EXPECT_EQ(buffer[kFade * 2], kLevel);

  // The run stops: what it had made goes on for a few milliseconds, fading to nothing, then silence.
  out.detach();
  out.fill(buffer.data(), 512);
  EXPECT_EQ(buffer[0], kLevel);
  for (int i = 1; i < 512; ++i) {
    EXPECT_LE(std::abs(buffer[i * 2] - buffer[(i - 1) * 2]), kLevel / kFade + 1) << "a step at frame " << i;
  }
  for (int i = kFade; i < 512; ++i) EXPECT_EQ(buffer[i * 2], 0) << i;
  out.fill(buffer.data(), 512);
  for (const std::int16_t v : buffer) EXPECT_EQ(v, 0);

  // The next run starts from its own frame 0, faded in again.
  AudioRing next(4096);
  StreamClock nextClock(kAudioRate);
  writeLevel(next, 1000);
  nextClock.start(systemNanos());
  out.attach(&next, &nextClock, systemNanos());
  out.fill(buffer.data(), 512);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[kFade * 2], kLevel);
  EXPECT_GT(nextClock.stats().observations, 0u);  // the device's pace reaches the run's own clock
  out.detach();
}

}  // namespace
}  // namespace retrace::realtime

#endif
