// The pulsing sprites: three word images that grow and shrink together over
// the sum of three drifting windows of the twin scene's pattern.
#include "scenes/sprites/sprites.h"

#include <cstdlib>
#include <cstring>

#include "assets/assets.h"
#include "gfx/arithmetic.h"
#include "scenes/scene_window.h"

namespace retrace {
namespace {

constexpr std::uint32_t kPatternPitch = 512;
// The window's resting corner. With the amplitudes below, its first row stays within 106..246 and
// its first column within 40..160; larger waves must still keep the whole window inside the
// pattern.
constexpr std::int32_t kWindowTop = 176;
constexpr std::int32_t kWindowLeft = 100;

struct Wave {
  double amplitude;
  double divisor;
};
// Column and row waves of windows 1, 2, 3.
constexpr Wave kColumnWaves[3] = {{30, 60}, {40, 70}, {60, 90}};
constexpr Wave kRowWaves[3] = {{20, 50}, {50, 80}, {70, 100}};

// Rounds amplitude x sin(pi t / divisor), so a full swing takes 2 x divisor ticks: window 1's
// columns repeat every 120 ticks, its rows every 100.
std::int32_t wave(double amplitude, double divisor, std::uint32_t t) { return roundedSine(amplitude, t, divisor); }

}  // namespace

// Counter values 0, 1, 2 pick sets 2, 1, 0, and the counter moves on after the copy, so calls
// cycle through the three. Bytes past kTonePaletteBytes stay zero.
void selectTones(SpriteState& s) {
  static constexpr int kSetOfCounter[3] = {2, 1, 0};  // green, violet, rose
  const assets::Bytes sets = assets::tonePalettes();
  const std::size_t start = static_cast<std::size_t>(kSetOfCounter[s.toneCounter % 3]) * kTonePaletteBytes;
  s.selectedTones.fill(0);
  std::memcpy(s.selectedTones.data(), sets.data() + start, kTonePaletteBytes);
  s.toneCounter = static_cast<std::uint8_t>((s.toneCounter + 1) % 3);
}

const std::uint8_t* selectedTones(const SpriteState& sprites) { return sprites.selectedTones.data(); }

void composeSpriteBackground(const SpriteState& sprites, const std::uint8_t* pattern, std::uint8_t* work) {
  const std::uint8_t* windows[3];
  for (int k = 0; k < 3; ++k)
    windows[k] = pattern + static_cast<std::ptrdiff_t>(kWindowTop + sprites.windowRowOffset[k]) * kPatternPitch +
                 (kWindowLeft + sprites.windowColumnOffset[k]);
  for (std::uint32_t r = 0; r < kSpriteWorkHeight; ++r) {
    std::uint8_t* out = work + r * kSpriteWorkWidth;
    const std::size_t rowStart = std::size_t{r} * kPatternPitch;
    // Whole groups of eight are written, so the width must be a multiple of 8 or the last group
    // would run past the row.
    for (std::uint32_t c = 0; c < kSpriteWorkWidth; c += 8) {
      std::int64_t a, b, d;
      // A window can start at any column, so memcpy does the loads without needing aligned
      // addresses.
      std::memcpy(&a, windows[0] + rowStart + c, 8);
      std::memcpy(&b, windows[1] + rowStart + c, 8);
      std::memcpy(&d, windows[2] + rowStart + c, 8);
      const std::int64_t sum = addEightBytes(addEightBytes(a, b), d);
      std::memcpy(out + c, &sum, 8);
    }
  }
}

// Both sizes swing in step and repeat every 66 ticks: 60x20 at t = 0, 100x53 at t = 33.
void spriteWordSize(std::uint32_t t, std::int32_t& width, std::int32_t& height) {
  width = 60 + std::abs(wave(40, 66, t));
  height = 20 + std::abs(wave(33, 66, t));
}

// Nothing is clipped: the caller keeps the word inside the work image, and width must not exceed
// kWordWidth, the size of the column table.
void drawScaledWord(std::uint8_t* work, const std::uint8_t* image, std::int32_t left, std::int32_t top,
                    std::int32_t width, std::int32_t height) {
  std::int32_t sourceColumn[kWordWidth];
  // Division rounds down, so the last column still reads inside the image; at width 60, column 30
  // reads the middle source column. The table spares a division per pixel.
  for (std::int32_t c = 0; c < width; ++c) sourceColumn[c] = static_cast<std::int32_t>(kWordWidth) * c / width;
  for (std::int32_t r = 0; r < height; ++r) {
    const std::uint8_t* source = image + static_cast<std::int32_t>(kWordHeight) * r / height * kWordWidth;
    std::uint8_t* out = work + (top + r) * static_cast<std::int32_t>(kSpriteWorkWidth) + left;
    for (std::int32_t c = 0; c < width; ++c)
      if (source[sourceColumn[c]] == kWordInk) out[c] = kWordInk;
  }
}

void renderSpriteFrame(SpriteState& s, SceneContext& context, const std::uint8_t* pattern, std::uint8_t* work) {
  // Background from the offsets the previous frame left.
  if (pattern != nullptr)
    composeSpriteBackground(s, pattern, work);
  else
    std::memset(work, 0, kSpriteWorkWidth * kSpriteWorkHeight);

  // The six offsets and the word size each read the clock afresh.
  const DemoClock& clock = context.clock;
  for (int k = 0; k < 3; ++k) {
    s.windowColumnOffset[k] = wave(kColumnWaves[k].amplitude, kColumnWaves[k].divisor, clock.now());
    s.windowRowOffset[k] = wave(kRowWaves[k].amplitude, kRowWaves[k].divisor, clock.now());
  }
  spriteWordSize(clock.now(), s.wordWidth, s.wordHeight);
  // One size serves all three words, which keeps them pulsing together.
  const std::int32_t w = s.wordWidth, h = s.wordHeight;

  const auto word = [&](int index, std::int32_t left, std::int32_t top) {
    drawScaledWord(work, assets::wordImage(index).data(), left, top, w, h);
  };
  word(kCentreWord, (312 - w) / 2, (160 - h) / 2);
  word(kTopLeftWord, 8, 2);
  // The lower right corner stays fixed, so this word grows up and to the left: its corner starts
  // at 245, 140 when smallest and 205, 107 when largest.
  word(kBottomRightWord, 305 - w, 160 - h);

  presentWindow(context, work, kSpriteWorkWidth);
}

}  // namespace retrace
