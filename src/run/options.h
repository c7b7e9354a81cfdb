// What a show is asked for: where it begins, which outputs it writes, how the
// window shows it. The command line fills it; every front end reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

struct Options {
  bool headless = false;
  bool sound = true;                // --no-sound: no card answers the probe
  std::optional<StartPoint> start;  // --start WHEN (both hosts)
  // Headless outputs.
  std::string framesDir;                                 // --frames DIR
  std::string frameTable;                                // --frame-table FILE (the table alone, no pictures)
  std::optional<std::uint64_t> framesFirst, framesLast;  // --frames-range A:B
  std::string videoFile;                                 // --video FILE (through ffmpeg)
  std::string wavFile;                                   // --wav FILE
  std::optional<std::uint64_t> escAtFrame;               // --esc-at-frame N
  std::optional<std::uint64_t> studyFrame;               // --study FRAME OUT.png: that frame's study layout
  std::string studyFile;
  bool verbose = false;  // --verbose: ffmpeg's own messages too
  // Window.
  bool fullscreen = false;         // --fullscreen
  unsigned scale = 0;              // --scale N (0: largest that fits)
  Aspect aspect = Aspect::Square;  // --aspect square|stretched
  bool loop = false;               // --loop: after the closing scene the show starts again
};

}  // namespace retrace
