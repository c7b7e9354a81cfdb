// The demo's own music module: its bytes are a well-formed module for the
// demo's loader (and, with the usual marker, for standard players), one pass
// lasts as long as the show with its phrases on the scene changes, and it
// plays through the emulated card at a healthy level without clipping. Also
// the packer's refusal of scores it cannot pack faithfully.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "modpack.h"
#include "music/render.h"

namespace {

using Bytes = std::span<const std::uint8_t>;

unsigned u16(Bytes m, std::size_t at) { return m[at] | (m[at + 1] << 8); }
std::uint32_t u32(Bytes m, std::size_t at) {
  return m[at] | (m[at + 1] << 8) | (m[at + 2] << 16) | (static_cast<std::uint32_t>(m[at + 3]) << 24);
}

struct Layout {
  unsigned ordnum, insnum, patnum;
  std::size_t instrumentPointers, patternPointers;
};

Layout layoutOf(Bytes m) {
  Layout l{u16(m, 32), u16(m, 34), u16(m, 36), 0, 0};
  l.instrumentPointers = 96 + l.ordnum;
  l.patternPointers = l.instrumentPointers + 2 * l.insnum;
  return l;
}

constexpr unsigned kDemoTicksInterrupts = 27;        // interrupts per demo clock tick
constexpr unsigned kStepInterrupts = 568 * 27;       // one scene step
constexpr unsigned kTitleHoldInterrupts = 560 * 27;  // the opening and the title hold
constexpr double kInterruptHz = 1193182.0 / 298.0;

TEST(DemoModule, HeaderGivesSpeedTempoAndFourChannels) {
  const Bytes m = retrace::assets::demoModule();
  ASSERT_GE(m.size(), 96u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data()) + 44, 4), "GITS");
  EXPECT_EQ(m[28], 0x1A);
  EXPECT_EQ(m[29], 16);
  EXPECT_EQ(m[49], 6);    // initial speed
  EXPECT_EQ(m[50], 125);  // initial tempo
  EXPECT_EQ(m[53], 0xFC);
  for (int ch = 0; ch < 32; ++ch) EXPECT_EQ(m[64 + ch] == 0xFF, ch >= 4) << "channel " << ch;

  const Layout l = layoutOf(m);
  EXPECT_LE(l.insnum, 99u);
  EXPECT_LE(l.patnum, 128u);
  ASSERT_GE(l.ordnum, 13u);
  std::vector<unsigned> orders;
  for (unsigned i = 0; i < l.ordnum && m[96 + i] != 0xFF; ++i) orders.push_back(m[96 + i]);
  EXPECT_EQ(orders.size(), 12u);
  for (unsigned o : orders) EXPECT_LT(o, l.patnum);
}

TEST(DemoModule, InstrumentsAndSampleDataFollowTheLoadersRules) {
  const Bytes m = retrace::assets::demoModule();
  const Layout l = layoutOf(m);
  std::size_t previousEnd = 0;
  std::size_t firstSample = 0;
  for (unsigned i = 0; i < l.insnum; ++i) {
    SCOPED_TRACE("instrument " + std::to_string(i + 1));
    const std::size_t h = 16u * u16(m, l.instrumentPointers + 2 * i);
    ASSERT_LE(h + 80, m.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data()) + h + 76, 4), "SCRS");
    const std::size_t at = 16u * u16(m, h + 14);
    const std::uint32_t length = u32(m, h + 16), loopBegin = u32(m, h + 20), loopEnd = u32(m, h + 24);
    const bool looped = m[h + 31] & 1;
    EXPECT_GT(length, 0u);
    EXPECT_LE(m[h + 28], 64);
    EXPECT_GT(u32(m, h + 32), 0u);  // C2 speed
    if (looped) {
      EXPECT_LT(loopBegin, loopEnd);
      EXPECT_LE(loopEnd, length);
      // The loader copies the loop's first byte to the byte after the
      // loop; it must fall inside this instrument's own data.
      EXPECT_LT(at + loopEnd,
                i + 1 < l.insnum ? 16u * u16(m, 16u * u16(m, l.instrumentPointers + 2 * (i + 1)) + 14) : m.size());
    } else {
      EXPECT_EQ(loopBegin, loopEnd);  // the copy then stays within the byte itself
    }
    // Samples in instrument order, one after another, none overlapping.
    if (i == 0) firstSample = at;
    EXPECT_GE(at, previousEnd);
    EXPECT_LE(at + length, m.size());
    previousEnd = at + length;
  }
  // Everything from the first sample to the end is the sample image, which
  // the loader copies in whole 4096-byte chunks.
  EXPECT_GT(firstSample, 0u);
  EXPECT_EQ((m.size() - firstSample) % 4096, 0u);
  for (unsigned p = 0; p < l.patnum; ++p) EXPECT_LT(16u * u16(m, l.patternPointers + 2 * p), firstSample);
  EXPECT_LT(m.size(), 96u * 1024);  // modest, and far inside the loader's work area
}

