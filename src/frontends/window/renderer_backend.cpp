/*
 * Draws the window through an SDL renderer. Frames, the overlay and the study layout each arrive
 * through a setter that writes them into a streaming texture, and draw() later composes these into
 * the output, which present() puts on screen. The last frame and the study image are also kept as
 * plain pointers that draw() reads, so the caller must keep both alive until it replaces them.
 * While a study image is set, its layout takes the place of the ordinary picture and the overlay.
 */
#include "frontends/window/renderer_backend.h"

#include <algorithm>
#include <cstring>

namespace retrace::realtime {

bool rendersInSoftware(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name) return false;
  if (std::strcmp(info.name, "software") == 0) return true;
  // The prefix also matches SDL's "opengles" and "opengles2"; other back ends have no GL string to
  // ask for.
  if (std::strncmp(info.name, "opengl", 6) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned int);
  auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (!getString) return false;
  constexpr unsigned int kGlRenderer = 0x1F01;
  const auto* name = reinterpret_cast<const char*>(getString(kGlRenderer));
  if (!name) return false;
  const std::string n(name);
  return n.find("llvmpipe") != std::string::npos || n.find("softpipe") != std::string::npos ||
         n.find("Software") != std::string::npos || n.find("swrast") != std::string::npos;
}

std::unique_ptr<RendererBackend> RendererBackend::make(SDL_Renderer* renderer, Aspect aspect) {
  // The object owns the renderer from here, so the null return below also destroys it, along with
  // whatever textures were made.
  std::unique_ptr<RendererBackend> b(new RendererBackend(renderer, aspect));
  b->textureFormat_ = SDL_AllocFormat(SDL_PIXELFORMAT_ARGB8888);
  b->graphics_ = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kGraphicsWidth,
                                   kGraphicsHeight);
  b->text_ =
      SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kTextWidth, kTextHeight);
  if (!b->textureFormat_ || !b->graphics_ || !b->text_) return nullptr;
  SDL_SetTextureScaleMode(b->graphics_, SDL_ScaleModeNearest);
  // Text is seldom scaled by a whole factor: 720x400 into a 640x480 monitor is 8/9 across and 6/5
  // down, where nearest sampling would drop dot columns unevenly.
  SDL_SetTextureScaleMode(b->text_, SDL_ScaleModeLinear);
  SDL_RendererInfo info{};
  SDL_GetRendererInfo(renderer, &info);
  b->vsyncCapable_ = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0 && !rendersInSoftware(renderer);
  return b;
}

// Textures go before the renderer, because SDL_DestroyRenderer frees those still attached and
// their pointers would then dangle.
RendererBackend::~RendererBackend() {
  if (textureFormat_) SDL_FreeFormat(textureFormat_);
  if (overlay_) SDL_DestroyTexture(overlay_);
  if (studyTexture_) SDL_DestroyTexture(studyTexture_);
  if (text_) SDL_DestroyTexture(text_);
  if (graphics_) SDL_DestroyTexture(graphics_);
  SDL_DestroyRenderer(renderer_);
}

void RendererBackend::upload(const Frame& frame) {
  frame_ = &frame;
  SDL_Texture* texture = frame.kind == FrameKind::Graphics ? graphics_ : text_;
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) != 0) return;
  mapColours(frame, textureFormat_, colours_);
  // The target has the frame's own size, so this only turns indices into colours, pixel for pixel;
  // scaling waits until draw(). The pitch comes from the lock, as rows may be padded.
  drawScaled(frame, colours_, static_cast<std::uint32_t*>(pixels), pitch, frame.width, frame.height);
  SDL_UnlockTexture(texture);
}

void RendererBackend::setOverlay(const watch::OverlayImage* image) {
  // Null only hides the overlay; its texture stays for the next image of the same size.
  overlayShown_ = image != nullptr;
  if (!image) return;
  if (overlayWidth_ != image->width || overlayHeight_ != image->height) {
    if (overlay_) SDL_DestroyTexture(overlay_);
    overlay_ = nullptr;
    overlayWidth_ = image->width;
    overlayHeight_ = image->height;
  }
  if (!overlay_) {
    overlay_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, image->width,
                                 image->height);
    if (!overlay_) return;
    SDL_SetTextureBlendMode(overlay_, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(overlay_, SDL_ScaleModeNearest);
  }
  SDL_UpdateTexture(overlay_, nullptr, image->pixels.data(), image->width * 4);
}

