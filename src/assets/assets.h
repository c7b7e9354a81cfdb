// The demo's embedded data. Every byte here is compiled at build time from the
// readable sources under assets/ by the tools under tools/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace retrace::assets {

using Bytes = std::span<const std::uint8_t>;

// Text mode: 256 glyphs of 8x16, 16 bytes each, PC character order (4096 bytes).
Bytes textFont();

// Opening titles: 320x20 bytes each, zero = empty.
Bytes upperTitle();
Bytes lowerTitle();

// Glyph sets: 55 slots of 576 bytes (23-row glyphs) and 52 records of 1331 bytes (38-row glyphs).
Bytes smallGlyphSet();
Bytes largeGlyphSet();

// Glyph strings (indices ended by 255). Line n of a block is found by skipping n terminators.
Bytes reliefWords();   // the light-scene word list, large glyph set
Bytes gridRelief();    // the nine-glyph grid text, large glyph set
Bytes snakeText();     // 20 lines, small glyph set
Bytes rotationWord();  // nine glyphs, small glyph set
Bytes closingText();   // five glyphs, small glyph set

// Pictures: 768-byte palette followed by 64x64 pixels (4864 bytes each).
Bytes rotationPicture();
Bytes tunnelPictureA();
Bytes tunnelPictureB();

Bytes starTexture();         // 256x256 texels of 1 and 2
Bytes textMask();            // 320x200 bytes of 0 and 1
Bytes wordImage(int index);  // 145x40 bytes, index 0..2 (bottom right, top left, centre); empty otherwise
Bytes tonePalettes();        // three 21-byte tone palettes, one after another
// index 0..2: the brush scene's DotPath records in selection order (u32 count,
// then count 4-byte entries: entry 0 unused, then u16 row2, u16 col2); empty otherwise.
Bytes dotPath(int index);

// The music module (S3M layout with its own marker).
Bytes demoModule();

}  // namespace retrace::assets
