// The sound-card driver at register level, and its effect on the emulated card.
#include <gtest/gtest.h>

#include <cmath>

#include "music_rig.h"

namespace retrace::music::testing {
namespace {

using Write = RecordingPorts::Write;

// Fills the card table by hand, so a test can drive the card at 0x220 without running detection
// and the port log starts with the test's own writes.
struct DriverRig : MusicRig {
  DriverRig() {
    music.driver.cardTable[0] = 0x220;
    music.driver.cardCount = 1;
  }
  Card card() { return Card{io, 0x220, music.driver}; }
};

TEST(CardDriver, AddressesGoOutAsHighThenLowWordWithADelayBetween) {
  struct Case {
    std::uint32_t address;
    std::uint16_t high, low;
  };
  // The high word is the address shifted right by 7, the low word its bottom 7 bits shifted left
  // by 9. For 541 that gives 541 >> 7 = 4 and 29 << 9 = 0x3A00; 0xFFFFF fills every address bit.
  for (const Case c : {Case{5120, 40, 0}, Case{541, 4, 0x3A00}, Case{0xFFFFF, 0x1FFF, 0xFE00}}) {
    DriverRig rig;
    setVoicePosition(rig.card(), 3, c.address);
    setVoiceLoopStart(rig.card(), 3, c.address);
    setVoiceEnd(rig.card(), 3, c.address);
    const std::vector<Write> expected = {{0x220, 3, 0x0A, c.high, true}, {0x220, 3, 0x0B, c.low, true},
                                         {0x220, 3, 0x02, c.high, true}, {0x220, 3, 0x03, c.low, true},
                                         {0x220, 3, 0x04, c.high, true}, {0x220, 3, 0x05, c.low, true}};
    EXPECT_EQ(rig.io.writes, expected) << c.address;
    EXPECT_EQ(rig.io.delayReads, 3 * 14);  // voice select and the pause between the words
    // The card takes the words back as the same whole-sample address.
    EXPECT_EQ(rig.cards[0]->voice(3).position >> 9, c.address);
    // The card's registers carry 9 fraction bits below the whole sample, so the shift removes them
    // before comparing.
    EXPECT_EQ(rig.cards[0]->voice(3).end >> 9, c.address);
  }
}

TEST(CardDriver, VolumeTableIsLogarithmicAndTheCardAmplitudeFollowsTheVolume) {
  // An entry is an exponent in the bits from 8 up and a mantissa in the low 8. Volume 3 is 1.5 *
  // 2, so its entry is 8 * 256 + 128 = 2176; doubling the volume adds 256.
  EXPECT_EQ(cardVolumeTable[0], 512);
  EXPECT_EQ(cardVolumeTable[1], 1792);
  EXPECT_EQ(cardVolumeTable[2], 2048);
  EXPECT_EQ(cardVolumeTable[3], 2176);
  EXPECT_EQ(cardVolumeTable[128], 3584);
  EXPECT_EQ(cardVolumeTable[255], 3838);
  // Amplitude proportional to the internal volume, to within the table's rounding.
  const double perStep = pc::SoundCard::amplitude(cardVolumeTable[128]) / 128.0;
  for (int v = 8; v < 256; ++v)
    EXPECT_NEAR(pc::SoundCard::amplitude(cardVolumeTable[v]) / perStep, v, v * 0.01 + 0.5) << v;
  EXPECT_LE(pc::SoundCard::amplitude(cardVolumeTable[0]), perStep / 32);  // near silence: -30 dB below volume 1

  struct Case {
    std::uint8_t volume;
    std::uint16_t reg;
  };
  // The register takes the table entry shifted left by 4: volume 255 gives 3838 * 16 = 0xEFE0.
  // Volume 0 still writes a nonzero value, because its entry is 512.
  for (const Case c : {Case{0, 0x2000}, Case{255, 0xEFE0}, Case{64, 0xD000}}) {
    DriverRig rig;
    setVoiceVolume(rig.card(), 1, c.volume);
    ASSERT_EQ(rig.io.writes.size(), 1u);
    EXPECT_EQ(rig.io.writes[0], (Write{0x220, 1, 0x09, c.reg, true}));
  }
}

TEST(CardDriver, FrequencyRegisterScalesWithTheActiveVoices) {
  // The register is rate * 1024 * voices / 617400, rounded down: 8287 * 1024 * 14 / 617400 =
  // 192.4. More active voices lower the card's frame rate, so the same pitch needs a larger step.
  EXPECT_EQ(frequencyRegister(8287, 14), 192);
  EXPECT_EQ(frequencyRegister(8287, 20), 274);
  // Past 32 bits the product saturates instead of wrapping: 44100 Hz samples at the highest note.
  const std::uint32_t fast = voiceRate(28, static_cast<std::uint16_t>(44100ull * 8287 / 8363));
  // Proves that the chosen rate really passes 32 bits, without which the next check would not
  // exercise the wide product.
  EXPECT_GT(std::uint64_t{fast} * 1024 * 14, 0xFFFFFFFFull);
  EXPECT_EQ(frequencyRegister(fast, 14), std::uint64_t{fast} * 1024 * 14 / 617400);
  // A ratio of 64 gives 64 * 1024 = 65536, one more than the 16-bit register holds, so it is held
  // at 0xFFFF. A ratio of 63 still comes out exactly.
  EXPECT_EQ(frequencyRegister(617400u * 64 / 14, 14), 0xFFFF);
  EXPECT_EQ(frequencyRegister(617400u * 63 / 14, 14), 63 * 1024);
  DriverRig rig;
  // The setter takes the voice count from the driver state, so this must be set before the write
  // to get 274 instead of 192.
  rig.music.driver.activeVoices = 20;
  setVoiceFrequency(rig.card(), 2, 8287);
  EXPECT_EQ(rig.io.writes.back(), (Write{0x220, 2, 0x01, 274, true}));
}

TEST(CardDriver, InitCardRaisesTheVoiceCountToFourteenAndSilencesEveryVoice) {
  struct Case {
    std::uint32_t requested, voices;
    std::uint8_t reg0E;
  };
  // Register 0x0E gets 0xC0 plus the voice count minus one: 14 voices give 0xCD, 20 give 0xD3.
  for (const Case c : {Case{4, 14, 0xCD}, Case{20, 20, 0xD3}}) {
    DriverRig rig;
    // A card left playing.
    setVoiceVolume(rig.card(), 5, 200);
    startVoice(rig.card(), 5, 2);
    ASSERT_TRUE(rig.cards[0]->voice(5).running());
    // Drops the writes that started voice 5, so the indexes below count from the first write of
    // initCard.
    rig.io.clear();

    initCard(rig.card(), c.requested);
    EXPECT_EQ(rig.music.driver.activeVoices, c.voices);
    const auto& w = rig.io.writes;
    ASSERT_GE(w.size(), 6u);
    EXPECT_EQ(w[0].reg, 0x4C);
    EXPECT_EQ(w[0].value, 0);
    EXPECT_EQ(w[1].reg, 0x4C);
    EXPECT_EQ(w[1].value, 1);
    EXPECT_EQ(w[5].reg, 0x0E);
    EXPECT_EQ(w[5].value, c.reg0E);
    // Voices from the highest down, 14 register writes each, then run with output and interrupts.
    EXPECT_EQ(w.size(), 6u + 14u * c.voices + 1u);
    EXPECT_EQ(w[6].voice, c.voices - 1);
    EXPECT_EQ(w[w.size() - 2].voice, 0);
    EXPECT_EQ(w.back().reg, 0x4C);
    EXPECT_EQ(w.back().value, 7);
    EXPECT_EQ(rig.io.mixWrites, std::vector<std::uint8_t>{9});

    const pc::SoundCard& card = *rig.cards[0];
    EXPECT_EQ(card.activeVoices(), c.voices);
    EXPECT_EQ(card.frameRate(), 617400 / c.voices);
    // Checks all 32 voices, including those above the active count.
    for (int v = 0; v < 32; ++v) EXPECT_FALSE(card.voice(v).running()) << v;
    EXPECT_EQ(card.voice(5).pan, 7);
    EXPECT_EQ(card.voice(5).volume, 0);
  }
}

TEST(CardDriver, DetectionFindsEveryAnsweringCardAndOtherwiseFallsBack) {
  struct Case {
    std::vector<std::uint16_t> present;
    int result;
    std::vector<std::uint32_t> table;
  };
  const Case cases[] = {
      {{0x220}, 0, {0x220}},
      {{0x220, 0x240}, 0, {0x220, 0x240}},
      {{}, -1, {}},
      {{0x210, 0x230, 0x240, 0x250, 0x260}, 0, {0x210, 0x230, 0x240, 0x250}},  // the table holds four
      {{0x280}, -1, {}},                                                       // the fallback port is not probed
  };
  for (const Case& c : cases) {
    MusicRig rig(c.present);
    EXPECT_EQ(detectCards(rig.io, rig.music.driver), c.result);
    // Must stop the test on a mismatch, because the loop below indexes the table by the expected
    // size.
    ASSERT_EQ(rig.music.driver.cardCount, c.table.size());
    for (std::size_t i = 0; i < c.table.size(); ++i) EXPECT_EQ(rig.music.driver.cardTable[i], c.table[i]);
    if (c.result != 0) {
      // A failed detection leaves the table empty; the fallback is a separate call that the caller
      // makes on a nonzero result.
      useFallbackCard(rig.music.driver);
      EXPECT_EQ(rig.music.driver.cardCount, 1u);
      EXPECT_EQ(rig.music.driver.cardTable[0], 0x280u);
    }
  }
}

TEST(CardDriver, CardMemoryTakesTwentyBitAddresses) {
  DriverRig rig;
  writeDram(rig.card(), 0xABCDE, 0x5A);
  // Shares its low 16 bits with the first address, so losing the top four bits would overwrite the
  // 0x5A.
  writeDram(rig.card(), 0x0BCDE, 0x11);
  EXPECT_EQ(rig.cards[0]->memory()[0xABCDE], 0x5A);
  EXPECT_EQ(rig.cards[0]->memory()[0x0BCDE], 0x11);
  EXPECT_EQ(readDram(rig.card(), 0xABCDE), 0x5A);
  // The low 16 bits go out as a word, the top four as a byte, which is what the false in the last
  // member records.
  const std::vector<Write> expected = {{0x220, 0, 0x43, 0xBCDE, true}, {0x220, 0, 0x44, 0x0A, false}};
  EXPECT_EQ(std::vector<Write>(rig.io.writes.begin(), rig.io.writes.begin() + 2), expected);
}

}  // namespace
}  // namespace retrace::music::testing
