#include "frontends/window/sound/audio_output.h"

#include <cstdio>
#include <cstring>

#include "frontends/window/system.h"

namespace retrace::realtime {

namespace {

// Beyond one device buffer: a frame of the show, computed once the clock has
// let the program on, and the wake-up of the program's thread.
constexpr pc::Picos kLeadMargin = 20'000'000'000;  // 20 ms
constexpr pc::Picos kKeyToSound = 50'000'000'000;  // 50 ms

void warnSilent() {
  std::fprintf(stderr, "retrace: warning: no audio device (%s); the show plays silent at the same pace\n",
               SDL_GetError());
}

}  // namespace

void SDLCALL AudioOutput::callback(void* user, Uint8* stream, int len) {
  auto* self = static_cast<AudioOutput*>(user);
  auto* samples = reinterpret_cast<std::int16_t*>(stream);
  const auto frames = static_cast<std::size_t>(len) / 4;
  if (!self->clock_) {
    std::memset(stream, 0, static_cast<std::size_t>(len));
    return;
  }
  self->clock_->read(samples, frames, systemNanos());
  if (self->muted_.load()) std::memset(stream, 0, static_cast<std::size_t>(len));
}

AudioOutput::~AudioOutput() {
  if (device_ == 0) return;
  SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void AudioOutput::play(ListenerClock& clock) {
  SDL_LockAudioDevice(device_);
  clock_ = &clock;
  SDL_UnlockAudioDevice(device_);
  SDL_PauseAudioDevice(device_, 0);
}

pc::Picos AudioOutput::lead() const {
  return static_cast<pc::Picos>(obtained_.samples) * pc::kPicosPerSecond / ListenerClock::kRate + kLeadMargin;
}

pc::Picos AudioOutput::maxLead() const {
  return kKeyToSound - static_cast<pc::Picos>(obtained_.samples) * pc::kPicosPerSecond / ListenerClock::kRate;
}

std::unique_ptr<AudioOutput> AudioOutput::open() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    warnSilent();
    return nullptr;
  }
  std::unique_ptr<AudioOutput> out(new AudioOutput);
  const char* driver = SDL_GetCurrentAudioDriver();
  out->driver_ = driver ? driver : "?";
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(ListenerClock::kRate);
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  // Drivers without a device clock pace themselves with whole-millisecond
  // sleeps of one buffer each: a large buffer keeps their rounding small.
  // SDL wants powers of two here.
  want.samples = (out->driver_ == "dummy" || out->driver_ == "disk") ? 1024 : out->driver_ == "pulseaudio" ? 512 : 256;
  want.callback = &AudioOutput::callback;
  want.userdata = out.get();
  // The show's own rate and format, or none: the clock counts the device's frames as show samples.
  out->device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &out->obtained_, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (out->device_ == 0) {
    warnSilent();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  return out;
}

}  // namespace retrace::realtime
