/*
 * Copies the demo's state at one frame into a StudyFrame and paints it as panels: picture,
 * palette, music, scopes, scene buffers and timeline. captureStudy() reads the live demo and
 * machine; drawing and hit testing then work from that copy, the module's TrackerSheet and the
 * ShowMap. StudyPane holds the latest frame, layout and pointer, and its redraw() hands them to
 * StudyView::render(), where StudyPainter compares the panels with the StudyDrawn record and
 * repaints those that differ. Clicks and pointer moves go through StudyView::hit(), which turns
 * layout coordinates into a pixel, colour, row or show time.
 */
#include "watch/study.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "assets/assets.h"
#include "core/demo.h"
#include "core/sequence.h"
#include "core/show.h"
#include "pc/sound_card.h"

namespace retrace::watch {

// ---------------------------------------------------------------------------
// The tracker sheet.

namespace {

// Low byte first: 0x34, 0x12 reads as 0x1234. A word that would run past the end reads as 0, which
// the pattern loader below takes as an empty pattern.
std::uint16_t le16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return at + 1 < bytes.size() ? static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8) : 0;
}

constexpr std::uint8_t kOrderSkip = 0xFE, kOrderEnd = 0xFF;

}  // namespace

// Looks a cell up by place in the order list, not by pattern number. An order, row or channel out
// of range, or an order naming a pattern the module does not have, gives null, which
// trackerLines() shows as blanks. The pointer leads into the sheet's own storage, so it lasts only
// while the patterns stay as they are.
const TrackerCell* TrackerSheet::cell(unsigned order, unsigned row, unsigned channel) const {
  if (order >= orders.size() || row >= kRowsPerPattern || channel >= channels) return nullptr;
  const unsigned pattern = orders[order];
  if (pattern >= patterns.size()) return nullptr;
  return &patterns[pattern][row * channels + channel];
}

// Unpacks the module into its order list and, for each pattern, a full grid of cells stored row by
// row. A module that is too short for its header or tables, or that has no channel in use, comes
// back with empty order and pattern lists.
TrackerSheet readTrackerSheet(std::span<const std::uint8_t> module) {
  TrackerSheet sheet;
  constexpr std::size_t kHeader = 0x60;
  if (module.size() < kHeader) return sheet;
  const unsigned orderCount = le16(module, 32), instrumentCount = le16(module, 34), patternCount = le16(module, 36);
  unsigned channels = 0;
  // The count runs up to the last channel in use, so unused ones in between keep their columns:
  // channels 0, 1 and 3 in use give a count of 4.
  for (unsigned c = 0; c < kMaxChannels; ++c)
    if (module[0x40 + c] != 0xFF) channels = c + 1;
  // The tables are one byte an order and two bytes for each instrument and pattern pointer. With
  // 20 orders, 10 instruments and 12 patterns the module needs at least 96 + 20 + 44 = 160 bytes;
  // checking that here lets the loops below index the orders directly.
  if (channels == 0 || kHeader + orderCount + 2u * (instrumentCount + patternCount) > module.size()) return sheet;
  // Skip markers are dropped and the list closes up, so 3, 0xFE, 5, 0xFF becomes 3, 5.
  for (unsigned i = 0; i < orderCount; ++i) {
    const std::uint8_t o = module[kHeader + i];
    if (o == kOrderEnd) break;
    if (o != kOrderSkip) sheet.orders.push_back(o);
  }
  sheet.patterns.assign(patternCount, std::vector<TrackerCell>(kRowsPerPattern * channels));
  const std::size_t pointers = kHeader + orderCount + 2u * instrumentCount;
  for (unsigned p = 0; p < patternCount; ++p) {
    // Pointers count units of 16 bytes: a stored 0x0050 means byte 1280. The pattern pointers
    // follow those of the instruments, which are stepped over.
    std::size_t at = std::size_t{le16(module, pointers + 2 * p)} * 16;
    if (at == 0 || at + 2 > module.size()) continue;  // an empty pattern
    at += 2;                                          // the packed length
    std::vector<TrackerCell>& cells = sheet.patterns[p];
    // Hands out the packed bytes one by one, moving `at` along, and fails at the module's end. A
    // pattern cut short therefore keeps the cells read so far, and its remaining rows stay blank
    // because their first read fails too.
    auto next = [&](std::uint8_t& out) {
      if (at >= module.size()) return false;
      out = module[at++];
      return true;
    };
    for (unsigned row = 0; row < kRowsPerPattern; ++row) {
      for (;;) {
        std::uint8_t what = 0;
        // A zero byte ends the row. Otherwise the low five bits are the channel and the top three
        // say what follows: 0x20 a note and instrument, 0x40 a volume, 0x80 a command and
        // parameter. So 0x61 is channel 1 with three more bytes: note, instrument, volume.
        if (!next(what) || what == 0) break;
        TrackerCell ignored;
        const unsigned channel = what & 31;
        // Data for a channel outside the sheet must still be consumed, or the bytes after it would
        // be read as the wrong fields; it goes into a cell that is thrown away.
        TrackerCell& cell = channel < channels ? cells[row * channels + channel] : ignored;
        std::uint8_t a = 0, b = 0;
        if ((what & 0x20) && next(a) && next(b)) {
          cell.note = a;
          cell.instrument = b;
        }
        if ((what & 0x40) && next(a)) cell.volume = a;
        if ((what & 0x80) && next(a) && next(b)) {
          cell.command = a;
          cell.parameter = b;
        }
      }
    }
  }
  sheet.channels = channels;
  return sheet;
}

// Builds a fixed 13 characters, so that channels line up in the tracker: note, instrument, volume
// and command with a space between. Note 0x45, instrument 1, volume 40, command 10 and parameter
// 0x37 give "F-4 01 40 J37": the low four bits pick the name, the high four the octave. The
// remainders by 10 and 100 stop a large value from widening its field.
std::string cellText(const TrackerCell& cell) {
  static constexpr const char* kNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
  char text[24];
  char note[4] = "...";
  // 0xFE has a mark of its own. 0xFF, and notes whose low four bits are 12 or more, keep the dots.
  if (cell.note == 0xFE) {
    std::memcpy(note, "^^^", 4);
  } else if (cell.note < 0xFE && (cell.note & 15) < 12) {
    std::snprintf(note, sizeof note, "%s%u", kNames[cell.note & 15], (cell.note >> 4) % 10);
  }
  char instrument[4] = "..", volume[4] = "..", command[4] = "...";
  if (cell.instrument != 0) std::snprintf(instrument, sizeof instrument, "%02u", cell.instrument % 100);
  if (cell.volume != 0xFF) std::snprintf(volume, sizeof volume, "%02u", cell.volume % 100);
  if (cell.command >= 1 && cell.command <= 26)
    std::snprintf(command, sizeof command, "%c%02X", 'A' + cell.command - 1, cell.parameter);
  std::snprintf(text, sizeof text, "%s %s %s %s", note, instrument, volume, command);
  return text;
}

// ---------------------------------------------------------------------------
// Capturing a frame's state.

namespace {

constexpr std::uint32_t kOpaque = 0xFF000000u;

std::uint32_t rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return kOpaque | std::uint32_t{r} << 16 | std::uint32_t{g} << 8 | b;
}
std::uint32_t grey(std::uint32_t v) {
  // Scaled values can pass 255: 3 * 110 = 330 becomes white here, where the cast alone would wrap
  // it to 74.
  const auto g = static_cast<std::uint8_t>(std::min<std::uint32_t>(v, 255));
  return rgb(g, g, g);
}
std::uint32_t dacColour(const std::array<std::uint8_t, 768>& dac, std::uint8_t index) {
  // The DAC holds three 6-bit levels a colour, so colour 3 is at bytes 9, 10 and 11; each level is
  // widened to 8 bits.
  return rgb(pc::expand6(dac[index * 3u]), pc::expand6(dac[index * 3u + 1]), pc::expand6(dac[index * 3u + 2]));
}

