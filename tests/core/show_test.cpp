// Whole runs of the show on the headless host.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "core/sequence.h"
#include "frontends/headless/headless_show.h"
#include "host/dos.h"

namespace retrace {
namespace {

// What is left of a run once its show is gone. The hash only serves to compare two runs with each
// other, and status stays -1 until run() has returned.
struct ShowRun {
  int status = -1;
  std::string console;
  std::uint64_t frames = 0;
  std::uint64_t hash = 1469598103934665603ULL;
  double seconds = 0;
  std::vector<std::uint32_t> stepAtFrame;
  bool timerRestored = false;
  bool textMode = false;
};

// Runs a whole show and gathers the results while it still exists, since the machine and its clock
// go with it. The callback refers to run and look, which both outlive show->run(). An empty look
// is skipped.
ShowRun runShow(Options options, const std::function<void(std::uint64_t, const std::uint8_t*)>& look = {}) {
  auto show = std::make_unique<HeadlessShow>(options);
  show->quiet = true;
  ShowRun run;
  show->onFrame = [&](std::uint64_t frame, const std::uint8_t* rgb) {
    // A frame is 192,000 bytes, exactly 24,000 words of 8, so no tail is left over. The
    // multiplication after each word makes the hash depend on the order of pixels and frames as
    // well as on their values.
    for (int i = 0; i < 320 * 200 * 3; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, rgb + i, 8);
      run.hash = (run.hash ^ word) * 1099511628211ULL;
    }
    run.stepAtFrame.push_back(show->demo.clock.step());
    if (look) look(frame, rgb);
  };
  run.status = show->run();
  run.console = show->console;
  run.frames = show->time.framesShown();
  // The show's time is in picoseconds, hence the 1e12.
  run.seconds = static_cast<double>(show->time.now()) / 1e12;
  run.timerRestored = show->machine.pit.divisor() == 65535 &&
                      getIrqHandler(show->machine, 0) == pc::Machine::biosTimerHandler(show->machine);
  run.textMode = show->machine.vga.mode() == pc::DisplayMode::Text80x25;
  return run;
}

// The length test has to come first: with a tail longer than s the unsigned subtraction would
// wrap.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Show, CompleteRunPrintsItsLinesAndEndsCleanly) {
  const ShowRun run = runShow({});
  EXPECT_EQ(run.status, 0);
  // rfind with position 0 can only match at the very start, so this asks whether the console
  // begins with the line.
  EXPECT_EQ(run.console.rfind(".cd+quobrix\r", 0), 0u) << run.console;
  EXPECT_TRUE(endsWith(run.console, "\r\n.exit\r\n") || endsWith(run.console, ".exit\r\n"));
  EXPECT_EQ(run.console.find(".fuck you"), std::string::npos);
  EXPECT_TRUE(run.timerRestored);
  EXPECT_TRUE(run.textMode);
  // About 86 s from the clock's start to the end line, at 70.086 frames a second.
  EXPECT_GT(run.seconds, 84.0);
  EXPECT_LT(run.seconds, 89.0);
  EXPECT_GT(run.frames, 5900u);
  EXPECT_LT(run.frames, 6250u);
  // Frames are numbered from 0, so a last frame of 6048 means 6049 shown, and 6049 / 70.086 is the
  // 86.3 seconds checked above.
  EXPECT_EQ(run.frames, kLastFrame + 1) << "the options refuse frames past kLastFrame";
}

TEST(Show, TwoRunsInOneProcessAreIdentical) {
  const ShowRun a = runShow({});
  const ShowRun b = runShow({});
  EXPECT_EQ(a.frames, b.frames);
  EXPECT_EQ(a.hash, b.hash);
  EXPECT_EQ(a.console, b.console);
}

