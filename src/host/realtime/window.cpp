/*
 * Opens an SDL window and puts captured frames on the screen. open() builds the window, a renderer
 * and one streaming texture per frame kind, falling back to software rendering where OpenGL has no
 * hardware behind it. After that, upload() fills the texture of the frame's kind and records the
 * kind in shown_, draw() scales that texture into the picture's rectangle, and present() shows the
 * result. draw() can be repeated without a new upload, and close() serves failure, reopening and
 * destruction alike.
 */
#include "host/realtime/window.h"

#include <cstdio>
#include <cstring>

namespace retrace::realtime {

namespace {

// Prints SDL's pending error and then shuts SDL down, so the error must be set and the window's
// SDL objects destroyed before the call.
int noDisplay(const char* what) {
  std::fprintf(stderr, "retrace: no display to open a window on (%s: %s); run with --headless to play the show without one\n",
               what, SDL_GetError());
  SDL_Quit();
  return 2;
}

// Whether an OpenGL renderer draws with a software rasteriser.
bool openGlRendersInSoftware(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name || std::strncmp(info.name, "opengl", 6) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned int);
  // glGetString answers for the current context, so this has to run while the renderer just
  // created still has its context current.
  auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (!getString) return false;
  constexpr unsigned int kGlRenderer = 0x1F01;
  const auto* name = reinterpret_cast<const char*>(getString(kGlRenderer));
  if (!name) return false;
  const std::string n(name);
  return n.find("llvmpipe") != std::string::npos || n.find("softpipe") != std::string::npos ||
         n.find("Software") != std::string::npos || n.find("swrast") != std::string::npos;
}

}  // namespace

std::unique_ptr<Window> Window::open(const Options& options) {
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    noDisplay("SDL video");
    return nullptr;
  }
  // Without a display SDL falls back to drivers that draw nowhere; use them only when asked for by name.
  const char* videoDriver = SDL_GetCurrentVideoDriver();
  // A substring search, so a list such as "x11,dummy" also counts as asking for dummy.
  const char* askedFor = SDL_getenv("SDL_VIDEODRIVER");
  if (videoDriver && (std::strcmp(videoDriver, "offscreen") == 0 || std::strcmp(videoDriver, "dummy") == 0) &&
      !(askedFor && std::strstr(askedFor, videoDriver))) {
    SDL_SetError("only SDL's %s video driver is available", videoDriver);
    noDisplay("SDL video");
    return nullptr;
  }

  std::unique_ptr<Window> w(new Window(options.aspect));
  // Closes before noDisplay() quits SDL; when w is destroyed afterwards, its second close() finds
  // only null handles.
  auto fail = [&w](const char* what) {
    w->close();
    noDisplay(what);
    return nullptr;
  };
  // A 4:3 monitor at a whole scale.
  SDL_Rect usable{0, 0, 1280, 1024};
  // The result is ignored: if SDL can't tell, the defaults stand and windowScale() gets 1280 by
  // 976, the title bar already taken off.
  SDL_GetDisplayUsableBounds(0, &usable);
  constexpr int kTitleBar = 48;
  const int scale = windowScale(options.scale, usable.w, usable.h - kTitleBar);
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  w->fullscreen_ = options.fullscreen;
  auto openWindow = [&] {
    w->window_ = SDL_CreateWindow("retrace", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kMonitorWidth * scale,
                                  kMonitorHeight * scale, flags);
  };
  openWindow();
  if (!w->window_) return fail("window");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  w->renderer_ = SDL_CreateRenderer(w->window_, -1, SDL_RENDERER_PRESENTVSYNC);
  if (w->renderer_ && openGlRendersInSoftware(w->renderer_)) {
    // OpenGL without a graphics processor (a virtual X server, say) copies every
    // frame through the CPU several times: SDL's own software path is far cheaper.
    w->close();
    // Must be set before the software renderer exists: it draws into the window's surface, which
    // SDL could otherwise pass to the screen through OpenGL again.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    openWindow();
    if (!w->window_) return fail("window");
    w->renderer_ = SDL_CreateRenderer(w->window_, -1, SDL_RENDERER_SOFTWARE);
  }
  // Also reached when no renderer with vsync could be made; software is the last resort before
  // failing.
  if (!w->renderer_) w->renderer_ = SDL_CreateRenderer(w->window_, -1, SDL_RENDERER_SOFTWARE);
  if (!w->renderer_) return fail("renderer");
  w->graphics_ = SDL_CreateTexture(w->renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, kGraphicsWidth,
                                   kGraphicsHeight);
  w->text_ =
      SDL_CreateTexture(w->renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, kTextWidth, kTextHeight);
  if (!w->graphics_ || !w->text_) return fail("texture");
  SDL_SetTextureScaleMode(w->graphics_, SDL_ScaleModeNearest);
  SDL_SetTextureScaleMode(w->text_, SDL_ScaleModeLinear);
  if (options.fullscreen) SDL_ShowCursor(SDL_DISABLE);

  SDL_RendererInfo info{};
  SDL_GetRendererInfo(w->renderer_, &info);
  // SDL's software renderer never waits for the refresh, however long its present takes.
  w->vsyncCapable_ = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0 && info.name && std::strcmp(info.name, "software") != 0;
  SDL_DisplayMode displayMode;
  if (SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(w->window_), &displayMode) == 0 &&
      displayMode.refresh_rate > 0) {
    // SDL reports 0 for an unknown rate; refresh_ then keeps its default of 60.
    w->refresh_ = displayMode.refresh_rate;
  }
  return w;
}

Window::~Window() { close(); }

// Textures go before the renderer that owns them, and the renderer before its window. Clearing the
// handles lets this run again.
void Window::close() {
  if (text_) SDL_DestroyTexture(text_);
  if (graphics_) SDL_DestroyTexture(graphics_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  text_ = graphics_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
}

void Window::upload(const Frame& frame) {
  // The null rectangle updates the whole texture, so the frame must have its kind's full size.
  // Rows are packed at 3 bytes a pixel: 640 pixels make a pitch of 1920.
  SDL_UpdateTexture(frame.kind == FrameKind::Graphics ? graphics_ : text_, nullptr, frame.rgb.data(), frame.width * 3);
  shown_ = frame.kind;
}

void Window::draw() {
  int outW = 0, outH = 0;
  // Asked anew at each draw, since resizing, fullscreen and high-DPI displays change the size in
  // pixels.
  SDL_GetRendererOutputSize(renderer_, &outW, &outH);
  const Rect r = pictureRect(outW, outH, shown_, aspect_);
  const SDL_Rect dst{r.x, r.y, r.w, r.h};
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, shown_ == FrameKind::Graphics ? graphics_ : text_, nullptr, &dst);
}

void Window::present() { SDL_RenderPresent(renderer_); }

void Window::toggleFullscreen() {
  fullscreen_ = !fullscreen_;
  // Desktop fullscreen keeps the display's mode, so the rate read in open() still holds.
  SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  SDL_ShowCursor(fullscreen_ ? SDL_DISABLE : SDL_ENABLE);
}

std::string Window::rendererName() const {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer_, &info) != 0 || !info.name) return "?";
  return info.name;
}

}  // namespace retrace::realtime
