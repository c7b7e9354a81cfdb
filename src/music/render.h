// Offline rendering of a module through the loader, the player and one
// emulated sound card, at the demo's interrupt rate: audio is rendered up to
// each interrupt's instant before the interrupt runs, so every register
// write lands on its exact frame. Used by the modrender tool and the tests.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "music/engine.h"
#include "music/music.h"
#include "pc/machine.h"
#include "pc/port_bus.h"
#include "pc/sound_card.h"

namespace retrace::music {

// Room for the tables of large outside modules (the demo's own work area is 1 MiB);
// the samples are still limited to the card's 1 MiB.
inline constexpr std::uint32_t kRendererWorkAreaSize = 4u << 20;

// Takes the rendered audio, 16-bit stereo frames, in order.
class AudioSink {
 public:
  virtual void write(std::span<const std::int16_t> stereo) = 0;

 protected:
  ~AudioSink() = default;
};

class ModuleRenderer {
 public:
  explicit ModuleRenderer(std::uint32_t rate = pc::kAudioRate);
  ~ModuleRenderer();

  // Loads the module onto the card (detected at 0x220) and resets the
  // player; false with the loader's message when the module is bad.
  bool load(std::span<const std::uint8_t> module);
  const std::string& error() const { return music_.loader.error; }

  // A player tick was played: order, row and tick of that tick.
  struct TickInfo {
    std::uint8_t order = 0, row = 0, tick = 0;
  };
  // Runs one timer interrupt. The audio up to its instant goes to the sink
  // before the interrupt touches the card, so every register write lands on
  // its exact frame; between ticks it collects and goes out in one block (at
  // the next tick or at flush). Returns true when it played a tick.
  bool runInterrupt(TickInfo* info = nullptr);
  // The same, with the audio up to the interrupt's instant appended to out.
  bool runInterrupt(std::vector<std::int16_t>& out, TickInfo* info = nullptr);
  void setSink(AudioSink* sink) { sink_ = sink; }
  // Sends the audio up to the instant of the last interrupt run.
  void flush();
  // The song has come back to a row it played before (outside a pattern loop) this many times.
  std::uint32_t songLoops() const { return songLoops_; }
  std::uint64_t interrupts() const { return interrupts_; }
  std::uint64_t framesRendered() const { return frames_; }
  // Samples (left and right counted apart) beyond 16 bits, clipped to them so
  // far, and the seconds of the audio that hold at least one.
  std::uint64_t clippedSamples() const { return clippedSamples_; }
  std::uint64_t clippedSeconds() const { return clippedSeconds_; }
  std::uint32_t rate() const { return rate_; }

  MusicState& music() { return music_; }
  pc::SoundCard& card() { return *card_; }

 private:
  void noteClipping(std::size_t n);

  std::uint32_t rate_;
  std::unique_ptr<pc::PortBus> bus_;
  std::unique_ptr<pc::SoundCard> card_;
  class FlushingPorts;
  std::unique_ptr<FlushingPorts> io_;
  MusicState music_;
  // Left uninitialised: the loader writes every byte it and the player read,
  // and the pages a small module never needs are never touched.
  std::unique_ptr<std::uint8_t[]> workArea_;
  std::vector<std::int32_t> mix_;
  std::vector<std::int16_t> pcm_;
  AudioSink* sink_ = nullptr;
  std::uint64_t interrupts_ = 0;
  std::uint64_t frames_ = 0;  // rendered and sent
  std::uint64_t until_ = 0;   // frames before the last interrupt's instant
  std::uint32_t songLoops_ = 0;
  std::uint64_t clippedSamples_ = 0, clippedSeconds_ = 0;
  std::uint64_t lastClippedSecond_ = ~std::uint64_t{0};
  TickInfo playing_;               // the row the last row tick played
  std::bitset<256 * 64> visited_;  // rows played since the last song loop
};

}  // namespace retrace::music
