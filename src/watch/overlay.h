// The overlay of the watch controls: a few lines about where the show is,
// set in our own 8x16 text font as a small picture of its own. Hosts draw it
// over their view of the show, never into the show's frames or captures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace retrace {
struct Demo;
}

namespace retrace::watch {

// The demo's clock and the music's position, read with a frame.
struct ShowReadings {
  std::uint32_t sceneStep = 0, beat = 0, ticks = 0;
  unsigned order = 0, row = 0, tick = 0;
};
// Read on the demo's own thread (or with its interrupts held off).
ShowReadings readShow(const Demo& demo);

struct OverlayInfo {
  double seconds = 0;
  std::uint64_t frame = 0;
  unsigned slot = 0;
  ShowReadings show;
  double framesPerSecond = 0;  // frames the host showed, per second
  bool paused = false;
};

std::vector<std::string> overlayLines(const OverlayInfo& info);

// The lines as a picture: 8x16 glyphs on a dark, partly see-through box
// with a margin of 4 pixels. Pixels are 0xAARRGGBB.
struct OverlayImage {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
};
OverlayImage renderOverlay(const std::vector<std::string>& lines);

}  // namespace retrace::watch
