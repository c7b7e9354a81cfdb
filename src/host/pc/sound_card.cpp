/*
 * Emulates a sound card whose voices play 8-bit samples from its own memory. Port writes select a
 * voice and a register, then deliver data, which writeRegister stores in the voice or the card.
 * Volume and pan are turned into cached gains at that moment, so the mixer only multiplies.
 * renderAudio pulls card frames from mixFrame, which also advances the voices, and resamples them
 * to the caller's rate. The mixer and the port handlers share the voice state without any locking
 * here.
 */
#include "host/pc/sound_card.h"

#include <memory>

namespace retrace::pc {
namespace {

// Left-side attenuation per pan position (right side: the mirror position),
// in 12-bit volume units of 256 per octave: 256 x log2(15 / (15 - pan)), so
// the two sides' amplitudes go as (15 - pan) / 15 and pan / 15.
constexpr std::int32_t kPanAttenuation[16] = {0, 25, 53, 82, 115, 150, 189, 232, 281, 338, 406, 488, 594, 744, 1000, 4095};

using namespace card;

constexpr std::uint32_t kAddressMask = (1u << (20 + kAddressFractionBits)) - 1;

// The high word holds address bits 19..7 in its 13 low bits, the low word
// bits 6..0 and the 9 fraction bits.
std::uint32_t setHigh(std::uint32_t address, std::uint16_t value) {
  // The low 16 bits are kept, so the two halves may arrive in either order. A high word of 1 alone
  // gives 0x10000, which is byte 128 once the 9 fraction bits are dropped.
  return ((static_cast<std::uint32_t>(value & 0x1FFF) << 16) | (address & 0xFFFF)) & kAddressMask;
}
std::uint32_t setLow(std::uint32_t address, std::uint16_t value) { return (address & 0x1FFF0000u) | value; }

}  // namespace

// The gains are worked out once up front, so that they match the voices' initial volume and pan
// before any register is written.
SoundCard::SoundCard(std::uint16_t base) : base_(base), memory_(kMemorySize, 0) {
  for (Voice& v : voices_) updateGains(v);
}

// The bus is given a raw pointer to this card, so the card must live as long as the bus may use
// it. The + 1 counts both end ports of the range.
void SoundCard::attachTo(PortBus& bus) {
  bus.attach(base_, 1, this);
  bus.attach(static_cast<std::uint16_t>(base_ + kVoiceSelectPort), kMemoryDataPort - kVoiceSelectPort + 1, this);
}

// The top 4 bits of the volume are an exponent and the low 8 a mantissa, so 256 steps double the
// result: 2048 gives 128, 2304 gives 256, and 4095 gives 32704.
std::int32_t SoundCard::amplitude(std::int32_t logVolume) {
  // Attenuation can push the volume to zero or below, which means silence; it also keeps the shift
  // count from going negative.
  if (logVolume <= 0) return 0;
  if (logVolume > 4095) logVolume = 4095;
  return ((256 + (logVolume & 255)) << (logVolume >> 8)) >> 9;
}

std::int32_t SoundCard::panAttenuation(std::uint8_t pan) { return kPanAttenuation[pan & 15]; }

// Has to run after each change of volume or pan, as mixFrame reads only the gains. At pan 0 the
// right side loses 4095, which silences it even at full volume.
void SoundCard::updateGains(Voice& v) {
  const std::int32_t logVolume = v.volume >> 4;
  v.gainLeft = amplitude(logVolume - panAttenuation(v.pan));
  v.gainRight = amplitude(logVolume - panAttenuation(static_cast<std::uint8_t>(15 - (v.pan & 15))));
}

bool SoundCard::audible() const {
  constexpr std::uint8_t running = kResetRun | kResetOutputEnable;
  return (reset_ & running) == running && (mixControl_ & kMixLineOutputOff) == 0;
}

std::uint8_t SoundCard::read8(std::uint16_t p) {
  switch (static_cast<std::uint16_t>(p - base_)) {
    case kVoiceSelectPort: return voiceSelect_;
    case kRegisterSelectPort: return registerSelect_;
    case kMemoryDataPort: return memory_[dramAddress_];
    default: return 0xFF;
  }
}

void SoundCard::write8(std::uint16_t p, std::uint8_t value) {
  switch (static_cast<std::uint16_t>(p - base_)) {
    case kMixControlPort: mixControl_ = value; break;
    // The mask limits the index correctly only while kVoices is a power of two.
    case kVoiceSelectPort: voiceSelect_ = value & (kVoices - 1); break;
    case kRegisterSelectPort: registerSelect_ = value; break;
    case kData16Port: dataLow_ = value; break;
    case kData8Port:
      // For a wide register this byte is the high half and triggers the write, so the low half
      // must already be in dataLow_. Other registers take this byte alone.
      if (isWideRegister(registerSelect_))
        writeRegister(registerSelect_, static_cast<std::uint16_t>(dataLow_ | (value << 8)));
      else
        writeRegister(registerSelect_, value);
      break;
    case kMemoryDataPort: memory_[dramAddress_] = value; break;
    default: break;
  }
}

void SoundCard::write16(std::uint16_t p, std::uint16_t value) {
  if (static_cast<std::uint16_t>(p - base_) == kData16Port) {
    // A word at the data port: a 16-bit register whole; an 8-bit one takes the high byte.
    dataLow_ = static_cast<std::uint8_t>(value);
    writeRegister(registerSelect_, isWideRegister(registerSelect_) ? value : static_cast<std::uint8_t>(value >> 8));
    return;
  }
  write8(p, static_cast<std::uint8_t>(value));
  write8(static_cast<std::uint16_t>(p + 1), static_cast<std::uint8_t>(value >> 8));
}

void SoundCard::writeRegister(std::uint8_t r, std::uint16_t value) {
  // The voice is looked up when the data arrives, so the voice select has to be written first.
  Voice& v = voices_[voiceSelect_ & (kVoices - 1)];
  const std::uint8_t byte = static_cast<std::uint8_t>(value);
  switch (r) {
    case reg::kVoiceControl: v.control = byte & 0x7F; break;
    case reg::kFrequency: v.frequency = value; break;
    case reg::kLoopStartHigh: v.loopStart = setHigh(v.loopStart, value); break;
    case reg::kLoopStartLow: v.loopStart = setLow(v.loopStart, value); break;
    case reg::kEndHigh: v.end = setHigh(v.end, value); break;
    case reg::kEndLow: v.end = setLow(v.end, value); break;
    case reg::kRampRate: v.rampRate = byte; break;
    case reg::kRampStart: v.rampStart = byte; break;
    case reg::kRampEnd: v.rampEnd = byte; break;
    case reg::kVolume: v.volume = value; updateGains(v); break;
    case reg::kPositionHigh: v.position = setHigh(v.position, value); break;
    case reg::kPositionLow: v.position = setLow(v.position, value); break;
    case reg::kPan: v.pan = byte & 15; updateGains(v); break;
    case reg::kRampControl: v.rampControl = byte; break;
    case reg::kActiveVoices: {
      // The register holds the count minus one: 13 means 14 voices, before clamping to the
      // supported range.
      const std::uint32_t n = (byte & 0x3F) + 1u;
      activeVoices_ = n < kMinVoices ? kMinVoices : (n > kMaxVoices ? kMaxVoices : n);
      break;
    }
    case reg::kDmaControl: dmaControl_ = byte; break;
    case reg::kMemoryAddressLow: dramAddress_ = (dramAddress_ & 0xF0000u) | value; break;
    case reg::kMemoryAddressHigh:
      dramAddress_ = (dramAddress_ & 0xFFFFu) | (static_cast<std::uint32_t>(byte & 0x0F) << 16);
      break;
    case reg::kTimerControl: timerControl_ = byte; break;
    case reg::kSamplingControl: samplingControl_ = byte; break;
    case reg::kReset:
      reset_ = byte;
      if ((byte & kResetRun) == 0) {
        // Held in reset: every voice stops.
        for (Voice& each : voices_) each.control = kVoiceHalted;
      }
      break;
    default: break;
  }
}

// Produces one frame at the card's own rate and moves the voices on, so an extra call would make
// the sound run ahead.
void SoundCard::mixFrame(std::int32_t& left, std::int32_t& right) {
  left = 0;
  right = 0;
  if ((reset_ & kResetRun) == 0) return;
  std::int64_t sumLeft = 0, sumRight = 0;
  for (std::uint32_t i = 0; i < activeVoices_; ++i) {
    Voice& v = voices_[i];
    if (!v.running()) continue;
    const std::uint32_t index = (v.position >> 9) & (kMemorySize - 1);
    const std::int32_t fraction = static_cast<std::int32_t>(v.position & 511);
    const std::int32_t s0 = static_cast<std::int8_t>(memory_[index]);
    const std::int32_t s1 = static_cast<std::int8_t>(memory_[(index + 1) & (kMemorySize - 1)]);
    // Blends neighbouring samples by the position's fraction: 10 and 20 at fraction 256 give 5120
    // + 2560 = 7680, which is 15 x 512.
    const std::int64_t sample = s0 * 512 + (s1 - s0) * fraction;  // 8.9 fixed point
    sumLeft += sample * v.gainLeft;
    sumRight += sample * v.gainRight;

    // The register has one fraction bit more than the position, hence the shift: 1024 becomes 512,
    // one whole sample per frame.
    v.position = (v.position + (v.frequency >> 1)) & kAddressMask;
    if (v.position >= v.end) {
      if (v.control & kVoiceLoop) {
        // The overshoot carries into the loop to keep the pitch steady: with start 600 and end
        // 1000, position 1010 becomes 610. A zero span skips the modulo, which would divide by
        // zero.
        const std::uint32_t span = v.end > v.loopStart ? v.end - v.loopStart : 0;
        v.position = span ? v.loopStart + (v.position - v.end) % span : v.loopStart;
      } else {
        v.position = v.end;
        v.control |= kVoiceStopped;
      }
    }
  }
  // Tested after the loop, so the voices keep moving while the output is muted.
  if (!audible()) return;
  left = static_cast<std::int32_t>(sumLeft >> kOutputShift);
  right = static_cast<std::int32_t>(sumRight >> kOutputShift);
}

// Adds to the buffer instead of overwriting it, so several devices can share one; the caller
// supplies the starting contents.
void SoundCard::renderAudio(std::int32_t* stereo, std::size_t frames, std::uint32_t rate) {
  if (rate == 0) return;
  const std::uint64_t step = kMixClock;                                   // per output frame
  const std::uint64_t span = static_cast<std::uint64_t>(activeVoices_) * rate;  // per card frame
  if (step == span) {
    for (std::size_t i = 0; i < frames; ++i) {
      std::int32_t l, r;
      mixFrame(l, r);
      stereo[2 * i] += l;
      stereo[2 * i + 1] += r;
    }
    // Forgets the rate, because the frames held for interpolation are out of date after this path
    // and must be fetched anew.
    lastRate_ = 0;
    return;
  }
  if (rate != lastRate_) {
    lastRate_ = rate;
    phase_ = 0;
    mixFrame(prevLeft_, prevRight_);
    mixFrame(nextLeft_, nextRight_);
  }
  for (std::size_t i = 0; i < frames; ++i) {
    if (phase_ >= span) phase_ %= span;  // the voice count changed under us
    const std::int64_t f = static_cast<std::int64_t>(phase_);
    const std::int64_t s = static_cast<std::int64_t>(span);
    // Linear interpolation: a quarter of the way from 100 to 200 gives 125.
    stereo[2 * i] += static_cast<std::int32_t>(prevLeft_ + (nextLeft_ - prevLeft_) * f / s);
    stereo[2 * i + 1] += static_cast<std::int32_t>(prevRight_ + (nextRight_ - prevRight_) * f / s);
    phase_ += step;
    // Can turn more than once when the card runs faster than the output; the frames passed over
    // must still be mixed to keep the voices in time.
    while (phase_ >= span) {
      phase_ -= span;
      prevLeft_ = nextLeft_;
      prevRight_ = nextRight_;
      mixFrame(nextLeft_, nextRight_);
    }
  }
}

SoundCard& attachSoundCard(Machine& machine, std::uint16_t base) {
  auto card = std::make_unique<SoundCard>(base);
  // Taken before the move below. Moving the unique_ptr leaves the card where it is, so the
  // reference and the registered pointers stay valid while the machine owns it.
  SoundCard& ref = *card;
  ref.attachTo(machine.bus);
  machine.audioDevices.push_back(&ref);
  machine.ownedDevices.push_back(std::move(card));
  return ref;
}

}  // namespace retrace::pc
