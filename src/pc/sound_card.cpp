#include "pc/sound_card.h"

#include <algorithm>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <memory>

#include "gfx/cpu.h"

namespace retrace::pc {
namespace {

// Left-side attenuation per pan position (right side: the mirror position),
// in 12-bit volume units of 256 per octave: 256 x log2(15 / (15 - pan)), so
// the two sides' amplitudes go as (15 - pan) / 15 and pan / 15.
constexpr std::int32_t kPanAttenuation[16] = {0,   25,  53,  82,  115, 150, 189,  232,
                                              281, 338, 406, 488, 594, 744, 1000, 4095};

using namespace card;

constexpr std::uint32_t kAddressMask = (1u << (20 + kAddressFractionBits)) - 1;

// The high word holds address bits 19..7 in its 13 low bits, the low word
// bits 6..0 and the 9 fraction bits.
std::uint32_t setHigh(std::uint32_t address, std::uint16_t value) {
  return ((static_cast<std::uint32_t>(value & 0x1FFF) << 16) | (address & 0xFFFF)) & kAddressMask;
}
std::uint32_t setLow(std::uint32_t address, std::uint16_t value) { return (address & 0x1FFF0000u) | value; }

// Linear interpolation between a sample and the next, in 8.9 fixed point,
// for n frames from position q (ten fraction bits) on by step. The next
// sample is the one after, or (holdLast) never one past lastIndex.
template <bool holdLast = false>
void interpolate(const std::uint8_t* memory, std::uint64_t q, std::uint64_t step, std::int32_t* out, std::size_t n,
                 std::uint32_t lastIndex = 0) {
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t index = static_cast<std::uint32_t>(q >> 10) & (kMemorySize - 1);
    const std::int32_t fraction = static_cast<std::int32_t>((q >> 1) & 511);
    const std::int32_t s0 = static_cast<std::int8_t>(memory[index]);
    const std::int32_t s1 = static_cast<std::int8_t>(memory[holdLast ? std::min(index + 1, lastIndex) : index + 1]);
    out[k] = s0 * 512 + (s1 - s0) * fraction;
    q += step;
  }
}

// A voice's samples at its two gains into the sums.
inline void addAtGains(const std::int32_t* samples, std::size_t n, double left, double right, double* sumsLeft,
                       double* sumsRight) {
  for (std::size_t k = 0; k < n; ++k) {
    const double sample = samples[k];
    sumsLeft[k] += sample * left;
    sumsRight[k] += sample * right;
  }
}

// How many frames from position q on by step (not 0) stay below limit, at most most.
std::uint64_t framesBelow(std::uint64_t q, std::uint64_t limit, std::uint64_t step, std::uint64_t most) {
  return q >= limit ? 0 : std::min(most, (limit - q + step - 1) / step);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same, eight frames a step: one gather fetches each frame's sample and
// the next as the low two bytes of a word. Positions stay below 2^31 within a
// stretch, so they fit 32-bit lanes.
__attribute__((target("avx2"))) void interpolateEight(const std::uint8_t* memory, std::uint64_t q, std::uint64_t step,
                                                      std::int32_t* out, std::size_t n) {
  std::size_t k = 0;
  if (n >= 8) {
    const auto s = static_cast<std::int32_t>(step);
    __m256i position =
        _mm256_add_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(q)),
                         _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(s)));
    const __m256i advance = _mm256_set1_epi32(8 * s);
    const __m256i indexMask = _mm256_set1_epi32(static_cast<std::int32_t>(kMemorySize - 1));
    const __m256i fractionMask = _mm256_set1_epi32(511);
    for (; k + 8 <= n; k += 8) {
      const __m256i index = _mm256_and_si256(_mm256_srli_epi32(position, 10), indexMask);
      const __m256i words = _mm256_i32gather_epi32(reinterpret_cast<const int*>(memory), index, 1);
      const __m256i s0 = _mm256_srai_epi32(_mm256_slli_epi32(words, 24), 24);
      const __m256i s1 = _mm256_srai_epi32(_mm256_slli_epi32(words, 16), 24);
      const __m256i fraction = _mm256_and_si256(_mm256_srli_epi32(position, 1), fractionMask);
      const __m256i sample =
          _mm256_add_epi32(_mm256_slli_epi32(s0, 9), _mm256_mullo_epi32(_mm256_sub_epi32(s1, s0), fraction));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), sample);
      position = _mm256_add_epi32(position, advance);
    }
  }
  interpolate(memory, q + k * step, step, out + k, n - k);
}

