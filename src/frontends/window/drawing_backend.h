// What draws the window's picture: the frame in the monitor's place, the
// watch overlay over it, or the study layout in its stead. Two back ends do
// it: a renderer (a graphics processor scales the frame's texture, and
// presenting can wait for the display's refresh) and the window's own
// surface (the frame drawn at its scale in one pass from the colour indices,
// only the rows that changed sent to the screen).
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "frontends/window/presentation.h"
#include "watch/overlay.h"
#include "watch/study.h"

namespace retrace::realtime {

class DrawingBackend {
 public:
  virtual ~DrawingBackend() = default;

  // The next frame to show; it must stay as it is until the next upload.
  virtual void upload(const Frame& frame) = 0;
  // The watch overlay over the picture (null: none).
  virtual void setOverlay(const watch::OverlayImage* image) = 0;
  // The study layout in place of the monitor (null or empty: the monitor
  // again); it must stay as it is until the next call. `changed`: the places
  // that changed since the last call (null: all of it); `picture`: the place
  // in it where the frame itself goes.
  virtual void setStudy(const watch::StudyImage* image, const std::vector<watch::StudyRect>* changed,
                        watch::StudyRect picture) = 0;
  // The output's size in pixels, as it is now.
  virtual void outputSize(int& w, int& h) const = 0;
  // Where the study layout's top left went in the output when last drawn.
  virtual SDL_Point studyPlace() const = 0;
  // Draws the picture laid out for the output as it is now; present() shows it.
  virtual void draw() = 0;
  virtual void present() = 0;
  // The next draw repaints all of the output.
  virtual void invalidate() = 0;
  // Whether presenting can wait for the display's refresh.
  virtual bool waitsForRefresh() const = 0;
  // What draws, for the timing report.
  virtual std::string name() const = 0;
};

// The overlay's place: whole-pixel text at the picture's bottom left, over
// the lower frame line (the titles sit top left and bottom right), at twice
// the font's size on a large output.
SDL_Rect overlayPlace(const Rect& picture, int outputHeight, int overlayWidth, int overlayHeight);

// The frame's colours in a pixel format.
void mapColours(const Frame& frame, const SDL_PixelFormat* format, std::array<std::uint32_t, 256>& colours);

}  // namespace retrace::realtime
