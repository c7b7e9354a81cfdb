#include "host/realtime/program_pacing.h"

#include <chrono>
#include <thread>

#include "host/realtime/key_port.h"
#include "host/realtime/system.h"

namespace retrace::realtime {

namespace {
constexpr std::uint16_t kInputStatus1 = 0x3DA;
constexpr auto kPollSleep = std::chrono::microseconds(250);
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

void ProgramPacing::capture() {
  captureScreen(vga_, frames_.back());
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
  // Sleep to just short of the status change (a little short of the mark each
  // time: the timeline may run slightly faster than the system clock), then
  // spin across it, so that the program's next read sees the new status at
  // once.
  for (bool slept = false;; slept = true) {
    const pc::Picos t = now();
    if (t >= edge) {
      if (slept && t - edge > pc::VgaTiming::retracePicos()) overslept_.fetch_add(1, std::memory_order_relaxed);
      break;
    }
    const pc::Picos ahead = edge - t;
    if (ahead <= kSpinWindow) {
      while (now() < edge) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      }
      break;
    }
    const auto nanos = static_cast<std::int64_t>((ahead - kSpinWindow) / 1000);
    std::this_thread::sleep_for(std::chrono::nanoseconds(nanos - nanos / 32));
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
  return s;
}

}  // namespace retrace::realtime
