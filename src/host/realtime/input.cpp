/*
 * Sorts SDL events between the key port and the window; the result tells the caller whether to
 * draw again even without a new frame.
 */
#include "host/realtime/input.h"

namespace retrace::realtime {

bool WindowInput::handle(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      keys_.requestQuit();
      return false;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) keys_.requestQuit();
      window_.invalidate();
      return true;
    case SDL_KEYDOWN:
      if (e.key.keysym.scancode == SDL_SCANCODE_ESCAPE) {
        // A held key sends repeated key-downs; only the first reaches the port.
        if (!e.key.repeat) keys_.escapeDown();
      } else if ((e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER) &&
                 (e.key.keysym.mod & KMOD_ALT) && !e.key.repeat) {
        window_.toggleFullscreen();
        return true;
      }
      return false;
    case SDL_KEYUP:
      if (e.key.keysym.scancode == SDL_SCANCODE_ESCAPE) keys_.escapeUp();
      return false;
    default:
      return false;
  }
}

}  // namespace retrace::realtime
