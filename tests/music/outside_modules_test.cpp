// Modules from outside the project: what the loader mends to load them, the
// sample formats it converts, what it counts for the user's warnings, and
// position jumps in an order list with skip markers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "music/render.h"
#include "music_rig.h"

namespace retrace::music::testing {
namespace {

const PatternCell& cellAt(const MusicState& m, int pattern, int row, int channel) {
  return m.song.patterns[(pattern * 64 + row) * static_cast<int>(m.song.channelCount) + channel];
}

// Each fault other players accept loads, mended as its comment says, and is counted once.
TEST(OutsideModules, FaultsThatCanBeMendedLoad) {
  struct Case {
    const char* name;
    std::function<void(TestModule&)> shape;
    std::function<void(const MusicState&)> check;
    std::uint32_t LoadNotes::*counter;
  };
  const Case cases[] = {
      {"a loop past the sample ends with the sample",
       [](TestModule& m) {
         m.instruments[0].looped = true;
         m.instruments[0].loopBegin = 10;
         m.instruments[0].loopEnd = 100;
       },
       [](const MusicState& s) {
         EXPECT_EQ(s.song.instruments[1].loopMode, 2);
         EXPECT_EQ(s.song.instruments[1].loopStart, 10u);
         EXPECT_EQ(s.song.instruments[1].loopEnd, 64u);
       },
       &LoadNotes::loopsClamped},
      {"a loop starting past the sample leaves it one-shot",
       [](TestModule& m) {
         m.instruments[0].looped = true;
         m.instruments[0].loopBegin = 70;
         m.instruments[0].loopEnd = 90;
       },
       [](const MusicState& s) { EXPECT_EQ(s.song.instruments[1].loopMode, 0); }, &LoadNotes::loopsClamped},
      {"a default volume above 64 is 64", [](TestModule& m) { m.instruments[0].volume = 99; },
       [](const MusicState& s) { EXPECT_EQ(s.song.instruments[1].defaultVolume, 255); },
       &LoadNotes::defaultVolumesClamped},
      {"a C2 speed past the pitch factor saturates", [](TestModule& m) { m.instruments[0].c2speed = 100000; },
       [](const MusicState& s) { EXPECT_EQ(s.song.instruments[1].pitchFactor, 0xFFFF); },
       &LoadNotes::c2SpeedsSaturated},
      {"an order naming a missing pattern plays an empty one",
       [](TestModule& m) {
         m.orders = {0, 7, 0xFF};
         m.patterns[0] = {{.row = 0, .channel = 0, .note = 0x40, .instrument = 1}};
       },
       [](const MusicState& s) {
         ASSERT_EQ(s.song.orderCount, 2u);
         EXPECT_EQ(s.song.orderList[1], 1);  // past the module's one pattern
         for (int row = 0; row < 64; ++row)
           for (int c = 0; c < 4; ++c) {
             EXPECT_EQ(cellAt(s, 1, row, c).period, 0);
             EXPECT_EQ(cellAt(s, 1, row, c).instrument, 0);
           }
       },
       &LoadNotes::missingPatternOrders},
      {"data in a channel that is off is ignored",
       [](TestModule& m) {
         m.patterns[0] = {{.row = 5, .channel = 6, .note = 0x40, .instrument = 1, .volume = 10},
                          {.row = 5, .channel = 1, .note = 0x41, .instrument = 1}};
       },
       [](const MusicState& s) {
         EXPECT_EQ(s.song.channelCount, 4u);
         EXPECT_EQ(cellAt(s, 0, 5, 1).period, 1616);
         EXPECT_EQ(cellAt(s, 0, 5, 2).period, 0);  // channel 6 fell into nobody's cell
       },
       &LoadNotes::offChannelEntries},
      {"volume-column pans are ignored",
       [](TestModule& m) { m.patterns[0] = {{.row = 2, .channel = 1, .volume = 150}}; },
       [](const MusicState& s) { EXPECT_EQ(cellAt(s, 0, 2, 1).volumeEffect, EffectColumn{}); }, &LoadNotes::panVolumes},
      {"other volumes above 64 are 64", [](TestModule& m) { m.patterns[0] = {{.row = 2, .channel = 1, .volume = 65}}; },
       [](const MusicState& s) {
         EXPECT_EQ(cellAt(s, 0, 2, 1).volumeEffect, (EffectColumn{EffectCode::SetVolume, 255}));
       },
       &LoadNotes::volumesClamped},
      {"a cell naming a missing instrument plays silent",
       [](TestModule& m) { m.patterns[0] = {{.row = 0, .channel = 0, .note = 0x40, .instrument = 9}}; },
       [](const MusicState& s) { EXPECT_EQ(cellAt(s, 0, 0, 0).instrument, 9); }, &LoadNotes::missingInstrumentCells},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestModule m;
    m.instruments = {oneShot(64)};
    c.shape(m);
    MusicRig rig;
    ASSERT_TRUE(rig.load(m)) << rig.music.loader.error;
    c.check(rig.music);
    EXPECT_EQ(rig.music.loader.notes.*c.counter, 1u);
    // And it plays (the sanitizer builds check that the player stays within its tables).
    for (int i = 0; i < 20000; ++i) rig.interrupt();
    EXPECT_EQ(rig.music.player.started, 1);
  }
}

// A sample paragraph below the first instrument's becomes the base of the offsets.
TEST(OutsideModules, SamplesStoredOutOfInstrumentOrderLoad) {
  TestModule m;
  m.instruments = {oneShot(64, 0x10), oneShot(32, 0x60)};
  std::vector<std::uint8_t> bytes = m.build();
  // Swap the two instruments' sample paragraphs (and lengths): instrument 2's data now comes first.
  auto header = [&](int i) {
    return static_cast<std::size_t>(bytes[96 + 2 + 2 * i] | (bytes[97 + 2 + 2 * i] << 8)) * 16;
  };
  const std::size_t h1 = header(0), h2 = header(1);
  for (int k : {14, 15, 16, 17, 18, 19, 24, 25, 26, 27}) std::swap(bytes[h1 + k], bytes[h2 + k]);
  MusicRig rig;
  ASSERT_TRUE(rig.load(bytes)) << rig.music.loader.error;
  const InstrumentRecord* r = rig.music.song.instruments;
  EXPECT_EQ(r[2].sampleStart, 0u);
  EXPECT_EQ(r[1].sampleStart, 64u);
  EXPECT_EQ(r[1].sampleEnd, 96u);
  EXPECT_EQ(rig.card().memory()[64], 0x60 ^ 0x80);
}

// Signed, 16-bit and stereo samples sound exactly as the same sine stored
// as 8-bit unsigned mono: the card gets the same bytes, and the render its pitch.
TEST(OutsideModules, SignedSixteenBitAndStereoSamplesSoundAsTheirEightBitForm) {
  std::vector<std::uint8_t> sine;  // unsigned 8-bit, a 32-sample cycle
  for (int i = 0; i < 1024; ++i)
    sine.push_back(static_cast<std::uint8_t>(128 + std::lround(100 * std::sin(2 * M_PI * i / 32.0))));
  auto moduleWith = [](TestInstrument in, std::uint16_t format) {
    TestModule m;
    m.sampleFormat = format;
    m.channels.fill(0xFF);
    m.channels[0] = 0;
    in.looped = true;
    in.loopEnd = 1024;
    m.instruments = {in};
    m.patterns = {{{.row = 0, .channel = 0, .note = 0x40, .instrument = 1}}};
    return m;
  };
  auto render = [](const TestModule& m, std::uint32_t& notes16, std::uint32_t& notesStereo) {
    ModuleRenderer renderer;
    EXPECT_TRUE(renderer.load(m.build())) << renderer.error();
    notes16 = renderer.music().loader.notes.samples16Bit;
    notesStereo = renderer.music().loader.notes.stereoSamples;
    std::vector<std::int16_t> audio;
    while (renderer.framesRendered() < 44100) renderer.runInterrupt(audio);
    return audio;
  };
  TestInstrument plain;
  plain.data = sine;
  std::uint32_t n16 = 0, nStereo = 0;
  const std::vector<std::int16_t> expected = render(moduleWith(plain, 2), n16, nStereo);

  struct Case {
    const char* name;
    std::uint16_t format;
    bool wide, stereo;
  };
  for (const Case c :
       {Case{"signed", 1, false, false}, Case{"16-bit unsigned", 2, true, false}, Case{"16-bit signed", 1, true, false},
        Case{"stereo", 2, false, true}, Case{"16-bit stereo signed", 1, true, true}}) {
    SCOPED_TRACE(c.name);
    TestInstrument in;
    in.wide = c.wide;
    in.stereo = c.stereo;
    for (int channel = 0; channel < (c.stereo ? 2 : 1); ++channel) {
      for (int i = 0; i < 1024; ++i) {
        // The right channel holds something else: a faster, quieter tone.
        const std::uint8_t value = channel == 0 ? sine[i] : static_cast<std::uint8_t>(128 + 30 * ((i / 3) % 2));
        const std::uint8_t stored = c.format == 1 ? static_cast<std::uint8_t>(value ^ 0x80) : value;
        if (c.wide) in.data.push_back(static_cast<std::uint8_t>(0x5A + i));  // low byte: dropped
        in.data.push_back(stored);
      }
    }
    EXPECT_EQ(render(moduleWith(in, c.format), n16, nStereo), expected);
    EXPECT_EQ(n16, c.wide ? 1u : 0u);
    EXPECT_EQ(nStereo, c.stereo ? 1u : 0u);
  }
}

// What the player does not perform, counted by kind, one line each.
TEST(OutsideModules, UnplayedContentIsCountedByKind) {
  TestModule m;
  m.instruments = {oneShot(64)};
  m.patterns = {{
      {.row = 0, .channel = 0, .command = cmd('E'), .parameter = 1},
      {.row = 1, .channel = 0, .command = cmd('E'), .parameter = 2},
      {.row = 1, .channel = 1, .command = cmd('F'), .parameter = 2},
      {.row = 2, .channel = 0, .command = cmd('Q'), .parameter = 3},
      {.row = 3, .channel = 0, .command = cmd('R'), .parameter = 0x44},
      {.row = 4, .channel = 2, .command = cmd('S'), .parameter = 0x37},
      {.row = 5, .channel = 2, .command = cmd('S'), .parameter = 0x8C},  // pan: played
      {.row = 6, .channel = 3, .command = cmd('V'), .parameter = 40},
      {.row = 7, .channel = 0, .note = 0xFE},
      {.row = 8, .channel = 0, .note = 0xFE, .instrument = 1},
      {.row = 9, .channel = 0, .command = cmd('D'), .parameter = 0x0F},  // played
  }};
  TestInstrument wide = oneShot(64);
  wide.wide = true;
  TestInstrument both = oneShot(64);
  both.wide = both.stereo = true;
  m.instruments.push_back(wide);
  m.instruments.push_back(both);
  MusicRig rig;
  ASSERT_TRUE(rig.load(m)) << rig.music.loader.error;
  const std::vector<std::string> expected = {
      "2 cells with command E: not played",
      "1 cells with command F: not played",
      "1 cells with command Q: not played",
      "1 cells with command R: not played",
      "1 cells with command S other than S8x, SBx, SCx and SDx: not played",
      "1 cells with command V: it sets the channel's volume, not the global volume",
      "2 note cuts (^^): not played",
      "2 16-bit samples: played from their high bytes",
      "1 stereo samples: played from their left channel",
      "1 instruments without a note: the note starts again, where other players only reset its volume",  // ^^ 01
  };
  EXPECT_EQ(describeLoadNotes(rig.music.loader.notes), expected);
  // The demo's own kind of module has nothing to say.
  TestModule plain;
  plain.instruments = {oneShot(64)};
  ASSERT_TRUE(rig.load(plain));
  EXPECT_TRUE(describeLoadNotes(rig.music.loader.notes).empty());
}

// One player tick as heard: the row it belongs to and each channel's state and voice.
struct HeardTick {
  ModuleRenderer::TickInfo at;
  std::array<ChannelState, 4> channels;
  std::array<pc::SoundCard::Voice, 4> voices;
  std::array<std::uint32_t, 4> addresses;
};

struct Heard {
  std::vector<HeardTick> ticks;
  std::vector<std::int16_t> audio;
  // The first time the song played that tick of that row.
  const HeardTick& at(int row, int tick = 0) const {
    for (const HeardTick& t : ticks)
      if (t.at.row == row && t.at.tick == tick) return t;
    ADD_FAILURE() << "no tick " << tick << " of row " << row;
    return ticks.front();
  }
};

// Where the demo's player sounds unlike other players, or what it cannot
// play: each gets its line (with its count) and plays as the line says.
TEST(OutsideModules, WhereThePlayerDiffersItSaysSoAndPlaysAsItSays) {
  struct Case {
    const char* name;
    std::function<void(TestModule&)> shape;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    std::vector<std::string> lines;
    std::function<void(const Heard&)> heard;
  };
  auto note = [](std::uint8_t row, std::uint8_t channel, std::uint8_t n, std::uint8_t instrument = 1) {
    return Entry{.row = row, .channel = channel, .note = n, .instrument = instrument};
  };
  // As a note without an instrument: the empty sample, at volume 0 (the card's quiet floor of a sample or two).
  auto silent = [](const Heard& h) {
    EXPECT_TRUE(std::all_of(h.audio.begin(), h.audio.end(), [](std::int16_t v) { return std::abs(v) <= 2; }));
  };
  // Damage to instrument 1's header in the built bytes.
  auto header = [](std::function<void(std::uint8_t*)> change) {
    return [change](std::vector<std::uint8_t>& b) { change(b.data() + TestModule::headerOffset(b, 0)); };
  };
  const Case cases[] = {
      {"packed data ending early leaves the rows after it empty",
       [&](TestModule& m) {
         m.patterns[0] = {note(0, 0, 0x40), note(10, 1, 0x40), note(40, 2, 0x40)};
         m.patternLengthOverride[0] = 2 + 4 + 9 + 4 + 10;  // rows 0..20 whole; row 40's note lies past it
       },
       nullptr,
       {"1 patterns whose packed data ends before the 64th row: the rows after it are empty"},
       [](const Heard& h) {
         EXPECT_EQ(h.at(10).channels[1].volume, 255);
         EXPECT_EQ(h.at(10).channels[1].outputPeriod, 1712);
         EXPECT_EQ(h.at(40).channels[2].volume, 0);
         EXPECT_EQ(h.at(40).channels[2].basePeriod, 0);
       }},
      {"a note without an instrument after a volume change goes back to the default volume",
       [&](TestModule& m) {
         m.patterns[0] = {{.row = 0, .channel = 0, .note = 0x40, .instrument = 1, .volume = 16},
                          note(2, 0, 0x42, 0),
                          note(0, 1, 0x40),
                          note(2, 1, 0x42, 0)};  // channel 1: the volume never moved
       },
       nullptr,
       {"1 notes without an instrument after a volume change: played at the sample's default volume, where other "
        "players keep the channel's volume"},
       [](const Heard& h) {
         EXPECT_EQ(h.at(1).channels[0].volume, 64);
         EXPECT_EQ(h.at(2).channels[0].volume, 255);
         EXPECT_EQ(h.at(2).channels[0].outputPeriod, 1525);
       }},
      {"an instrument without a note starts the note again",
       [&](TestModule& m) {
         m.instruments[0] = oneShot(4096);
         m.patterns[0] = {note(0, 0, 0x40), {.row = 4, .channel = 0, .instrument = 1}};
       },
       nullptr,
       {"1 instruments without a note: the note starts again, where other players only reset its volume"},
       [](const Heard& h) {
         EXPECT_GT(h.at(3, 5).addresses[0], 3000u);
         EXPECT_EQ(h.at(4).addresses[0], 0u);
         EXPECT_EQ(h.at(4).channels[0].outputPeriod, 1712);
       }},
      {"channels play at the fixed pans, not the module's",
       [&](TestModule& m) {
         for (int c = 0; c < 4; ++c) m.pans[c] = 0x20 | 8;  // all centred
         m.patterns[0] = {note(0, 0, 0x40),
                          note(0, 1, 0x40),
                          {.row = 0, .channel = 1, .command = cmd('S'), .parameter = 0x88},
                          {.row = 0, .channel = 2, .command = cmd('S'), .parameter = 0x86},
                          note(2, 2, 0x40)};
       },
       nullptr,
       {"1 channels start at the player's fixed pans (2, 13, 13, 2, ...), not at the module's own"},
       [](const Heard& h) {
         EXPECT_EQ(h.at(0).voices[0].pan, 2);
         EXPECT_EQ(h.at(0).voices[1].pan, 8);
         EXPECT_EQ(h.at(2).voices[2].pan, 6);
       }},
      {"a mono module's channels are all centred in it",
       [&](TestModule& m) {
         m.masterVolume = 0x30;
         m.patterns[0] = {note(0, 0, 0x40), note(0, 3, 0x40)};
       },
       nullptr,
       {"2 channels start at the player's fixed pans (2, 13, 13, 2, ...), not at the module's own"},
       [](const Heard& h) { EXPECT_EQ(h.at(0).voices[3].pan, 2); }},
      {"a slow sample's low note is off pitch at the card's frequency steps",
       [&](TestModule& m) {
         m.instruments[0].c2speed = 1414;
         m.patterns[0] = {note(0, 0, 0x40), note(2, 0, 0x50)};  // C-4 28.6 cents flat, C-5 1.8
       },
       nullptr,
       {"1 notes more than 25 cents out of tune: the card's frequency steps are coarse at 14 voices"},
       [](const Heard& h) {
         EXPECT_EQ(h.at(0).voices[0].frequency, 32);  // 1401 Hz asked, 1378 Hz played
         EXPECT_EQ(h.at(2).voices[0].frequency, 65);
       }},
      {"an AdLib instrument is silent",
       [&](TestModule& m) { m.patterns[0] = {note(0, 0, 0x40)}; },
       header([](std::uint8_t* h) {
         h[0] = 2;
         h[14] = h[15] = 0;
         TestModule::put32(h + 16, 0x06D84A21);  // its operator bytes where a sample's length would be
       }),
       {"instrument 1: an AdLib instrument, not a sample: silent"},
       silent},
      {"a packed sample is silent",
       [&](TestModule& m) { m.patterns[0] = {note(0, 0, 0x40)}; },
       header([](std::uint8_t* h) { h[30] = 1; }),
       {"instrument 1: a packed sample (packing 1), which the player cannot unpack: silent"},
       silent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestModule m;
    m.instruments = {oneShot(64)};
    m.instruments[0].looped = true;
    c.shape(m);
    std::vector<std::uint8_t> bytes = m.build();
    if (c.damage) c.damage(bytes);
    ModuleRenderer renderer;
    ASSERT_TRUE(renderer.load(bytes)) << renderer.error();
    EXPECT_EQ(describeLoadNotes(renderer.music().loader.notes), c.lines);
    Heard heard;
    ModuleRenderer::TickInfo tick;
    while (renderer.framesRendered() < 6 * 44100) {  // past row 41
      if (!renderer.runInterrupt(heard.audio, &tick)) continue;
      HeardTick& t = heard.ticks.emplace_back();
      t.at = tick;
      for (int ch = 0; ch < 4; ++ch) {
        t.channels[ch] = renderer.music().channels[ch];
        t.voices[ch] = renderer.card().voice(ch);
        t.addresses[ch] = renderer.card().voiceAddress(ch);
      }
    }
    c.heard(heard);
  }
}

// Samples past 16 bits are clipped and counted, with the seconds they fall in.
TEST(OutsideModules, ClippedSamplesAreCountedWithTheirSeconds) {
  TestInstrument square;
  for (int i = 0; i < 64; ++i) square.data.push_back(i < 32 ? 0xFF : 0x00);
  square.looped = true;
  square.loopEnd = 64;
  struct Case {
    std::vector<Entry> entries;
    bool clips;
  };
  // A full square on one side reaches about half of full scale: three of them clip, one fits.
  const Entry onLeft{.row = 0, .channel = 1, .command = cmd('S'), .parameter = 0x80};
  const Case cases[] = {{{{.row = 0, .channel = 0, .note = 0x40, .instrument = 1},
                          {.row = 0, .channel = 1, .note = 0x40, .instrument = 1},
                          onLeft,
                          {.row = 0, .channel = 3, .note = 0x40, .instrument = 1}},
                         true},
                        {{{.row = 0, .channel = 0, .note = 0x40, .instrument = 1}}, false}};
  for (const Case& c : cases) {
    TestModule m;
    m.instruments = {square};
    m.patterns = {c.entries};
    ModuleRenderer renderer;
    ASSERT_TRUE(renderer.load(m.build())) << renderer.error();
    std::vector<std::int16_t> audio;
    while (renderer.framesRendered() < 3 * 44100) renderer.runInterrupt(audio);
    const auto atTop = static_cast<std::uint64_t>(
        std::count_if(audio.begin(), audio.end(), [](std::int16_t v) { return v == 32767 || v == -32768; }));
    EXPECT_EQ(renderer.clippedSamples() != 0, c.clips);
    EXPECT_LE(renderer.clippedSamples(), atTop);
    const std::uint64_t seconds = (renderer.framesRendered() + 44099) / 44100;  // the last one begun
    EXPECT_EQ(renderer.clippedSeconds(), c.clips ? seconds : 0u);
  }
}

// Skip markers stay in the numbering a position jump uses.
TEST(OutsideModules, PositionJumpsCountSkipMarkers) {
  struct Case {
    std::vector<std::uint8_t> orders;
    std::uint8_t jump;
    std::uint32_t index;  // where in the list (skip markers dropped) play goes on
  };
  const Case cases[] = {
      {{0, 0xFE, 1, 2, 0xFF}, 3, 2},  // position 3 is pattern 2, the list's third entry
      {{0, 0xFE, 0xFE, 1, 2, 0xFF}, 4, 2},
      {{0, 1, 0xFE, 2, 0xFF}, 2, 2},  // a jump onto a skip marker plays the next position
      {{0, 0xFE, 1, 2, 0xFF}, 5, 0},  // past the end marker: the song's start
      {{0, 1, 2, 0xFF}, 2, 2},        // without markers, the plain index
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.orders) + " jump " + std::to_string(c.jump));
    TestModule m;
    m.instruments = {oneShot(64)};
    m.orders = c.orders;
    m.patterns.resize(3);
    m.patterns[0].push_back({.row = 0, .channel = 0, .command = cmd('B'), .parameter = c.jump});
    MusicRig rig;
    ASSERT_TRUE(rig.load(m)) << rig.music.loader.error;
    for (int t = 0; t < 6 + 1; ++t) rig.nextTick();  // the row with the jump, then the first row after it
    EXPECT_EQ(rig.music.player.orderIndex, c.index);
  }
}

}  // namespace
}  // namespace retrace::music::testing
