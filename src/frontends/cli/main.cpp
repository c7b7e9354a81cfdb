/*
 * Parses the command line and passes the options to one host, study, headless or window, whose
 * return value becomes the exit status; bad options, or a window asked of a build without one,
 * give 2.
 */
#include <cstdio>
#include <string>

#include "capture/output_file.h"
#include "frontends/cli/options.h"
#include "frontends/headless/headless_show.h"
#include "frontends/headless/study_command.h"
#ifdef RETRACE_HAVE_REALTIME
#include "frontends/window/realtime.h"
#endif

int main(int argc, char** argv) {
  // Before anything is opened: no output may take the number of a closed standard stream.
  if (!retrace::openClosedStandardStreams()) return 2;
  const retrace::ParseResult parsed = retrace::parseOptions(argc, argv);
  if (!parsed.outcome) {
    std::fprintf(stderr, "retrace: %s\nTry 'retrace --help'.\n", parsed.outcome.message().c_str());
    return 2;
  }
  if (parsed.version || parsed.help) {
    retrace::Console out;
    out.write(parsed.version ? std::string("retrace ") + RETRACE_VERSION + "\n" : retrace::usageText());
    // A help or version text that could not be written counts as a failure, status 1.
    if (const retrace::Result r = out.finish(); !r) {
      std::fprintf(stderr, "retrace: %s\n", r.message().c_str());
      return 1;
    }
    return 0;
  }
  // Asked first because --study also sets headless, so the next test would otherwise take the run.
  if (parsed.options.studyFrame) return retrace::runStudy(parsed.options);
  if (parsed.options.headless) return retrace::runHeadless(parsed.options);
#ifdef RETRACE_HAVE_REALTIME
  return retrace::runRealtime(parsed.options);
#else
  std::fprintf(stderr, "retrace: this build has no window host; run it with --headless\n");
  return 2;
#endif
}
