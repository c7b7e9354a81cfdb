/*
 * Gathers CPU seconds by thread and prints the end-of-session figures to standard error.
 * threadFigures() builds the list that the caller places in SessionReport, and printTimingReport()
 * only formats what that report holds. The sound, thread and ESC lines appear only when their data
 * is present.
 */
#include "frontends/window/timing/report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace retrace::realtime {

bool timingReportWanted() {
  // Unset, empty and exactly "0" mean no report; any other value, even "00", turns it on.
  const char* v = std::getenv("RETRACE_TIMING_REPORT");
  return v && *v && std::strcmp(v, "0") != 0;
}

std::vector<ThreadCpu> threadFigures(double demoSeconds) {
  // threadCpuSeconds() measures the caller, so this must run on the window's thread; the loop then
  // skips that thread to avoid listing it twice.
  std::vector<ThreadCpu> threads{{"window", threadCpuSeconds(), true}, {"demo", demoSeconds}};
  for (const ThreadCpu& t : liveThreadsCpu()) {
    if (!t.callingThread) threads.push_back(t);
  }
  return threads;
}

void printTimingReport(const SessionReport& r) {
  using ull = unsigned long long;
  // Picoseconds to milliseconds: 20,000,000,000 becomes 20.0.
  const double lead = static_cast<double>(r.lead) / 1e9;
  std::fprintf(stderr, "retrace: timing: wall %.3f s, clock at %.3f s, %llu runs of the show, lead %.1f ms\n",
               r.wallSeconds, r.heardSeconds, static_cast<ull>(r.runs), lead);
  if (r.audio) {
    const AudioOutput& a = *r.audio;
    const double buffer = 1000.0 * a.obtained().samples / ListenerClock::kRate;
    std::fprintf(stderr,
                 "retrace: timing: audio driver %s, %d Hz, device buffer %u frames (%.1f ms); %.3f s of the show "
                 "played, %llu underruns (%llu frames of silence, nothing skipped)\n",
                 a.driver().c_str(), a.obtained().freq, a.obtained().samples, buffer,
                 static_cast<double>(r.sound.played) / ListenerClock::kRate, static_cast<ull>(r.sound.underruns),
                 static_cast<ull>(r.sound.silentFrames));
  }
  std::fprintf(stderr, "retrace: timing: %llu frames shown, display %d Hz, renderer %s, present %s\n",
               static_cast<ull>(r.framesShown), r.refresh, r.renderer.c_str(),
               r.presentWaits ? "waits for vsync" : "paced by the host");
  // The percentages divide by the wall time, so a zero one drops the whole line.
  if (!r.threads.empty() && r.wallSeconds > 0) {
    std::string line;
    int idle = 0;
    for (const ThreadCpu& t : r.threads) {
      // Threads under 5 ms are only counted, but the window and the demo are listed however little
      // they used.
      if (t.seconds < 0.005 && !t.callingThread && t.name != "demo") {
        ++idle;
        continue;
      }
      // snprintf cuts a part at 95 characters, so a long thread name shortens the text but cannot
      // overrun it.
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
  // Negative, the default, means no ESC was measured.
  if (r.escapeLatencyMs >= 0) {
    std::fprintf(stderr, "retrace: timing: ESC seen by the program %.2f ms after the key event\n", r.escapeLatencyMs);
  }
}

}  // namespace retrace::realtime
