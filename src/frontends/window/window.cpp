#include "frontends/window/window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace retrace::realtime {

namespace {

int noDisplay(const char* what) {
  std::fprintf(stderr,
               "retrace: no display to open a window on (%s: %s); run with --headless to play the show without one\n",
               what, SDL_GetError());
  SDL_Quit();
  return 2;
}

// Whether a renderer draws without a graphics processor: SDL's own software
// renderer, or OpenGL through a software rasteriser.
bool rendersInSoftware(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name) return false;
  if (std::strcmp(info.name, "software") == 0) return true;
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

bool truthy(const char* v) { return v && *v && std::strcmp(v, "0") != 0 && SDL_strcasecmp(v, "false") != 0; }

// Whether the X server offers direct rendering to a graphics processor. A
// server without it (a virtual one such as Xvfb, or one reached over the
// network) gives OpenGL only through a software rasteriser. Asked over a
// connection of our own through the X library that SDL itself loads.
bool xServerRendersInHardware() {
  void* x11 = SDL_LoadObject("libX11.so.6");
  if (!x11) return true;  // cannot tell: let the renderer be tried
  using OpenDisplay = void* (*)(const char*);
  using QueryExtension = int (*)(void*, const char*, int*, int*, int*);
  using CloseDisplay = int (*)(void*);
  auto openDisplay = reinterpret_cast<OpenDisplay>(SDL_LoadFunction(x11, "XOpenDisplay"));
  auto queryExtension = reinterpret_cast<QueryExtension>(SDL_LoadFunction(x11, "XQueryExtension"));
  auto closeDisplay = reinterpret_cast<CloseDisplay>(SDL_LoadFunction(x11, "XCloseDisplay"));
  bool hardware = true;
  if (openDisplay && queryExtension && closeDisplay) {
    if (void* display = openDisplay(nullptr)) {
      int opcode = 0, event = 0, error = 0;
      hardware = false;
      for (const char* extension : {"DRI3", "DRI2", "NV-GLX"}) {
        if (queryExtension(display, extension, &opcode, &event, &error)) hardware = true;
      }
      closeDisplay(display);
    }
  }
  SDL_UnloadObject(x11);
  return hardware;
}

// Whether an accelerated renderer could only draw through a software OpenGL
// (llvmpipe, softpipe), told before any renderer is made, so that OpenGL is
// never loaded for nothing. Where it cannot be told, the renderer is tried.
bool onlySoftwareOpenGl() {
  if (SDL_GetHint(SDL_HINT_RENDER_DRIVER)) return false;  // the user chose
  if (truthy(std::getenv("LIBGL_ALWAYS_SOFTWARE"))) return true;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver) return false;
  if (std::strcmp(driver, "x11") == 0) return !xServerRendersInHardware();
  if (std::strcmp(driver, "wayland") == 0) {
    std::error_code error;
    for (const auto& node : std::filesystem::directory_iterator("/dev/dri", error)) {
      if (node.path().filename().string().rfind("renderD", 0) == 0) return false;
    }
    return true;
  }
  return false;
}

