// modrender: plays a module in the demo's layout (either marker) through the
// demo's loader, player and emulated sound card, and writes a WAV file: how
// the module sounds through the demo's player. Before rendering it says, one
// line a kind, what that player will not perform or plays otherwise than
// other players, and after it how much of the audio clipped; --quiet keeps
// that quiet.
//
// Usage errors: a message and the usage on standard error, status 2. A module
// or file that cannot be read or written: a message, status 1.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "capture/outputs.h"
#include "capture/output_file.h"
#include "music/render.h"

namespace {

constexpr double kMaxSeconds = 3600.0;
constexpr std::size_t kMaxModuleBytes = 16u << 20;

constexpr const char* kUsage =
    "usage: modrender FILE.s3m -o OUT.wav [--loops N | --seconds S] [--trace FILE] [--quiet]\n";
constexpr const char* kOptions =
    "\n"
    "Renders the module through the demo's player and sound card, 16-bit stereo at 44100 Hz.\n"
    "  -o OUT.wav     the WAV file to write\n"
    "  --loops N      render until the song has come back to a row it played N times (default 1)\n"
    "  --seconds S    render S seconds (above 0, at most 3600)\n"
    "  --trace FILE   one line per player tick and channel: order row tick channel period volume pan position\n"
    "  --quiet        no warnings (what the demo's player does not perform or plays otherwise, clipping)\n"
    "  -h, --help     this text\n";

int usage(const std::string& message) {
  std::fprintf(stderr, "modrender: %s\n%s", message.c_str(), kUsage);
  return 2;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "modrender: %s\n", message.c_str());
  return 1;
}

bool parseNumber(const char* text, double& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text, &end);
  return errno == 0 && end != text && *end == '\0' && value > 0 && value <= kMaxSeconds * 100;
}

// Reads the module, refusing at once what no module is: a directory, or
// anything over 16 MiB (a stream such as /dev/zero is read no further).
std::string readModule(const std::string& path, std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot read " + path + ": " + std::strerror(errno);
  struct stat st {};
  std::string error;
  if (::fstat(fd, &st) != 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    error = path + " is a directory, not a module";
  } else if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kMaxModuleBytes) {
    error = path + " holds " + std::to_string(st.st_size) + " bytes; a module has at most 16 MiB";
  } else {
    // A regular file is read at its size; a stream grows the buffer as it comes, to one byte past the limit.
    std::size_t size = 0;
    bytes.resize(S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1 : std::size_t{1} << 16);
    for (;;) {
      if (size == bytes.size()) {
        if (bytes.size() > kMaxModuleBytes) break;
        bytes.resize(std::min(bytes.size() * 2, kMaxModuleBytes + 1));
      }
      const ssize_t n = ::read(fd, bytes.data() + size, bytes.size() - size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        break;
      }
      if (n == 0) break;
      size += static_cast<std::size_t>(n);
    }
    if (error.empty() && size > kMaxModuleBytes) error = path + " goes on past 16 MiB; a module has at most that";
    bytes.resize(error.empty() ? size : 0);
  }
  ::close(fd);
  return error;
}

// The WAV file, written as the audio comes.
class WavSink final : public retrace::music::AudioSink {
 public:
  explicit WavSink(retrace::WavWriter& wav) : wav_(wav) {}
  void write(std::span<const std::int16_t> stereo) override {
    wav_.write(stereo.data(), stereo.size() / 2);
    frames_ += stereo.size() / 2;
  }
  std::uint64_t frames() const { return frames_; }

 private:
  retrace::WavWriter& wav_;
  std::uint64_t frames_ = 0;
};

struct Options {
  std::string input, output, tracePath;
  double loops = 0, seconds = 0;
  bool quiet = false;
};

