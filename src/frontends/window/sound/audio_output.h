// The sound device: SDL's audio thread takes the show's sound from the
// listener's clock (listener_clock.h), which the device's reads move on. The
// device opens once, plays the whole session (every run of the show goes
// through the same clock) and closes once.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "frontends/window/timing/listener_clock.h"
#include "pc/machine.h"

namespace retrace::realtime {

class AudioOutput {
 public:
  // Opens the sound device, or says in one line why the show runs silent (null then).
  static std::unique_ptr<AudioOutput> open();
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // The device plays from this clock from now on.
  void play(ListenerClock& clock);
  // How far ahead of what is heard the sound must be mixed: a device buffer and a margin.
  pc::Picos lead() const;
  // The most the lead may grow to: a key is heard at most 50 ms after it is pressed
  // (the lead, then the device's buffer).
  pc::Picos maxLead() const;

  // m: the sound goes on, unheard.
  void setMuted(bool muted) { muted_.store(muted); }
  bool muted() const { return muted_.load(); }

  const std::string& driver() const { return driver_; }
  const SDL_AudioSpec& obtained() const { return obtained_; }

 private:
  AudioOutput() = default;
  static void SDLCALL callback(void* user, Uint8* stream, int len);

  SDL_AudioDeviceID device_ = 0;
  SDL_AudioSpec obtained_{};
  std::string driver_;
  ListenerClock* clock_ = nullptr;  // under the device's lock
  std::atomic<bool> muted_{false};
};

}  // namespace retrace::realtime
