#include "frontends/window/window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "frontends/window/renderer_backend.h"
#include "frontends/window/surface_backend.h"

namespace retrace::realtime {

namespace {

int noDisplay(const char* what) {
  std::fprintf(stderr,
               "retrace: no display to open a window on (%s: %s); run with --headless to play the show without one\n",
               what, SDL_GetError());
  SDL_Quit();
  return 2;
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

// Starts SDL's video where there is a display to show it on; else says why and
// shuts SDL down again. Without a display SDL falls back to drivers that draw
// nowhere: those only when asked for by name.
bool videoStarted() {
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    noDisplay("SDL video");
    return false;
  }
  const char* videoDriver = SDL_GetCurrentVideoDriver();
  const char* askedFor = SDL_getenv("SDL_VIDEODRIVER");
  if (videoDriver && (std::strcmp(videoDriver, "offscreen") == 0 || std::strcmp(videoDriver, "dummy") == 0) &&
      !(askedFor && std::strstr(askedFor, videoDriver))) {
    SDL_SetError("only SDL's %s video driver is available", videoDriver);
    noDisplay("SDL video");
    return false;
  }
  return true;
}

// The window's scale: the one asked for, or the largest whole one that fits
// the desktop (with a warning where the one asked for does not).
int scaleOnThisScreen(unsigned requested) {
  SDL_Rect usable{0, 0, 1280, 1024};
  SDL_GetDisplayUsableBounds(0, &usable);
  constexpr int kTitleBar = 48;
  const int scale = windowScale(requested, usable.w, usable.h - kTitleBar);
  if (requested > 0 && scale < static_cast<int>(requested)) {
    std::fprintf(stderr, "retrace: warning: --scale %u does not fit the screen (%dx%d); using %d\n", requested,
                 usable.w, usable.h, scale);
  }
  return scale;
}

// Opens a w x h window and the back end that draws into it: a renderer where
// a graphics processor renders, else the window's surface. OpenGL without a
// graphics processor (a virtual X server, say) copies every frame through the
// CPU several times and starts threads of its own; SDL's software renderer
// copies it once more than needed. Without a graphics processor the picture
// goes straight into the window's surface, which must then not be an OpenGL
// texture either. Returns what could not be made (null: all was).
const char* openDrawing(int w, int h, Aspect aspect, SDL_Window*& window, std::unique_ptr<DrawingBackend>& drawing) {
  // Opens the window afresh, after setting the window surface's acceleration hint (null: as it is).
  const auto reopen = [&](const char* acceleration) {
    if (window) SDL_DestroyWindow(window);
    if (acceleration) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, acceleration);
    window = SDL_CreateWindow("retrace", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                              SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    return window != nullptr;
  };
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  const bool software = onlySoftwareOpenGl();
  if (!reopen(software ? "0" : nullptr)) return "window";
  SDL_Renderer* renderer = software ? nullptr : SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC);
  if (renderer && rendersInSoftware(renderer)) {
    SDL_DestroyRenderer(renderer);
    renderer = nullptr;
  }
  // It could not be told beforehand: start again without a renderer.
  if (!software && !renderer && !reopen("0")) return "window";
  if (!renderer && !SDL_GetWindowSurface(window)) {
    // No window surface without OpenGL on this video driver: any renderer then.
    if (!reopen("1")) return "window";
    renderer = SDL_CreateRenderer(window, -1, 0);
    if (!renderer) return "renderer";
  }
  if (!renderer) {
    drawing = std::make_unique<SurfaceBackend>(window, aspect);
    return nullptr;
  }
  drawing = RendererBackend::make(renderer, aspect);
  return drawing ? nullptr : "texture";
}

}  // namespace

std::unique_ptr<Window> Window::open(const Options& options) {
  if (!videoStarted()) return nullptr;
  // A 4:3 monitor at a whole scale.
  const int scale = scaleOnThisScreen(options.scale);
  std::unique_ptr<Window> w(new Window);
  if (const char* failed =
          openDrawing(kMonitorWidth * scale, kMonitorHeight * scale, options.aspect, w->window_, w->drawing_)) {
    w.reset();
    noDisplay(failed);
    return nullptr;
  }
  if (options.fullscreen) w->toggleFullscreen();
  SDL_DisplayMode displayMode;
  if (SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(w->window_), &displayMode) == 0 &&
      displayMode.refresh_rate > 0) {
    w->refresh_ = displayMode.refresh_rate;
  }
  return w;
}

Window::~Window() {
  drawing_.reset();
  if (window_) SDL_DestroyWindow(window_);
}

void Window::toStudy(int& x, int& y) const {
  int windowW = 0, windowH = 0, outW = 0, outH = 0;
  SDL_GetWindowSize(window_, &windowW, &windowH);
  outputSize(outW, outH);
  if (windowW > 0 && windowH > 0) {
    x = x * outW / windowW;
    y = y * outH / windowH;
  }
  const SDL_Point at = drawing_->studyPlace();
  x -= at.x;
  y -= at.y;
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
  drawing_->invalidate();
}

void Window::growBack() {
  if (sizeBefore_.x > 0 && !fullscreen_) SDL_SetWindowSize(window_, sizeBefore_.x, sizeBefore_.y);
  sizeBefore_ = {0, 0};
  drawing_->invalidate();
}

void Window::toggleFullscreen() {
  fullscreen_ = !fullscreen_;
  SDL_ShowCursor(fullscreen_ ? SDL_DISABLE : SDL_ENABLE);
  drawing_->invalidate();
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

}  // namespace retrace::realtime
