// The sound between the timing thread and the audio device: 16-bit stereo
// frames addressed by their absolute position on the timeline. The producer
// appends in order; the device reads its next frames by position and gets
// silence for any not yet made (an underrun). Frames the device has already
// passed are dropped, and a device that falls a whole buffer behind jumps
// forward, so frame k is always played as frame k or not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace retrace::realtime {

class AudioRing {
 public:
  explicit AudioRing(std::size_t capacityFrames);

  // Producer: appends frames at writePosition().
  void write(const std::int16_t* stereo, std::size_t frames);

  struct Read {
    std::uint64_t position = 0;  // absolute frame of the first frame handed out
    std::size_t missing = 0;     // frames that were not made yet (silence)
  };
  // Device: its next `frames` frames.
  Read read(std::int16_t* stereo, std::size_t frames);

  // How far behind the producer a device that fell too far back is put.
  void setCatchUpLead(std::size_t frames);

  std::uint64_t writePosition() const;
  std::uint64_t readPosition() const;
  std::uint64_t underrunFrames() const;
  std::uint64_t skippedFrames() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::int16_t> samples_;
  std::size_t capacity_;
  std::size_t catchUpLead_;
  std::uint64_t write_ = 0;
  std::uint64_t read_ = 0;
  std::uint64_t underrun_ = 0;
  std::uint64_t skipped_ = 0;
};

}  // namespace retrace::realtime