// Whether a window manager looks after our windows. On an X server without
// one (a kiosk's bare X) nobody acts on a fullscreen request: SDL then takes
// the window for the size of the screen while it stays as it was. Asked (the
// window manager's check window on the root) over a connection of our own
// through the X library that SDL itself loads.
bool windowManaged() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) return true;
  void* x11 = SDL_LoadObject("libX11.so.6");
  if (!x11) return true;  // cannot tell: ask for fullscreen the usual way
  using OpenDisplay = void* (*)(const char*);
  using InternAtom = unsigned long (*)(void*, const char*, int);
  using DefaultRoot = unsigned long (*)(void*);
  using GetProperty = int (*)(void*, unsigned long, unsigned long, long, long, int, unsigned long, unsigned long*, int*,
                              unsigned long*, unsigned long*, unsigned char**);
  using Free = int (*)(void*);
  using CloseDisplay = int (*)(void*);
  auto openDisplay = reinterpret_cast<OpenDisplay>(SDL_LoadFunction(x11, "XOpenDisplay"));
  auto internAtom = reinterpret_cast<InternAtom>(SDL_LoadFunction(x11, "XInternAtom"));
  auto defaultRoot = reinterpret_cast<DefaultRoot>(SDL_LoadFunction(x11, "XDefaultRootWindow"));
  auto getProperty = reinterpret_cast<GetProperty>(SDL_LoadFunction(x11, "XGetWindowProperty"));
  auto xFree = reinterpret_cast<Free>(SDL_LoadFunction(x11, "XFree"));
  auto closeDisplay = reinterpret_cast<CloseDisplay>(SDL_LoadFunction(x11, "XCloseDisplay"));
  bool managed = true;
  if (openDisplay && internAtom && defaultRoot && getProperty && xFree && closeDisplay) {
    if (void* display = openDisplay(nullptr)) {
      constexpr unsigned long kWindowType = 33;  // XA_WINDOW
      const unsigned long check = internAtom(display, "_NET_SUPPORTING_WM_CHECK", 1);
      unsigned long type = 0, count = 0, after = 0;
      int format = 0;
      unsigned char* data = nullptr;
      managed = check != 0 &&
                getProperty(display, defaultRoot(display), check, 0, 1, 0, kWindowType, &type, &format, &count, &after,
                            &data) == 0 &&
                type == kWindowType && count == 1;
      if (data) xFree(data);
      closeDisplay(display);
    }
  }
  SDL_UnloadObject(x11);
  return managed;
}

}  // namespace

std::unique_ptr<Window> Window::open(const Options& options) {
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    noDisplay("SDL video");
    return nullptr;
  }
  // Without a display SDL falls back to drivers that draw nowhere; use them only when asked for by name.
  const char* videoDriver = SDL_GetCurrentVideoDriver();
  const char* askedFor = SDL_getenv("SDL_VIDEODRIVER");
  if (videoDriver && (std::strcmp(videoDriver, "offscreen") == 0 || std::strcmp(videoDriver, "dummy") == 0) &&
      !(askedFor && std::strstr(askedFor, videoDriver))) {
    SDL_SetError("only SDL's %s video driver is available", videoDriver);
    noDisplay("SDL video");
    return nullptr;
  }

  std::unique_ptr<Window> w(new Window(options.aspect));
  auto fail = [&w](const char* what) {
    w->close();
    noDisplay(what);
    return nullptr;
  };
  // A 4:3 monitor at a whole scale.
  SDL_Rect usable{0, 0, 1280, 1024};
  SDL_GetDisplayUsableBounds(0, &usable);
  constexpr int kTitleBar = 48;
  const int scale = windowScale(options.scale, usable.w, usable.h - kTitleBar);
  if (options.scale > 0 && scale < static_cast<int>(options.scale)) {
    std::fprintf(stderr, "retrace: warning: --scale %u does not fit the screen (%dx%d); using %d\n", options.scale,
                 usable.w, usable.h, scale);
  }
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  auto openWindow = [&] {
    w->window_ = SDL_CreateWindow("retrace", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kMonitorWidth * scale,
                                  kMonitorHeight * scale, flags);
  };
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  // OpenGL without a graphics processor (a virtual X server, say) copies every
  // frame through the CPU several times and starts threads of its own; SDL's
  // software renderer copies it once more than needed. Without a graphics
  // processor the picture goes straight into the window's surface, which
  // must then not be an OpenGL texture either.
  const bool software = onlySoftwareOpenGl();
  if (software) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  openWindow();
  if (!w->window_) return fail("window");
  if (!software) {
    w->renderer_ = SDL_CreateRenderer(w->window_, -1, SDL_RENDERER_PRESENTVSYNC);
    if (!w->renderer_ || rendersInSoftware(w->renderer_)) {
      // It could not be told beforehand: start again without a renderer.
      w->close();
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
      openWindow();
      if (!w->window_) return fail("window");
    }
  }
  if (!w->renderer_ && !SDL_GetWindowSurface(w->window_)) {
    // No window surface without OpenGL on this video driver: any renderer then.
    w->close();
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "1");
    openWindow();
    if (!w->window_) return fail("window");
    w->renderer_ = SDL_CreateRenderer(w->window_, -1, 0);
    if (!w->renderer_) return fail("renderer");
  }
  if (w->renderer_) {
    w->textureFormat_ = SDL_AllocFormat(SDL_PIXELFORMAT_ARGB8888);
    w->graphics_ = SDL_CreateTexture(w->renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                     kGraphicsWidth, kGraphicsHeight);
    w->text_ =
        SDL_CreateTexture(w->renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kTextWidth, kTextHeight);
    if (!w->textureFormat_ || !w->graphics_ || !w->text_) return fail("texture");
    SDL_SetTextureScaleMode(w->graphics_, SDL_ScaleModeNearest);
    SDL_SetTextureScaleMode(w->text_, SDL_ScaleModeLinear);
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(w->renderer_, &info);
    w->vsyncCapable_ = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0 && !rendersInSoftware(w->renderer_);
  }
  if (options.fullscreen) w->toggleFullscreen();

  SDL_DisplayMode displayMode;
  if (SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(w->window_), &displayMode) == 0 &&
      displayMode.refresh_rate > 0) {
    w->refresh_ = displayMode.refresh_rate;
  }
  return w;
}

