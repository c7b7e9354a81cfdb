// The light over three reliefs: relief generation at start-up and the frame.
#pragma once

#include <array>
#include <cstdint>

#include "gfx/lines.h"
#include "scenes/scene_context.h"

namespace retrace {

inline constexpr std::uint32_t kReliefWidth = 320;
inline constexpr std::uint32_t kReliefHeight = 200;
inline constexpr std::uint32_t kReliefBytes = kReliefWidth * kReliefHeight;
inline constexpr std::uint32_t kLargeGlyphRecord = 1331;
inline constexpr std::uint32_t kLargeGlyphRows = 38;
inline constexpr std::uint8_t kLargeGlyphClear = 254;

// A pair of 320x200 images: base colour per pixel (0..3) and surface height.
struct ReliefSet {
  std::uint8_t* tintMap = nullptr;
  std::uint8_t* heightMap = nullptr;
};

namespace detail {
constexpr std::array<std::uint8_t, 1024> whiteLightPalette() {
  std::array<std::uint8_t, 1024> p{};
  for (auto& b : p) b = 63;
  return p;
}
}  // namespace detail

struct LightState {
  std::uint32_t lightLimit = 31;  // top brightness level of the frame
  std::uint8_t lightShift = 0;    // 2 for the first showing, 3 after (set by the sequence)
  std::uint8_t reliefSelector = 3;
  ReliefSet gridRelief;
  ReliefSet sunkenWordsRelief;
  ReliefSet raisedWordsRelief;
  ReliefSet currentRelief;
  std::int32_t lightRow = 0;
  std::int32_t lightColumn = 0;
  std::uint8_t* outputBuffer = nullptr;  // the BackBuffer, 320 bytes per row
  // 32 levels of the four base colours (entry 4*level + tint), white beyond.
  std::array<std::uint8_t, 1024> lightPaletteBytes = detail::whiteLightPalette();
};

inline constexpr std::array<std::array<std::uint8_t, 3>, 4> lightBaseColours{
    {{40, 20, 10}, {13, 40, 13}, {40, 13, 13}, {13, 13, 40}}};

// Start-up: the three reliefs, the light ramp, and the back buffer taken as the output.
void generateReliefs(LightState& light, SceneContext& context, LineRequest& line, FillRequest& fill);
// The steps of the grid's tints: the wavy lines and the border in colour 15 on
// 255, the cells filled row by row in four colours, the lines taken away.
void drawGridLines(LineRequest& line, std::uint8_t* tint);
void colourGridCells(FillRequest& fill, std::uint8_t* tint);
void removeGridLines(std::uint8_t* tint);
// In-place four-neighbour average of a 320x200 image.
void blurRelief(std::uint8_t* image);
// Writes a large-glyph string left-aligned; returns the position past its terminator.
const std::uint8_t* stampGlyphs(const std::uint8_t* string, std::uint32_t left, std::uint32_t top, std::uint8_t ink,
                                std::uint8_t* image);
// Writes a small-glyph string centred on centre; returns the position past its terminator.
const std::uint8_t* stampCentredGlyphs(const std::uint8_t* string, std::uint32_t centre, std::uint32_t top,
                                       std::uint8_t ink, std::uint8_t* image);
void buildLightRamp(LightState& light, std::uint32_t top);

void selectRelief(LightState& light);
void renderLightFrame(LightState& light, SceneContext& context);
// Shades the window for the current light into the output buffer, with the
// widest row routine the processor has unless widest is false (for tests that
// hold every routine to the same result).
void shadeRelief(LightState& light, bool widest = true);
// The light palette, uploaded directly (colours 0..199) at the start of each showing.
const std::uint8_t* lightPalette(const LightState& light);

}  // namespace retrace
