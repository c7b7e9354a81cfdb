// The study view: panels beside the picture that show how the frame shown
// was made, read from the run's own state at that frame. The palette the
// fades are moving, the pixel under the pointer, the music as a tracker
// shows it (pattern rows, order list, per-voice scopes and levels), the
// buffers the scene draws from, and the show's timeline. One part for every
// host: the window, the page and the headless --study command lay it out the
// same way and draw it in our own 8x16 text font. Reading a frame's state
// never writes to the run: the picture, the sound and every capture stay as
// they are.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "run/show_map.h"
#include "watch/overlay.h"

namespace retrace {
struct Demo;
}

namespace retrace::watch {

// ---------------------------------------------------------------------------
// The module as a tracker shows it: every cell as the module itself writes
// it (the note byte, instrument, volume column and command letter), read
// from the module's own packed patterns rather than from the player's
// converted cells, so the letters are the module's.

struct TrackerCell {
  std::uint8_t note = 0xFF;     // high nibble octave, low nibble semitone; 0xFE note cut; 0xFF none
  std::uint8_t instrument = 0;  // 0: none
  std::uint8_t volume = 0xFF;   // 0xFF: none
  std::uint8_t command = 0;     // 1 = A .. 26 = Z; 0: none
  std::uint8_t parameter = 0;
};

struct TrackerSheet {
  unsigned channels = 0;
  // The patterns the player's order list plays, in its order (skip markers
  // dropped, the list ended at its first end marker), as pattern numbers.
  std::vector<std::uint8_t> orders;
  std::vector<std::vector<TrackerCell>> patterns;  // 64 rows x channels each
  const TrackerCell* cell(unsigned order, unsigned row, unsigned channel) const;
};

// The sheet of a module in the demo's layout; empty (no channels) when the
// bytes are not one.
TrackerSheet readTrackerSheet(std::span<const std::uint8_t> module);
// "C-5 01 40 J37", with dots for what a cell leaves out (13 characters).
std::string cellText(const TrackerCell& cell);

// ---------------------------------------------------------------------------
// What the panels show of one frame, read on the run's thread at that frame.

inline constexpr int kScopePoints = 96;
inline constexpr int kStudyVoices = 4;

struct StudyVoice {
  bool sounding = false;
  std::uint16_t volume = 0;  // the card's 12-bit logarithmic volume
  std::uint8_t pan = 7;      // 0 left .. 15 right
  // The voice's last frame of sound (1/70 s up to the frame's instant) in
  // card sample values, -128..127.
  std::array<std::int8_t, kScopePoints> scope{};
};

// A small picture of a buffer, with its name.
struct StudyBuffer {
  std::string name;
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;  // 0xFFRRGGBB
  friend bool operator==(const StudyBuffer&, const StudyBuffer&) = default;
};

struct StudyMusic {
  bool playing = false;                   // the module is loaded and its clock runs
  unsigned order = 0, row = 0, tick = 0;  // the row being played and its tick
  unsigned speed = 6;
  // The row's first tick: which timer interrupt it was, and the timer's
  // settings then, so that any other row of the pattern has its instant.
  std::uint64_t rowInterrupt = 0;
  std::uint32_t interruptsPerTick = 80;
  pc::Picos timerProgrammedAt = 0;
  std::uint32_t timerDivisor = 0;
  std::array<StudyVoice, kStudyVoices> voices{};
};

struct StudyFrame {
  bool graphics = false;  // a frame of the show (not the start-up text screen)
  std::uint64_t frame = 0;
  pc::Picos instant = 0;
  unsigned slot = 0;
  ShowReadings show;
  std::array<std::uint8_t, 320 * 200> pixels{};
  std::array<std::uint8_t, 768> dac{};  // 6-bit
  StudyMusic music;
  std::vector<StudyBuffer> buffers;
};

// Reads the frame the machine shows now (call it at the frame's retrace, on
// the run's thread, or with its interrupts held off). `buffers`: also the
// small pictures of the scene's buffers, the costly part.
void captureStudy(const Demo& demo, const pc::Machine& machine, const ShowMap& map, std::uint64_t frame,
                  StudyFrame& out, bool buffers = true);

// The instant row `row` of the pattern playing at the frame begins, as the
// pattern plays on straight (rows before the current one as it came to it).
pc::Picos rowInstant(const StudyMusic& music, unsigned row);

// ---------------------------------------------------------------------------
// The layout and its drawing.

struct StudyRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

struct StudyLayout {
  int scale = 1;  // the picture's whole scale
  bool withPicture = true;
  // The picture's place is the host's to fill (it draws the frame there itself).
  bool pictureByHost = false;
  int width = 0, height = 0;
  StudyRect picture, palette, swatches, colourInfo, pixelInfo, music, tracker, orders, scopes, buffers, timeline, strip;
  // The picture at `scale` (or no picture: the host shows it itself) and every panel.
  static StudyLayout make(int scale, bool withPicture = true);
  // The largest whole scale (at least 1) whose layout fits width x height.
  static int fittingScale(int width, int height, bool withPicture = true);
};

inline constexpr int kTrackerRowsAround = 4;  // rows shown above and below the current one

// Where the pointer is: over the picture (in picture pixels) or over a panel
// (in layout pixels); -1 for neither.
struct StudyPointer {
  int pictureX = -1, pictureY = -1;
  int layoutX = -1, layoutY = -1;
};

struct StudyImage {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;  // 0xFFRRGGBB
};

// What a point of the layout is.
struct StudyHit {
  enum class Kind : std::uint8_t { None, Picture, Colour, Row, Timeline } kind = Kind::None;
  int x = 0, y = 0;      // Picture: the pixel
  unsigned index = 0;    // Colour: the colour; Row: the row
  pc::Picos seekTo = 0;  // Row, Timeline: where a click goes
};

// What an image was last drawn with, panel by panel: drawing it again
// redraws only the panels (and picture rows) that changed.
struct StudyDrawn {
  bool valid = false;
  int width = 0, height = 0, scale = 0;
  bool graphics = false;
  std::array<std::uint8_t, 320 * 200> pixels{};
  std::array<std::uint8_t, 768> dac{};
  std::string palette, musicHeader, music, scopes, timelineHeader, timeline;
  unsigned slot = 0;
  std::vector<StudyBuffer> buffers;
};

class StudyView {
 public:
  StudyView(const ShowMap& map, std::span<const std::uint8_t> module);