// A buffer of w x h bytes (pitch bytes a row), every `step`th pixel, each byte through `colour`.
template <typename Colour>
StudyBuffer thumbnail(const char* name, const std::uint8_t* bytes, int w, int h, int pitch, int step,
                      const Colour& colour) {
  StudyBuffer b;
  b.name = name;
  // Only whole steps count: 800 by 600 at step 5 gives 160 by 120, and a remainder at the right or
  // bottom is left out.
  b.width = w / step;
  b.height = h / step;
  b.pixels.resize(static_cast<std::size_t>(b.width) * b.height);
  for (int y = 0; y < b.height; ++y) {
    const std::uint8_t* row = bytes + static_cast<std::ptrdiff_t>(y) * step * pitch;
    std::uint32_t* out = &b.pixels[static_cast<std::size_t>(y) * b.width];
    for (int x = 0; x < b.width; ++x) out[x] = colour(row[x * step]);
  }
  return b;
}

// Bytes as the colours the frame's DAC gives them.
class ThroughDac {
 public:
  // Converts all 256 colours once, so a thumbnail needs just a table lookup for each pixel. The
  // table is a copy and does not follow later changes to the DAC.
  explicit ThroughDac(const std::array<std::uint8_t, 768>& dac) {
    for (int i = 0; i < 256; ++i) colours_[static_cast<std::size_t>(i)] = dacColour(dac, static_cast<std::uint8_t>(i));
  }
  std::uint32_t operator()(std::uint8_t v) const { return colours_[v]; }

 private:
  std::array<std::uint32_t, 256> colours_;
};

// Bytes as greys, `factor` times brighter.
auto scaled(std::uint32_t factor) {
  // A factor of 85 turns 0, 1, 2 and 3 into 0, 85, 170 and 255; grey() holds anything larger at
  // white.
  return [factor](std::uint8_t v) { return grey(v * factor); };
}

// Draws a cross reaching `arm` pixels each way, 5 across by default. Each pixel is clipped by
// itself, so the centre may lie at the edge or outside the buffer.
void mark(StudyBuffer& b, int x, int y, std::uint32_t colour, int arm = 2) {
  for (int d = -arm; d <= arm; ++d) {
    for (const auto& [px, py] : {std::pair{x + d, y}, std::pair{x, y + d}}) {
      if (px >= 0 && py >= 0 && px < b.width && py < b.height)
        b.pixels[static_cast<std::size_t>(py) * b.width + px] = colour;
    }
  }
}

void outline(StudyBuffer& b, int x, int y, int w, int h, std::uint32_t colour) {
  auto put = [&](int px, int py) {
    if (px >= 0 && py >= 0 && px < b.width && py < b.height)
      b.pixels[static_cast<std::size_t>(py) * b.width + px] = colour;
  };
  for (int i = 0; i < w; ++i) put(x + i, y), put(x + i, y + h - 1);
  for (int i = 0; i < h; ++i) put(x, y + i), put(x + w - 1, y + i);
}

// There is no bounds check: the caller must have two readable bytes at p.
std::uint16_t load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// What a scene's buffers are captured from.
struct SceneSource {
  // A reference, so the source is good only while the demo exists; captureBuffers() makes one for
  // a single call.
  const Demo& demo;
  unsigned slot;
  ThroughDac throughDac;
};

using SceneBuffers = void (*)(const SceneSource& source, std::vector<StudyBuffer>& out);

void lightBuffers(const SceneSource& source, std::vector<StudyBuffer>& out) {
  const LightState& light = source.demo.light;
  if (!light.currentRelief.heightMap) return;
  StudyBuffer height = thumbnail("height map and light", light.currentRelief.heightMap, kReliefWidth, kReliefHeight,
                                 kReliefWidth, 2, scaled(1));
  // The thumbnail takes every second pixel, so the light's position is halved to match. The mark
  // has to be drawn before the buffer is moved into the list.
  mark(height, light.lightColumn / 2, light.lightRow / 2, rgb(255, 64, 64), 3);
  out.push_back(std::move(height));
  out.push_back(
      thumbnail("tint map", light.currentRelief.tintMap, kReliefWidth, kReliefHeight, kReliefWidth, 2, scaled(85)));
}

void twinWindowBuffers(const SceneSource& source, std::vector<StudyBuffer>& out) {
  const Demo& demo = source.demo;
  const TwinState& twin = demo.twin;
  if (!twin.currentImage) return;
  StudyBuffer image =
      thumbnail("image and windows", twin.currentImage, kTwinImageSide, kTwinImageSide, kTwinImageSide, 4, scaled(110));
  // 78 by 39 is a 312 by 156 window, the size shown of the work area, at the image's quarter
  // scale.
  outline(image, twin.windowAColumn / 4, twin.windowARow / 4, 78, 39, rgb(255, 80, 80));
  outline(image, twin.windowBColumn / 4, twin.windowBRow / 4, 78, 39, rgb(80, 160, 255));
  out.push_back(std::move(image));
  if (demo.scratchBlock)
    out.push_back(thumbnail("work area", demo.scratchBlock, 312, 156, kTwinWorkPitch, 2, source.throughDac));
}

void tunnelBuffers(const SceneSource& source, std::vector<StudyBuffer>& out) {
  const TunnelState& tunnel = source.demo.tunnel;
  if (!tunnel.anglePlane) return;
  out.push_back(thumbnail("angle map", tunnel.anglePlane, 800, 600, 800, 5, scaled(1)));
  out.push_back(thumbnail("depth map", tunnel.depthPlane, 800, 600, 800, 5, scaled(1)));
  if (tunnel.tunnelTexture)
    out.push_back(thumbnail("texture", tunnel.tunnelTexture, 256, 256, 256, 2, source.throughDac));
}

void rotationBuffers(const SceneSource& source, std::vector<StudyBuffer>& out) {
  const RotationState& rotation = source.demo.rotation;
  if (rotation.sceneTexture)
    out.push_back(thumbnail("texture", rotation.sceneTexture, 256, 256, 256, 2, source.throughDac));
  if (rotation.surface) out.push_back(thumbnail("surface", rotation.surface, 320, 200, 320, 2, source.throughDac));
  if (rotation.overlayMaskOn) {
    const assets::Bytes mask = assets::textMask();
    // thumbnail() reads 320 * 200 = 64000 bytes without checking, so a shorter mask is left out.
    if (mask.size() >= 64000) out.push_back(thumbnail("text mask", mask.data(), 320, 200, 320, 2, scaled(255)));
  }
}

// The brush's path at half size: the dots drawn so far bright, those to come grey.
StudyBuffer dotPath(const BrushState& brush, std::uint32_t drawn) {
  StudyBuffer path;
  path.name = "dot path";
  path.width = 160;
  path.height = 100;
  path.pixels.assign(160 * 100, rgb(0, 0, 0));
  for (std::uint32_t i = 1; i < brush.pathCount; ++i) {
    // Entries are four bytes, a row word and then a column word, starting at byte 4, so entry 1 is
    // at byte 8. A stored value is halved and offset, then halved again for the thumbnail: a row
    // word of 240 with an offset of 10 gives (120 + 10) / 2 = 65.
    const std::uint8_t* entry = brush.currentPath + 4 + 4 * i;
    const int row = static_cast<int>((load16(entry) >> 1) + brush.pathRowOffset) / 2;
    const int column = static_cast<int>((load16(entry + 2) >> 1) + brush.pathColumnOffset) / 2;
    if (row >= 0 && row < 100 && column >= 0 && column < 160)
      path.pixels[static_cast<std::size_t>(row) * 160 + column] = i < drawn ? rgb(255, 230, 80) : rgb(90, 90, 90);
  }
  return path;
}

// The brush canvas, then the closing word's (which has no path of its own).
void brushBuffers(const SceneSource& source, std::vector<StudyBuffer>& out) {
  const Demo& demo = source.demo;
  if (!demo.brushCanvas) return;
  out.push_back(thumbnail("canvas", demo.brushCanvas, 320, 200, 320, 2, source.throughDac));
  const BrushState& brush = demo.brush;
  // The path loop starts at entry 1, so a path of fewer than two entries would give an empty
  // picture.
  if (source.slot == 15 || !brush.currentPath || brush.pathCount < 2) return;
  out.push_back(dotPath(brush, std::min(demo.driver.brushProgress, brush.pathCount)));
}

