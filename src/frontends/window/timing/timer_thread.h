// The timing thread: it delivers the timer interrupts at their instants on
// the timeline (in bursts of about two milliseconds) and renders the sound
// cards' output between them into the audio ring, so that the sound of every
// instant is made before the interrupt at that instant changes the cards.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "pc/machine.h"
#include "frontends/window/sound/audio_ring.h"
#include "frontends/window/timing/interrupt_gate.h"
#include "frontends/window/timing/stream_clock.h"

namespace retrace::realtime {

inline constexpr std::uint32_t kAudioRate = pc::kAudioRate;

class TimerThread {
 public:
  // ring may be null (no audio device: the sound is rendered and dropped).
  TimerThread(pc::Machine& machine, StreamClock& clock, AudioRing* ring);
  ~TimerThread();

  // A machine that another time source brought mid-show: the next interrupt
  // (counted from the timer's programming) and the sound made so far.
  void resumeAt(std::uint64_t nextInterrupt, std::uint64_t audioFrames);

  // Started after the clock, stopped when the program has ended.
  void start();
  void stop();
  bool onThisThread() const { return std::this_thread::get_id() == threadId_.load(); }

  // The program's side: runs f with no interrupt running meanwhile (as
  // between a CLI and an STI), to read what the interrupt writes.
  void whileInterruptsHeld(const std::function<void()>& f);

  // The program's side: CLI/STI, and a new divisor for channel 0.
  void interruptFlagChanged(bool enabled);
  void timerProgrammed();

  // One round of the thread: the interrupts due up to t, and the sound up to t.
  void pump(pc::Picos t);

  struct Stats {
    std::uint64_t interruptsDelivered = 0;
    std::uint64_t interruptsDropped = 0;  // more than kMaxBacklog behind (the host was stopped)
    std::uint64_t audioFrames = 0;        // rendered
    int soundPeak = 0;                    // largest sample magnitude rendered
    double cpuSeconds = 0;                // the thread's own, once it has stopped
  };
  Stats stats() const;

  // Interrupts further behind than this are dropped rather than run in one burst.
  static constexpr pc::Picos kMaxBacklog = 250'000'000'000;  // 250 ms

 private:
  // The timer's settings as the program last made them, copied for this thread.
  struct Schedule {
    std::uint64_t generation = 0;
    pc::Picos programmedAt = 0;
    std::uint32_t divisor = 65536;
    pc::Picos interruptTime(std::uint64_t n) const { return pc::Pit::interruptTime(programmedAt, divisor, n); }
  };
  void loop();
  void renderAudioTo(pc::Picos t);

  pc::Machine& machine_;
  StreamClock& clock_;
  AudioRing* ring_;
  InterruptGate gate_;
  bool interruptsHeldOff_ = false;  // the program's thread only

  // Written on the program's thread, read by the timing thread.
  mutable std::mutex scheduleMutex_;
  Schedule schedule_;
  std::atomic<std::uint64_t> generation_{0};

  std::thread thread_;
  std::atomic<std::thread::id> threadId_{};
  std::atomic<bool> stopping_{false};
  std::uint64_t seenGeneration_ = ~0ull;
  std::uint64_t nextInterrupt_ = 1;
  std::uint64_t audioFrames_ = 0;
  std::vector<std::int16_t> audioBuffer_;
  int peak_ = 0;
  std::atomic<int> peakDone_{0};
  std::atomic<std::uint64_t> delivered_{0}, dropped_{0}, audioFramesDone_{0};
  std::atomic<double> cpuSeconds_{0};
};

}  // namespace retrace::realtime
