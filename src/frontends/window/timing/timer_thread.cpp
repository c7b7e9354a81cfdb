#include "frontends/window/timing/timer_thread.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "frontends/window/system.h"

namespace retrace::realtime {

namespace {
// The thread wakes this often: every wake-up costs more than the interrupts
// and the sound it handles, and 2 ms keeps a tick (6.7 ms apart) close to its
// instant and the ring ahead of the device (the clock's lead has 4 ms to
// spare beyond one device buffer).
constexpr auto kPeriod = std::chrono::microseconds(2000);
constexpr std::size_t kAudioChunk = 2048;
}  // namespace

TimerThread::TimerThread(pc::Machine& machine, StreamClock& clock, AudioRing* ring)
    : machine_(machine), clock_(clock), ring_(ring) {
  schedule_.programmedAt = machine_.pit.programmedAt;
  schedule_.divisor = machine_.pit.divisor();
  interruptsHeldOff_ = !machine_.interruptsEnabled();
  if (interruptsHeldOff_) gate_.disable();
}

TimerThread::~TimerThread() { stop(); }

void TimerThread::interruptFlagChanged(bool enabled) {
  if (!enabled && !interruptsHeldOff_) {
    gate_.disable();
    interruptsHeldOff_ = true;
  } else if (enabled && interruptsHeldOff_) {
    gate_.enable();
    interruptsHeldOff_ = false;
  }
}

void TimerThread::whileInterruptsHeld(const std::function<void()>& f) {
  if (interruptsHeldOff_) {
    f();  // the program holds them off itself
    return;
  }
  gate_.disable();
  f();
  gate_.enable();
}

void TimerThread::timerProgrammed() {
  std::lock_guard lock(scheduleMutex_);
  schedule_.programmedAt = machine_.pit.programmedAt;
  schedule_.divisor = machine_.pit.divisor();
  schedule_.generation = generation_.load() + 1;
  generation_.store(schedule_.generation);
}

void TimerThread::resumeAt(std::uint64_t nextInterrupt, std::uint64_t audioFrames) {
  std::lock_guard lock(scheduleMutex_);
  seenGeneration_ = schedule_.generation;  // the programming stands: no count from 1
  nextInterrupt_ = nextInterrupt;
  audioFrames_ = audioFrames;
  audioFramesDone_.store(audioFrames);
}

void TimerThread::start() {
  stopping_.store(false);
  thread_ = std::thread([this] { loop(); });
}

void TimerThread::stop() {
  if (!thread_.joinable()) return;
  stopping_.store(true);
  gate_.stop();
  thread_.join();
  threadId_.store(std::thread::id{});
}

void TimerThread::loop() {
  threadId_.store(std::this_thread::get_id());
  tightenTimerSlack();
  nameThisThread("retrace-timer");
  auto next = std::chrono::steady_clock::now();
  while (!stopping_.load()) {
    pump(clock_.now(systemNanos()));
    next += kPeriod;
    const auto current = std::chrono::steady_clock::now();
    if (next < current) next = current;  // late: no catching up in a rush, pump() already did
    std::this_thread::sleep_until(next);
  }
  cpuSeconds_.store(threadCpuSeconds());
}

void TimerThread::pump(pc::Picos t) {
  for (;;) {
    Schedule schedule;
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

void TimerThread::renderAudioTo(pc::Picos t) {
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

TimerThread::Stats TimerThread::stats() const {
  Stats s;
  s.interruptsDelivered = delivered_.load();
  s.interruptsDropped = dropped_.load();
  s.audioFrames = audioFramesDone_.load();
  s.soundPeak = peakDone_.load();
  s.cpuSeconds = cpuSeconds_.load();
  return s;
}

}  // namespace retrace::realtime