void RendererBackend::setStudy(const watch::StudyImage* image, const std::vector<watch::StudyRect>* changed,
                               watch::StudyRect picture) {
  study_ = image && image->width > 0 ? image : nullptr;
  studyPicture_ = picture;
  if (!study_) return;
  bool whole = changed == nullptr || studyWidth_ != image->width || studyHeight_ != image->height;
  if (!studyTexture_ || studyWidth_ != image->width || studyHeight_ != image->height) {
    if (studyTexture_) SDL_DestroyTexture(studyTexture_);
    studyTexture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, image->width,
                                      image->height);
    if (!studyTexture_) return;
    // A new texture has undefined contents, so a list of changed places would not be enough.
    whole = true;
  }
  studyWidth_ = image->width;
  studyHeight_ = image->height;
  // Only the places that changed go to the texture.
  if (whole) {
    SDL_UpdateTexture(studyTexture_, nullptr, image->pixels.data(), image->width * 4);
    return;
  }
  for (const watch::StudyRect& c : *changed) {
    const SDL_Rect r{c.x, c.y, c.w, c.h};
    // The source starts at the rectangle's first pixel but steps by whole image rows: in an image
    // 640 wide, x 10 and y 2 give pixel 1290 and a pitch of 2560 bytes.
    SDL_UpdateTexture(studyTexture_, &r, image->pixels.data() + static_cast<std::size_t>(r.y) * image->width + r.x,
                      image->width * 4);
  }
}

void RendererBackend::outputSize(int& w, int& h) const {
  w = h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
}

void RendererBackend::draw() {
  int outW = 0, outH = 0;
  SDL_GetRendererOutputSize(renderer_, &outW, &outH);
  if (study_) {
    drawStudy(outW, outH);
    return;
  }
  // Before the first upload the text placement stands in, so the overlay still has a rectangle to
  // go by.
  const FrameKind kind = frame_ ? frame_->kind : FrameKind::Text;
  const Rect r = pictureRect(outW, outH, kind, aspect_);
  const SDL_Rect dst{r.x, r.y, r.w, r.h};
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  if (frame_) SDL_RenderCopy(renderer_, kind == FrameKind::Graphics ? graphics_ : text_, nullptr, &dst);
  if (overlayShown_ && overlay_) {
    const SDL_Rect at = overlayPlace(r, outH, overlayWidth_, overlayHeight_);
    SDL_RenderCopy(renderer_, overlay_, nullptr, &at);
  }
}

void RendererBackend::drawStudy(int outW, int outH) {
  // A layout larger than the output is pinned to the top left: 1200 wide in 1000 would give -100,
  // which becomes 0, and the right edge is cut off.
  studyAt_ = {std::max(0, (outW - study_->width) / 2), std::max(0, (outH - study_->height) / 2)};
  SDL_SetRenderDrawColor(renderer_, 0x16, 0x18, 0x1C, 255);
  SDL_RenderClear(renderer_);
  const SDL_Rect at{studyAt_.x, studyAt_.y, study_->width, study_->height};
  if (studyTexture_) SDL_RenderCopy(renderer_, studyTexture_, nullptr, &at);
  const SDL_Rect picture{studyAt_.x + studyPicture_.x, studyAt_.y + studyPicture_.y, studyPicture_.w, studyPicture_.h};
  // Drawn after the layout's texture, since the live picture covers its place there.
  if (frame_ && picture.w > 0) {
    SDL_RenderCopy(renderer_, frame_->kind == FrameKind::Graphics ? graphics_ : text_, nullptr, &picture);
  }
}

std::string RendererBackend::name() const {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer_, &info) != 0 || !info.name) return "?";
  return info.name;
}

}  // namespace retrace::realtime
