// The sound device: SDL's audio thread pulls the sound from the ring and
// reports the device's pace to the clock; an underrun after the first second
// lengthens the clock's lead a little.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "host/realtime/audio_ring.h"
#include "host/realtime/stream_clock.h"

namespace retrace::realtime {

struct AudioOutput {
  SDL_AudioDeviceID device = 0;
  SDL_AudioSpec obtained{};
  std::string driver;
  AudioRing ring;
  StreamClock* clock = nullptr;
  std::atomic<bool> running{false};
  std::atomic<std::int64_t> startNanos{0};
  std::atomic<std::uint64_t> underrunEvents{0};
  std::atomic<std::uint64_t> callbacks{0};

  AudioOutput();
  ~AudioOutput();
  // The timeline has started at startNanos: the device begins to play.
  void start(std::int64_t startNanos);
  // The device stops for good.
  void close();
};

// Opens the sound device, or explains in one line why the show runs silent
// (null then).
std::unique_ptr<AudioOutput> openAudio(StreamClock& clock);

}  // namespace retrace::realtime
