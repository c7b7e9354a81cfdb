// The page's program: the show on the page's audio clock, the watch controls
// the window has, and the functions the page's script (web/retrace-page.js)
// calls. The script owns the audio context, the worklet, the canvas and the
// control bar; it maps its keys and buttons onto the controls.
#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "assets/assets.h"
#include "core/sequence.h"
#include "core/show.h"
#include "frontends/web/page_show.h"
#include "run/show_map.h"
#include "watch/controls.h"
#include "watch/overlay.h"
#include "watch/study.h"

namespace {

using retrace::pc::Picos;
constexpr double kPicosPerSecond = 1e12;

double seconds(Picos t) { return static_cast<double>(t) / kPicosPerSecond; }
// To the nearest picosecond: a frame's instant that went to the script and back is that instant again.
Picos fromSeconds(double s) { return s <= 0 ? 0 : static_cast<Picos>(std::llround(s * kPicosPerSecond)); }

// The script's side (Module.retraceHost in retrace-page.js), in JavaScript: not for the C++ formatter.
// clang-format off
EM_JS(double, jsClockSeconds, (), { return Module.retraceHost.clockSeconds(); });
EM_JS(int, jsHidden, (), { return Module.retraceHost.isHidden() ? 1 : 0; });
EM_JS(void, jsPausedChanged, (int paused), { Module.retraceHost.pausedChanged(paused !== 0); });
EM_JS(void, jsStepFrame, (), { Module.retraceHost.stepFrame(); });
EM_JS(void, jsSaveScreenshot, (double at), { Module.retraceHost.saveScreenshot(at); });
EM_JS(void, jsPlaySound, (double start, const std::int16_t* stereo, int frames),
      { Module.retraceHost.playSound(start, stereo, frames); });
EM_JS(void, jsRestartAt, (double at), { Module.retraceHost.restartAt(at); });
EM_JS(void, jsRelease, (), { Module.retraceHost.release(); });
EM_JS(void, jsEnded, (double endSeconds), { Module.retraceHost.ended(endSeconds); });
// clang-format on

class ScriptClock final : public retrace::web::PageClock {
 public:
  Picos clock() override { return fromSeconds(jsClockSeconds()); }
  bool hidden() override { return jsHidden() != 0; }
  void pausedChanged(bool paused) override { jsPausedChanged(paused ? 1 : 0); }
  void stepFrame() override { jsStepFrame(); }
  void saveScreenshot(Picos instant) override { jsSaveScreenshot(seconds(instant)); }
  double wallMs() override { return emscripten_get_now(); }
  void playSound(std::uint64_t start, const std::int16_t* stereo, std::size_t frames) override {
    jsPlaySound(static_cast<double>(start), stereo, static_cast<int>(frames));
  }
  void restartAt(Picos target) override { jsRestartAt(seconds(target)); }
  void release() override { jsRelease(); }
  void ended(std::uint64_t end) override {
    jsEnded(static_cast<double>(end) / static_cast<double>(retrace::VirtualTime::kAudioRate));
  }
};

// The show as the page's controls see it. Unlike the window, the page stays
// when the show is over: an ended show stands as if paused at its last frame,
// so that play, Home, a seek or a slot key starts it again from there.
class Replayable final : public retrace::watch::Player {
 public:
  explicit Replayable(retrace::web::PageShow& show) : show_(show) {}
  retrace::watch::Shown shown() const override {
    retrace::watch::Shown s = show_.shown();
    if (s.ended && !s.seeking) {
      s.ended = false;
      s.paused = true;
    }
    return s;
  }
  void startAt(Picos target, bool paused) override { show_.startAt(target, paused && !show_.ended()); }
  void pause() override {
    if (!show_.ended()) show_.pause();
  }
  void resume() override {
    if (show_.ended()) {
      show_.startAt(0, false);
    } else {
      show_.resume();
    }
  }
  void stepFrame() override {
    if (!show_.ended()) show_.stepFrame();
  }
  void saveScreenshot() override { show_.saveScreenshot(); }
  void quit() override { show_.quit(); }
  void showFrame(std::uint64_t frame, Picos instant) override {
    if (!show_.ended()) show_.showFrame(frame, instant);
  }
  bool shuttles() const override { return show_.shuttles(); }
  void setSpeed(int speed) override {
    if (show_.ended()) {
      if (speed != 0) resume();
    } else {
      show_.setSpeed(speed);
    }
  }

