// The window's events, as a video player takes them: the watch controls'
// keys (Space, '.', the arrows, Page Up and Down, Home, End, 0 to 9, O or
// Tab, F12, ESC or q), a click on the picture to pause and play, the wheel
// to step frames, F11, f or Alt+Enter between window and fullscreen, m to
// mute, S the study panels (the pointer over them, a click on a row or the
// timeline seeks); closing the window is a quit request.
#pragma once

#include <SDL.h>

#include "frontends/window/sound/audio_output.h"
#include "frontends/window/watch_player.h"
#include "frontends/window/window.h"
#include "watch/controls.h"

namespace retrace::realtime {

class WindowInput {
 public:
  // audio may be null (no sound device: nothing to mute).
  WindowInput(watch::Controls& controls, WindowPlayer& player, Window& window, AudioOutput* audio,
              watch::StudyPane& study)
      : controls_(controls), player_(player), window_(window), audio_(audio), study_(study) {}
  // Returns true when the picture must be drawn again (the window changed).
  bool handle(const SDL_Event& e);

 private:
  bool key(const SDL_KeyboardEvent& e);

  watch::Controls& controls_;
  WindowPlayer& player_;
  Window& window_;
  AudioOutput* audio_;
  watch::StudyPane& study_;
};

}  // namespace retrace::realtime
