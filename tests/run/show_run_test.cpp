/*
 * Checks a ShowRun, which fast-forwards to a target instant and then holds there or goes live,
 * against one uninterrupted run in virtual time. fullRun() records that reference once, and the
 * tests compare frames and samples with it by index. A run goes on beside the test's thread:
 * callbacks collect what it produces while waitFor() polls its state. The callbacks are therefore
 * set before start(), and the results compared after finished().
 */
#include "run/show_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/sequence.h"
#include "capture/outputs.h"
#include "run/host_setup.h"
#include "run/show_map.h"

namespace retrace::watch {
namespace {

struct FrameRecord {
  pc::Picos at;
  std::uint64_t hash;
};

// The uninterrupted show in virtual time: every frame's instant and hash, and every sample.
struct FullRun {
  std::vector<FrameRecord> frames;
  std::vector<std::int16_t> sound;
  std::string console;
};

// The show runs on the first call and is kept in a static, so later tests in the process reuse it
// instead of running it again.
const FullRun& fullRun() {
  static const FullRun run = [] {
    FullRun r;
    auto machine = std::make_unique<pc::Machine>();
    plugInDevices(*machine, Options{});
    VirtualTime time(*machine);
    machine->setTimeSource(&time);
    machine->consoleOut = [&r](std::string_view text) { r.console.append(text); };
    auto demo = std::make_unique<Demo>(*machine);
    time.onRetrace = [&](std::uint64_t) {
      r.frames.push_back({time.now(), frameHash(machine->vga.frameMemory(), machine->vga.dac.data())});
    };
    time.onAudio = [&](const std::int16_t* stereo, std::size_t n) { r.sound.insert(r.sound.end(), stereo, stereo + n * 2); };
    runProgram(*demo);
    time.flushAudio();
    return r;
  }();
  return run;
}

// The result indexes fullRun().frames. When no frame is that late it is frames.size(), so a caller
// that indexes with it needs a target inside the show.
std::uint64_t firstFrameAtOrAfter(pc::Picos t) {
  const auto& frames = fullRun().frames;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].at >= t) return i;
  }
  return frames.size();
}

