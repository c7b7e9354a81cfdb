// The window's events: ESC to the program's keyboard port, closing the
// window as a quit request, Alt+Enter between window and fullscreen.
#pragma once

#include <SDL.h>

#include "host/realtime/key_port.h"
#include "host/realtime/window.h"

namespace retrace::realtime {

class WindowInput {
 public:
  WindowInput(KeyPort& keys, Window& window) : keys_(keys), window_(window) {}
  // Returns true when the picture must be drawn again (the window changed).
  bool handle(const SDL_Event& e);

 private:
  KeyPort& keys_;
  Window& window_;
};

}  // namespace retrace::realtime
