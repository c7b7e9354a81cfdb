#include "gfx/random.h"

namespace retrace {

namespace {

// Adds the low byte of y into byte 1 of x, without carrying out of that byte.
std::uint32_t addIntoByte1(std::uint32_t x, std::uint32_t y) {
  const std::uint32_t byte1 = ((x >> 8) + (y & 0xFF)) & 0xFF;
  return (x & 0xFFFF00FFu) | (byte1 << 8);
}

}  // namespace

std::uint32_t nextRandom(RandomGenerator& generator, std::uint32_t range) {
  const std::uint32_t s = generator.randomState;
  const std::uint32_t h = s >> 16;
  const std::uint64_t product = std::uint64_t{s} * RANDOM_MULTIPLIER;
  std::uint32_t lo = static_cast<std::uint32_t>(product);
  std::uint32_t hi = static_cast<std::uint32_t>(product >> 32);

  std::uint32_t c = s << 3;
  c = addIntoByte1(c, c);
  hi = hi + c + h;
  const std::uint32_t h4 = h << 2;
  hi = hi + h4;
  hi = addIntoByte1(hi, h4);
  const std::uint32_t h7 = h4 << 5;
  hi = addIntoByte1(hi, h7);
  lo += 1;  // lo's low 16 bits are zero: no carry into hi
  generator.randomState = hi;

  const std::uint64_t t = (std::uint64_t{lo} * range) >> 32;
  const std::uint32_t result = static_cast<std::uint32_t>((std::uint64_t{hi} * range + t) >> 32);
  generator.lastResult = result;
  return result;
}

}  // namespace retrace