// Unpacks every pattern with our own reader and checks each field against what
// the demo's player performs.
TEST(DemoModule, PatternsHoldOnlyWhatThePlayerPerforms) {
  const Bytes m = retrace::assets::demoModule();
  const Layout l = layoutOf(m);
  const std::set<char> played = {'A', 'B', 'C', 'D', 'G', 'H', 'J', 'K', 'L', 'O', 'S', 'T', 'U', 'V'};
  std::set<std::string> used;
  for (unsigned p = 0; p < l.patnum; ++p) {
    SCOPED_TRACE("pattern " + std::to_string(p));
    std::size_t at = 16u * u16(m, l.patternPointers + 2 * p);
    const std::size_t length = u16(m, at);
    ASSERT_LE(length, 16384u);
    const std::size_t end = at + length;
    ASSERT_LE(end, m.size());
    at += 2;
    for (int row = 0; row < 64; ++row) {
      for (;;) {
        ASSERT_LT(at, end) << "row " << row << " runs past the pattern";
        const std::uint8_t what = m[at++];
        if (what == 0) break;
        EXPECT_LT(what & 31, 4) << "row " << row;
        if (what & 0x20) {
          const std::uint8_t note = m[at], instrument = m[at + 1];
          at += 2;
          EXPECT_TRUE(note == 0xFF || (note < 0x80 && (note & 15) < 12)) << "row " << row;
          EXPECT_LE(instrument, l.insnum) << "row " << row;
        }
        if (what & 0x40) {
          EXPECT_LE(m[at], 64) << "row " << row;
          ++at;
        }
        if (what & 0x80) {
          const char command = static_cast<char>('A' - 1 + m[at]);
          const std::uint8_t parameter = m[at + 1];
          at += 2;
          EXPECT_TRUE(played.count(command)) << "row " << row << " command " << command;
          if (command == 'S') {
            const int sub = parameter >> 4;
            EXPECT_TRUE(sub == 0x8 || sub == 0xB || sub == 0xC || sub == 0xD) << "row " << row;
          }
          used.insert(command == 'S' ? std::string{'S', "0123456789ABCDEF"[parameter >> 4]} : std::string(1, command));
        }
      }
    }
    EXPECT_EQ(at, end) << "the length field counts itself and the 64 rows";
  }
  // The player's vocabulary is heard: slides, portamento, vibrato,
  // arpeggio, cut, delay, loop, pan and a break.
  for (const char* c : {"D", "G", "H", "J", "K", "L", "C", "S8", "SB", "SC", "SD"}) EXPECT_TRUE(used.count(c)) << c;
}

// Plays one pass through the demo's own loader, player and emulated card.
struct Pass {
  std::vector<std::int16_t> audio;
  std::vector<std::uint64_t> orderStarts;  // interrupt at which each order's first row played
  std::vector<std::uint64_t> rowStarts;    // interrupt of every row played
  std::uint64_t loopedAt = 0;              // interrupt at which order 0 came round again
};

Pass playOnePass() {
  retrace::music::ModuleRenderer renderer(44100);
  Pass pass;
  if (!renderer.load(retrace::assets::demoModule())) return pass;
  int lastOrder = -1;
  while (renderer.interrupts() < 200u * 4004u) {
    retrace::music::ModuleRenderer::TickInfo info;
    if (renderer.runInterrupt(pass.audio, &info) && info.tick == 0) {
      if (info.order != lastOrder) {
        if (info.order < lastOrder) {
          pass.loopedAt = renderer.interrupts();
          break;
        }
        pass.orderStarts.push_back(renderer.interrupts());
        lastOrder = info.order;
      }
      pass.rowStarts.push_back(renderer.interrupts());
    }
  }
  return pass;
}

const Pass& onePass() {
  static const Pass pass = playOnePass();
  return pass;
}

TEST(DemoModule, LoadsIntoTheDemosPlayerAsFourChannels) {
  retrace::music::ModuleRenderer renderer;
  ASSERT_TRUE(renderer.load(retrace::assets::demoModule())) << renderer.error();
  const auto& song = renderer.music().song;
  EXPECT_EQ(song.channelCount, 4u);
  EXPECT_EQ(song.orderCount, 12u);
  EXPECT_EQ(song.initialSpeed, 6);
  EXPECT_EQ(song.initialTempo, 125);
  EXPECT_EQ(song.sampleImageSize % 4096, 0u);
}

