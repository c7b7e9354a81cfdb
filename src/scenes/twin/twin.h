// The twin windows over a generated pattern.
#pragma once

#include <array>
#include <cstdint>

#include "gfx/lines.h"
#include "scenes/scene_context.h"

namespace retrace {

struct TwinState;

inline constexpr std::uint32_t kTwinImageSide = 512;
inline constexpr std::uint32_t kSunburstBytes = 512 * 513;  // with its spare row
inline constexpr std::uint32_t kRingsBytes = 512 * 512;
inline constexpr std::uint32_t kTwinWorkPitch = 640;
inline constexpr std::uint32_t kTwinWorkClear = 307200;

// Composes the two windows of the current image into work (pitch 640).
using CombineRoutine = void (*)(const TwinState& twin, std::uint8_t* work);

struct TwinState {
  std::uint8_t* sunburstImage = nullptr;  // 512x512 of 0, 1, 2, then one spare row
  std::uint8_t* ringsImage = nullptr;     // 512x512 of 1, 2
  const std::uint8_t* currentImage = nullptr;
  std::array<std::uint8_t, 768> twinPalette{};  // fade target; entries 0..5 set at start-up
  std::int32_t rowPeriod = 0;
  std::int32_t rowAmplitude = 0;
  std::int32_t columnPeriod = 0;
  std::int32_t columnAmplitude = 0;
  std::int32_t jitterRange = 0;
  std::uint8_t twinParamToggle = 1;
  std::uint8_t twinRendererToggle = 0;
  CombineRoutine combineRoutine = nullptr;
  std::int32_t windowARow = 0;
  std::int32_t windowAColumn = 0;
  std::int32_t windowBRow = 0;
  std::int32_t windowBColumn = 0;
  bool windowsPlaced = false;  // cleared by each selection: the first frame places them afresh
};

// Start-up: both patterns, drawn with the line request, and the cleared work
// area at the start of the scratch block.
void generateTwinImages(TwinState& twin, SceneContext& context, LineRequest& line, std::uint8_t* scratchBlock);
void selectTwinVariant(TwinState& twin);
// One frame, composed in work (the scratch block, pitch 640).
void renderTwinFrame(TwinState& twin, SceneContext& context, std::uint8_t* work);
void combineStraight(const TwinState& twin, std::uint8_t* work);
void combineMirrored(const TwinState& twin, std::uint8_t* work);
const std::uint8_t* twinPalette(const TwinState& twin);  // 768 bytes

}  // namespace retrace