Window::~Window() { close(); }

void Window::close() {
  if (staging_) SDL_FreeSurface(staging_);
  if (textureFormat_) SDL_FreeFormat(textureFormat_);
  if (overlay_) SDL_DestroyTexture(overlay_);
  if (overlaySurface_) SDL_FreeSurface(overlaySurface_);
  if (studyTexture_) SDL_DestroyTexture(studyTexture_);
  overlay_ = nullptr;
  overlaySurface_ = nullptr;
  studyTexture_ = nullptr;
  studyWidth_ = studyHeight_ = 0;
  if (text_) SDL_DestroyTexture(text_);
  if (graphics_) SDL_DestroyTexture(graphics_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  staging_ = nullptr;
  textureFormat_ = nullptr;
  text_ = graphics_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
}

void Window::mapColours(const SDL_PixelFormat* format) {
  const std::size_t count = frame_->kind == FrameKind::Text ? kTextColours.size() : colours_.size();
  for (std::size_t i = 0; i < count; ++i) {
    colours_[i] = SDL_MapRGB(format, frame_->palette[i * 3], frame_->palette[i * 3 + 1], frame_->palette[i * 3 + 2]);
  }
}

void Window::upload(const Frame& frame) {
  frame_ = &frame;
  if (!renderer_) return;  // drawn from the frame itself
  SDL_Texture* texture = frame.kind == FrameKind::Graphics ? graphics_ : text_;
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) != 0) return;
  mapColours(textureFormat_);
  drawScaled(frame, colours_, static_cast<std::uint32_t*>(pixels), pitch, frame.width, frame.height);
  SDL_UnlockTexture(texture);
}

