// The window's events: the watch controls' keys (Space, '.', the arrows,
// Page Up and Down, Home, Tab, S, F12, ESC), closing the window as a quit
// request, Alt+Enter between window and fullscreen; with the study panels
// shown, the pointer over them and clicks that seek.
#pragma once

#include <SDL.h>

#include "frontends/window/watch_player.h"
#include "frontends/window/window.h"
#include "watch/controls.h"

namespace retrace::realtime {

class WindowInput {
 public:
  WindowInput(watch::Controls& controls, WindowPlayer& player, Window& window, watch::StudyPane& study)
      : controls_(controls), player_(player), window_(window), study_(study) {}
  // Returns true when the picture must be drawn again (the window changed).
  bool handle(const SDL_Event& e);

 private:
  watch::Controls& controls_;
  WindowPlayer& player_;
  Window& window_;
  watch::StudyPane& study_;
};

}  // namespace retrace::realtime
