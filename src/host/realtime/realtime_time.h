// Time for the realtime host: the virtual PC follows the timeline of a
// StreamClock. A timing thread delivers the timer interrupts at their
// instants (in bursts of about a millisecond) and renders the sound cards'
// output between them into the audio ring; the program's thread sleeps in
// its retrace polls, captures the picture at every retrace start, and sees
// the keys the window hands over.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/pc/machine.h"
#include "host/realtime/audio_ring.h"
#include "host/realtime/interrupt_gate.h"
#include "host/realtime/presentation.h"
#include "host/realtime/stream_clock.h"

namespace retrace::realtime {

inline constexpr std::uint32_t kAudioRate = 44100;

// Asks the kernel for precise wake-ups on this thread (Linux timer slack).
void tightenTimerSlack();
// Names the calling thread (as tools like top show it).
void nameThisThread(const char* name);

// Nanoseconds on the steady clock.
inline std::int64_t systemNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The sound cards are made for one thread: the program's start-up and
// shutdown program them from its thread, the interrupt and the mixing from
// the timing thread. These stand in for them on the bus and among the audio
// devices and take one lock around every access.
class SerializedSoundDevice final : public pc::PortDevice, public pc::AudioDevice {
 public:
  SerializedSoundDevice(pc::PortDevice* ports, pc::AudioDevice* audio, std::mutex& lock)
      : ports_(ports), audio_(audio), lock_(lock) {}
  std::uint8_t read8(std::uint16_t port) override;
  void write8(std::uint16_t port, std::uint8_t value) override;
  std::uint16_t read16(std::uint16_t port) override;
  void write16(std::uint16_t port, std::uint16_t value) override;
  void renderAudio(std::int32_t* stereo, std::size_t frames, std::uint32_t rate) override;

 private:
  pc::PortDevice* ports_;
  pc::AudioDevice* audio_;
  std::mutex& lock_;
};

// Puts every attached sound device behind one lock; the returned stand-ins
// must outlive the machine's use of them.
std::vector<std::unique_ptr<SerializedSoundDevice>> serializeSoundDevices(pc::Machine& machine, std::mutex& lock);

class RealtimeTime final : public pc::TimeSource {
 public:
  // ring may be null (no audio device: the sound is rendered and dropped).
  RealtimeTime(pc::Machine& machine, StreamClock& clock, AudioRing* ring, FrameExchange& frames);
  ~RealtimeTime() override;

  pc::Picos now() override;
  void afterPortRead(std::uint16_t port) override;
  void interruptFlagChanged(bool enabled) override;
  void timerProgrammed() override;
  void displayModeChanged() override;

  // Timing thread: started after the clock, stopped when the program has ended.
  void startTimingThread();
  void stopTimingThread();
  // One round of the timing thread: the interrupts due up to t, and the sound up to t.
  void pump(pc::Picos t);

  // Keys, from the window's thread. A press is held in the keyboard port
  // until the program has polled it at least once, so a quick tap is seen.
  void escapeDown();
  void escapeUp();
  // Window closed, Ctrl-C or SIGTERM: ESC stays held until the program ends.
  void requestQuit();
  bool quitRequested() const { return quit_.load(); }

  // Captures the picture now (text screen or graphics) for the window.
  void capture();

  struct Stats {
    std::uint64_t interruptsDelivered = 0;
    std::uint64_t interruptsDropped = 0;  // more than kMaxBacklog behind (the host was stopped)
    std::uint64_t audioFrames = 0;        // rendered
    int soundPeak = 0;                    // largest sample magnitude rendered
    std::uint64_t framesCaptured = 0;
    std::uint64_t retracesSeen = 0;       // retrace starts the program's status polls waited for
    std::uint64_t oversleeps = 0;         // of them, woken only after the retrace was over
    double escapeLatencyMs = -1;          // key event to the program's poll that saw it
  };
  Stats stats() const;

  // Interrupts further behind than this are dropped rather than run in one burst.
  static constexpr pc::Picos kMaxBacklog = 250'000'000'000;  // 250 ms
  // A retrace poll sleeps until this close to the status change and spins across it.
  static constexpr pc::Picos kSpinWindow = 300'000'000;  // 300 µs
  static constexpr pc::Picos kRetraceLength = 63'555'000;  // two lines of 800 dots
  // Consecutive keyboard-port polls (with nothing else between) before each sleeps.
  static constexpr int kPollStreak = 64;

 private:
  struct TimerSchedule {
    std::uint64_t generation = 0;
    pc::Picos programmedAt = 0;
    std::uint32_t divisor = 65536;
    pc::Picos interruptTime(std::uint64_t n) const {
      return programmedAt +
             static_cast<pc::Picos>(static_cast<unsigned __int128>(n) * divisor * pc::kPicosPerSecond / pc::Pit::kInputHz);
    }
  };
  bool onTimingThread() const { return std::this_thread::get_id() == timingThreadId_.load(); }
  void renderAudioTo(pc::Picos t);
  void timingLoop();
  void captureIfDue(pc::Picos t);
  void waitForEdge(pc::Picos edge, bool retraceStarts);

  pc::Machine& machine_;
  StreamClock& clock_;
  AudioRing* ring_;
  FrameExchange& frames_;
  InterruptGate gate_;

  // Timer schedule, written on the program's thread, read by the timing thread.
  mutable std::mutex scheduleMutex_;
  TimerSchedule schedule_;
  std::atomic<std::uint64_t> generation_{0};

  // Timing thread state.
  std::thread timingThread_;
  std::atomic<std::thread::id> timingThreadId_{};
  std::atomic<bool> stopping_{false};
  std::uint64_t seenGeneration_ = ~0ull;
  std::uint64_t nextInterrupt_ = 1;
  std::uint64_t audioFrames_ = 0;
  std::vector<std::int16_t> audioBuffer_;
  int peak_ = 0;
  std::atomic<int> peakDone_{0};
  std::atomic<std::uint64_t> delivered_{0}, dropped_{0}, audioFramesDone_{0};

  // Program thread state.
  bool interruptsHeldOff_ = false;
  std::uint64_t nextRetrace_ = 0;  // VGA frame whose retrace start is the next capture
  int pollStreak_ = 0;
  // The instant the program's next read sees, after a wait for a retrace start.
  std::atomic<bool> viewHeld_{false};
  pc::Picos heldView_ = 0;
  pc::Picos lastProgramNow_ = 0;  // the program thread's latest look at the time
  bool lastRetraceRead_ = false;
  std::atomic<std::uint64_t> retracesSeen_{0};
  std::atomic<std::uint64_t> overslept_{0};
  std::atomic<std::uint64_t> captured_{0};

  // Keys.
  mutable std::mutex keyMutex_;
  std::atomic<bool> escapeUnseen_{false};
  bool escapeIsDown_ = false;
  bool releasePending_ = false;
  int escapePolls_ = 0;
  std::int64_t escapeDownAt_ = 0;
  double escapeLatencyMs_ = -1;
  std::atomic<bool> quit_{false};
};

}  // namespace retrace::realtime
