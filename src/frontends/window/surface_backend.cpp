#include "frontends/window/surface_backend.h"

#include <algorithm>
#include <cstring>

namespace retrace::realtime {

SurfaceBackend::~SurfaceBackend() {
  if (staging_) SDL_FreeSurface(staging_);
  if (overlay_) SDL_FreeSurface(overlay_);
}

void SurfaceBackend::setOverlay(const watch::OverlayImage* image) {
  if (overlayShown_ && !image) repaintAll_ = true;  // what lay outside the picture goes too
  overlayShown_ = image != nullptr;
  if (!image) return;
  if (overlayWidth_ != image->width || overlayHeight_ != image->height) {
    if (overlay_) SDL_FreeSurface(overlay_);
    overlay_ = nullptr;
    overlayWidth_ = image->width;
    overlayHeight_ = image->height;
  }
  if (!overlay_) {
    overlay_ = SDL_CreateRGBSurfaceWithFormat(0, image->width, image->height, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!overlay_) return;
    SDL_SetSurfaceBlendMode(overlay_, SDL_BLENDMODE_BLEND);
  }
  for (int y = 0; y < image->height; ++y) {
    std::memcpy(static_cast<std::uint8_t*>(overlay_->pixels) + static_cast<std::ptrdiff_t>(y) * overlay_->pitch,
                image->pixels.data() + static_cast<std::size_t>(y) * image->width,
                static_cast<std::size_t>(image->width) * 4);
  }
}

void SurfaceBackend::setStudy(const watch::StudyImage* image, const std::vector<watch::StudyRect>* changed,
                              watch::StudyRect picture) {
  if (study_ && !image) repaintAll_ = true;
  const watch::StudyImage* before = study_;
  study_ = image && image->width > 0 ? image : nullptr;
  if (!before != !study_) last_.width = 0;  // the picture is drawn whole in its new place
  studyPicture_ = picture;
  if (!study_) return;
  const bool whole = changed == nullptr || studyWidth_ != image->width || studyHeight_ != image->height;
  studyWidth_ = image->width;
  studyHeight_ = image->height;
  if (whole) {
    studyWhole_ = true;
    studyChanged_.clear();
  } else if (!studyWhole_) {
    for (const watch::StudyRect& r : *changed) studyChanged_.push_back({r.x, r.y, r.w, r.h});
  }
}

void SurfaceBackend::outputSize(int& w, int& h) const {
  w = h = 0;
  if (SDL_Surface* surface = SDL_GetWindowSurface(window_)) {
    w = surface->w;
    h = surface->h;
  }
}

void SurfaceBackend::draw() {
  SDL_Surface* surface = SDL_GetWindowSurface(window_);  // made again after a size change
  if (!surface) return;
  if (study_) {
    drawStudy(surface);
    return;
  }
  const FrameKind kind = frame_ ? frame_->kind : FrameKind::Text;
  const Rect r = pictureRect(surface->w, surface->h, kind, aspect_);
  wholeWindow_ = repaintAll_ || !(r == drawn_);
  if (wholeWindow_) SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
  repaintAll_ = false;
  drawn_ = r;
  changed_.clear();
  if (frame_ && r.w > 0 && r.h > 0) drawPicture(surface, r);
  if (overlayShown_ && overlay_) {
    wholeWindow_ = true;  // the overlay may reach past the picture
    last_.width = 0;      // and covers rows the next frame may not change
    SDL_Rect at = overlayPlace(r, surface->h, overlayWidth_, overlayHeight_);
    SDL_BlitScaled(overlay_, nullptr, surface, &at);
  }
}

void SurfaceBackend::drawStudy(SDL_Surface* surface) {
  const SDL_Point at{std::max(0, (surface->w - study_->width) / 2), std::max(0, (surface->h - study_->height) / 2)};
  const bool whole = repaintAll_ || studyWhole_ || at.x != studyAt_.x || at.y != studyAt_.y;
  studyAt_ = at;
  wholeWindow_ = whole;
  changed_.clear();
  if (repaintAll_) SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0x16, 0x18, 0x1C));
  repaintAll_ = false;
  drawn_ = Rect{};  // the picture is placed afresh when it comes back
  if (whole) studyChanged_.assign(1, SDL_Rect{0, 0, study_->width, study_->height});
  if (!copyStudyChanges(surface, at)) return;
  // The frame in its place, drawn as the monitor's picture is (the rows that changed).
  const Rect picture{at.x + studyPicture_.x, at.y + studyPicture_.y, studyPicture_.w, studyPicture_.h};
  if (!(picture == pictureAt_)) last_.width = 0;
  pictureAt_ = picture;
  if (frame_ && picture.w > 0 && picture.x + picture.w <= surface->w && picture.y + picture.h <= surface->h)
    drawPicture(surface, picture);
}

