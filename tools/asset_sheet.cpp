// asset-sheet OUT.png: draws every embedded asset enlarged on one contact
// sheet, with palettes applied and each labelled in the demo's own text font.
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "gfx/pictures.h"

namespace {

namespace assets = retrace::assets;
using assets::Bytes;

struct Rgb {
  std::uint8_t r, g, b;
};
// Components above 63 are clamped first, so no input can exceed 255. The multiplication comes
// before the division to keep precision in integer arithmetic: 33 gives 33 * 255 / 63 = 133.
Rgb dac(const std::uint8_t* p) {  // 6-bit palette entry to 8-bit colour
  auto up = [](std::uint8_t v) { return static_cast<std::uint8_t>(std::min<int>(v, 63) * 255 / 63); };
  return {up(p[0]), up(p[1]), up(p[2])};
}

const Rgb kBackground{24, 26, 34};
const Rgb kLabel{220, 220, 200};
const Rgb kDim{120, 124, 140};

class Sheet {
 public:
  Sheet(int w, int h) : w_(w), h_(h), px_(static_cast<std::size_t>(w) * h, kBackground) {}
  int width() const { return w_; }
  // Clips silently at the sheet's edges. The other drawing methods end here, so callers may draw
  // partly or wholly outside the sheet without checking their own coordinates.
  void set(int x, int y, Rgb c) {
    if (x >= 0 && y >= 0 && x < w_ && y < h_) px_[static_cast<std::size_t>(y) * w_ + x] = c;
  }
  void block(int x, int y, int s, Rgb c) {
    for (int j = 0; j < s; ++j)
      for (int i = 0; i < s; ++i) set(x + i, y + j, c);
  }
  void rect(int x, int y, int w, int h, Rgb c) {
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) set(x + i, y + j, c);
  }
  // Text in the demo's 8x16 font, scaled.
  int text(int x, int y, const std::string& s, Rgb c, int scale = 1) {
    // A glyph is 16 bytes, one per row from the top, with the high bit as the leftmost pixel. Only
    // set bits are drawn, so whatever lies behind the text stays visible.
    const Bytes font = assets::textFont();
    for (const char ch : s) {
      // The cast to unsigned char matters where char is signed: 0xFE must index glyph 254 at byte
      // 4064, not a negative offset.
      const auto* g = font.data() + static_cast<unsigned char>(ch) * 16;
      for (int r = 0; r < 16; ++r)
        for (int b = 0; b < 8; ++b)
          if (g[r] & (0x80 >> b)) block(x + b * scale, y + r * scale, scale, c);
      x += 8 * scale;
    }
    // The x just past the last glyph cell; an empty string returns the starting x.
    return x;
  }
  // Writes to a temporary name first, so a failed run leaves no half-written sheet.
  bool write(const std::string& path) const {
    const std::string tmp = path + ".tmp";
    if (!writePng(tmp.c_str())) {
      std::remove(tmp.c_str());
      return false;
    }
    // Reached only after writePng has closed the file successfully, so the final name never
    // receives a sheet whose writing failed.
    return std::rename(tmp.c_str(), path.c_str()) == 0;
  }

