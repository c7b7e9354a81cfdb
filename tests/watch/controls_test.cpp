#include "watch/controls.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "watch/overlay.h"

namespace retrace::watch {
namespace {

// A player that records what it is told.
struct FakePlayer : Player {
  Shown now;
  std::vector<std::string> calls;
  std::optional<pc::Picos> startedAt;
  bool startedPaused = false;

  Shown shown() const override { return now; }
  void startAt(pc::Picos target, bool paused) override {
    startedAt = target;
    startedPaused = paused;
    calls.push_back("startAt");
  }
  void pause() override { calls.push_back("pause"); }
  void resume() override { calls.push_back("resume"); }
  void stepFrame() override { calls.push_back("step"); }
  void saveScreenshot() override { calls.push_back("screenshot"); }
  void quit() override { calls.push_back("quit"); }
  void showFrame(std::uint64_t frame, pc::Picos instant) override {
    calls.push_back("showFrame " + std::to_string(frame));
    startedAt = instant;
  }
  void setSpeed(int speed) override {
    calls.push_back("speed " + std::to_string(speed));
    now.paused = speed == 0;
  }
  bool shuttles() const override { return canShuttle; }
  bool canShuttle = true;
};

// Slots every 4 s from 8 s on (slot 0 at 0), the last frame at 70 s.
ShowMap testMap() {
  ShowMap map;
  for (unsigned i = 1; i < kSlotCount; ++i) map.slotStart[i] = fromSeconds(4.0 + 4.0 * i);
  map.lastFrame = fromSeconds(70);
  return map;
}

TEST(Controls, SeeksAndSlotJumpsLandWhereTheyShould) {
  struct Case {
    const char* what;
    Key key;
    double shownAt;
    bool paused;
    std::optional<double> seeking;  // a seek on its way to this target
    std::optional<double> lands;    // where startAt is sent, if anywhere
  };
  const Case cases[] = {
      {"5 s on", Key::Forward, 30, false, {}, 35},
      {"5 s back", Key::Back, 30, false, {}, 25},
      {"back before 0 is 0", Key::Back, 3, false, {}, 0},
      {"past the end is the closing scene", Key::Forward, 68, false, {}, 64},
      {"keys during a seek add up", Key::Forward, 12, false, 20.0, 25},
      {"paused stays paused", Key::Forward, 30, true, {}, 35},
      {"next slot", Key::NextSlot, 21, false, {}, 24},
      {"next slot from a slot's first instant", Key::NextSlot, 20, false, {}, 24},
      {"next slot of a pending slot jump", Key::NextSlot, 21, false, 24.0, 28},
      {"previous slot", Key::PreviousSlot, 21, false, {}, 16},
      {"previous slot from the opening", Key::PreviousSlot, 2, false, {}, 0},
      {"from the first scene back to the opening", Key::PreviousSlot, 9, false, {}, 0},
      {"no slot after the closing scene", Key::NextSlot, 66, false, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    FakePlayer player;
    player.now.instant = fromSeconds(c.shownAt);
    player.now.paused = c.paused;
    if (c.seeking) {
      player.now.seeking = true;
      player.now.target = fromSeconds(*c.seeking);
    }
    Controls controls(player, testMap());
    controls.press(c.key);
    ASSERT_EQ(player.startedAt.has_value(), c.lands.has_value()) << c.what;
    if (c.lands) {
      EXPECT_EQ(*player.startedAt, fromSeconds(*c.lands)) << c.what;
      EXPECT_EQ(player.startedPaused, c.paused) << c.what;
    }
  }
}

TEST(Controls, PauseStepRestartOverlayScreenshotAndQuit) {
  FakePlayer player;
  player.now.instant = fromSeconds(30);
  Controls controls(player, testMap());
  controls.press(Key::StepFrame);  // playing: no step
  controls.press(Key::PlayPause);
  player.now.paused = true;
  controls.press(Key::StepFrame);
  player.now.seeking = true;
  controls.press(Key::StepFrame);  // a seek on its way: the frame is not there yet
  player.now.seeking = false;
  controls.press(Key::PlayPause);
  controls.press(Key::Restart);
  EXPECT_FALSE(player.startedPaused);  // a restart plays from power-on
  EXPECT_EQ(player.startedAt, pc::Picos{0});
  controls.press(Key::Screenshot);
  EXPECT_FALSE(controls.overlayShown());
  controls.press(Key::Overlay);
  EXPECT_TRUE(controls.overlayShown());
  controls.press(Key::Quit);
  EXPECT_EQ(player.calls, (std::vector<std::string>{"pause", "step", "resume", "startAt", "screenshot", "quit"}));

  // After the end only quitting does anything.
  player.calls.clear();
  player.now.ended = true;
  for (Key k : {Key::PlayPause, Key::Forward, Key::NextSlot, Key::Restart, Key::StepFrame}) controls.press(k);
  EXPECT_TRUE(player.calls.empty());
}

// Keys in quick succession, before the player has shown (or even reported)
// the seek the first one started: each one goes on from where the last one
// is going.
TEST(Controls, KeysPressedInAnyRhythmAddUp) {
  struct Case {
    const char* what;
    std::vector<Key> keys;
    double shownAt;
    double lands;
  };
  const Case cases[] = {
      {"Home then Right", {Key::Restart, Key::Forward}, 30, 5},
      {"three Rights", {Key::Forward, Key::Forward, Key::Forward}, 30, 45},
      {"four Page Downs", {Key::NextSlot, Key::NextSlot, Key::NextSlot, Key::NextSlot}, 21, 36},
      {"Right, Left, Page Up", {Key::Forward, Key::Back, Key::PreviousSlot}, 30, 24},
  };
  for (const Case& c : cases) {
    FakePlayer player;  // reports the frame it showed, never seeking
    player.now.frame = 2000;
    player.now.instant = fromSeconds(c.shownAt);
    Controls controls(player, testMap());
    for (Key k : c.keys) controls.press(k);
    ASSERT_TRUE(player.startedAt) << c.what;
    EXPECT_EQ(*player.startedAt, fromSeconds(c.lands)) << c.what;
  }

  // Once the player shows another frame, the seek has landed: the next key goes from there.
  FakePlayer player;
  player.now.frame = 2000;
  player.now.instant = fromSeconds(30);
  Controls controls(player, testMap());
  controls.press(Key::Forward);
  player.now.frame = 2400;
  player.now.instant = fromSeconds(40);  // landed, and played on
  controls.press(Key::Forward);
  EXPECT_EQ(*player.startedAt, fromSeconds(45));
}

TEST(Controls, FrameBackAndTheShuttle) {
  FakePlayer player;
  player.now.frame = 500;
  player.now.instant = fromSeconds(10);
  Controls controls(player, testMap());
  controls.press(Key::StepBack);        // playing: nothing
  controls.press(Key::ShuttleForward);  // 1x already: 2x
  controls.press(Key::ShuttleForward);
  controls.press(Key::ShuttleForward);  // stays at 4x
  EXPECT_EQ(controls.speed(), 4);
  controls.press(Key::ShuttleBack);  // from forward: backward 1x
  controls.press(Key::ShuttleBack);
  controls.press(Key::ShuttleBack);
  controls.press(Key::ShuttleBack);
  EXPECT_EQ(controls.speed(), -4);
  controls.press(Key::PlayPause);  // Space pauses a shuttle too
  EXPECT_EQ(controls.speed(), 0);
  controls.press(Key::StepBack);
  controls.press(Key::ShuttleForward);  // from a pause: 1x
  controls.press(Key::ShuttleStop);
  EXPECT_EQ(player.calls, (std::vector<std::string>{"speed 2", "speed 4", "speed 4", "speed -1", "speed -2", "speed -4",
                                                    "speed -4", "speed 0", "showFrame 499", "speed 1", "speed 0"}));
  EXPECT_EQ(*player.startedAt, testMap().frameInstant(499));

  // A player without fast or backward play: L plays, J does nothing.
  {
    FakePlayer plain;
    plain.canShuttle = false;
    plain.now.paused = true;
    Controls c(plain, testMap());
    c.press(Key::ShuttleBack);
    c.press(Key::ShuttleForward);
    plain.now.paused = false;
    c.press(Key::ShuttleForward);
    c.press(Key::ShuttleBack);
    EXPECT_EQ(plain.calls, (std::vector<std::string>{"speed 1"}));
    EXPECT_EQ(c.speed(), 1);
  }

  // Frame back from frame 0 has nowhere to go; while a seek is on its way it waits.
  player.calls.clear();
  player.now.frame = 0;
  controls.press(Key::StepBack);
  player.now.frame = 10;
  player.now.seeking = true;
  controls.press(Key::StepBack);
  EXPECT_TRUE(player.calls.empty());
}

TEST(Controls, StatusNamesTheSlotOfTheFrameShown) {
  FakePlayer player;
  player.now = Shown{1234, fromSeconds(21.5), true, false, false, 0};
  Controls controls(player, testMap());
  const Status s = controls.status();
  EXPECT_EQ(s.frame, 1234u);
  EXPECT_DOUBLE_EQ(s.seconds, 21.5);
  EXPECT_EQ(s.slot, 4u);
  EXPECT_TRUE(s.paused);
}

TEST(Overlay, SetsTheLinesInTheTextFont) {
  OverlayInfo info;
  info.seconds = 12.5;
  info.frame = 877;
  info.slot = 3;
  info.show = ShowReadings{3, 61, 1136, 4, 17, 2};
  info.framesPerSecond = 70.1;
  const auto lines = overlayLines(info);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_NE(lines[0].find("12.500 s"), std::string::npos);
  EXPECT_NE(lines[0].find("frame 877"), std::string::npos);
  EXPECT_EQ(lines[1], "slot 3: tunnel");
  EXPECT_EQ(lines[2], "sceneStep 3  beat 61  ticks 1136");
  EXPECT_EQ(lines[3], "music order 4  row 17  tick 2");

  const OverlayImage image = renderOverlay({"A", "xy"});
  ASSERT_EQ(image.width, 2 * 8 + 8);
  ASSERT_EQ(image.height, 2 * 16 + 8);
  // Every pixel of the second line's 'y' cell is ink exactly where the font's glyph has a bit.
  const auto font = assets::textFont();
  int ink = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool bit = (font['y' * 16 + y] >> (7 - x)) & 1;
      const std::uint32_t p = image.pixels[static_cast<std::size_t>(4 + 16 + y) * image.width + 4 + 8 + x];
      EXPECT_EQ(p, bit ? 0xFFFFFFFFu : 0xC0000000u) << x << "," << y;
      ink += bit;
    }
  }
  EXPECT_GT(ink, 10);
  EXPECT_EQ(image.pixels[0], 0xC0000000u);  // the margin is box
}

}  // namespace
}  // namespace retrace::watch
