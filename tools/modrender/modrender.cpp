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

#include "capture/output_file.h"
#include "capture/outputs.h"
#include "frontends/cli/options.h"
#include "music/render.h"

namespace {

constexpr double kMaxSeconds = 3600.0;
constexpr std::uint64_t kMaxLoops = 360000;
constexpr std::size_t kMaxModuleBytes = 16u << 20;

constexpr const char* kUsage =
    "usage: modrender FILE.s3m -o OUT.wav [--loops N | --seconds S] [--trace FILE] [--quiet]\n";
constexpr const char* kOptions =
    "\n"
    "Renders the module through the demo's player and sound card, 16-bit stereo at 44100 Hz.\n"
    "  -o OUT.wav     the WAV file to write\n"
    "  --loops N      render until the song has come back to a row it played N times (1 to 360000,\n"
    "                 default 1; at most 3600 seconds)\n"
    "  --seconds S    render S seconds (one sample, 1/44100, to 3600)\n"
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

// The WAV file, written as the audio comes, cut at a length in sample frames
// where one is asked (the render goes on to whole timer interrupts).
class WavSink final : public retrace::music::AudioSink {
 public:
  WavSink(retrace::WavWriter& wav, std::uint64_t limit) : wav_(wav), limit_(limit) {}
  void write(std::span<const std::int16_t> stereo) override {
    std::uint64_t frames = stereo.size() / 2;
    if (limit_ > 0) frames = std::min(frames, limit_ - std::min(limit_, frames_));
    if (frames > 0) wav_.write(stereo.data(), static_cast<std::size_t>(frames));
    frames_ += frames;
  }
  std::uint64_t frames() const { return frames_; }

