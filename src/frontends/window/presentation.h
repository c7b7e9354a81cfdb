// What the window shows and where: the captured frames (the 320x200 picture
// through the DAC, or the 80x25 text screen in the loaded font), the handing
// of the newest one from the program to the window, and the geometry of a
// 4:3 monitor inside the window.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "pc/machine.h"
#include "run/options.h"
#include "watch/overlay.h"
#include "watch/study.h"

namespace retrace::realtime {

enum class FrameKind : std::uint8_t { Graphics, Text };

inline constexpr int kGraphicsWidth = 320, kGraphicsHeight = 200;
// Text mode 3 shows 9-dot character cells on 400 scan lines.
inline constexpr int kTextColumns = 80, kTextRows = 25, kCellWidth = 9;
inline constexpr int kTextWidth = kTextColumns * kCellWidth, kTextHeight = 400;
// The monitor: 4:3, in units of graphics pixels at the 480-line setting.
inline constexpr int kMonitorWidth = 320, kMonitorHeight = 240;

// A picture as colour indices and the 8-bit RGB colour of every index.
struct Frame {
  FrameKind kind = FrameKind::Graphics;
  int width = kGraphicsWidth;
  int height = kGraphicsHeight;
  std::vector<std::uint8_t> pixels;  // width x height colour indices
  std::array<std::uint8_t, 768> palette{};
  std::uint64_t serial = 0;  // counts the frames published
  // Graphics: the DAC's own 6-bit colours, as a picture file of the frame keeps them.
  std::array<std::uint8_t, 768> dac{};
  std::uint64_t number = 0;  // graphics: the frame number, retraces since the mode set
  std::uint64_t run = 0;     // which run of the show captured it
  watch::ShowReadings show;  // the demo's clock and the music as the frame was captured
  // What the study panels show of it: held frames always, live ones while the panels are shown.
  std::shared_ptr<watch::StudyFrame> study;
};

// Renders the text screen (80x25 character/attribute pairs) with the font
// (256 glyphs of 32 bytes, rows top first, bit 7 leftmost) at the character
// height into 720x400 text colour indices (0..15): 25 rows of `charHeight`
// lines from the top, the rest black. The ninth dot repeats the eighth for
// the line-drawing characters 0xC0 to 0xDF and is background otherwise.
void renderTextScreen(const std::uint8_t* text, const std::uint8_t* font, unsigned charHeight, std::uint8_t* pixels);

// The screen as the VGA shows it now: the 320x200 picture through the DAC in
// the graphics mode, the text screen otherwise.
void captureScreen(const pc::Vga& vga, Frame& frame);

// The sixteen text colours (attribute nibbles) as 8-bit RGB.
extern const std::array<std::array<std::uint8_t, 3>, 16> kTextColours;

// Draws a frame into a w x h picture of 32-bit pixels (`pitch` bytes a
// row), each pixel taking the colour of the nearest source pixel (a whole
// scale repeats every pixel exactly): one pass from the indices through
// `colours`, the 256 colours in the target's pixel format. Rows that repeat
// the one above are copied. Only the target rows of the source rows from
// `firstRow` up to `endRow` are drawn; returns those target rows (first, end).
struct RowSpan {
  int first = 0, end = 0;
};
RowSpan drawScaled(const Frame& frame, const std::array<std::uint32_t, 256>& colours, std::uint32_t* target, int pitch,
                   int w, int h, int firstRow = 0, int endRow = -1);

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The 4:3 monitor inside an output of w x h pixels: the largest whole
// multiple of 320x240 that fits, centred; a fractional fit if not even 1x fits.
Rect monitorRect(int outputWidth, int outputHeight);

// Where a frame goes in the output. Graphics with square pixels: 320x200 at
// the monitor's scale, centred, bars above and below (the 480-line setting).
// Graphics stretched, and text: the whole monitor (the 400-line look).
Rect pictureRect(int outputWidth, int outputHeight, FrameKind kind, Aspect aspect);

// The window's scale: the largest whole multiple of the monitor that fits
// the usable desktop (at least 1), or the requested one if it is smaller.
int windowScale(unsigned requested, int usableWidth, int usableHeight);

// The newest frame from the program to the window, three buffers so that
// neither side waits for the other.
class FrameExchange {
 public:
  FrameExchange();
  // Program side: fill back(), then publish() it.
  Frame& back() { return frames_[back_]; }
  void publish();
  // Window side: the newest published frame, if newer than the last taken.
  const Frame* takeNewest();
  std::uint64_t published() const;

 private:
  mutable std::mutex mutex_;
  std::array<Frame, 3> frames_;
  int back_ = 0, ready_ = 1, front_ = 2;
  bool fresh_ = false;
  std::uint64_t serial_ = 0;
};

}  // namespace retrace::realtime
