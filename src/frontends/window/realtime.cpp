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
#include <string>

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
// each display refresh, the overlay over it while it is on.
class ShowLoop {
 public:
  ShowLoop(Window& window, WindowInput& input, WindowPlayer& player, watch::Controls& controls, watch::StudyPane& study,
           PresentPacer& pacer)
      : window_(window), input_(input), player_(player), controls_(controls), study_(study), pacer_(pacer) {}

  // Returns the number of frames shown.
  std::uint64_t run() {
    while (!player_.ended()) {
      if (handledEvents()) continue;  // back to waiting: the deadline decides when to draw
      const Clock::time_point current = Clock::now();
      if (!pacer_.due(current)) continue;
      takeNewestFrame();
      measureRate(current);
      followTitle();
      updateOverlay();
      followStudyToggle();
      updateStudy();
      if (!dirty_) {
        pacer_.skip(current);
        continue;
      }
      drawAndPresent();
    }
    return shown_;
  }

 private:
  using Clock = PresentPacer::Clock;

  // Waits for events until the pacer's next deadline; handles them if any came.
  bool handledEvents() {
    // Whole milliseconds, rounded up: a wait rounded down would wake early and poll until the deadline.
    const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(pacer_.wakeAt() - Clock::now()).count();
    SDL_Event e;
    if (!SDL_WaitEventTimeout(&e, static_cast<int>(std::clamp<long long>(waitMs, 0, 100)))) return false;
    dirty_ |= input_.handle(e);
    while (SDL_PollEvent(&e)) dirty_ |= input_.handle(e);
    return true;
  }

  void takeNewestFrame() {
    const Frame* f = player_.takeNewest();
    if (!f) return;
    window_.upload(*f);
    readings_ = f->show;
    if (f->study) study_.show(f->study);
    dirty_ = true;
    ++shown_;
    ++rateFrames_;
  }

  // Frames shown per second, over the last second or so.
  void measureRate(Clock::time_point current) {
    if (current - rateFrom_ < std::chrono::seconds(1)) return;
    rate_ = static_cast<double>(rateFrames_) / std::chrono::duration<double>(current - rateFrom_).count();
    rateFrom_ = current;
    rateFrames_ = 0;
  }

  void followTitle() {
    std::string now = player_.title();
    if (now == title_) return;
    title_ = std::move(now);
    window_.setTitle(title_.c_str());
  }

  void updateOverlay() {
    if (!controls_.overlayShown()) {
      window_.setOverlay(nullptr);
      return;
    }
    const watch::Status s = controls_.status();
    watch::OverlayInfo info;
    info.seconds = s.seconds;
    info.frame = s.frame;
    info.slot = s.slot;
    info.show = readings_;
    info.framesPerSecond = rate_;
    info.paused = s.paused;
    const watch::OverlayImage image = watch::renderOverlay(watch::overlayLines(info));
    window_.setOverlay(&image);
    dirty_ = true;
  }

  // The study layout on S: the window grows to hold it at the picture's scale
  // where the desktop has room, else the picture shrinks to a scale that fits.
  void followStudyToggle() {
    if (controls_.studyShown() == studyOn_) return;
    studyOn_ = !studyOn_;
    studyFresh_ = studyOn_;
    player_.wantStudy(studyOn_);
    if (studyOn_) {
      int w = 0, h = 0;
      window_.outputSize(w, h);
      const watch::StudyLayout wanted = watch::StudyLayout::make(std::max(1, std::min(w / 320, h / 240)));
      window_.growTo(wanted.width, wanted.height);
    } else {
      window_.setStudy(nullptr);
      window_.growBack();
    }
    dirty_ = true;
  }

  void updateStudy() {
    if (!studyOn_ || !study_.frame()) return;
    refetchPausedFrame();
    int w = 0, h = 0;
    window_.outputSize(w, h);
    study_.fit(w, h);
    // Drawn again where it changed; whole the first time after S.
    if (study_.redraw() || studyFresh_) {
      window_.setStudy(&study_.image(), studyFresh_ ? nullptr : &study_.changed(), study_.layout().picture);
      studyFresh_ = false;
      dirty_ = true;
    }
  }

  // A paused frame queued before the panels were asked for lacks the scene's
  // buffers: it is shown once more, read whole.
  void refetchPausedFrame() {
    const watch::StudyFrame& f = *study_.frame();
    const watch::Shown s = player_.shown();
    if (s.paused && !s.seeking && f.frame == s.frame && f.graphics && f.slot != 0 && f.buffers.empty() &&
        refetched_ != s.frame) {
      refetched_ = s.frame;
      player_.showFrame(s.frame, s.instant);
    }
  }

  void drawAndPresent() {
    window_.draw();
    const auto before = Clock::now();
    window_.present();
    pacer_.presented(before, Clock::now());
    dirty_ = false;
  }

  Window& window_;
  WindowInput& input_;
  WindowPlayer& player_;
  watch::Controls& controls_;
  watch::StudyPane& study_;
  PresentPacer& pacer_;
  bool dirty_ = true;
  std::uint64_t shown_ = 0;
  watch::ShowReadings readings_;
  std::string title_;
  Clock::time_point rateFrom_ = Clock::now();
  std::uint64_t rateFrames_ = 0;
  double rate_ = 0;
  bool studyOn_ = false, studyFresh_ = false;
  std::uint64_t refetched_ = ~0ull;  // the paused frame last shown again for its buffers
};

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
  const std::uint64_t shown = ShowLoop(*window, input, player, controls, study, pacer).run();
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
