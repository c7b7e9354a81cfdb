// The program's command line (the show itself takes none; these choose and
// steer the host it runs on).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace retrace {

// A whole show has frames 0 to kLastFrame (the golden frame table pins it).
inline constexpr std::uint64_t kLastFrame = 6048;

enum class Aspect : std::uint8_t { Square, Stretched };

// Where the show begins (--start WHEN): an instant of show time in seconds,
// or the start of a slot (0: the opening, 1..15: the scenes).
struct StartPoint {
  bool isSlot = false;
  double seconds = 0;
  unsigned slot = 0;
};

// WHEN as --start takes it: seconds (40.5) or slot:N; an error message if it is neither.
std::optional<StartPoint> parseStartPoint(std::string_view text, std::string& error);

// Numbers as every option of ours takes them: plain decimal digits for a
// whole number; digits with a point or an exponent ("40", "40.5", "1e2") for
// seconds. No sign, no space, no hexadecimal.
bool parseWholeNumber(std::string_view text, std::uint64_t& value);
bool parseDecimal(std::string_view text, double& value);

struct Options {
  bool headless = false;
  bool sound = true;              // --no-sound: no card answers the probe
  std::optional<StartPoint> start;  // --start WHEN (both hosts)
  // Headless outputs.
  std::string framesDir;          // --frames DIR
  std::string frameTable;         // --frame-table FILE (the table alone, no pictures)
  std::optional<std::uint64_t> framesFirst, framesLast;  // --frames-range A:B
  std::string videoFile;          // --video FILE (through ffmpeg)
  std::string wavFile;            // --wav FILE
  std::optional<std::uint64_t> escAtFrame;  // --esc-at-frame N
  bool verbose = false;           // --verbose: ffmpeg's own messages too
  // Window.
  bool fullscreen = false;        // --fullscreen
  unsigned scale = 0;             // --scale N (0: largest that fits)
  Aspect aspect = Aspect::Square; // --aspect square|stretched
  bool loop = false;              // --loop: after the closing scene the show starts again
};

struct ParseResult {
  Options options;
  bool help = false;      // --help: show the usage and stop
  bool version = false;   // --version: show the version and stop
  std::string error;      // non-empty: a usage error (status 2)
};

ParseResult parseOptions(int argc, const char* const* argv);
std::string usageText();

}  // namespace retrace
