#include "frontends/window/system.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#ifdef __linux__
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

namespace retrace::realtime {

// Sleeps of a few hundred microseconds must not be stretched by the kernel's
// default 50 µs timer slack: the retrace bit is up for only 64 µs.
void tightenTimerSlack() {
#ifdef __linux__
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

void nameThisThread(const char* name) {
#ifdef __linux__
  prctl(PR_SET_NAME, reinterpret_cast<unsigned long>(name), 0UL, 0UL, 0UL);
#else
  (void)name;
#endif
}

double threadCpuSeconds() {
  timespec ts{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::vector<ThreadCpu> liveThreadsCpu() {
  std::vector<ThreadCpu> threads;
#ifdef __linux__
  const long self = syscall(SYS_gettid);
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream statFile(task.path() / "stat");
    std::string stat;
    std::getline(statFile, stat);
    // pid (comm) state ppid ... utime stime: the fields after the name's closing parenthesis.
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stod(field);
      if (i == 15) stime = std::stod(field);
    }
    ThreadCpu t;
    t.name = stat.substr(open + 1, close - open - 1);
    t.seconds = (utime + stime) / tick;
    t.callingThread = task.path().filename() == std::to_string(self);
    threads.push_back(t);
  }
#endif
  return threads;
}

ProcessUsage processUsage() {
  ProcessUsage u;
  rusage r{};
  if (getrusage(RUSAGE_SELF, &r) == 0) {
    u.cpuSeconds = static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                   static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    u.peakResidentBytes = static_cast<std::uint64_t>(r.ru_maxrss) * 1024;  // kilobytes on Linux
  }
  return u;
}

}  // namespace retrace::realtime
