// The sound device: SDL's audio thread pulls the sound from the ring of the
// run of the show that is playing and reports the device's pace to that
// run's clock; an underrun after the first second lengthens the clock's lead
// a little. Runs come and go (a seek starts a fresh one): the device stays
// open, fades out what it played when a run stops and fades the next one in,
// so a seek never clicks.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frontends/window/sound/audio_ring.h"
#include "frontends/window/timing/stream_clock.h"

namespace retrace::realtime {

struct AudioOutput {
  static constexpr std::size_t kRingFrames = 16384;  // 0.37 s
  static constexpr std::size_t kFadeFrames = 220;    // 5 ms, in and out

  SDL_AudioDeviceID device = 0;
  SDL_AudioSpec obtained{};
  std::string driver;
  std::atomic<bool> running{false};
  std::atomic<std::int64_t> startNanos{0};
  std::atomic<std::uint64_t> underrunEvents{0};
  std::atomic<std::uint64_t> callbacks{0};
  // From the device's buffer: every run's clock lead and ring catch-up.
  std::atomic<pc::Picos> lead{0};
  std::size_t catchUpLead = 0;

  // The playing run's sound, and what is left of the one before it (under the device's lock).
  AudioRing* ring = nullptr;
  StreamClock* clock = nullptr;
  std::vector<std::int16_t> fadeOut;
  std::size_t fadeOutDone = 0;

  AudioOutput() = default;
  ~AudioOutput();
  // A run's timeline starts at startNanos: its clock and ring take the
  // device's lead, and the device plays that ring from its frame 0, faded in.
  void attach(AudioRing* ring, StreamClock* clock, std::int64_t startNanos);
  // The playing run stops: a few milliseconds of it fade out, then silence.
  void detach();
  // The device stops for good.
  void close();
  // The device's callback: its next frames of 16-bit stereo.
  void fill(std::int16_t* samples, std::size_t frames);
};

// Opens the sound device, or explains in one line why the show runs silent
// (null then).
std::unique_ptr<AudioOutput> openAudio();

}  // namespace retrace::realtime
