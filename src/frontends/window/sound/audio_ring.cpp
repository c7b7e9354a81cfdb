/*
 * Passes stereo frames through a circular buffer in which a frame's slot is its absolute position
 * modulo the capacity. write() and read() each advance their own running position; comparing the
 * two tells what is queued, what came too late and when the reader lags too far. One mutex guards
 * positions, samples and counters.
 */
#include "frontends/window/sound/audio_ring.h"

#include <algorithm>
#include <cstring>

namespace retrace::realtime {

AudioRing::AudioRing(std::size_t capacityFrames)
    : samples_(capacityFrames * 2, 0), capacity_(capacityFrames), catchUpLead_(capacityFrames / 4) {}

void AudioRing::setCatchUpLead(std::size_t frames) {
  std::lock_guard lock(mutex_);
  catchUpLead_ = std::min(frames, capacity_);
}

void AudioRing::write(const std::int16_t* stereo, std::size_t frames) {
  std::lock_guard lock(mutex_);
  const std::uint64_t end = write_ + frames;
  if (end > read_ + capacity_) {
    // The device stopped taking frames: put it just behind the newest ones.
    const std::uint64_t target = end - catchUpLead_;
    // The lead is at most capacity_, so target lies beyond read_ and this cannot wrap. With
    // capacity 1000, lead 250, read_ 0 and end 1100, reading resumes at 850.
    skipped_ += target - read_;
    read_ = target;
  }
  // Frames already passed are not stored: with write_ 100 and read_ 130, copying starts 30 frames
  // into the input.
  for (std::uint64_t pos = std::max(write_, read_); pos < end; ++pos) {
    const std::size_t slot = static_cast<std::size_t>(pos % capacity_);
    const std::size_t from = static_cast<std::size_t>(pos - write_);
    samples_[slot * 2] = stereo[from * 2];
    samples_[slot * 2 + 1] = stereo[from * 2 + 1];
  }
  write_ = end;
}

AudioRing::Read AudioRing::read(std::int16_t* stereo, std::size_t frames) {
  std::lock_guard lock(mutex_);
  Read result;
  result.position = read_;
  const std::uint64_t available = write_ > read_ ? write_ - read_ : 0;
  const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(available, frames));
  for (std::size_t i = 0; i < have; ++i) {
    const std::size_t slot = static_cast<std::size_t>((read_ + i) % capacity_);
    stereo[i * 2] = samples_[slot * 2];
    stereo[i * 2 + 1] = samples_[slot * 2 + 1];
  }
  std::memset(stereo + have * 2, 0, (frames - have) * 2 * sizeof(std::int16_t));
  result.missing = frames - have;
  underrun_ += result.missing;
  // Moves on by the full request, silence included, so read_ can overtake write_.
  read_ += frames;
  return result;
}

std::uint64_t AudioRing::writePosition() const {
  std::lock_guard lock(mutex_);
  return write_;
}
std::uint64_t AudioRing::readPosition() const {
  std::lock_guard lock(mutex_);
  return read_;
}
std::uint64_t AudioRing::underrunFrames() const {
  std::lock_guard lock(mutex_);
  return underrun_;
}
std::uint64_t AudioRing::skippedFrames() const {
  std::lock_guard lock(mutex_);
  return skipped_;
}

}  // namespace retrace::realtime
