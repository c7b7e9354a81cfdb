// The realtime host's one timeline: picoseconds since the show started.
//
// With an audio device the timeline follows what the device consumes: every
// callback reports the device's frame position, and the timeline is that
// position smoothed against the system clock (a long-run rate estimate plus a
// gentle proportional pull), so the timer interrupts, the retrace and the
// sound all move at the device's pace and never drift apart. Without a device
// the timeline is the system clock. now() is the device position plus the
// lead: the sound of instant t is rendered at t and heard `lead` later.
#pragma once

#include <cstdint>
#include <mutex>

#include "pc/machine.h"

namespace retrace::realtime {

class StreamClock {
 public:
  // Errors larger than this (a stalled or restarted device) re-seat the timeline at once.
  static constexpr std::int64_t kResyncPicos = 50'000'000'000;  // 50 ms
  // Rate estimates outside this band are clamped (no sound device runs that far off).
  static constexpr double kMinRate = 0.8, kMaxRate = 1.25;

  explicit StreamClock(std::uint32_t frameRate = pc::kAudioRate) : frameRate_(frameRate) {}

  // The timeline starts at sysNanos (nanoseconds of a steady system clock)
  // at instant `origin`: a run that begins mid-show (after a seek) goes on
  // from where its fast-forward left the machine. The device's frame 0 is
  // the sound of that instant.
  void start(std::int64_t sysNanos, pc::Picos origin = 0);
  bool started() const;

  void setLead(pc::Picos lead);
  pc::Picos lead() const;

  // Timeline instant at the given system time; never goes backwards.
  pc::Picos now(std::int64_t sysNanos);

  // The device asked for frames starting at absolute frame `position` at sysNanos.
  void deviceConsumed(std::uint64_t position, std::int64_t sysNanos);

  // How long on the system clock the timeline takes to move on by `span`.
  std::int64_t systemNanosFor(pc::Picos span) const;

  pc::Picos framesToPicos(std::uint64_t frames) const;
  std::uint64_t picosToFrames(pc::Picos t) const;

  struct Stats {
    std::uint64_t observations = 0;
    std::uint64_t resyncs = 0;
    std::int64_t lastErrorPicos = 0;      // device position minus timeline, at the last callback
    std::int64_t maxAbsErrorPicos = 0;    // the largest once settled (after the first second)
    double rate = 1.0;                    // device frames per system-clock frame, long-run
  };
  Stats stats() const;

 private:
  // Timeline without the lead and without the monotonic guard.
  double deviceTimeLocked(std::int64_t sysNanos) const;

  const std::uint32_t frameRate_;
  mutable std::mutex mutex_;
  bool started_ = false;
  std::int64_t epochNanos_ = 0;
  pc::Picos origin_ = 0;
  // deviceTime(t) = basePicos_ + (t - baseNanos_) * 1000 * rate_
  std::int64_t baseNanos_ = 0;
  double basePicos_ = 0;
  double rate_ = 1.0;
  // Reference point of the long-run rate estimate.
  bool haveReference_ = false;
  std::int64_t refNanos_ = 0;
  double refPicos_ = 0;
  pc::Picos lead_ = 0;
  pc::Picos last_ = 0;
  Stats stats_;
};

}  // namespace retrace::realtime