 private:
  bool writePng(const char* path) const {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error callbacks given above, libpng reports a failure by jumping back here, where
    // setjmp then returns nonzero. This branch is therefore the error exit for the libpng calls
    // below it.
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      std::fclose(f);
      return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w_, h_, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // One buffer serves all rows. It holds three bytes per pixel, matching the 8-bit RGB format
    // declared in the header.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w_) * 3);
    for (int y = 0; y < h_; ++y) {
      for (int x = 0; x < w_; ++x) {
        const Rgb c = px_[static_cast<std::size_t>(y) * w_ + x];
        row[x * 3] = c.r;
        row[x * 3 + 1] = c.g;
        row[x * 3 + 2] = c.b;
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered data may reach the disk only at the close, so its result decides success too; a
    // full disk can show up here first.
    return std::fclose(f) == 0;
  }

  int w_, h_;
  std::vector<Rgb> px_;
};

// Indexed image with a palette lookup, enlarged.
template <typename Pixel>
void image(Sheet& s, int x, int y, int w, int h, int scale, Pixel pixel) {
  // The callback receives source coordinates and runs once per source pixel, whatever the scale.
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) s.block(x + i * scale, y + j * scale, scale, pixel(i, j));
}

int smallGlyph(Sheet& s, int x, int y, int glyph, int scale, Rgb ink, Rgb paper, bool box) {
  // A slot starts with its width, followed by 23 rows packed at that width, not at a fixed stride.
  // In a glyph 14 wide, column 2 of row 1 is at byte 1 + 14 + 2 = 17. The largest width assetc
  // accepts, 25, needs 1 + 23 * 25 = 576 bytes, the whole slot.
  const auto* slot = assets::smallGlyphSet().data() + glyph * retrace::kSmallGlyphSlot;
  const int w = slot[0];
  for (int j = 0; j < 23; ++j)
    for (int i = 0; i < w; ++i) {
      // Nonzero means ink. Without box the other pixels are left alone, so strings can be drawn
      // over a filled band; with box they get the paper colour, which makes the cell's full width
      // visible.
      if (slot[1 + j * w + i])
        s.block(x + i * scale, y + j * scale, scale, ink);
      else if (box)
        s.block(x + i * scale, y + j * scale, scale, paper);
    }
  // The width is in glyph pixels, not multiplied by scale, so callers do the scaling when they
  // advance.
  return w;
}

int largeGlyph(Sheet& s, int x, int y, int glyph, int scale, Rgb ink, Rgb paper) {
  // Same layout as a small slot, but with 38 rows: 1 + 38 * 35 = 1331 bytes hold the widest glyph
  // assetc allows.
  const auto* rec = assets::largeGlyphSet().data() + glyph * 1331;
  const int w = rec[0];
  // Here the background is 254 and any other value counts as ink, so the small set's nonzero test
  // would fill the entire cell.
  image(s, x, y, w, 38, scale, [&](int i, int j) { return rec[1 + j * w + i] != 254 ? ink : paper; });
  return w;
}

// A line of small glyphs with the given spacing; returns the width drawn.
int glyphString(Sheet& s, int x, int y, const std::uint8_t* str, int spacing, int scale, Rgb ink) {
  const int x0 = x;
  // Spacing is in unscaled pixels and follows every glyph, the last included, so the returned
  // width contains a trailing gap. Each step is a multiple of scale, which makes the final
  // division exact.
  for (; *str != retrace::kGlyphStringEnd; ++str)
    x += (smallGlyph(s, x, y, *str, scale, ink, {}, false) + spacing) * scale;
  return (x - x0) / scale;
}

void drawPath(Sheet& s, int x, int y, int scale, Bytes rec, int colOffset, int rowOffset, Rgb ink) {
  s.rect(x, y, 320 * scale, 200 * scale, {4, 4, 4});
  // The count is little-endian. The top byte is widened to unsigned before the shift so that it
  // cannot run into an int's sign bit.
  const std::uint32_t count = rec[0] | rec[1] << 8 | rec[2] << 16 | static_cast<std::uint32_t>(rec[3]) << 24;
  // Entries are four bytes each after the four-byte count. Drawing begins with entry 1, at byte 8,
  // and ends with count - 1, so a count of 0 or 1 draws no dots.
  for (std::uint32_t e = 1; e < count; ++e) {
    const auto* p = rec.data() + 4 + 4 * e;
    // The row is stored before the column, both little-endian and in half pixels. A stored row of
    // 200 with an offset of 20 lands on canvas row 200 / 2 + 20 = 120.
    const int row2 = p[0] | p[1] << 8, col2 = p[2] | p[3] << 8;
    const int row = (row2 >> 1) + rowOffset, col = (col2 >> 1) + colOffset;
    // The brush: a 5x5 disc without its corners.
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx)
        if (std::abs(dx) + std::abs(dy) < 4) s.block(x + (col + dx) * scale, y + (row + dy) * scale, scale, ink);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: asset-sheet OUT.png\n");
    return 2;
  }
  // The size is fixed while the sections below flow downwards. Anything past the last row is
  // clipped without an error, so compare the row count printed at the end with this height when
  // adding a section.
  Sheet s(1680, 3060);
  const Rgb white{255, 255, 255};
  // The top of the next section. Each section must advance it past its tallest column, since
  // several sections place blocks side by side.
  int y = 16;
  s.text(16, y, "retrace - embedded assets", kLabel, 2);
  y += 48;

