#include <cstdio>
#include <string>

#include "frontends/headless/headless_show.h"
#include "frontends/cli/options.h"
#include "capture/output_file.h"
#ifdef RETRACE_HAVE_REALTIME
#include "frontends/window/realtime.h"
#endif

int main(int argc, char** argv) {
  const retrace::ParseResult parsed = retrace::parseOptions(argc, argv);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "retrace: %s\nTry 'retrace --help'.\n", parsed.error.c_str());
    return 2;
  }
  if (parsed.version || parsed.help) {
    const std::string text = parsed.version ? std::string("retrace ") + RETRACE_VERSION + "\n" : retrace::usageText();
    retrace::writeStandardOutput(text.data(), text.size());
    if (const std::string e = retrace::standardOutputError(); !e.empty()) {
      std::fprintf(stderr, "retrace: %s\n", e.c_str());
      return 1;
    }
    return 0;
  }
  if (parsed.options.headless) return retrace::runHeadless(parsed.options);
#ifdef RETRACE_HAVE_REALTIME
  return retrace::runRealtime(parsed.options);
#else
  std::fprintf(stderr, "retrace: this build has no window host; run it with --headless\n");
  return 2;
#endif
}
