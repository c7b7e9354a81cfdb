#include "frontends/window/input.h"

#include <optional>

namespace retrace::realtime {

namespace {

// The watch key of an SDL key; repeat tells whether a held key repeats it.
std::optional<watch::Key> watchKey(const SDL_Keysym& key, bool& repeats) {
  repeats = false;
  switch (key.sym) {
    case SDLK_ESCAPE:
    case SDLK_q: return watch::Key::Quit;
    case SDLK_SPACE: return watch::Key::PlayPause;
    case SDLK_PERIOD: repeats = true; return watch::Key::StepFrame;
    case SDLK_RIGHT: repeats = true; return watch::Key::Forward;
    case SDLK_LEFT: repeats = true; return watch::Key::Back;
    // Presses less than 2 ms apart come as repeats: slot jumps and the
    // shuttle take them, so that quick presses add up.
    case SDLK_PAGEDOWN: repeats = true; return watch::Key::NextSlot;
    case SDLK_PAGEUP: repeats = true; return watch::Key::PreviousSlot;
    case SDLK_HOME: return watch::Key::Restart;
    case SDLK_o:
    case SDLK_TAB: return watch::Key::Overlay;  // O, as in the page; Tab as before
    case SDLK_F12: return watch::Key::Screenshot;
    case SDLK_s: return watch::Key::Study;
    case SDLK_COMMA: repeats = true; return watch::Key::StepBack;
    case SDLK_l: repeats = true; return watch::Key::ShuttleForward;
    case SDLK_j: repeats = true; return watch::Key::ShuttleBack;
    case SDLK_k: return watch::Key::ShuttleStop;
    default: return std::nullopt;
  }
}

}  // namespace

bool WindowInput::key(const SDL_KeyboardEvent& e) {
  const SDL_Keycode sym = e.keysym.sym;
  const bool alt = (e.keysym.mod & KMOD_ALT) != 0;
  if (((sym == SDLK_RETURN || sym == SDLK_KP_ENTER) && alt) || sym == SDLK_F11 || sym == SDLK_f) {
    if (!e.repeat) window_.toggleFullscreen();
    return true;
  }
  if (e.repeat) {
    bool repeats = false;
    const std::optional<watch::Key> k = watchKey(e.keysym, repeats);
    if (k && repeats) controls_.press(*k);
    return false;
  }
  if (sym == SDLK_m) {
    if (audio_) audio_->setMuted(!audio_->muted());
    return false;
  }
  if (sym == SDLK_END) {
    controls_.seek(watch::toSeconds(controls_.map().slotStart[kSlotCount - 1]));
    return false;
  }
  if (sym >= SDLK_0 && sym <= SDLK_9) {
    // Tenths of the show.
    controls_.seek(watch::toSeconds(controls_.map().lastFrame) * static_cast<double>(sym - SDLK_0) / 10.0);
    return false;
  }
  bool repeats = false;
  const std::optional<watch::Key> k = watchKey(e.keysym, repeats);
  if (!k) return false;
  controls_.press(*k);
  return *k == watch::Key::Overlay || *k == watch::Key::Study;
}

bool WindowInput::handle(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT: player_.quit(); return false;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) player_.quit();
      if (e.window.event == SDL_WINDOWEVENT_LEAVE) study_.pointAt(-1, -1);
      window_.invalidate();
      return true;
    case SDL_KEYDOWN: return key(e.key);
    case SDL_MOUSEMOTION: {
      if (!controls_.studyShown()) return false;
      int x = e.motion.x, y = e.motion.y;
      window_.toStudy(x, y);
      study_.pointAt(x, y);
      return false;  // the loop draws the panels again when they changed
    }
    case SDL_MOUSEBUTTONDOWN: {
      if (e.button.button != SDL_BUTTON_LEFT) return false;
      if (controls_.studyShown()) {
        // In the study layout a click on a row or the timeline seeks; one on the picture pauses and plays.
        int x = e.button.x, y = e.button.y;
        window_.toStudy(x, y);
        if (const std::optional<pc::Picos> to = study_.click(x, y)) {
          controls_.seek(watch::toSeconds(*to));
        } else if (study_.layout().picture.contains(x, y)) {
          controls_.togglePause();
        }
        return false;
      }
      controls_.togglePause();
      return false;
    }
    case SDL_MOUSEWHEEL: {
      // Towards the user: frames on; away: frames back; paused there.
      const int steps = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
      if (steps != 0) controls_.pause();
      for (int i = 0; i < -steps; ++i) controls_.stepFrame();
      for (int i = 0; i < steps; ++i) controls_.stepBack();
      return false;
    }
    default: return false;
  }
}

}  // namespace retrace::realtime
