#include "frontends/window/timing/report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace retrace::realtime {

bool timingReportWanted() {
  const char* v = std::getenv("RETRACE_TIMING_REPORT");
  return v && *v && std::strcmp(v, "0") != 0;
}

std::vector<ThreadCpu> threadFigures(double demoSeconds, double timerSeconds) {
  std::vector<ThreadCpu> threads{{"window", threadCpuSeconds(), true}, {"demo", demoSeconds}, {"timer", timerSeconds}};
  for (const ThreadCpu& t : liveThreadsCpu()) {
    if (!t.callingThread) threads.push_back(t);
  }
  return threads;
}

void printTimingReport(const RunReport& r) {
  using ull = unsigned long long;
  const double audioSeconds = static_cast<double>(r.timer.audioFrames) / kAudioRate;
  std::fprintf(stderr,
               "retrace: timing: wall %.3f s, timeline %.3f s, sound rendered %.3f s (peak %d), %llu timer interrupts "
               "(%llu dropped)\n",
               r.wallSeconds, r.timelineSeconds, audioSeconds, r.timer.soundPeak, static_cast<ull>(r.timer.interruptsDelivered),
               static_cast<ull>(r.timer.interruptsDropped));
  if (r.audio) {
    const AudioOutput& a = *r.audio;
    const double buffer = 1000.0 * a.obtained.samples / kAudioRate;
    const double lead = static_cast<double>(r.lead) / 1e9;
    std::fprintf(stderr,
                 "retrace: timing: audio driver %s, %d Hz, device buffer %u frames (%.1f ms), lead %.1f ms, "
                 "latency %.1f ms before the system's own\n",
                 a.driver.c_str(), a.obtained.freq, a.obtained.samples, buffer, lead, lead + buffer);
    std::fprintf(stderr,
                 "retrace: timing: clock vs device: last %.3f ms, max %.3f ms after the first second, "
                 "device rate %.5f of the system clock, %llu resyncs, %llu underruns (%llu frames), "
                 "%llu frames skipped\n",
                 static_cast<double>(r.clock.lastErrorPicos) / 1e9, static_cast<double>(r.clock.maxAbsErrorPicos) / 1e9,
                 r.clock.rate, static_cast<ull>(r.clock.resyncs), static_cast<ull>(a.underrunEvents.load()),
                 static_cast<ull>(r.underrunFrames), static_cast<ull>(r.skippedFrames));
  }
  std::fprintf(stderr,
               "retrace: timing: %llu retraces waited for by the program (woken %.0f µs after the start on average, "
               "%llu of them after its end and seen all the same), "
               "%llu frames captured, %llu shown, display %d Hz, renderer %s, present %s\n",
               static_cast<ull>(r.program.retracesSeen), r.program.meanWakeDelayMicros,
               static_cast<ull>(r.program.oversleeps),
               static_cast<ull>(r.program.framesCaptured), static_cast<ull>(r.framesShown), r.refresh,
               r.renderer.c_str(), r.presentWaits ? "waits for vsync" : "paced by the host");
  if (!r.threads.empty() && r.wallSeconds > 0) {
    std::string line;
    int idle = 0;
    for (const ThreadCpu& t : r.threads) {
      if (t.seconds < 0.005 && !t.callingThread && t.name != "demo" && t.name != "timer") {
        ++idle;
        continue;
      }
      char part[96];
      std::snprintf(part, sizeof part, "%s%s %.1f%% (%.2f s)", line.empty() ? "" : ", ", t.name.c_str(),
                    100.0 * t.seconds / r.wallSeconds, t.seconds);
      line += part;
    }
    std::fprintf(stderr,
                 "retrace: timing: CPU by thread: %s%s; process %.1f%% of a core (%.2f s), peak resident %.1f MB\n",
                 line.c_str(), idle ? (", " + std::to_string(idle) + " idle").c_str() : "",
                 100.0 * r.process.cpuSeconds / r.wallSeconds, r.process.cpuSeconds,
                 static_cast<double>(r.process.peakResidentBytes) / (1024.0 * 1024.0));
  }
  if (r.escapeLatencyMs >= 0) {
    std::fprintf(stderr, "retrace: timing: ESC seen by the program %.2f ms after the key event\n", r.escapeLatencyMs);
  }
}

}  // namespace retrace::realtime