 private:
  retrace::web::PageShow& show_;
};

// The page's keys (KeyboardEvent.key) and what they do.
struct PageKey {
  const char* name;
  retrace::watch::Key key;
};
constexpr PageKey kPageKeys[] = {
    {" ", retrace::watch::Key::PlayPause},
    {".", retrace::watch::Key::StepFrame},
    {"ArrowRight", retrace::watch::Key::Forward},
    {"ArrowLeft", retrace::watch::Key::Back},
    {"PageDown", retrace::watch::Key::NextSlot},
    {"PageUp", retrace::watch::Key::PreviousSlot},
    {"Home", retrace::watch::Key::Restart},
    {"o", retrace::watch::Key::Overlay},
    {"O", retrace::watch::Key::Overlay},
    {"s", retrace::watch::Key::Study},
    {"S", retrace::watch::Key::Study},
    {"F12", retrace::watch::Key::Screenshot},
    {"Escape", retrace::watch::Key::Quit},
    {",", retrace::watch::Key::StepBack},
    {"j", retrace::watch::Key::ShuttleBack},
    {"J", retrace::watch::Key::ShuttleBack},
    {"k", retrace::watch::Key::ShuttleStop},
    {"K", retrace::watch::Key::ShuttleStop},
    {"l", retrace::watch::Key::ShuttleForward},
    {"L", retrace::watch::Key::ShuttleForward},
};

// The page has one show; the script reaches it through these.
struct Page {
  ScriptClock clock;
  std::unique_ptr<retrace::run::Timeline> timeline;
  retrace::web::PageShow show{clock};
  Replayable player{show};
  retrace::watch::ShowMap map;
  std::unique_ptr<retrace::watch::Controls> controls;
  std::vector<std::uint8_t> overlay;  // RGBA
  int overlayWidth = 0, overlayHeight = 0;
  // The study panels (the page shows the picture itself, beside them).
  std::unique_ptr<retrace::watch::StudyPane> study;
  std::vector<std::uint8_t> studyPixels;  // RGBA
  retrace::watch::StudyRect studyDirty;
};
Page* page = nullptr;

Page& thePage() {
  if (!page) page = new Page;
  return *page;
}

}  // namespace

// The wait: the browser's turn for up to `ms`, cut short by the script's
// Module.retraceWake (any control, a page shown again). The wake-up comes
// from a fresh task, never from inside a call into the program.
// clang-format off
EM_JS(void, jsWait, (double ms), {
  Asyncify.handleSleep(function(wakeUp) {
    var done = false;
    var timer = 0;
    var finish = function() {
      if (done) return;
      done = true;
      clearTimeout(timer);
      Module.retraceWake = null;
      wakeUp();
    };
    timer = setTimeout(finish, ms);
    Module.retraceWake = function() { setTimeout(finish, 0); };
  });
});
EM_JS(void, jsWake, (), {
  if (Module.retraceWake) Module.retraceWake();
});
// clang-format on

// Wall time the program has run between its suspensions (for measuring its share of the page's CPU).
double busyMs = 0;
double resumedAt = -1;

// A standing show (paused, hidden or over) looks again this seldom; whatever
// could change that wakes it at once.
constexpr double kStandingWaitMs = 1000;

void retrace::web::suspendFor(double ms) {
  const double now = emscripten_get_now();
  if (resumedAt >= 0) busyMs += now - resumedAt;
  if (ms > 0 && page && (page->show.paused() || page->show.ended() || jsHidden() != 0))
    ms = std::max(ms, kStandingWaitMs);
  jsWait(ms);
  resumedAt = emscripten_get_now();
}

