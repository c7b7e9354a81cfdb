// The emulated sound card's mixer, and the pitch of a rendered module.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "capture/wav_file.h"
#include "music/render.h"
#include "music_rig.h"

namespace retrace::music::testing {
namespace {

// A card set up by the driver, with a voice playing a ramp 0, 1, 2, ... (signed bytes).
struct CardRig : MusicRig {
  explicit CardRig(std::uint32_t voices = 14) {
    music.driver.cardTable[0] = 0x220;
    music.driver.cardCount = 1;
    initCard(c(), voices);
    for (std::uint32_t a = 0; a < 256; ++a) writeDram(c(), a, static_cast<std::uint8_t>(a));
  }
  Card c() { return Card{io, 0x220, music.driver}; }
  void play(std::uint32_t start, std::uint32_t loopStart, std::uint32_t end, std::uint16_t frequency, bool loop,
            std::uint8_t volume = 255, std::uint8_t pan = 0) {
    stopVoice(c(), 0);
    setVoicePosition(c(), 0, start);
    setVoiceLoopStart(c(), 0, loopStart);
    setVoiceEnd(c(), 0, end);
    setVoiceVolume(c(), 0, volume);
    selectVoice(c(), 0);
    writeReg16(c(), 0x01, frequency);
    setVoicePan(c(), 0, pan);
    startVoice(c(), 0, loop ? 2 : 0);
  }
  // Left output of n frames, in units of one sample step at the voice's gain.
  std::vector<double> frames(int n) {
    std::vector<double> out;
    const double unit =
        pc::SoundCard::amplitude(cardVolumeTable[255]) / static_cast<double>(1 << (pc::SoundCard::kOutputShift - 9));
    for (int i = 0; i < n; ++i) {
      std::int32_t l, r;
      card().mixFrame(l, r);
      out.push_back(l / unit);
    }
    return out;
  }
};

TEST(SoundCard, VoicesStepByTheFrequencyRegisterAndInterpolate) {
  CardRig rig;
  rig.play(10, 10, 200, 1024, false);  // one sample a frame
  std::vector<double> f = rig.frames(4);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(f[i], 10 + i, 0.02);
  rig.play(10, 10, 200, 512, false);  // half a sample a frame
  f = rig.frames(5);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(f[i], 10 + i * 0.5, 0.02);
  // Every bit counts, the lowest too: 1023 / 1024 of a sample a frame falls a whole sample behind in 1024 frames.
  rig.play(10, 10, 4000, 1023, false);
  rig.frames(1024);
  EXPECT_EQ(rig.card().voiceAddress(0), 10u + 1023u);
  rig.play(10, 10, 200, 3 * 1024 + 256, false);  // 3.25 samples a frame
  f = rig.frames(5);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(f[i], 10 + i * 3.25, 0.02);
}

TEST(SoundCard, OneShotVoicesStopAtTheEndAndLoopsContinueAtTheLoopStart) {
  CardRig rig;
  rig.play(20, 20, 24, 1024, false);
  std::vector<double> f = rig.frames(6);
  for (double& v : f) v = std::round(v);
  EXPECT_EQ(f, (std::vector<double>{20, 21, 22, 23, 0, 0}));
  EXPECT_FALSE(rig.card().voice(0).running());
  EXPECT_EQ(rig.card().voiceAddress(0), 24u);

  rig.play(20, 30, 33, 2048, true);  // two samples a frame through a three-sample loop
  f = rig.frames(6);
  for (double& v : f) v = std::round(v);
  EXPECT_EQ(f, (std::vector<double>{20, 22, 24, 26, 28, 30}));
  f = rig.frames(4);
  for (double& v : f) v = std::round(v);
  EXPECT_EQ(f, (std::vector<double>{32, 31, 30, 32}));  // 34 -> 31, 33 -> 30, ...
  EXPECT_TRUE(rig.card().voice(0).running());
}

TEST(SoundCard, PanPositionsGoFromFullLeftToFullRight) {
  double previousLeft = 1e9, previousRight = -1;
  for (std::uint8_t pan = 0; pan < 16; ++pan) {
    CardRig rig;
    rig.play(100, 100, 200, 0, true, 255, pan);  // a held value of 100
    std::int32_t l, r;
    rig.card().mixFrame(l, r);
    if (pan == 0) {
      EXPECT_EQ(r, 0);
    }
    if (pan == 15) {
      EXPECT_EQ(l, 0);
    }
    EXPECT_LE(l, previousLeft);
    EXPECT_GE(r, previousRight);
    if (pan == 7 || pan == 8) {
      EXPECT_NEAR(static_cast<double>(l) / r, pan == 7 ? 8.0 / 7 : 7.0 / 8, 0.03);
    }
    previousLeft = l;
    previousRight = r;
  }
}

TEST(SoundCard, SilentUntilSetUpAndAddsIntoTheHostBuffer) {
  pc::SoundCard card(0x220);
  EXPECT_EQ(card.resetRegister(), 0);
  std::vector<std::int32_t> buffer(200, 5);
  card.renderAudio(buffer.data(), 100, 44100);
  for (std::int32_t v : buffer) EXPECT_EQ(v, 5);

  CardRig rig;
  rig.play(100, 100, 200, 0, true, 255, 0);
  std::int32_t l, r;
  rig.card().mixFrame(l, r);
  std::fill(buffer.begin(), buffer.end(), 5);
  rig.card().renderAudio(buffer.data(), 100, 44100);
  EXPECT_EQ(buffer[0], 5 + l);
  EXPECT_EQ(buffer[1], 5);
  // Line output off at the mix control: silence, though the voices run on.
  setMixControl(rig.c(), 0x0B);
  rig.card().mixFrame(l, r);
  EXPECT_EQ(l, 0);
}

// Volume 0 is the driver's log volume 512, the log scale's quietest step the
// driver uses: a voice there still sounds, at 1/32 of volume 1, which leaves
// a full-scale sample within -2..+1 of silence (the output rounds down).
TEST(SoundCard, VolumeZeroLeavesTheQuietestStepOfTheLogScale) {
  struct Case {
    std::uint8_t volume, held;  // held: the sample byte the voice stands on (the ramp's signed value)
    std::int32_t left;
  };
  const Case cases[] = {{0, 127, 1}, {0, 128, -2}, {0, 1, 0}, {0, 255, -1}, {1, 127, 63}, {1, 128, -64}};
  for (const Case& c : cases) {
    CardRig rig;
    rig.play(c.held, c.held, 200, 0, true, c.volume, 0);
    std::int32_t l, r;
    rig.card().mixFrame(l, r);
    EXPECT_EQ(l, c.left) << int{c.volume} << " " << int{c.held};
    EXPECT_EQ(r, 0);  // full left: the right side's gain is 0
  }
}

// --- A rendered module, written as WAV and read back: its notes' pitches.

std::vector<std::uint8_t> sineLoopModule(const std::vector<std::uint8_t>& notes, std::uint32_t channels) {
  TestModule m;
  m.channels.fill(0xFF);
  for (std::uint32_t c = 0; c < channels; ++c) m.channels[c] = static_cast<std::uint8_t>(c);
  TestInstrument sine;
  for (int i = 0; i < 1024; ++i)
    sine.data.push_back(static_cast<std::uint8_t>(128 + std::lround(100 * std::sin(2 * M_PI * i / 32.0))));
  sine.looped = true;
  sine.loopBegin = 0;
  sine.loopEnd = 1024;
  m.instruments = {sine};
  m.patterns = {{}};
  for (std::size_t k = 0; k < notes.size(); ++k)
    m.patterns[0].push_back(
        {.row = static_cast<std::uint8_t>(16 * k), .channel = 0, .note = notes[k], .instrument = 1});
  return m.build();
}

// Fundamental from the upward zero crossings of the left channel in [from, to) seconds.
double fundamental(const std::vector<std::int16_t>& stereo, std::uint32_t rate, double from, double to) {
  const auto first = static_cast<std::size_t>(from * rate), last = static_cast<std::size_t>(to * rate);
  double firstCrossing = -1, lastCrossing = -1;
  int crossings = 0;
  for (std::size_t i = first + 1; i < last; ++i) {
    const double a = stereo[2 * (i - 1)], b = stereo[2 * i];
    if (a < 0 && b >= 0) {
      const double t = static_cast<double>(i - 1) + a / (a - b);
      if (firstCrossing < 0) firstCrossing = t;
      lastCrossing = t;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return (crossings - 1) * rate / (lastCrossing - firstCrossing);
}

std::vector<std::int16_t> readWav(const std::string& path, std::uint32_t& rate) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_GE(bytes.size(), 44u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
  EXPECT_EQ(bytes[22], 2);   // stereo
  EXPECT_EQ(bytes[34], 16);  // 16-bit
  rate = bytes[24] | (bytes[25] << 8) | (bytes[26] << 16) | (static_cast<std::uint32_t>(bytes[27]) << 24);
  std::vector<std::int16_t> samples((bytes.size() - 44) / 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(bytes[44 + 2 * i] | (bytes[45 + 2 * i] << 8));
  return samples;
}

TEST(RenderedModule, NotesSoundAtTheirPitch) {
  // C-4, A-4, C-5, G-3 on a 32-sample sine loop: the tone is the voice rate / 32.
  const std::vector<std::uint8_t> notes = {0x40, 0x49, 0x50, 0x37};
  const double ideal[] = {8287.0 / 32, 13950.0 / 32, 16574.0 / 32, 6217.0 / 32};
  struct Case {
    std::uint32_t channels, rate;
  };
  // 14 voices mix at 44100 frames a second; 20 voices at 30870, resampled for the device.
  for (const Case c : {Case{4, 44100}, Case{4, 48000}, Case{20, 44100}}) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels at " + std::to_string(c.rate));
    ModuleRenderer renderer(c.rate);
    ASSERT_TRUE(renderer.load(sineLoopModule(notes, c.channels))) << renderer.error();
    std::vector<std::int16_t> audio;
    const double rowSeconds = 480.0 * 298 / 1193182;
    while (renderer.framesRendered() < static_cast<std::uint64_t>(notes.size() * 16 * rowSeconds * c.rate))
      renderer.runInterrupt(audio);
    const std::string path = (std::filesystem::temp_directory_path() / "retrace_pitch_test.wav").string();
    std::string error;
    ASSERT_TRUE(writeWav(path, audio, c.rate, error)) << error;
    std::uint32_t rate = 0;
    const std::vector<std::int16_t> wav = readWav(path, rate);
    std::filesystem::remove(path);
    ASSERT_EQ(rate, c.rate);
    ASSERT_EQ(wav, audio);
    for (std::size_t k = 0; k < notes.size(); ++k) {
      const double start = k * 16 * rowSeconds;
      const double f = fundamental(wav, rate, start + 0.2, start + 16 * rowSeconds - 0.1);
      EXPECT_NEAR(f / ideal[k], 1.0, 0.01) << "note " << k << ": " << f << " Hz, wanted " << ideal[k];
    }
  }
}

// An odd frequency register plays at register / 1024 samples a frame: within
// half a cent (dropping its low bit would make 85 play 20 cents flat, 107 16).
TEST(RenderedModule, OddFrequencyRegistersPlayInTune) {
  for (const std::uint16_t reg : {85, 107, 1023}) {
    SCOPED_TRACE(reg);
    // C-4 plays at the instrument's pitch factor; find the C2 speed whose rate gives the register.
    std::uint32_t c2speed = 1000;
    auto rateOf = [](std::uint32_t c2) {
      return voiceRate(1712, static_cast<std::uint16_t>(std::uint64_t{c2} * 8287 / 8363));
    };
    while (frequencyRegister(rateOf(c2speed), 14) < reg) ++c2speed;
    ASSERT_EQ(frequencyRegister(rateOf(c2speed), 14), reg);
    TestModule m;
    m.channels.fill(0xFF);
    m.channels[0] = 0;
    TestInstrument sine;
    for (int i = 0; i < 1024; ++i)
      sine.data.push_back(static_cast<std::uint8_t>(128 + std::lround(100 * std::sin(2 * M_PI * i / 32.0))));
    sine.looped = true;
    sine.loopEnd = 1024;
    sine.c2speed = c2speed;
    m.instruments = {sine};
    m.patterns = {{{.row = 0, .channel = 0, .note = 0x40, .instrument = 1}}};
    ModuleRenderer renderer;
    ASSERT_TRUE(renderer.load(m.build())) << renderer.error();
    std::vector<std::int16_t> audio;
    while (renderer.framesRendered() < 4 * 44100) renderer.runInterrupt(audio);
    const double ideal = reg / 1024.0 * 44100 / 32;  // a 32-sample cycle
    const double f = fundamental(audio, 44100, 0.5, 3.9);
    EXPECT_NEAR(1200 * std::log2(f / ideal), 0, 0.5) << f << " Hz, wanted " << ideal;
  }
}

// A one-shot sample followed by padding (0x00 unsigned, -128 on the card):
// its last sample must not interpolate towards the padding.
TEST(RenderedModule, AOneShotEndsWithoutAClick) {
  TestModule m;
  m.channels.fill(0xFF);
  m.channels[0] = 0;
  TestInstrument ramp;  // 64 down to 1 above the middle, one step a sample
  for (int i = 0; i < 64; ++i) ramp.data.push_back(static_cast<std::uint8_t>(0x80 + 64 - i));
  m.instruments = {ramp};
  m.patterns = {{{.row = 0, .channel = 0, .note = 0x20, .instrument = 1}}};  // C-2: about 1 / 21 sample a frame
  ModuleRenderer renderer;
  ASSERT_TRUE(renderer.load(m.build())) << renderer.error();
  ASSERT_EQ(static_cast<std::int8_t>(renderer.card().memory()[64]), -128);  // the padding
  std::vector<std::int16_t> audio;
  while (renderer.framesRendered() < 44100) renderer.runInterrupt(audio);
  ASSERT_FALSE(renderer.card().voice(0).running());
  // The note starts with a jump from silence to the first value, 64; after
  // that no frame may move by more than one of the sample's own steps (its
  // end, a drop from 1 to silence, included).
  std::size_t onset = 1;
  while (onset < audio.size() / 2 && audio[2 * onset] == 0) ++onset;
  ASSERT_LT(onset, audio.size() / 2);
  const double ownStep = audio[2 * onset] / 64.0;
  ASSERT_GT(ownStep, 10);
  int largest = 0;
  for (std::size_t i = onset + 1; i < audio.size() / 2; ++i)
    largest = std::max(largest, std::abs(audio[2 * i] - audio[2 * (i - 1)]));
  EXPECT_LE(largest, ownStep + 2);
}

// The interpolation eight frames a step (where the processor has it) and one
// at a time give the same sound, through loops, one-shot ends and fast notes.
TEST(RenderedModule, EightFramesAStepMixTheSameAsOne) {
  TestModule m;
  m.channels.fill(0xFF);
  for (int c = 0; c < 6; ++c) m.channels[c] = static_cast<std::uint8_t>(c);
  TestInstrument loop = oneShot(700, 0x05);
  loop.looped = true;
  loop.loopBegin = 100;
  loop.loopEnd = 700;
  TestInstrument shortLoop = oneShot(40, 0x70);
  shortLoop.looped = true;
  shortLoop.loopBegin = 3;
  shortLoop.loopEnd = 11;
  m.instruments = {loop, oneShot(300, 0xA0), shortLoop};
  m.patterns = {{}};
  for (std::uint8_t row = 0; row < 64; row += 2)
    for (std::uint8_t c = 0; c < 6; ++c)
      m.patterns[0].push_back({.row = row,
                               .channel = c,
                               .note = static_cast<std::uint8_t>(((1 + (row + c) % 7) << 4) | ((row * 5 + c) % 12)),
                               .instrument = static_cast<std::uint8_t>(1 + (row / 2 + c) % 3)});
  std::vector<std::int16_t> sound[2];
  for (int vector = 0; vector < 2; ++vector) {
    ModuleRenderer renderer;
    renderer.card().setVectorMixing(vector == 1);
    ASSERT_TRUE(renderer.load(m.build()));
    while (renderer.framesRendered() < 6 * 44100) renderer.runInterrupt(sound[vector]);
  }
  EXPECT_EQ(sound[0], sound[1]);
}

TEST(RenderedModule, RenderingIsDeterministic) {
  const std::vector<std::uint8_t> module = sineLoopModule({0x40, 0x45}, 4);
  std::vector<std::int16_t> a, b;
  for (auto* out : {&a, &b}) {
    ModuleRenderer renderer;
    ASSERT_TRUE(renderer.load(module));
    for (int i = 0; i < 20000; ++i) renderer.runInterrupt(*out);
  }
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.size(), 2u * (20000ull * 298 * 44100 / 1193182));
}

}  // namespace
}  // namespace retrace::music::testing
