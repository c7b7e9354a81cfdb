// A port bus with emulated sound cards, a MusicState and its work area.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "module_builder.h"
#include "music/engine.h"
#include "pc/port_bus.h"
#include "pc/sound_card.h"

namespace retrace::music::testing {

// Port I/O that also records every register write the driver makes.
class RecordingPorts final : public PortIo {
 public:
  explicit RecordingPorts(pc::PortBus& bus) : bus_(bus) {}
  struct Write {
    std::uint16_t base;
    std::uint8_t voice, reg;
    std::uint16_t value;
    bool wide;
    friend bool operator==(const Write&, const Write&) = default;
  };
  std::uint8_t in8(std::uint16_t port) override {
    if (port == 0) ++delayReads;
    return bus_.read8(port);
  }
  void out8(std::uint16_t port, std::uint8_t value) override {
    // Keeps bit 8 and the low four bits as the offset: port 0x325 is offset 0x105 of the card at
    // 0x220.
    const std::uint16_t offset = port & 0x10F, base = static_cast<std::uint16_t>(port - offset);
    // The voice and register selects are remembered, since a data write carries neither. One pair
    // serves all the cards.
    if (offset == 0x102) voice_ = value;
    if (offset == 0x103) reg_ = value;
    if (offset == 0x105) writes.push_back({base, voice_, reg_, value, false});
    if (offset == 0x000) mixWrites.push_back(value);
    bus_.write8(port, value);
  }
  void out16(std::uint16_t port, std::uint16_t value) override {
    const std::uint16_t offset = port & 0x10F, base = static_cast<std::uint16_t>(port - offset);
    if (offset == 0x104) writes.push_back({base, voice_, reg_, value, true});
    bus_.write16(port, value);
  }
  // The remembered selection stays, because the cards are not told of the clearing and go on with
  // theirs.
  void clear() {
    writes.clear();
    mixWrites.clear();
    delayReads = 0;
  }
  std::vector<Write> writes;
  std::vector<std::uint8_t> mixWrites;
  int delayReads = 0;

 private:
  pc::PortBus& bus_;
  std::uint8_t voice_ = 0, reg_ = 0;
};

struct MusicRig {
  explicit MusicRig(std::vector<std::uint16_t> cardBases = {0x220}) {
    for (std::uint16_t base : cardBases) {
      cards.push_back(std::make_unique<pc::SoundCard>(base));
      cards.back()->attachTo(*bus);
    }
  }
  bool load(const std::vector<std::uint8_t>& module, std::uint32_t workSize = kWorkAreaSize) {
    moduleBytes = module;
    // Zeroed so that nothing of an earlier module remains when a test loads a second one.
    workArea.assign(workSize, 0);
    const bool ok = startMusicOn(io, music, workArea.data(), workSize, moduleBytes);
    // Runs after a failed start too; the caller learns of that from the result.
    resetPlayerPosition(music);
    return ok;
  }
  bool load(const TestModule& module) { return load(module.build()); }
  // One timer interrupt.
  void interrupt() { musicStep(io, music); }
  // Runs interrupts until the next player tick has been played (the first call plays row 0).
  void nextTick() {
    // Steps before testing, because the count is already 0 when the last tick has just been
    // played, and a test first would end at once.
    do {
      musicStep(io, music);
    } while (music.player.interruptCount != 0);
  }
  ChannelState& channel(int c) { return music.channels[static_cast<std::size_t>(c)]; }
  pc::SoundCard& card(int i = 0) { return *cards[static_cast<std::size_t>(i)]; }

  std::unique_ptr<pc::PortBus> bus = std::make_unique<pc::PortBus>();
  std::vector<std::unique_ptr<pc::SoundCard>> cards;
  // Holds a reference to the bus, so the bus must be declared above it and be built first.
  RecordingPorts io{*bus};
  MusicState music;
  std::vector<std::uint8_t> workArea;
  std::vector<std::uint8_t> moduleBytes;
};

}  // namespace retrace::music::testing
