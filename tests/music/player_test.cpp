// The player: tick timing, row flow (breaks, jumps, loops, wrap), note
// set-up and the voice updates it sends to the cards.
#include <gtest/gtest.h>

#include <utility>

#include "music_rig.h"

namespace retrace::music::testing {
namespace {

using Position = std::pair<int, int>;  // order, row

// Instrument numbers in cells count from 1, so the tests refer to these as 1 (one-shot, 1024
// bytes), 2 (looped from 512 to 1024) and 3 (one-shot, 2048 bytes). The default order list plays
// pattern 0 alone; 0xFF ends the list.
TestModule song(std::vector<std::vector<Entry>> patterns, std::vector<std::uint8_t> orders = {0, 0xFF}) {
  TestModule m;
  TestInstrument looped = oneShot(1024, 0x10, 48);
  looped.looped = true;
  looped.loopBegin = 512;
  looped.loopEnd = 1024;
  m.instruments = {oneShot(1024, 0x20, 64), looped, oneShot(2048, 0x30, 32)};
  m.patterns = std::move(patterns);
  m.orders = std::move(orders);
  return m;
}

// The (order, row) of the next n rows played.
std::vector<Position> rowsPlayed(MusicRig& rig, int n) {
  std::vector<Position> rows;
  while (static_cast<int>(rows.size()) < n) {
    // Read before the tick, because playing a row already moves orderIndex and row on to the row
    // after it. Reading afterwards would report (0, 1) for the first row.
    const Position at{rig.music.player.orderIndex, rig.music.player.row};
    rig.nextTick();
    // Tick 0 is the one that plays a row; positions taken before other ticks are dropped, so the
    // count is in rows, whatever the speed.
    if (rig.music.player.tick == 0) rows.push_back(at);
  }
  return rows;
}

// Interrupts from one played tick to the next.
int interruptsToNextTick(MusicRig& rig) {
  int n = 0;
  // The count is 0 on entry, so the condition has to be tested after an interrupt, or the loop
  // would end at once with 0.
  do {
    rig.interrupt();
    ++n;
  } while (rig.music.player.interruptCount != 0);
  return n;
}

TEST(Player, TickLengthFollowsTheTempo) {
  struct Case {
    std::uint8_t headerTempo;
    std::optional<std::uint8_t> setTempo;
    int interrupts;
  };
  // The expected counts equal 10000 / tempo, rounded down: 10000 / 125 = 80, 10000 / 150 = 66.67
  // gives 66, and 10000 / 32 = 312.5 gives 312.
  const Case cases[] = {{125, {}, 80},  {125, 150, 66}, {125, 32, 312},
                        {100, {}, 100}, {0, {}, 80},  // a header tempo of 0 plays as 125
                        {150, 0, 66}};                // T00 is ignored
  for (const Case& c : cases) {
    TestModule m = song({{}});
    m.tempo = c.headerTempo;
    // The command sits on row 0, which the first interrupt plays, so the new tempo must already
    // govern the first tick length measured.
    if (c.setTempo) m.patterns[0].push_back({.row = 0, .channel = 2, .command = cmd('T'), .parameter = *c.setTempo});
    MusicRig rig;
    ASSERT_TRUE(rig.load(m)) << rig.music.loader.error;
    rig.nextTick();  // the first interrupt plays row 0 at once
    EXPECT_EQ(rig.music.player.interruptCount, 0);
    EXPECT_EQ(interruptsToNextTick(rig), c.interrupts) << int{c.headerTempo};
    // A second measurement shows that the fraction is dropped and not carried over: tempo 150
    // gives 66 again, not 67.
    EXPECT_EQ(interruptsToNextTick(rig), c.interrupts);
  }
}

TEST(Player, SpeedCountsTicksPerRowAndZeroActsAsOne) {
  for (std::uint8_t speed : {6, 1, 0}) {
    TestModule m = song({{}});
    m.speed = speed;
    MusicRig rig;
    ASSERT_TRUE(rig.load(m));
    rig.nextTick();
    int ticksForRow = 0;
    // Starts on tick 0 of row 0 and runs to tick 0 of row 1. At speed 6 that passes ticks 1 to 5
    // and then 0, which makes 6; at speed 1 the very next tick is 0 again.
    do {
      rig.nextTick();
      ++ticksForRow;
    } while (rig.music.player.tick != 0);
    EXPECT_EQ(ticksForRow, speed == 0 ? 1 : speed);
    // Two rows have been started by now, and row names the one to be played next.
    EXPECT_EQ(rig.music.player.row, 2);
  }
}

TEST(Player, RowFlow) {
  struct Case {
    const char* name;
    std::vector<std::vector<Entry>> patterns;
    std::vector<std::uint8_t> orders;
    // Skipping shortens the expected lists: 126 rows are all 64 of order 0 plus 62 of order 1, so
    // the next one is (1, 62).
    int skip;  // rows played before the ones looked at
    std::vector<Position> expected;
  };
  const std::vector<std::uint8_t> sevenOrders = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
  // Break parameters are read as decimal digits: 0x12 is row 12, and 0x70 is row 70, which lies
  // past row 63 and becomes row 0. A break on the same row as a jump goes one order beyond the
  // jump's target, so jump 5 with break 0x10 lands on (6, 10). A jump past the list restarts at
  // order 0. Loop parameter 0xB2 means two repeats after the first pass, and its start may have
  // been marked on another channel.
  const Case cases[] = {
      {"wrap after the last row of the last order", {{}, {}}, {0, 1, 0xFF}, 126, {{1, 62}, {1, 63}, {0, 0}, {0, 1}}},
      {"break to a row of the next order",
       {{{.row = 3, .channel = 0, .command = cmd('C'), .parameter = 0x12}}},
       {0, 0, 0xFF},
       2,
       {{0, 2}, {0, 3}, {1, 12}, {1, 13}}},
      {"break in the last order",
       {{{.row = 1, .channel = 1, .command = cmd('C'), .parameter = 0x05}}},
       {0, 0xFF},
       0,
       {{0, 0}, {0, 1}, {0, 5}, {0, 6}}},
      {"jump and break on one row",
       {{{.row = 2, .channel = 0, .command = cmd('B'), .parameter = 5},
         {.row = 2, .channel = 1, .command = cmd('C'), .parameter = 0x10}}},
       sevenOrders,
       2,
       {{0, 2}, {6, 10}, {6, 11}}},
      {"jump past the order list",
       {{{.row = 1, .channel = 3, .command = cmd('B'), .parameter = 40}}},
       {0, 0, 0xFF},
       0,
       {{0, 0}, {0, 1}, {0, 0}, {0, 1}, {0, 0}}},
      {"break target past the last row",
       {{{.row = 0, .channel = 0, .command = cmd('C'), .parameter = 0x70}}},
       {0, 0, 0xFF},
       0,
       {{0, 0}, {1, 0}, {0, 0}}},
      {"pattern loop plays its rows three times",
       {{{.row = 8, .channel = 0, .command = cmd('S'), .parameter = 0xB0},
         {.row = 10, .channel = 1, .command = cmd('S'), .parameter = 0xB2}}},
       {0, 0xFF},
       7,
       {{0, 7}, {0, 8}, {0, 9}, {0, 10}, {0, 8}, {0, 9}, {0, 10}, {0, 8}, {0, 9}, {0, 10}, {0, 11}}},
      {"a loop back to a row without a loop command moves on",
       {{{.row = 2, .channel = 0, .command = cmd('S'), .parameter = 0xB1}}},
       {0, 0xFF},
       0,
       {{0, 0}, {0, 1}, {0, 2}, {0, 0}, {0, 1}, {0, 2}, {0, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MusicRig rig;
    ASSERT_TRUE(rig.load(song(c.patterns, c.orders))) << rig.music.loader.error;
    if (c.skip) rowsPlayed(rig, c.skip);
    EXPECT_EQ(rowsPlayed(rig, static_cast<int>(c.expected.size())), c.expected);
  }
}

// Watches the card voice of channel 0 for note starts (its position is set).
struct VoiceWatch {
  MusicRig& rig;
  int starts() const {
    int n = 0;
    for (const auto& w : rig.io.writes)
      if (w.voice == 0 && w.reg == 0x0A) ++n;
    return n;
  }
};

TEST(Player, NoteSetUpTakesTheInstrumentAndKeepsWhatTheCellLeavesOut) {
  MusicRig rig;
  ASSERT_TRUE(rig.load(song({{
      {.row = 0, .channel = 0, .note = 0x40, .instrument = 1},  // C-4, instrument 1
      {.row = 1, .channel = 0, .instrument = 3},                // instrument only: same note, new sample
      {.row = 2, .channel = 0, .volume = 10},                   // volume only: no restart
      {.row = 3, .channel = 0, .note = 0x47},                   // note only: the channel's instrument
      {.row = 4, .channel = 0, .note = 0xFE},                   // note-off without instrument: nothing
      {.row = 5, .channel = 0, .note = 0xFE, .instrument = 2},  // note-off with instrument: a restart
  }})));
  const ChannelState& ch = rig.channel(0);
  // Indexed by the cell's instrument number, so r[1] is the first instrument of the module.
  const InstrumentRecord* r = rig.music.song.instruments;
  rig.nextTick();
  EXPECT_EQ(ch.instrument, 1);
  EXPECT_EQ(ch.basePeriod, 1712);
  // The note byte holds the octave in its high four bits and the semitone in its low four: 0x40 is
  // 4 * 12 + 0 = 48.
  EXPECT_EQ(ch.noteIndex, 48);
  EXPECT_EQ(ch.volume, 255);
  // The voice position carries 9 fraction bits below the sample address.
  EXPECT_EQ(rig.card().voice(0).position >> 9, r[1].sampleStart);
  EXPECT_TRUE(rig.card().voice(0).running());
  EXPECT_EQ(rig.card().voice(0).pan, 2);
  EXPECT_EQ(rig.card().voice(0).frequency, frequencyRegister(8287, 14));

  // Enters on tick 0 of one row and leaves on tick 0 of the next. The log therefore covers the old
  // row's remaining ticks as well as the new row's first, and a late restart in the old row would
  // be counted too.
  auto playRow = [&] {
    rig.io.clear();
    do rig.nextTick();
    while (rig.music.player.tick != 0);
  };
  VoiceWatch watch{rig};
  playRow();  // row 1
  EXPECT_EQ(watch.starts(), 1);
  EXPECT_EQ(ch.instrument, 3);
  EXPECT_EQ(ch.basePeriod, 1712);
  EXPECT_EQ(ch.volume, r[3].defaultVolume);
  EXPECT_EQ(ch.sampleStart, r[3].sampleStart);
  EXPECT_EQ(ch.endAddress, r[3].sampleEnd);
  playRow();  // row 2
  EXPECT_EQ(watch.starts(), 0);
  // Cell volumes are scaled by four: 10 becomes 40.
  EXPECT_EQ(ch.volume, 40);
  playRow();  // row 3
  EXPECT_EQ(watch.starts(), 1);
  EXPECT_EQ(ch.instrument, 3);
  EXPECT_EQ(ch.basePeriod, 1141);
  // A note without an instrument number still reloads the default volume, replacing the 40 set on
  // row 2.
  EXPECT_EQ(ch.volume, r[3].defaultVolume);
  playRow();  // row 4
  EXPECT_EQ(watch.starts(), 0);
  EXPECT_EQ(ch.basePeriod, 1141);
  playRow();  // row 5
  EXPECT_EQ(watch.starts(), 1);
  EXPECT_EQ(ch.instrument, 2);
  // The note-off restarts the voice at the last real note's pitch, here that of 0x47 from row 3.
  EXPECT_EQ(ch.basePeriod, 1141);
  EXPECT_EQ(ch.loopMode, 2);
  EXPECT_EQ(ch.endAddress, r[2].loopEnd);
  EXPECT_EQ(rig.card().voice(0).control & 8, 8);
}

TEST(Player, VoiceRate) {
  // The rate is the instrument's own rate times 1712 / period, so halving the period to 856
  // doubles 8287 to 16574.
  EXPECT_EQ(voiceRate(1712, 8287), 8287u);
  EXPECT_EQ(voiceRate(856, 8287), 16574u);
  EXPECT_EQ(voiceRate(1712, 16574), 16574u);
}

TEST(Player, NoteDelayStartsTheVoiceAtItsTick) {
  for (std::uint8_t delay : {0, 3, 5}) {
    MusicRig rig;
    ASSERT_TRUE(rig.load(song({{{.row = 0,
                                 .channel = 0,
                                 .note = 0x40,
                                 .instrument = 1,
                                 .command = cmd('S'),
                                 .parameter = static_cast<std::uint8_t>(0xD0 | delay)}}})));
    int startedAt = -1;
    for (int tick = 0; tick < 6; ++tick) {
      // Clearing before each tick ties a start to the tick that caused it.
      rig.io.clear();
      rig.nextTick();
      if (VoiceWatch{rig}.starts() > 0) {
        // Fails on a second start within the row. If the voice never starts, startedAt stays -1
        // and the comparison after the loop fails instead.
        EXPECT_EQ(startedAt, -1);
        startedAt = rig.music.player.tick;
      }
    }
    EXPECT_EQ(startedAt, delay);
  }
}

TEST(Player, NoteCutSilencesAtItsTickOnEveryRowUntilTheNextNote) {
  MusicRig rig;
  ASSERT_TRUE(rig.load(song({{
      {.row = 0, .channel = 0, .note = 0x40, .instrument = 1, .command = cmd('S'), .parameter = 0xC2},
      {.row = 2, .channel = 0, .note = 0x40, .instrument = 1, .command = cmd('S'), .parameter = 0xC0},
      {.row = 4, .channel = 0, .note = 0x40, .instrument = 1},
  }})));
  std::vector<int> volumes;
  // Five rows at six ticks each. The volume is sampled after the tick, so a cut at tick 2 shows as
  // two loud entries followed by zeros.
  for (int t = 0; t < 5 * 6; ++t) {
    rig.nextTick();
    volumes.push_back(rig.channel(0).volume);
  }
  const std::vector<int> expected = {255, 255, 0,   0,   0,   0,     // row 0: cut at tick 2
                                     0,   0,   0,   0,   0,   0,     // row 1: stays cut
                                     255, 255, 255, 255, 255, 255,   // row 2: SC0 with a note sounds through
                                     0,   0,   0,   0,   0,   0,     // row 3: cut at tick 0
                                     255, 255, 255, 255, 255, 255};  // row 4: a new note clears the cut
  EXPECT_EQ(volumes, expected);
  // The card hears it.
  EXPECT_EQ(rig.card().voice(0).volume, cardVolumeTable[255] * 16);
}

TEST(Player, SampleOffsetStartsIntoTheSampleAndNeverPastItsEnd) {
  struct Case {
    std::uint8_t instrument, offset;
    std::uint32_t start;  // relative to the sample's start
  };
  // Instrument 1: one-shot 1024; 2: looped 512..1024; 3: one-shot 2048.
  const Case cases[] = {{3, 2, 512}, {1, 3, 768}, {1, 4, 1024}, {1, 9, 1024}, {2, 5, 512}, {2, 1, 256}};
  for (const Case& c : cases) {
    MusicRig rig;
    ASSERT_TRUE(rig.load(song({{{.row = 0,
                                 .channel = 1,
                                 .note = 0x40,
                                 .instrument = c.instrument,
                                 .command = cmd('O'),
                                 .parameter = c.offset}}})));
    rig.nextTick();
    const InstrumentRecord& r = rig.music.song.instruments[c.instrument];
    EXPECT_EQ(rig.channel(1).sampleStart, r.sampleStart + c.start) << int{c.instrument} << " " << int{c.offset};
    EXPECT_EQ(rig.card().voiceAddress(1), r.sampleStart + c.start);
  }
}

TEST(Player, OnlyTheModulesChannelsReachTheCardsAndEveryCardGetsTheSame) {
  TestModule m =
      song({{{.row = 0, .channel = 0, .note = 0x40, .instrument = 1},
             {.row = 1, .channel = 3, .note = 0x45, .instrument = 2, .command = cmd('H'), .parameter = 0x48},
             {.row = 2, .channel = 2, .note = 0x52, .instrument = 3, .command = cmd('D'), .parameter = 0x02}}});
  MusicRig rig({0x220, 0x240});
  ASSERT_TRUE(rig.load(m));
  // Drops the writes made while loading, so that the voice limit below is checked against playback
  // alone.
  rig.io.clear();
  for (int t = 0; t < 40; ++t) rig.nextTick();
  std::vector<RecordingPorts::Write> first, second;
  for (auto w : rig.io.writes) {
    EXPECT_LT(w.voice, 4) << "register " << int{w.reg};
    const std::uint16_t base = w.base;
    // The base is blanked in the copy once it has been noted, since the two cards' writes could
    // otherwise never compare equal.
    w.base = 0;
    (base == 0x220 ? first : second).push_back(w);
  }
  // Without this, two empty lists would pass the comparison.
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first, second);
  for (int v = 0; v < 32; ++v) {
    EXPECT_EQ(rig.card(0).voice(v).position, rig.card(1).voice(v).position);
    EXPECT_EQ(rig.card(0).voice(v).frequency, rig.card(1).voice(v).frequency);
    EXPECT_EQ(rig.card(0).voice(v).volume, rig.card(1).voice(v).volume);
  }
}

TEST(Player, WithoutLoadedTablesTheInterruptDoesNothing) {
  MusicRig rig;
  EXPECT_FALSE(rig.load(std::vector<std::uint8_t>{}));
  rig.io.clear();
  // At the usual 80 interrupts a tick this is time for a dozen ticks, so a player that ran anyway
  // would show up in the log or in started.
  for (int i = 0; i < 1000; ++i) rig.interrupt();
  EXPECT_TRUE(rig.io.writes.empty());
  EXPECT_EQ(rig.music.player.started, 0);
  // Shutdown still silences the assumed card.
  silenceCards(rig.io, rig.music);
  EXPECT_EQ(rig.card().activeVoices(), 14u);
}

}  // namespace
}  // namespace retrace::music::testing
