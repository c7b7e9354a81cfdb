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

#include "music/render.h"

namespace {

constexpr double kMaxSeconds = 3600.0;

int usage(const char* message) {
  std::fprintf(stderr, "modrender: %s\nusage: modrender FILE.s3m -o OUT.wav [--loops N | --seconds S] [--trace FILE]\n",
               message);
  return 1;
}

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
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "-o") {
      const char* v = value();
      if (!v) return usage("-o needs a file name");
      output = v;
    } else if (arg == "--loops") {
      const char* v = value();
      if (!v || !parseNumber(v, loops) || loops != static_cast<double>(static_cast<int>(loops)))
        return usage("--loops needs a whole number above 0");
    } else if (arg == "--seconds") {
      const char* v = value();
      if (!v || !parseNumber(v, seconds) || seconds > kMaxSeconds) return usage("--seconds needs a number from 0 to 3600");
    } else if (arg == "--trace") {
      const char* v = value();
      if (!v) return usage("--trace needs a file name");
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
  if (loops > 0 && seconds > 0) return usage("--loops and --seconds exclude each other");
  if (loops == 0 && seconds == 0) loops = 1;

  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "modrender: cannot read %s: %s\n", input.c_str(), std::strerror(errno));
    return 1;
  }
  const std::vector<std::uint8_t> module((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  retrace::music::ModuleRenderer renderer;
  if (!renderer.load(module)) {
    std::fprintf(stderr, "modrender: %s: %s\n", input.c_str(), renderer.error().c_str());
    return 1;
  }

  std::FILE* trace = nullptr;
  const std::string tracePart = tracePath + ".part";
  if (!tracePath.empty()) {
    trace = std::fopen(tracePart.c_str(), "w");
    if (!trace) {
      std::fprintf(stderr, "modrender: cannot write %s: %s\n", tracePath.c_str(), std::strerror(errno));
      return 1;
    }
    std::fprintf(trace, "# order row tick channel period volume pan position\n");
  }

  const double interruptRate = static_cast<double>(retrace::music::kTimerInputHz) / retrace::music::kTimerDivisorForMusic;
  const auto limit = static_cast<std::uint64_t>((seconds > 0 ? seconds : kMaxSeconds) * interruptRate);
  std::vector<std::int16_t> audio;
  retrace::music::ModuleRenderer::TickInfo tick;
  const retrace::MusicState& music = renderer.music();
  bool looped = false;
  while (renderer.interrupts() < limit) {
    if (!renderer.runInterrupt(audio, &tick)) continue;
    if (loops > 0 && renderer.songLoops() >= static_cast<std::uint32_t>(loops)) {
      looped = true;
      break;
    }
    if (trace) {
      for (std::uint32_t c = 0; c < music.song.channelCount; ++c) {
        const retrace::ChannelState& ch = music.channels[c];
        std::fprintf(trace, "%u %u %u %u %u %u %u %u\n", tick.order, tick.row, tick.tick, c, ch.outputPeriod,
                     ch.volume, ch.pan, renderer.card().voiceAddress(static_cast<int>(c)));
      }
    }
  }
  if (loops > 0 && !looped)
    std::fprintf(stderr, "modrender: the song did not loop within %.0f seconds; stopped there\n", kMaxSeconds);

  if (trace) {
    const bool ok = std::fclose(trace) == 0;
    if (!ok || std::rename(tracePart.c_str(), tracePath.c_str()) != 0) {
      std::fprintf(stderr, "modrender: cannot write %s\n", tracePath.c_str());
      std::remove(tracePart.c_str());
      return 1;
    }
  }
  std::string error;
  if (!retrace::music::writeWav(output, audio, renderer.rate(), error)) {
    std::fprintf(stderr, "modrender: %s\n", error.c_str());
    return 1;
  }
  std::printf("modrender: %s -> %s, %.2f s, %u channels\n", input.c_str(), output.c_str(),
              static_cast<double>(audio.size() / 2) / renderer.rate(), music.song.channelCount);
  return 0;
}