void spriteBuffers(const SceneSource& source, std::vector<StudyBuffer>& out) {
  const Demo& demo = source.demo;
  if (demo.twin.currentImage)
    out.push_back(
        thumbnail("pattern", demo.twin.currentImage, kTwinImageSide, kTwinImageSide, kTwinImageSide, 4, scaled(110)));
  if (demo.scratchBlock)
    out.push_back(
        thumbnail("work area", demo.scratchBlock, kSpriteWorkWidth, 160, kSpriteWorkWidth, 2, source.throughDac));
}

// The snake's body, its head and its target at half size.
StudyBuffer snakeHistory(const SnakeState& snake) {
  StudyBuffer history;
  history.name = "history";
  history.width = kSnakeFrameWidth / 2;
  history.height = kSnakeFrameHeight / 2;
  history.pixels.assign(static_cast<std::size_t>(history.width) * history.height, rgb(0, 0, 0));
  // The snake moves on a grid of 4-pixel cells (one column of margin on the left): 2 pixels a cell here.
  auto cell = [&](int column, int row, std::uint32_t colour) {
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx) {
        const int x = 2 + 2 * column + dx, y = 2 * row + dy;
        if (x >= 0 && y >= 0 && x < history.width && y < history.height)
          history.pixels[static_cast<std::size_t>(y) * history.width + x] = colour;
      }
  };
  const unsigned count = std::min<unsigned>(snake.historyCount, kSnakeLength);
  for (unsigned i = 0; i < count; ++i) {
    const SnakeCell& c = snake.bodyHistory[i];
    // Green grows along the history up to full brightness: with 5 cells the first gets 80 + 35 =
    // 115 and the last 255. An empty history skips the loop, so the division never meets a zero
    // count.
    cell(c.column, c.row, rgb(0, static_cast<std::uint8_t>(80 + 175 * (i + 1) / count), 0));
  }
  // Drawn after the body, so the head stays visible where the two share a cell.
  cell(static_cast<int>(snake.x), static_cast<int>(snake.y), rgb(255, 255, 255));
  mark(history, 3 + 2 * static_cast<int>(snake.tx), 1 + 2 * static_cast<int>(snake.ty), rgb(255, 64, 64), 3);
  return history;
}

void snakeBuffers(const SceneSource& source, std::vector<StudyBuffer>& out) {
  const SnakeState& snake = source.demo.snake;
  out.push_back(snakeHistory(snake));
  if (snake.frame)
    out.push_back(
        thumbnail("frame", snake.frame, kSnakeFrameWidth, kSnakeFrameHeight, kSnakeFrameWidth, 2, source.throughDac));
}

// Each slot's buffers, by slot.
constexpr std::array<SceneBuffers, kSlotCount> kSceneBuffers = {
    nullptr,            // opening: none of its own
    lightBuffers,       // light
    twinWindowBuffers,  // twin windows
    tunnelBuffers,      // tunnel
    rotationBuffers,    // rotation
    brushBuffers,       // brush
    spriteBuffers,      // sprites
    snakeBuffers,       // snake
    rotationBuffers,    // two layers
    lightBuffers,       // light
    brushBuffers,       // brush
    twinWindowBuffers,  // twin windows
    tunnelBuffers,      // tunnel
    lightBuffers,       // light
    brushBuffers,       // final brush
    brushBuffers,       // closing: the closing word's canvas
};

// Picks the capture function by slot. It reads the slot and the DAC from the frame, so
// captureStudy() must have filled both before calling. The list is emptied first, which leaves it
// empty for a slot without a function or beyond the table.
void captureBuffers(const Demo& demo, const StudyFrame& frame, std::vector<StudyBuffer>& out) {
  out.clear();
  if (frame.slot >= kSceneBuffers.size() || !kSceneBuffers[frame.slot]) return;
  kSceneBuffers[frame.slot](SceneSource{demo, frame.slot, ThroughDac(frame.dac)}, out);
}

// Returns the first sound card among the machine's devices, or null. The machine keeps ownership.
const pc::SoundCard* findCard(const pc::Machine& machine) {
  for (const auto& device : machine.ownedDevices)
    if (const auto* card = dynamic_cast<const pc::SoundCard*>(device.get())) return card;
  return nullptr;
}

void captureVoices(const pc::SoundCard& card, StudyMusic& music) {
  // One frame of the show: the card frames of 1/70.086 s.
  const double cardFrames = static_cast<double>(card.frameRate()) * (800.0 * 449.0 / 25'175'000.0);
  for (int c = 0; c < kStudyVoices; ++c) {
    const pc::SoundCard::Voice& v = card.voice(c);
    StudyVoice& out = music.voices[static_cast<std::size_t>(c)];
    // Without its low four bits, the volume is on the scale that drawScopes() measures against
    // 4095.
    out.volume = static_cast<std::uint16_t>(v.volume >> 4);
    out.pan = v.pan;
    out.sounding = v.running() && pc::SoundCard::amplitude(out.volume) > 0;
    out.scope.fill(0);
    if (!out.sounding) continue;
    // A frequency of 1024 plays one sample for each card frame, so 2048 over 630 card frames
    // covers 1260 samples.
    const double span = cardFrames * v.frequency / 1024.0;  // samples played in the frame
    // The low nine bits are fractions of a sample; shifting them out leaves whole sample
    // addresses.
    const std::int64_t position = v.position >> 9, loopStart = v.loopStart >> 9, end = v.end >> 9;
    const bool loops = (v.control & pc::card::kVoiceLoop) != 0 && end > loopStart;
    for (int i = 0; i < kScopePoints; ++i) {
      // The scope looks back from the voice's position: the last point is the sample there, the
      // first nearly a whole frame's span earlier.
      std::int64_t at = position - static_cast<std::int64_t>(span * (kScopePoints - 1 - i) / kScopePoints);
      // A point before the loop's start was really played at the end of the pass before. In a loop
      // from 1000 to 1400, a point that works out at 980 becomes 1400 - 20 = 1380. The remainder
      // handles a span longer than the loop. A voice that has not reached its loop yet is left
      // alone.
      if (loops && at < loopStart && position >= loopStart) at = end - (loopStart - at) % (end - loopStart);
      if (at < 0 || at >= static_cast<std::int64_t>(pc::card::kMemorySize)) continue;
      out.scope[static_cast<std::size_t>(i)] = static_cast<std::int8_t>(card.memory()[at]);
    }
  }
}

}  // namespace

// Fills the record in order of need: the frame number gives the instant, the instant gives the
// slot, and the music and buffers then use the readings, slot and DAC already stored. Since it
// calls readShow(), the same rule about the demo's thread applies. The record may be one used
// before; the buffers are captured only when asked for.
void captureStudy(const Demo& demo, const pc::Machine& machine, const ShowMap& map, std::uint64_t frame,
                  StudyFrame& out, bool buffers) {
  out.graphics = machine.vga.mode() == pc::DisplayMode::Graphics320x200;
  out.frame = frame;
  out.instant = map.frameInstant(frame);
  out.slot = map.slotAt(out.instant);
  out.show = readShow(demo);
  // Copies as many bytes as the record's picture holds, so the frame memory must be at least that
  // long.
  std::memcpy(out.pixels.data(), machine.vga.frameMemory(), out.pixels.size());
  out.dac = machine.vga.dac;

  StudyMusic& music = out.music;
  const PlayerState& p = demo.music.player;
  // Starting afresh leaves no voices or timer values from an earlier frame, even when the machine
  // has no sound card.
  music = StudyMusic{};
  music.playing = demo.music.loaded && p.started != 0;
  music.order = out.show.order;
  music.row = out.show.row;
  music.tick = out.show.tick;
  music.speed = p.speed;
  music.interruptsPerTick = p.interruptsPerTick;
  music.timerProgrammedAt = machine.pit.programmedAt;
  music.timerDivisor = machine.pit.divisor();
  // Before the timer was programmed there is nothing to count. The product below needs 128 bits:
  // one minute is 6e13 picoseconds, and times a timer input of about 1.19 MHz that is some 7e19,
  // more than 64 bits hold.
  if (music.playing && out.instant >= music.timerProgrammedAt) {
    // The interrupts the timer has raised by the frame's instant: the last is the one the player counted last.
    const auto raised =
        static_cast<std::uint64_t>(static_cast<unsigned __int128>(out.instant - music.timerProgrammedAt) *
                                   pc::kTimerInputHz / (std::uint64_t{music.timerDivisor} * pc::kPicosPerSecond));
    // The interrupts since the row began: those counted in the current tick plus those of the full
    // ticks before it. At tick 2, with 3 interrupts a tick and 1 counted, that is 1 + 2 * 3 = 7,
    // so if 1000 have been raised the row began at interrupt 993.
    const std::uint64_t back = p.interruptCount + std::uint64_t{p.tick} * p.interruptsPerTick;
    music.rowInterrupt = raised > back ? raised - back : 1;
  }
  if (const pc::SoundCard* card = findCard(machine)) captureVoices(*card, music);
  if (buffers) {
    captureBuffers(demo, out, out.buffers);
  } else {
    // A reused record must not keep the buffers of an earlier capture, since the drawing code
    // would show them.
    out.buffers.clear();
  }
}

