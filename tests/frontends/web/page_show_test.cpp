// The page's pacing, natively: a fake page clock stands in for the audio
// worklet, and the one suspension point runs that clock on instead of
// handing a browser its turn.
#include "frontends/web/page_show.h"

#include "run/start_rule.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "core/sequence.h"
#include "frontends/headless/headless_show.h"
#include "run/timeline.h"

namespace retrace::web {
namespace {

constexpr pc::Picos kMs = 1'000'000'000;

struct StopShow {};

class FakeClock final : public PageClock {
 public:
  pc::Picos clock() override { return clock_; }
  bool hidden() override { return false; }
  void pausedChanged(bool paused) override { paused_ = paused; }
  void stepFrame() override {}
  void saveScreenshot(pc::Picos) override {}
  double wallMs() override { return wallMs_; }
  void playSound(std::uint64_t start, const std::int16_t*, std::size_t frames) override {
    ++soundCalls;
    if (soundEnd != 0 && start != soundEnd) soundGaps++;
    if (soundEnd == 0) soundStart = start;
    soundEnd = start + frames;
  }
  void restartAt(pc::Picos target) override {
    clock_ = target;
    released_ = false;
    soundStart = soundEnd = 0;
    restarts.push_back(target);
  }
  void release() override { released_ = true; }
  void ended(std::uint64_t) override { ended_ = true; }

  // The suspension: the page's time passes (the listener's too, unless held or paused).
  void pass(double ms) {
    const double step = ms > 0 ? ms : 0.25;
    wallMs_ += step;
    if (released_ && !paused_) clock_ += static_cast<pc::Picos>(step * static_cast<double>(kMs));
    if (onPass) onPass();
  }

  std::function<void()> onPass;
  std::vector<pc::Picos> restarts;
  std::uint64_t soundStart = 0, soundEnd = 0, soundGaps = 0, soundCalls = 0;
  bool ended_ = false;