// The options, or the status to end with (usage errors 2, --help 0).
std::optional<int> parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "-o") {
      const char* v = value();
      if (!v || *v == '-' || *v == '\0') return usage("-o needs a file name");
      o.output = v;
    } else if (arg == "--loops") {
      const char* v = value();
      if (!v || !parseNumber(v, o.loops) || o.loops != static_cast<double>(static_cast<int>(o.loops)))
        return usage("--loops needs a whole number above 0");
    } else if (arg == "--seconds") {
      const char* v = value();
      if (!v || !parseNumber(v, o.seconds) || o.seconds > kMaxSeconds)
        return usage("--seconds needs a number above 0 and at most 3600");
    } else if (arg == "--trace") {
      const char* v = value();
      if (!v || *v == '-' || *v == '\0') return usage("--trace needs a file name");
      o.tracePath = v;
    } else if (arg == "--quiet") {
      o.quiet = true;
    } else if (arg == "-h" || arg == "--help") {
      std::printf("%s%s", kUsage, kOptions);
      return std::fflush(stdout) == 0 ? 0 : 1;
    } else if (!arg.empty() && arg[0] == '-') {
      return usage("unknown option " + arg);
    } else if (o.input.empty()) {
      o.input = arg;
    } else {
      return usage("more than one module given");
    }
  }
  if (o.input.empty()) return usage("no module given");
  if (o.output.empty()) return usage("no output file given (-o OUT.wav)");
  if (o.loops > 0 && o.seconds > 0) return usage("--loops and --seconds exclude each other");
  if (o.loops == 0 && o.seconds == 0) o.loops = 1;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const std::optional<int> status = parseOptions(argc, argv, options)) return *status;
  const std::string& input = options.input;
  const std::string& output = options.output;
  const std::string& tracePath = options.tracePath;
  const double loops = options.loops, seconds = options.seconds;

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

  std::vector<std::uint8_t> module;
  if (const std::string e = readModule(input, module); !e.empty()) return fail(e);
  retrace::music::ModuleRenderer renderer;
  if (!renderer.load(module)) return fail(input + ": " + renderer.error());
  module = {};
  const retrace::MusicState& music = renderer.music();
  if (!options.quiet)
    for (const std::string& line : retrace::music::describeLoadNotes(music.loader.notes))
      std::fprintf(stderr, "modrender: warning: %s\n", line.c_str());

  retrace::WavWriter wav;
  retrace::OutputFile trace;
  if (const std::string e = wav.open(output, renderer.rate()); !e.empty()) return fail(e);
  if (!tracePath.empty()) {
    if (const std::string e = trace.open(tracePath); !e.empty()) return fail(e);
    trace.print("# order row tick channel period volume pan position\n");
  }
  WavSink sink(wav);
  renderer.setSink(&sink);

  const double interruptRate = static_cast<double>(retrace::pc::kTimerInputHz) / retrace::kTimerDivisor;
  const auto limit = static_cast<std::uint64_t>((seconds > 0 ? seconds : kMaxSeconds) * interruptRate);
  retrace::music::ModuleRenderer::TickInfo tick;
  bool looped = false;
  while (renderer.interrupts() < limit && !wav.failed() && !trace.failed()) {
    if (!renderer.runInterrupt(&tick)) continue;
    if (loops > 0 && renderer.songLoops() >= static_cast<std::uint32_t>(loops)) {
      looped = true;
      break;
    }
    if (trace.isOpen()) {
      for (std::uint32_t c = 0; c < music.song.channelCount; ++c) {
        const retrace::ChannelState& ch = music.channels[c];
        trace.print("%u %u %u %u %u %u %u %u\n", tick.order, tick.row, tick.tick, c, ch.outputPeriod, ch.volume,
                    ch.pan, renderer.card().voiceAddress(static_cast<int>(c)));
      }
    }
  }
  renderer.flush();
  if (!options.quiet && renderer.clippedSamples() != 0)
    std::fprintf(stderr, "modrender: warning: %llu samples clipped, in %llu of %llu seconds\n",
                 static_cast<unsigned long long>(renderer.clippedSamples()),
                 static_cast<unsigned long long>(renderer.clippedSeconds()),
                 static_cast<unsigned long long>((renderer.framesRendered() + renderer.rate() - 1) / renderer.rate()));
  if (loops > 0 && !looped && !wav.failed())
    std::fprintf(stderr, "modrender: the song did not loop within %.0f seconds; stopped there\n", kMaxSeconds);

  if (trace.isOpen()) {
    if (const std::string e = trace.commit(); !e.empty()) return fail(e);
  }
  if (const std::string e = wav.finish(); !e.empty()) return fail(e);
  std::printf("modrender: %s -> %s, %.2f s, %u channels\n", input.c_str(), output.c_str(),
              static_cast<double>(sink.frames()) / renderer.rate(), music.song.channelCount);
  return 0;
}
