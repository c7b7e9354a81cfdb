#include "frontends/window/sound/audio_output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frontends/window/system.h"
#include "frontends/window/timing/timer_thread.h"

namespace retrace::realtime {

namespace {

constexpr pc::Picos kLeadMargin = 4'000'000'000;            // 4 ms beyond one device buffer
constexpr pc::Picos kLeadStep = 1'000'000'000;              // grown by 1 ms at an underrun...
constexpr pc::Picos kMaxLead = 40'000'000'000;              // ...up to 40 ms
constexpr std::int64_t kUnderrunGraceNanos = 1'000'000'000;  // start-up underruns do not count

void SDLCALL audioCallback(void* user, Uint8* stream, int len) {
  static_cast<AudioOutput*>(user)->fill(reinterpret_cast<std::int16_t*>(stream), static_cast<std::size_t>(len) / 4);
}

void warnSilent() {
  std::fprintf(stderr, "retrace: warning: no audio device (%s); the show plays silent at the same pace\n",
               SDL_GetError());
}

}  // namespace

AudioOutput::~AudioOutput() { close(); }

void AudioOutput::fill(std::int16_t* samples, std::size_t frames) {
  constexpr auto kFade = static_cast<std::int32_t>(kFadeFrames);
  std::memset(samples, 0, frames * 4);
  if (!running.load()) return;
  if (!ring) {
    // What the stopped run had made for the next few milliseconds, fading to nothing.
    const std::size_t n = std::min(frames, fadeOut.size() / 2 - fadeOutDone);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t k = fadeOutDone + i;
      const auto gain = kFade - static_cast<std::int32_t>(k);
      for (int c = 0; c < 2; ++c) samples[i * 2 + c] = static_cast<std::int16_t>(fadeOut[k * 2 + c] * gain / kFade);
    }
    fadeOutDone += n;
    return;
  }
  const std::int64_t t = systemNanos();
  const AudioRing::Read read = ring->read(samples, frames);
  clock->deviceConsumed(read.position, t);
  callbacks.fetch_add(1, std::memory_order_relaxed);
  // A run's first few milliseconds fade in.
  for (std::size_t i = 0; i < frames && read.position + i < kFadeFrames; ++i) {
    const auto gain = static_cast<std::int32_t>(read.position + i);
    for (int c = 0; c < 2; ++c) samples[i * 2 + c] = static_cast<std::int16_t>(samples[i * 2 + c] * gain / kFade);
  }
  if (read.missing > 0 && t - startNanos.load() > kUnderrunGraceNanos) {
    underrunEvents.fetch_add(1, std::memory_order_relaxed);
    const pc::Picos current = clock->lead();
    if (current < kMaxLead) {
      clock->setLead(std::min(kMaxLead, current + kLeadStep));
      lead.store(clock->lead());
    }
  }
}

void AudioOutput::attach(AudioRing* newRing, StreamClock* newClock, std::int64_t at) {
  newClock->setLead(lead.load());
  newRing->setCatchUpLead(catchUpLead);
  SDL_LockAudioDevice(device);
  ring = newRing;
  clock = newClock;
  fadeOut.clear();
  fadeOutDone = 0;
  startNanos.store(at);
  SDL_UnlockAudioDevice(device);
  if (!running.exchange(true) && device != 0) SDL_PauseAudioDevice(device, 0);
}

void AudioOutput::detach() {
  SDL_LockAudioDevice(device);
  if (ring) {
    fadeOut.assign(kFadeFrames * 2, 0);
    ring->read(fadeOut.data(), kFadeFrames);
    fadeOutDone = 0;
  }
  ring = nullptr;
  clock = nullptr;
  SDL_UnlockAudioDevice(device);
}

void AudioOutput::close() {
  running.store(false);
  if (device == 0) return;
  SDL_CloseAudioDevice(device);
  device = 0;
  running.store(false);
}

std::unique_ptr<AudioOutput> openAudio() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    warnSilent();
    return nullptr;
  }
  auto out = std::make_unique<AudioOutput>();
  const char* driver = SDL_GetCurrentAudioDriver();
  out->driver = driver ? driver : "?";
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(kAudioRate);
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  // Drivers without a device clock pace themselves with whole-millisecond
  // sleeps of one buffer each: a large buffer keeps their rounding small
  // (1024 frames: 23 ms for 23.2, 1% fast). SDL wants powers of two here.
  want.samples = (out->driver == "dummy" || out->driver == "disk") ? 1024 : 256;
  want.callback = &audioCallback;
  want.userdata = out.get();
  out->device = SDL_OpenAudioDevice(nullptr, 0, &want, &out->obtained, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (out->device == 0) {
    warnSilent();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  const StreamClock rates(kAudioRate);
  const pc::Picos buffer = rates.framesToPicos(out->obtained.samples);
  out->lead.store(buffer + kLeadMargin);
  out->catchUpLead = static_cast<std::size_t>(rates.picosToFrames(buffer + kLeadMargin));
  return out;
}

}  // namespace retrace::realtime
