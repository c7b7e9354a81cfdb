// What the realtime host's threads ask of the operating system: a steady
// clock, precise sleeps and thread names.
#pragma once

#include <chrono>
#include <cstdint>

namespace retrace::realtime {

// Nanoseconds on the steady clock.
inline std::int64_t systemNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Asks the kernel for precise wake-ups on this thread (Linux timer slack).
void tightenTimerSlack();
// Names the calling thread (as tools like top show it).
void nameThisThread(const char* name);

}  // namespace retrace::realtime