// Finds when a row of the current pattern starts by counting interrupts from the current row, on
// the basis that speed and timer stay as they are now. If row 16 began at interrupt 993, with
// speed 6 and 3 interrupts a tick, row 20 starts at 993 + 4 * 18 = 1065. The sum is signed because
// earlier rows count backward; a result below the first interrupt is held at 1.
pc::Picos rowInstant(const StudyMusic& music, unsigned row) {
  const std::int64_t rows = static_cast<std::int64_t>(row) - static_cast<std::int64_t>(music.row);
  const std::int64_t interrupt = static_cast<std::int64_t>(music.rowInterrupt) +
                                 rows * static_cast<std::int64_t>(music.speed) * music.interruptsPerTick;
  return pc::Pit::interruptTime(music.timerProgrammedAt, music.timerDivisor,
                                static_cast<std::uint64_t>(std::max<std::int64_t>(interrupt, 1)));
}

// ---------------------------------------------------------------------------
// Layout.

namespace {
constexpr int kMargin = 8, kGap = 8, kLine = 16, kGlyph = 8;
constexpr int kSwatch = 16, kColumnWidth = 16 * kSwatch;
constexpr int kTrackerColumns = 3 + kStudyVoices * 14;  // "12 " and four "C-5 01 40 J37 "
// Two pixels for each point, plus 24 for the voice's number, its level bar and the spaces between.
constexpr int kScopeHeight = 40, kScopeWidth = 2 * kScopePoints + 24;
constexpr int kThumbHeight = 128;
}  // namespace

// Places the panels one after another, each from the edges of those before it, so the order of
// these steps matters. Only the picture grows with the scale; the rest just moves. At scale 2 the
// picture is 640 by 400, so the palette column starts at 8 + 640 + 8 = 656. A scale below 1 counts
// as 1.
StudyLayout StudyLayout::make(int scale, bool withPicture) {
  StudyLayout l;
  l.scale = std::max(1, scale);
  l.withPicture = withPicture;
  l.picture =
      withPicture ? StudyRect{kMargin, kMargin, 320 * l.scale, 200 * l.scale} : StudyRect{kMargin, kMargin, 0, 0};
  const int column = withPicture ? l.picture.x + l.picture.w + kGap : kMargin;
  l.swatches = {column, kMargin + kLine, kColumnWidth, kColumnWidth};
  l.colourInfo = {column, l.swatches.y + l.swatches.h + 4, kColumnWidth, 3 * kLine};
  l.pixelInfo = {column, l.colourInfo.y + l.colourInfo.h + kGap, kColumnWidth, 3 * kLine};
  l.palette = {column, kMargin, kColumnWidth, l.pixelInfo.y + l.pixelInfo.h - kMargin};
  // The music goes below the taller of picture and palette. At scale 1 the palette column ends
  // lower, at 388 against 208; at scale 2 the picture does, at 408.
  const int top = std::max(l.picture.y + l.picture.h, l.pixelInfo.y + l.pixelInfo.h) + kGap;
  // One line for the channel names, then the current row with the same number of rows above and
  // below it.
  l.tracker = {kMargin, top + kLine, kTrackerColumns * kGlyph, (2 * kTrackerRowsAround + 2) * kLine};
  l.orders = {kMargin, l.tracker.y + l.tracker.h + 4, kTrackerColumns * kGlyph, 2 * kLine};
  l.scopes = {l.tracker.x + l.tracker.w + kGap, l.tracker.y, kScopeWidth, kStudyVoices * kScopeHeight};
  l.music = {kMargin, top, l.scopes.x + l.scopes.w - kMargin, l.orders.y + l.orders.h - top};
  constexpr int kBuffersWidth = 3 * 160 + 2 * kGap;  // three buffers side by side, the widest a scene has
  if (withPicture) {
    // The scene's buffers below the music.
    l.width = std::max(column + kColumnWidth, l.music.x + l.music.w) + kMargin;
    l.buffers = {kMargin, l.music.y + l.music.h + kGap, l.width - 2 * kMargin, 2 * kLine + kThumbHeight};
  } else {
    // Without the picture, the scene's buffers take its place beside the palette.
    const int x = column + kColumnWidth + kGap;
    l.width = std::max(x + kBuffersWidth, l.music.x + l.music.w) + kMargin;
    l.buffers = {x, kMargin, l.width - kMargin - x, 2 * kLine + kThumbHeight};
  }
  const int below = std::max(l.music.y + l.music.h, l.buffers.y + l.buffers.h) + kGap;
  l.timeline = {kMargin, below, l.width - 2 * kMargin, 3 * kLine + 8};
  // The strip lies inside the timeline panel, below its heading. The 8 pixels left under it take
  // the playhead, which reaches 4 pixels below the strip and must stay where the panel's redraw
  // clears it.
  l.strip = {l.timeline.x, l.timeline.y + kLine, l.timeline.w, 2 * kLine};
  l.height = l.timeline.y + l.timeline.h + kMargin;
  return l;
}

// Tries the scales up to 16 and keeps the largest that fits. Scale 1 is the answer even when it
// does not fit, so callers may still get a layout larger than their space. Without the picture the
// size is the same at every scale, so the result is 16 or 1.
int StudyLayout::fittingScale(int width, int height, bool withPicture) {
  int best = 1;
  for (int s = 2; s <= 16; ++s) {
    const StudyLayout l = make(s, withPicture);
    if (l.width <= width && l.height <= height) best = s;
  }
  return best;
}

// ---------------------------------------------------------------------------
// Drawing.

namespace {

constexpr std::uint32_t kBackground = 0xFF16181Cu, kPanel = 0xFF23262Du, kInk = 0xFFE8E8E8u, kDim = 0xFF8A8F99u,
                        kTitle = 0xFF9CC4FFu, kMarked = 0xFF40466Au, kAccent = 0xFFFFD24Au, kWave = 0xFF6CE08Au;

// Drawing on an image it does not own. The size is looked up at each call, but the image must
// already have its pixels before anything is drawn.
class Canvas {
 public:
  explicit Canvas(StudyImage& image) : image_(image), font_(assets::textFont()) {}

