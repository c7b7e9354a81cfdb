// The processor's interrupt flag as the realtime host makes it real: while
// the program has interrupts disabled, no interrupt runs on the timing
// thread, and disabling waits for an interrupt that is running to return
// (on one processor, CLI cannot execute in the middle of a handler).
#pragma once

#include <condition_variable>
#include <mutex>

namespace retrace::realtime {

class InterruptGate {
 public:
  void disable() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !delivering_; });
    enabled_ = false;
  }
  void enable() {
    {
      std::lock_guard lock(mutex_);
      enabled_ = true;
    }
    changed_.notify_all();
  }
  bool enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
  }
  // Waits until interrupts are enabled and runs handler() as the interrupt.
  // Returns false (without running it) once stop() was called.
  template <class Handler>
  bool deliver(Handler&& handler) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return enabled_ || stopped_; });
      if (stopped_) return false;
      delivering_ = true;
    }
    handler();
    {
      std::lock_guard lock(mutex_);
      delivering_ = false;
    }
    changed_.notify_all();
    return true;
  }
  // Releases a waiting deliver() for good (the program has ended).
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool enabled_ = true;
  bool delivering_ = false;
  bool stopped_ = false;
};

}  // namespace retrace::realtime
