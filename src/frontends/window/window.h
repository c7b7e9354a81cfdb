// The window and what it shows: SDL's video, a window the size of a 4:3
// monitor at a whole scale, and the newest captured frame drawn into the
// monitor's place by one of two back ends. Where a graphics processor
// renders, a renderer scales the frame's texture (renderer_backend.h). Where
// only a software OpenGL would, no renderer is made at all: the frame goes
// straight into the window's surface (surface_backend.h).
#pragma once

#include <SDL.h>

#include <memory>
#include <string>
#include <vector>

#include "frontends/window/drawing_backend.h"
#include "run/options.h"

namespace retrace::realtime {

class Window {
 public:
  // Starts SDL's video and opens the window; on failure says why (naming
  // --headless) and returns null, with SDL shut down again.
  static std::unique_ptr<Window> open(const Options& options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The next frame to show; it must stay as it is until the next upload.
  void upload(const Frame& frame) { drawing_->upload(frame); }
  // The watch overlay, drawn over the picture at the bottom left (null: none).
  void setOverlay(const watch::OverlayImage* image) { drawing_->setOverlay(image); }
  // The study layout in place of the monitor: its image (the picture in it)
  // drawn pixel for pixel, centred (null: the monitor again). It must stay
  // as it is until the next call.
  // `changed`: the places that changed since the last call (null: all of
  // it); `picture`: the place in it where the window draws the frame itself.
  void setStudy(const watch::StudyImage* image, const std::vector<watch::StudyRect>* changed = nullptr,
                watch::StudyRect picture = {}) {
    drawing_->setStudy(image, changed, picture);
  }
  // The output's size in pixels, as it is now.
  void outputSize(int& w, int& h) const { drawing_->outputSize(w, h); }
  // A point of the window, as SDL's mouse events give it, in the study image's pixels.
  void toStudy(int& x, int& y) const;
  // Grows a window (not fullscreen) to hold w x h where the desktop has room;
  // growBack() gives it the size it had before.
  void growTo(int w, int h);
  void growBack();
  // Draws the last uploaded frame into the monitor's place, and the overlay
  // over it, laid out for the output's size as it is now (a window
  // manager may or may not have resized the window since the last call);
  // present() shows it.
  void draw() { drawing_->draw(); }
  void present() { drawing_->present(); }
  void toggleFullscreen();
  void setTitle(const char* title) { SDL_SetWindowTitle(window_, title); }
  // The window was uncovered or changed size: the next draw repaints all of it.
  void invalidate() { drawing_->invalidate(); }

  int refreshRate() const { return refresh_; }
  // Whether presenting can wait for the display's refresh.
  bool vsyncCapable() const { return drawing_->waitsForRefresh(); }
  std::string rendererName() const { return drawing_->name(); }

 private:
  Window() = default;

  SDL_Window* window_ = nullptr;
  std::unique_ptr<DrawingBackend> drawing_;  // made for the window, gone before it
  bool fullscreen_ = false;
  bool coversByItself_ = false;    // fullscreen made by hand (no window manager)
  SDL_Rect windowed_{0, 0, 0, 0};  // the window's place before that
  SDL_Point sizeBefore_{0, 0};     // the window's size before it grew for the study layout
  int refresh_ = 60;
};

}  // namespace retrace::realtime
