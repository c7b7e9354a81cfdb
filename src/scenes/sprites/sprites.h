// The pulsing words over a three-window interference.
#pragma once

#include <array>
#include <cstdint>

#include "scenes/scene_context.h"

namespace retrace {

inline constexpr std::uint32_t kWordWidth = 145;
inline constexpr std::uint32_t kWordHeight = 40;
inline constexpr std::uint32_t kWordBytes = kWordWidth * kWordHeight;
inline constexpr std::uint8_t kWordInk = 253;
inline constexpr std::uint32_t kSpriteWorkWidth = 312;  // work buffer pitch
inline constexpr std::uint32_t kSpriteWorkHeight = 160;
inline constexpr std::uint32_t kTonePaletteBytes = 21;

// Word images in their stored order.
enum WordIndex : int { kBottomRightWord = 0, kTopLeftWord = 1, kCentreWord = 2 };

struct SpriteState {
  std::uint8_t toneCounter = 0;  // 0..2, advances at every showing
  // The chosen TonePalette, padded with black to a whole palette and three
  // bytes more, so a fade may read it from its first or its second colour on.
  std::array<std::uint8_t, 771> selectedTones{};
  // Column and row offsets of the three windows, from the previous frame.
  std::array<std::int32_t, 3> windowColumnOffset{};
  std::array<std::int32_t, 3> windowRowOffset{};
  std::int32_t wordWidth = 60;   // W, 60..100
  std::int32_t wordHeight = 20;  // H, 20..53
};

void selectTones(SpriteState& sprites);
// One frame over the twin scene's current pattern (null: a black background),
// composed in work (the scratch block).
void renderSpriteFrame(SpriteState& sprites, SceneContext& context, const std::uint8_t* pattern, std::uint8_t* work);
// The selected tone palette as a fade target: at least 771 readable bytes
// (the second rotation scene reads it from its second colour on).
const std::uint8_t* selectedTones(const SpriteState& sprites);

// Composes the background of three pattern windows into work (312x160).
void composeSpriteBackground(const SpriteState& sprites, const std::uint8_t* pattern, std::uint8_t* work);
// Word size for tick t: W = 60 + |nearest(40 sin)|, H = 20 + |nearest(33 sin)|.
void spriteWordSize(std::uint32_t t, std::int32_t& width, std::int32_t& height);
// Draws the ink (253) of a 145x40 word image scaled to width x height at (left, top) of work.
void drawScaledWord(std::uint8_t* work, const std::uint8_t* image, std::int32_t left, std::int32_t top,
                    std::int32_t width, std::int32_t height);

}  // namespace retrace
