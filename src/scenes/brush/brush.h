// The brush sketches over flickering static.
#pragma once

#include <cstdint>

#include "core/fades.h"

namespace retrace {

struct Demo;

inline constexpr std::uint32_t kCanvasWidth = 320;
inline constexpr std::uint32_t kCanvasHeight = 200;
inline constexpr std::uint32_t kCanvasBytes = kCanvasWidth * kCanvasHeight;

struct BrushState {
  std::uint8_t* brushCanvas = nullptr;  // 64000 bytes, 320 per row; the closing scene draws on it too
  Palette noisePalette{};               // grey ramp 0..31, black above
  // The current dot path: its record (count, then 4-byte entries) and how many
  // entries of it are really there (the count, cut to the record's length).
  const std::uint8_t* currentPath = nullptr;
  std::uint32_t pathCount = 0;
  std::uint32_t pathColumnOffset = 0;
  std::uint32_t pathRowOffset = 0;
  std::uint8_t dotPathSelector = 1;  // next path, 1..3
  std::uint32_t noiseSumStart = 20;  // running-sum start of every noise update
};

void generateBrushCanvas(Demo& demo);
void selectDotPath(Demo& demo);
void updateNoise(Demo& demo);
void drawStroke(Demo& demo);
void stampBrush(Demo& demo, std::uint32_t row, std::uint32_t column);
void presentCanvas(Demo& demo);
const std::uint8_t* noisePalette(const Demo& demo);  // 768 bytes

// Makes a dot-path record the current path (entries beyond the record's
// length are not counted), with its placement.
void useDotPath(Demo& demo, const std::uint8_t* record, std::uint32_t recordBytes, std::uint32_t columnOffset,
                std::uint32_t rowOffset);

}  // namespace retrace
