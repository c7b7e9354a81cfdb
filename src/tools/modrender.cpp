// modrender: plays a module in the demo's layout (either marker) through the
// demo's loader, player and emulated sound card, and writes a WAV file.
//
//   modrender FILE.s3m -o OUT.wav [--loops N | --seconds S] [--trace FILE]
//
// --loops N renders until the song has gone back to an earlier order N times
// (default 1); --seconds S renders S seconds. --trace writes one line per
// player tick per channel. Bad files and bad arguments: a message, status 1.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/output_file.h"
#include "music/render.h"

namespace {

// Serves twice: as the largest --seconds value and, with --loops, as the length at which rendering
// gives up on a song that never goes back.
constexpr double kMaxSeconds = 3600.0;

// Returns 1 so that a caller can report and leave in one statement; the help branch ignores that
// result and returns 0 instead.
int usage(const char* message) {
  std::fprintf(stderr, "modrender: %s\nusage: modrender FILE.s3m -o OUT.wav [--loops N | --seconds S] [--trace FILE]\n",
               message);
  return 1;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "modrender: %s\n", message.c_str());
  return 1;
}

// The whole text must be one number: "12x" stops strtod at the x, so *end is not the terminator
// and the text is refused. The test against 0 also turns down NaN, and the upper bound of 360000
// turns down infinity. value is overwritten even on failure, so it counts only when the result is
// true.
bool parseNumber(const char* text, double& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text, &end);
  return errno == 0 && end != text && *end == '\0' && value > 0 && value <= kMaxSeconds * 100;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, output, tracePath;
  double loops = 0, seconds = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances i itself, so the loop's own ++i then steps past the consumed argument; null means
    // the option came last.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "-o") {
      const char* v = value();
      // A leading dash is refused so that "-o --trace" reports a missing name instead of taking
      // the next option as the file.
      if (!v || *v == '-' || *v == '\0') return usage("-o needs a file name");
      output = v;
    } else if (arg == "--loops") {
      const char* v = value();
      // parseNumber must run first: its bound keeps the cast to int in range. The cast then
      // exposes fractions, as 2.5 becomes 2 and no longer compares equal.
      if (!v || !parseNumber(v, loops) || loops != static_cast<double>(static_cast<int>(loops)))
        return usage("--loops needs a whole number above 0");
    } else if (arg == "--seconds") {
      const char* v = value();
      if (!v || !parseNumber(v, seconds) || seconds > kMaxSeconds) return usage("--seconds needs a number from 0 to 3600");
    } else if (arg == "--trace") {
      const char* v = value();
      if (!v || *v == '-' || *v == '\0') return usage("--trace needs a file name");
      tracePath = v;
    } else if (arg == "-h" || arg == "--help") {
      usage("renders a module to a WAV file");
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      return usage(("unknown option " + arg).c_str());
    } else if (input.empty()) {
      input = arg;
    } else {
      return usage("more than one module given");
    }
  }
  if (input.empty()) return usage("no module given");
  if (output.empty()) return usage("no output file given (-o OUT.wav)");
  // Zero stands for "not given" in both variables, which works because parseNumber never accepts a
  // 0.
  if (loops > 0 && seconds > 0) return usage("--loops and --seconds exclude each other");
  if (loops == 0 && seconds == 0) loops = 1;

  retrace::installSignalCleanup();
  // The outputs are checked and opened before anything is rendered; neither may be the module itself.
  retrace::OutputTarget moduleTarget, outputTarget, traceTarget;
  retrace::checkOutput(input, moduleTarget);  // only its identity counts
  if (const std::string e = retrace::checkOutput(output, outputTarget); !e.empty()) return fail(e);
  if (retrace::sameOutput(moduleTarget, outputTarget)) return fail("-o " + output + " is the module itself");
  if (!tracePath.empty()) {
    if (const std::string e = retrace::checkOutput(tracePath, traceTarget); !e.empty()) return fail(e);
    if (retrace::sameOutput(moduleTarget, traceTarget)) return fail("--trace " + tracePath + " is the module itself");
    if (retrace::sameOutput(outputTarget, traceTarget)) return fail("-o and --trace both name " + tracePath);
  }

  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "modrender: cannot read %s: %s\n", input.c_str(), std::strerror(errno));
    return 1;
  }
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<std::uint8_t> module((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  retrace::music::ModuleRenderer renderer;
  if (!renderer.load(module)) {
    std::fprintf(stderr, "modrender: %s: %s\n", input.c_str(), renderer.error().c_str());
    return 1;
  }

  // Opened only after the module has loaded, so a module that is refused ends the run before
  // either output is opened.
  retrace::OutputFile wav, trace;
  if (const std::string e = wav.open(output); !e.empty()) return fail(e);
  if (!tracePath.empty()) {
    if (const std::string e = trace.open(tracePath); !e.empty()) return fail(e);
    trace.print("# order row tick channel period volume pan position\n");
  }

  const double interruptRate = static_cast<double>(retrace::music::kTimerInputHz) / retrace::music::kTimerDivisorForMusic;
  // The length is counted in timer interrupts, fractions dropped: at 100 interrupts a second, 2.5
  // seconds would be 250.
  const auto limit = static_cast<std::uint64_t>((seconds > 0 ? seconds : kMaxSeconds) * interruptRate);
  std::vector<std::int16_t> audio;
  retrace::music::ModuleRenderer::TickInfo tick;
  const retrace::MusicState& music = renderer.music();
  bool looped = false;
  while (renderer.interrupts() < limit) {
    if (!renderer.runInterrupt(audio, &tick)) continue;
    // Tested ahead of the trace, so the tick that completes the last loop gets no trace lines.
    // With --seconds, loops is 0 and only the limit ends the rendering.
    if (loops > 0 && renderer.songLoops() >= static_cast<std::uint32_t>(loops)) {
      looped = true;
      break;
    }
    if (trace.isOpen()) {
      for (std::uint32_t c = 0; c < music.song.channelCount; ++c) {
        const retrace::ChannelState& ch = music.channels[c];
        trace.print("%u %u %u %u %u %u %u %u\n", tick.order, tick.row, tick.tick, c, ch.outputPeriod,
                     ch.volume, ch.pan, renderer.card().voiceAddress(static_cast<int>(c)));
      }
    }
  }
  // Reaching the cap is only reported: the audio rendered so far is still written and the status
  // stays 0.
  if (loops > 0 && !looped)
    std::fprintf(stderr, "modrender: the song did not loop within %.0f seconds; stopped there\n", kMaxSeconds);

  if (trace.isOpen()) {
    // The trace is committed before the WAV is written, so a failure here returns without reaching
    // writeWav.
    if (const std::string e = trace.commit(); !e.empty()) return fail(e);
  }
  std::string error;
  if (!retrace::music::writeWav(wav, audio, renderer.rate(), error)) return fail(error);
  // Two samples, one per stereo side, make one frame, hence the halving: 88200 samples at a rate
  // of 44100 print as 1.00 s.
  std::printf("modrender: %s -> %s, %.2f s, %u channels\n", input.c_str(), output.c_str(),
              static_cast<double>(audio.size() / 2) / renderer.rate(), music.song.channelCount);
  return 0;
}
