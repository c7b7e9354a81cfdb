/*
 * Formats the show's position as text and rasterises it into a small picture of its own.
 * readShow() samples the clock and the music player into plain numbers, overlayLines() sets these
 * and the host's figures into five lines, and renderOverlay() sizes an image to the longest line
 * and inks the glyphs. The steps pass values along and share no state, so only the first needs the
 * demo itself.
 */
#include "watch/overlay.h"

#include <algorithm>
#include <cstdio>

#include "assets/assets.h"
#include "core/demo.h"
#include "core/sequence.h"
#include "core/show.h"

namespace retrace::watch {

namespace {
constexpr int kGlyphWidth = 8, kGlyphHeight = 16, kMargin = 4;
constexpr std::uint32_t kBox = 0xC0000000u;  // black, three quarters opaque
constexpr std::uint32_t kInk = 0xFFFFFFFFu;
}  // namespace

ShowReadings readShow(const Demo& demo) {
  ShowReadings r;
  r.sceneStep = demo.clock.step();
  r.beat = demo.clock.currentBeat();
  r.ticks = demo.clock.now();
  // The row being played, as a tracker shows it: the player's position has
  // already moved on to the row it plays next.
  r.order = demo.music.player.playedOrder;
  r.row = demo.music.player.playedRow;
  r.tick = demo.music.player.tick;
  return r;
}

std::vector<std::string> overlayLines(const OverlayInfo& info) {
  char line[96];
  std::vector<std::string> lines;
  // snprintf cuts a longer line at 95 characters, so the buffer cannot overrun.
  std::snprintf(line, sizeof line, "%8.3f s  frame %llu%s", info.seconds, static_cast<unsigned long long>(info.frame),
                info.paused ? "  paused" : "");
  lines.emplace_back(line);
  const char* name = slotName(info.slot);
  std::snprintf(line, sizeof line, "slot %u: %s", info.slot, name);
  lines.emplace_back(line);
  std::snprintf(line, sizeof line, "sceneStep %u  beat %u  ticks %u", info.show.sceneStep, info.show.beat,
                info.show.ticks);
  lines.emplace_back(line);
  std::snprintf(line, sizeof line, "music order %u  row %u  tick %u", info.show.order, info.show.row, info.show.tick);
  lines.emplace_back(line);
  std::snprintf(line, sizeof line, "%.1f frames a second shown", info.framesPerSecond);
  lines.emplace_back(line);
  return lines;
}

OverlayImage renderOverlay(const std::vector<std::string>& lines) {
  std::size_t columns = 0;
  for (const std::string& l : lines) columns = std::max(columns, l.size());
  OverlayImage image;
  // A longest line of 30 characters gives 30 * 8 + 2 * 4 = 248 pixels. With no lines at all, an 8
  // by 8 box of margin is left.
  image.width = static_cast<int>(columns) * kGlyphWidth + 2 * kMargin;
  image.height = static_cast<int>(lines.size()) * kGlyphHeight + 2 * kMargin;
  image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, kBox);
  const assets::Bytes font = assets::textFont();
  for (std::size_t row = 0; row < lines.size(); ++row) {
    for (std::size_t column = 0; column < lines[row].size(); ++column) {
      // Read as unsigned, so a character above 127 does not become a negative index into the font.
      const auto ch = static_cast<std::uint8_t>(lines[row][column]);
      for (int y = 0; y < kGlyphHeight; ++y) {
        const std::uint8_t bits = font[ch * kGlyphHeight + y];
        std::uint32_t* out = &image.pixels[static_cast<std::size_t>(kMargin + row * kGlyphHeight + y) * image.width +
                                           kMargin + column * kGlyphWidth];
        for (int x = 0; x < kGlyphWidth; ++x) {
          // The top bit is the leftmost pixel; clear bits leave the box colour in place.
          if ((bits >> (7 - x)) & 1) out[x] = kInk;
        }
      }
    }
  }
  return image;
}

}  // namespace retrace::watch
