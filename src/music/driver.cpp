// The sound-card driver: detection, reset and set-up, card memory and the
// voice operations, all through the card's ports.
#include <cstdint>

#include "music/engine.h"
#include "pc/machine.h"
#include "pc/port_bus.h"

namespace retrace::music {

std::uint8_t MachinePorts::in8(std::uint16_t p) { return machine_.in8(p); }
void MachinePorts::out8(std::uint16_t p, std::uint8_t v) { machine_.out8(p, v); }
void MachinePorts::out16(std::uint16_t p, std::uint16_t v) { machine_.out16(p, v); }

std::uint8_t BusPorts::in8(std::uint16_t p) { return bus_.read8(p); }
void BusPorts::out8(std::uint16_t p, std::uint8_t v) { bus_.write8(p, v); }
void BusPorts::out16(std::uint16_t p, std::uint16_t v) { bus_.write16(p, v); }

namespace {

using namespace pc::card;

std::uint16_t at(Card card, std::uint16_t offset) { return static_cast<std::uint16_t>(card.base + offset); }

// Writes a voice address as two 16-bit halves. The low half goes to register highReg + 1, so this
// works only for register pairs numbered in that order. The voice stays selected afterwards.
void writeAddress(Card card, std::uint8_t voice, std::uint8_t highReg, std::uint32_t address) {
  selectVoice(card, voice);
  writeReg16(card, highReg, addressHigh(address));
  ioDelay(card);
  writeReg16(card, static_cast<std::uint8_t>(highReg + 1), addressLow(address));
}

// Splits a 20-bit address: 0x12345 gives 0x2345 in the low register and 0x01 in the high one.
// Higher bits are dropped, so 0x100000 addresses byte 0.
void setMemoryAddress(Card card, std::uint32_t address) {
  writeReg16(card, reg::kMemoryAddressLow, static_cast<std::uint16_t>(address & 0xFFFF));
  writeReg8(card, reg::kMemoryAddressHigh, static_cast<std::uint8_t>((address >> 16) & 0x0F));
}

}  // namespace

void ioDelay(Card card) {
  // The values read are thrown away; only the time the seven port reads take matters.
  for (int i = 0; i < 7; ++i) (void)card.io.in8(kDelayPort);
}

// Register access takes two steps, select and then data, so nothing else may select a register on
// this card in between.
void writeReg8(Card card, std::uint8_t reg, std::uint8_t value) {
  card.io.out8(at(card, kRegisterSelectPort), reg);
  card.io.out8(at(card, kData8Port), value);
}

void writeReg16(Card card, std::uint8_t reg, std::uint16_t value) {
  card.io.out8(at(card, kRegisterSelectPort), reg);
  card.io.out16(at(card, kData16Port), value);
}

// Voice registers act on the voice selected last, which is why each voice operation below starts
// here.
void selectVoice(Card card, std::uint8_t voice) {
  for (int i = 0; i < 3; ++i) card.io.out8(at(card, kVoiceSelectPort), voice);
  ioDelay(card);
}

void setMixControl(Card card, std::uint8_t value) { card.io.out8(at(card, kMixControlPort), value); }

// Sets the full address for each byte, so calls may come in any order and don't rely on an earlier
// one.
void writeDram(Card card, std::uint32_t address, std::uint8_t value) {
  setMemoryAddress(card, address);
  card.io.out8(at(card, kMemoryDataPort), value);
}

std::uint8_t readDram(Card card, std::uint32_t address) {
  setMemoryAddress(card, address);
  return card.io.in8(at(card, kMemoryDataPort));
}

// Holds the card in reset for two delays, then releases it and waits two more before anyone
// touches its registers. Outputs and interrupts are not enabled here; initCard() does that last.
void resetCard(Card card) {
  writeReg8(card, reg::kReset, 0);
  ioDelay(card);
  ioDelay(card);
  writeReg8(card, reg::kReset, kResetRun);
  ioDelay(card);
  ioDelay(card);
}

void initCard(Card card, std::uint32_t voicesRequested) {
  resetCard(card);
  writeReg8(card, reg::kDmaControl, 0);
  writeReg8(card, reg::kTimerControl, 0);
  writeReg8(card, reg::kSamplingControl, 0);
  // Requests below kMinVoices are raised to it. The count is kept because setVoiceFrequency()
  // computes its register value from it, so initCard() must come first.
  card.driver.activeVoices = voicesRequested < kMinVoices ? kMinVoices : voicesRequested;
  // The register holds the count less one in its low six bits: 32 voices are written as 31.
  writeReg8(card, reg::kActiveVoices,
            static_cast<std::uint8_t>(kActiveVoicesFixedBits | ((card.driver.activeVoices - 1) & 0x3F)));
  // Testing before decrementing lets the unsigned index run from activeVoices - 1 down to 0
  // without wrapping.
  for (std::uint32_t v = card.driver.activeVoices; v-- > 0;) {
    selectVoice(card, static_cast<std::uint8_t>(v));
    // Voice and ramp are halted first, so neither moves while its registers are cleared.
    writeReg8(card, reg::kVoiceControl, kVoiceHalted);
    writeReg8(card, reg::kRampControl, kRampHalted);
    for (std::uint8_t r : {reg::kFrequency, reg::kLoopStartHigh, reg::kLoopStartLow, reg::kEndHigh, reg::kEndLow})
      writeReg16(card, r, 0);
    for (std::uint8_t r : {reg::kRampRate, reg::kRampStart, reg::kRampEnd}) writeReg8(card, r, 0);
    for (std::uint8_t r : {reg::kVolume, reg::kPositionHigh, reg::kPositionLow}) writeReg16(card, r, 0);
    writeReg8(card, reg::kPan, 7);
  }
  // Output and interrupts come on only now, with the active voices halted and at volume 0.
  writeReg8(card, reg::kReset, kResetRun | kResetOutputEnable | kResetInterruptEnable);
  setMixControl(card, kMixLineInputOff | kMixLatchesOn);
}

// Probes the seven bases from 0x210 to 0x270 until the table is full, adding to the cardCount
// passed in. Each probe resets the card and overwrites memory bytes 0 and 0x100. Returns 0 if the
// table holds a card, else -1.
int detectCards(PortIo& io, CardDriver& d) {
  for (std::uint16_t candidate = 0x210; candidate <= 0x270 && d.cardCount < d.cardTable.size(); candidate += 0x10) {
    // The candidate takes the next free entry and stays there only when it answers.
    d.cardTable[d.cardCount] = candidate;
    const Card card{io, candidate, d};
    resetCard(card);
    writeDram(card, 0, 0xAA);
    // A second value elsewhere tells memory from a port that merely echoes the last byte written:
    // the echo would read back 0x55, not 0xAA.
    writeDram(card, 0x100, 0x55);
    if (readDram(card, 0) == 0xAA) ++d.cardCount;
  }
  // Clears the last candidate that didn't answer. If only 0x220 answers, entry 0 keeps it and
  // entry 1, left at 0x270, becomes 0.
  if (d.cardCount < d.cardTable.size()) d.cardTable[d.cardCount] = 0;
  return d.cardCount >= 1 ? 0 : -1;
}

// Fills in the table as if one card had been found, without probing; any later entries stay as
// they were.
void useFallbackCard(CardDriver& driver) {
  driver.cardCount = 1;
  driver.cardTable[0] = kFallbackCardBase;
}

void stopVoice(Card card, std::uint8_t voice) {
  selectVoice(card, voice);
  writeReg8(card, reg::kVoiceControl, kVoiceHalted);
}

void setVoicePosition(Card card, std::uint8_t voice, std::uint32_t address) {
  writeAddress(card, voice, reg::kPositionHigh, address);
}
void setVoiceLoopStart(Card card, std::uint8_t voice, std::uint32_t address) {
  writeAddress(card, voice, reg::kLoopStartHigh, address);
}
void setVoiceEnd(Card card, std::uint8_t voice, std::uint32_t address) {
  writeAddress(card, voice, reg::kEndHigh, address);
}

void setVoiceVolume(Card card, std::uint8_t voice, std::uint8_t volume) {
  selectVoice(card, voice);
  // Times 16 moves the table's value up four bits: 0x123 becomes 0x1230.
  writeReg16(card, reg::kVolume, static_cast<std::uint16_t>(cardVolumeTable[volume] * 16));
}

void setVoiceFrequency(Card card, std::uint8_t voice, std::uint32_t rate) {
  selectVoice(card, voice);
  writeReg16(card, reg::kFrequency, frequencyRegister(rate, card.driver.activeVoices));
}

void setVoicePan(Card card, std::uint8_t voice, std::uint8_t pan) {
  selectVoice(card, voice);
  writeReg8(card, reg::kPan, pan);
}

// Loop mode 2 (looped) sets the loop bit; 0 plays once.
void startVoice(Card card, std::uint8_t voice, std::uint8_t loopMode) {
  selectVoice(card, voice);
  // Mode 2 gives 8, which is bit 3. The whole register is replaced, so the halt value from
  // stopVoice() goes too; position, loop start and end should be set before this.
  writeReg8(card, reg::kVoiceControl, static_cast<std::uint8_t>(loopMode * 4));
}

}  // namespace retrace::music