// The same loop, four frames a step.
__attribute__((target("avx2"))) void addAtGainsWide(const std::int32_t* samples, std::size_t n, double left,
                                                    double right, double* sumsLeft, double* sumsRight) {
  addAtGains(samples, n, left, right, sumsLeft, sumsRight);
}

bool eightAtATime() { return processorHasAvx2(); }
#endif

}  // namespace

SoundCard::SoundCard(std::uint16_t base) : base_(base), memory_(kMemorySize + kMemoryTail, 0) {
  for (Voice& v : voices_) updateGains(v);
}

SoundCard::State SoundCard::state() {
  settle();
  return State{voices_, mixControl_, voiceSelect_,  registerSelect_,  dataLow_,      dramAddress_,
               reset_,  dmaControl_, timerControl_, samplingControl_, activeVoices_, lastRate_,
               phase_,  prevLeft_,   prevRight_,    nextLeft_,        nextRight_};
}

void SoundCard::restoreState(const State& state) {
  unheardFrames_ = 0;
  voices_ = state.voices;
  mixControl_ = state.mixControl;
  voiceSelect_ = state.voiceSelect;
  registerSelect_ = state.registerSelect;
  dataLow_ = state.dataLow;
  dramAddress_ = state.dramAddress;
  reset_ = state.reset;
  dmaControl_ = state.dmaControl;
  timerControl_ = state.timerControl;
  samplingControl_ = state.samplingControl;
  activeVoices_ = state.activeVoices;
  lastRate_ = state.lastRate;
  phase_ = state.phase;
  prevLeft_ = state.prevLeft;
  prevRight_ = state.prevRight;
  nextLeft_ = state.nextLeft;
  nextRight_ = state.nextRight;
}

void SoundCard::attachTo(PortBus& bus) {
  bus.attach(base_, 1, this);
  bus.attach(static_cast<std::uint16_t>(base_ + kVoiceSelectPort), kMemoryDataPort - kVoiceSelectPort + 1, this);
}

std::int32_t SoundCard::amplitude(std::int32_t logVolume) {
  if (logVolume <= 0) return 0;
  if (logVolume > 4095) logVolume = 4095;
  return ((256 + (logVolume & 255)) << (logVolume >> 8)) >> 9;
}

std::int32_t SoundCard::panAttenuation(std::uint8_t pan) { return kPanAttenuation[pan & 15]; }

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
  settle();
  switch (static_cast<std::uint16_t>(p - base_)) {
    case kVoiceSelectPort: return voiceSelect_;
    case kRegisterSelectPort: return registerSelect_;
    case kMemoryDataPort: return memory_[dramAddress_];
    default: return 0xFF;
  }
}

void SoundCard::write8(std::uint16_t p, std::uint8_t value) {
  settle();
  switch (static_cast<std::uint16_t>(p - base_)) {
    case kMixControlPort: mixControl_ = value; break;
    case kVoiceSelectPort: voiceSelect_ = value & (kVoices - 1); break;
    case kRegisterSelectPort: registerSelect_ = value; break;
    case kData16Port: dataLow_ = value; break;
    case kData8Port:
      if (isWideRegister(registerSelect_))
        writeRegister(registerSelect_, static_cast<std::uint16_t>(dataLow_ | (value << 8)));
      else
        writeRegister(registerSelect_, value);
      break;
    case kMemoryDataPort:
      ++memoryWrites_;
      memory_[dramAddress_] = value;
      // The byte after the last one is byte 0 again: a voice at the top interpolates towards it.
      if (dramAddress_ == 0) memory_[kMemorySize] = value;
      break;
    default: break;
  }
}