  // Draws the layout for a frame into image (resized to the layout). With
  // `drawn`, only what changed since the image was drawn with it is drawn
  // again, and the places drawn go to `changed`.
  void render(const StudyFrame& frame, const StudyLayout& layout, const StudyPointer& pointer, StudyImage& image,
              StudyDrawn* drawn = nullptr, std::vector<StudyRect>* changed = nullptr) const;
  StudyHit hit(const StudyFrame& frame, const StudyLayout& layout, int x, int y) const;

  const TrackerSheet& sheet() const { return sheet_; }
  const ShowMap& map() const { return map_; }

 private:
  ShowMap map_;
  TrackerSheet sheet_;
};

// The study view as a host keeps it: the frame shown, the layout for the
// space there is, the pointer, and the image drawn again only when one of
// them changed.
class StudyPane {
 public:
  StudyPane(const ShowMap& map, std::span<const std::uint8_t> module, bool withPicture = true,
            bool pictureByHost = false);

  // The frame shown now (the same record, filled again for another frame, counts as new).
  void show(std::shared_ptr<const StudyFrame> frame);
  const StudyFrame* frame() const { return frame_.get(); }
  // Lays out for an area of width x height (the largest whole scale that fits).
  void fit(int width, int height);
  void setScale(int scale);
  // The pointer over the layout (layout pixels), or over a picture the host
  // shows itself (picture pixels); away: -1.
  void pointAt(int x, int y);
  void pointAtPicture(int x, int y);
  // A click on the layout: where it seeks (a row of the pattern, a point of the timeline), if anywhere.
  std::optional<pc::Picos> click(int x, int y) const;
  // Draws the image again if anything changed since it was drawn; true then.
  bool redraw();

  const StudyImage& image() const { return image_; }
  // The places of the image the last redraw changed.
  const std::vector<StudyRect>& changed() const { return changedRects_; }
  const StudyLayout& layout() const { return layout_; }
  const StudyView& view() const { return view_; }

 private:
  StudyView view_;
  StudyLayout layout_;
  StudyPointer pointer_;
  std::shared_ptr<const StudyFrame> frame_;
  std::uint64_t shownFrame_ = 0;
  std::size_t shownBuffers_ = 0;
  StudyImage image_;
  StudyDrawn drawn_;
  std::vector<StudyRect> changedRects_;
  bool changed_ = true;
};

// The panels' text of one frame, as they show it (for tests and scripts).
std::vector<std::string> trackerLines(const TrackerSheet& sheet, const StudyMusic& music);

}  // namespace retrace::watch
