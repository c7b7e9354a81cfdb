// The program's command line (the show itself takes none; these choose and
// steer the host it runs on).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace retrace {

enum class Aspect : std::uint8_t { Square, Stretched };

struct Options {
  bool headless = false;
  bool sound = true;              // --no-sound: no card answers the probe
  // Headless outputs.
  std::string framesDir;          // --frames DIR
  std::string frameTable;         // --frame-table FILE (the table alone, no pictures)
  std::optional<std::uint64_t> framesFirst, framesLast;  // --frames-range A:B
  std::string videoFile;          // --video FILE (through ffmpeg)
  std::string wavFile;            // --wav FILE
  std::optional<std::uint64_t> escAtFrame;  // --esc-at-frame N
  // Window.
  bool fullscreen = false;        // --fullscreen
  unsigned scale = 0;             // --scale N (0: largest that fits)
  Aspect aspect = Aspect::Square; // --aspect square|stretched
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
