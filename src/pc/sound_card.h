// Our emulated wavetable sound card: 1 MiB of sample memory, 32 voice
// register sets, and the card's mixer. It sits on the port bus at its base
// port (mix control) and base + 0x102 .. base + 0x107 (voice select, register
// select, register data, memory data), and hands its output to the host as
// an AudioDevice. Register writes and renderAudio are meant to be called one
// after the other from one thread; the card has no thread of its own.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pc/machine.h"
#include "pc/port_bus.h"
#include "pc/sound_card_registers.h"

namespace retrace::pc {

class SoundCard final : public PortDevice, public AudioDevice {
 public:
  static constexpr std::uint32_t kMemorySize = card::kMemorySize;
  static constexpr std::uint32_t kMixClock = card::kMixClock;  // frames per second times active voices
  // The sum of the voices (8.9 fixed-point samples times their gains) comes
  // down to 16 bits by this shift: one full-volume voice panned to one side
  // reaches about half of full scale, so four voices play loud without
  // clipping and fourteen still fit most of the time.
  static constexpr int kOutputShift = 16;
  static constexpr int kVoices = 32;

  // A voice's registers as the card holds them. Addresses are in the card's
  // 20.9 fixed-point format: (high register & 0x1FFF) << 16 | low register.
  struct Voice {
    std::uint8_t control = card::kVoiceHalted;  // card::kVoiceStopped, kVoiceStop, kVoiceLoop
    std::uint16_t frequency = 0;
    std::uint32_t loopStart = 0;
    std::uint32_t end = 0;
    std::uint32_t position = 0;
    std::uint8_t positionLowBit = 0;  // the frequency's tenth fraction bit, below the register's nine
    std::uint16_t volume = 0;         // 12-bit logarithmic volume in bits 15..4
    std::uint8_t pan = 7;
    std::uint8_t rampRate = 0, rampStart = 0, rampEnd = 0, rampControl = card::kRampHalted;
    std::int32_t gainLeft = 0, gainRight = 0;  // derived from volume and pan
    bool running() const { return (control & card::kVoiceHalted) == 0; }
  };

  explicit SoundCard(std::uint16_t base);

  std::uint16_t base() const { return base_; }
  // The card's ports, for attaching to a bus: base + 0 (one port) and base + 0x102 (six ports).
  void attachTo(PortBus& bus);

  std::uint8_t read8(std::uint16_t port) override;
  void write8(std::uint16_t port, std::uint8_t value) override;
  void write16(std::uint16_t port, std::uint16_t value) override;

  void renderAudio(std::int32_t* stereo, std::size_t frames, std::uint32_t rate) override;
  // At the card's own frame rate the voices only move on, unmixed, and only
  // when the card is next used (a port, a mix, its state taken: settle()).
  // Until then voice() shows them where they stood.
  void advanceAudio(std::size_t frames, std::uint32_t rate) override;
  void settle();

  // Everything that changes as the card plays, but its sample memory: what a
  // snapshot of a run keeps (the memory it keeps apart, page by page).
  struct State {
    std::array<Voice, kVoices> voices{};
    std::uint8_t mixControl = 0, voiceSelect = 0, registerSelect = 0, dataLow = 0;
    std::uint32_t dramAddress = 0;
    std::uint8_t reset = 0, dmaControl = 0, timerControl = 0, samplingControl = 0;
    std::uint32_t activeVoices = 14;
    std::uint32_t lastRate = 0;
    std::uint64_t phase = 0;
    std::int32_t prevLeft = 0, prevRight = 0, nextLeft = 0, nextRight = 0;
  };
  // (Moves the voices on through the frames advanced unheard first.)
  State state();
  void restoreState(const State& state);
  // The sample memory with its tail (a copy of byte 0 and room for a word
  // read), for a snapshot's restoring: memoryBytes() bytes.
  std::uint8_t* memoryForRestore() { return memory_.data(); }
  void memoryRestored() { ++memoryWrites_; }
  // Counts the writes to the sample memory (through the port, or a restore's):
  // unchanged, the memory is as it was.
  std::uint64_t memoryWrites() const { return memoryWrites_; }
  std::size_t memoryBytes() const { return memory_.size(); }

