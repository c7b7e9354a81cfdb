// The window and what it shows: SDL's video, a window the size of a 4:3
// monitor at a whole scale, a renderer, and the newest captured frame drawn
// into the monitor's place at every presentation.
#pragma once

#include <SDL.h>

#include <memory>
#include <string>

#include "host/options.h"
#include "host/realtime/presentation.h"

namespace retrace::realtime {

class Window {
 public:
  // Starts SDL's video and opens the window; on failure says why (naming
  // --headless) and returns null, with SDL shut down again.
  static std::unique_ptr<Window> open(const Options& options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The next frame to show.
  void upload(const Frame& frame);
  // Draws the last uploaded frame into the monitor's place; present() shows it.
  void draw();
  void present();
  void toggleFullscreen();

  int refreshRate() const { return refresh_; }
  // Whether presenting can wait for the display's refresh.
  bool vsyncCapable() const { return vsyncCapable_; }
  std::string rendererName() const;

 private:
  explicit Window(Aspect aspect) : aspect_(aspect) {}
  void close();

  Aspect aspect_;
  bool fullscreen_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* graphics_ = nullptr;
  SDL_Texture* text_ = nullptr;
  FrameKind shown_ = FrameKind::Text;
  int refresh_ = 60;
  bool vsyncCapable_ = false;
};

}  // namespace retrace::realtime
