/*
 * Plays the ring's sound through SDL and keeps the stream clock informed of the device's progress.
 * openAudio returns a device that is still paused, with the clock's lead already set from the
 * buffer size SDL granted. start then stores the start instant and the running flag before
 * unpausing, so the first callback that plays sound finds both in place.
 */
#include "host/realtime/audio_output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/realtime/system.h"
#include "host/realtime/timer_thread.h"

namespace retrace::realtime {

namespace {

constexpr std::size_t kRingFrames = 16384;                  // 0.37 s
constexpr pc::Picos kLeadMargin = 4'000'000'000;            // 4 ms beyond one device buffer
constexpr pc::Picos kLeadStep = 1'000'000'000;              // grown by 1 ms at an underrun...
constexpr pc::Picos kMaxLead = 40'000'000'000;              // ...up to 40 ms
constexpr std::int64_t kUnderrunGraceNanos = 1'000'000'000;  // start-up underruns do not count

void SDLCALL audioCallback(void* user, Uint8* stream, int len) {
  auto& out = *static_cast<AudioOutput*>(user);
  if (!out.running.load()) {
    std::memset(stream, 0, static_cast<std::size_t>(len));
    return;
  }
  // Taken before the ring is read, so the time spent copying does not shift the instant reported
  // to the clock.
  const std::int64_t t = systemNanos();
  // A frame is two 16-bit samples, 4 bytes: 1024 bytes make 256 frames.
  const std::size_t frames = static_cast<std::size_t>(len) / 4;
  const AudioRing::Read read = out.ring.read(reinterpret_cast<std::int16_t*>(stream), frames);
  out.clock->deviceConsumed(read.position, t);
  out.callbacks.fetch_add(1, std::memory_order_relaxed);
  if (read.missing > 0 && t - out.startNanos.load() > kUnderrunGraceNanos) {
    out.underrunEvents.fetch_add(1, std::memory_order_relaxed);
    const pc::Picos lead = out.clock->lead();
    // From a 256-frame buffer the lead starts near 9.8 ms (5.8 + 4); one underrun makes it 10.8.
    if (lead < kMaxLead) out.clock->setLead(std::min(kMaxLead, lead + kLeadStep));
  }
}

void warnSilent() {
  std::fprintf(stderr, "retrace: warning: no audio device (%s); the show plays silent at the same pace\n",
               SDL_GetError());
}

}  // namespace

AudioOutput::AudioOutput() : ring(kRingFrames) {}

AudioOutput::~AudioOutput() { close(); }

void AudioOutput::start(std::int64_t at) {
  startNanos.store(at);
  running.store(true);
  SDL_PauseAudioDevice(device, 0);
}

void AudioOutput::close() {
  // SDL never hands out device 0, so the destructor may follow an explicit close.
  if (device == 0) return;
  // Returns only once the callback has finished, so the ring and this object can be destroyed
  // afterwards.
  SDL_CloseAudioDevice(device);
  device = 0;
  running.store(false);
}

std::unique_ptr<AudioOutput> openAudio(StreamClock& clock) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    warnSilent();
    return nullptr;
  }
  auto out = std::make_unique<AudioOutput>();
  out->clock = &clock;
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
  // Only the buffer size may differ from the request; SDL converts the rest, so the callback's
  // 4-byte frames hold.
  out->device = SDL_OpenAudioDevice(nullptr, 0, &want, &out->obtained, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (out->device == 0) {
    warnSilent();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  const pc::Picos buffer = clock.framesToPicos(out->obtained.samples);
  clock.setLead(buffer + kLeadMargin);
  out->ring.setCatchUpLead(static_cast<std::size_t>(clock.picosToFrames(buffer + kLeadMargin)));
  return out;
}

}  // namespace retrace::realtime
