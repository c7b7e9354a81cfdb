// Stand-in data with the right sizes until the authored assets are compiled in.
#include "gfx/assets.h"

#include <array>

namespace retrace::assets {
namespace {
// Each N has one static array, so the data outlives the call, and getters of equal size, such as
// the three pictures, share it.
template <std::size_t N>
Bytes zeros() {
  static const std::array<std::uint8_t, N> data{};
  return data;
}
// Every byte is 255 whatever the count asked for. lines must not exceed the 32 bytes stored; the
// callers below ask for 1, 3 or 20.
Bytes terminatedLines(std::size_t lines) {
  static const std::array<std::uint8_t, 32> data = [] {
    std::array<std::uint8_t, 32> d{};
    d.fill(255);
    return d;
  }();
  return Bytes(data.data(), lines);
}
}  // namespace

Bytes textFont() { return zeros<4096>(); }
Bytes upperTitle() { return zeros<6400>(); }
Bytes lowerTitle() { return zeros<6400>(); }
Bytes smallGlyphSet() { return zeros<55 * 576>(); }
Bytes largeGlyphSet() { return zeros<52 * 1331>(); }
Bytes reliefWords() { return terminatedLines(3); }
Bytes gridRelief() { return terminatedLines(1); }
Bytes snakeText() { return terminatedLines(20); }
Bytes rotationWord() { return terminatedLines(1); }
Bytes closingText() { return terminatedLines(1); }
Bytes rotationPicture() { return zeros<4864>(); }
Bytes tunnelPictureA() { return zeros<4864>(); }
Bytes tunnelPictureB() { return zeros<4864>(); }
Bytes starTexture() { return zeros<65536>(); }
Bytes textMask() { return zeros<64000>(); }
// The index is ignored, so each word gets the same 5800 zeros.
Bytes wordImage(int) { return zeros<5800>(); }
Bytes tonePalettes() { return zeros<63>(); }
Bytes dotPath(int) { return zeros<16>(); }

}  // namespace retrace::assets