 private:
  retrace::WavWriter& wav_;
  std::uint64_t limit_;
  std::uint64_t frames_ = 0;
};

struct Options {
  std::string input, output, tracePath;
  std::uint64_t loops = 0;
  double seconds = 0;
  bool quiet = false;
};

// The options, or the status to end with (usage errors 2, --help 0).
std::optional<int> parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    // A file name that starts with '-' is far more likely a forgotten value.
    auto fileValue = [&](std::string& out) {
      if (!out.empty()) return std::optional<int>(usage(arg + " is given twice"));
      const char* v = value();
      if (!v || *v == '-' || *v == '\0') return std::optional<int>(usage(arg + " needs a file name"));
      out = v;
      return std::optional<int>();
    };
    if (arg == "-o") {
      if (const auto status = fileValue(o.output)) return status;
    } else if (arg == "--trace") {
      if (const auto status = fileValue(o.tracePath)) return status;
    } else if (arg == "--loops") {
      const char* v = value();
      if (!v || !retrace::parseWholeNumber(v, o.loops) || o.loops < 1 || o.loops > kMaxLoops)
        return usage("--loops needs a whole number from 1 to " + std::to_string(kMaxLoops));
    } else if (arg == "--seconds") {
      const char* v = value();
      // At least one sample frame: anything shorter would be an empty file.
      if (!v || !retrace::parseDecimal(v, o.seconds) || !(o.seconds * 44100 >= 1) || o.seconds > kMaxSeconds)
        return usage("--seconds needs seconds from one sample (1/44100) to 3600");
    } else if (arg == "--quiet") {
      o.quiet = true;
    } else if (arg == "-h" || arg == "--help") {
      if (argc > 2) return usage(arg + " takes no other arguments");
      retrace::Console out;
      out.write(std::string(kUsage) + kOptions);
      if (const retrace::Result r = out.finish(); !r) return fail(r.message());
      return 0;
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

// The outputs are checked before anything is read or rendered: neither may
// be the module itself, nor the other. The report line then goes where it
// cannot mix into an output.
retrace::Result checkOutputs(const Options& o, retrace::Console& console) {
  using retrace::Result;
  retrace::OutputTarget moduleTarget, outputTarget, traceTarget;
  (void)retrace::checkOutput(o.input, moduleTarget);  // only its identity counts
  if (Result r = retrace::checkOutput(o.output, outputTarget); !r) return r;
  if (retrace::sameOutput(moduleTarget, outputTarget)) {
    return Result::failure("-o " + o.output + " is the module itself");
  }
  if (!o.tracePath.empty()) {
    if (Result r = retrace::checkOutput(o.tracePath, traceTarget); !r) return r;
    if (retrace::sameOutput(moduleTarget, traceTarget)) {
      return Result::failure("--trace " + o.tracePath + " is the module itself");
    }
    if (retrace::sameOutput(outputTarget, traceTarget)) {
      return Result::failure("-o and --trace both name " + o.tracePath);
    }
  }
  console.keepOff(outputTarget);
  console.keepOff(traceTarget);
  return {};
}

// The WAV and the trace: opened together, completed together, and only then
// both put in place, so that they appear together or not at all.
struct Outputs {
  retrace::WavWriter wav;
  retrace::OutputFile trace;

  retrace::Result open(const Options& o, std::uint32_t rate) {
    if (retrace::Result r = wav.open(o.output, rate); !r) return r;
    if (o.tracePath.empty()) return {};
    if (retrace::Result r = trace.open(o.tracePath); !r) return r;
    trace.print("# order row tick channel period volume pan position\n");
    return {};
  }
  bool failed() const { return wav.failed() || trace.failed(); }
  retrace::Result putInPlace() {
    retrace::Result done = wav.finish();
    if (done && trace.isOpen()) done = trace.close();
    if (done && trace.isOpen()) done = trace.commit();
    if (done) done = wav.commit();
    if (!done) {
      trace.discard();
      wav.discard();
    }
    return done;
  }
};

// Renders until the end the options ask for (or a write fails); true when the song looped.
bool render(retrace::music::ModuleRenderer& renderer, Outputs& out, const Options& o, std::uint64_t frameLimit) {
  const retrace::MusicState& music = renderer.music();
  const std::uint64_t perInterrupt = std::uint64_t{retrace::kTimerDivisor} * renderer.rate();
  const std::uint64_t limit =
      o.seconds > 0 ? (frameLimit * retrace::pc::kTimerInputHz + perInterrupt - 1) / perInterrupt
                    : static_cast<std::uint64_t>(kMaxSeconds * retrace::pc::kTimerInputHz / retrace::kTimerDivisor);
  retrace::music::ModuleRenderer::TickInfo tick;
  bool looped = false;
  while (renderer.interrupts() < limit && !out.failed()) {
    if (!renderer.runInterrupt(&tick)) continue;
    if (o.loops > 0 && renderer.songLoops() >= o.loops) {
      looped = true;
      break;
    }
    if (out.trace.isOpen()) {
      for (std::uint32_t c = 0; c < music.song.channelCount; ++c) {
        const retrace::ChannelState& ch = music.channels[c];
        out.trace.print("%u %u %u %u %u %u %u %u\n", tick.order, tick.row, tick.tick, c, ch.outputPeriod, ch.volume,
                        ch.pan, renderer.card().voiceAddress(static_cast<int>(c)));
      }
    }
  }
  renderer.flush();
  return looped;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: no output may take the number of a closed standard stream.
  if (!retrace::openClosedStandardStreams()) return 1;
  retrace::installSignalCleanup();
  Options options;
  if (const std::optional<int> status = parseOptions(argc, argv, options)) return *status;
  retrace::Console console;
  if (const retrace::Result r = checkOutputs(options, console); !r) return fail(r.message());

  std::vector<std::uint8_t> module;
  if (const std::string e = readModule(options.input, module); !e.empty()) return fail(e);
  retrace::music::ModuleRenderer renderer;
  if (!renderer.load(module)) return fail(options.input + ": " + renderer.error());
  module = {};
  const retrace::MusicState& music = renderer.music();
  if (!options.quiet)
    for (const std::string& line : retrace::music::describeLoadNotes(music.loader.notes))
      std::fprintf(stderr, "modrender: warning: %s\n", line.c_str());

  Outputs out;
  if (const retrace::Result r = out.open(options, renderer.rate()); !r) return fail(r.message());
  // --seconds: exactly that many sample frames, from the interrupts that cover them.
  const auto frameLimit = static_cast<std::uint64_t>(options.seconds * renderer.rate());
  WavSink sink(out.wav, frameLimit);
  renderer.setSink(&sink);
  const bool looped = render(renderer, out, options, frameLimit);
  if (const retrace::Result r = out.putInPlace(); !r) return fail(r.message());

  // What the render says of itself comes after the outputs are safely in place, never before a failure.
  if (!options.quiet && renderer.clippedSamples() != 0)
    std::fprintf(stderr, "modrender: warning: %llu samples clipped, in %llu of %llu seconds\n",
                 static_cast<unsigned long long>(renderer.clippedSamples()),
                 static_cast<unsigned long long>(renderer.clippedSeconds()),
                 static_cast<unsigned long long>((renderer.framesRendered() + renderer.rate() - 1) / renderer.rate()));
  if (options.loops > 0 && !looped)
    std::fprintf(stderr, "modrender: the song did not loop within %.0f seconds; stopped there\n", kMaxSeconds);
  char report[1024];
  std::snprintf(report, sizeof report, "modrender: %s -> %s, %.2f s, %u channels\n", options.input.c_str(),
                options.output.c_str(), static_cast<double>(sink.frames()) / renderer.rate(), music.song.channelCount);
  console.write(report);
  if (const retrace::Result r = console.finish(); !r) return fail(r.message());
  return 0;
}
