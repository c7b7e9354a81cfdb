#include "frontends/window/input.h"

#include <optional>

namespace retrace::realtime {

namespace {

// The watch key of an SDL key; repeat tells whether a held key repeats it.
std::optional<watch::Key> watchKey(const SDL_Keysym& key, bool& repeats) {
  repeats = false;
  switch (key.sym) {
    case SDLK_ESCAPE: return watch::Key::Quit;
    case SDLK_SPACE: return watch::Key::PlayPause;
    case SDLK_PERIOD: repeats = true; return watch::Key::StepFrame;
    case SDLK_RIGHT: repeats = true; return watch::Key::Forward;
    case SDLK_LEFT: repeats = true; return watch::Key::Back;
    // Presses less than 2 ms apart come as repeats: slot jumps and the
    // shuttle take them, so that quick presses add up.
    case SDLK_PAGEDOWN: repeats = true; return watch::Key::NextSlot;
    case SDLK_PAGEUP: repeats = true; return watch::Key::PreviousSlot;
    case SDLK_HOME: return watch::Key::Restart;
    case SDLK_TAB: return watch::Key::Overlay;
    case SDLK_F12: return watch::Key::Screenshot;
    case SDLK_COMMA: repeats = true; return watch::Key::StepBack;
    case SDLK_l: repeats = true; return watch::Key::ShuttleForward;
    case SDLK_j: repeats = true; return watch::Key::ShuttleBack;
    case SDLK_k: return watch::Key::ShuttleStop;
    default: return std::nullopt;
  }
}

}  // namespace

bool WindowInput::handle(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      player_.requestQuit();
      return false;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) player_.requestQuit();
      window_.invalidate();
      return true;
    case SDL_KEYDOWN: {
      if ((e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER) && (e.key.keysym.mod & KMOD_ALT)) {
        if (!e.key.repeat) window_.toggleFullscreen();
        return true;
      }
      bool repeats = false;
      const std::optional<watch::Key> key = watchKey(e.key.keysym, repeats);
      if (!key || (e.key.repeat && !repeats)) return false;
      controls_.press(*key);
      return *key == watch::Key::Overlay;
    }
    default:
      return false;
  }
}

}  // namespace retrace::realtime