extern "C" {

// Where the slots begin and the show ends: one quiet run in virtual time.
EMSCRIPTEN_KEEPALIVE void retrace_map_show() {
  Page& p = thePage();
  if (p.controls) return;
  // The map pass takes the snapshots every seek resumes from.
  p.timeline = std::make_unique<retrace::run::Timeline>(retrace::Options{});
  p.map = p.timeline->map();
  p.show.useTimeline(p.timeline.get());
  p.controls = std::make_unique<retrace::watch::Controls>(p.player, p.map);
  p.show.map = p.map;
  p.study = std::make_unique<retrace::watch::StudyPane>(p.map, retrace::assets::demoModule(), false);
}
EMSCRIPTEN_KEEPALIVE unsigned retrace_slot_count() { return retrace::kSlotCount; }
EMSCRIPTEN_KEEPALIVE double retrace_map_slot_start(unsigned slot) {
  return slot < retrace::kSlotCount ? seconds(thePage().map.slotStart[slot]) : 0;
}
EMSCRIPTEN_KEEPALIVE const char* retrace_map_slot_name(unsigned slot) {
  return slot < retrace::kSlotCount ? retrace::slotName(slot) : "";
}
EMSCRIPTEN_KEEPALIVE double retrace_map_length() { return seconds(thePage().map.lastFrame); }

// The controls, as the window has them: a key (retrace::watch::Key), or the calls.
EMSCRIPTEN_KEEPALIVE void retrace_press(int key) {
  if (key >= 0 && key <= static_cast<int>(retrace::watch::kLastKey)) {
    thePage().controls->press(static_cast<retrace::watch::Key>(key));
    jsWake();
  }
}
// A key by its name: 1 if it is one of the show's keys (and was pressed), else 0.
EMSCRIPTEN_KEEPALIVE int retrace_press_key(const char* name) {
  for (const PageKey& k : kPageKeys) {
    if (std::strcmp(k.name, name) == 0) {
      thePage().controls->press(k.key);
      jsWake();
      return 1;
    }
  }
  return 0;
}
EMSCRIPTEN_KEEPALIVE void retrace_play() {
  thePage().controls->play();
  jsWake();
}
EMSCRIPTEN_KEEPALIVE void retrace_pause() {
  thePage().controls->pause();
  jsWake();
}
EMSCRIPTEN_KEEPALIVE void retrace_seek(double s) {
  thePage().controls->seek(s);
  jsWake();
}
EMSCRIPTEN_KEEPALIVE int retrace_paused() { return thePage().show.paused() ? 1 : 0; }
// A seek or a restart is on its way (the picture shown is about to change).
EMSCRIPTEN_KEEPALIVE int retrace_seeking() { return thePage().show.shown().seeking ? 1 : 0; }

EMSCRIPTEN_KEEPALIVE double retrace_status_frame() { return static_cast<double>(thePage().controls->status().frame); }
EMSCRIPTEN_KEEPALIVE double retrace_status_seconds() { return thePage().controls->status().seconds; }
EMSCRIPTEN_KEEPALIVE unsigned retrace_status_slot() { return thePage().controls->status().slot; }
EMSCRIPTEN_KEEPALIVE int retrace_status_ended() { return thePage().show.ended() ? 1 : 0; }
// The overlay (Tab), drawn by the page over the picture, never into it.
EMSCRIPTEN_KEEPALIVE int retrace_overlay_shown() { return thePage().controls->overlayShown() ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* retrace_overlay(double framesPerSecond) {
  Page& p = thePage();
  const retrace::watch::Status status = p.controls->status();
  retrace::watch::OverlayInfo info;
  info.seconds = status.seconds;
  info.frame = status.frame;
  info.slot = status.slot;
  info.paused = status.paused;
  info.framesPerSecond = framesPerSecond;
  if (const retrace::web::FrameSlot* shown = p.show.frameAt(p.clock.clock())) info.show = shown->readings;
  const retrace::watch::OverlayImage image = retrace::watch::renderOverlay(retrace::watch::overlayLines(info));
  p.overlayWidth = image.width;
  p.overlayHeight = image.height;
  p.overlay.resize(image.pixels.size() * 4);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    const std::uint32_t argb = image.pixels[i];
    p.overlay[i * 4] = static_cast<std::uint8_t>(argb >> 16);
    p.overlay[i * 4 + 1] = static_cast<std::uint8_t>(argb >> 8);
    p.overlay[i * 4 + 2] = static_cast<std::uint8_t>(argb);
    p.overlay[i * 4 + 3] = static_cast<std::uint8_t>(argb >> 24);
  }
  return p.overlay.data();
}
EMSCRIPTEN_KEEPALIVE int retrace_overlay_width() { return thePage().overlayWidth; }
EMSCRIPTEN_KEEPALIVE int retrace_overlay_height() { return thePage().overlayHeight; }

// The study panels (S, or the Study button), beside the picture.
EMSCRIPTEN_KEEPALIVE int retrace_study_shown() { return thePage().controls->studyShown() ? 1 : 0; }
// The panels of the frame shown at show time s, as RGBA, when they changed since the last call; else null.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* retrace_study_draw(double s) {
  Page& p = thePage();
  p.show.studyBuffers = p.controls->studyShown();
  const retrace::web::FrameSlot* shown = p.show.frameAt(fromSeconds(s));
  if (!shown) return nullptr;
  p.study->show(shown->study);
  if (!p.study->redraw()) return nullptr;
  const retrace::watch::StudyImage& image = p.study->image();
  const bool whole = p.studyPixels.size() != image.pixels.size() * 4;
  p.studyPixels.resize(image.pixels.size() * 4);
  // Only the places that changed, and their bounds for the script's copy.
  std::vector<retrace::watch::StudyRect> places = p.study->changed();
  if (whole) places.assign(1, {0, 0, image.width, image.height});
  int x0 = image.width, y0 = image.height, x1 = 0, y1 = 0;
  for (const retrace::watch::StudyRect& r : places) {
    const int right = std::min(r.x + r.w, image.width), bottom = std::min(r.y + r.h, image.height);
    for (int y = std::max(r.y, 0); y < bottom; ++y) {
      for (int x = std::max(r.x, 0); x < right; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * image.width + x;
        const std::uint32_t argb = image.pixels[i];
        p.studyPixels[i * 4] = static_cast<std::uint8_t>(argb >> 16);
        p.studyPixels[i * 4 + 1] = static_cast<std::uint8_t>(argb >> 8);
        p.studyPixels[i * 4 + 2] = static_cast<std::uint8_t>(argb);
        p.studyPixels[i * 4 + 3] = 255;
      }
    }
    x0 = std::min(x0, std::max(r.x, 0));
    y0 = std::min(y0, std::max(r.y, 0));
    x1 = std::max(x1, right);
    y1 = std::max(y1, bottom);
  }
  p.studyDirty = {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
  return p.studyPixels.data();
}
EMSCRIPTEN_KEEPALIVE int retrace_study_width() { return thePage().study->image().width; }
EMSCRIPTEN_KEEPALIVE int retrace_study_height() { return thePage().study->image().height; }
// The bounds of what the last draw changed: x, y, width, height (0..3).
EMSCRIPTEN_KEEPALIVE int retrace_study_dirty(int what) {
  const retrace::watch::StudyRect& r = thePage().studyDirty;
  return what == 0 ? r.x : what == 1 ? r.y : what == 2 ? r.w : r.h;
}
// The pointer over the panels (their pixels) or over the picture (its pixels); -1, -1: away.
EMSCRIPTEN_KEEPALIVE void retrace_study_point(int x, int y) { thePage().study->pointAt(x, y); }
EMSCRIPTEN_KEEPALIVE void retrace_study_point_picture(int x, int y) { thePage().study->pointAtPicture(x, y); }
// What the panels show: the frame's number, and the music's order, row and tick (0, 1, 2).
EMSCRIPTEN_KEEPALIVE double retrace_study_frame() {
  const retrace::watch::StudyFrame* f = thePage().study->frame();
  return f ? static_cast<double>(f->frame) : -1;
}
EMSCRIPTEN_KEEPALIVE int retrace_study_music(int what) {
  const retrace::watch::StudyFrame* f = thePage().study->frame();
  if (!f) return -1;
  return static_cast<int>(what == 0 ? f->music.order : what == 1 ? f->music.row : f->music.tick);
}
// A click on the panels: 1 when it seeks (a row of the pattern, a point of the timeline).
EMSCRIPTEN_KEEPALIVE int retrace_study_click(int x, int y) {
  Page& p = thePage();
  const std::optional<Picos> to = p.study->click(x, y);
  if (!to) return 0;
  p.controls->seek(seconds(*to));
  return 1;
}

EMSCRIPTEN_KEEPALIVE const char* retrace_console() { return thePage().show.console().c_str(); }
EMSCRIPTEN_KEEPALIVE double retrace_busy_seconds() { return busyMs / 1000; }
EMSCRIPTEN_KEEPALIVE unsigned retrace_console_length() {
  return static_cast<unsigned>(thePage().show.console().size());
}

// The newest frame at or before the given show time: its slot's address, or 0.
EMSCRIPTEN_KEEPALIVE const retrace::web::FrameSlot* retrace_frame_at(double s) {
  return thePage().show.frameAt(fromSeconds(s));
}
EMSCRIPTEN_KEEPALIVE double retrace_slot_frame(const retrace::web::FrameSlot* s) {
  return static_cast<double>(s->frame);
}
EMSCRIPTEN_KEEPALIVE double retrace_slot_seconds(const retrace::web::FrameSlot* s) { return seconds(s->instant); }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* retrace_slot_pixels(const retrace::web::FrameSlot* s) {
  return s->rgba.data();
}

}  // extern "C"

int main() {
  retrace_map_show();
  thePage().show.runForever();
}
