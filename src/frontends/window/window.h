// The window and what it shows: SDL's video, a window the size of a 4:3
// monitor at a whole scale, and the newest captured frame drawn into the
// monitor's place. Where a graphics processor renders, the frame goes into a
// texture of its own size and the processor scales it. Where only a software
// OpenGL would, no renderer is made at all: the frame is drawn at its scale
// straight into the window's surface, in one pass from the colour indices.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frontends/window/presentation.h"
#include "run/options.h"
#include "watch/overlay.h"
#include "watch/study.h"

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
  void upload(const Frame& frame);
  // The watch overlay, drawn over the picture at the top left (null: none).
  void setOverlay(const watch::OverlayImage* image);
  // The study layout in place of the monitor: its image (the picture in it)
  // drawn pixel for pixel, centred (null: the monitor again). It must stay
  // as it is until the next call.
  // `changed`: the places that changed since the last call (null: all of
  // it); `picture`: the place in it where the window draws the frame itself.
  void setStudy(const watch::StudyImage* image, const std::vector<watch::StudyRect>* changed = nullptr,
                watch::StudyRect picture = {});
  // The output's size in pixels, as it is now.
  void outputSize(int& w, int& h) const;
  // A point of the window, as SDL's mouse events give it, in the study image's pixels.
  void toStudy(int& x, int& y) const;
  // Grows a window (not fullscreen) to hold w x h where the desktop has room;
  // growBack() gives it the size it had before.
  void growTo(int w, int h);
  void growBack();
  // Draws the last uploaded frame into the monitor's place, and the overlay
  // over it, laid out for the renderer's output size as it is now (a window
  // manager may or may not have resized the window since the last call);
  // present() shows it.
  void draw();
  void present();
  void toggleFullscreen();
  void setTitle(const char* title) { SDL_SetWindowTitle(window_, title); }
  // The window was uncovered or changed size: the next draw repaints all of it.
  void invalidate() { repaintAll_ = true; }

  int refreshRate() const { return refresh_; }
  // Whether presenting can wait for the display's refresh.
  bool vsyncCapable() const { return vsyncCapable_; }
  std::string rendererName() const;

 private:
  explicit Window(Aspect aspect) : aspect_(aspect) {}
  void close();
  SDL_Rect overlayPlace(const Rect& picture, int outputHeight) const;
  void drawPicture(SDL_Surface* surface, const Rect& picture);
  // Draws only the source rows that differ from the frame drawn last.
  void drawChangedRows(std::uint32_t* origin, int pitch, const Rect& picture);

  // The frame's colours in a pixel format.
  void mapColours(const SDL_PixelFormat* format);
  void drawIntoSurface();
  void drawStudyIntoSurface(SDL_Surface* surface);

  Aspect aspect_;
  bool fullscreen_ = false;
  bool coversByItself_ = false;    // fullscreen made by hand (no window manager)
  SDL_Rect windowed_{0, 0, 0, 0};  // the window's place before that
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;  // null: drawn into the window's surface
  SDL_Texture* graphics_ = nullptr;
  SDL_Texture* text_ = nullptr;
  SDL_PixelFormat* textureFormat_ = nullptr;
  SDL_Surface* staging_ = nullptr;  // for a window surface of other than 32-bit pixels
  const Frame* frame_ = nullptr;
  std::array<std::uint32_t, 256> colours_{};
  bool repaintAll_ = true;
  Rect drawn_;                     // where the picture went in the window's surface
  bool wholeWindow_ = true;        // present() shows the whole surface...
  std::vector<SDL_Rect> changed_;  // ...or only these parts of it
  Frame last_;                     // the frame drawn last into the surface
  // The watch overlay: a texture, or a surface where there is no renderer.
  SDL_Texture* overlay_ = nullptr;
  SDL_Surface* overlaySurface_ = nullptr;
  int overlayWidth_ = 0, overlayHeight_ = 0;
  bool overlayShown_ = false;
  // The study layout.
  const watch::StudyImage* study_ = nullptr;
  SDL_Texture* studyTexture_ = nullptr;
  int studyWidth_ = 0, studyHeight_ = 0;
  SDL_Point studyAt_{0, 0};
  watch::StudyRect studyPicture_;
  Rect pictureAt_;                      // where the frame went in the study layout
  std::vector<SDL_Rect> studyChanged_;  // not yet drawn into the window's surface
  bool studyWhole_ = true;
  SDL_Point sizeBefore_{0, 0};  // the window's size before it grew for the study layout
  int refresh_ = 60;
  bool vsyncCapable_ = false;
};

}  // namespace retrace::realtime
