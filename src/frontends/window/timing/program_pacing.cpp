#include "frontends/window/timing/program_pacing.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "frontends/window/key_port.h"
#include "frontends/window/system.h"

namespace retrace::realtime {

namespace {
constexpr std::uint16_t kInputStatus1 = 0x3DA;
// A run of keyboard polls waits for a change of `ticks` or a key: the first
// comes with the timing thread's rounds, the second with the window's events.
constexpr auto kPollSleep = std::chrono::microseconds(1000);
}  // namespace

pc::Picos ProgramPacing::now() {
  if (viewHeld_) {
    viewHeld_ = false;
    lastNow_ = heldView_;
  } else {
    lastNow_ = clock_.now(systemNanos());
  }
  return lastNow_;
}

void ProgramPacing::displayModeChanged() {
  nextRetrace_ = 0;
  capture();
}

void ProgramPacing::resumeAt(std::uint64_t nextRetrace, pc::Picos firstView) {
  nextRetrace_ = nextRetrace;
  heldView_ = firstView;
  viewHeld_ = true;
}

void ProgramPacing::capture() {
  Frame& frame = frames_.back();
  captureScreen(vga_, frame);
  frame.number = nextRetrace_ > 0 ? nextRetrace_ - 1 : 0;
  if (annotate) annotate(frame);
  frames_.publish();
  captured_.fetch_add(1, std::memory_order_relaxed);
}

void ProgramPacing::captureIfDue(pc::Picos t) {
  if (vga_.mode() != pc::DisplayMode::Graphics320x200) return;
  if (vga_.retraceStart(nextRetrace_) > t) return;
  // After a long computation many retraces may have passed: only the newest counts.
  if (t > vga_.frameOrigin()) {
    const std::uint64_t frame = (t - vga_.frameOrigin()) / pc::VgaTiming::framePicos();
    if (frame > nextRetrace_ + 1) nextRetrace_ = frame - 1;
  }
  while (vga_.retraceStart(nextRetrace_) <= t) ++nextRetrace_;
  capture();
}

void ProgramPacing::waitForEdge(pc::Picos edge, bool retraceStarts) {
  // Sleep until the status change; the kernel wakes us a little after it.
  for (bool slept = false;; slept = true) {
    const pc::Picos t = now();
    if (t >= edge) {
      if (slept && retraceStarts) {
        if (t - edge > pc::VgaTiming::retracePicos()) overslept_.fetch_add(1, std::memory_order_relaxed);
        wakeDelayPicos_.fetch_add(t - edge, std::memory_order_relaxed);
        wakes_.fetch_add(1, std::memory_order_relaxed);
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<std::int64_t>(clock_.systemNanosFor(edge - t), 1)));
  }
  if (retraceStarts) {
    // The retrace bit is up for only 64 µs. A program polling on a PC of its
    // own never misses it; here a busy machine may wake us (or run the
    // program's next read) after it is over. So the next read sees the
    // instant just inside the retrace, however late it comes.
    heldView_ = edge + pc::VgaTiming::retracePicos() / 2;
    viewHeld_ = true;
    retracesSeen_.fetch_add(1, std::memory_order_relaxed);
  }
}

void ProgramPacing::afterPortRead(std::uint16_t port) {
  const pc::Picos readAt = lastNow_;  // the instant the port read saw
  const pc::Picos t = now();
  captureIfDue(t);
  if (port == KeyPort::kPort) {
    if (++pollStreak_ >= kPollStreak) std::this_thread::sleep_for(kPollSleep);
    return;
  }
  pollStreak_ = 0;
  if (port == kInputStatus1) {
    // Only a poll that read what the one before it read is waiting for a
    // change; the read that saw the change ends the program's loop.
    const bool retraceRead = vga_.inRetrace(readAt);
    const bool polling = retraceRead == lastRetraceRead_;
    lastRetraceRead_ = retraceRead;
    if (polling) {
      waitForEdge(vga_.nextStatusChange(t), vga_.mode() == pc::DisplayMode::Graphics320x200 && !vga_.inRetrace(t));
    }
  }
}

ProgramPacing::Stats ProgramPacing::stats() const {
  Stats s;
  s.framesCaptured = captured_.load();
  s.retracesSeen = retracesSeen_.load();
  s.oversleeps = overslept_.load();
  const std::uint64_t wakes = wakes_.load();
  s.meanWakeDelayMicros = wakes ? static_cast<double>(wakeDelayPicos_.load()) / static_cast<double>(wakes) / 1e6 : 0;
  return s;
}

}  // namespace retrace::realtime
