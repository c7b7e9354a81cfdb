// The one deterministic generator every picture and every jitter draws from.
#pragma once

#include <cstdint>

namespace retrace {

struct RandomGenerator {
  std::uint32_t randomState = 0x0037A0C4;
  std::uint32_t lastResult = 0;  // the last result, for callers that read it after the call
};

inline constexpr std::uint32_t RANDOM_MULTIPLIER = 0x84050000u;

// A value in 0 .. range - 1 (0 for range 0 and 1); advances the state once.
std::uint32_t nextRandom(RandomGenerator& generator, std::uint32_t range);

}  // namespace retrace