  // Text font: 16 x 16 glyphs at twice the size.
  s.text(16, y, "textFont  256 x 8x16, PC order (0xFE = progress mark)", kLabel);
  y += 20;
  for (int c = 0; c < 256; ++c) {
    // The high hex digit of the code picks the row and the low one the column: 0xC9 is row 12,
    // column 9. A pitch of 20 x 36 leaves four pixels between the 16 x 32 cells.
    const int gx = 16 + (c % 16) * 20, gy = y + (c / 16) * 36;
    s.rect(gx, gy, 16, 32, {0, 0, 60});
    const auto* g = assets::textFont().data() + c * 16;
    for (int r = 0; r < 16; ++r)
      for (int b = 0; b < 8; ++b)
        if (g[r] & (0x80 >> b)) s.block(gx + b * 2, gy + r * 2, 2, {200, 200, 200});
  }
  // Sample text in the font beside it.
  const char* sample[] = {
      "C:\\> RETRACE",
      ".retrace 1.0",
      "",
      "loading tunnel: \xFE\xFE\xFE\xFE\xFE\xFE\xFE\xFE",
      "",
      "The quick brown fox jumps",
      "over the lazy dog. 0123456789",
      "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
      "",
      "\xC9\xCD\xCD\xCD\xCD\xCB\xCD\xCD\xCD\xCD\xBB  \xDA\xC4\xC4\xC4\xC4\xC2\xC4\xC4\xC4\xC4\xBF",
      "\xBA    \xBA    \xBA  \xB3    \xB3    \xB3",
      "\xCC\xCD\xCD\xCD\xCD\xCE\xCD\xCD\xCD\xCD\xB9  \xC3\xC4\xC4\xC4\xC4\xC5\xC4\xC4\xC4\xC4\xB4",
      "\xC8\xCD\xCD\xCD\xCD\xCA\xCD\xCD\xCD\xCD\xBC  \xC0\xC4\xC4\xC4\xC4\xC1\xC4\xC4\xC4\xC4\xD9",
      "",
      "\xB0\xB0\xB1\xB1\xB2\xB2\xDB\xDB\xDC\xDC\xDF\xDF\xDD\xDE",
      "",
      "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A",
      "\xA0\xA1\xA2\xA3\xA4\xA5"};
  {
    int ty = y;
    s.rect(352, y, 620, 36 * 16 - 4, {0, 0, 0});
    for (const char* line : sample) {
      s.text(360, ty + 4, line, {170, 170, 170}, 2);
      ty += 32;
    }
  }
  // Titles beside the sample: the opening's frame in the screen's colours.
  {
    const int tx = 990, scale = 2;
    s.text(tx, y, "upperTitle / lowerTitle (as shown: opening screen)", kLabel);
    const int sy = y + 20;
    s.rect(tx, sy, 320 * scale, 200 * scale, {0, 0, 0});
    for (int x = 0; x < 320; ++x) {
      s.block(tx + x * scale, sy + 18 * scale, scale, {255, 255, 0});
      s.block(tx + x * scale, sy + 177 * scale, scale, {255, 255, 0});
    }
    for (int k = 0; k <= 64; ++k)
      for (int r = 0; r < 20; ++r) {
        // The bitmap's first two rows are dropped, so rows 2..19 land on screen rows 0..17,
        // directly above the yellow line at 18.
        if (assets::upperTitle()[r * 320 + k] && r >= 2)
          s.block(tx + k * scale, sy + (r - 2) * scale, scale, {0, 255, 0});
        // Source columns 255..319 are drawn one column further right. Column 318 lands on 319, the
        // screen's last; column 319 would fall outside, which is why assetc rejects ink there.
        if (assets::lowerTitle()[r * 320 + 319 - k] && r + 179 < 200)
          s.block(tx + (320 - k) * scale, sy + (r + 179) * scale, scale, {0, 255, 0});
      }
    s.text(tx + 200, sy + 180, "scene window", kDim);
  }
  y += 16 * 36 + 16;