void SoundCard::write16(std::uint16_t p, std::uint16_t value) {
  settle();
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
    case reg::kVolume:
      v.volume = value;
      updateGains(v);
      break;
    case reg::kPositionHigh:
      v.position = setHigh(v.position, value);
      v.positionLowBit = 0;
      break;
    case reg::kPositionLow:
      v.position = setLow(v.position, value);
      v.positionLowBit = 0;
      break;
    case reg::kPan:
      v.pan = byte & 15;
      updateGains(v);
      break;
    case reg::kRampControl: v.rampControl = byte; break;
    case reg::kActiveVoices: {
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

// A voice runs through whole stretches of frames that end where an advance
// reaches its end address: within a stretch the mix is a plain loop without
// tests; at its end the voice loops or stops. Positions here carry ten
// fraction bits (the register's nine and one below them), so a voice
// advances by the whole frequency register / 1024 samples a frame.
void SoundCard::interpolateRun(const std::uint8_t* memory, std::uint64_t q, std::uint64_t step, std::int32_t* out,
                               std::size_t n) const {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (vectorMixing_ && eightAtATime()) return interpolateEight(memory, q, step, out, n);
#endif
  interpolate(memory, q, step, out, n);
}

void SoundCard::playVoice(Voice& v, std::size_t n, bool mix) {
  std::uint64_t p = (std::uint64_t{v.position} << 1) | (v.positionLowBit & 1u);
  const std::uint64_t end = std::uint64_t{v.end} << 1;
  const std::uint64_t loopStart = std::uint64_t{v.loopStart} << 1;
  const std::uint64_t step = v.frequency;
  const std::int32_t gainLeft = v.gainLeft, gainRight = v.gainRight;
  const bool silent = !mix || (gainLeft == 0 && gainRight == 0);
  // A one-shot voice's last sample interpolates towards itself, not towards
  // whatever lies after the sample (padding would be a loud click); a loop's
  // end interpolates towards the byte after it, which repeats the loop start.
  const std::uint32_t endIndex = v.end >> kAddressFractionBits;
  const std::uint32_t lastIndex = (v.control & kVoiceLoop) ? kMemorySize : (endIndex > 0 ? endIndex - 1 : 0);
  const std::uint8_t* memory = memory_.data();
  std::int32_t* samples = samples_.data();
  std::size_t done = 0;
  while (done < n && v.running()) {
    // Frames until an advance reaches the end (the first already does when the voice stands at or past it).
    const std::size_t left = n - done;
    const std::uint64_t toEnd = p >= end ? 1 : (step != 0 ? framesBelow(p, end, step, left + 1) : left + 1);
    const bool reachesEnd = toEnd <= left;
    const auto m = static_cast<std::size_t>(reachesEnd ? toEnd : left);
    if (!silent) {
      // The frames whose next sample lies within reach, then (a one-shot's
      // last sample) those that interpolate towards the last one itself:
      // positions below lastIndex << 10 read index + 1 <= lastIndex.
      std::size_t free = m;
      if (lastIndex < kMemorySize)
        free = step != 0 ? framesBelow(p, std::uint64_t{lastIndex} << 10, step, m) : ((p >> 10) >= lastIndex ? 0 : m);
      interpolateRun(memory, p, step, samples + done, free);
      interpolate<true>(memory, p + free * step, step, samples + done + free, m - free, lastIndex);
    }
    p += m * step;
    done += m;
    if (reachesEnd) {
      if (v.control & kVoiceLoop) {
        const std::uint64_t span = end > loopStart ? end - loopStart : 0;
        p = span ? loopStart + (p - end) % span : loopStart;
      } else {
        p = end;
        v.control |= kVoiceStopped;
      }
    }
  }
  v.position = static_cast<std::uint32_t>(p >> 1) & kAddressMask;
  v.positionLowBit = static_cast<std::uint8_t>(p & 1);
  if (silent) return;
    // The voice's frames at its two gains into the sums. Each product is an
    // integer below 2^31 and a frame's sum of 32 voices below 2^36, so the
    // doubles hold them exactly (and the loop runs two frames a step).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (vectorMixing_ && eightAtATime())
    return addAtGainsWide(samples, done, gainLeft, gainRight, sumsLeft_.data(), sumsRight_.data());
#endif
  addAtGains(samples, done, gainLeft, gainRight, sumsLeft_.data(), sumsRight_.data());
}

void SoundCard::mixFrames(std::int32_t* out, std::size_t n) {
  settle();
  if ((reset_ & kResetRun) == 0) {  // held in reset: nothing runs
    std::fill(out, out + 2 * n, 0);
    return;
  }
  sumsLeft_.assign(n, 0.0);
  sumsRight_.assign(n, 0.0);
  if (samples_.size() < n) samples_.resize(n);
  const bool mix = audible();
  for (std::uint32_t i = 0; i < activeVoices_; ++i)
    if (voices_[i].running()) playVoice(voices_[i], n, mix);
  if (!mix) {
    std::fill(out, out + 2 * n, 0);
    return;
  }
  // The sums are whole numbers below 2^36: sum / 2^16 plus 2^21 is exact and
  // positive, so its truncation less 2^21 is the floor of sum / 2^16 (the
  // shift the card's output takes), in a form that converts two at a time.
  constexpr double kScale = 1.0 / (1 << kOutputShift), kOffset = 1 << 21;
  for (std::size_t k = 0; k < n; ++k) {
    out[2 * k] = static_cast<std::int32_t>(sumsLeft_[k] * kScale + kOffset) - (1 << 21);
    out[2 * k + 1] = static_cast<std::int32_t>(sumsRight_[k] * kScale + kOffset) - (1 << 21);
  }
}

void SoundCard::renderOwnFrames(std::int32_t* out, std::size_t n) {
  mixFrames(out, n);
  lastRate_ = 0;
}

void SoundCard::mixFrame(std::int32_t& left, std::int32_t& right) {
  std::int32_t frame[2];
  mixFrames(frame, 1);
  left = frame[0];
  right = frame[1];
}

void SoundCard::renderAudio(std::int32_t* stereo, std::size_t frames, std::uint32_t rate) {
  if (rate == 0) return;
  constexpr std::size_t kBlock = 512;    // card frames mixed at a time: their sums stay in the first-level cache
  const std::uint64_t step = kMixClock;  // per output frame
  const std::uint64_t span = static_cast<std::uint64_t>(activeVoices_) * rate;  // per card frame
  if (step == span) {
    // The device takes the card's own frames.
    for (std::size_t at = 0; at < frames; at += kBlock) {
      const std::size_t n = std::min(kBlock, frames - at);
      frames_.resize(2 * n);
      mixFrames(frames_.data(), n);
      for (std::size_t k = 0; k < 2 * n; ++k) stereo[2 * at + k] += frames_[k];
    }
    lastRate_ = 0;
    return;
  }
  // Otherwise each output frame lies between two card frames, by the phase.
  if (rate != lastRate_) {
    lastRate_ = rate;
    phase_ = 0;
    mixFrame(prevLeft_, prevRight_);
    mixFrame(nextLeft_, nextRight_);
  }
  if (phase_ >= span) phase_ %= span;  // the voice count changed since the last call
  for (std::size_t at = 0; at < frames;) {
    const std::size_t chunk = std::min<std::size_t>(kBlock / 8, frames - at);
    // The card frames these output frames step past, mixed in one block.
    const auto needed = static_cast<std::size_t>((phase_ + chunk * step) / span);
    frames_.resize(2 * needed);
    mixFrames(frames_.data(), needed);
    std::size_t next = 0;
    for (std::size_t i = at; i < at + chunk; ++i) {
      const std::int64_t f = static_cast<std::int64_t>(phase_);
      const std::int64_t s = static_cast<std::int64_t>(span);
      stereo[2 * i] += static_cast<std::int32_t>(prevLeft_ + (nextLeft_ - prevLeft_) * f / s);
      stereo[2 * i + 1] += static_cast<std::int32_t>(prevRight_ + (nextRight_ - prevRight_) * f / s);
      phase_ += step;
      while (phase_ >= span) {
        phase_ -= span;
        prevLeft_ = nextLeft_;
        prevRight_ = nextRight_;
        nextLeft_ = frames_[2 * next];
        nextRight_ = frames_[2 * next + 1];
        ++next;
      }
    }
    at += chunk;
  }
}

void SoundCard::advanceAudio(std::size_t frames, std::uint32_t rate) {
  if (rate == 0) return;
  if (static_cast<std::uint64_t>(activeVoices_) * rate != kMixClock) {
    // Between two frame rates the output interpolates between mixed card
    // frames, which the card keeps: only a real mix keeps them right.
    AudioDevice::advanceAudio(frames, rate);
    return;
  }
  // Nothing can tell until the card is next used: the voices move on then,
  // all of these frames in one go.
  unheardFrames_ += frames;
  lastRate_ = 0;
}

void SoundCard::settle() {
  if (unheardFrames_ == 0) return;
  const std::size_t frames = unheardFrames_;
  unheardFrames_ = 0;
  if ((reset_ & kResetRun) == 0) return;  // held in reset: nothing runs
  for (std::uint32_t i = 0; i < activeVoices_; ++i)
    if (voices_[i].running()) playVoice(voices_[i], frames, false);
}

SoundCard& attachSoundCard(Machine& machine, std::uint16_t base) {
  auto card = std::make_unique<SoundCard>(base);
  SoundCard& ref = *card;
  ref.attachTo(machine.bus);
  machine.audioDevices.push_back(&ref);
  machine.ownedDevices.push_back(std::move(card));
  return ref;
}

}  // namespace retrace::pc
