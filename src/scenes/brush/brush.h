// The brush sketches over flickering static.
#pragma once

#include <cstdint>

#include "gfx/pictures.h"
#include "scenes/scene_context.h"

namespace retrace {

inline constexpr std::uint32_t kCanvasWidth = 320;
inline constexpr std::uint32_t kCanvasHeight = 200;
inline constexpr std::uint32_t kCanvasBytes = kCanvasWidth * kCanvasHeight;

// The canvas (64000 bytes, 320 a row) is kept by the core: the closing scene draws on it too.
struct BrushState {
  Palette noisePalette{};  // grey ramp 0..31, black above
  // The current dot path: its record (count, then 4-byte entries) and how many
  // entries of it are really there (the count, cut to the record's length).
  const std::uint8_t* currentPath = nullptr;
  std::uint32_t pathCount = 0;
  std::uint32_t pathColumnOffset = 0;
  std::uint32_t pathRowOffset = 0;
  std::uint8_t dotPathSelector = 1;  // next path, 1..3
  std::uint8_t brushShift = 0;       // the chosen path's speed: progress grows by ticks >> brushShift
  std::uint32_t noiseSumStart = 20;  // running-sum start of every noise update
};

// What the driver hands each frame's stroke: the colour and progress it
// computes and the frame's jitter of the path.
struct BrushStroke {
  std::uint8_t colour = 0;
  std::uint32_t progress = 0;  // how many path entries are drawn
  std::uint32_t jitterX = 0;
  std::uint32_t jitterY = 0;
};

// Start-up: allocates the canvas and fills it with static; the noise palette.
void generateBrushCanvas(BrushState& brush, SceneContext& context, std::uint8_t*& canvas);
void selectDotPath(BrushState& brush);
void updateNoise(const BrushState& brush, std::uint8_t* canvas);
void drawStroke(const BrushState& brush, std::uint8_t* canvas, const BrushStroke& stroke);
void stampBrush(std::uint8_t* canvas, std::uint32_t row, std::uint32_t column, std::uint8_t colour);
// Shows the canvas's top-left 312x156 in the scene window after the retrace.
void presentCanvas(SceneContext& context, const std::uint8_t* canvas);
const std::uint8_t* noisePalette(const BrushState& brush);  // 768 bytes

// Makes a dot-path record the current path (entries beyond the record's
// length are not counted), with its placement.
void useDotPath(BrushState& brush, const std::uint8_t* record, std::uint32_t recordBytes, std::uint32_t columnOffset,
                std::uint32_t rowOffset);

}  // namespace retrace
