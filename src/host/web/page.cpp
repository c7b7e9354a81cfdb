// The page's program: the show on the page's audio clock, and the functions
// the page's script (web/retrace-page.js) calls. The script owns the audio
// context, the worklet, the canvas and the controls.
#include <emscripten.h>

#include <cstdint>

#include "core/sequence.h"
#include "host/watch/show_map.h"
#include "host/web/page_show.h"

namespace {

using retrace::pc::Picos;
constexpr double kPicosPerSecond = 1e12;

// The script's side of the clock (Module.retrace* in retrace-page.js).
EM_JS(double, jsClockSeconds, (), { return Module.retraceHost.clockSeconds(); });
EM_JS(int, jsPaused, (), { return Module.retraceHost.isPaused() ? 1 : 0; });
EM_JS(void, jsPlaySound, (double start, const std::int16_t* stereo, int frames),
      { Module.retraceHost.playSound(start, stereo, frames); });
EM_JS(void, jsRestartAt, (double seconds), { Module.retraceHost.restartAt(seconds); });
EM_JS(void, jsRelease, (), { Module.retraceHost.release(); });
EM_JS(void, jsEnded, (double endSeconds), { Module.retraceHost.ended(endSeconds); });

class ScriptClock final : public retrace::web::PageClock {
 public:
  Picos clock() override {
    const double s = jsClockSeconds();
    return s <= 0 ? 0 : static_cast<Picos>(s * kPicosPerSecond);
  }
  bool paused() override { return jsPaused() != 0; }
  double wallMs() override { return emscripten_get_now(); }
  void playSound(std::uint64_t start, const std::int16_t* stereo, std::size_t frames) override {
    jsPlaySound(static_cast<double>(start), stereo, static_cast<int>(frames));
  }
  void restartAt(Picos target) override { jsRestartAt(static_cast<double>(target) / kPicosPerSecond); }
  void release() override { jsRelease(); }
  void ended(std::uint64_t end) override {
    jsEnded(static_cast<double>(end) / static_cast<double>(retrace::VirtualTime::kAudioRate));
  }
};

ScriptClock* scriptClock = nullptr;
retrace::web::PageShow* pageShow = nullptr;
retrace::watch::ShowMap showMap;
bool mapped = false;

}  // namespace

void retrace::web::suspendFor(double ms) { emscripten_sleep(static_cast<unsigned>(ms)); }

extern "C" {

// Where the slots begin and the show ends: one quiet run in virtual time.
EMSCRIPTEN_KEEPALIVE void retrace_map_show() {
  if (mapped) return;
  showMap = retrace::watch::mapShow(retrace::Options{});
  mapped = true;
}
EMSCRIPTEN_KEEPALIVE unsigned retrace_slot_count() { return retrace::kSlotCount; }
EMSCRIPTEN_KEEPALIVE double retrace_map_slot_start(unsigned slot) {
  return slot < retrace::kSlotCount ? retrace::watch::toSeconds(showMap.slotStart[slot]) : 0;
}
EMSCRIPTEN_KEEPALIVE const char* retrace_map_slot_name(unsigned slot) {
  return slot < retrace::kSlotCount ? retrace::kSlotNames[slot] : "";
}
EMSCRIPTEN_KEEPALIVE double retrace_map_length() { return retrace::watch::toSeconds(showMap.lastFrame); }

// A seek: a fresh show on a fresh machine, run in virtual time to the target
// (before 0 is 0, past the end is the closing scene).
EMSCRIPTEN_KEEPALIVE void retrace_seek(double seconds) {
  if (pageShow) pageShow->seek(mapped ? showMap.clampSeconds(seconds) : retrace::watch::fromSeconds(seconds));
}

EMSCRIPTEN_KEEPALIVE void retrace_escape() {
  if (pageShow) pageShow->pressEscape();
}

// The newest frame at or before the given show time: its slot's address, or 0.
EMSCRIPTEN_KEEPALIVE const retrace::web::FrameSlot* retrace_frame_at(double seconds) {
  if (!pageShow) return nullptr;
  return pageShow->frameAt(seconds <= 0 ? 0 : static_cast<Picos>(seconds * kPicosPerSecond));
}
EMSCRIPTEN_KEEPALIVE double retrace_slot_frame(const retrace::web::FrameSlot* s) { return static_cast<double>(s->frame); }
EMSCRIPTEN_KEEPALIVE double retrace_slot_seconds(const retrace::web::FrameSlot* s) {
  return static_cast<double>(s->instant) / kPicosPerSecond;
}
EMSCRIPTEN_KEEPALIVE unsigned retrace_slot_scene_step(const retrace::web::FrameSlot* s) { return s->sceneStep; }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* retrace_slot_pixels(const retrace::web::FrameSlot* s) { return s->rgba.data(); }

EMSCRIPTEN_KEEPALIVE const char* retrace_console() { return pageShow ? pageShow->console().c_str() : ""; }
EMSCRIPTEN_KEEPALIVE int retrace_ended() { return pageShow && pageShow->ended() ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE double retrace_runs() { return pageShow ? static_cast<double>(pageShow->runs()) : 0; }

}  // extern "C"

int main() {
  static ScriptClock clock;
  static retrace::web::PageShow show(clock);
  scriptClock = &clock;
  pageShow = &show;
  show.runForever();
}
