/*
 * Queues the show's samples for the device and works out from the device's reads which instant is
 * being heard. write() appends at the queue's end, read() takes from its front and notes when and
 * what it took, and heard() interpolates from that note. restartAt() and setPaused() freeze the
 * clock at stand_; release() and resuming let it go again. One mutex guards all of this except
 * lead_, which is atomic so that it can be read without the lock.
 */
#include "frontends/window/timing/listener_clock.h"

#include <algorithm>
#include <cstring>

#include "run/start_rule.h"

namespace retrace::realtime {

namespace {

// The product needs 128 bits: in 64 it would overflow after about seven minutes of sound.
pc::Picos samplesToPicos(std::uint64_t samples) {
  return static_cast<pc::Picos>(static_cast<unsigned __int128>(samples) * pc::kPicosPerSecond / ListenerClock::kRate);
}

}  // namespace

void ListenerClock::restartAt(pc::Picos anchor, std::int64_t) {
  std::lock_guard lock(mutex_);
  samples_.clear();
  offset_ = 0;
  next_ = firstSampleAtOrAfter(anchor);
  stand_ = floor_ = anchor;
  released_ = false;
  haveRead_ = false;
  // No end is known yet, so any shortfall counts as an underrun until finish() sets one.
  end_ = ~0ull;
  fadeIn_ = kFadeFrames;
  fadedOut_ = true;
}

void ListenerClock::finish(std::uint64_t end) {
  std::lock_guard lock(mutex_);
  end_ = end;
}

void ListenerClock::release(std::int64_t nowNanos) {
  std::lock_guard lock(mutex_);
  released_ = true;
  sinceNanos_ = nowNanos;
  haveRead_ = false;
  fadeIn_ = kFadeFrames;
}

void ListenerClock::write(std::uint64_t start, const std::int16_t* stereo, std::size_t frames) {
  std::lock_guard lock(mutex_);
  const std::uint64_t end = next_ + queuedLocked();
  // A block that ends within what is queued adds nothing. With the queue ending at 1200, 100
  // frames from 1150 lose their first 50, while a block from 1250 gets 50 frames of silence before
  // it.
  if (!device_ || start + frames <= end) return;
  if (start > end) samples_.insert(samples_.end(), static_cast<std::size_t>(start - end) * 2, 0);
  const std::size_t skip = start < end ? static_cast<std::size_t>(end - start) : 0;
  // Played samples are erased only once they fill at least half of a large buffer, so the
  // remainder is not moved on every write.
  if (offset_ >= 65536 && offset_ * 2 >= samples_.size()) {
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(offset_));
    offset_ = 0;
  }
  samples_.insert(samples_.end(), stereo + skip * 2, stereo + frames * 2);
}

void ListenerClock::setPaused(bool paused, std::int64_t nowNanos) {
  std::lock_guard lock(mutex_);
  if (paused == paused_) return;
  if (paused) {
    // Must come before paused_ is set, since heardLocked() returns the old stand_ once paused.
    stand_ = floor_ = heardLocked(nowNanos);
    paused_ = true;
    fadedOut_ = !released_;
    return;
  }
  paused_ = false;
  sinceNanos_ = nowNanos;
  // Forgets the read from before the pause; with a device the clock then holds until the next
  // read.
  haveRead_ = false;
  fadeIn_ = kFadeFrames;
}

void ListenerClock::standAt(pc::Picos at) {
  std::lock_guard lock(mutex_);
  if (!paused_ || at <= stand_) return;
  stand_ = floor_ = at;
  const std::uint64_t first = firstSampleAtOrAfter(at);
  if (first <= next_) return;
  const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(first - next_, queuedLocked()));
  offset_ += drop * 2;
  // With next_ 1000, 200 frames queued and first 1500, the queue empties and next_ becomes 1500; a
  // later block from 1200 then loses its first 300 frames in write().
  next_ = first;  // what is not queued yet is dropped as it comes
  if (queuedLocked() == 0) {
    samples_.clear();
    offset_ = 0;
  }
}

bool ListenerClock::running() const {
  std::lock_guard lock(mutex_);
  return released_ && !paused_;
}

pc::Picos ListenerClock::heardLocked(std::int64_t nowNanos) const {
  if (!released_ || paused_) return stand_;
  pc::Picos t = stand_;
  if (!device_) {
    t = stand_ + static_cast<pc::Picos>(std::max<std::int64_t>(0, nowNanos - sinceNanos_)) * 1000;
  } else if (haveRead_) {
    const auto elapsed = static_cast<std::uint64_t>(std::max<std::int64_t>(0, nowNanos - readNanos_));
    // Capped at what the device took, so the clock stands when reads stop. 5 ms after a read of
    // 441 frames it is 220 samples past readFrom_.
    const std::uint64_t on = std::min<std::uint64_t>(readCount_, elapsed * kRate / 1'000'000'000);
    t = samplesToPicos(readFrom_ + on);
  }
  return std::max(t, floor_);
}

pc::Picos ListenerClock::heard(std::int64_t nowNanos) {
  std::lock_guard lock(mutex_);
  floor_ = heardLocked(nowNanos);
  return floor_;
}

void ListenerClock::read(std::int16_t* stereo, std::size_t frames, std::int64_t nowNanos) {
  std::memset(stereo, 0, frames * 4);
  std::lock_guard lock(mutex_);
  const std::size_t queued = queuedLocked();
  const std::int16_t* from = samples_.data() + offset_;
  if (!released_ || paused_) {
    if (fadedOut_) return;
    // What would have come next, fading to nothing; it stays queued for the resume.
    const std::size_t n = std::min({frames, queued, kFadeFrames});
    // offset_ and next_ stay put, so these frames are played again after the resume.
    for (std::size_t i = 0; i < n; ++i) {
      const auto gain = static_cast<std::int32_t>(kFadeFrames - i);
      for (int c = 0; c < 2; ++c) {
        stereo[i * 2 + c] = static_cast<std::int16_t>(from[i * 2 + c] * gain / static_cast<std::int32_t>(kFadeFrames));
      }
    }
    fadedOut_ = true;
    return;
  }
  const std::size_t n = std::min(frames, queued);
  std::memcpy(stereo, from, n * 4);
  // fadeIn_ carries over between reads: after a first read of 100 frames the next one starts at
  // gain 100/220.
  for (std::size_t i = 0; i < n && fadeIn_ > 0; ++i, --fadeIn_) {
    const auto gain = static_cast<std::int32_t>(kFadeFrames - fadeIn_);
    for (int c = 0; c < 2; ++c) {
      stereo[i * 2 + c] = static_cast<std::int16_t>(stereo[i * 2 + c] * gain / static_cast<std::int32_t>(kFadeFrames));
    }
  }
  offset_ += n * 2;
  readFrom_ = next_;
  readCount_ = n;
  readNanos_ = nowNanos;
  haveRead_ = true;
  next_ += n;
  fadedOut_ = false;
  stats_.played += n;
  // Running dry after the show's last sample is expected and must not lengthen the lead.
  if (n < frames && next_ < end_) {
    ++stats_.underruns;
    stats_.silentFrames += frames - n;
    lead_.store(std::min(maxLead_, lead_.load() + kLeadStep));
    fadeIn_ = kFadeFrames;  // the sound comes back faded in
  }
}

ListenerClock::Stats ListenerClock::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

}  // namespace retrace::realtime