TEST(DemoModule, OnePassLastsAsLongAsTheShowAndLoops) {
  const Pass& pass = onePass();
  ASSERT_EQ(pass.orderStarts.size(), 12u);
  ASSERT_GT(pass.loopedAt, 0u) << "the song never came back to its first order";
  const double seconds = static_cast<double>(pass.loopedAt - 1) / kInterruptHz;
  EXPECT_GT(seconds, 90.0);
  EXPECT_LT(seconds, 94.0);
  // The show itself (title hold, 21 scene steps, closing scene) fits in one pass.
  EXPECT_GT(pass.loopedAt, kTitleHoldInterrupts + 21u * kStepInterrupts + 301u * kDemoTicksInterrupts);
}

// Every scene of the show starts within about half a row of a 32-row phrase:
// phrase k is half k of the song (order k / 2, its first or its 33rd row
// played), scene k starts after the title hold and k - 1 steps.
TEST(DemoModule, PhrasesLandOnTheSceneChanges) {
  const Pass& pass = onePass();
  ASSERT_EQ(pass.orderStarts.size(), 12u);
  for (unsigned scene = 1; scene <= 22; ++scene) {
    const std::uint64_t sceneStart = kTitleHoldInterrupts + (scene - 1) * std::uint64_t{kStepInterrupts};
    const std::uint64_t orderStart = pass.orderStarts[scene / 2];
    const auto first = std::find(pass.rowStarts.begin(), pass.rowStarts.end(), orderStart);
    ASSERT_NE(first, pass.rowStarts.end());
    const std::size_t index = static_cast<std::size_t>(first - pass.rowStarts.begin()) + (scene % 2 ? 32 : 0);
    ASSERT_LT(index, pass.rowStarts.size());
    const double rows = (static_cast<double>(pass.rowStarts[index]) - static_cast<double>(sceneStart)) / 480.0;
    EXPECT_LE(std::fabs(rows), 0.6) << "scene " << scene << " is " << rows << " rows from its phrase";
  }
}

TEST(DemoModule, MixesWithoutClippingAtAHealthyLevelAndEndsQuietly) {
  const Pass& pass = onePass();
  ASSERT_FALSE(pass.audio.empty());
  int peak = 0;
  for (std::int16_t s : pass.audio) peak = std::max(peak, std::abs(static_cast<int>(s)));
  EXPECT_LT(peak, 32767) << "the mix reached the clamp";
  EXPECT_GT(peak, 32768 / 4) << "peaks below -12 dBFS";
  // The last two seconds fade to near silence, so the return to the
  // opening's swell (which starts from nothing) has no seam.
  const std::size_t tail = 2 * 44100 * 2;
  double sum = 0.0;
  for (std::size_t i = pass.audio.size() - tail; i < pass.audio.size(); ++i)
    sum += double(pass.audio[i]) * pass.audio[i];
  EXPECT_LT(std::sqrt(sum / tail), 32768.0 * 0.003);  // below -50 dBFS RMS
}