 private:
  pc::Picos clock_ = 0;
  bool released_ = false;
  bool paused_ = false;
  double wallMs_ = 0;
};

FakeClock* fake = nullptr;

// The frame table of an uninterrupted headless run: instant of every frame.
const std::vector<pc::Picos>& headlessInstants() {
  static const std::vector<pc::Picos> instants = [] {
    std::vector<pc::Picos> out;
    auto show = std::make_unique<HeadlessShow>(Options{});
    show->machine.consoleOut = [](std::string_view) {};
    show->time.onRetrace = [&](std::uint64_t) { out.push_back(show->time.now()); };
    runProgram(show->demo);
    return out;
  }();
  return instants;
}

struct Pacing : ::testing::Test {
  FakeClock clock;
  PageShow show{clock};
  void SetUp() override { fake = &clock; }
  void TearDown() override { fake = nullptr; }
  // Runs the page's show until stop() says so.
  void runUntil(const std::function<bool()>& stop) {
    clock.onPass = [&] {
      if (stop()) throw StopShow{};
    };
    EXPECT_THROW(show.runForever(), StopShow);
  }
};

TEST_F(Pacing, FramesAreThoseOfTheHeadlessRunAndNeverAheadOfTheClockByMoreThanTheLead) {
  const auto& instants = headlessInstants();
  pc::Picos worstLead = 0;
  std::uint64_t checked = 0;
  runUntil([&] {
    // At every suspension, the newest queued frame is at most the lead ahead of what is heard.
    const pc::Picos heard = clock.clock();
    if (const FrameSlot* f = show.frameAt(~pc::Picos{0} / 2); f && f->instant > heard) {
      worstLead = std::max(worstLead, f->instant - heard);
    }
    if (const FrameSlot* f = show.frameAt(heard)) {
      EXPECT_EQ(f->instant, instants.at(f->frame)) << "frame " << f->frame;
      ++checked;
    }
    return heard > 5000 * kMs;
  });
  EXPECT_LE(worstLead, kLead + 15 * kMs);  // the lead, and the frame that crosses it
  EXPECT_GT(checked, 300u);
  EXPECT_EQ(clock.soundGaps, 0u);
  EXPECT_NE(show.console().find(".cd+quobrix"), std::string::npos);
}

TEST_F(Pacing, ASeekRunsAFreshShowToTheFirstFrameAtTheTargetAndTheSoundStartsThere) {
  const auto& instants = headlessInstants();
  const pc::Picos target = 40'500 * kMs;
  bool sought = false;
  runUntil([&] {
    if (!sought && clock.clock() > 1000 * kMs) {
      show.startAt(target, false);
      sought = true;
    }
    return sought && clock.clock() > target + 500 * kMs;
  });
  ASSERT_GE(clock.restarts.size(), 3u);  // power-on, the seek, the frame it lands on
  const pc::Picos landed = clock.restarts.back();
  const auto first = std::lower_bound(instants.begin(), instants.end(), target);
  EXPECT_EQ(landed, *first);
  EXPECT_EQ(clock.soundStart, firstSampleAtOrAfter(landed));
  EXPECT_EQ(clock.soundGaps, 0u);
  const FrameSlot* shown = show.frameAt(clock.clock());
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->instant, instants.at(shown->frame));
  EXPECT_EQ(show.console().find(".fuck you"), std::string::npos);
}

TEST_F(Pacing, PausedTheClockStandsAndTheProgramWaitsWithinTheLead) {
  bool paused = false;
  double pausedAtWall = 0;
  pc::Picos pausedAt = 0;
  runUntil([&] {
    if (!paused && clock.clock() > 2000 * kMs) {
      show.pause();
      paused = true;
      pausedAt = clock.clock();
      pausedAtWall = clock.wallMs();
    }
    return paused && clock.wallMs() > pausedAtWall + 3000;
  });
  EXPECT_EQ(clock.clock(), pausedAt);
  const FrameSlot* newest = show.frameAt(~pc::Picos{0} / 2);
  ASSERT_NE(newest, nullptr);
  EXPECT_LE(newest->instant, pausedAt + kLead + 15 * kMs);
}

TEST_F(Pacing, WithATimelineSeeksBackWhilePlayingResumeFromSnapshotsAndPrintNothing) {
  static run::Timeline timeline{Options{}};
  show.useTimeline(&timeline);
  const auto& instants = headlessInstants();
  struct Seek {
    pc::Picos when, target;
  };
  const Seek seeks[] = {{20'000 * kMs, 12'300 * kMs}, {12'800 * kMs, 0}, {600 * kMs, 61'000 * kMs}};
  std::size_t next = 0;
  std::size_t checked = 0;
  runUntil([&] {
    if (const FrameSlot* f = show.frameAt(clock.clock())) {
      EXPECT_EQ(f->instant, instants.at(f->frame)) << "frame " << f->frame;
      ++checked;
    }
    if (next < std::size(seeks) && !show.shown().seeking && clock.clock() >= seeks[next].when) {
      show.startAt(seeks[next].target, false);
      ++next;
    }
    return next == std::size(seeks) && !show.shown().seeking && clock.clock() > seeks[next - 1].target + 300 * kMs;
  });
  // Every seek landed on the first frame at or after its target, with its sound from there.
  const pc::Picos landed = clock.restarts.back();
  EXPECT_EQ(landed, *std::lower_bound(instants.begin(), instants.end(), seeks[2].target));
  EXPECT_EQ(clock.soundStart, firstSampleAtOrAfter(landed));
  EXPECT_EQ(clock.soundGaps, 0u);
  EXPECT_GT(checked, 100u);
  // The start-up line once, however often the show went back to its start.
  const std::string& console = show.console();
  EXPECT_EQ(console.find(kStartLine), console.rfind(kStartLine));
  EXPECT_NE(console.find(kStartLine), std::string::npos);
}

TEST_F(Pacing, TheShuttlePlaysBackwardEveryFrameSilentlyThenPlaysOnFromWhereItStopped) {
  static run::Timeline timeline{Options{}};
  show.useTimeline(&timeline);
  const auto& instants = headlessInstants();
  enum { Playing, Backward, Faster, Forward, Done } phase = Playing;
  std::vector<std::uint64_t> backward;
  std::uint64_t soundCallsAtShuttle = 0, soundCallsAfterShuttle = 0;
  double phaseStartMs = 0;
  pc::Picos resumedAt = 0;
  runUntil([&] {
    const FrameSlot* f = show.frameAt(clock.clock());
    if (f) {
      EXPECT_EQ(f->instant, instants.at(f->frame)) << "frame " << f->frame;
    }
    switch (phase) {
      case Playing:
        if (clock.clock() > 20'000 * kMs && !show.shown().seeking) {
          show.setSpeed(-1);
          phase = Backward;
          phaseStartMs = clock.wallMs();
          soundCallsAtShuttle = clock.soundCalls;
        }
        break;
      case Backward:
        if (f && (backward.empty() || backward.back() != f->frame)) backward.push_back(f->frame);
        if (clock.wallMs() > phaseStartMs + 1000) {
          show.setSpeed(-4);
          phase = Faster;
          phaseStartMs = clock.wallMs();
        }
        break;
      case Faster:
        if (clock.wallMs() > phaseStartMs + 500) {
          resumedAt = show.shown().instant;
          soundCallsAfterShuttle = clock.soundCalls;
          show.setSpeed(1);
          phase = Forward;
          phaseStartMs = clock.wallMs();
        }
        break;
      case Forward:
        if (!show.shown().seeking && clock.clock() > resumedAt + 300 * kMs) phase = Done;
        break;
      case Done: break;
    }
    return phase == Done;
  });
  // Backward at 1x: one frame back at a time, about 70 a second, none skipped.
  ASSERT_GT(backward.size(), 60u);
  for (std::size_t i = 1; i < backward.size(); ++i) ASSERT_EQ(backward[i], backward[i - 1] - 1) << i;
  EXPECT_EQ(soundCallsAfterShuttle, soundCallsAtShuttle) << "the shuttle plays no sound";
  // Four times as fast for half a second: about 140 frames further back.
  EXPECT_LT(resumedAt, instants.at(backward.back()) - 1500 * kMs);
  // At 1x forward the show plays on from the frame reached, its sound from there.
  EXPECT_EQ(clock.restarts.back(), resumedAt);
  EXPECT_EQ(clock.soundStart, firstSampleAtOrAfter(resumedAt));
  EXPECT_EQ(clock.soundGaps, 0u);
}

}  // namespace

void suspendFor(double ms) { fake->pass(ms); }

}  // namespace retrace::web
