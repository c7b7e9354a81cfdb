// What the realtime host's threads ask of the operating system: a steady
// clock, precise sleeps and thread names.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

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

// CPU seconds the calling thread has used.
double threadCpuSeconds();

// CPU seconds of every thread of the process still running, by name.
struct ThreadCpu {
  std::string name;
  double seconds = 0;
  bool callingThread = false;
};
std::vector<ThreadCpu> liveThreadsCpu();

// The whole process so far: CPU seconds of all its threads, ended ones too,
// and the peak resident memory in bytes.
struct ProcessUsage {
  double cpuSeconds = 0;
  std::uint64_t peakResidentBytes = 0;
};
ProcessUsage processUsage();

}  // namespace retrace::realtime