// Sleeps at least 1 ms between tries, up to 120000 times, so a stuck run fails after two minutes
// or more instead of hanging. The predicate is called many times and must bear that.
template <class Predicate>
bool waitFor(Predicate done) {
  for (int i = 0; i < 120000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

std::uint64_t hashOf(pc::Machine& machine) { return frameHash(machine.vga.frameMemory(), machine.vga.dac.data()); }

TEST(ShowRun, HoldsAtTheFullRunsFrameAndStepsOneFrameAtATime) {
  const pc::Picos target = fromSeconds(43.0);  // inside the snake's fifth step
  ShowRun run(Options{}, target, true);
  std::mutex m;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> held;  // frame, hash
  std::string console;
  run.onHeld = [&](ShowRun& r, std::uint64_t frame) {
    std::lock_guard lock(m);
    held.emplace_back(frame, hashOf(r.machine()));
  };
  run.consoleOut = [&](std::string_view text) { console.append(text); };
  run.start();
  const auto heldCount = [&] {
    std::lock_guard lock(m);
    return held.size();
  };
  for (std::size_t steps = 0; steps < 4; ++steps) {
    // The count shows that onHeld has recorded this frame, the state that the run is ready for
    // step(). The first hold and four steps make five entries, frames first to first + 4.
    ASSERT_TRUE(waitFor([&] { return heldCount() == steps + 1 && run.state() == ShowRun::State::Held; }));
    run.step();
  }
  ASSERT_TRUE(waitFor([&] { return heldCount() == 5; }));
  run.abandon();
  ASSERT_TRUE(waitFor([&] { return run.finished(); }));

  const std::uint64_t first = firstFrameAtOrAfter(target);
  for (std::size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(held[i].first, first + i);
    EXPECT_EQ(held[i].second, fullRun().frames[first + i].hash) << "frame " << first + i;
  }
  EXPECT_EQ(console, "");  // fast-forwarded start-up lines are not shown, an abandoned run prints nothing
}

TEST(ShowRun, GoesLiveAtTheTargetFrameAndTheRestIsTheUninterruptedShow) {
  const pc::Picos target = fromSeconds(13.4);  // mid-tunnel
  ShowRun run(Options{}, target, false);
  std::unique_ptr<VirtualTime> live;
  VirtualTime::Position handedOver;
  std::vector<FrameRecord> frames;
  std::vector<std::int16_t> sound;
  std::string console;
  int status = -1;
  run.goLive = [&](ShowRun& r, const VirtualTime::Position& from) {
    handedOver = from;
    // The new clock starts from the handed-over position, so its instants and sample count carry
    // on from the fast-forward instead of beginning at zero.
    live = std::make_unique<VirtualTime>(r.machine(), from);
    live->onRetrace = [&](std::uint64_t) { frames.push_back({live->now(), hashOf(r.machine())}); };
    live->onAudio = [&](const std::int16_t* s, std::size_t n) { sound.insert(sound.end(), s, s + n * 2); };
    r.machine().setTimeSource(live.get());
  };
  run.consoleOut = [&](std::string_view text) { console.append(text); };
  run.onEnd = [&](ShowRun&, int s) {
    live->flushAudio();
    status = s;
  };
  run.start();
  ASSERT_TRUE(waitFor([&] { return run.finished(); }));

  const FullRun& full = fullRun();
  const std::uint64_t first = firstFrameAtOrAfter(target);
  EXPECT_EQ(handedOver.now, full.frames[first].at);
  EXPECT_EQ(handedOver.framesShown, first + 1);  // that frame was the last of the fast-forward
  // With 100 frames and first = 40, frames 0 to 40 belong to the fast-forward and 59 are left for
  // the live clock.
  ASSERT_EQ(frames.size(), full.frames.size() - first - 1);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(frames[i].at, full.frames[first + 1 + i].at) << i;
    ASSERT_EQ(frames[i].hash, full.frames[first + 1 + i].hash) << i;
  }
  ASSERT_EQ(sound.size(), full.sound.size() - handedOver.audioFrames * 2);
  // audioFrames counts stereo pairs, hence the factor two. mismatch() relies on the sizes asserted
  // above, as it is given no end for the second range.
  const auto mismatch = std::mismatch(sound.begin(), sound.end(), full.sound.begin() + handedOver.audioFrames * 2);
  EXPECT_TRUE(mismatch.first == sound.end()) << "first differing sample " << (mismatch.first - sound.begin()) / 2
                                             << " of " << sound.size() / 2 << " after sample " << handedOver.audioFrames;
  EXPECT_EQ(status, 0);
  // The end line, once, and none of the start-up lines that were run through before the target.
  EXPECT_TRUE(console.ends_with(kEndLine)) << console;
  EXPECT_EQ(console.find(kStartLine), std::string::npos);
  // The first full stop of the output has to be the first character of the end line. A dot printed
  // before it, or the line printed twice, would give a smaller index.
  EXPECT_EQ(console.find('.'), console.size() - std::string(kEndLine).size());
}

TEST(ShowRun, QuitWhileHeldEndsWithTheAbortLineOnce) {
  ShowRun run(Options{}, fromSeconds(20), true);
  std::string console;
  int status = -1;
  run.consoleOut = [&](std::string_view text) { console.append(text); };
  run.onEnd = [&](ShowRun&, int s) { status = s; };
  run.start();
  ASSERT_TRUE(waitFor([&] { return run.state() == ShowRun::State::Held; }));
  // Unlike abandon(), quit() still reports: onEnd gets status 0 and the abort line is printed.
  run.quit();
  ASSERT_TRUE(waitFor([&] { return run.finished(); }));
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(console.ends_with(kAbortLine)) << console;
  EXPECT_EQ(console.find('.'), console.size() - std::string(kAbortLine).size());
}

TEST(ShowRun, AbandonedWhileFastForwardingItUnwindsWithoutAWord) {
  // Declared outside the block so that they outlive run, whose destructor has finished too when
  // they are checked.
  bool ended = false;
  std::string console;
  {
    ShowRun run(Options{}, fromSeconds(80), true);
    run.onEnd = [&](ShowRun&, int) { ended = true; };
    run.consoleOut = [&](std::string_view text) { console.append(text); };
    run.start();
    run.abandon();
    ASSERT_TRUE(waitFor([&] { return run.finished(); }));
    EXPECT_EQ(run.state(), ShowRun::State::Ended);
  }
  EXPECT_FALSE(ended);
  EXPECT_EQ(console, "");
}

}  // namespace
}  // namespace retrace::watch
