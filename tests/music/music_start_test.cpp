// The music's start-up, interrupt step and shutdown on a whole machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "assets/assets.h"
#include "core/demo.h"
#include "music/engine.h"
#include "pc/sound_card.h"

namespace retrace {
namespace {

// Starts the music on an emulated PC in three settings: with a card, without one, and with too
// little memory. Each test builds a machine, starts the music, resets the player's position, steps
// the interrupt routine by hand and then silences the cards. A build whose embedded module is
// empty ends the first test early, after the card search is checked.
bool embeddedModuleLoads() { return !assets::demoModule().empty(); }

TEST(MusicStart, FindsTheAttachedCardPlaysAndSilencesIt) {
  pc::Machine machine;
  pc::SoundCard& card = pc::attachSoundCard(machine);
  ASSERT_EQ(machine.audioDevices.size(), 1u);
  auto demo = std::make_unique<Demo>(machine);
  const bool started = startMusic(demo->machine, demo->music);
  EXPECT_EQ(demo->music.driver.cardCount, 1u);
  EXPECT_EQ(demo->music.driver.cardTable[0], 0x220u);
  if (!embeddedModuleLoads()) {
    EXPECT_FALSE(started);
    return;
  }
  ASSERT_TRUE(started) << demo->music.loader.error;
  EXPECT_EQ(card.activeVoices(), 14u);
  music::resetPlayerPosition(demo->music);
  // About 3 seconds, at 4004 interrupts a second.
  for (int i = 0; i < 4004 * 3; ++i) musicStep(demo->machine, demo->music);
  bool anyRunning = false;
  for (std::uint32_t v = 0; v < demo->music.song.channelCount; ++v)
    anyRunning |= card.voice(static_cast<int>(v)).running();
  EXPECT_TRUE(anyRunning);
  // A tenth of a second: 4410 frames of two channels.
  std::vector<std::int16_t> sound(2 * 4410);
  machine.mixAudio(sound.data(), 4410, 44100);
  EXPECT_TRUE(std::any_of(sound.begin(), sound.end(), [](std::int16_t s) { return s != 0; }));

  silenceCards(demo->machine, demo->music);
  // All 32 voices are checked, not just the 14 in use.
  for (int v = 0; v < 32; ++v) EXPECT_FALSE(card.voice(v).running());
  machine.mixAudio(sound.data(), 4410, 44100);
  EXPECT_TRUE(std::all_of(sound.begin(), sound.end(), [](std::int16_t s) { return s == 0; }));
}

TEST(MusicStart, WithoutACardTheFallbackIsAssumed) {
  pc::Machine machine;
  auto demo = std::make_unique<Demo>(machine);
  startMusic(demo->machine, demo->music);
  EXPECT_EQ(demo->music.driver.cardCount, 1u);
  // With no card attached, the driver still counts one, at 0x280.
  EXPECT_EQ(demo->music.driver.cardTable[0], 0x280u);
  music::resetPlayerPosition(demo->music);
  for (int i = 0; i < 2000; ++i) musicStep(demo->machine, demo->music);  // writes into no card
  silenceCards(demo->machine, demo->music);
}

TEST(MusicStart, NoWorkAreaMeansNoCardsAndASilentPlayer) {
  pc::MemoryLayout small;
  // 64 KiB of high memory, too little for the music's work area, so the start has to fail even
  // though a card is attached.
  small.highSize = 64 * 1024;
  pc::Machine machine(small);
  pc::SoundCard& card = pc::attachSoundCard(machine);
  auto demo = std::make_unique<Demo>(machine);
  EXPECT_FALSE(startMusic(demo->machine, demo->music));
  EXPECT_EQ(demo->music.driver.cardCount, 0u);
  EXPECT_FALSE(demo->music.loader.error.empty());
  music::resetPlayerPosition(demo->music);
  for (int i = 0; i < 2000; ++i) musicStep(demo->machine, demo->music);
  EXPECT_EQ(demo->music.player.started, 0);
  silenceCards(demo->machine, demo->music);
  EXPECT_EQ(card.resetRegister(), 0);  // never touched
}

}  // namespace
}  // namespace retrace