  // Small glyph set with slot numbers.
  s.text(16, y, "smallGlyphSet  55 slots, 23 rows (slot number above, width below)", kLabel);
  y += 22;
  {
    int gx = 16, gy = y;
    for (int g = 0; g < 55; ++g) {
      const int w = assets::smallGlyphSet()[g * 576];
      // The wrap is decided before drawing, from the width byte, so that a glyph is not split at
      // the right margin.
      if (gx + w * 3 > s.width() - 16) {
        gx = 16;
        // Number, glyph and width label take 18 + 69 + 2 + 16 = 105 rows, which leaves 8 free
        // before the next line.
        gy += 23 * 3 + 44;
      }
      s.text(gx, gy, std::to_string(g), kDim);
      smallGlyph(s, gx, gy + 18, g, 3, white, {50, 50, 70}, true);
      s.text(gx, gy + 18 + 23 * 3 + 2, std::to_string(w), kDim);
      // The minimum of 24 keeps the two-digit labels, 16 pixels wide, from running together under
      // narrow glyphs.
      gx += std::max(w * 3, 24) + 12;
    }
    y = gy + 23 * 3 + 52;
  }

  // Large glyph set.
  s.text(16, y, "largeGlyphSet  52 records, 38 rows", kLabel);
  y += 22;
  {
    int gx = 16, gy = y;
    for (int g = 0; g < 52; ++g) {
      const int w = assets::largeGlyphSet()[g * 1331];
      if (gx + w * 2 > s.width() - 16) {
        gx = 16;
        gy += 38 * 2 + 26;
      }
      s.text(gx, gy, std::to_string(g), kDim);
      largeGlyph(s, gx, gy + 18, g, 2, white, {50, 50, 70});
      gx += std::max(w * 2, 24) + 10;
    }
    y = gy + 38 * 2 + 34;
  }

  // Texts.
  s.text(16, y, "gridRelief (large set, 1-column gaps)", kLabel);
  {
    int gx = 16;
    // The text ends at 255. assetc holds it to 237 columns with its gaps, so at twice the size it
    // ends at 16 + 474 = 490, clear of the relief words at 560.
    for (const auto* p = assets::gridRelief().data(); *p != 255; ++p)
      gx += (largeGlyph(s, gx, y + 20, *p, 2, {230, 160, 90}, kBackground) + 1) * 2;
  }
  s.text(560, y, "reliefWords (27 strings: 0-14 raised, 15-26 sunken)", kLabel);
  {
    const auto* block = assets::reliefWords().data();
    for (int i = 0; i < 27; ++i) {
      const auto* line = retrace::glyphLine(block, i);
      const int col = i % 5, row = i / 5;
      glyphString(s, 560 + col * 220, y + 20 + row * 26, line, 1, 1, i < 15 ? Rgb{120, 200, 120} : Rgb{120, 150, 230});
    }
  }
  y += 20 + 6 * 26 + 16;
  s.text(16, y, "snakeText (20 lines, 3 groups, spacing 2, in colour 3 of the green tones)", kLabel);
  y += 20;
  {
    const auto* block = assets::snakeText().data();
    const Bytes tones = assets::tonePalettes();
    // A palette is 7 colours of 3 bytes, so 2 * 21 selects the green one and 9 its colour 3. The
    // bytes 23, 33, 13 become 93, 133, 52.
    const Rgb ink = dac(tones.data() + 2 * 21 + 9);
    for (int i = 0; i < 20; ++i) {
      const int col = i < 7 ? 0 : (i < 14 ? 1 : 2), row = i < 7 ? i : (i < 14 ? i - 7 : i - 14);
      const int x = 16 + col * 540, ly = y + row * 48;
      s.rect(x, ly, 312, 27, {0, 0, 0});
      glyphString(s, x + 2, ly + 2, retrace::glyphLine(block, i), 2, 1, ink);
      s.text(x + 318, ly + 4, std::to_string(i), kDim);
    }
    y += 7 * 48 + 12;
    s.text(16, y - 14, "(each black band is the 312-pixel scene window)", kDim);
    y += 8;
  }
  s.text(16, y, "rotationWord (no spacing, colour 255)", kLabel);
  glyphString(s, 16, y + 20, assets::rotationWord().data(), 0, 3, {0, 255, 0});
  s.text(420, y, "closingText (rose, no spacing)", kLabel);
  glyphString(s, 420, y + 20, assets::closingText().data(), 0, 3, dac(assets::tonePalettes().data() + 9));
  s.text(760, y, "tonePalettes rose / violet / green", kLabel);
  for (int p = 0; p < 3; ++p)
    for (int e = 0; e < 7; ++e)
      s.rect(760 + e * 40, y + 20 + p * 26, 38, 24, dac(assets::tonePalettes().data() + p * 21 + e * 3));
  y += 20 + 3 * 26 + 16;

