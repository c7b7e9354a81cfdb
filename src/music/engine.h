// The music engine's operations, on a MusicState and the port instructions of
// the machine it runs on. The Demo-level entry points in music.h wrap these.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "music/music.h"
#include "pc/sound_card_registers.h"

namespace retrace::pc {
class Machine;
class PortBus;
}  // namespace retrace::pc

namespace retrace::music {

// The port instructions the driver uses.
class PortIo {
 public:
  virtual std::uint8_t in8(std::uint16_t port) = 0;
  virtual void out8(std::uint16_t port, std::uint8_t value) = 0;
  virtual void out16(std::uint16_t port, std::uint16_t value) = 0;

 protected:
  ~PortIo() = default;
};

// Through the machine: port reads let the machine's time pass.
class MachinePorts final : public PortIo {
 public:
  explicit MachinePorts(pc::Machine& machine) : machine_(machine) {}
  std::uint8_t in8(std::uint16_t port) override;
  void out8(std::uint16_t port, std::uint8_t value) override;
  void out16(std::uint16_t port, std::uint16_t value) override;

 private:
  pc::Machine& machine_;
};

// Straight onto a port bus, without a machine around it (tools, fuzzing).
class BusPorts final : public PortIo {
 public:
  explicit BusPorts(pc::PortBus& bus) : bus_(bus) {}
  std::uint8_t in8(std::uint16_t port) override;
  void out8(std::uint16_t port, std::uint8_t value) override;
  void out16(std::uint16_t port, std::uint16_t value) override;

 private:
  pc::PortBus& bus_;
};

inline constexpr std::uint16_t kFallbackCardBase = 0x280;

// ---------------------------------------------------------------------------
// Driver. A Card is one card of the card table: the port instructions and its
// base port. The voice count is one value for all cards, kept in the driver.
struct Card {
  PortIo& io;
  std::uint16_t base;
  CardDriver& driver;
};

// Runs one operation group on every card of the card table, from the last to the first.
template <typename Group>
void forEachCard(PortIo& io, CardDriver& driver, Group&& group) {
  for (std::uint32_t c = driver.cardCount; c-- > 0;)
    group(Card{io, static_cast<std::uint16_t>(driver.cardTable[c]), driver});
}

void ioDelay(Card card);
void writeReg8(Card card, std::uint8_t reg, std::uint8_t value);
void writeReg16(Card card, std::uint8_t reg, std::uint16_t value);
void selectVoice(Card card, std::uint8_t voice);
void setMixControl(Card card, std::uint8_t value);
void writeDram(Card card, std::uint32_t address, std::uint8_t value);
std::uint8_t readDram(Card card, std::uint32_t address);
void resetCard(Card card);
void initCard(Card card, std::uint32_t voicesRequested);
// Probes the candidate ports into the card table: 0 when at least one card answered, -1 when none.
int detectCards(PortIo& io, CardDriver& driver);
void useFallbackCard(CardDriver& driver);

// VoiceOutput.
void stopVoice(Card card, std::uint8_t voice);
void setVoicePosition(Card card, std::uint8_t voice, std::uint32_t address);
void setVoiceLoopStart(Card card, std::uint8_t voice, std::uint32_t address);
void setVoiceEnd(Card card, std::uint8_t voice, std::uint32_t address);
void setVoiceVolume(Card card, std::uint8_t voice, std::uint8_t volume);
void setVoiceFrequency(Card card, std::uint8_t voice, std::uint32_t rate);
void setVoicePan(Card card, std::uint8_t voice, std::uint8_t pan);
void startVoice(Card card, std::uint8_t voice, std::uint8_t loopMode);

// Frequency register for a rate in Hz at the given voice count: samples per
// card frame with ten fraction bits. Rates beyond what 16 bits hold (a high
// note of a fast sample from outside) play at the fastest the card can.
inline constexpr std::uint16_t frequencyRegister(std::uint32_t rate, std::uint32_t voices) {
  const std::uint64_t value = std::uint64_t{rate} * 1024u * voices / pc::card::kMixClock;
  return static_cast<std::uint16_t>(value < 0xFFFF ? value : 0xFFFF);
}

// ---------------------------------------------------------------------------
// Tables.
extern const std::array<std::uint16_t, 120> periodTable;
extern const std::array<std::uint8_t, 65> volumeTable;
extern const std::array<std::int16_t, 64> vibratoSine;
extern const std::array<std::uint16_t, 256> cardVolumeTable;  // internal volume -> 12-bit log volume
std::uint8_t noteIndexFor(std::uint8_t noteByte);

// ---------------------------------------------------------------------------
// Loader.
void moduleSeek(LoaderState& loader, std::uint32_t position);
std::uint32_t moduleRead(LoaderState& loader, std::uint8_t* destination, std::uint32_t n);
EffectColumn convertEffect(LoaderState& loader, std::uint8_t command, std::uint8_t parameter, std::uint8_t channel);
// Builds the tables in music.workArea and writes the sample image to every
// card of the card table. False (with music.loader.error saying why) when the
// module is malformed or does not fit; nothing is then written to the cards.
bool loadModule(PortIo& io, MusicState& music, std::span<const std::uint8_t> module);
// One line for each kind of content counted in the notes (none when there is nothing to say).
std::vector<std::string> describeLoadNotes(const LoadNotes& notes);

// Start-up on a given work area: cards (or the fallback), the module, card set-up.
bool startMusicOn(PortIo& io, MusicState& music, std::uint8_t* workArea, std::uint32_t workAreaSize,
                  std::span<const std::uint8_t> module);

// ---------------------------------------------------------------------------
// Player.
void resetPlayerPosition(MusicState& music);
void musicStep(PortIo& io, MusicState& music);
void playRow(PortIo& io, MusicState& music);
void playEffectTick(PortIo& io, MusicState& music);
void updateVoices(PortIo& io, MusicState& music);
void advancePosition(MusicState& music);
std::uint32_t voiceRate(std::uint16_t period, std::uint16_t pitchFactor);
void silenceCards(PortIo& io, MusicState& music);

}  // namespace retrace::music
