// The window's events: the watch controls' keys (Space, '.', the arrows,
// Page Up and Down, Home, Tab, F12, ESC), closing the window as a quit
// request, Alt+Enter between window and fullscreen.
#pragma once

#include <SDL.h>

#include "frontends/window/watch_player.h"
#include "frontends/window/window.h"
#include "watch/controls.h"

namespace retrace::realtime {

class WindowInput {
 public:
  WindowInput(watch::Controls& controls, WindowPlayer& player, Window& window)
      : controls_(controls), player_(player), window_(window) {}
  // Returns true when the picture must be drawn again (the window changed).
  bool handle(const SDL_Event& e);

 private:
  watch::Controls& controls_;
  WindowPlayer& player_;
  Window& window_;
};

}  // namespace retrace::realtime
