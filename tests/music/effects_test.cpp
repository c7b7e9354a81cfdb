// The effect commands, tick by tick.
#include <gtest/gtest.h>

#include "music_rig.h"

namespace retrace::music::testing {
namespace {

// Instrument 1 has full volume, 255 internally, and instrument 2 has 20, which becomes 20 * 4 =
// 80. The volumes differ so that a test can tell which instrument set the level.
TestModule song(std::vector<Entry> entries) {
  TestModule m;
  m.instruments = {oneShot(1024, 0x20, 64), oneShot(1024, 0x40, 20)};
  m.patterns = {std::move(entries)};
  return m;
}

// Plays ticks and collects a channel value after each.
template <typename Field>
std::vector<int> ticks(MusicRig& rig, int n, Field field) {
  std::vector<int> values;
  // Reads after each tick, so the first value shows the row's own action and later ones the effect
  // ticks. At speed 6 a row fills six values.
  for (int i = 0; i < n; ++i) {
    rig.nextTick();
    values.push_back(static_cast<int>(field(rig.channel(0))));
  }
  return values;
}

auto outputPeriod = [](const ChannelState& ch) { return ch.outputPeriod; };
auto basePeriod = [](const ChannelState& ch) { return ch.basePeriod; };
auto volume = [](const ChannelState& ch) { return ch.volume; };

// A channel in a loaded one-channel song, for effect ticks on hand-set state.
struct TickRig : MusicRig {
  // Leaves only channel 0 in use and plays one tick, so that the player has started before a test
  // overwrites channel fields. The load uses EXPECT because ASSERT returns from the function and
  // cannot be used in a constructor.
  TickRig() {
    TestModule m = song({});
    m.channels.fill(0xFF);
    m.channels[0] = 0;
    EXPECT_TRUE(load(m));
    nextTick();
  }
  std::vector<int> effectTicks(EffectColumn effect, int n, std::uint16_t (*what)(const ChannelState&)) {
    channel(0).activeEffect = effect;
    std::vector<int> values;
    for (int i = 0; i < n; ++i) {
      // Cycles through 1 to 5 and never 0, since tick 0 belongs to the row. Calling playEffectTick
      // directly keeps row processing from replacing the hand-set effect.
      music.player.tick = static_cast<std::uint8_t>(1 + i % 5);
      playEffectTick(io, music);
      values.push_back(what(channel(0)));
    }
    return values;
  }
};

TEST(Effects, VolumeSlidesStopAtTheEnds) {
  struct Case {
    EffectColumn effect;
    std::uint8_t from;
    std::vector<int> expected;
  };
  // 250 + 8 would be 258 and is held at 255; 4 - 8 is held at 0. The combined slides move the
  // volume by their parameter as the plain ones do.
  const Case cases[] = {
      {{EffectCode::VolumeSlideUp, 8}, 250, {255, 255}}, {{EffectCode::VolumeSlideDown, 8}, 4, {0, 0}},
      {{EffectCode::PortaSlideUp, 16}, 200, {216, 232}}, {{EffectCode::VibratoSlideDown, 12}, 30, {18, 6}},
      {{EffectCode::FineSlideUp, 8}, 100, {100, 100}},  // fine slides act on the row only
      {{EffectCode::SetVolume, 8}, 100, {100, 100}},
  };
  for (const Case& c : cases) {
    TickRig rig;
    rig.channel(0).volume = c.from;
    EXPECT_EQ(rig.effectTicks(c.effect, 2, [](const ChannelState& ch) -> std::uint16_t { return ch.volume; }),
              c.expected)
        << static_cast<int>(c.effect.code);
  }
}

TEST(Effects, RowVolumeCommands) {
  MusicRig rig;
  // Volumes and slide amounts are in quarters of a module unit: D3F raises by 3 * 4 = 12, DF2
  // lowers by 2 * 4 = 8. Each row starts from the level the one before it left.
  ASSERT_TRUE(rig.load(song({
      {.row = 0, .channel = 0, .note = 0x40, .instrument = 2},                         // volume 80
      {.row = 1, .channel = 0, .command = cmd('D'), .parameter = 0x3F},                // fine up 12
      {.row = 2, .channel = 0, .command = cmd('D'), .parameter = 0xF2},                // fine down 8
      {.row = 3, .channel = 0, .volume = 10, .command = cmd('D'), .parameter = 0x01},  // 40, then down 4 a tick
      {.row = 4, .channel = 0, .note = 0x40, .instrument = 2, .command = cmd('V'), .parameter = 5},  // V over default
  })));
  EXPECT_EQ(ticks(rig, 6, volume), (std::vector<int>{80, 80, 80, 80, 80, 80}));
  EXPECT_EQ(ticks(rig, 6, volume), (std::vector<int>{92, 92, 92, 92, 92, 92}));
  EXPECT_EQ(ticks(rig, 6, volume), (std::vector<int>{84, 84, 84, 84, 84, 84}));
  // The volume column sets 10 * 4 = 40 on tick 0 and the slide takes 4 off on each of the five
  // ticks after it.
  EXPECT_EQ(ticks(rig, 6, volume), (std::vector<int>{40, 36, 32, 28, 24, 20}));
  // V05 gives 5 * 4 = 20 and wins over the 80 that the instrument on the same row would set.
  EXPECT_EQ(ticks(rig, 1, volume), (std::vector<int>{20}));
}

TEST(Effects, TonePortamentoSlidesToTheTargetAndKeepsTheSample) {
  MusicRig rig;
  ASSERT_TRUE(rig.load(song({
      {.row = 0, .channel = 0, .note = 0x40, .instrument = 1},
      {.row = 1, .channel = 0, .note = 0x45, .instrument = 2, .command = cmd('G'), .parameter = 8},
      {.row = 2, .channel = 0, .command = cmd('G'), .parameter = 0},
      {.row = 3, .channel = 0, .command = cmd('G'), .parameter = 0},
  })));
  for (int t = 0; t < 6; ++t) rig.nextTick();  // row 0
  const std::uint32_t playing = rig.channel(0).sampleStart;
  // Empties the log so that the register check below sees row 1 alone, not the note start of row
  // 0.
  rig.io.clear();
  // Row 1, ticks 0..5: the slide starts on tick 1.
  EXPECT_EQ(ticks(rig, 6, outputPeriod), (std::vector<int>{1712, 1680, 1648, 1616, 1584, 1552}));
  // The instrument's volume, but not its sample, and no note start.
  EXPECT_EQ(rig.channel(0).volume, 80);
  // Instrument 2's sample starts elsewhere in card memory, so an equal start address shows that
  // the old sample is still selected.
  EXPECT_EQ(rig.channel(0).sampleStart, playing);
  EXPECT_EQ(rig.channel(0).instrument, 1);
  // Register 0x0A is the first write of setVoicePosition, so its absence means that the voice was
  // not sent back to the start of a sample.
  for (const auto& w : rig.io.writes) EXPECT_NE(w.reg, 0x0A);
  // G00 keeps sliding by 32 a tick; the target 1281 is reached on the 14th slide tick.
  EXPECT_EQ(ticks(rig, 12, basePeriod),
            (std::vector<int>{1552, 1520, 1488, 1456, 1424, 1392, 1392, 1360, 1328, 1296, 1281, 1281}));
}

TEST(Effects, TonePortamentoLimits) {
  struct Case {
    std::uint16_t from, target;
    int expected;
  };
  // Parameter 20 moves 80 a tick and the result stays within 228 to 6848. From 300 the first step
  // would reach 220 and is held at 228; 6000 reaches the upper limit after 11 ticks. A period
  // already at its target stays there, even below 228.
  for (const Case c : {Case{300, 200, 228}, Case{6000, 7000, 6848}, Case{214, 214, 214}, Case{240, 100, 228}}) {
    TickRig rig;
    rig.channel(0).basePeriod = c.from;
    rig.channel(0).portaTarget = c.target;
    const std::vector<int> p =
        rig.effectTicks({EffectCode::TonePortamento, 20}, 40, [](const ChannelState& ch) { return ch.outputPeriod; });
    EXPECT_EQ(p.back(), c.expected) << c.from << "->" << c.target;
  }
  // No note: nothing moves.
  TickRig rig;
  // A base period of 0 means that the channel has no note. The 77 is a marker that would change if
  // the tick wrote the output.
  rig.channel(0).basePeriod = 0;
  rig.channel(0).outputPeriod = 77;
  EXPECT_EQ(
      rig.effectTicks({EffectCode::TonePortamento, 20}, 1, [](const ChannelState& ch) { return ch.outputPeriod; }),
      std::vector<int>{77});
}

TEST(Effects, VibratoDeltasPhaseAndMemory) {
  MusicRig rig;
  ASSERT_TRUE(rig.load(song({
      {.row = 0, .channel = 0, .note = 0x40, .instrument = 1, .command = cmd('H'), .parameter = 0x48},
      {.row = 1, .channel = 0, .command = cmd('H'), .parameter = 0x40},
      {.row = 2, .channel = 0, .command = cmd('H'), .parameter = 0x00},
      {.row = 3, .channel = 0, .command = cmd('K'), .parameter = 0x02},
  })));
  std::vector<int> deltas;
  for (int v : ticks(rig, 6, outputPeriod)) deltas.push_back(v - 1712);
  // Tick 0 does not vibrate. The next ticks use phases 0, 4, 8, 12 and 16, so the first delta is
  // still 0 and the peak of 32 comes on the last tick.
  EXPECT_EQ(deltas, (std::vector<int>{0, 0, 12, 22, 29, 32}));
  // Five effect ticks at speed 4 have moved the phase by 20; each tick uses the phase before
  // advancing it.
  EXPECT_EQ(rig.channel(0).vibratoPos, 20);
  // 0x40: memory stays 0x48, but this row vibrates with depth 0.
  EXPECT_EQ(ticks(rig, 6, outputPeriod), (std::vector<int>{1744, 1712, 1712, 1712, 1712, 1712}));
  // A zero depth does not replace the stored byte, but its speed of 4 still moves the phase from
  // 20 to 40.
  EXPECT_EQ(rig.channel(0).vibratoMemory, 0x48);
  // H00 vibrates with the memory, running on from phase 40 (-23).
  EXPECT_EQ(rig.channel(0).vibratoPos, 40);
  std::vector<int> row2 = ticks(rig, 6, outputPeriod);
  // Index 0 is the row's own tick, which does not vibrate, so the first delta from memory is at
  // index 1.
  EXPECT_EQ(row2[1], 1712 - 23);
  // K: volume down 8 a tick, vibrato with the memory.
  const std::vector<int> vol = ticks(rig, 6, volume);
  EXPECT_EQ(vol, (std::vector<int>{255, 247, 239, 231, 223, 215}));
  EXPECT_NE(rig.channel(0).outputPeriod, rig.channel(0).basePeriod);
}

TEST(Effects, FineVibratoAndThePhaseReset) {
  MusicRig rig;
  ASSERT_TRUE(rig.load(song({
      {.row = 0, .channel = 0, .note = 0x40, .instrument = 1, .command = cmd('U'), .parameter = 0x88},
      {.row = 1, .channel = 0, .command = cmd('U'), .parameter = 0x88},
  })));
  std::vector<int> deltas;
  for (int v : ticks(rig, 6, outputPeriod)) deltas.push_back(v - 1712);
  // Speed 8 steps through phases 0, 8, 16, 24 and 32, half a wave. At the same depth of 8 the peak
  // is 8, a quarter of what H gives.
  EXPECT_EQ(deltas, (std::vector<int>{0, 0, 5, 8, 5, 0}));
  rig.nextTick();
  // The five ticks of row 0 took the phase to 40, and the first tick of the next U row puts it
  // back to 0, whereas an H row runs on.
  EXPECT_EQ(rig.channel(0).vibratoPos, 0);
  EXPECT_EQ(rig.channel(0).vibratoMemory, 0);  // never written by U
}

TEST(Effects, ArpeggioCyclesThroughTheNotes) {
  MusicRig rig;
  ASSERT_TRUE(rig.load(song({
      {.row = 0, .channel = 0, .note = 0x40, .instrument = 1, .command = cmd('J'), .parameter = 0x37},
  })));
  const auto& p = periodTable;
  // Note 0x40 is octave 4, note 0, so its index in the period table is 4 * 12 = 48.
  const int c4 = 48;
  // The tick number modulo 3 picks the note: base, 3 semitones up, 7 up. The seventh value belongs
  // to row 1, which has no effect and holds the last output.
  EXPECT_EQ(ticks(rig, 7, outputPeriod),
            (std::vector<int>{p[c4], p[c4 + 3], p[c4 + 7], p[c4], p[c4 + 3], p[c4 + 7], p[c4 + 7]}));
}

TEST(Effects, PanIsSetForTheCellsChannelAndHeardAtTheNextNote) {
  MusicRig rig;
  ASSERT_TRUE(rig.load(song({
      {.row = 0, .channel = 1, .note = 0x40, .instrument = 1},
      {.row = 1, .channel = 1, .volume = 30, .command = cmd('S'), .parameter = 0x85},
      {.row = 2, .channel = 1, .note = 0x40, .instrument = 1},
  })));
  rig.nextTick();
  EXPECT_EQ(rig.card().voice(1).pan, 13);
  for (int t = 0; t < 6; ++t) rig.nextTick();
  // The channel state changes at once, while the card keeps 13 until the next note writes the pan.
  // Channel 0 stays at 2, so the command reached the cell's own channel.
  EXPECT_EQ(rig.channel(1).pan, 5);
  EXPECT_EQ(rig.channel(0).pan, 2);
  EXPECT_EQ(rig.card().voice(1).pan, 13);
  for (int t = 0; t < 6; ++t) rig.nextTick();
  EXPECT_EQ(rig.card().voice(1).pan, 5);
}

// The command and the volume column of one cell act in a fixed order: a
// portamento's default volume, then the column's volume, then a fine slide.
TEST(Effects, TheTwoSlotsOfACellActInTheirOrder) {
  struct Case {
    const char* name;
    Entry cell;
    int volume;
  };
  // Row 0 leaves the volume at 255. The column gives 10 * 4 = 40, then D2F adds 8 for 48; the
  // other order would end at 40. A portamento default applied last would likewise end at 80.
  const Case cases[] = {
      {"fine slide up after the column",
       {.row = 1, .channel = 0, .volume = 10, .command = cmd('D'), .parameter = 0x2F},
       48},
      {"fine slide down after the column",
       {.row = 1, .channel = 0, .volume = 10, .command = cmd('D'), .parameter = 0xF1},
       36},
      {"portamento's instrument volume before the column",
       {.row = 1, .channel = 0, .note = 0x30, .instrument = 2, .volume = 10, .command = cmd('G'), .parameter = 4},
       40},
      {"portamento's instrument volume alone",
       {.row = 1, .channel = 0, .note = 0x30, .instrument = 2, .command = cmd('G'), .parameter = 4},
       80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MusicRig rig;
    ASSERT_TRUE(rig.load(song({{.row = 0, .channel = 0, .note = 0x40, .instrument = 1}, c.cell})));
    for (int t = 0; t < 7; ++t) rig.nextTick();  // row 0, then tick 0 of row 1
    EXPECT_EQ(rig.channel(0).volume, c.volume);
  }
}

}  // namespace
}  // namespace retrace::music::testing
