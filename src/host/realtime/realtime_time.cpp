#include "host/realtime/realtime_time.h"

#include <algorithm>
#include <cstdlib>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace retrace::realtime {

// Sleeps of a few hundred microseconds must not be stretched by the kernel's
// default 50 µs timer slack: the retrace bit is up for only 64 µs.
void tightenTimerSlack() {
#ifdef __linux__
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

void nameThisThread(const char* name) {
#ifdef __linux__
  prctl(PR_SET_NAME, reinterpret_cast<unsigned long>(name), 0UL, 0UL, 0UL);
#else
  (void)name;
#endif
}

namespace {

constexpr std::uint16_t kKeyboardPort = 0x60;
constexpr std::uint16_t kInputStatus1 = 0x3DA;
constexpr std::uint8_t kEscape = 1;
constexpr auto kTimingPeriod = std::chrono::microseconds(1000);
constexpr auto kPollSleep = std::chrono::microseconds(250);
constexpr std::size_t kAudioChunk = 2048;

}  // namespace

// ---- Sound devices behind one lock ------------------------------------------

std::uint8_t SerializedSoundDevice::read8(std::uint16_t port) {
  std::lock_guard lock(lock_);
  return ports_->read8(port);
}
void SerializedSoundDevice::write8(std::uint16_t port, std::uint8_t value) {
  std::lock_guard lock(lock_);
  ports_->write8(port, value);
}
std::uint16_t SerializedSoundDevice::read16(std::uint16_t port) {
  std::lock_guard lock(lock_);
  return ports_->read16(port);
}
void SerializedSoundDevice::write16(std::uint16_t port, std::uint16_t value) {
  std::lock_guard lock(lock_);
  ports_->write16(port, value);
}
void SerializedSoundDevice::renderAudio(std::int32_t* stereo, std::size_t frames, std::uint32_t rate) {
  std::lock_guard lock(lock_);
  audio_->renderAudio(stereo, frames, rate);
}

std::vector<std::unique_ptr<SerializedSoundDevice>> serializeSoundDevices(pc::Machine& machine, std::mutex& lock) {
  std::vector<std::unique_ptr<SerializedSoundDevice>> standIns;
  for (pc::AudioDevice*& audio : machine.audioDevices) {
    auto* ports = dynamic_cast<pc::PortDevice*>(audio);
    auto standIn = std::make_unique<SerializedSoundDevice>(ports, audio, lock);
    if (ports) {
      for (std::uint32_t port = 0; port < 65536; ++port) {
        if (machine.bus.owner(static_cast<std::uint16_t>(port)) == ports) {
          machine.bus.attach(static_cast<std::uint16_t>(port), 1, standIn.get());
        }
      }
    }
    audio = standIn.get();
    standIns.push_back(std::move(standIn));
  }
  return standIns;
}

// ---- Time ---------------------------------------------------------------------

RealtimeTime::RealtimeTime(pc::Machine& machine, StreamClock& clock, AudioRing* ring, FrameExchange& frames)
    : machine_(machine), clock_(clock), ring_(ring), frames_(frames) {
  schedule_.programmedAt = machine_.pit.programmedAt;
  schedule_.divisor = machine_.pit.divisor();
  interruptsHeldOff_ = !machine_.interruptsEnabled();
  if (interruptsHeldOff_) gate_.disable();
}

RealtimeTime::~RealtimeTime() { stopTimingThread(); }

pc::Picos RealtimeTime::now() {
  if (onTimingThread()) return clock_.now(systemNanos());
  if (viewHeld_.load(std::memory_order_relaxed)) {
    viewHeld_.store(false, std::memory_order_relaxed);
    lastProgramNow_ = heldView_;
  } else {
    lastProgramNow_ = clock_.now(systemNanos());
  }
  return lastProgramNow_;
}

void RealtimeTime::interruptFlagChanged(bool enabled) {
  if (onTimingThread()) return;  // the handler's own flag, inside an interrupt
  if (!enabled && !interruptsHeldOff_) {
    gate_.disable();
    interruptsHeldOff_ = true;
  } else if (enabled && interruptsHeldOff_) {
    gate_.enable();
    interruptsHeldOff_ = false;
  }
}

void RealtimeTime::timerProgrammed() {
  std::lock_guard lock(scheduleMutex_);
  schedule_.programmedAt = machine_.pit.programmedAt;
  schedule_.divisor = machine_.pit.divisor();
  schedule_.generation = generation_.load() + 1;
  generation_.store(schedule_.generation);
}

void RealtimeTime::displayModeChanged() {
  if (onTimingThread()) return;
  nextRetrace_ = 0;
  capture();
}

void RealtimeTime::capture() {
  Frame& frame = frames_.back();
  const pc::Vga& vga = machine_.vga;
  if (vga.mode() == pc::DisplayMode::Graphics320x200) {
    frame.kind = FrameKind::Graphics;
    frame.width = kGraphicsWidth;
    frame.height = kGraphicsHeight;
    vga.renderRgb(frame.rgb.data());
  } else {
    frame.kind = FrameKind::Text;
    frame.width = kTextWidth;
    frame.height = kTextHeight;
    renderTextScreen(vga.textMemory(), vga.font.data(), vga.charHeight(), frame.rgb.data());
  }
  frames_.publish();
  captured_.fetch_add(1, std::memory_order_relaxed);
}

void RealtimeTime::captureIfDue(pc::Picos t) {
  const pc::Vga& vga = machine_.vga;
  if (vga.mode() != pc::DisplayMode::Graphics320x200) return;
  if (vga.retraceStart(nextRetrace_) > t) return;
  // After a long computation many retraces may have passed: only the newest counts.
  const pc::Picos period = pc::VgaTiming::dotsToPicos(pc::VgaTiming::kDotsPerFrame);
  if (t > vga.frameOrigin()) {
    const std::uint64_t frame = (t - vga.frameOrigin()) / period;
    if (frame > nextRetrace_ + 1) nextRetrace_ = frame - 1;
  }
  while (vga.retraceStart(nextRetrace_) <= t) ++nextRetrace_;
  capture();
}

void RealtimeTime::waitForEdge(pc::Picos edge, bool retraceStarts) {
  // Sleep to just short of the status change (a little short of the mark each
  // time: the timeline may run slightly faster than the system clock), then
  // spin across it, so that the program's next read sees the new status at
  // once.
  for (bool slept = false;; slept = true) {
    const pc::Picos t = now();
    if (t >= edge) {
      if (slept && t - edge > kRetraceLength) overslept_.fetch_add(1, std::memory_order_relaxed);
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
    heldView_ = edge + kRetraceLength / 2;
    viewHeld_.store(true, std::memory_order_relaxed);
    retracesSeen_.fetch_add(1, std::memory_order_relaxed);
  }
}

void RealtimeTime::afterPortRead(std::uint16_t port) {
  if (onTimingThread()) return;
  const pc::Picos readAt = lastProgramNow_;  // the instant the port read saw
  const pc::Picos t = now();
  captureIfDue(t);
  if (port == kKeyboardPort) {
    if (escapeUnseen_.load()) {
      std::lock_guard lock(keyMutex_);
      if (machine_.keyboard.data.load() == kEscape) {
        if (escapeLatencyMs_ < 0) escapeLatencyMs_ = static_cast<double>(systemNanos() - escapeDownAt_) / 1e6;
        // This poll read the ESC byte, or the key landed just after its read and the
        // next poll reads it: after two, the program has seen it for certain.
        if (++escapePolls_ >= 2) {
          escapeUnseen_.store(false);
          if (releasePending_ && !quit_.load()) machine_.keyboard.release(kEscape);
          releasePending_ = false;
        }
      }
    }
    if (++pollStreak_ >= kPollStreak) std::this_thread::sleep_for(kPollSleep);
    return;
  }
  pollStreak_ = 0;
  if (port == kInputStatus1) {
    // Only a poll that read what the one before it read is waiting for a
    // change; the read that saw the change ends the program's loop.
    const pc::Vga& vga = machine_.vga;
    const bool retraceRead = vga.inRetrace(readAt);
    const bool polling = retraceRead == lastRetraceRead_;
    lastRetraceRead_ = retraceRead;
    if (polling) {
      waitForEdge(vga.nextStatusChange(t), vga.mode() == pc::DisplayMode::Graphics320x200 && !vga.inRetrace(t));
    }
  }
}

void RealtimeTime::escapeDown() {
  std::lock_guard lock(keyMutex_);
  if (escapeIsDown_) return;  // auto-repeat
  escapeIsDown_ = true;
  releasePending_ = false;
  escapeDownAt_ = systemNanos();
  escapeLatencyMs_ = -1;
  escapePolls_ = 0;
  machine_.keyboard.press(kEscape);
  escapeUnseen_.store(true);
}

void RealtimeTime::escapeUp() {
  std::lock_guard lock(keyMutex_);
  escapeIsDown_ = false;
  if (quit_.load()) return;  // ESC stays held until the program has ended
  if (escapeUnseen_.load()) {
    releasePending_ = true;
  } else {
    machine_.keyboard.release(kEscape);
  }
}

void RealtimeTime::requestQuit() {
  std::lock_guard lock(keyMutex_);
  if (quit_.exchange(true)) return;
  if (!escapeUnseen_.load()) {
    escapeDownAt_ = systemNanos();
    escapeLatencyMs_ = -1;
    escapePolls_ = 0;
  }
  machine_.keyboard.press(kEscape);
  escapeUnseen_.store(true);
}

// ---- Timing thread ------------------------------------------------------------

void RealtimeTime::startTimingThread() {
  stopping_.store(false);
  timingThread_ = std::thread([this] { timingLoop(); });
}

void RealtimeTime::stopTimingThread() {
  if (!timingThread_.joinable()) return;
  stopping_.store(true);
  gate_.stop();
  timingThread_.join();
  timingThreadId_.store(std::thread::id{});
}

void RealtimeTime::timingLoop() {
  timingThreadId_.store(std::this_thread::get_id());
  tightenTimerSlack();
  nameThisThread("retrace-timer");
  auto next = std::chrono::steady_clock::now();
  while (!stopping_.load()) {
    pump(now());
    next += kTimingPeriod;
    const auto current = std::chrono::steady_clock::now();
    if (next < current) next = current;  // late: no catching up in a rush, pump() already did
    std::this_thread::sleep_until(next);
  }
}

void RealtimeTime::pump(pc::Picos t) {
  for (;;) {
    TimerSchedule schedule;
    {
      std::lock_guard lock(scheduleMutex_);
      schedule = schedule_;
    }
    if (schedule.generation != seenGeneration_) {
      seenGeneration_ = schedule.generation;
      nextInterrupt_ = 1;
    }
    const pc::Picos at = schedule.interruptTime(nextInterrupt_);
    if (at > t) break;
    if (t - at > kMaxBacklog) {
      const pc::Picos period = schedule.interruptTime(1) - schedule.programmedAt;
      const std::uint64_t skip = (t - kMaxBacklog - at) / std::max<pc::Picos>(period, 1) + 1;
      nextInterrupt_ += skip;
      dropped_.fetch_add(skip, std::memory_order_relaxed);
      continue;
    }
    // The sound up to this instant is made before the interrupt changes the cards.
    renderAudioTo(at);
    bool ran = false;
    const bool open = gate_.deliver([&] {
      if (generation_.load() != schedule.generation) return;  // reprogrammed while we waited
      machine_.deliverTimerInterrupt();
      ran = true;
    });
    if (!open) return;
    if (ran) {
      ++nextInterrupt_;
      delivered_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  renderAudioTo(t);
}

void RealtimeTime::renderAudioTo(pc::Picos t) {
  const std::uint64_t due = clock_.picosToFrames(t);
  while (audioFrames_ < due) {
    const std::size_t frames = static_cast<std::size_t>(std::min<std::uint64_t>(due - audioFrames_, kAudioChunk));
    audioBuffer_.resize(frames * 2);
    machine_.mixAudio(audioBuffer_.data(), frames, kAudioRate);
    for (const std::int16_t v : audioBuffer_) peak_ = std::max(peak_, v == -32768 ? 32767 : std::abs(v));
    if (ring_) ring_->write(audioBuffer_.data(), frames);
    audioFrames_ += frames;
  }
  audioFramesDone_.store(audioFrames_, std::memory_order_relaxed);
  peakDone_.store(peak_, std::memory_order_relaxed);
}

RealtimeTime::Stats RealtimeTime::stats() const {
  Stats s;
  s.interruptsDelivered = delivered_.load();
  s.interruptsDropped = dropped_.load();
  s.audioFrames = audioFramesDone_.load();
  s.soundPeak = peakDone_.load();
  s.framesCaptured = captured_.load();
  s.retracesSeen = retracesSeen_.load();
  s.oversleeps = overslept_.load();
  std::lock_guard lock(keyMutex_);
  s.escapeLatencyMs = escapeLatencyMs_;
  return s;
}

}  // namespace retrace::realtime
