/*
 * Turns the command line into Options through one table, whose rows carry an option's name, its
 * kind of value, its help text and the function that checks and stores the value. parseOptions
 * finds the row, fetches the value, calls the row's apply and, after the last argument, tests the
 * combinations; it stops at the first error. usageText prints from the same table, so a new row is
 * parsed and listed at once. The number parsers serve the apply functions and refuse anything but
 * the plain forms.
 */
#include "frontends/cli/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "capture/result.h"
#include "core/show.h"

namespace retrace {

namespace {

// ", not 'VALUE'" for a message about a value that was given.
std::string valueShown(std::string_view v) {
  // A null pointer means the command line ended before the value; an empty argument that was given
  // has a pointer and shows as ", not ''".
  if (v.data() == nullptr) return {};
  return ", not '" + std::string(v) + "'";
}

}  // namespace

bool parseWholeNumber(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  // The digits are checked already, so what can still fail here is the range: 18446744073709551615
  // passes, one more is refused and leaves value as it was.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// strtod rather than from_chars, which the WebAssembly build's standard
// library lacks for doubles; what strtod takes beyond from_chars (leading
// space, a sign, hexadecimal, "inf") is refused first.
bool parseDecimal(std::string_view text, double& value) {
  // The '-' is let through for an exponent such as 1e-2; the next test refuses it as a sign in
  // front.
  if (text.empty() || text.find_first_not_of("0123456789.eE-") != std::string_view::npos) return false;
  if (text[0] != '.' && (text[0] < '0' || text[0] > '9')) return false;
  // strtod needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  value = std::strtod(copy.c_str(), &end);
  // The whole text must be used up: "1e" stops after the 1 and "." converts nothing, so both are
  // refused. "1e999" does pass, as infinity, and is left to the caller to refuse.
  return end == copy.c_str() + copy.size();
}

// Takes the slot form first, then seconds. error is written only when nothing is returned, and the
// --start row relies on that: an empty message means success.
std::optional<StartPoint> parseStartPoint(std::string_view text, std::string& error) {
  StartPoint point;
  if (text.starts_with("slot:")) {
    std::uint64_t n = 0;
    // With the sixteen rows of kShow, slot:15 is the last one taken and slot:16 is refused;
    // "slot:" alone fails as an empty number.
    if (!parseWholeNumber(text.substr(5), n) || n >= kSlotCount) {
      error = "--start slot:N wants a slot from 0 (the opening) to " + std::to_string(kSlotCount - 1) +
              " (the closing scene), not '" + std::string(text) + "'";
      return std::nullopt;
    }
    point.isSlot = true;
    point.slot = static_cast<unsigned>(n);
    return point;
  }
  double seconds = 0;
  if (!parseDecimal(text, seconds) || !std::isfinite(seconds) || seconds < 0) {
    error = "--start wants seconds of show time (0 or more, e.g. 40.5) or slot:N, not '" + std::string(text) + "'";
    return std::nullopt;
  }
  point.seconds = seconds;
  return point;
}

// The command line as one table: the parser, --help and (through --help) the
// manual page's check all read it. A row's apply takes the value (empty for a
// flag) and says what is wrong with a value it refuses.
namespace {

// FrameAndFile: a frame number, then a file name.
enum class Takes : std::uint8_t { Nothing, File, Text, FrameAndFile };

// One option. apply is a plain function pointer, so a row's lambda can capture nothing and works
// only through the Options it is given.
struct OptionRow {
  const char* group;  // the --help heading it is listed under
  const char* name;
  const char* alias;  // nullptr: none
  Takes takes;
  const char* value;  // the value's name in --help
  const char* help;   // one line per '\n'
  // Has parseOptions switch to the headless host when the option is used, and puts the name in the
  // "imply --headless" note of --help.
  bool impliesHeadless;
  Result (*apply)(Options& o, std::string_view v);
};

// At the end of the command line this gives "--wav needs a file name"; followed by another option,
// "--wav needs a file name, not '--headless'".
std::string fileNeeded(const char* option, const char* what, std::string_view v) {
  return std::string(option) + " needs " + what + valueShown(v);
}

// usageText compares these headings as pointers, so a row must use the constant and not repeat its
// text.
constexpr const char* kWindow = "Window:";
constexpr const char* kHeadless = "Headless (virtual time, deterministic):";
constexpr const char* kProgram = "";

// Rows of one group must stand together, because usageText starts a heading wherever the group
// changes. Their order is also the order of --help.
const OptionRow kOptions[] = {
    {kWindow, "--fullscreen", nullptr, Takes::Nothing, "", "start in fullscreen (Alt+Enter toggles)", false,
     [](Options& o, std::string_view) {
       o.fullscreen = true;
       return Result();
     }},
    {kWindow, "--scale", nullptr, Takes::Text, "N", "window scale (default: the largest that fits)", false,
     [](Options& o, std::string_view v) {
       std::uint64_t n = 0;
       if (!parseWholeNumber(v, n) || n < 1 || n > 16)
         return Result::failure("--scale wants a whole number from 1 to 16");
       o.scale = static_cast<unsigned>(n);
       return Result();
     }},
    {kWindow, "--aspect", nullptr, Takes::Text, "MODE",
     "square (default: square pixels, letterboxed) or stretched\n"
     "(the 400-line look, pixels 1.2 times taller, filling 4:3)",
     false,
     [](Options& o, std::string_view v) {
       if (v == "square") {
         o.aspect = Aspect::Square;
       } else if (v == "stretched") {
         o.aspect = Aspect::Stretched;
       } else {
         return Result::failure("--aspect wants square or stretched, not '" + std::string(v) + "'");
       }
       return Result();
     }},
    {kWindow, "--no-sound", nullptr, Takes::Nothing, "", "no sound card answers the probe: the show runs silent", false,
     [](Options& o, std::string_view) {
       o.sound = false;
       return Result();
     }},
    {kWindow, "--loop", nullptr, Takes::Nothing, "", "after the closing scene, start the show again (as a kiosk would)",
     false,
     [](Options& o, std::string_view) {
       o.loop = true;
       return Result();
     }},
    {kWindow, "--start", nullptr, Takes::Text, "WHEN",
     "begin at WHEN: seconds of show time (40.5) or a slot (slot:7;\n"
     "0 is the opening, 1 to 15 the scenes); headless too",
     false,
     [](Options& o, std::string_view v) {
       std::string message;
       o.start = parseStartPoint(v, message);
       return message.empty() ? Result() : Result::failure(message);
     }},
    {kHeadless, "--headless", nullptr, Takes::Nothing, "", "run without a window", true,
     [](Options&, std::string_view) { return Result(); }},
    {kHeadless, "--frames", nullptr, Takes::File, "DIR",
     "write every shown frame as DIR/frame-NNNNNN.png, and DIR/frames.tsv", true,
     [](Options& o, std::string_view v) {
       o.framesDir = v;
       return Result();
     }},
    {kHeadless, "--frame-table", nullptr, Takes::File, "FILE",
     "write the frame table alone (frames.tsv without pictures)", true,
     [](Options& o, std::string_view v) {
       o.frameTable = v;
       return Result();
     }},
    {kHeadless, "--frames-range", nullptr, Takes::Text, "A:B",
     "only write the pictures of frames A to B, 0 to 6048 (frames.tsv\n"
     "lists all)",
     true,
     [](Options& o, std::string_view v) {
       const std::size_t colon = v.find(':');
       std::uint64_t a = 0, b = 0;
       // For "100:200" the colon is at 3 and the halves give 100 and 200. "5:" fails on its empty
       // half and "1:2:3" on the second colon; "7:7" is a range of one frame.
       if (colon == std::string_view::npos || !parseWholeNumber(v.substr(0, colon), a) ||
           !parseWholeNumber(v.substr(colon + 1), b) || a > b) {
         return Result::failure("--frames-range wants two frame numbers A:B with A <= B, not '" + std::string(v) + "'");
       }
       // A <= B holds by now, so testing B bounds both.
       if (b > kLastFrame) {
         return Result::failure("--frames-range " + std::string(v) + " goes past the show's last frame, " +
                                std::to_string(kLastFrame));
       }
       o.framesFirst = a;
       o.framesLast = b;
       return Result();
     }},
    {kHeadless, "--video", nullptr, Takes::File, "FILE", "encode the frames and the sound into FILE with ffmpeg", true,
     [](Options& o, std::string_view v) {
       o.videoFile = v;
       return Result();
     }},
    {kHeadless, "--wav", nullptr, Takes::File, "FILE", "write the sound as 16-bit stereo 44100 Hz WAV", true,
     [](Options& o, std::string_view v) {
       o.wavFile = v;
       return Result();
     }},
    {kHeadless, "--esc-at-frame", nullptr, Takes::Text, "N", "hold ESC from frame N on", true,
     [](Options& o, std::string_view v) {
       std::uint64_t n = 0;
       // 0xFFFFFFFF is the 4294967295 of the message; frame 0 is allowed and holds ESC from the
       // start.
       if (!parseWholeNumber(v, n) || n > 0xFFFFFFFFu) {
         return Result::failure("--esc-at-frame needs a frame number from 0 to 4294967295" + valueShown(v));
       }
       o.escAtFrame = n;
       return Result();
     }},
    {kHeadless, "--verbose", nullptr, Takes::Nothing, "",
     "show ffmpeg's own messages as well as the one line a failure gives", false,
     [](Options& o, std::string_view) {
       // Listed under the headless heading, yet it does not choose that host: --verbose alone
       // still opens the window.
       o.verbose = true;
       return Result();
     }},
    {kHeadless, "--study", nullptr, Takes::FrameAndFile, "FRAME OUT.png",
     "write the study layout of FRAME as one PNG: the frame at a whole\n"
     "scale (--scale, default 2) with the palette, pixel, music, scene\n"
     "and timeline panels beside it",
     true,
     [](Options& o, std::string_view v) {
       // Only FRAME arrives here; parseOptions fetches the file name after this has accepted the
       // number.
       std::uint64_t n = 0;
       if (!parseWholeNumber(v, n))
         return Result::failure("--study needs a frame number and a file name" + valueShown(v));
       if (n > kLastFrame) {
         return Result::failure("--study " + std::string(v) + " is past the show's last frame, " +
                                std::to_string(kLastFrame));
       }
       o.studyFrame = n;
       return Result();
     }},
    {kProgram, "--help", "-h", Takes::Nothing, "", "show this help", false,
     [](Options&, std::string_view) { return Result(); }},
    {kProgram, "--version", nullptr, Takes::Nothing, "", "show the version", false,
     [](Options&, std::string_view) { return Result(); }},
};

// What a value-taking option says when its value is missing.
std::string valueMissing(const OptionRow& row, std::string_view v) {
  const std::string name = row.name;
  // Must come before the general file test: --frames takes a File too, but wants a directory.
  if (name == "--frames") return fileNeeded(row.name, "a directory", v);
  if (row.takes == Takes::File) return fileNeeded(row.name, "a file name", v);
  if (name == "--frames-range") return "--frames-range needs A:B";
  if (name == "--start") return "--start needs WHEN: seconds of show time or slot:N";
  if (name == "--aspect") return "--aspect needs square or stretched";
  if (name == "--scale") return "--scale wants a whole number from 1 to 16";
  if (name == "--esc-at-frame") return "--esc-at-frame needs a frame number from 0 to 4294967295";
  if (name == "--study") return "--study needs a frame number and a file name";
  // For an option with no wording of its own, the value's name from the table completes the
  // sentence.
  return name + " needs " + row.value;
}

// Matches the whole argument against name or alias, so shortened names and the --wav=FILE form are
// unknown options. The pointer returned leads into kOptions and also serves as the option's
// identity in parseOptions.
const OptionRow* findOption(std::string_view arg) {
  for (const OptionRow& row : kOptions)
    if (arg == row.name || (row.alias != nullptr && arg == row.alias)) return &row;
  return nullptr;
}

}  // namespace

// Makes two passes over the table: the first collects the names that imply --headless, the second
// prints the groups and needs that list when it leaves the headless one.
std::string usageText() {
  std::string text =
      "Usage: retrace [options]\n"
      "Plays the show in a window with sound, or headless as fast as the machine allows.\n";
  const char* group = nullptr;
  std::string implying;
  for (const OptionRow& row : kOptions) {
    if (row.impliesHeadless && std::string_view(row.name) != "--headless") {
      if (!implying.empty()) implying += ", ";
      implying += row.name;
    }
  }
  // Turns the last comma into a word, so "--wav, --esc-at-frame, --study" ends as "--wav,
  // --esc-at-frame and --study"; a single name has no comma and stays as it is.
  const std::size_t last = implying.rfind(", ");
  if (last != std::string::npos) implying.replace(last, 2, " and ");
  for (const OptionRow& row : kOptions) {
    if (group != row.group) {
      // The note closes the headless group and is written on meeting the first row of the next, so
      // that group cannot be the last in the table.
      if (group == kHeadless) text += "  (" + implying + " imply --headless)\n";
      text += "\n";
      // The program's own options have an empty heading: they get the blank line but no title.
      if (*row.group != '\0') text += std::string(row.group) + "\n";
      group = row.group;
    }
    std::string left = "  " + std::string(row.name);
    if (*row.value != '\0') left += " " + std::string(row.value);
    // Help starts at column 24, or one space after a longer name. "  --study FRAME OUT.png" is 23
    // characters and just fits with its space.
    left.resize(std::max<std::size_t>(left.size() + 1, 24), ' ');
    std::string_view help = row.help;
    // Prints one line for each '\n' part, the name before the first and 24 spaces before the
    // others. A row with an empty help text would print nothing, not even its name.
    for (bool first = true; !help.empty(); first = false) {
      const std::size_t end = help.find('\n');
      // At the last part end is npos, which substr takes as "up to the end".
      text += (first ? left : std::string(24, ' ')) + std::string(help.substr(0, end)) + "\n";
      help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
    }
  }
  text +=
      "\n"
      "Keys: ESC or q ends the show at any point; Alt+Enter, F11 or f toggle fullscreen. In\n"
      "the window: Space or a click pause, '.' and ',' one frame on/back while paused (the\n"
      "wheel too), J/K/L the shuttle, Right/Left 5 s on/back, Page Down/Up the next/previous\n"
      "slot, Home from the start, End the closing scene, 0-9 tenths of the show, O (or Tab)\n"
      "an overlay, S the study panels, m mute, F12 save the frame shown.\n"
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
  return text;
}

ParseResult parseOptions(int argc, const char* const* argv) {
  ParseResult result;
  Options& o = result.options;
  // Returns the result with what was parsed so far still in its options, so a caller must look at
  // outcome before using them.
  auto fail = [&](std::string message) {
    result.outcome = Result::failure(std::move(message));
    return result;
  };
  // Holds rows and not names, so a repeat is found by comparing addresses.
  std::vector<const OptionRow*> files;  // the output options given so far
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const OptionRow* row = findOption(arg);
    if (row == nullptr) return fail("unknown option '" + std::string(arg) + "'");
    const std::string_view name = row->name;
    // Answered before any apply, as they set fields of the result and not of Options. Arguments
    // are read in order, so in "--scale 99 --help" the bad scale is reported first.
    if (name == "--help" || name == "--version") {
      if (argc > 2) return fail(std::string(arg) + " takes no other arguments");
      (name == "--help" ? result.help : result.version) = true;
      return result;
    }
    // An output named twice is a mistake whichever one was meant.
    if (row->takes == Takes::File) {
      // This covers the File options only; one that takes text may be repeated and the last value
      // stands, as in "--scale 2 --scale 3".
      if (std::find(files.begin(), files.end(), row) != files.end()) return fail(std::string(name) + " is given twice");
      files.push_back(row);
    }
    std::string_view v;
    if (row->takes != Takes::Nothing) {
      // Moves i past the value, so the loop does not read it as an option. A text value may start
      // with '-': "--scale -1" reaches apply, which refuses it in its own words.
      if (i + 1 < argc) v = argv[++i];
      // A file name that starts with '-' is far more likely a forgotten value
      // (--wav --headless) than a file; ./-name still says it.
      const bool missing = v.data() == nullptr || (row->takes == Takes::File && (v.empty() || v[0] == '-'));
      if (missing) return fail(valueMissing(*row, v));
    }
    if (Result r = row->apply(o, v); !r) return fail(r.message());
    if (row->takes == Takes::FrameAndFile) {
      std::string_view file;
      if (i + 1 < argc) file = argv[++i];
      // A missing name and one that looks like an option fail alike: "--study 12 --verbose" is
      // told ", not '--verbose'".
      if (file.empty() || file[0] == '-')
        return fail("--study FRAME needs a file name for the picture" + valueShown(file));
      o.studyFile = file;
    }
    // Only ever switched on, so it does not matter where the option stands among the others.
    if (row->impliesHeadless) o.headless = true;
  }
  // Combinations are tested after the loop because either option may come first.
  if (o.studyFrame && (!o.framesDir.empty() || !o.frameTable.empty() || !o.videoFile.empty() || !o.wavFile.empty() ||
                       o.escAtFrame || o.start))
    return fail("--study writes its one picture alone; it takes no other output, --esc-at-frame or --start");
  if (o.framesFirst && o.framesDir.empty()) return fail("--frames-range needs --frames DIR");
  // headless may also have been implied, so "--loop --wav FILE" is refused just as "--loop
  // --headless" is.
  if (o.loop && o.headless) return fail("--loop is for the window; the headless host plays the show once");
  return result;
}

}  // namespace retrace
