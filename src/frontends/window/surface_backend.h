// The window-surface back end, for where no graphics processor renders: the
// frame is drawn at its scale straight into the window's surface, in one pass
// from the colour indices, and only what changed since the last frame (rows
// of the picture, places in the study layout) is drawn and sent.
#pragma once

#include "frontends/window/drawing_backend.h"
#include "run/options.h"

namespace retrace::realtime {

class SurfaceBackend final : public DrawingBackend {
 public:
  // Draws into the window's surface; the window must outlive it.
  SurfaceBackend(SDL_Window* window, Aspect aspect) : window_(window), aspect_(aspect) {}
  ~SurfaceBackend() override;
  SurfaceBackend(const SurfaceBackend&) = delete;
  SurfaceBackend& operator=(const SurfaceBackend&) = delete;

  void upload(const Frame& frame) override { frame_ = &frame; }  // drawn from the frame itself
  void setOverlay(const watch::OverlayImage* image) override;
  void setStudy(const watch::StudyImage* image, const std::vector<watch::StudyRect>* changed,
                watch::StudyRect picture) override;
  void outputSize(int& w, int& h) const override;
  SDL_Point studyPlace() const override { return studyAt_; }
  void draw() override;
  void present() override;
  void invalidate() override { repaintAll_ = true; }
  bool waitsForRefresh() const override { return false; }
  std::string name() const override { return "none (drawn into the window's surface)"; }

 private:
  void drawStudy(SDL_Surface* surface);
  // Copies the study layout's places that changed into the surface at `at`;
  // false where the surface cannot be locked.
  bool copyStudyChanges(SDL_Surface* surface, SDL_Point at);
  void drawPicture(SDL_Surface* surface, const Rect& picture);
  // Draws only the source rows that differ from the frame drawn last.
  void drawChangedRows(std::uint32_t* origin, int pitch, const Rect& picture);

  SDL_Window* window_;
  Aspect aspect_;
  const Frame* frame_ = nullptr;
  std::array<std::uint32_t, 256> colours_{};
  SDL_Surface* staging_ = nullptr;  // for a window surface of other than 32-bit pixels
  bool repaintAll_ = true;
  Rect drawn_;                     // where the picture went in the window's surface
  bool wholeWindow_ = true;        // present() shows the whole surface...
  std::vector<SDL_Rect> changed_;  // ...or only these parts of it
  Frame last_;                     // the frame drawn last into the surface
  // The watch overlay.
  SDL_Surface* overlay_ = nullptr;
  int overlayWidth_ = 0, overlayHeight_ = 0;
  bool overlayShown_ = false;
  // The study layout.
  const watch::StudyImage* study_ = nullptr;
  int studyWidth_ = 0, studyHeight_ = 0;
  SDL_Point studyAt_{0, 0};
  watch::StudyRect studyPicture_;
  Rect pictureAt_;                      // where the frame went in the study layout
  std::vector<SDL_Rect> studyChanged_;  // not yet drawn into the window's surface
  bool studyWhole_ = true;
};

}  // namespace retrace::realtime