  // Inspection.
  const Voice& voice(int index) const { return voices_[static_cast<std::size_t>(index & 31)]; }
  const std::uint8_t* memory() const { return memory_.data(); }
  std::uint32_t activeVoices() const { return activeVoices_; }
  std::uint32_t frameRate() const { return kMixClock / activeVoices_; }
  std::uint8_t resetRegister() const { return reset_; }
  // Whole-sample address of a voice (its position without the fraction).
  std::uint32_t voiceAddress(int index) const { return voice(index).position >> 9; }
  // One card frame, as the card's mixer makes it (left, right), advancing every running voice.
  void mixFrame(std::int32_t& left, std::int32_t& right);
  // n card frames into out (left, right pairs), as n calls of mixFrame would make them.
  void mixFrames(std::int32_t* out, std::size_t n);
  // For a device at the card's own frame rate: n frames written (not added) to out.
  void renderOwnFrames(std::int32_t* out, std::size_t n);

  // Where the processor has the instructions, the interpolation runs eight
  // frames a step (the default); off, it runs one at a time. Both give the same frames.
  void setVectorMixing(bool on) { vectorMixing_ = on; }

  // Amplitude of a 12-bit logarithmic volume, 0..32704 (the card's piecewise-linear rule):
  // 256 log units an octave, (256 + mantissa) << exponent >> 9, so log volumes below 256
  // are silent. The driver's volume 0 is log volume 512, amplitude 2 (84 dB below full),
  // so a voice left running at volume 0 still sounds: a full-scale sample comes out
  // within -2..+1 of silence, and a quiet one as a flicker between -1 and 0, since the
  // output rounds down. Players that mix in software make volume 0 exact silence; the
  // driver's volume table starts at 512, not at a silent log volume, so this card does not.
  static std::int32_t amplitude(std::int32_t logVolume);
  // Attenuation of the left side at a pan position, in 12-bit volume units (the right side uses 15 - pan).
  static std::int32_t panAttenuation(std::uint8_t pan);

 private:
  void writeRegister(std::uint8_t reg, std::uint16_t value);
  void updateGains(Voice& v);
  bool audible() const;
  // Plays n frames of one voice into the sums (or only advances it when mix is false).
  void playVoice(Voice& v, std::size_t n, bool mix);
  void interpolateRun(const std::uint8_t* memory, std::uint64_t q, std::uint64_t step, std::int32_t* out,
                      std::size_t n) const;

  std::uint16_t base_;
  // kMemorySize bytes, a copy of byte 0 after them (a voice at the top
  // interpolates towards it) and room for a word read at the last byte.
  static constexpr std::uint32_t kMemoryTail = 4;
  std::vector<std::uint8_t> memory_;
  std::array<Voice, kVoices> voices_{};
  std::uint8_t mixControl_ = card::kMixLineInputOff | card::kMixLineOutputOff | card::kMixLatchesOn;  // power-on
  std::uint8_t voiceSelect_ = 0;
  std::uint8_t registerSelect_ = 0;
  std::uint8_t dataLow_ = 0;
  std::uint32_t dramAddress_ = 0;
  std::uint8_t reset_ = 0;  // power-on: held in reset
  std::uint8_t dmaControl_ = 0, timerControl_ = 0, samplingControl_ = 0;
  std::uint32_t activeVoices_ = 14;
  std::uint64_t memoryWrites_ = 0;
  std::size_t unheardFrames_ = 0;  // advanced, not yet played through
  bool vectorMixing_ = true;
  // Resampling to the device rate when it differs from the card's frame rate.
  std::uint32_t lastRate_ = 0;
  std::uint64_t phase_ = 0;
  std::int32_t prevLeft_ = 0, prevRight_ = 0, nextLeft_ = 0, nextRight_ = 0;
  std::vector<std::int32_t> samples_;         // one voice's interpolated samples of one block
  std::vector<double> sumsLeft_, sumsRight_;  // per-frame sums of one block (whole numbers)
  std::vector<std::int32_t> frames_;          // one block of card frames
};

// Creates a card at the base port, owned by the machine, on its port bus and
// among its audio devices.
SoundCard& attachSoundCard(Machine& machine, std::uint16_t base = 0x220);

}  // namespace retrace::pc