bool haveProgram(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::filesystem::path writeWithStandardMarker(const std::string& name) {
  const Bytes m = retrace::assets::demoModule();
  std::vector<char> bytes(m.begin(), m.end());
  std::copy_n("SCRM", 4, bytes.begin() + 44);
  const auto dir =
      std::filesystem::temp_directory_path() /
      ("retrace_demo_module_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" + name);
  std::filesystem::create_directories(dir);
  const auto path = dir / "demo.s3m";
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string runAndCapture(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (pclose(pipe) != 0) out += "\n(exit status not zero)";
  }
  return out;
}

TEST(DemoModule, StandardPlayersAcceptItWithTheUsualMarker) {
  if (!haveProgram("openmpt123") && !haveProgram("xmp")) GTEST_SKIP() << "neither openmpt123 nor xmp is installed";
  const auto path = writeWithStandardMarker("players");
  if (haveProgram("openmpt123")) {
    const std::string info = runAndCapture("openmpt123 --info '" + path.string() + "' 2>&1");
    EXPECT_NE(info.find("Type.......: s3m"), std::string::npos) << info;
    EXPECT_NE(info.find("Channels...: 4"), std::string::npos) << info;
    EXPECT_NE(info.find("Orders.....: 12"), std::string::npos) << info;
    EXPECT_NE(info.find("Duration...: 01:3"), std::string::npos) << info;  // 90 to 99 s
  }
  if (haveProgram("xmp")) {
    const auto wav = path.parent_path() / "xmp.wav";
    const std::string log = runAndCapture("xmp -q -o '" + wav.string() + "' '" + path.string() + "' 2>&1");
    EXPECT_EQ(log.find("exit status"), std::string::npos) << log;
    ASSERT_TRUE(std::filesystem::exists(wav)) << log;
    // 16-bit stereo at 44.1 kHz for about 92 s.
    EXPECT_GT(std::filesystem::file_size(wav), 44100u * 4 * 88);
  }
  std::filesystem::remove_all(path.parent_path());
}

// ---------------------------------------------------------------------------
// The packer: scores that would not play as written are refused with the line
// or the place of the fault.

std::string scoreWith(const std::string& cell0, int rows = 64, const std::string& orders = "0") {
  std::string s = "title t\nspeed 6\ntempo 125\norders " + orders + "\npattern 0 test\n";
  for (int r = 0; r < rows; ++r) {
    char line[128];
    std::snprintf(line, sizeof line, "%02d | %s | ... .. .. ...\n", r, r == 5 ? cell0.c_str() : "... .. .. ...");
    s += line;
  }
  return s;
}

std::vector<retrace::music::Instrument> oneInstrument() {
  retrace::music::Instrument i;
  i.name = "test";
  i.wave.assign(1000, 0.5f);
  return {i};
}

TEST(DemoModulePacker, RefusesWhatItCannotPackFaithfully) {
  struct Case {
    std::string score;
    std::string expected;  // part of the message
  };
  const Case cases[] = {
      {scoreWith("C-4 01 .. ...", 63), "63 rows"},
      {scoreWith("H-4 01 .. ..."), "line 11: channel 0: bad note 'H-4'"},
      {scoreWith("C-8 01 .. ..."), "bad note"},
      {scoreWith("^^^ .. .. ..."), "note-off"},
      {scoreWith("C-4 01 65 ..."), "bad volume"},
      {scoreWith("C-4 01 .."), "four fields"},
      {scoreWith("C-4 01 .. ...", 64, "0 1"), "pattern 1, which does not exist"},
      {scoreWith("C-4 02 .. ..."), "row 5 channel 0: instrument 2 does not exist"},
      {scoreWith("C-4 01 .. E01"), "command E is not played"},
      {scoreWith("C-4 01 .. Q01"), "command Q is not played"},
      {scoreWith("C-4 01 .. S31"), "only S8x"},
      {scoreWith("C-4 01 .. SC0"), "SC0"},
      {scoreWith("C-4 01 .. D00"), "D00 repeats"},
      {scoreWith("C-4 01 .. V41"), "V takes"},
      {scoreWith("C-4 01 .. C64"), "decimal row"},
      {scoreWith("C-4 01 .. B05"), "past the last order"},
      {scoreWith("C-4 01 .. O04"), "past the end of the sample"},
      {scoreWith("C-4 01 .. A00"), "stop the song"},
      {"orders 0\npattern 1 x\n", "numbered in order from 0"},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto score = retrace::music::parseScore(c.score, error);
    if (score) {
      const auto module = retrace::music::packModule(*score, oneInstrument(), error);
      EXPECT_FALSE(module) << c.expected;
    }
    EXPECT_NE(error.find(c.expected), std::string::npos) << "got: " << error;
  }
}

TEST(DemoModulePacker, PacksCellsInTheLoadersEntryFormat) {
  std::string error;
  const auto score = retrace::music::parseScore(scoreWith("D#5 01 32 H48"), error);
  ASSERT_TRUE(score) << error;
  const auto module = retrace::music::packModule(*score, oneInstrument(), error);
  ASSERT_TRUE(module) << error;
  const Bytes m(*module);
  const Layout l = layoutOf(m);
  EXPECT_EQ(l.ordnum % 2, 0u);
  EXPECT_EQ(m[96], 0);
  EXPECT_EQ(m[97], 0xFF);
  std::size_t at = 16u * u16(m, l.patternPointers);
  EXPECT_EQ(u16(m, at), 2u + 64u + 6u);  // the length, 64 row ends and one full entry
  at += 2 + 5;                           // rows 0..4 are empty
  const std::vector<std::uint8_t> entry(m.begin() + static_cast<long>(at), m.begin() + static_cast<long>(at) + 7);
  EXPECT_EQ(entry, (std::vector<std::uint8_t>{0xE0, 0x53, 1, 32, 8, 0x48, 0}));
  // The sample: 1000 bytes of 0.5 become 192, then silence up to the chunk.
  const std::size_t sample = 16u * u16(m, 16u * u16(m, l.instrumentPointers) + 14);
  EXPECT_EQ(m[sample], 192);
  EXPECT_EQ(m[sample + 999], 192);
  EXPECT_EQ(m[sample + 1000], 128);
  EXPECT_EQ((m.size() - sample) % 4096, 0u);
}

}  // namespace
