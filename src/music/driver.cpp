// The sound-card driver: detection, reset and set-up, card memory and the
// voice operations, all through the card's ports.
#include <cstdint>

#include "host/pc/machine.h"
#include "host/pc/port_bus.h"
#include "music/engine.h"

namespace retrace::music {

std::uint8_t MachinePorts::in8(std::uint16_t p) { return machine_.in8(p); }
void MachinePorts::out8(std::uint16_t p, std::uint8_t v) { machine_.out8(p, v); }
void MachinePorts::out16(std::uint16_t p, std::uint16_t v) { machine_.out16(p, v); }

std::uint8_t BusPorts::in8(std::uint16_t p) { return bus_.read8(p); }
void BusPorts::out8(std::uint16_t p, std::uint8_t v) { bus_.write8(p, v); }
void BusPorts::out16(std::uint16_t p, std::uint16_t v) { bus_.write16(p, v); }

namespace {

std::uint16_t basePort(Card card) {
  return static_cast<std::uint16_t>(card.driver.cardTable[card.driver.currentCard & 3]);
}

std::uint16_t at(Card card, std::uint16_t offset) { return static_cast<std::uint16_t>(basePort(card) + offset); }

void writeAddress(Card card, std::uint8_t voice, std::uint8_t highReg, std::uint32_t address) {
  selectVoice(card, voice);
  writeReg16(card, highReg, addressHigh(address));
  ioDelay(card);
  writeReg16(card, static_cast<std::uint8_t>(highReg + 1), addressLow(address));
}

}  // namespace

void ioDelay(Card card) {
  for (int i = 0; i < 7; ++i) (void)card.io.in8(0);
}

void writeReg8(Card card, std::uint8_t reg, std::uint8_t value) {
  card.io.out8(at(card, port::kRegisterSelect), reg);
  card.io.out8(at(card, port::kData8), value);
}

void writeReg16(Card card, std::uint8_t reg, std::uint16_t value) {
  card.io.out8(at(card, port::kRegisterSelect), reg);
  card.io.out16(at(card, port::kData16), value);
}

void selectVoice(Card card, std::uint8_t voice) {
  for (int i = 0; i < 3; ++i) card.io.out8(at(card, port::kVoiceSelect), voice);
  ioDelay(card);
}

void setMixControl(Card card, std::uint8_t value) { card.io.out8(at(card, port::kMixControl), value); }

void writeDram(Card card, std::uint32_t address, std::uint8_t value) {
  writeReg16(card, 0x43, static_cast<std::uint16_t>(address & 0xFFFF));
  writeReg8(card, 0x44, static_cast<std::uint8_t>((address >> 16) & 0x0F));
  card.io.out8(at(card, port::kDramData), value);
}

std::uint8_t readDram(Card card, std::uint32_t address) {
  writeReg16(card, 0x43, static_cast<std::uint16_t>(address & 0xFFFF));
  writeReg8(card, 0x44, static_cast<std::uint8_t>((address >> 16) & 0x0F));
  return card.io.in8(at(card, port::kDramData));
}

void resetCard(Card card) {
  writeReg8(card, 0x4C, 0);
  ioDelay(card);
  ioDelay(card);
  writeReg8(card, 0x4C, 1);
  ioDelay(card);
  ioDelay(card);
}

void initCard(Card card, std::uint32_t voicesRequested) {
  resetCard(card);
  writeReg8(card, 0x41, 0);
  writeReg8(card, 0x45, 0);
  writeReg8(card, 0x49, 0);
  card.driver.activeVoices = voicesRequested < 14 ? 14 : voicesRequested;
  writeReg8(card, 0x0E, static_cast<std::uint8_t>(0xC0 | ((card.driver.activeVoices - 1) & 0x3F)));
  for (std::uint32_t v = card.driver.activeVoices; v-- > 0;) {
    selectVoice(card, static_cast<std::uint8_t>(v));
    writeReg8(card, 0x00, 3);
    writeReg8(card, 0x0D, 3);
    for (std::uint8_t reg = 0x01; reg <= 0x05; ++reg) writeReg16(card, reg, 0);
    for (std::uint8_t reg = 0x06; reg <= 0x08; ++reg) writeReg8(card, reg, 0);
    for (std::uint8_t reg = 0x09; reg <= 0x0B; ++reg) writeReg16(card, reg, 0);
    writeReg8(card, 0x0C, 7);
  }
  writeReg8(card, 0x4C, 7);
  setMixControl(card, 9);
}

int detectCards(Card card) {
  CardDriver& d = card.driver;
  for (std::uint16_t candidate = 0x210; candidate <= 0x270 && d.cardCount < d.cardTable.size(); candidate += 0x10) {
    d.cardTable[d.cardCount] = candidate;
    d.currentCard = d.cardCount;
    resetCard(card);
    writeDram(card, 0, 0xAA);
    writeDram(card, 0x100, 0x55);
    if (readDram(card, 0) == 0xAA) ++d.cardCount;
  }
  if (d.cardCount < d.cardTable.size()) d.cardTable[d.cardCount] = 0;
  d.currentCard = 0;
  return d.cardCount >= 1 ? 0 : -1;
}

void useFallbackCard(Card card) {
  card.driver.cardCount = 1;
  card.driver.cardTable[0] = kFallbackCardBase;
}

void stopVoice(Card card, std::uint8_t voice) {
  selectVoice(card, voice);
  writeReg8(card, 0x00, 3);
}

void setVoicePosition(Card card, std::uint8_t voice, std::uint32_t address) { writeAddress(card, voice, 0x0A, address); }
void setVoiceLoopStart(Card card, std::uint8_t voice, std::uint32_t address) { writeAddress(card, voice, 0x02, address); }
void setVoiceEnd(Card card, std::uint8_t voice, std::uint32_t address) { writeAddress(card, voice, 0x04, address); }

void setVoiceVolume(Card card, std::uint8_t voice, std::uint8_t volume) {
  selectVoice(card, voice);
  writeReg16(card, 0x09, static_cast<std::uint16_t>(cardVolumeTable[volume] * 16));
}

void setVoiceFrequency(Card card, std::uint8_t voice, std::uint32_t rate) {
  selectVoice(card, voice);
  writeReg16(card, 0x01, frequencyRegister(rate, card.driver.activeVoices));
}

void setVoicePan(Card card, std::uint8_t voice, std::uint8_t pan) {
  selectVoice(card, voice);
  writeReg8(card, 0x0C, pan);
}

void startVoice(Card card, std::uint8_t voice, std::uint8_t loopMode) {
  selectVoice(card, voice);
  writeReg8(card, 0x00, static_cast<std::uint8_t>(loopMode * 4));
}

}  // namespace retrace::music