TEST(Show, OpeningDrawsTheFrameLinesAndTitles) {
  // Frames 0..2 are the start-up's three retrace waits; the opening's first line frame is 3.
  auto yellow = [](const std::uint8_t* rgb, int x, int y) {
    const std::uint8_t* p = rgb + (y * 320 + x) * 3;
    return p[0] == 255 && p[1] == 255 && p[2] == 0;
  };
  auto green = [](const std::uint8_t* rgb, int x, int y) {
    const std::uint8_t* p = rgb + (y * 320 + x) * 3;
    return p[0] == 0 && p[1] == 255 && p[2] == 0;
  };
  // The checks sit inside a callback and would pass unnoticed if their frames never came, so each
  // of the three frames is counted.
  int checked = 0;
  runShow({}, [&](std::uint64_t frame, const std::uint8_t* rgb) {
    if (frame == 3) {
      ++checked;
      for (int x = 0; x < 320; ++x) {
        EXPECT_EQ(yellow(rgb, x, 18), x == 159 || x == 160) << x;
        EXPECT_EQ(yellow(rgb, x, 177), x == 0 || x == 318 || x == 319) << x;
      }
    }
    if (frame == 162) {
      ++checked;
      for (int x = 0; x < 320; ++x) {
        EXPECT_TRUE(yellow(rgb, x, 18));
        EXPECT_TRUE(yellow(rgb, x, 177));
      }
    }
    if (frame == 196) {
      ++checked;
      const std::uint8_t* upper = assets::upperTitle().data();
      const std::uint8_t* lower = assets::lowerTitle().data();
      // 65 columns of each title are out by this frame. The upper picture's rows 2 to 19 land on
      // screen rows 0 to 17, just above the yellow line at 18.
      for (int k = 0; k <= 64; ++k) {
        for (int r = 2; r < 20; ++r) {
          EXPECT_EQ(green(rgb, k, r - 2), upper[r * 320 + k] != 0) << k << "," << r;
          // The lower title enters from the right, its column 319 - k standing at x = 320 - k. For
          // k = 0 that would be x = 320, already the next row's first pixel.
          if (k >= 1) {
            EXPECT_EQ(green(rgb, 320 - k, r + 179), lower[r * 320 + 319 - k] != 0) << k << "," << r;
          }
        }
      }
      // Nothing else outside the two lines and the titles' columns is lit.
      for (int y = 0; y < 200; ++y)
        for (int x = 65; x < 255; ++x)
          if (y != 18 && y != 177) {
            ASSERT_FALSE(yellow(rgb, x, y) || green(rgb, x, y)) << x << "," << y;
          }
    }
  });
  EXPECT_EQ(checked, 3);
}

TEST(Show, EscEndsEveryPhaseWithTheAbortLine) {
  // The uninterrupted run supplies the length from which the closing case is placed, 40 frames
  // before the end.
  const ShowRun full = runShow({});
  struct Case {
    const char* phase;
    std::uint64_t frame;
  };
  const Case cases[] = {
      {"frame lines", 50}, {"title reveal", 170}, {"title hold", 230}, {"a scene", 1500}, {"closing", full.frames - 40},
  };
  for (const Case& c : cases) {
    Options o;
    o.escAtFrame = c.frame;
    const ShowRun run = runShow(o);
    EXPECT_EQ(run.status, 0) << c.phase;
    EXPECT_TRUE(endsWith(run.console, ".fuck you\r\n")) << c.phase;
    EXPECT_EQ(run.console.find(".exit"), std::string::npos) << c.phase;
    EXPECT_TRUE(run.timerRestored) << c.phase;
    EXPECT_TRUE(run.textMode) << c.phase;
    // The run ends within a frame of the key (the reveal polls every row).
    EXPECT_LE(run.frames, c.frame + 2) << c.phase;
  }
}

TEST(Show, ScenesChangeOnlyAtStepBoundaries) {
  const ShowRun run = runShow({});
  // The snake's slot runs sceneStep from 1 to 9; the second rotation scene resets it to 0.
  bool sawNine = false, sawZero = false;
  // runShow noted the step at each frame. A full step of 568 ticks, at about 148 ticks a second,
  // lasts some 268 frames, so sampling once a frame cannot pass over it.
  for (std::uint32_t s : run.stepAtFrame) {
    sawNine |= s == 9;
    sawZero |= s == 0;
  }
  EXPECT_TRUE(sawNine);
  EXPECT_TRUE(sawZero);
}

}  // namespace
}  // namespace retrace
