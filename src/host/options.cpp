/*
 * Turns the command line into an Options value, or into a message saying what is wrong with it.
 * parseOptions walks the arguments from left to right and stops at the first mistake; the number
 * and start-point parsers do the strict reading of values. Rules that involve two options wait
 * until the walk is over, so the order of options does not matter to them. Nothing is printed and
 * no file is touched here: the caller looks at the error, help and version fields before using the
 * options.
 */
#include "host/options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace retrace {

namespace {

// ", not 'VALUE'" for a message about a value that was given.
std::string valueShown(std::string_view v) {
  // A view that was never assigned has null data, so a missing value adds nothing to the message,
  // while an empty argument still shows as ", not ''".
  if (v.data() == nullptr) return {};
  return ", not '" + std::string(v) + "'";
}

}  // namespace

// The digit scan refuses signs, spaces and empty text; from_chars then catches overflow, so
// 18446744073709551616, one past the largest value, returns false and leaves value unchanged.
bool parseWholeNumber(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// strtod rather than from_chars, which the WebAssembly build's standard
// library lacks for doubles; what strtod takes beyond from_chars (leading
// space, "+", hexadecimal, "inf") is refused first.
bool parseDecimal(std::string_view text, double& value) {
  if (text.empty() || text.find_first_not_of("0123456789.eE-") != std::string_view::npos) return false;
  // Refuses "-5" and "e3" but lets ".5" through. A minus sign further on is still allowed here,
  // for exponents such as "1e-2".
  if (text.find_first_of("0123456789") != 0 && text[0] != '.') return false;  // no leading '-' or exponent
  // strtod needs a terminating zero, which a string_view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  value = std::strtod(copy.c_str(), &end);
  // The whole text must be used up: "1e2" gives 100, whereas "1-2" stops after the 1 and is
  // refused.
  return end == copy.c_str() + copy.size();
}

// The "slot:" prefix settles the form: a bad slot is an error and is not tried again as seconds.
// error is written only when nullopt is returned.
std::optional<StartPoint> parseStartPoint(std::string_view text, std::string& error) {
  constexpr unsigned kSlots = 16;
  StartPoint point;
  if (text.starts_with("slot:")) {
    std::uint64_t n = 0;
    // The range is tested on the 64-bit number, before narrowing; otherwise 4294967296 would wrap
    // to slot 0.
    if (!parseWholeNumber(text.substr(5), n) || n >= kSlots) {
      error = "--start slot:N wants a slot from 0 (the opening) to 15 (the closing scene), not '" +
              std::string(text) + "'";
      return std::nullopt;
    }
    point.isSlot = true;
    point.slot = static_cast<unsigned>(n);
    return point;
  }
  double seconds = 0;
  // "1e999" consists of permitted characters but overflows to infinity in strtod, so the finite
  // test is what refuses it.
  if (!parseDecimal(text, seconds) || !std::isfinite(seconds) || seconds < 0) {
    error = "--start wants seconds of show time (0 or more, e.g. 40.5) or slot:N, not '" + std::string(text) + "'";
    return std::nullopt;
  }
  point.seconds = seconds;
  return point;
}

// The limits in this text are typed by hand: 6048 repeats kLastFrame, and slot 15 follows from
// kSlots in parseStartPoint. Changing either constant means changing the words here too.
std::string usageText() {
  return "Usage: retrace [options]\n"
         "Plays the show in a window with sound, or headless as fast as the machine allows.\n"
         "\n"
         "Window:\n"
         "  --fullscreen          start in fullscreen (Alt+Enter toggles)\n"
         "  --scale N             window scale (default: the largest that fits)\n"
         "  --aspect MODE         square (default: square pixels, letterboxed) or stretched\n"
         "                        (the 400-line look, pixels 1.2 times taller, filling 4:3)\n"
         "  --no-sound            no sound card answers the probe: the show runs silent\n"
         "  --loop                after the closing scene, start the show again (as a kiosk would)\n"
         "  --start WHEN          begin at WHEN: seconds of show time (40.5) or a slot (slot:7;\n"
         "                        0 is the opening, 1 to 15 the scenes); headless too\n"
         "\n"
         "Headless (virtual time, deterministic):\n"
         "  --headless            run without a window\n"
         "  --frames DIR          write every shown frame as DIR/frame-NNNNNN.png, and DIR/frames.tsv\n"
         "  --frame-table FILE    write the frame table alone (frames.tsv without pictures)\n"
         "  --frames-range A:B    only write the pictures of frames A to B, 0 to 6048 (frames.tsv\n"
         "                        lists all)\n"
         "  --video FILE          encode the frames and the sound into FILE with ffmpeg\n"
         "  --wav FILE            write the sound as 16-bit stereo 44100 Hz WAV\n"
         "  --esc-at-frame N      hold ESC from frame N on\n"
         "  --verbose             show ffmpeg's own messages as well as the one line a failure gives\n"
         "  (--frames, --frame-table, --frames-range, --video, --wav and --esc-at-frame imply --headless)\n"
         "\n"
         "  --help                show this help\n"
         "  --version             show the version\n"
         "\n"
         "Keys: ESC ends the show at any point; Alt+Enter toggles fullscreen. In the window:\n"
         "Space pause, '.' one frame on while paused, Right/Left 5 s on/back, Page Down/Up the\n"
         "next/previous slot, Home from the start, Tab an overlay, F12 save the frame shown.\n"
         "\n"
         "Outputs are checked before the show and appear only when complete; a FIFO or a\n"
         "device is written in place, a symlink followed, a replaced file keeps its mode\n"
         "(and, replaced by root, its owner). Where standard output is one of the outputs,\n"
         "the show's console lines go to standard error.\n"
         "\n"
         "Exit status: 0 the show ran (to its end or to ESC; the window also after Ctrl-C or\n"
         "SIGTERM); 1 an output failed during the show; 2 a bad option, a refused output or\n"
         "no display; 128+N a capture ended by signal N (SIGINT, SIGTERM, SIGHUP, SIGQUIT;\n"
         "141 when the reader of standard output went away).\n"
         "\n"
         "Environment: RETRACE_TIMING_REPORT=1 prints the window host's timing figures;\n"
         "PATH finds ffmpeg for --video; SDL_VIDEODRIVER, SDL_AUDIODRIVER and\n"
         "SDL_RENDER_DRIVER choose SDL's drivers. See retrace(1).\n";
}

// On an error the options read so far stay in the result, so they mean nothing until error has
// been found empty.
ParseResult parseOptions(int argc, const char* const* argv) {
  ParseResult result;
  Options& o = result.options;
  // Stores the message and hands back a copy of the result, which lets each check leave the
  // function with a single return.
  auto fail = [&](std::string message) {
    result.error = std::move(message);
    return result;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Moves i onto the value, so the loop does not read it again as an option. With no argument
    // left, out stays untouched. Any text is accepted, even one that looks like an option.
    auto value = [&](std::string_view& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    // A file name that starts with '-' is far more likely a forgotten value
    // (--wav --headless) than a file; ./-name still says it.
    auto fileValue = [&](std::string_view& out) { return value(out) && !out.empty() && out[0] != '-'; };
    // An output named twice is a mistake whichever one was meant.
    auto twice = [&] { return fail(std::string(arg) + " is given twice"); };
    // Fresh for each argument: its null data is how valueShown tells that no value was given.
    std::string_view v;
    if (arg == "--help" || arg == "-h" || arg == "--version") {
      // argc counts the program name as well, so these options must stand alone; "--headless
      // --help" is refused just like "--help --headless".
      if (argc > 2) return fail(std::string(arg) + " takes no other arguments");
      (arg == "--version" ? result.version : result.help) = true;
      return result;
    } else if (arg == "--headless") {
      o.headless = true;
    } else if (arg == "--no-sound") {
      o.sound = false;
    } else if (arg == "--fullscreen") {
      o.fullscreen = true;
    } else if (arg == "--frames") {
      // A non-empty field doubles as the mark that the option was seen. This holds because
      // fileValue refuses empty names; the other output options rely on it too.
      if (!o.framesDir.empty()) return twice();
      if (!fileValue(v)) return fail("--frames needs a directory" + valueShown(v));
      o.framesDir = v;
      o.headless = true;
    } else if (arg == "--frame-table") {
      if (!o.frameTable.empty()) return twice();
      if (!fileValue(v)) return fail("--frame-table needs a file name" + valueShown(v));
      o.frameTable = v;
      o.headless = true;
    } else if (arg == "--frames-range") {
      if (!value(v)) return fail("--frames-range needs A:B");
      const std::size_t colon = v.find(':');
      std::uint64_t a = 0, b = 0;
      // "10:20" splits into 10 and 20. ":20" fails on its empty half, and "1:2:3" fails because
      // "2:3" is not all digits. Equal ends are fine and select one frame.
      if (colon == std::string_view::npos || !parseWholeNumber(v.substr(0, colon), a) ||
          !parseWholeNumber(v.substr(colon + 1), b) || a > b) {
        return fail("--frames-range wants two frame numbers A:B with A <= B, not '" + std::string(v) + "'");
      }
      // Testing b is enough, since a <= b is already established.
      if (b > kLastFrame) {
        return fail("--frames-range " + std::string(v) + " goes past the show's last frame, " +
                    std::to_string(kLastFrame));
      }
      o.framesFirst = a;
      o.framesLast = b;
      o.headless = true;
    } else if (arg == "--video") {
      if (!o.videoFile.empty()) return twice();
      if (!fileValue(v)) return fail("--video needs a file name" + valueShown(v));
      o.videoFile = v;
      o.headless = true;
    } else if (arg == "--wav") {
      if (!o.wavFile.empty()) return twice();
      if (!fileValue(v)) return fail("--wav needs a file name" + valueShown(v));
      o.wavFile = v;
      o.headless = true;
    } else if (arg == "--esc-at-frame") {
      std::uint64_t n = 0;
      // The limit is the largest 32-bit value, although the field holds 64 bits. The || order
      // matters: v is parsed only once value has filled it.
      if (!value(v) || !parseWholeNumber(v, n) || n > 0xFFFFFFFFu) {
        return fail("--esc-at-frame needs a frame number from 0 to 4294967295" + valueShown(v));
      }
      o.escAtFrame = n;
      o.headless = true;
    } else if (arg == "--start") {
      if (!value(v)) return fail("--start needs WHEN: seconds of show time or slot:N");
      std::string message;
      o.start = parseStartPoint(v, message);
      if (!o.start) return fail(message);
    } else if (arg == "--verbose") {
      o.verbose = true;
    } else if (arg == "--loop") {
      o.loop = true;
    } else if (arg == "--scale") {
      std::uint64_t n = 0;
      // 0 cannot be asked for, because in Options it stands for the largest scale that fits.
      if (!value(v) || !parseWholeNumber(v, n) || n < 1 || n > 16) return fail("--scale wants a whole number from 1 to 16");
      o.scale = static_cast<unsigned>(n);
    } else if (arg == "--aspect") {
      if (!value(v)) return fail("--aspect needs square or stretched");
      if (v == "square") {
        o.aspect = Aspect::Square;
      } else if (v == "stretched") {
        o.aspect = Aspect::Stretched;
      } else {
        return fail("--aspect wants square or stretched, not '" + std::string(v) + "'");
      }
    } else {
      // Bare words end up here too, as the program takes no positional arguments.
      return fail("unknown option '" + std::string(arg) + "'");
    }
  }
  // Checked after the loop so that --frames may follow --frames-range. framesFirst is an optional,
  // so a range starting at frame 0 still counts as given.
  if (o.framesFirst && o.framesDir.empty()) return fail("--frames-range needs --frames DIR");
  // Also catches headless mode that was only implied, as in "--loop --wav out.wav".
  if (o.loop && o.headless) return fail("--loop is for the window; the headless host plays the show once");
  return result;
}

}  // namespace retrace
