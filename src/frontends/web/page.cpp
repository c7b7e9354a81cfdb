// The page's program: the show on the page's audio clock, the watch controls
// the window has, and the functions the page's script (web/retrace-page.js)
// calls. The script owns the audio context, the worklet, the canvas and the
// control bar; it maps its keys and buttons onto the controls.
#include <emscripten.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/sequence.h"
#include "core/show.h"
#include "watch/controls.h"
#include "watch/overlay.h"
#include "run/show_map.h"
#include "frontends/web/page_show.h"

namespace {

using retrace::pc::Picos;
constexpr double kPicosPerSecond = 1e12;

double seconds(Picos t) { return static_cast<double>(t) / kPicosPerSecond; }
// To the nearest picosecond: a frame's instant that went to the script and back is that instant again.
Picos fromSeconds(double s) { return s <= 0 ? 0 : static_cast<Picos>(std::llround(s * kPicosPerSecond)); }

// The script's side (Module.retraceHost in retrace-page.js).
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

class ScriptClock final : public retrace::web::PageClock {
 public:
  Picos clock() override {
    return fromSeconds(jsClockSeconds());
  }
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

// The page has one show; the script reaches it through these.
struct Page {
  ScriptClock clock;
  std::unique_ptr<retrace::run::Timeline> timeline;
  retrace::web::PageShow show{clock};
  retrace::watch::ShowMap map;
  std::unique_ptr<retrace::watch::Controls> controls;
  std::vector<std::uint8_t> overlay;  // RGBA
  int overlayWidth = 0, overlayHeight = 0;
};
Page* page = nullptr;

Page& thePage() {
  if (!page) page = new Page;
  return *page;
}

}  // namespace

// Wall time the program has run between its suspensions (for measuring its share of the page's CPU).
double busyMs = 0;
double resumedAt = -1;

void retrace::web::suspendFor(double ms) {
  const double now = emscripten_get_now();
  if (resumedAt >= 0) busyMs += now - resumedAt;
  emscripten_sleep(static_cast<unsigned>(ms));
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
  p.controls = std::make_unique<retrace::watch::Controls>(p.show, p.map);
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
  }
}
EMSCRIPTEN_KEEPALIVE void retrace_play() { thePage().controls->play(); }
EMSCRIPTEN_KEEPALIVE void retrace_pause() { thePage().controls->pause(); }
EMSCRIPTEN_KEEPALIVE void retrace_seek(double s) { thePage().controls->seek(s); }
EMSCRIPTEN_KEEPALIVE int retrace_paused() { return thePage().show.paused() ? 1 : 0; }

EMSCRIPTEN_KEEPALIVE double retrace_status_frame() { return static_cast<double>(thePage().controls->status().frame); }
EMSCRIPTEN_KEEPALIVE double retrace_status_seconds() { return thePage().controls->status().seconds; }
EMSCRIPTEN_KEEPALIVE unsigned retrace_status_slot() { return thePage().controls->status().slot; }
EMSCRIPTEN_KEEPALIVE int retrace_status_ended() { return thePage().controls->status().ended ? 1 : 0; }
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

EMSCRIPTEN_KEEPALIVE const char* retrace_console() { return thePage().show.console().c_str(); }
EMSCRIPTEN_KEEPALIVE double retrace_busy_seconds() { return busyMs / 1000; }
EMSCRIPTEN_KEEPALIVE unsigned retrace_console_length() { return static_cast<unsigned>(thePage().show.console().size()); }

// The newest frame at or before the given show time: its slot's address, or 0.
EMSCRIPTEN_KEEPALIVE const retrace::web::FrameSlot* retrace_frame_at(double s) {
  return thePage().show.frameAt(fromSeconds(s));
}
EMSCRIPTEN_KEEPALIVE double retrace_slot_frame(const retrace::web::FrameSlot* s) { return static_cast<double>(s->frame); }
EMSCRIPTEN_KEEPALIVE double retrace_slot_seconds(const retrace::web::FrameSlot* s) { return seconds(s->instant); }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* retrace_slot_pixels(const retrace::web::FrameSlot* s) { return s->rgba.data(); }

}  // extern "C"

int main() {
  retrace_map_show();
  thePage().show.runForever();
}
