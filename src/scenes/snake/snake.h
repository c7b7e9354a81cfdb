// The snake chasing targets while text appears on the beat.
#pragma once

#include <array>
#include <cstdint>

#include "scenes/scene_context.h"

namespace retrace {

inline constexpr std::uint32_t kSnakeFrameWidth = 312;  // frame pitch
inline constexpr std::uint32_t kSnakeFrameHeight = 160;
inline constexpr std::uint32_t kSnakeFrameBytes = kSnakeFrameWidth * kSnakeFrameHeight;  // 49920
inline constexpr std::uint32_t kSnakeLength = 10;

// Directions: 0 none, 1 towards larger values, 2 towards smaller ones.
struct SnakeCell {
  std::uint16_t row = 0;
  std::uint16_t column = 0;
};

struct SnakeState {
  std::uint32_t x = 0;  // head column
  std::uint32_t y = 0;  // head row
  std::uint8_t horizontalDirection = 0;
  std::uint8_t verticalDirection = 1;
  std::uint32_t tx = 10;  // target column
  std::uint32_t ty = 10;  // target row
  std::uint8_t historyCount = 0;
  std::array<SnakeCell, kSnakeLength> bodyHistory{};  // oldest first
  std::uint8_t bodyColour = 1;
  std::uint8_t targetColour = 2;
  std::uint8_t textColour = 3;
  std::array<std::uint8_t, 3> snakePhaseFlags{};  // one per text group; cleared before the scene
  std::uint8_t* frame = nullptr;                  // the first 49920 bytes of the BackBuffer, pitch 312
};

// Start-up: the frame is the back buffer's first 49920 bytes, cleared.
void setUpSnake(SnakeState& snake, SceneContext& context);
void newTarget(SnakeState& snake, RandomGenerator& random);
void snakeStep(SnakeState& snake, RandomGenerator& random);
void pushHistory(SnakeState& snake);
void renderSnakeFrame(SnakeState& snake, SceneContext& context);

// Draws text group 0..2 for this frame (phase flag and beat reset on its first
// frame, one more line per beat); returns how many lines it drew.
unsigned drawSnakeText(SnakeState& snake, SceneContext& context, unsigned group);

}  // namespace retrace
