// The renderer back end: the frame goes into a texture of its own size (one
// for the graphics picture, one for the text screen) and the renderer scales
// it into the monitor's place; the overlay and the study layout are textures
// of their own.
#pragma once

#include <memory>

#include "frontends/window/drawing_backend.h"
#include "run/options.h"

namespace retrace::realtime {

// Whether a renderer draws without a graphics processor: SDL's own software
// renderer, or OpenGL through a software rasteriser.
bool rendersInSoftware(SDL_Renderer* renderer);

class RendererBackend final : public DrawingBackend {
 public:
  // Takes the renderer over and makes the frame's textures; null (and the
  // renderer destroyed) where they cannot be made.
  static std::unique_ptr<RendererBackend> make(SDL_Renderer* renderer, Aspect aspect);
  ~RendererBackend() override;
  RendererBackend(const RendererBackend&) = delete;
  RendererBackend& operator=(const RendererBackend&) = delete;

  void upload(const Frame& frame) override;
  void setOverlay(const watch::OverlayImage* image) override;
  void setStudy(const watch::StudyImage* image, const std::vector<watch::StudyRect>* changed,
                watch::StudyRect picture) override;
  void outputSize(int& w, int& h) const override;
  SDL_Point studyPlace() const override { return studyAt_; }
  void draw() override;
  void present() override { SDL_RenderPresent(renderer_); }
  void invalidate() override {}  // every draw clears the whole output
  bool waitsForRefresh() const override { return vsyncCapable_; }
  std::string name() const override;

 private:
  RendererBackend(SDL_Renderer* renderer, Aspect aspect) : renderer_(renderer), aspect_(aspect) {}
  void drawStudy(int outW, int outH);

  SDL_Renderer* renderer_;
  Aspect aspect_;
  SDL_Texture* graphics_ = nullptr;
  SDL_Texture* text_ = nullptr;
  SDL_PixelFormat* textureFormat_ = nullptr;
  const Frame* frame_ = nullptr;
  std::array<std::uint32_t, 256> colours_{};
  bool vsyncCapable_ = false;
  // The watch overlay.
  SDL_Texture* overlay_ = nullptr;
  int overlayWidth_ = 0, overlayHeight_ = 0;
  bool overlayShown_ = false;
  // The study layout.
  const watch::StudyImage* study_ = nullptr;
  SDL_Texture* studyTexture_ = nullptr;
  int studyWidth_ = 0, studyHeight_ = 0;
  SDL_Point studyAt_{0, 0};
  watch::StudyRect studyPicture_;
};

}  // namespace retrace::realtime
