// The show in an SDL2 window with sound. Three threads of ours: the window's
// (this one: events, presentation), the program's (the demo runs there as on
// its own PC) and the timing thread (timer interrupts and sound); SDL's audio
// thread pulls the sound from the ring and reports the device's pace to the
// clock. Each concern has its own file: window.h (window and presentation),
// present_pacer.h, stream_clock.h, program_pacing.h and timer_thread.h (the
// timeline and what follows it), audio_output.h (sound), input.h and
// key_port.h (keys), report.h (the end-of-run report).
#include "host/realtime/realtime.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "core/demo.h"
#include "core/sequence.h"
#include "host/host_setup.h"
#include "host/realtime/audio_output.h"
#include "host/realtime/input.h"
#include "host/realtime/present_pacer.h"
#include "host/realtime/realtime_time.h"
#include "host/realtime/report.h"
#include "host/realtime/serialized_sound.h"
#include "host/realtime/system.h"
#include "host/realtime/window.h"

namespace retrace {

namespace {

using namespace realtime;

// The window's loop until the program has ended: events at once, a picture
// at each display refresh. Returns the number of frames shown.
std::uint64_t showUntil(const std::atomic<bool>& ended, Window& window, WindowInput& input, FrameExchange& frames,
                        PresentPacer& pacer) {
  using Clock = PresentPacer::Clock;
  bool dirty = true;
  std::uint64_t shown = 0;
  while (!ended.load()) {
    auto current = Clock::now();
    const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(pacer.wakeAt() - current).count();
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, static_cast<int>(std::clamp<long long>(waitMs, 0, 100)))) {
      dirty |= input.handle(e);
      while (SDL_PollEvent(&e)) dirty |= input.handle(e);
      continue;  // back to waiting: the deadline decides when to draw
    }
    current = Clock::now();
    if (!pacer.due(current)) continue;

    if (const Frame* f = frames.takeNewest()) {
      window.upload(*f);
      dirty = true;
      ++shown;
    }
    if (!dirty) {
      pacer.skip(current);
      continue;
    }
    window.draw();
    const auto before = Clock::now();
    window.present();
    pacer.presented(before, Clock::now());
    dirty = false;
  }
  return shown;
}

}  // namespace

int runRealtime(const Options& options) {
  std::unique_ptr<Window> window = Window::open(options);
  if (!window) return 2;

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
    time->program().capture();
  };
  time->program().capture();
  auto demo = std::make_unique<Demo>(*machine);

  const Uint32 endedEvent = SDL_RegisterEvents(1);
  std::atomic<bool> ended{false};
  int status = 0;
  std::exception_ptr failure;
  std::atomic<double> demoCpuSeconds{0};

  // Go: the timeline, the sound, the interrupts, the program.
  const std::int64_t startNanos = systemNanos();
  clock.start(startNanos);
  if (audio) audio->start(startNanos);
  time->timer().start();
  std::thread program([&] {
    tightenTimerSlack();
    nameThisThread("retrace-demo");
    try {
      status = runProgram(*demo);
    } catch (...) {
      failure = std::current_exception();
    }
    demoCpuSeconds.store(threadCpuSeconds());
    ended.store(true);
    SDL_Event e{};
    e.type = endedEvent;
    SDL_PushEvent(&e);
  });

  WindowInput input(time->keys(), *window);
  PresentPacer pacer(window->refreshRate(), window->vsyncCapable(), PresentPacer::Clock::now());
  const std::uint64_t shown = showUntil(ended, *window, input, frames, pacer);

  program.join();
  time->timer().stop();
  const std::int64_t endNanos = systemNanos();
  const bool report = timingReportWanted();
  RunReport r;
  if (report) {
    // While the sound device's thread still runs.
    r.threads = threadFigures(demoCpuSeconds.load(), time->timer().stats().cpuSeconds);
    r.process = processUsage();
  }
  if (audio) audio->close();

  if (report) {
    r.wallSeconds = static_cast<double>(endNanos - startNanos) / 1e9;
    r.timelineSeconds = static_cast<double>(clock.now(endNanos)) / 1e12;
    r.timer = time->timer().stats();
    r.program = time->program().stats();
    r.clock = clock.stats();
    r.lead = clock.lead();
    r.audio = audio.get();
    r.escapeLatencyMs = time->keys().escapeLatencyMs();
    r.framesShown = shown;
    r.refresh = window->refreshRate();
    r.renderer = window->rendererName();
    r.presentWaits = pacer.presentWaits();
    printTimingReport(r);
  }

  machine->consoleOut = console;
  machine->setTimeSource(nullptr);
  time.reset();
  audio.reset();
  window.reset();
  SDL_Quit();
  if (failure) std::rethrow_exception(failure);
  return status;
}

}  // namespace retrace
