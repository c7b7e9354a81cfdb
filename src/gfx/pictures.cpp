#include "gfx/pictures.h"

#include <cstring>

#include "assets/assets.h"
#include "gfx/arithmetic.h"

namespace retrace {

void resampleTexture(const std::uint8_t* picture, std::uint8_t* texture) {
  const std::uint8_t* pixels = picturePixels(picture);
  // Rows scale by 63 / 256, columns by 64 / 256; both are exact in floating
  // point, so the halves round to even exactly where they fall.
  for (std::uint32_t y = 0; y < 256; ++y) {
    const auto r = static_cast<std::uint32_t>(nearest(63.0 * y / 256.0));
    for (std::uint32_t x = 0; x < 256; ++x) {
      const auto c = static_cast<std::uint32_t>(nearest(x / 4.0));
      const std::uint32_t index = r * 64 + c;
      // Column 64 of the last row would be one past the picture: it takes the last pixel.
      std::uint8_t v = pixels[index < 4096 ? index : 4095];
      if (v == 0) v = 1;
      texture[y * 256 + x] = v;
    }
  }
}

std::uint32_t drawGlyph(std::uint8_t* target, std::uint32_t pitch, std::uint32_t x, std::uint32_t y, std::uint8_t glyph,
                        std::uint8_t colour) {
  // The set has 55 slots; an index past them (a terminator passed by mistake,
  // say) draws nothing instead of reading beyond the set.
  constexpr std::uint8_t kSlots = 55;
  if (glyph >= kSlots) return 0;
  const std::uint8_t* slot = assets::smallGlyphSet().data() + std::uint32_t{glyph} * kSmallGlyphSlot;
  const std::uint32_t w = slot[0];
  const std::uint8_t* rows = slot + 1;
  // Eight bytes at a time: a byte mask of the ink selects the colour.
  const std::uint64_t ink = 0x0101010101010101ull * colour;
  for (std::uint32_t row = 0; row < kSmallGlyphRows; ++row) {
    const std::uint8_t* in = rows + row * w;
    std::uint8_t* out = target + (y + row) * pitch + x;
    std::uint32_t column = 0;
    for (; column + 8 <= w; column += 8) {
      std::uint64_t source, pixels;
      std::memcpy(&source, in + column, 8);
      std::memcpy(&pixels, out + column, 8);
      constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull;
      const std::uint64_t nonzero = (((source & kLow7) + kLow7) | source) & kHigh;  // top bit of every inked byte
      const std::uint64_t mask = (nonzero >> 7) * 0xFF;
      pixels = (pixels & ~mask) | (ink & mask);
      std::memcpy(out + column, &pixels, 8);
    }
    for (; column < w; ++column) out[column] = in[column] != 0 ? colour : out[column];  // no branch to mispredict
  }
  return w;
}

const std::uint8_t* glyphLine(const std::uint8_t* block, unsigned n) {
  while (n > 0) {
    if (*block++ == kGlyphStringEnd) --n;
  }
  return block;
}

}  // namespace retrace
