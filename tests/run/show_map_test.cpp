/*
 * Checks the way from a --start text to an instant of the show. parseStartPoint() turns the text
 * into seconds or a slot number, and the ShowMap from mapShow() turns either into an instant. The
 * map's fields and lookups are then held against each other and against a second map.
 */
#include "run/show_map.h"

#include "frontends/cli/options.h"

#include <gtest/gtest.h>

namespace retrace::watch {
namespace {

TEST(StartPoint, ParsesSecondsAndSlotsAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
    bool isSlot;
    double seconds;
    unsigned slot;
  };
  const Case cases[] = {
      {"40.5", true, false, 40.5, 0},  {"0", true, false, 0, 0},        {"slot:0", true, true, 0, 0},
      {"slot:15", true, true, 0, 15},  {"slot:16", false, false, 0, 0}, {"-3", false, false, 0, 0},
      {"abc", false, false, 0, 0},     {"", false, false, 0, 0},        {"slot:", false, false, 0, 0},
      {"slot:-1", false, false, 0, 0}, {"4x", false, false, 0, 0},      {"inf", false, false, 0, 0},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto point = parseStartPoint(c.text, error);
    EXPECT_EQ(point.has_value(), c.ok) << c.text;
    if (!point) {
      // A refused text has to leave a message that names the option. There is no point to look at
      // then, so the checks below are passed over.
      EXPECT_NE(error.find("--start"), std::string::npos) << c.text;
      continue;
    }
    EXPECT_EQ(point->isSlot, c.isSlot) << c.text;
    EXPECT_EQ(point->seconds, c.seconds) << c.text;
    EXPECT_EQ(point->slot, c.slot) << c.text;
  }
}

TEST(ShowMap, SlotsFollowEachOtherAndTargetsAreClamped) {
  const ShowMap map = mapShow(Options{});
  EXPECT_EQ(map.slotStart[0], 0u);
  for (unsigned i = 1; i < kSlotCount; ++i) EXPECT_GT(map.slotStart[i], map.slotStart[i - 1]) << i;
  EXPECT_LT(map.slotStart[kSlotCount - 1], map.lastFrame);
  // The scenes last one step of 568 ticks (3.83 s), the snake eight; the
  // opening with the title hold about 7.7 s.
  EXPECT_NEAR(toSeconds(map.slotStart[2] - map.slotStart[1]), 3.83, 0.05);
  EXPECT_NEAR(toSeconds(map.slotStart[8] - map.slotStart[7]), 8 * 3.83, 0.1);
  EXPECT_GT(map.frames, 6000u);

  EXPECT_EQ(map.slotAt(0), 0u);
  EXPECT_EQ(map.slotAt(map.slotStart[7]), 7u);
  // A slot reaches from its own start up to, but not including, the next one's, so one unit before
  // slot 7 is still slot 6.
  EXPECT_EQ(map.slotAt(map.slotStart[7] - 1), 6u);
  EXPECT_EQ(map.slotAt(map.lastFrame), kSlotCount - 1);
  EXPECT_EQ(map.clampSeconds(-5), 0u);
  // Seconds past the end go back to the start of the last slot, while clamp() lets lastFrame
  // itself through.
  EXPECT_EQ(map.clampSeconds(1e9), map.slotStart[kSlotCount - 1]);
  EXPECT_EQ(map.clamp(map.lastFrame), map.lastFrame);
  EXPECT_EQ(map.frameInstant(map.frames - 1), map.lastFrame);
  EXPECT_EQ(map.instantOf(StartPoint{true, 0, 9}), map.slotStart[9]);
  EXPECT_EQ(map.instantOf(StartPoint{false, 40.5, 0}), fromSeconds(40.5));

  // Deterministic: a second run in the same process finds the same instants.
  const ShowMap again = mapShow(Options{});
  EXPECT_EQ(again.slotStart, map.slotStart);
  EXPECT_EQ(again.lastFrame, map.lastFrame);
}

}  // namespace
}  // namespace retrace::watch