void Window::setOverlay(const watch::OverlayImage* image) {
  if (overlayShown_ && !image) repaintAll_ = true;  // what lay outside the picture goes too
  overlayShown_ = image != nullptr;
  if (!image) return;
  if (overlayWidth_ != image->width || overlayHeight_ != image->height) {
    if (overlay_) SDL_DestroyTexture(overlay_);
    if (overlaySurface_) SDL_FreeSurface(overlaySurface_);
    overlay_ = nullptr;
    overlaySurface_ = nullptr;
    overlayWidth_ = image->width;
    overlayHeight_ = image->height;
  }
  if (renderer_) {
    if (!overlay_) {
      overlay_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, image->width,
                                   image->height);
      if (!overlay_) return;
      SDL_SetTextureBlendMode(overlay_, SDL_BLENDMODE_BLEND);
      SDL_SetTextureScaleMode(overlay_, SDL_ScaleModeNearest);
    }
    SDL_UpdateTexture(overlay_, nullptr, image->pixels.data(), image->width * 4);
    return;
  }
  if (!overlaySurface_) {
    overlaySurface_ = SDL_CreateRGBSurfaceWithFormat(0, image->width, image->height, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!overlaySurface_) return;
    SDL_SetSurfaceBlendMode(overlaySurface_, SDL_BLENDMODE_BLEND);
  }
  for (int y = 0; y < image->height; ++y) {
    std::memcpy(
        static_cast<std::uint8_t*>(overlaySurface_->pixels) + static_cast<std::ptrdiff_t>(y) * overlaySurface_->pitch,
        image->pixels.data() + static_cast<std::size_t>(y) * image->width, static_cast<std::size_t>(image->width) * 4);
  }
}

void Window::setStudy(const watch::StudyImage* image, const std::vector<watch::StudyRect>* changed,
                      watch::StudyRect picture) {
  if (study_ && !image) repaintAll_ = true;
  const watch::StudyImage* before = study_;
  study_ = image && image->width > 0 ? image : nullptr;
  if (!before != !study_) last_.width = 0;  // the picture is drawn whole in its new place
  studyPicture_ = picture;
  if (!study_) return;
  bool whole = changed == nullptr || studyWidth_ != image->width || studyHeight_ != image->height;
  if (renderer_ && (!studyTexture_ || studyWidth_ != image->width || studyHeight_ != image->height)) {
    if (studyTexture_) SDL_DestroyTexture(studyTexture_);
    studyTexture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, image->width,
                                      image->height);
    if (!studyTexture_) return;
    whole = true;
  }
  studyWidth_ = image->width;
  studyHeight_ = image->height;
  if (whole) {
    studyWhole_ = true;
    studyChanged_.clear();
  } else if (!studyWhole_) {
    for (const watch::StudyRect& r : *changed) studyChanged_.push_back({r.x, r.y, r.w, r.h});
  }
  if (!renderer_) return;
  // Only the places that changed go to the texture.
  if (studyWhole_) {
    SDL_UpdateTexture(studyTexture_, nullptr, image->pixels.data(), image->width * 4);
  } else {
    for (const SDL_Rect& r : studyChanged_) {
      SDL_UpdateTexture(studyTexture_, &r, image->pixels.data() + static_cast<std::size_t>(r.y) * image->width + r.x,
                        image->width * 4);
    }
  }
  studyWhole_ = false;
  studyChanged_.clear();
}

void Window::outputSize(int& w, int& h) const {
  w = h = 0;
  if (renderer_) {
    SDL_GetRendererOutputSize(renderer_, &w, &h);
  } else if (SDL_Surface* surface = SDL_GetWindowSurface(window_)) {
    w = surface->w;
    h = surface->h;
  }
}

void Window::toStudy(int& x, int& y) const {
  int windowW = 0, windowH = 0, outW = 0, outH = 0;
  SDL_GetWindowSize(window_, &windowW, &windowH);
  outputSize(outW, outH);
  if (windowW > 0 && windowH > 0) {
    x = x * outW / windowW;
    y = y * outH / windowH;
  }
  x -= studyAt_.x;
  y -= studyAt_.y;
}

