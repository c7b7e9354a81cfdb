// The module loader: tables, effect conversion, sample image and upload, and
// every way a module can be malformed.
#include <gtest/gtest.h>

#include "music/render.h"
#include "music_rig.h"

namespace retrace::music::testing {
namespace {

// Cells lie row after row with channelCount cells to a row and 64 rows to a pattern. With four
// channels, pattern 0, row 6, channel 3 is index 27. The channel must be below channelCount, or
// the index lands in the next row.
const PatternCell& cellAt(const MusicState& m, int pattern, int row, int channel) {
  return m.song.patterns[(pattern * 64 + row) * static_cast<int>(m.song.channelCount) + channel];
}

// A small module that loads, so a test that changes one thing in it knows what caused the result.
TestModule withOneSample() {
  TestModule m;
  m.instruments = {oneShot(64)};
  return m;
}

TEST(ModuleLoader, OrderListSkipsMarkersAndEndsAtTheFirstEnd) {
  TestModule m = withOneSample();
  // The 0xFE is dropped and the list closes up over it; the 3 after 0xFF is never taken, which
  // leaves 0, 1, 2.
  m.orders = {0, 1, 0xFE, 2, 0xFF, 3};
  // Gives every order number a pattern to refer to, including the one behind the end mark.
  m.patterns.resize(4);
  MusicRig rig;
  ASSERT_TRUE(rig.load(m)) << rig.music.loader.error;
  EXPECT_EQ(rig.music.song.orderCount, 3u);
  EXPECT_EQ(rig.music.song.orderList[0], 0);
  EXPECT_EQ(rig.music.song.orderList[1], 1);
  EXPECT_EQ(rig.music.song.orderList[2], 2);
  EXPECT_EQ(rig.music.song.initialSpeed, 6);
  EXPECT_EQ(rig.music.song.initialTempo, 125);
}

TEST(ModuleLoader, ChannelCountCountsUpToTheLastChannelInUse) {
  struct Case {
    std::vector<std::pair<int, std::uint8_t>> settings;
    std::uint32_t count;
  };
  // A setting of 0xFF marks a channel as unused. With channels 0 and 2 in use the count is 3,
  // because the unused channel between them keeps its column; channel 31 alone gives 32.
  const Case cases[] = {{{{0, 0}, {2, 3}}, 3}, {{{0, 8}, {1, 0}, {2, 1}, {3, 9}}, 4}, {{{31, 0}}, 32}};
  for (const Case& c : cases) {
    TestModule m = withOneSample();
    m.channels.fill(0xFF);
    for (auto [channel, value] : c.settings) m.channels[channel] = value;
    MusicRig rig;
    ASSERT_TRUE(rig.load(m)) << rig.music.loader.error;
    EXPECT_EQ(rig.music.song.channelCount, c.count);
  }
}

TEST(ModuleLoader, InstrumentRecordsAndCardOffsets) {
  TestModule m;
  TestInstrument looped = oneShot(2048, 0x40, 36);
  looped.looped = true;
  looped.loopBegin = 540;
  looped.loopEnd = 2048;
  TestInstrument fast = oneShot(1024, 0x20, 40);
  fast.c2speed = 16726;
  // The third instrument has a header but no sample. It takes no room in card memory, so the
  // fourth starts at 2048, right where the second ends.
  m.instruments = {oneShot(1024, 0x10, 64), fast, TestInstrument{}, oneShot(1024, 0x30, 8), looped};
  m.instruments[2].volume = 64;
  MusicRig rig;
  ASSERT_TRUE(rig.load(m)) << rig.music.loader.error;
  const InstrumentRecord* r = rig.music.song.instruments;
  // Record 0 is an empty one, so that the instrument numbers in cells, which start at 1, index the
  // table directly.
  EXPECT_EQ(r[0].sampleEnd, 0u);
  EXPECT_EQ(r[0].defaultVolume, 0);
  struct Expect {
    std::uint32_t start, end, loopStart, loopEnd;
    std::uint16_t pitch;
    std::uint8_t volume, loopMode;
  };
  // Offsets are absolute card addresses: the last loop begins at 3072 + 540. Without a loop, the
  // loop fields repeat the sample's own bounds. The pitch is c2speed * 8287 / 8363, so 16726 gives
  // 16574. The volume is four times the module's, held at 255.
  const Expect expected[] = {{0, 1024, 0, 1024, 8287, 255, 0},
                             {1024, 2048, 1024, 2048, 16574, 160, 0},
                             {0, 0, 0, 0, 8287, 255, 0},
                             {2048, 3072, 2048, 3072, 8287, 32, 0},
                             {3072, 5120, 3072 + 540, 5120, 8287, 144, 2}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(r[i + 1].sampleStart, expected[i].start);
    EXPECT_EQ(r[i + 1].sampleEnd, expected[i].end);
    EXPECT_EQ(r[i + 1].loopStart, expected[i].loopStart);
    EXPECT_EQ(r[i + 1].loopEnd, expected[i].loopEnd);
    EXPECT_EQ(r[i + 1].pitchFactor, expected[i].pitch);
    EXPECT_EQ(r[i + 1].defaultVolume, expected[i].volume);
    EXPECT_EQ(r[i + 1].loopMode, expected[i].loopMode);
  }
}

TEST(ModuleLoader, SampleImageGoesToEveryCardSignedInWholeChunks) {
  TestModule m;
  m.instruments = {oneShot(1024, 0x10), oneShot(1024, 0x90)};
  MusicRig rig({0x220, 0x240});
  ASSERT_TRUE(rig.load(m)) << rig.music.loader.error;
  EXPECT_EQ(rig.music.driver.cardCount, 2u);
  // The two samples fill 2048 bytes, but the image is rounded up to a whole upload chunk of 4096.
  EXPECT_EQ(rig.music.song.sampleImageSize, 4096u);
  for (int c = 0; c < 2; ++c) {
    const std::uint8_t* mem = rig.card(c).memory();
    // The module stores unsigned bytes and the card plays signed ones, so each byte has its top
    // bit flipped on the way.
    EXPECT_EQ(mem[0], 0x10 ^ 0x80);
    // The sample is a rising ramp that wraps at 256: 0x10 + 1023 is 0x40F, stored as 0x0F and sent
    // to the card as 0x8F.
    EXPECT_EQ(mem[1023], static_cast<std::uint8_t>(0x10 + 1023) ^ 0x80);
    EXPECT_EQ(mem[1024], 0x90 ^ 0x80);
    EXPECT_EQ(mem[2047], static_cast<std::uint8_t>(0x90 + 1023) ^ 0x80);
    EXPECT_EQ(mem[3000], 0x80);  // the chunk's tail past the module reads as zero
    EXPECT_EQ(mem[4096], 0x00);  // nothing past the image
  }
  // Compares past the end of the image too, so both cards must also agree in the memory that was
  // not written.
  EXPECT_EQ(0, std::memcmp(rig.card(0).memory(), rig.card(1).memory(), 8192));
}

// The byte after a loop repeats the loop's first byte, except where that byte
// is the first byte of the next instrument's sample.
TEST(ModuleLoader, LoopGuardByteNeverOverwritesAnotherSample) {
  TestModule m;
  TestInstrument looped = oneShot(512, 0x60);
  looped.looped = true;
  looped.loopBegin = 100;
  looped.loopEnd = 512;
  TestInstrument innerLoop = oneShot(256, 0xA0);
  innerLoop.looped = true;
  innerLoop.loopBegin = 16;
  innerLoop.loopEnd = 128;
  // The samples are packed end to end at 0, 1024, 2048 and 2304, and the image ends its last
  // sample at 2816. The third loop ends inside its sample at 2048 + 128; the fourth ends together
  // with its sample.
  m.instruments = {oneShot(1024, 0x10), oneShot(1024, 0x30), innerLoop, looped};
  MusicRig rig;
  ASSERT_TRUE(rig.load(m)) << rig.music.loader.error;
  const std::uint8_t* image = rig.music.song.sampleImage;
  EXPECT_EQ(image[1024], 0x30);              // instrument 2's first byte kept
  EXPECT_EQ(image[2048], 0xA0);              // instrument 3's first byte kept
  EXPECT_EQ(image[2048 + 128], 0xA0 + 16);   // within its own sample: the loop guard
  EXPECT_EQ(image[2304 + 512], 0x60 + 100);  // after the last sample: the loop guard
  // The guard byte is put into the image before the upload, so the card holds it too, with its
  // sign bit flipped like the rest.
  EXPECT_EQ(rig.card().memory()[2304 + 512], (0x60 + 100) ^ 0x80);
  EXPECT_EQ(rig.card().memory()[1024], 0x30 ^ 0x80);
}

TEST(ModuleLoader, NotesVolumesAndCommandsBecomeCells) {
  TestModule m = withOneSample();
  m.patterns = {{
      {.row = 0, .channel = 0, .note = 0x49, .instrument = 1},
      {.row = 1, .channel = 0, .note = 0x4C},
      {.row = 2, .channel = 0, .note = 0xFE},
      {.row = 3, .channel = 0, .volume = 64},
      {.row = 4, .channel = 0, .volume = 63, .command = cmd('D'), .parameter = 0x04},
      {.row = 5, .channel = 1, .command = cmd('V'), .parameter = 32},
      {.row = 6, .channel = 3, .note = 0x40, .instrument = 1, .volume = 10, .command = cmd('S'), .parameter = 0x8C},
  }};
  MusicRig rig;
  ASSERT_TRUE(rig.load(m)) << rig.music.loader.error;
  const MusicState& s = rig.music;
  // Note 0x49 is octave 4, note 9: 4 * 12 + 9 = 57, which indexes the period table.
  EXPECT_EQ(cellAt(s, 0, 0, 0).note, 57);
  EXPECT_EQ(cellAt(s, 0, 0, 0).period, 1017);
  EXPECT_EQ(cellAt(s, 0, 0, 0).instrument, 1);
  // In 0x4C the low digit is 12, outside the twelve notes 0 to 11. The loader falls back to note
  // 0, whose period 27392 is 16 times the 1712 of note 0x40.
  EXPECT_EQ(cellAt(s, 0, 1, 0).note, 0);
  EXPECT_EQ(cellAt(s, 0, 1, 0).period, 27392);
  // The special note 0xFE keeps its value and gets period 0, so it carries no pitch.
  EXPECT_EQ(cellAt(s, 0, 2, 0).note, 0xFE);
  EXPECT_EQ(cellAt(s, 0, 2, 0).period, 0);
  // 64 * 4 is 256, too large for a byte, so full volume becomes 255; 63 * 4 = 252 still fits.
  EXPECT_EQ(cellAt(s, 0, 3, 0).volumeEffect, (EffectColumn{EffectCode::SetVolume, 255}));
  EXPECT_EQ(cellAt(s, 0, 4, 0).volumeEffect, (EffectColumn{EffectCode::SetVolume, 252}));
  EXPECT_EQ(cellAt(s, 0, 4, 0).effect, (EffectColumn{EffectCode::VolumeSlideDown, 16}));
  // V is turned into the same SetVolume code as the volume column, but stays in the effect slot.
  EXPECT_EQ(cellAt(s, 0, 5, 1).effect, (EffectColumn{EffectCode::SetVolume, 128}));
  const PatternCell& full = cellAt(s, 0, 6, 3);
  EXPECT_EQ(full.period, 1712);
  EXPECT_EQ(full.volumeEffect, (EffectColumn{EffectCode::SetVolume, 40}));
  EXPECT_EQ(full.effect, (EffectColumn{EffectCode::SetPan, 12}));
  // An empty cell.
  const PatternCell& empty = cellAt(s, 0, 7, 2);
  EXPECT_EQ(empty.period, 0);
  EXPECT_EQ(empty.note, 0xFF);
  EXPECT_EQ(empty.instrument, 0);
  EXPECT_EQ(empty.effect, EffectColumn{});
  EXPECT_EQ(empty.volumeEffect, EffectColumn{});
}

TEST(EffectConversion, CommandsMapToPlayerCodes) {
  struct Case {
    char command;
    std::uint8_t parameter;
    EffectCode code;
    std::uint8_t result;
  };
  // Commands without a player code become None. For S the high digit picks the command and the low
  // one is its parameter, which S37 keeps even though it maps to None. For slides each digit
  // counts 4 units: D23 slides up by 2 * 4, since the up digit wins. With F as one digit and the
  // other nonzero the slide is fine, and DFF goes down by 60.
  const Case cases[] = {
      {'A', 3, EffectCode::SetSpeed, 3},
      {'B', 5, EffectCode::PositionJump, 5},
      {'C', 0x12, EffectCode::PatternBreak, 0x12},
      {'G', 8, EffectCode::TonePortamento, 8},
      {'H', 0x48, EffectCode::Vibrato, 0x48},
      {'J', 0x37, EffectCode::Arpeggio, 0x37},
      {'O', 2, EffectCode::SampleOffset, 2},
      {'T', 150, EffectCode::SetTempo, 150},
      {'U', 0x88, EffectCode::FineVibrato, 0x88},
      {'V', 64, EffectCode::SetVolume, 255},
      {'S', 0x8C, EffectCode::SetPan, 12},
      {'S', 0xB0, EffectCode::PatternLoop, 0},
      {'S', 0xC2, EffectCode::NoteCut, 2},
      {'S', 0xD3, EffectCode::NoteDelay, 3},
      {'S', 0x37, EffectCode::None, 7},
      {'E', 0x01, EffectCode::None, 0},
      {'F', 0x02, EffectCode::None, 0},
      {'Q', 0x33, EffectCode::None, 0},
      {'X', 0x40, EffectCode::None, 0},
      {'@', 0x10, EffectCode::None, 0},
      // Volume slides, in internal units.
      {'D', 0x04, EffectCode::VolumeSlideDown, 16},
      {'D', 0x0F, EffectCode::VolumeSlideDown, 60},
      {'D', 0x20, EffectCode::VolumeSlideUp, 8},
      {'D', 0x23, EffectCode::VolumeSlideUp, 8},
      {'D', 0xF0, EffectCode::VolumeSlideUp, 60},
      {'D', 0xF3, EffectCode::FineSlideDown, 12},
      {'D', 0x3F, EffectCode::FineSlideUp, 12},
      {'D', 0xFF, EffectCode::FineSlideDown, 60},
      {'K', 0x20, EffectCode::VibratoSlideUp, 8},
      {'K', 0x08, EffectCode::VibratoSlideDown, 32},
      {'L', 0x31, EffectCode::PortaSlideUp, 12},
      {'L', 0x02, EffectCode::PortaSlideDown, 8},
  };
  for (const Case& c : cases) {
    // A new state for each case, so a remembered slide parameter cannot pass from one case to the
    // next.
    LoaderState loader;
    EXPECT_EQ(convertEffect(loader, cmd(c.command), c.parameter, 0), (EffectColumn{c.code, c.result}))
        << c.command << std::hex << int{c.parameter};
  }
}

// D00 repeats the channel's last D, K or L parameter in storage order, not in playing order.
TEST(EffectConversion, SlideMemoryFollowsStorageOrderPerChannel) {
  TestModule m = withOneSample();
  m.orders = {1, 0, 0xFF};  // pattern 1 plays first
  m.patterns = {
      {{.row = 0, .channel = 2, .command = cmd('L'), .parameter = 0x30},
       {.row = 1, .channel = 2, .command = cmd('D'), .parameter = 0},
       {.row = 2, .channel = 1, .command = cmd('D'), .parameter = 0}},
      {{.row = 0, .channel = 2, .command = cmd('D'), .parameter = 0},
       {.row = 1, .channel = 2, .command = cmd('K'), .parameter = 0}},
  };
  MusicRig rig;
  ASSERT_TRUE(rig.load(m)) << rig.music.loader.error;
  // The memory holds the raw parameter, which the new command then interprets: L30 leaves 0x30, so
  // D00 becomes a volume slide up by 3 * 4 = 12.
  EXPECT_EQ(cellAt(rig.music, 0, 1, 2).effect, (EffectColumn{EffectCode::VolumeSlideUp, 12}));
  // Channel 1 has its own memory, which the L30 on channel 2 does not fill, so the zero parameter
  // stays zero.
  EXPECT_EQ(cellAt(rig.music, 0, 2, 1).effect, (EffectColumn{EffectCode::VolumeSlideDown, 0}));  // nothing before
  // Pattern 1 plays first but is stored second, so it sees what pattern 0 left behind. In playing
  // order nothing would be remembered here.
  EXPECT_EQ(cellAt(rig.music, 1, 0, 2).effect, (EffectColumn{EffectCode::VolumeSlideUp, 12}));
  EXPECT_EQ(cellAt(rig.music, 1, 1, 2).effect, (EffectColumn{EffectCode::VibratoSlideUp, 12}));
}

// Every malformed module fails with a message naming the fault, and no card gets a byte.
TEST(ModuleLoader, MalformedModulesFailWithTheirFault) {
  // A fault is made in one of two places: shape changes the module before it is built, damage
  // changes the finished bytes. Either may be null, and the message need only appear somewhere in
  // the loader's error.
  struct Case {
    const char* name;
    std::function<void(TestModule&)> shape;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    const char* message;
  };
  // Overwrites a 16-bit count in the finished header, so the count no longer matches the tables
  // behind it.
  auto setCount = [](int at, std::uint16_t v) {
    return [=](std::vector<std::uint8_t>& b) { TestModule::put16(b, static_cast<std::size_t>(at), v); };
  };
  // The header has 96 bytes, then come two orders and one 2-byte pointer each for the instrument
  // and the pattern, 102 in all. Pointers count in units of 16 bytes. In the last case 40 bytes of
  // the pattern remain: 2 for the packed length and one for each of the empty rows 0 to 37, so row
  // 38 is the first to fail.
  const Case cases[] = {
      {"empty", nullptr, [](auto& b) { b.clear(); }, "empty"},
      {"short header", nullptr, [](auto& b) { b.erase(b.begin() + 80, b.end()); },
       "truncated at 80 bytes: the header needs 96"},
      {"too many orders", nullptr, setCount(32, 257), "257 orders"},
      {"too many instruments", nullptr, setCount(34, 101), "101 instruments"},
      {"too many patterns", nullptr, setCount(36, 129), "129 patterns"},
      {"pointers cut off", nullptr, [](auto& b) { b.erase(b.begin() + 100, b.end()); },
       "truncated at 100 bytes: the order and pointer table needs 102"},
      {"no order",
       [](TestModule& m) {
         // One skipped marker and the end mark, so the list is not empty but yields no pattern.
         m.orders = {0xFE, 0xFF};
       },
       nullptr, "no pattern to play"},
      {"no channel", [](TestModule& m) { m.channels.fill(0xFF); }, nullptr, "every channel"},
      {"instrument header past the end", nullptr,
       [](auto& b) { TestModule::put16(b, 96 + 2, static_cast<std::uint16_t>(b.size() / 16)); },
       "instrument 1's header needs"},
      {"sample past the end", nullptr, [](auto& b) { b.pop_back(); }, "instrument 1's sample of 64 bytes needs"},
      {"pattern pointer past the end", nullptr,
       [](auto& b) { TestModule::put16(b, 96 + 2 + 2, static_cast<std::uint16_t>(b.size() / 16 + 1)); },
       "pattern 0 needs"},
      {"pattern over the buffer", [](TestModule& m) { m.patternLengthOverride[0] = 16385; }, nullptr,
       "packed length 16385 exceeds the 16384-byte read buffer"},
      // The last thing in the module, its packed length reaching past the end and its rows with it.
      {"pattern cut off by the module's end", [](TestModule& m) { m.instruments.clear(); },
       [](auto& b) { b.resize(16u * (b[96 + 2] | (b[96 + 3] << 8)) + 40); }, "pattern 0 row 38 needs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestModule m = withOneSample();
    if (c.shape) c.shape(m);
    std::vector<std::uint8_t> bytes = m.build();
    if (c.damage) c.damage(bytes);
    // A new rig each time, so the card memory is clear and a byte found there could only come from
    // this load.
    MusicRig rig;
    EXPECT_FALSE(rig.load(bytes));
    EXPECT_NE(rig.music.loader.error.find(c.message), std::string::npos) << rig.music.loader.error;
    EXPECT_FALSE(rig.music.loaded);
    EXPECT_EQ(rig.card().memory()[1], 0);  // no sample upload (byte 0 holds the probe)
    // The card is still set up and silent, and the player does nothing.
    EXPECT_EQ(rig.card().resetRegister(), 7);
    // Interrupts keep arriving after the failed load, and the player must ignore them because
    // nothing is loaded.
    for (int i = 0; i < 500; ++i) rig.interrupt();
    EXPECT_EQ(rig.music.player.started, 0);
  }
}

TEST(ModuleLoader, WorkAreaTooSmall) {
  TestModule m = withOneSample();
  m.patterns.resize(3);
  // The cells of three patterns take 3 * 64 * 4 * 8 = 6144 bytes. The first size cannot hold even
  // those; the second holds them with 200 bytes left, too few for everything else.
  for (std::uint32_t size : {1000u, 3 * 64 * 4 * 8u + 200u}) {
    MusicRig rig;
    EXPECT_FALSE(rig.load(m.build(), size));
    EXPECT_NE(rig.music.loader.error.find("work area holds " + std::to_string(size)), std::string::npos)
        << rig.music.loader.error;
  }
}

// Any cut-off copy of a good module fails cleanly (and the sanitizer builds check the reads).
TEST(ModuleLoader, EveryTruncationFailsCleanly) {
  TestModule m;
  m.instruments = {oneShot(48), oneShot(32)};
  m.patterns = {
      {{.row = 0, .channel = 0, .note = 0x40, .instrument = 1, .volume = 30, .command = cmd('D'), .parameter = 3},
       {.row = 63, .channel = 3, .note = 0x50, .instrument = 2}}};
  const std::vector<std::uint8_t> whole = m.build();
  MusicRig rig;
  // The full module must load first; otherwise the failures below would say nothing about the
  // missing bytes.
  ASSERT_TRUE(rig.load(whole));
  // Tries each length from 0 up to one byte short, so the module has no spare byte at its end that
  // the loader could do without.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    MusicRig each;
    EXPECT_FALSE(each.load(cut)) << n;
    EXPECT_FALSE(each.music.loader.error.empty()) << n;
  }
}

TEST(ModuleLoader, EmptyPointersMeanEmptyInstrumentsAndPatterns) {
  TestModule m = withOneSample();
  TestInstrument none;
  // No header at all, unlike an instrument that has a header but no sample.
  none.noHeader = true;
  m.instruments.push_back(none);
  MusicRig rig;
  ASSERT_TRUE(rig.load(m)) << rig.music.loader.error;
  // The instrument still counts, so the numbers of later ones would not shift.
  EXPECT_EQ(rig.music.song.instrumentCount, 2u);
  EXPECT_EQ(rig.music.song.instruments[2].sampleLength, 0u);
  // With no header there is no c2speed to convert, so the pitch stays 0, where an instrument with
  // a header and no sample gets 8287.
  EXPECT_EQ(rig.music.song.instruments[2].pitchFactor, 0u);
}

}  // namespace
}  // namespace retrace::music::testing

