// The show in an SDL2 window with sound. Three threads of ours: the window's
// (this one: events, presentation with vsync), the program's (the demo runs
// there as on its own PC) and the timing thread (timer interrupts and sound);
// SDL's audio thread pulls the sound from the ring and reports the device's
// pace to the clock.
#include "host/realtime/realtime.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "core/demo.h"
#include "core/sequence.h"
#include "host/host_setup.h"
#include "host/realtime/realtime_time.h"

namespace retrace {

namespace {

using namespace realtime;

constexpr std::size_t kRingFrames = 16384;                 // 0.37 s
constexpr pc::Picos kLeadMargin = 4'000'000'000;           // 4 ms beyond one device buffer
constexpr pc::Picos kLeadStep = 1'000'000'000;             // grown by 1 ms at an underrun...
constexpr pc::Picos kMaxLead = 40'000'000'000;             // ...up to 40 ms
constexpr std::int64_t kUnderrunGraceNanos = 1'000'000'000; // start-up underruns do not count

// The sound device and what its callback shares with the rest.
struct AudioOutput {
  SDL_AudioDeviceID device = 0;
  SDL_AudioSpec obtained{};
  std::string driver;
  AudioRing ring{kRingFrames};
  StreamClock* clock = nullptr;
  std::atomic<bool> running{false};
  std::atomic<std::int64_t> startNanos{0};
  std::atomic<std::uint64_t> underrunEvents{0};
  std::atomic<std::uint64_t> callbacks{0};
};

void SDLCALL audioCallback(void* user, Uint8* stream, int len) {
  auto& out = *static_cast<AudioOutput*>(user);
  if (!out.running.load()) {
    std::memset(stream, 0, static_cast<std::size_t>(len));
    return;
  }
  const std::int64_t t = systemNanos();
  const std::size_t frames = static_cast<std::size_t>(len) / 4;
  const AudioRing::Read read = out.ring.read(reinterpret_cast<std::int16_t*>(stream), frames);
  out.clock->deviceConsumed(read.position, t);
  out.callbacks.fetch_add(1, std::memory_order_relaxed);
  if (read.missing > 0 && t - out.startNanos.load() > kUnderrunGraceNanos) {
    out.underrunEvents.fetch_add(1, std::memory_order_relaxed);
    const pc::Picos lead = out.clock->lead();
    if (lead < kMaxLead) out.clock->setLead(std::min(kMaxLead, lead + kLeadStep));
  }
}

// Opens the sound device, or explains in one line why the show runs silent.
std::unique_ptr<AudioOutput> openAudio(StreamClock& clock) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "retrace: warning: no audio device (%s); the show plays silent at the same pace\n",
                 SDL_GetError());
    return nullptr;
  }
  auto out = std::make_unique<AudioOutput>();
  out->clock = &clock;
  const char* driver = SDL_GetCurrentAudioDriver();
  out->driver = driver ? driver : "?";
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(kAudioRate);
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  // Drivers without a device clock pace themselves with whole-millisecond
  // sleeps of one buffer each: a large buffer keeps their rounding small
  // (1024 frames: 23 ms for 23.2, 1% fast). SDL wants powers of two here.
  want.samples = (out->driver == "dummy" || out->driver == "disk") ? 1024 : 256;
  want.callback = &audioCallback;
  want.userdata = out.get();
  out->device = SDL_OpenAudioDevice(nullptr, 0, &want, &out->obtained, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (out->device == 0) {
    std::fprintf(stderr, "retrace: warning: no audio device (%s); the show plays silent at the same pace\n",
                 SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  const pc::Picos buffer = clock.framesToPicos(out->obtained.samples);
  clock.setLead(buffer + kLeadMargin);
  out->ring.setCatchUpLead(static_cast<std::size_t>(clock.picosToFrames(buffer + kLeadMargin)));
  return out;
}

int noDisplay(const char* what) {
  std::fprintf(stderr, "retrace: no display to open a window on (%s: %s); run with --headless to play the show without one\n",
               what, SDL_GetError());
  SDL_Quit();
  return 2;
}

struct Window {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* graphics = nullptr;
  SDL_Texture* text = nullptr;
  ~Window() { close(); }
  void close() {
    if (text) SDL_DestroyTexture(text);
    if (graphics) SDL_DestroyTexture(graphics);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    text = graphics = nullptr;
    renderer = nullptr;
    window = nullptr;
  }
};

// Whether an OpenGL renderer draws with a software rasteriser.
bool openGlRendersInSoftware(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name || std::strncmp(info.name, "opengl", 6) != 0) return false;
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

bool timingReportWanted() {
  const char* v = std::getenv("RETRACE_TIMING_REPORT");
  return v && *v && std::strcmp(v, "0") != 0;
}

}  // namespace

int runRealtime(const Options& options) {
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return noDisplay("SDL video");
  // Without a display SDL falls back to drivers that draw nowhere; use them only when asked for by name.
  const char* videoDriver = SDL_GetCurrentVideoDriver();
  const char* askedFor = SDL_getenv("SDL_VIDEODRIVER");
  if (videoDriver && (std::strcmp(videoDriver, "offscreen") == 0 || std::strcmp(videoDriver, "dummy") == 0) &&
      !(askedFor && std::strstr(askedFor, videoDriver))) {
    SDL_SetError("only SDL's %s video driver is available", videoDriver);
    return noDisplay("SDL video");
  }

  // The window: a 4:3 monitor at a whole scale.
  Window w;
  auto fail = [&w](const char* what) {
    w.close();
    return noDisplay(what);
  };
  SDL_Rect usable{0, 0, 1280, 1024};
  SDL_GetDisplayUsableBounds(0, &usable);
  constexpr int kTitleBar = 48;
  const int scale = windowScale(options.scale, usable.w, usable.h - kTitleBar);
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  auto openWindow = [&] {
    w.window = SDL_CreateWindow("retrace", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kMonitorWidth * scale,
                                kMonitorHeight * scale, flags);
  };
  openWindow();
  if (!w.window) return fail("window");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_PRESENTVSYNC);
  if (w.renderer && openGlRendersInSoftware(w.renderer)) {
    // OpenGL without a graphics processor (a virtual X server, say) copies every
    // frame through the CPU several times: SDL's own software path is far cheaper.
    w.close();
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    openWindow();
    if (!w.window) return fail("window");
    w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_SOFTWARE);
  }
  if (!w.renderer) w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_SOFTWARE);
  if (!w.renderer) return fail("renderer");
  w.graphics = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, kGraphicsWidth,
                                 kGraphicsHeight);
  w.text = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, kTextWidth, kTextHeight);
  if (!w.graphics || !w.text) return fail("texture");
  SDL_SetTextureScaleMode(w.graphics, SDL_ScaleModeNearest);
  SDL_SetTextureScaleMode(w.text, SDL_ScaleModeLinear);
  if (options.fullscreen) SDL_ShowCursor(SDL_DISABLE);

  SDL_RendererInfo rendererInfo{};
  SDL_GetRendererInfo(w.renderer, &rendererInfo);
  // SDL's software renderer never waits for the refresh, however long its present takes.
  const bool vsyncCapable = (rendererInfo.flags & SDL_RENDERER_PRESENTVSYNC) != 0 && rendererInfo.name &&
                            std::strcmp(rendererInfo.name, "software") != 0;
  int refresh = 60;
  SDL_DisplayMode displayMode;
  if (SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(w.window), &displayMode) == 0 &&
      displayMode.refresh_rate > 0) {
    refresh = displayMode.refresh_rate;
  }

  // The virtual PC and its devices; the sound cards go behind one lock.
  auto machine = std::make_unique<pc::Machine>();
  plugInDevices(*machine, options);
  std::mutex soundLock;
  const auto standIns = serializeSoundDevices(*machine, soundLock);

  StreamClock clock(kAudioRate);
  std::unique_ptr<AudioOutput> audio = options.sound ? openAudio(clock) : nullptr;
  FrameExchange frames;
  auto time = std::make_unique<RealtimeTime>(*machine, clock, audio ? &audio->ring : nullptr, frames);

  // The program's console lines show on the text screen as they are printed.
  machine->setTimeSource(time.get());
  auto console = machine->consoleOut;
  machine->consoleOut = [&console, &time](std::string_view text) {
    if (console) console(text);
    time->capture();
  };
  time->capture();
  auto demo = std::make_unique<Demo>(*machine);

  const Uint32 endedEvent = SDL_RegisterEvents(1);
  std::atomic<bool> ended{false};
  int status = 0;
  std::exception_ptr failure;

  // Go: the timeline, the sound, the interrupts, the program.
  const std::int64_t startNanos = systemNanos();
  clock.start(startNanos);
  if (audio) {
    audio->startNanos.store(startNanos);
    audio->running.store(true);
    SDL_PauseAudioDevice(audio->device, 0);
  }
  time->startTimingThread();
  std::thread program([&] {
    tightenTimerSlack();
    nameThisThread("retrace-demo");
    try {
      status = runProgram(*demo);
    } catch (...) {
      failure = std::current_exception();
    }
    ended.store(true);
    SDL_Event e{};
    e.type = endedEvent;
    SDL_PushEvent(&e);
  });

  // The window's loop: events at once, a picture at each display refresh.
  const auto period = std::chrono::nanoseconds(1'000'000'000 / refresh);
  constexpr auto kRenderAhead = std::chrono::milliseconds(4);
  auto nextPresent = std::chrono::steady_clock::now();
  bool presentWaits = false;  // vsync in effect: the present call blocks until the refresh
  int longPresents = 0, presents = 0;
  bool dirty = true;
  FrameKind shownKind = FrameKind::Text;
  bool fullscreen = options.fullscreen;
  std::uint64_t presentedFrames = 0;

  auto handle = [&](const SDL_Event& e) {
    switch (e.type) {
      case SDL_QUIT: time->requestQuit(); break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) time->requestQuit();
        dirty = true;
        break;
      case SDL_KEYDOWN:
        if (e.key.keysym.scancode == SDL_SCANCODE_ESCAPE) {
          if (!e.key.repeat) time->escapeDown();
        } else if ((e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER) &&
                   (e.key.keysym.mod & KMOD_ALT) && !e.key.repeat) {
          fullscreen = !fullscreen;
          SDL_SetWindowFullscreen(w.window, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
          SDL_ShowCursor(fullscreen ? SDL_DISABLE : SDL_ENABLE);
          dirty = true;
        }
        break;
      case SDL_KEYUP:
        if (e.key.keysym.scancode == SDL_SCANCODE_ESCAPE) time->escapeUp();
        break;
      default: break;
    }
  };

  while (!ended.load()) {
    const auto wakeAt = presentWaits ? nextPresent - kRenderAhead : nextPresent;
    auto current = std::chrono::steady_clock::now();
    const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - current).count();
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, static_cast<int>(std::clamp<long long>(waitMs, 0, 100)))) {
      handle(e);
      while (SDL_PollEvent(&e)) handle(e);
      continue;  // back to waiting: the deadline decides when to draw
    }
    current = std::chrono::steady_clock::now();
    if (current < wakeAt - std::chrono::microseconds(500)) continue;

    if (const Frame* f = frames.takeNewest()) {
      SDL_Texture* tex = f->kind == FrameKind::Graphics ? w.graphics : w.text;
      SDL_UpdateTexture(tex, nullptr, f->rgb.data(), f->width * 3);
      shownKind = f->kind;
      dirty = true;
      ++presentedFrames;
    }
    if (!dirty) {
      nextPresent += period;
      if (nextPresent < current) nextPresent = current + period;
      continue;
    }
    int outW = 0, outH = 0;
    SDL_GetRendererOutputSize(w.renderer, &outW, &outH);
    const Rect r = pictureRect(outW, outH, shownKind, options.aspect);
    const SDL_Rect dst{r.x, r.y, r.w, r.h};
    SDL_SetRenderDrawColor(w.renderer, 0, 0, 0, 255);
    SDL_RenderClear(w.renderer);
    SDL_RenderCopy(w.renderer, shownKind == FrameKind::Graphics ? w.graphics : w.text, nullptr, &dst);
    const auto before = std::chrono::steady_clock::now();
    SDL_RenderPresent(w.renderer);
    const auto after = std::chrono::steady_clock::now();
    dirty = false;
    // Does present wait for the refresh? Then the refresh paces us; else our own deadline does.
    ++presents;
    if (after - before > std::chrono::milliseconds(2)) ++longPresents;
    if (presents == 30) presentWaits = vsyncCapable && longPresents > 15;
    if (presentWaits) {
      nextPresent = after + period;
    } else {
      nextPresent += period;
      if (nextPresent < after) nextPresent = after + period;
    }
  }

  program.join();
  time->stopTimingThread();
  const std::int64_t endNanos = systemNanos();
  if (audio) {
    SDL_CloseAudioDevice(audio->device);
    audio->running.store(false);
  }

  if (timingReportWanted()) {
    const RealtimeTime::Stats ts = time->stats();
    const StreamClock::Stats cs = clock.stats();
    const double wall = static_cast<double>(endNanos - startNanos) / 1e9;
    const double timeline = static_cast<double>(clock.now(endNanos)) / 1e12;
    const double audioSeconds = static_cast<double>(ts.audioFrames) / kAudioRate;
    std::fprintf(stderr,
                 "retrace: timing: wall %.3f s, timeline %.3f s, sound rendered %.3f s (peak %d), %llu timer interrupts "
                 "(%llu dropped)\n",
                 wall, timeline, audioSeconds, ts.soundPeak, static_cast<unsigned long long>(ts.interruptsDelivered),
                 static_cast<unsigned long long>(ts.interruptsDropped));
    if (audio) {
      const double buffer = 1000.0 * audio->obtained.samples / kAudioRate;
      const double lead = static_cast<double>(clock.lead()) / 1e9;
      std::fprintf(stderr,
                   "retrace: timing: audio driver %s, %d Hz, device buffer %u frames (%.1f ms), lead %.1f ms, "
                   "latency %.1f ms before the system's own\n",
                   audio->driver.c_str(), audio->obtained.freq, audio->obtained.samples, buffer, lead, lead + buffer);
      std::fprintf(stderr,
                   "retrace: timing: clock vs device: last %.3f ms, max %.3f ms after the first second, "
                   "device rate %.5f of the system clock, %llu resyncs, %llu underruns (%llu frames), "
                   "%llu frames skipped\n",
                   static_cast<double>(cs.lastErrorPicos) / 1e9, static_cast<double>(cs.maxAbsErrorPicos) / 1e9, cs.rate,
                   static_cast<unsigned long long>(cs.resyncs),
                   static_cast<unsigned long long>(audio->underrunEvents.load()),
                   static_cast<unsigned long long>(audio->ring.underrunFrames()),
                   static_cast<unsigned long long>(audio->ring.skippedFrames()));
    }
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(w.renderer, &info);
    std::fprintf(stderr,
                 "retrace: timing: %llu retraces waited for by the program (%llu of them woken late), "
                 "%llu frames captured, %llu shown, display %d Hz, renderer %s, present %s\n",
                 static_cast<unsigned long long>(ts.retracesSeen), static_cast<unsigned long long>(ts.oversleeps),
                 static_cast<unsigned long long>(ts.framesCaptured),
                 static_cast<unsigned long long>(presentedFrames),
                 refresh, info.name ? info.name : "?", presentWaits ? "waits for vsync" : "paced by the host");
    if (ts.escapeLatencyMs >= 0) {
      std::fprintf(stderr, "retrace: timing: ESC seen by the program %.2f ms after the key event\n",
                   ts.escapeLatencyMs);
    }
  }

  machine->consoleOut = console;
  machine->setTimeSource(nullptr);
  time.reset();
  audio.reset();
  w.close();
  SDL_Quit();
  if (failure) std::rethrow_exception(failure);
  return status;
}

}  // namespace retrace
