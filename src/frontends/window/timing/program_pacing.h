// The program's thread on the timeline: the instant each of its reads sees,
// its polls of the retrace bit (it sleeps until the change), its polls of the keyboard port (a long run of them
// sleeps), and the picture captured for the window at every retrace start.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "pc/machine.h"
#include "frontends/window/presentation.h"
#include "frontends/window/timing/stream_clock.h"

namespace retrace::realtime {

class ProgramPacing {
 public:
  ProgramPacing(const pc::Vga& vga, StreamClock& clock, FrameExchange& frames)
      : vga_(vga), clock_(clock), frames_(frames) {}

  pc::Picos now();
  void afterPortRead(std::uint16_t port);
  // The video BIOS set a mode: the frame timing restarts, and the new screen shows at once.
  void displayModeChanged();
  // Captures the picture now (text screen or graphics) for the window.
  void capture();
  // A machine that another time source brought mid-show, just at the start
  // of a retrace: the next frame to capture, and the instant the program's
  // next read sees (inside that retrace, which it is waiting for).
  void resumeAt(std::uint64_t nextRetrace, pc::Picos firstView);
  // Called with every captured frame before it is published (the program's thread).
  std::function<void(Frame&)> annotate;

  struct Stats {
    std::uint64_t framesCaptured = 0;
    std::uint64_t retracesSeen = 0;  // retrace starts the program's status polls waited for
    std::uint64_t oversleeps = 0;    // of them, woken only after the retrace was over (and seen all the same)
    double meanWakeDelayMicros = 0;  // how long after the retrace start a sleeping wait woke, on average
  };
  Stats stats() const;

  // Consecutive keyboard-port polls (with nothing else between) before each sleeps.
  static constexpr int kPollStreak = 64;

 private:
  void captureIfDue(pc::Picos t);
  void waitForEdge(pc::Picos edge, bool retraceStarts);

  const pc::Vga& vga_;
  StreamClock& clock_;
  FrameExchange& frames_;
  std::uint64_t nextRetrace_ = 0;  // VGA frame whose retrace start is the next capture
  int pollStreak_ = 0;
  // The instant the program's next read sees, after a wait for a retrace start.
  bool viewHeld_ = false;
  pc::Picos heldView_ = 0;
  pc::Picos lastNow_ = 0;  // the program's latest look at the time
  bool lastRetraceRead_ = false;
  std::atomic<std::uint64_t> retracesSeen_{0};
  std::atomic<std::uint64_t> overslept_{0};
  std::atomic<std::uint64_t> wakeDelayPicos_{0}, wakes_{0};
  std::atomic<std::uint64_t> captured_{0};
};

}  // namespace retrace::realtime
