// Where a shuttle stands (fast forward, backward play): the frame due at a
// wall-clock instant, from the frame and the instant it set off at and its
// speed (frames of show a frame of show time: 2 and 4 forward, -1, -2 and -4
// backward). A host shows the frame due at each refresh, through a
// timeline's snapshots (Timeline::showFrame), every one the headless frame of
// its number; at -1 it passes every frame, in reverse.
#pragma once

#include <cmath>
#include <cstdint>

#include "pc/machine.h"

namespace retrace::run {

class PlayHead {
 public:
  // The show's frame rate: one frame a VGA frame time.
  static constexpr double kFramesPerMs =
      static_cast<double>(pc::kPicosPerSecond) / 1000.0 / static_cast<double>(pc::VgaTiming::framePicos());

  // Sets off from `frame` at `wallMs` (frames 0 to last).
  void start(std::uint64_t frame, int speed, double wallMs, std::uint64_t last) {
    from_ = frame;
    speed_ = speed;
    startMs_ = wallMs;
    last_ = last;
  }
  int speed() const { return speed_; }

  // The frame due at wallMs: whole frames passed since the start, at the
  // speed, held at frame 0 and at the last frame.
  std::uint64_t frameAt(double wallMs) const {
    const double passed = std::floor(std::max(0.0, wallMs - startMs_) * kFramesPerMs * std::abs(speed_));
    const auto step = static_cast<std::uint64_t>(passed);
    if (speed_ < 0) return step >= from_ ? 0 : from_ - step;
    return last_ - from_ <= step ? last_ : from_ + step;
  }
  // Whether it has run into an end of the show by wallMs.
  bool atEnd(double wallMs) const {
    const std::uint64_t f = frameAt(wallMs);
    return speed_ < 0 ? f == 0 : f == last_;
  }

 private:
  std::uint64_t from_ = 0;
  std::uint64_t last_ = 0;
  int speed_ = 0;
  double startMs_ = 0;
};

}  // namespace retrace::run
