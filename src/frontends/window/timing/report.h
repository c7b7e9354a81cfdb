// The end-of-session timing report on standard error, when
// RETRACE_TIMING_REPORT is set (and not 0): how the clock, the sound, the
// runs of the show and the window fared over the whole session.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontends/window/sound/audio_output.h"
#include "frontends/window/system.h"
#include "frontends/window/timing/listener_clock.h"

namespace retrace::realtime {

bool timingReportWanted();

struct SessionReport {
  double wallSeconds = 0;
  double heardSeconds = 0;  // where the clock stood at the end
  std::uint64_t runs = 0;   // the first, and one for every seek
  ListenerClock::Stats sound;
  const AudioOutput* audio = nullptr;  // null: no sound device
  pc::Picos lead = 0;
  std::uint64_t framesShown = 0;
  double escapeLatencyMs = -1;
  int refresh = 0;
  std::string renderer;
  bool presentWaits = false;
  // CPU seconds by thread: ours by role (window, demo), the rest (the sound
  // device's, the display libraries') by their names.
  std::vector<ThreadCpu> threads;
  ProcessUsage process;
};

// The threads' figures for the report: the window's (the calling thread),
// the demo's as given, and every other thread still running.
std::vector<ThreadCpu> threadFigures(double demoSeconds);

void printTimingReport(const SessionReport& r);

}  // namespace retrace::realtime