bool SurfaceBackend::copyStudyChanges(SDL_Surface* surface, SDL_Point at) {
  // Only the places that changed are copied and sent: row by row where the
  // window's pixels are the image's own (32-bit, red, green, blue from the top), else by SDL.
  const SDL_PixelFormat* f = surface->format;
  const bool same = f->BytesPerPixel == 4 && f->Rmask == 0xFF0000u && f->Gmask == 0xFF00u && f->Bmask == 0xFFu;
  SDL_Surface* image =
      same ? nullptr
           : SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(study_->pixels.data()), study_->width,
                                                study_->height, 32, study_->width * 4, SDL_PIXELFORMAT_ARGB8888);
  if (image) SDL_SetSurfaceBlendMode(image, SDL_BLENDMODE_NONE);  // a copy: the panels are opaque
  if (same && SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return false;
  for (SDL_Rect from : studyChanged_) {
    SDL_Rect to{at.x + from.x, at.y + from.y, from.w, from.h};
    if (same) {
      // Clipped to the surface.
      const int w = std::min(from.w, surface->w - to.x), h = std::min(from.h, surface->h - to.y);
      for (int y = 0; y < h; ++y) {
        std::memcpy(static_cast<std::uint8_t*>(surface->pixels) +
                        static_cast<std::ptrdiff_t>(to.y + y) * surface->pitch + static_cast<std::ptrdiff_t>(to.x) * 4,
                    study_->pixels.data() + static_cast<std::size_t>(from.y + y) * study_->width + from.x,
                    static_cast<std::size_t>(std::max(0, w)) * 4);
      }
      to.w = std::max(0, w);
      to.h = std::max(0, h);
    } else if (image) {
      SDL_BlitSurface(image, &from, surface, &to);
    }
    changed_.push_back(to);
  }
  if (same && SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  if (image) SDL_FreeSurface(image);
  studyChanged_.clear();
  studyWhole_ = false;
  return true;
}

void SurfaceBackend::drawChangedRows(std::uint32_t* origin, int pitch, const Rect& r) {
  const Frame& f = *frame_;
  const auto rowChanged = [&](int y) {
    return std::memcmp(&f.pixels[static_cast<std::size_t>(y) * f.width],
                       &last_.pixels[static_cast<std::size_t>(y) * f.width], static_cast<std::size_t>(f.width)) != 0;
  };
  // Runs of changed rows; runs closer than kJoin rows are sent as one.
  constexpr int kJoin = 8;
  int row = 0;
  while (row < f.height) {
    while (row < f.height && !rowChanged(row)) ++row;
    if (row == f.height) break;
    const int first = row;
    int end = row + 1;
    for (int y = end; y < f.height && y < end + kJoin; ++y) {
      if (rowChanged(y)) end = y + 1;
    }
    const RowSpan span = drawScaled(f, colours_, origin, pitch, r.w, r.h, first, end);
    if (span.end > span.first) changed_.push_back({r.x, r.y + span.first, r.w, span.end - span.first});
    row = end;
  }
}

void SurfaceBackend::drawPicture(SDL_Surface* surface, const Rect& r) {
  if (surface->format->BytesPerPixel == 4) {
    mapColours(*frame_, surface->format, colours_);
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    auto* origin = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(surface->pixels) +
                                                    static_cast<std::ptrdiff_t>(r.y) * surface->pitch +
                                                    static_cast<std::ptrdiff_t>(r.x) * 4);
    const Frame& f = *frame_;
    const std::size_t size = static_cast<std::size_t>(f.width) * f.height;
    // Against the frame drawn last in the same place and colours, only the
    // source rows that changed are drawn and sent (the titles' rows, say,
    // stay as they are for the whole show).
    const bool incremental = !wholeWindow_ && last_.kind == f.kind && last_.width == f.width &&
                             last_.height == f.height && last_.pixels.size() == size && last_.palette == f.palette;
    if (!incremental) {
      drawScaled(f, colours_, origin, surface->pitch, r.w, r.h);
      changed_.push_back({r.x, r.y, r.w, r.h});
    } else {
      drawChangedRows(origin, surface->pitch, r);
    }
    last_.kind = f.kind;
    last_.width = f.width;
    last_.height = f.height;
    last_.palette = f.palette;
    last_.pixels.assign(f.pixels.begin(), f.pixels.begin() + static_cast<std::ptrdiff_t>(size));
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    return;
  }
  // A surface of 16 or 24-bit pixels: drawn at 32 bits, then converted by SDL.
  if (!staging_ || staging_->w != r.w || staging_->h != r.h) {
    if (staging_) SDL_FreeSurface(staging_);
    staging_ = SDL_CreateRGBSurfaceWithFormat(0, r.w, r.h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!staging_) return;
  }
  mapColours(*frame_, staging_->format, colours_);
  drawScaled(*frame_, colours_, static_cast<std::uint32_t*>(staging_->pixels), staging_->pitch, r.w, r.h);
  SDL_Rect dst{r.x, r.y, r.w, r.h};
  SDL_BlitSurface(staging_, nullptr, surface, &dst);
  changed_.push_back({r.x, r.y, r.w, r.h});
  last_.width = 0;  // nothing to compare with next time
}

void SurfaceBackend::present() {
  if (wholeWindow_) {
    SDL_UpdateWindowSurface(window_);
  } else if (!changed_.empty()) {
    SDL_UpdateWindowSurfaceRects(window_, changed_.data(), static_cast<int>(changed_.size()));
  }
}

}  // namespace retrace::realtime
