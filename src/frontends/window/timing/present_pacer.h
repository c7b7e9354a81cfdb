// When the window draws: once per display refresh. Where presenting waits for
// the refresh (vsync), the refresh paces the window and it wakes a little
// ahead to draw; elsewhere its own deadline does. Whether presenting waits is
// found out from the first presentations' lengths.
#pragma once

#include <chrono>

namespace retrace::realtime {

class PresentPacer {
 public:
  using Clock = std::chrono::steady_clock;

  PresentPacer(int refreshHz, bool vsyncCapable, Clock::time_point start)
      : period_(std::chrono::nanoseconds(1'000'000'000 / refreshHz)), vsyncCapable_(vsyncCapable), next_(start) {}

  // When to wake to draw the next picture.
  Clock::time_point wakeAt() const { return waits_ ? next_ - kRenderAhead : next_; }
  // Whether t is close enough to the wake-up to draw now.
  bool due(Clock::time_point t) const { return t >= wakeAt() - std::chrono::microseconds(500); }
  // Nothing to draw at t: the deadline moves on by a refresh.
  void skip(Clock::time_point t) {
    next_ += period_;
    if (next_ < t) next_ = t + period_;
  }
  // A presentation took from `before` to `after`.
  void presented(Clock::time_point before, Clock::time_point after) {
    ++presents_;
    if (after - before > std::chrono::milliseconds(2)) ++longPresents_;
    if (presents_ == kProbe) waits_ = vsyncCapable_ && longPresents_ > kProbe / 2;
    if (waits_) {
      next_ = after + period_;
    } else {
      skip(after);
    }
  }
  // Whether presenting waits for the refresh.
  bool presentWaits() const { return waits_; }

 private:
  static constexpr auto kRenderAhead = std::chrono::milliseconds(4);
  static constexpr int kProbe = 30;
  Clock::duration period_;
  bool vsyncCapable_;
  Clock::time_point next_;
  bool waits_ = false;
  int presents_ = 0, longPresents_ = 0;
};

}  // namespace retrace::realtime
