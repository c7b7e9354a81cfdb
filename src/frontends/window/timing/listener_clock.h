// The window's listener: the show's sound waiting to be played, and the show
// instant the listener is at. With a sound device the device's reads move
// the clock: the clock is the position of the sound the device has taken,
// carried on by the steady clock between reads (never past what it took).
// When the sound runs out the device gets silence and the clock stands, so
// every sample is played at its place and none is ever skipped: the sound is
// the captured show's, sample for sample. Without a device the steady clock
// moves it and the sound is dropped.
//
// The clock stands while paused, and from a restart until the run lets it go
// (the lead is queued). A resume and a fresh start fade in over a few
// milliseconds; a pause fades out over the sound that comes next, which is
// played again in full after the resume.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "pc/machine.h"

namespace retrace::realtime {

class ListenerClock {
 public:
  static constexpr std::uint32_t kRate = 44100;
  static constexpr std::size_t kFadeFrames = 220;  // 5 ms

  // Each underrun lengthens the lead by this much, up to the most it may be.
  static constexpr pc::Picos kLeadStep = 1'000'000'000;

  // lead: how far ahead of what is heard the sound is to be mixed, to begin
  // with; maxLead: the most it may grow to.
  ListenerClock(bool device, pc::Picos lead, pc::Picos maxLead)
      : device_(device), lead_(lead), maxLead_(std::max(lead, maxLead)) {}

  // How far ahead the sound is to be mixed now.
  pc::Picos lead() const { return lead_.load(); }

  // The run's side.
  // A fresh run, or the first frame of one: nothing queued, the clock stands at `anchor`.
  void restartAt(pc::Picos anchor, std::int64_t nowNanos);
  // The clock may go (unless paused).
  void release(std::int64_t nowNanos);
  // Sound from show sample `start` on; it follows on from what is queued.
  void write(std::uint64_t start, const std::int16_t* stereo, std::size_t frames);

  // The show's sound ends before sample `end`: running out there is no underrun.
  void finish(std::uint64_t end);

  // The window's side.
  void setPaused(bool paused, std::int64_t nowNanos);
  // While paused: the clock stands at `at` (later than now), the sound before it is dropped.
  void standAt(pc::Picos at);
  pc::Picos heard(std::int64_t nowNanos);
  bool running() const;

  // The device's side: its next frames of 16-bit stereo.
  void read(std::int16_t* stereo, std::size_t frames, std::int64_t nowNanos);

  struct Stats {
    std::uint64_t played = 0;        // samples of the show played
    std::uint64_t underruns = 0;     // device reads that ran out of sound while the clock ran
    std::uint64_t silentFrames = 0;  // silence given meanwhile (the sound resumed after it, nothing skipped)
  };
  Stats stats() const;

 private:
  pc::Picos heardLocked(std::int64_t nowNanos) const;
  std::size_t queuedLocked() const { return (samples_.size() - offset_) / 2; }

  const bool device_;
  std::atomic<pc::Picos> lead_;
  const pc::Picos maxLead_;
  mutable std::mutex mutex_;
  bool released_ = false;
  bool paused_ = false;
  pc::Picos stand_ = 0;          // the clock while it stands
  std::int64_t sinceNanos_ = 0;  // without a device: when it last started running
  pc::Picos floor_ = 0;          // the clock never goes back within a run
  // The queue: samples_ from offset_ on are show samples next_ onwards.
  std::vector<std::int16_t> samples_;
  std::size_t offset_ = 0;
  std::uint64_t next_ = 0;
  // The device's last read: from sample readFrom_, readCount_ of them, at readNanos_.
  std::uint64_t readFrom_ = 0;
  std::size_t readCount_ = 0;
  std::int64_t readNanos_ = 0;
  bool haveRead_ = false;
  std::uint64_t end_ = ~0ull;
  std::size_t fadeIn_ = 0;  // frames of fade-in still to apply
  bool fadedOut_ = true;    // silent since the last pause or restart
  Stats stats_;
};

}  // namespace retrace::realtime
