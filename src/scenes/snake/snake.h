// The snake chasing targets while text appears on the beat.
#pragma once

#include <array>
#include <cstdint>

namespace retrace {

struct Demo;

struct SnakeState {
  std::array<std::uint8_t, 3> snakePhaseFlags{};
};

void setUpSnake(Demo& demo);
void snakeStep(Demo& demo);
void pushHistory(Demo& demo);
void renderSnakeFrame(Demo& demo);

}  // namespace retrace
