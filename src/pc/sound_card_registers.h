// The wavetable sound card's programming interface: its ports, its register
// numbers and the bits and formats of their values. The demo's driver writes
// them and our emulated card decodes them; both take the numbers from here.
#pragma once

#include <cstdint>

namespace retrace::pc::card {

// Ports, relative to the card's base port. Port 0 of the machine (not of the
// card) is read only as a delay.
inline constexpr std::uint16_t kMixControlPort = 0x000;
inline constexpr std::uint16_t kVoiceSelectPort = 0x102;
inline constexpr std::uint16_t kRegisterSelectPort = 0x103;
inline constexpr std::uint16_t kData16Port = 0x104;  // 16-bit registers; its low byte alone with kData8Port
inline constexpr std::uint16_t kData8Port = 0x105;   // 8-bit registers, and the high byte of a 16-bit one
inline constexpr std::uint16_t kMemoryDataPort = 0x107;
inline constexpr std::uint16_t kDelayPort = 0x000;  // absolute

// Registers. 0x00..0x0E act on the selected voice.
namespace reg {
inline constexpr std::uint8_t kVoiceControl = 0x00;   // 8-bit, the bits below
inline constexpr std::uint8_t kFrequency = 0x01;      // 16-bit: samples per frame, 10 fraction bits
inline constexpr std::uint8_t kLoopStartHigh = 0x02;  // 16-bit address words, see addressHigh/addressLow
inline constexpr std::uint8_t kLoopStartLow = 0x03;
inline constexpr std::uint8_t kEndHigh = 0x04;
inline constexpr std::uint8_t kEndLow = 0x05;
inline constexpr std::uint8_t kRampRate = 0x06;   // 8-bit
inline constexpr std::uint8_t kRampStart = 0x07;  // 8-bit
inline constexpr std::uint8_t kRampEnd = 0x08;    // 8-bit
inline constexpr std::uint8_t kVolume = 0x09;     // 16-bit: 12-bit logarithmic volume in bits 15..4
inline constexpr std::uint8_t kPositionHigh = 0x0A;
inline constexpr std::uint8_t kPositionLow = 0x0B;
inline constexpr std::uint8_t kPan = 0x0C;                // 8-bit: 0 full left .. 15 full right
inline constexpr std::uint8_t kRampControl = 0x0D;        // 8-bit
inline constexpr std::uint8_t kActiveVoices = 0x0E;       // 8-bit: kActiveVoicesFixedBits | (voices - 1)
inline constexpr std::uint8_t kDmaControl = 0x41;         // 8-bit
inline constexpr std::uint8_t kMemoryAddressLow = 0x43;   // 16-bit: card-memory address bits 15..0
inline constexpr std::uint8_t kMemoryAddressHigh = 0x44;  // 8-bit: bits 19..16
inline constexpr std::uint8_t kTimerControl = 0x45;       // 8-bit
inline constexpr std::uint8_t kSamplingControl = 0x49;    // 8-bit
inline constexpr std::uint8_t kReset = 0x4C;              // 8-bit, the bits below
}  // namespace reg

// Whether a register takes a 16-bit value at kData16Port.
inline constexpr bool isWideRegister(std::uint8_t r) {
  return (r >= reg::kFrequency && r <= reg::kEndLow) || (r >= reg::kVolume && r <= reg::kPositionLow) ||
         r == reg::kMemoryAddressLow;
}

// Voice control bits.
inline constexpr std::uint8_t kVoiceStopped = 0x01;
inline constexpr std::uint8_t kVoiceStop = 0x02;
inline constexpr std::uint8_t kVoiceLoop = 0x08;
// A stopped voice, as reset and set-up leave it and as the driver stops it.
inline constexpr std::uint8_t kVoiceHalted = kVoiceStopped | kVoiceStop;

// Volume ramp control: ramp stopped.
inline constexpr std::uint8_t kRampHalted = 0x03;

// Reset register bits.
inline constexpr std::uint8_t kResetRun = 0x01;
inline constexpr std::uint8_t kResetOutputEnable = 0x02;
inline constexpr std::uint8_t kResetInterruptEnable = 0x04;

// Mix control bits.
inline constexpr std::uint8_t kMixLineInputOff = 0x01;
inline constexpr std::uint8_t kMixLineOutputOff = 0x02;
inline constexpr std::uint8_t kMixLatchesOn = 0x08;

// Active-voices register: bits 7..6 are always set.
inline constexpr std::uint8_t kActiveVoicesFixedBits = 0xC0;
inline constexpr std::uint32_t kMinVoices = 14;
inline constexpr std::uint32_t kMaxVoices = 32;

// Frames per second times active voices: 14 voices mix at 44100 frames a second.
inline constexpr std::uint32_t kMixClock = 617400;
inline constexpr std::uint32_t kMemorySize = 1u << 20;  // 20-bit card-memory addresses

// Voice addresses: 20 whole-sample bits and 9 fraction bits, written as a
// high word (address bits 19..7) and a low word (bits 6..0 in bits 15..9).
inline constexpr int kAddressFractionBits = 9;
inline constexpr int kFrequencyFractionBits = 10;
inline constexpr std::uint16_t addressHigh(std::uint32_t a) { return static_cast<std::uint16_t>((a >> 7) & 0xFFFF); }
inline constexpr std::uint16_t addressLow(std::uint32_t a) { return static_cast<std::uint16_t>((a << 9) & 0xFFFF); }

}  // namespace retrace::pc::card
