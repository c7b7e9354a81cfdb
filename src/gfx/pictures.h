// Picture, texture and glyph formats and the two operations shared by the scenes.
#pragma once

#include <array>
#include <cstdint>

namespace retrace {

inline constexpr std::uint32_t kPaletteBytes = 768;
// 256 colours of three 6-bit components, in the order the DAC takes them.
using Palette = std::array<std::uint8_t, kPaletteBytes>;
inline constexpr std::uint32_t kPictureBytes = 768 + 64 * 64;  // palette, then 64x64 pixels
inline constexpr std::uint32_t kTextureBytes = 256 * 256;
inline constexpr std::uint32_t kSmallGlyphSlot = 576;
inline constexpr std::uint32_t kSmallGlyphRows = 23;
inline constexpr std::uint8_t kGlyphStringEnd = 255;

inline const std::uint8_t* picturePalette(const std::uint8_t* picture) { return picture; }
inline const std::uint8_t* picturePixels(const std::uint8_t* picture) { return picture + kPaletteBytes; }

// Enlarges a 64x64 Picture's pixels into a 256x256 texture (no colour 0).
void resampleTexture(const std::uint8_t* picture, std::uint8_t* texture);

// Draws one glyph of the small glyph set in the given colour; returns its width.
std::uint32_t drawGlyph(std::uint8_t* target, std::uint32_t pitch, std::uint32_t x, std::uint32_t y, std::uint8_t glyph,
                        std::uint8_t colour);

// Line n of a block of glyph strings (skips n terminators).
const std::uint8_t* glyphLine(const std::uint8_t* block, unsigned n);

}  // namespace retrace