void Window::growTo(int w, int h) {
  if (fullscreen_) return;
  int windowW = 0, windowH = 0, outW = 0, outH = 0;
  SDL_GetWindowSize(window_, &windowW, &windowH);
  outputSize(outW, outH);
  if (outW <= 0 || outH <= 0) return;
  // In window units, for a high-density output.
  w = w * windowW / outW;
  h = h * windowH / outH;
  SDL_Rect usable{0, 0, 1280, 1024};
  SDL_GetDisplayUsableBounds(SDL_GetWindowDisplayIndex(window_), &usable);
  constexpr int kTitleBar = 48;
  w = std::min(std::max(w, windowW), usable.w);
  h = std::min(std::max(h, windowH), usable.h - kTitleBar);
  if (w == windowW && h == windowH) return;
  sizeBefore_ = {windowW, windowH};
  SDL_SetWindowSize(window_, w, h);
  // Moved where needed so that all of it stays on the desktop.
  int x = 0, y = 0;
  SDL_GetWindowPosition(window_, &x, &y);
  const int nx = std::clamp(x, usable.x, std::max(usable.x, usable.x + usable.w - w));
  const int ny = std::clamp(y, usable.y, std::max(usable.y, usable.y + usable.h - h));
  if (nx != x || ny != y) SDL_SetWindowPosition(window_, nx, ny);
  repaintAll_ = true;
}

void Window::growBack() {
  if (sizeBefore_.x > 0 && !fullscreen_) SDL_SetWindowSize(window_, sizeBefore_.x, sizeBefore_.y);
  sizeBefore_ = {0, 0};
  repaintAll_ = true;
}

SDL_Rect Window::overlayPlace(const Rect& picture, int outputHeight) const {
  // Whole-pixel text at the picture's bottom left, over the lower frame line
  // (the titles sit top left and bottom right): twice the font's size on a large output.
  const int scale = outputHeight >= 900 ? 2 : 1;
  const int h = overlayHeight_ * scale;
  return SDL_Rect{picture.x + 8, std::max(0, picture.y + picture.h - h - 4), overlayWidth_ * scale, h};
}

void Window::draw() {
  if (!renderer_) {
    drawIntoSurface();
    return;
  }
  const FrameKind kind = frame_ ? frame_->kind : FrameKind::Text;
  int outW = 0, outH = 0;
  SDL_GetRendererOutputSize(renderer_, &outW, &outH);
  if (study_) {
    studyAt_ = {std::max(0, (outW - study_->width) / 2), std::max(0, (outH - study_->height) / 2)};
    SDL_SetRenderDrawColor(renderer_, 0x16, 0x18, 0x1C, 255);
    SDL_RenderClear(renderer_);
    const SDL_Rect at{studyAt_.x, studyAt_.y, study_->width, study_->height};
    if (studyTexture_) SDL_RenderCopy(renderer_, studyTexture_, nullptr, &at);
    const SDL_Rect picture{studyAt_.x + studyPicture_.x, studyAt_.y + studyPicture_.y, studyPicture_.w,
                           studyPicture_.h};
    if (frame_ && picture.w > 0)
      SDL_RenderCopy(renderer_, kind == FrameKind::Graphics ? graphics_ : text_, nullptr, &picture);
    return;
  }
  const Rect r = pictureRect(outW, outH, kind, aspect_);
  const SDL_Rect dst{r.x, r.y, r.w, r.h};
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  if (frame_) SDL_RenderCopy(renderer_, kind == FrameKind::Graphics ? graphics_ : text_, nullptr, &dst);
  if (overlayShown_ && overlay_) {
    const SDL_Rect at = overlayPlace(r, outH);
    SDL_RenderCopy(renderer_, overlay_, nullptr, &at);
  }
}