namespace retrace::music::testing {
namespace {

// The tool's larger work area takes 128 patterns of 32 channels; the samples still have to fit a card.
TEST(ModuleLoader, LargeTablesNeedALargerWorkAreaAndSamplesMustFitTheCard) {
  TestModule wide;
  // Any value other than 0xFF puts a channel in use, so all 32 are counted. The cells alone then
  // need 128 * 64 * 32 * 8 = 2097152 bytes, twice the normal work area.
  wide.channels.fill(0);
  wide.instruments = {oneShot(64)};
  wide.patterns.resize(128);
  MusicRig rig;
  EXPECT_FALSE(rig.load(wide.build()));
  EXPECT_NE(rig.music.loader.error.find("work area holds 1048576"), std::string::npos) << rig.music.loader.error;
  // Loads with the same rig that has just failed, so an earlier failure does not block a later
  // load.
  EXPECT_TRUE(rig.load(wide.build(), kRendererWorkAreaSize)) << rig.music.loader.error;
  EXPECT_EQ(rig.music.song.channelCount, 32u);

  TestModule big;
  // Each sample would fit a card alone, but together they pass its memory by 4096 bytes. The
  // larger work area is passed so that the card is the limit reached.
  big.instruments = {oneShot(kCardMemorySize - 4096), oneShot(8192)};
  EXPECT_FALSE(rig.load(big.build(), kRendererWorkAreaSize));
  EXPECT_NE(rig.music.loader.error.find("a card has 1048576"), std::string::npos) << rig.music.loader.error;
}

}  // namespace
}  // namespace retrace::music::testing