  // Pictures, their palettes and the resampled textures tiled 2 x 2.
  s.text(16, y, "rotationPicture / tunnelPictureA / tunnelPictureB: 64x64 x4, palette, texture 2x2 tiles", kLabel);
  y += 20;
  {
    Bytes pics[3] = {assets::rotationPicture(), assets::tunnelPictureA(), assets::tunnelPictureB()};
    // Holds 256 x 256 texels and is reused for each picture, so resampling must come before the
    // tiles are drawn.
    std::vector<std::uint8_t> tex(65536);
    for (int i = 0; i < 3; ++i) {
      const int x = 16 + i * 552;
      const auto* pal = retrace::picturePalette(pics[i].data());
      const auto* pix = retrace::picturePixels(pics[i].data());
      image(s, x, y, 64, 64, 4, [&](int a, int b) { return dac(pal + pix[b * 64 + a] * 3); });
      for (int c = 0; c < 256; ++c) s.rect(x + (c % 16) * 16, y + 262 + (c / 16) * 8, 15, 7, dac(pal + c * 3));
      retrace::resampleTexture(pics[i].data(), tex.data());
      // Every second texel is taken and the index wraps at 256, so each tile is 128 pixels wide
      // and the seams show in the middle of the block.
      image(s, x + 264, y, 256, 256, 1,
            [&](int a, int b) { return dac(pal + tex[((b * 2) % 256) * 256 + (a * 2) % 256] * 3); });
    }
    y += 400;
  }

  // Star texture with the mask on top, in the green tones (two layers).
  s.text(16, y, "starTexture 2x2 tiles (1 = splash, 2 = ground)", kLabel);
  s.text(560, y, "textMask 320x200 x2 (white) over the star texture", kLabel);
  y += 20;
  {
    const Bytes star = assets::starTexture(), mask = assets::textMask(), tones = assets::tonePalettes();
    const auto* green = tones.data() + 42;
    // Texels 1 and 2 select colours 3 and 4 of the green palette through the + 2, skipping its
    // black, white and red entries.
    image(s, 16, y, 512, 512, 1,
          [&](int a, int b) { return dac(green + (star[(b % 256) * 256 + (a % 256)] + 2) * 3); });
    image(s, 560, y, 320, 200, 2, [&](int a, int b) {
      if (mask[b * 320 + a]) return Rgb{235, 255, 220};
      // Mask pixels are drawn at double size, so the texture is sampled two texels apart and
      // repeats every 128 mask columns.
      return dac(green + (star[((b * 2) % 256) * 256 + (a * 2) % 256] + 2) * 3);
    });
  }
  // Word images.
  s.text(1220, y - 20, "wordImage 0..2 (145x40 x2)", kLabel);
  for (int i = 0; i < 3; ++i) {
    const Bytes w = assets::wordImage(i);
    image(s, 1220, y + i * 90, 145, 40, 2, [&](int a, int b) {
      const auto v = w[b * 145 + a];
      // 253 is the ink and 135 the alternative background; any other value is shown black.
      return v == 253 ? white : (v == 135 ? Rgb{60, 30, 60} : Rgb{0, 0, 0});
    });
  }
  y += 512 + 16;

  // Dot paths with their placement, as the brush draws them.
  s.text(16, y, "dotPath 1..3 on the 320x200 canvas (before the shake)", kLabel);
  y += 20;
  // Each pair is the column offset, then the row offset, the reverse of the order inside a path
  // entry.
  const int offsets[3][2] = {{30, 20}, {80, 25}, {85, 5}};
  for (int i = 0; i < 3; ++i)
    drawPath(s, 16 + i * 552, y, 1, assets::dotPath(i), offsets[i][0], offsets[i][1], {200, 200, 200});
  y += 210;

  if (!s.write(argv[1])) {
    std::fprintf(stderr, "asset-sheet: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("asset-sheet: wrote %s (%d rows used)\n", argv[1], y);
  return 0;
}
