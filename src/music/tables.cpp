// The fixed tables of the music engine.
#include <array>
#include <cstdint>

#include "music/engine.h"

namespace retrace::music {
namespace {

// Octaves 0 to 4 are octave4 shifted left, up to 1712 << 4 = 27392, which still fits 16 bits. The
// higher ones are listed because their rounding follows no shift: 113 in octave 7 is followed by
// 57, where a shift gives 56.
constexpr std::array<std::uint16_t, 120> makePeriodTable() {
  constexpr std::uint16_t octave4[12] = {1712, 1616, 1525, 1440, 1357, 1281, 1209, 1141, 1077, 1017, 961, 907};
  constexpr std::uint16_t upper[5][12] = {
      {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453},
      {428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226},
      {214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113},
      {107, 101, 95, 90, 85, 80, 76, 71, 67, 64, 60, 57},
      {54, 51, 48, 45, 43, 40, 38, 36, 34, 32, 30, 28},
  };
  std::array<std::uint16_t, 120> table{};
  for (int octave = 0; octave < 5; ++octave)
    for (int s = 0; s < 12; ++s) table[octave * 12 + s] = static_cast<std::uint16_t>(octave4[s] << (4 - octave));
  for (int octave = 5; octave < 10; ++octave)
    for (int s = 0; s < 12; ++s) table[octave * 12 + s] = upper[octave - 5][s];
  return table;
}

constexpr std::array<std::uint8_t, 65> makeVolumeTable() {
  std::array<std::uint8_t, 65> table{};
  // Volume 64 needs the cap: 4 * 64 = 256 would wrap to 0 in a byte. 63 gives 252.
  for (int v = 0; v <= 64; ++v) table[v] = static_cast<std::uint8_t>(4 * v < 255 ? 4 * v : 255);
  return table;
}

constexpr std::array<std::int16_t, 64> makeVibratoSine() {
  constexpr std::int16_t quarter[17] = {0, 24, 49, 74, 97, 120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253, 256};
  std::array<std::int16_t, 64> table{};
  for (int i = 0; i <= 16; ++i) table[i] = quarter[i];
  // Mirrored around the peak at 16, so entry 17 equals entry 15 (253); the second half is the
  // first negated.
  for (int i = 1; i <= 15; ++i) table[32 - i] = table[i];
  for (int i = 0; i < 32; ++i) table[32 + i] = static_cast<std::int16_t>(-table[i]);
  return table;
}

// Logarithmic, 256 steps to a doubling: k is the position of v's top bit, and the bits below it
// interpolate linearly. For v = 5, k = 2 and p = 4, giving 9 * 256 + 64 = 2368. Zero has no top
// bit, so it is set apart.
constexpr std::array<std::uint16_t, 256> makeCardVolumeTable() {
  std::array<std::uint16_t, 256> table{};
  table[0] = 512;
  for (std::uint32_t v = 1; v < 256; ++v) {
    std::uint32_t k = 0;
    while ((2u << k) <= v) ++k;
    const std::uint32_t p = 1u << k;
    table[v] = static_cast<std::uint16_t>((7 + k) * 256 + (v - p) * 256 / p);
  }
  return table;
}

}  // namespace

const std::array<std::uint16_t, 120> periodTable = makePeriodTable();
const std::array<std::uint8_t, 65> volumeTable = makeVolumeTable();
const std::array<std::int16_t, 64> vibratoSine = makeVibratoSine();
const std::array<std::uint16_t, 256> cardVolumeTable = makeCardVolumeTable();

// 0x4B gives 12 * 4 + 11 = 59. Octaves 0 to 9 stay inside periodTable.
std::uint8_t noteIndexFor(std::uint8_t noteByte) {
  const std::uint8_t semitone = noteByte & 15;
  if (semitone > 11) return 0;
  return static_cast<std::uint8_t>(12 * (noteByte >> 4) + semitone);
}

}  // namespace retrace::music
