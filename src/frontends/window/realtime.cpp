// The show in an SDL2 window with sound. Two threads of ours: the window's
// (this one: events, presentation) and the show's, which runs the demo in
// virtual time on the shared pacing model, paced by the listener's clock
// (listener_clock.h); SDL's audio thread plays the sound from that clock and
// moves it on. Each concern has its own file: window.h (window and
// presentation), present_pacer.h, watch_player.h (the runs of the show),
// audio_output.h (sound), input.h (keys, pointer), report.h (the report).
#include "frontends/window/realtime.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "assets/assets.h"
#include "frontends/window/input.h"
#include "frontends/window/sound/audio_output.h"
#include "frontends/window/system.h"
#include "frontends/window/timing/listener_clock.h"
#include "frontends/window/timing/present_pacer.h"
#include "frontends/window/timing/report.h"
#include "frontends/window/watch_player.h"
#include "frontends/window/window.h"
#include "run/timeline.h"

namespace retrace {

namespace {

using namespace realtime;

// Without a sound device the frames are still made a little ahead of the clock.
constexpr pc::Picos kSilentLead = 20'000'000'000;  // 20 ms

// The window's loop until the show has ended: events at once, a picture at
// each display refresh, the overlay over it while it is on. Returns the
// number of frames shown.
std::uint64_t showUntil(Window& window, WindowInput& input, WindowPlayer& player, watch::Controls& controls,
                        watch::StudyPane& study, PresentPacer& pacer) {
  using Clock = PresentPacer::Clock;
  bool dirty = true;
  std::uint64_t shown = 0;
  watch::ShowReadings readings;
  std::string title;
  // Frames shown per second, over the last second or so.
  auto rateFrom = Clock::now();
  std::uint64_t rateFrames = 0;
  double rate = 0;
  bool studyOn = false, studyFresh = false;
  std::uint64_t refetched = ~0ull;  // the paused frame last shown again for its buffers
  while (!player.ended()) {
    auto current = Clock::now();
    // Whole milliseconds, rounded up: a wait rounded down would wake early and poll until the deadline.
    const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(pacer.wakeAt() - current).count();
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, static_cast<int>(std::clamp<long long>(waitMs, 0, 100)))) {
      dirty |= input.handle(e);
      while (SDL_PollEvent(&e)) dirty |= input.handle(e);
      continue;  // back to waiting: the deadline decides when to draw
    }
    current = Clock::now();
    if (!pacer.due(current)) continue;

    if (const Frame* f = player.takeNewest()) {
      window.upload(*f);
      readings = f->show;
      if (f->study) study.show(f->study);
      dirty = true;
      ++shown;
      ++rateFrames;
    }
    if (current - rateFrom >= std::chrono::seconds(1)) {
      rate = static_cast<double>(rateFrames) / std::chrono::duration<double>(current - rateFrom).count();
      rateFrom = current;
      rateFrames = 0;
    }
    if (std::string now = player.title(); now != title) {
      title = std::move(now);
      window.setTitle(title.c_str());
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
    if (controls.studyShown() != studyOn) {
      // The study layout: the window grows to hold it at the picture's scale
      // where the desktop has room, else the picture shrinks to a scale that fits.
      studyOn = !studyOn;
      studyFresh = studyOn;
      player.wantStudy(studyOn);
      if (studyOn) {
        int w = 0, h = 0;
        window.outputSize(w, h);
        const watch::StudyLayout wanted = watch::StudyLayout::make(std::max(1, std::min(w / 320, h / 240)));
        window.growTo(wanted.width, wanted.height);
      } else {
        window.setStudy(nullptr);
        window.growBack();
      }
      dirty = true;
    }
    if (studyOn && study.frame()) {
      // A paused frame queued before the panels were asked for lacks the
      // scene's buffers: it is shown once more, read whole.
      const watch::StudyFrame& f = *study.frame();
      const watch::Shown s = player.shown();
      if (s.paused && !s.seeking && f.frame == s.frame && f.graphics && f.slot != 0 && f.buffers.empty() &&
          refetched != s.frame) {
        refetched = s.frame;
        player.showFrame(s.frame, s.instant);
      }
      int w = 0, h = 0;
      window.outputSize(w, h);
      study.fit(w, h);
      // Drawn again where it changed; whole the first time after S.
      if (study.redraw() || studyFresh) {
        window.setStudy(&study.image(), studyFresh ? nullptr : &study.changed(), study.layout().picture);
        studyFresh = false;
        dirty = true;
      }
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

  // Where every slot begins, for --start, seeks and slot jumps, and the
  // snapshots seeks resume from: one quiet run in virtual time.
  auto timeline = std::make_unique<run::Timeline>(options);
  const watch::ShowMap& map = timeline->map();

  std::unique_ptr<AudioOutput> audio = options.sound ? AudioOutput::open() : nullptr;
  auto clockOwner = std::make_unique<ListenerClock>(audio != nullptr, audio ? audio->lead() : kSilentLead,
                                                    audio ? audio->maxLead() : kSilentLead);
  ListenerClock& clock = *clockOwner;
  auto playerOwner = std::make_unique<WindowPlayer>(options, *timeline, clock);
  WindowPlayer& player = *playerOwner;
  watch::Controls controls(player, map);
  if (audio) audio->play(clock);

  // Go: from power-on, or to the first frame at --start.
  const std::int64_t startNanos = systemNanos();
  player.begin(options.start ? map.instantOf(*options.start) : 0);

  watch::StudyPane study(map, assets::demoModule(), true, true);  // the window draws the frame itself
  WindowInput input(controls, player, *window, audio.get(), study);
  PresentPacer pacer(window->refreshRate(), window->vsyncCapable(), PresentPacer::Clock::now());
  const std::uint64_t shown = showUntil(*window, input, player, controls, study, pacer);
  const std::int64_t endNanos = systemNanos();
  const int status = player.status();
  player.stop();  // the show's thread has ended: its figures are final

  if (timingReportWanted()) {
    SessionReport r;
    r.wallSeconds = static_cast<double>(endNanos - startNanos) / 1e9;
    r.heardSeconds = watch::toSeconds(clock.heard(endNanos));
    r.runs = player.runs();
    r.sound = clock.stats();
    r.audio = audio.get();
    r.lead = clock.lead();
    r.framesShown = shown;
    r.escapeLatencyMs = player.escapeLatencyMs();
    r.refresh = window->refreshRate();
    r.renderer = window->rendererName();
    r.presentWaits = pacer.presentWaits();
    r.threads = threadFigures(player.programCpuSeconds());
    r.process = processUsage();
    printTimingReport(r);
  }
  // Leaving: the sound device closes (once) before the clock it plays from goes, then the window.
  playerOwner.reset();
  audio.reset();
  clockOwner.reset();
  window.reset();
  SDL_Quit();
  return status;
}

}  // namespace retrace
