// The end-of-run timing report on standard error, when RETRACE_TIMING_REPORT
// is set (and not 0): how the timeline, the sound, the interrupts, the
// program's retrace waits and the window fared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontends/window/sound/audio_output.h"
#include "frontends/window/timing/program_pacing.h"
#include "frontends/window/timing/stream_clock.h"
#include "frontends/window/system.h"
#include "frontends/window/timing/timer_thread.h"

namespace retrace::realtime {

bool timingReportWanted();

struct RunReport {
  double wallSeconds = 0;
  double timelineSeconds = 0;
  TimerThread::Stats timer;
  ProgramPacing::Stats program;
  StreamClock::Stats clock;
  pc::Picos lead = 0;
  const AudioOutput* audio = nullptr;  // null: no sound device
  std::uint64_t underrunFrames = 0, skippedFrames = 0;  // of the run's sound ring
  double escapeLatencyMs = -1;
  std::uint64_t framesShown = 0;
  int refresh = 0;
  std::string renderer;
  bool presentWaits = false;
  // CPU seconds by thread: ours by role (window, demo, timer), the rest
  // (the sound device's, the display libraries') by their names.
  std::vector<ThreadCpu> threads;
  ProcessUsage process;
};

// The threads' figures for the report: the window's (the calling thread),
// the demo's and the timer's as given, and every other thread still running.
std::vector<ThreadCpu> threadFigures(double demoSeconds, double timerSeconds);

void printTimingReport(const RunReport& r);

}  // namespace retrace::realtime