void Window::drawIntoSurface() {
  SDL_Surface* surface = SDL_GetWindowSurface(window_);  // made again after a size change
  if (!surface) return;
  if (study_) {
    drawStudyIntoSurface(surface);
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
  if (overlayShown_ && overlaySurface_) {
    wholeWindow_ = true;  // the overlay may reach past the picture
    last_.width = 0;      // and covers rows the next frame may not change
    SDL_Rect at = overlayPlace(r, surface->h);
    SDL_BlitScaled(overlaySurface_, nullptr, surface, &at);
  }
}

void Window::drawStudyIntoSurface(SDL_Surface* surface) {
  const SDL_Point at{std::max(0, (surface->w - study_->width) / 2), std::max(0, (surface->h - study_->height) / 2)};
  const bool whole = repaintAll_ || studyWhole_ || at.x != studyAt_.x || at.y != studyAt_.y;
  studyAt_ = at;
  wholeWindow_ = whole;
  changed_.clear();
  if (repaintAll_) SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0x16, 0x18, 0x1C));
  repaintAll_ = false;
  drawn_ = Rect{};  // the picture is placed afresh when it comes back
  if (whole) studyChanged_.assign(1, SDL_Rect{0, 0, study_->width, study_->height});
  // Only the places that changed are copied and sent: row by row where the
  // window's pixels are the image's own (32-bit, red, green, blue from the top), else by SDL.
  const SDL_PixelFormat* f = surface->format;
  const bool same = f->BytesPerPixel == 4 && f->Rmask == 0xFF0000u && f->Gmask == 0xFF00u && f->Bmask == 0xFFu;
  SDL_Surface* image =
      same ? nullptr
           : SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(study_->pixels.data()), study_->width,
                                                study_->height, 32, study_->width * 4, SDL_PIXELFORMAT_ARGB8888);
  if (image) SDL_SetSurfaceBlendMode(image, SDL_BLENDMODE_NONE);  // a copy: the panels are opaque
  if (same && SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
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
  // The frame in its place, drawn as the monitor's picture is (the rows that changed).
  const Rect picture{at.x + studyPicture_.x, at.y + studyPicture_.y, studyPicture_.w, studyPicture_.h};
  if (!(picture == pictureAt_)) last_.width = 0;
  pictureAt_ = picture;
  if (frame_ && picture.w > 0 && picture.x + picture.w <= surface->w && picture.y + picture.h <= surface->h)
    drawPicture(surface, picture);
}

void Window::drawChangedRows(std::uint32_t* origin, int pitch, const Rect& r) {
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

void Window::drawPicture(SDL_Surface* surface, const Rect& r) {
  if (surface->format->BytesPerPixel == 4) {
    mapColours(surface->format);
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
  mapColours(staging_->format);
  drawScaled(*frame_, colours_, static_cast<std::uint32_t*>(staging_->pixels), staging_->pitch, r.w, r.h);
  SDL_Rect dst{r.x, r.y, r.w, r.h};
  SDL_BlitSurface(staging_, nullptr, surface, &dst);
  changed_.push_back({r.x, r.y, r.w, r.h});
  last_.width = 0;  // nothing to compare with next time
}

void Window::present() {
  if (renderer_) {
    SDL_RenderPresent(renderer_);
    return;
  }
  if (wholeWindow_) {
    SDL_UpdateWindowSurface(window_);
  } else if (!changed_.empty()) {
    SDL_UpdateWindowSurfaceRects(window_, changed_.data(), static_cast<int>(changed_.size()));
  }
}

void Window::toggleFullscreen() {
  fullscreen_ = !fullscreen_;
  SDL_ShowCursor(fullscreen_ ? SDL_DISABLE : SDL_ENABLE);
  repaintAll_ = true;
  if (fullscreen_ && !windowManaged()) {
    // With nobody to ask, the window covers the screen by itself, and is
    // given back its place and size afterwards.
    SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
    SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
    SDL_Rect screen{0, 0, 0, 0};
    SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window_), &screen);
    SDL_SetWindowBordered(window_, SDL_FALSE);
    SDL_SetWindowPosition(window_, screen.x, screen.y);
    SDL_SetWindowSize(window_, screen.w, screen.h);
    coversByItself_ = true;
  } else if (!fullscreen_ && coversByItself_) {
    SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
    SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
    SDL_SetWindowBordered(window_, SDL_TRUE);
    coversByItself_ = false;
  } else {
    SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  }
}

std::string Window::rendererName() const {
  if (!renderer_) return "none (drawn into the window's surface)";
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer_, &info) != 0 || !info.name) return "?";
  return info.name;
}

}  // namespace retrace::realtime