  void fill(const StudyRect& r, std::uint32_t colour) {
    const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    const int x1 = std::min(r.x + r.w, image_.width), y1 = std::min(r.y + r.h, image_.height);
    for (int y = y0; y < y1; ++y) std::fill_n(&image_.pixels[index(x0, y)], std::max(0, x1 - x0), colour);
  }
  void put(int x, int y, std::uint32_t colour) {
    if (x >= 0 && y >= 0 && x < image_.width && y < image_.height) image_.pixels[index(x, y)] = colour;
  }
  void frame(const StudyRect& r, std::uint32_t colour) {
    fill({r.x, r.y, r.w, 1}, colour);
    fill({r.x, r.y + r.h - 1, r.w, 1}, colour);
    fill({r.x, r.y, 1, r.h}, colour);
    fill({r.x + r.w - 1, r.y, 1, r.h}, colour);
  }
  // Text in the 8x16 font; returns the x after it.
  int text(int x, int y, std::string_view s, std::uint32_t colour) {
    for (const char ch : s) {
      const auto c = static_cast<std::uint8_t>(ch);
      // A line that does not fit in the image's height is skipped whole, while at the sides put()
      // clips pixel by pixel. The position still moves on, so the returned x does not depend on
      // what was visible.
      if (c != ' ' && y >= 0 && y + kLine <= image_.height) {
        for (int gy = 0; gy < kLine; ++gy) {
          const std::uint8_t bits = font_[c * kLine + gy];
          if (!bits) continue;
          for (int gx = 0; gx < kGlyph; ++gx)
            if ((bits >> (7 - gx)) & 1) put(x + gx, y + gy, colour);
        }
      }
      x += kGlyph;
    }
    return x;
  }
  void picture(int x, int y, const StudyBuffer& b) {
    for (int row = 0; row < b.height && y + row < image_.height; ++row) {
      // Rows are clipped at the top, right and bottom but not at the left, so x must be 0 or more.
      const int w = std::min(b.width, image_.width - x);
      if (w > 0 && y + row >= 0)
        std::copy_n(&b.pixels[static_cast<std::size_t>(row) * b.width], w, &image_.pixels[index(x, y + row)]);
    }
  }

 private:
  std::size_t index(int x, int y) const { return static_cast<std::size_t>(y) * image_.width + x; }
  StudyImage& image_;
  assets::Bytes font_;
};

// The text is cut at 159 characters.
std::string format(const char* pattern, auto... values) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

// The colour a pointer shows: a swatch under it, or the pixel's colour under it.
int pointedColour(const StudyFrame& frame, const StudyLayout& layout, const StudyPointer& pointer) {
  // The picture comes before the swatches, and the colour is that of the frame now shown, so it
  // can change under a pointer at rest.
  if (pointer.pictureX >= 0 && pointer.pictureX < 320 && pointer.pictureY >= 0 && pointer.pictureY < 200)
    return frame.pixels[static_cast<std::size_t>(pointer.pictureY) * 320 + pointer.pictureX];
  // A pointer 40 pixels right and 20 down from the corner is in column 2 of row 1, colour 18.
  if (layout.swatches.contains(pointer.layoutX, pointer.layoutY))
    return (pointer.layoutY - layout.swatches.y) / kSwatch * 16 + (pointer.layoutX - layout.swatches.x) / kSwatch;
  return -1;
}

void drawPicture(Canvas& canvas, const StudyFrame& frame, const StudyLayout& layout, StudyImage& image, int first,
                 int end) {
  std::array<std::uint32_t, 256> colours;
  for (int i = 0; i < 256; ++i)
    colours[static_cast<std::size_t>(i)] = dacColour(frame.dac, static_cast<std::uint8_t>(i));
  const int s = layout.scale;
  if (!frame.graphics) {
    canvas.fill(layout.picture, 0xFF000000u);
    canvas.text(layout.picture.x + 8, layout.picture.y + 8, "the start-up text screen", kDim);
    return;
  }
  // Builds the top line of a scaled row by widening its 320 pixels, then copies it to the s - 1
  // lines below. This writes straight into the image without clipping, which relies on the image
  // having the layout's size, as startOver() makes sure.
  for (int y = first; y < end; ++y) {
    std::uint32_t* row =
        &image.pixels[static_cast<std::size_t>(layout.picture.y + y * s) * image.width + layout.picture.x];
    for (int x = 0; x < 320; ++x)
      std::fill_n(row + x * s, s, colours[frame.pixels[static_cast<std::size_t>(y) * 320 + x]]);
    for (int k = 1; k < s; ++k) std::copy_n(row, 320 * s, row + static_cast<std::ptrdiff_t>(k) * image.width);
  }
}

void drawPalette(Canvas& canvas, const StudyFrame& frame, const StudyLayout& layout, const StudyPointer& pointer) {
  canvas.text(layout.palette.x, layout.palette.y, "palette", kTitle);
  for (int i = 0; i < 256; ++i) {
    // One pixel short each way, which leaves the gaps that the highlight is drawn in.
    const StudyRect r{layout.swatches.x + i % 16 * kSwatch, layout.swatches.y + i / 16 * kSwatch, kSwatch - 1,
                      kSwatch - 1};
    canvas.fill(r, dacColour(frame.dac, static_cast<std::uint8_t>(i)));
  }
  const int pointed = pointedColour(frame, layout, pointer);
  const StudyRect& info = layout.colourInfo;
  if (pointed < 0) {
    canvas.text(info.x, info.y, "point at a colour", kDim);
    return;
  }
  const std::size_t i = static_cast<std::size_t>(pointed);
  // The highlight rings the swatch in the gaps around it; in the first column
  // there is no gap inside the panel, so it takes the swatch's own edge there
  // (drawn outside, a redraw of the panel alone would never clear it).
  const int left = std::max(layout.palette.x, layout.swatches.x + pointed % 16 * kSwatch - 1);
  const int right = layout.swatches.x + pointed % 16 * kSwatch + kSwatch;
  canvas.frame({left, layout.swatches.y + pointed / 16 * kSwatch - 1, right - left, kSwatch + 1}, kInk);
  const std::uint8_t r = frame.dac[i * 3], g = frame.dac[i * 3 + 1], b = frame.dac[i * 3 + 2];
  canvas.text(info.x, info.y, format("colour %d", pointed), kInk);
  canvas.text(info.x, info.y + kLine, format("6-bit %2u %2u %2u", r, g, b), kInk);
  canvas.text(info.x, info.y + 2 * kLine, format("8-bit %3u %3u %3u", pc::expand6(r), pc::expand6(g), pc::expand6(b)),
              kInk);
}

void drawPixel(Canvas& canvas, const StudyFrame& frame, const StudyLayout& layout, const StudyPointer& pointer) {
  const StudyRect& info = layout.pixelInfo;
  canvas.text(info.x, info.y, "pixel", kTitle);
  if (pointer.pictureX < 0 || pointer.pictureX >= 320 || pointer.pictureY < 0 || pointer.pictureY >= 200) {
    canvas.text(info.x, info.y + kLine, "point at the picture", kDim);
    return;
  }
  const std::uint8_t index = frame.pixels[static_cast<std::size_t>(pointer.pictureY) * 320 + pointer.pictureX];
  canvas.text(info.x, info.y + kLine, format("x %d  y %d  colour %u", pointer.pictureX, pointer.pictureY, index), kInk);
  const std::size_t i = index * 3u;
  canvas.fill({info.x, info.y + 2 * kLine + 2, 24, 12}, dacColour(frame.dac, index));
  canvas.text(
      info.x + 32, info.y + 2 * kLine,
      format("%3u %3u %3u", pc::expand6(frame.dac[i]), pc::expand6(frame.dac[i + 1]), pc::expand6(frame.dac[i + 2])),
      kInk);
}

}  // namespace

