// The command-line build for Node: the headless host with its table and sound
// outputs, writing through Node's file system. It exists to show that the
// WebAssembly build runs the same show as the native one.
#include <cstdio>

#include "frontends/cli/options.h"
#include "frontends/headless/headless_show.h"

int main(int argc, char** argv) {
  const retrace::ParseResult parsed = retrace::parseOptions(argc, argv);
  if (!parsed.outcome) {
    std::fprintf(stderr, "retrace: %s\nTry 'retrace --help'.\n", parsed.outcome.message().c_str());
    return 2;
  }
  if (parsed.version) {
    std::printf("retrace %s (Node)\n", RETRACE_VERSION);
    return 0;
  }
  if (parsed.help) {
    std::fputs(retrace::usageText().c_str(), stdout);
    std::fputs("This build runs headless only and writes no pictures (--frames, --video).\n", stdout);
    return 0;
  }
  if (!parsed.options.framesDir.empty() || !parsed.options.videoFile.empty()) {
    std::fprintf(stderr, "retrace: this build writes no pictures; use --frame-table and --wav\n");
    return 2;
  }
  retrace::Options options = parsed.options;
  options.headless = true;
  return retrace::runHeadless(options);
}
