// The show in an SDL2 window with sound. Three threads of ours: the window's
// (this one: events, presentation), the program's (the demo runs there as on
// its own PC) and the timing thread (timer interrupts and sound); SDL's audio
// thread pulls the sound from the ring and reports the device's pace to the
// clock. Each concern has its own file: window.h (window and presentation),
// present_pacer.h, stream_clock.h, program_pacing.h and timer_thread.h (the
// timeline and what follows it), audio_output.h (sound), input.h and
// key_port.h (keys), report.h (the end-of-run report).
#include "frontends/window/realtime.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "core/demo.h"
#include "core/sequence.h"
#include "run/host_setup.h"
#include "frontends/window/sound/audio_output.h"
#include "frontends/window/input.h"
#include "frontends/window/timing/present_pacer.h"
#include "frontends/window/timing/realtime_time.h"
#include "frontends/window/timing/report.h"
#include "frontends/window/sound/serialized_sound.h"
#include "frontends/window/system.h"
#include "frontends/window/window.h"

namespace retrace {

namespace {

using namespace realtime;

// The window's loop until the show has ended: events at once, a picture at
// each display refresh, the overlay over it while it is on. Returns the
// number of frames shown.
std::uint64_t showUntil(Window& window, WindowInput& input, WindowPlayer& player, watch::Controls& controls,
                        PresentPacer& pacer) {
  using Clock = PresentPacer::Clock;
  bool dirty = true;
  std::uint64_t shown = 0;
  watch::ShowReadings readings;
  // Frames shown per second, over the last second or so.
  auto rateFrom = Clock::now();
  std::uint64_t rateFrames = 0;
  double rate = 0;
  while (!player.ended()) {
    auto current = Clock::now();
    // Whole milliseconds, rounded up: a wait rounded down would wake early and poll until the deadline.
    const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(pacer.wakeAt() - current).count();
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, static_cast<int>(std::clamp<long long>(waitMs, 0, 100)))) {
      dirty |= input.handle(e);
      while (SDL_PollEvent(&e)) dirty |= input.handle(e);
      player.tend();
      continue;  // back to waiting: the deadline decides when to draw
    }
    player.tend();
    current = Clock::now();
    if (!pacer.due(current)) continue;

    if (const Frame* f = player.takeNewest()) {
      window.upload(*f);
      readings = f->show;
      dirty = true;
      ++shown;
      ++rateFrames;
    }
    if (current - rateFrom >= std::chrono::seconds(1)) {
      rate = static_cast<double>(rateFrames) / std::chrono::duration<double>(current - rateFrom).count();
      rateFrom = current;
      rateFrames = 0;
    }
    if (controls.overlayShown()) {
      const watch::Status s = controls.status();
      watch::OverlayInfo info;
      info.seconds = s.seconds;
      info.frame = s.frame;
      info.slot = s.slot;
      info.show = readings;
      info.framesPerSecond = rate;
      info.paused = s.paused;
      const watch::OverlayImage image = watch::renderOverlay(watch::overlayLines(info));
      window.setOverlay(&image);
      dirty = true;
    } else {
      window.setOverlay(nullptr);
    }
    if (!dirty) {
      pacer.skip(current);
      continue;
    }
    window.draw();
    const auto before = Clock::now();
    window.present();
    pacer.presented(before, Clock::now());
    dirty = false;
  }
  return shown;
}

}  // namespace

int runRealtime(const Options& options) {
  std::unique_ptr<Window> window = Window::open(options);
  if (!window) return 2;

  // Where every slot begins, for --start, seeks and slot jumps: one quiet run
  // in virtual time (about a fifth of a second).
  const watch::ShowMap map = watch::mapShow(options);

  std::unique_ptr<AudioOutput> audio = options.sound ? openAudio() : nullptr;
  const Uint32 wakeEvent = SDL_RegisterEvents(1);
  auto player = std::make_unique<WindowPlayer>(options, map, audio.get(), [wakeEvent] {
    SDL_Event e{};
    e.type = wakeEvent;
    SDL_PushEvent(&e);
  });
  watch::Controls controls(*player, map);

  // Go: from power-on, or fast-forwarded to --start.
  const std::int64_t startNanos = systemNanos();
  player->startAt(options.start ? map.instantOf(*options.start) : 0, false);

  WindowInput input(controls, *player, *window);
  PresentPacer pacer(window->refreshRate(), window->vsyncCapable(), PresentPacer::Clock::now());
  const std::uint64_t shown = showUntil(*window, input, *player, controls, pacer);
  const std::int64_t endNanos = systemNanos();
  player->stopLive();  // the show has ended: its last run's timer thread stops, its figures are final
  const bool report = timingReportWanted();
  RunReport r;
  if (report) {
    // While the sound device's thread still runs.
    RealtimeTime* time = player->liveTime();
    r.threads = threadFigures(player->demoCpuSeconds(), time ? time->timer().stats().cpuSeconds : 0);
    r.process = processUsage();
  }
  if (audio) audio->close();

  if (report) {
    // The figures of the last run that went live.
    r.wallSeconds = static_cast<double>(endNanos - startNanos) / 1e9;
    if (RealtimeTime* time = player->liveTime()) {
      StreamClock& clock = *player->liveClock();
      r.timelineSeconds = static_cast<double>(clock.now(endNanos)) / 1e12;
      r.timer = time->timer().stats();
      r.program = time->program().stats();
      r.clock = clock.stats();
      r.lead = clock.lead();
      r.escapeLatencyMs = time->keys().escapeLatencyMs();
      if (audio && audio->ring) {
        r.underrunFrames = audio->ring->underrunFrames();
        r.skippedFrames = audio->ring->skippedFrames();
      }
    }
    r.audio = audio.get();
    r.framesShown = shown;
    r.refresh = window->refreshRate();
    r.renderer = window->rendererName();
    r.presentWaits = pacer.presentWaits();
    printTimingReport(r);
  }

  const int status = player->status();
  player.reset();  // every run's threads end here
  if (audio) audio->close();
  audio.reset();
  window.reset();
  SDL_Quit();
  return status;
}

}  // namespace retrace
