// The number rules every picture shares: real values become integers by
// nearest-with-halves-to-even, animated quantities are rounded sines of the
// tick count, and eight bytes are added as one signed 64-bit number.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace retrace {

// The nearest integer, halves to the even neighbour (the default rounding mode).
inline std::int32_t nearest(double v) { return static_cast<std::int32_t>(std::nearbyint(v)); }

// nearest(amplitude x sin(pi x t / divisor)).
inline std::int32_t roundedSine(double amplitude, double t, double divisor) {
  return nearest(amplitude * std::sin(std::numbers::pi * t / divisor));
}

// Eight bytes as one signed little-endian number: a carry out of a byte passes
// into the next, and a sum out of range stores only the top bit, as the
// eight-byte adder of the original machine does.
inline std::int64_t addEightBytes(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<std::int64_t>::min();
  return sum;
}

}  // namespace retrace