// Gives an odd number of lines with the current row in the middle. Rows before or after the
// pattern become empty lines instead of being left out, because drawMusic() marks the current row,
// and hit() finds a clicked one, by line number alone.
std::vector<std::string> trackerLines(const TrackerSheet& sheet, const StudyMusic& music) {
  std::vector<std::string> lines;
  for (int d = -kTrackerRowsAround; d <= kTrackerRowsAround; ++d) {
    const int row = static_cast<int>(music.row) + d;
    if (row < 0 || row >= static_cast<int>(kRowsPerPattern)) {
      lines.emplace_back();
      continue;
    }
    std::string line = format("%02d", row);
    for (unsigned c = 0; c < static_cast<unsigned>(kStudyVoices); ++c) {
      const TrackerCell* cell = sheet.cell(music.order, static_cast<unsigned>(row), c);
      line += ' ';
      // As wide as a cell's text, so the channels after a missing cell keep their columns.
      line += cell ? cellText(*cell) : std::string("             ");
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

namespace {

// The music's first line: where the player is, to the tick.
void drawMusicHeader(Canvas& canvas, const StudyFrame& frame, const TrackerSheet& sheet, const StudyLayout& layout) {
  const StudyMusic& music = frame.music;
  const StudyRect& m = layout.music;
  const int x = canvas.text(m.x, m.y, "music", kTitle) + 16;
  if (!music.playing || sheet.channels == 0) return;
  // An order past the end of the list is shown as pattern 0 instead of being looked up.
  const unsigned pattern = music.order < sheet.orders.size() ? sheet.orders[music.order] : 0;
  canvas.text(x, m.y,
              format("order %u  pattern %u  row %u  tick %u  speed %u", music.order, pattern, music.row, music.tick,
                     music.speed),
              kInk);
}

// The pattern's rows around the current one, and the order list.
void drawMusic(Canvas& canvas, const StudyFrame& frame, const TrackerSheet& sheet, const StudyLayout& layout) {
  const StudyMusic& music = frame.music;
  if (!music.playing || sheet.channels == 0) {
    canvas.text(layout.tracker.x, layout.tracker.y, "the music has not started", kDim);
    return;
  }
  const StudyRect& t = layout.tracker;
  canvas.fill(t, kPanel);
  // Skips the row number and its space, so the names stand above the cells, which come every 14
  // characters.
  int x = t.x + 3 * kGlyph;
  for (int c = 0; c < kStudyVoices; ++c, x += 14 * kGlyph) canvas.text(x, t.y, format("channel %d", c + 1), kDim);
  const std::vector<std::string> lines = trackerLines(sheet, music);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int y = t.y + kLine * static_cast<int>(i + 1);
    const bool current = static_cast<int>(i) == kTrackerRowsAround;
    if (current) canvas.fill({t.x, y, t.w, kLine}, kMarked);
    canvas.text(t.x, y, lines[i], current ? kAccent : kInk);
  }
  // The order list, the current order marked.
  const StudyRect& o = layout.orders;
  int ox = canvas.text(o.x, o.y, "orders", kDim) + kGlyph, oy = o.y;
  for (std::size_t i = 0; i < sheet.orders.size(); ++i) {
    // Wraps before a number that would stick out, and indents the next line by 7 characters to
    // line up after the word "orders". In 59 columns that makes 17 orders a line; the two lines
    // hold 34, and the rest are not drawn.
    if (ox + 3 * kGlyph > o.x + o.w) {
      ox = o.x + 7 * kGlyph;
      oy += kLine;
      if (oy >= o.y + o.h) break;
    }
    const bool current = i == music.order;
    if (current) canvas.fill({ox - 2, oy, 2 * kGlyph + 4, kLine}, kMarked);
    canvas.text(ox, oy, format("%02u", sheet.orders[i]), current ? kAccent : kDim);
    ox += 3 * kGlyph;
  }
}

void drawScopes(Canvas& canvas, const StudyFrame& frame, const StudyLayout& layout) {
  const StudyMusic& music = frame.music;
  for (int c = 0; c < kStudyVoices; ++c) {
    const StudyVoice& v = music.voices[static_cast<std::size_t>(c)];
    const StudyRect r{layout.scopes.x, layout.scopes.y + c * kScopeHeight, layout.scopes.w, kScopeHeight - 4};
    canvas.fill(r, kPanel);
    canvas.text(r.x + 2, r.y + 2, format("%d", c + 1), kDim);
    // The bar is 36 pixels high at full volume, so a volume of 2048 gives 18.
    const int level = v.sounding ? r.h * v.volume / 4095 : 0;  // on the card's own logarithmic scale
    canvas.fill({r.x + 12, r.y + r.h - level, 6, level}, v.sounding ? kAccent : kDim);
    const int wave = r.x + 22, mid = r.y + r.h / 2;
    int last = mid;
    for (int i = 0; i < kScopePoints; ++i) {
      // The wave swings up to 17 pixels about the middle: a sample of 64 lands 8 above it, one of
      // -128 lands 17 below.
      const int y = mid - v.scope[static_cast<std::size_t>(i)] * (r.h / 2 - 1) / 128;
      // Fills the column from the previous point's height to this one, so steep waves stay joined
      // up.
      for (int yy = std::min(last, y); yy <= std::max(last, y); ++yy)
        canvas.put(wave + 2 * i, yy, v.sounding ? kWave : kDim);
      canvas.put(wave + 2 * i + 1, y, v.sounding ? kWave : kDim);
      last = y;
    }
  }
}

// Where buffer i's picture goes in the panel (empty when there is no room for it).
StudyRect bufferPlace(const StudyFrame& frame, const StudyLayout& layout, std::size_t index) {
  // Repeats the stepping of drawBuffers(), and the two must stay alike: otherwise a picture
  // redrawn by itself would land beside its old place.
  const StudyRect& b = layout.buffers;
  int x = b.x;
  for (std::size_t i = 0; i < frame.buffers.size(); ++i) {
    const StudyBuffer& buffer = frame.buffers[i];
    if (x + buffer.width > b.x + b.w) return {};
    if (i == index) return {x, b.y + 2 * kLine, buffer.width, buffer.height};
    // The wider of picture and name sets the step: a 128-pixel picture with a name of 17 letters
    // takes 136 pixels plus the gap.
    x += std::max(buffer.width, static_cast<int>(buffer.name.size()) * kGlyph) + kGap;
  }
  return {};
}

void drawBuffers(Canvas& canvas, const StudyFrame& frame, const StudyLayout& layout) {
  const StudyRect& b = layout.buffers;
  const char* scene = slotName(frame.slot);
  canvas.text(canvas.text(b.x, b.y, "scene", kTitle) + 16, b.y, scene, kInk);
  int x = b.x;
  if (frame.buffers.empty()) canvas.text(b.x, b.y + kLine, "no buffers of its own", kDim);
  for (const StudyBuffer& buffer : frame.buffers) {
    const int w = std::max(buffer.width, static_cast<int>(buffer.name.size()) * kGlyph);
    // The first picture that does not fit ends the row, even if a narrower one follows.
    if (x + buffer.width > b.x + b.w) break;
    canvas.text(x, b.y + kLine, buffer.name, kDim);
    canvas.picture(x, b.y + 2 * kLine, buffer);
    x += w + kGap;
  }
}

// Maps a show time onto the strip, from its first pixel at 0 to its last at `end`; on a strip 801
// wide, half the show is 400 pixels in. Later times stay on the last pixel, and an `end` of 0
// gives the left edge instead of a division by zero.
int timelineX(const StudyRect& strip, pc::Picos t, pc::Picos end) {
  if (end == 0) return strip.x;
  return strip.x + static_cast<int>(static_cast<unsigned __int128>(std::min(t, end)) * (strip.w - 1) / end);
}

void drawTimelineHeader(Canvas& canvas, const StudyFrame& frame, const StudyLayout& layout) {
  const StudyRect& t = layout.timeline;
  canvas.text(canvas.text(t.x, t.y, "timeline", kTitle) + 16, t.y,
              format("%.3f s  frame %llu  slot %u: %s", toSeconds(frame.instant),
                     static_cast<unsigned long long>(frame.frame), frame.slot, slotName(frame.slot)),
              kInk);
}

// The slots, steps and beats along the show, and the playhead at `playhead`.
void drawTimeline(Canvas& canvas, int playhead, const ShowMap& map, const StudyLayout& layout) {
  const StudyRect& s = layout.strip;
  const pc::Picos end = map.lastFrame;
  for (unsigned slot = 0; slot < kSlotCount; ++slot) {
    const int x0 = timelineX(s, map.slotStart[slot], end);
    // The last slot has no successor to end it, so it runs to the strip's right edge.
    const int x1 = slot + 1 < kSlotCount ? timelineX(s, map.slotStart[slot + 1], end) : s.x + s.w;
    canvas.fill({x0, s.y, std::max(1, x1 - x0), s.h}, slot % 2 ? 0xFF2E3340u : 0xFF262A34u);
    if (x1 - x0 > 2 * kGlyph) canvas.text(x0 + 2, s.y + s.h - kLine, format("%u", slot), kDim);
  }
  // The order decides what stays visible: the taller step marks cover beat marks on the same
  // pixel, and the playhead goes over both.
  for (const std::uint32_t f : map.beatFrames) canvas.fill({timelineX(s, map.frameInstant(f), end), s.y, 1, 4}, kDim);
  for (const std::uint32_t f : map.stepFrames) canvas.fill({timelineX(s, map.frameInstant(f), end), s.y, 1, 12}, kInk);
  // Three pixels wide about the playhead, kept within the strip at its ends.
  canvas.fill({std::clamp(playhead - 1, s.x, s.x + s.w - 3), s.y, 3, s.h + 4}, kAccent);
}

// Adds a value's raw bytes to a panel's key. This suits plain numbers and flags; a struct with
// padding could give different keys for equal values.
template <typename T>
void appendBytes(std::string& key, const T& value) {
  key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// One drawing of the view into an image, against the record of what the image
// holds: each panel is drawn again only when what it shows changed (all of
// them when the layout did), and the places drawn again are reported.
class StudyPainter {
 public:
  StudyPainter(const StudyFrame& frame, const StudyLayout& layout, StudyImage& image, StudyDrawn& last,
               std::vector<StudyRect>* changed)
      : frame_(frame),
        layout_(layout),
        image_(image),
        last_(last),
        changed_(changed),
        all_(startOver()),
        canvas_(image) {}

  void picture();
  void palette(const StudyPointer& pointer);
  void music(const TrackerSheet& sheet);
  void scopes();
  void buffers();
  void timeline(const ShowMap& map);

 private:
  // Clears the image and the record when the layout is not the one drawn; true then.
  bool startOver();
  // Draws a panel again (its place cleared first) unless its key is the one drawn last.
  template <typename Draw>
  void panel(const StudyRect& r, std::string key, std::string& before, Draw&& draw) {
    // The key holds the values that the panel's drawing depends on, so anything new a panel draws
    // must go into its key as well, or the panel will go stale.
    if (!all_ && key == before) return;
    canvas_.fill(r, kBackground);
    draw();
    before = std::move(key);
    // After a fresh start the whole image is already reported, so the panels add nothing.
    if (changed_ && !all_) changed_->push_back(r);
  }

  const StudyFrame& frame_;
  const StudyLayout& layout_;
  StudyImage& image_;
  StudyDrawn& last_;
  std::vector<StudyRect>* changed_;
  // Must stay declared after the references and before the canvas: members are initialised in the
  // order of declaration, and startOver(), which sets this, already uses the references.
  bool all_;
  Canvas canvas_;
};

bool StudyPainter::startOver() {
  if (changed_) changed_->clear();
  // The image is checked as well as the record, so an image of another size starts over even when
  // the record matches the layout. Contents are not compared: the record must always travel with
  // the image it describes.
  if (last_.valid && last_.width == layout_.width && last_.height == layout_.height && last_.scale == layout_.scale &&
      image_.width == layout_.width && image_.height == layout_.height)
    return false;
  image_.width = layout_.width;
  image_.height = layout_.height;
  image_.pixels.assign(static_cast<std::size_t>(image_.width) * image_.height, kBackground);
  last_.palette.clear();
  last_.musicHeader.clear();
  last_.music.clear();
  last_.scopes.clear();
  last_.timelineHeader.clear();
  last_.timeline.clear();
  last_.buffers.clear();
  last_.width = layout_.width;
  last_.height = layout_.height;
  last_.scale = layout_.scale;
  if (changed_) changed_->push_back({0, 0, layout_.width, layout_.height});
  return true;
}

// The picture: the rows that changed (all of them when the colours did).
void StudyPainter::picture() {
  if (layout_.withPicture && !layout_.pictureByHost) {
    // The same pixels look different under a new DAC, so comparing rows is not enough when the
    // colours or the display mode change. The text screen has no rows to compare and is drawn
    // again each time.
    const bool whole = all_ || last_.graphics != frame_.graphics || last_.dac != frame_.dac || !frame_.graphics;
    // Gathers the changed rows into one band: changes in rows 10 and 150 redraw rows 10 to 150.
    // The starting values describe an empty band, which stays empty when nothing changed.
    int first = 200, end = 0;
    for (int y = 0; y < 200; ++y) {
      const std::size_t at = static_cast<std::size_t>(y) * 320;
      if (!whole && std::memcmp(&last_.pixels[at], &frame_.pixels[at], 320) == 0) continue;
      first = std::min(first, y);
      end = y + 1;
    }
    if (end > first) {
      drawPicture(canvas_, frame_, layout_, image_, first, end);
      if (changed_ && !all_)
        changed_->push_back({layout_.picture.x, layout_.picture.y + first * layout_.scale, layout_.picture.w,
                             (end - first) * layout_.scale});
    }
    last_.graphics = frame_.graphics;
    last_.pixels = frame_.pixels;
  }
  // Kept even when the host draws the picture itself, outside the branch above.
  last_.dac = frame_.dac;
}

// The palette and the pixel pointed at.
void StudyPainter::palette(const StudyPointer& pointer) {
  std::string key(reinterpret_cast<const char*>(frame_.dac.data()), frame_.dac.size());
  // The pointed colour is part of the key because the pixel under a resting pointer can change
  // from frame to frame while its coordinates do not.
  appendBytes(key, pointedColour(frame_, layout_, pointer));
  appendBytes(key, pointer.pictureX);
  appendBytes(key, pointer.pictureY);
  const StudyRect& p = layout_.palette;
  panel({p.x, p.y, p.w, layout_.pixelInfo.y + layout_.pixelInfo.h - p.y}, std::move(key), last_.palette, [&] {
    drawPalette(canvas_, frame_, layout_, pointer);
    drawPixel(canvas_, frame_, layout_, pointer);
  });
}

// The player's position, then the pattern and the orders: these only when the row moves.
void StudyPainter::music(const TrackerSheet& sheet) {
  const StudyMusic& m = frame_.music;
  std::string header;
  for (const unsigned v : {unsigned{m.playing}, m.order, m.row, m.tick, m.speed}) appendBytes(header, v);
  panel({layout_.music.x, layout_.music.y, layout_.music.w, kLine}, std::move(header), last_.musicHeader,
        [&] { drawMusicHeader(canvas_, frame_, sheet, layout_); });
  std::string rows;
  for (const unsigned v : {unsigned{m.playing}, m.order, m.row}) appendBytes(rows, v);
  // Only as wide as the tracker, so clearing it leaves the scopes to its right untouched.
  panel({layout_.music.x, layout_.tracker.y, layout_.tracker.w, layout_.music.y + layout_.music.h - layout_.tracker.y},
        std::move(rows), last_.music, [&] { drawMusic(canvas_, frame_, sheet, layout_); });
}

void StudyPainter::scopes() {
  const StudyMusic& m = frame_.music;
  std::string key;
  appendBytes(key, m.playing);
  // The pan position is not drawn, so it stays out of the key and cannot cause a redraw.
  for (const StudyVoice& v : m.voices) {
    appendBytes(key, v.sounding);
    appendBytes(key, v.volume);
    key.append(reinterpret_cast<const char*>(v.scope.data()), v.scope.size());
  }
  panel(layout_.scopes, std::move(key), last_.scopes, [&] { drawScopes(canvas_, frame_, layout_); });
}

// The scene's buffers: the whole panel when the scene or its buffers' names
// and sizes change, otherwise only the pictures that changed.
void StudyPainter::buffers() {
  // The counts are compared first, since std::equal reads as many new buffers as there were old
  // ones.
  const bool sameNames = last_.buffers.size() == frame_.buffers.size() &&
                         std::equal(last_.buffers.begin(), last_.buffers.end(), frame_.buffers.begin(),
                                    [](const StudyBuffer& a, const StudyBuffer& b) {
                                      return a.name == b.name && a.width == b.width && a.height == b.height;
                                    });
  if (all_ || last_.slot != frame_.slot || !sameNames) {
    canvas_.fill(layout_.buffers, kBackground);
    drawBuffers(canvas_, frame_, layout_);
    last_.slot = frame_.slot;
    last_.buffers = frame_.buffers;
    if (changed_ && !all_) changed_->push_back(layout_.buffers);
    return;
  }
  for (std::size_t i = 0; i < frame_.buffers.size(); ++i) {
    if (frame_.buffers[i].pixels == last_.buffers[i].pixels) continue;
    const StudyRect at = bufferPlace(frame_, layout_, i);
    // There was no room for this buffer, so it is not on the image and there is nothing to update.
    if (at.w == 0) continue;
    canvas_.picture(at.x, at.y, frame_.buffers[i]);
    last_.buffers[i].pixels = frame_.buffers[i].pixels;
    // A full redraw has returned above, so the place is always worth reporting here.
    if (changed_) changed_->push_back(at);
  }
}

// The frame's time, then the strip: this only when the playhead moves to another pixel.
void StudyPainter::timeline(const ShowMap& map) {
  std::string header;
  appendBytes(header, frame_.frame);
  appendBytes(header, frame_.instant);
  const StudyRect& t = layout_.timeline;
  panel({t.x, t.y, t.w, kLine}, std::move(header), last_.timelineHeader,
        [&] { drawTimelineHeader(canvas_, frame_, layout_); });
  const int playhead = timelineX(layout_.strip, frame_.instant, map.lastFrame);
  // The playhead's pixel is enough of a key because the slots, beats and steps come from the
  // view's one map. A record must therefore not be shared between views with different maps.
  std::string strip;
  appendBytes(strip, playhead);
  panel({t.x, t.y + kLine, t.w, t.h - kLine}, std::move(strip), last_.timeline,
        [&] { drawTimeline(canvas_, playhead, map, layout_); });
}

}  // namespace

// The module is unpacked once, here. The sheet holds values and not views of the bytes, so the
// module need not outlive this call.
StudyView::StudyView(const ShowMap& map, std::span<const std::uint8_t> module)
    : map_(map), sheet_(readTrackerSheet(module)) {}

// Brings the image up to date with the frame. Given a record, it repaints only what differs from
// it, so the caller must pass the same record with the same image each time; without one, a fresh
// record serves for this call alone. The list of changed places, if given, is emptied first and
// then holds just this call's rectangles.
void StudyView::render(const StudyFrame& frame, const StudyLayout& layout, const StudyPointer& pointer,
                       StudyImage& image, StudyDrawn* drawn, std::vector<StudyRect>* changed) const {
  // (On the heap: the record holds a whole frame, too much for a small stack.)
  std::unique_ptr<StudyDrawn> scratch = drawn ? nullptr : std::make_unique<StudyDrawn>();
  StudyDrawn& last = drawn ? *drawn : *scratch;
  StudyPainter painter(frame, layout, image, last, changed);
  painter.picture();
  painter.palette(pointer);
  painter.music(sheet_);
  painter.scopes();
  painter.buffers();
  painter.timeline(map_);
  last.valid = true;
}

// Tests the panels one after another and fills in only the fields that belong to the one found. A
// point outside them all, or on a tracker line without a row, keeps the result's starting kind.
StudyHit StudyView::hit(const StudyFrame& frame, const StudyLayout& layout, int x, int y) const {
  StudyHit h;
  if (layout.withPicture && layout.picture.contains(x, y)) {
    h.kind = StudyHit::Kind::Picture;
    // Undoes the scaling: at scale 3, a point 100 pixels into the picture is pixel 33.
    h.x = (x - layout.picture.x) / layout.scale;
    h.y = (y - layout.picture.y) / layout.scale;
  } else if (layout.swatches.contains(x, y)) {
    h.kind = StudyHit::Kind::Colour;
    h.index = static_cast<unsigned>((y - layout.swatches.y) / kSwatch * 16 + (x - layout.swatches.x) / kSwatch);
  } else if (layout.tracker.contains(x, y) && frame.music.playing) {
    const int line = (y - layout.tracker.y) / kLine - 1;  // the first line names the channels
    // The inverse of how trackerLines() lays the rows out: the middle line is the current row, the
    // line above it one row less. Near the pattern's ends this can fall outside the pattern, which
    // the next check catches.
    const int row = static_cast<int>(frame.music.row) + line - kTrackerRowsAround;
    if (line >= 0 && row >= 0 && row < static_cast<int>(kRowsPerPattern)) {
      h.kind = StudyHit::Kind::Row;
      h.index = static_cast<unsigned>(row);
      h.seekTo = rowInstant(frame.music, h.index);
    }
  } else if (layout.strip.contains(x, y) && map_.lastFrame > 0) {
    h.kind = StudyHit::Kind::Timeline;
    // The reverse of timelineX(): the strip's first pixel is time 0 and its last is the last
    // frame. A strip one pixel wide divides by 1 instead of 0.
    h.seekTo = static_cast<pc::Picos>(static_cast<unsigned __int128>(x - layout.strip.x) * map_.lastFrame /
                                      std::max(1, layout.strip.w - 1));
  }
  return h;
}

StudyPane::StudyPane(const ShowMap& map, std::span<const std::uint8_t> module, bool withPicture, bool pictureByHost)
    : view_(map, module), layout_(StudyLayout::make(1, withPicture)) {
  layout_.pictureByHost = pictureByHost;
}

void StudyPane::show(std::shared_ptr<const StudyFrame> frame) {
  // A host may fill the same record again for a later frame.
  if (frame == frame_ && (!frame || (frame->frame == shownFrame_ && frame->buffers.size() == shownBuffers_))) return;
  frame_ = std::move(frame);
  // The number and buffer count are kept apart from the record, because a record that is filled
  // again would otherwise only be compared with itself and look unchanged.
  shownFrame_ = frame_ ? frame_->frame : 0;
  shownBuffers_ = frame_ ? frame_->buffers.size() : 0;
  changed_ = true;
}

void StudyPane::fit(int width, int height) { setScale(StudyLayout::fittingScale(width, height, layout_.withPicture)); }

void StudyPane::setScale(int scale) {
  // Leaving an equal scale alone lets a host call fit() as often as it likes without causing
  // redraws.
  if (scale == layout_.scale) return;
  // make() does not take this flag, so it has to be carried over to the new layout by hand.
  const bool byHost = layout_.pictureByHost;
  layout_ = StudyLayout::make(scale, layout_.withPicture);
  layout_.pictureByHost = byHost;
  changed_ = true;
}

// Stores the pointer in layout coordinates and, when it is over the picture, in picture
// coordinates too. That second step needs a frame; without one just the layout position is kept. A
// pointer that has not moved causes no redraw.
void StudyPane::pointAt(int x, int y) {
  StudyPointer p;
  p.layoutX = x;
  p.layoutY = y;
  if (frame_) {
    const StudyHit h = view_.hit(*frame_, layout_, x, y);
    if (h.kind == StudyHit::Kind::Picture) {
      p.pictureX = h.x;
      p.pictureY = h.y;
    }
  }
  if (p.layoutX == pointer_.layoutX && p.layoutY == pointer_.layoutY && p.pictureX == pointer_.pictureX &&
      p.pictureY == pointer_.pictureY)
    return;
  pointer_ = p;
  changed_ = true;
}

void StudyPane::pointAtPicture(int x, int y) {
  // The layout position is checked as well: after pointAt() it must be cleared even if the picture
  // pixel is the same, or a swatch could still count as pointed at.
  if (x == pointer_.pictureX && y == pointer_.pictureY && pointer_.layoutX < 0) return;
  pointer_ = StudyPointer{};
  // Coordinates outside the picture leave the fresh pointer, which points at nothing.
  if (x >= 0 && y >= 0 && x < 320 && y < 200) {
    pointer_.pictureX = x;
    pointer_.pictureY = y;
  }
  changed_ = true;
}

// Gives the time to seek to for a click on a tracker row or the timeline, and nothing for other
// places or before the first frame. The caller does the seeking.
std::optional<pc::Picos> StudyPane::click(int x, int y) const {
  if (!frame_) return std::nullopt;
  const StudyHit h = view_.hit(*frame_, layout_, x, y);
  if (h.kind == StudyHit::Kind::Row || h.kind == StudyHit::Kind::Timeline) return h.seekTo;
  return std::nullopt;
}

// Renders only if something changed since the last time and a frame is there; changes made before
// the first frame wait for it. True means that render() ran and that the list of changed places is
// new, though it may be empty if the panels turned out the same.
bool StudyPane::redraw() {
  if (!changed_ || !frame_) return false;
  view_.render(*frame_, layout_, pointer_, image_, &drawn_, &changedRects_);
  changed_ = false;
  return true;
}

}  // namespace retrace::watch
