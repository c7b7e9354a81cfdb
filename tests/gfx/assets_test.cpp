// The embedded assets as the program sees them: sizes, value ranges and the
// invariants the scenes rely on. The asset compiler refuses sources that break
// these; here the compiled bytes are checked once more, end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "gfx/pictures.h"

namespace retrace {
namespace {

using assets::Bytes;

// Collects the glyph numbers of line n; the terminator ends the scan and is left out of the
// result. The block's size is not consulted, so n must name a line that exists and ends in
// kGlyphStringEnd.
std::vector<int> line(Bytes block, unsigned n) {
  std::vector<int> out;
  for (const std::uint8_t* p = glyphLine(block.data(), n); *p != kGlyphStringEnd; ++p) out.push_back(*p);
  return out;
}
// The first byte of a slot is the glyph's width in columns, so stepping by the slot size lands on
// it directly.
int smallWidth(int glyph) { return assets::smallGlyphSet()[glyph * kSmallGlyphSlot]; }
// Spacing is added after the last glyph too, so the visible width of a line is the result minus
// one spacing.
int widthOf(const std::vector<int>& glyphs, int spacing) {
  int w = 0;
  for (int g : glyphs) w += smallWidth(g) + spacing;
  return w;
}

// Most sizes are products that the other tests index by: 4096 is 256 characters of 16 rows, 6400
// is 20 rows of 320, 31680 is 55 slots of 576, 69212 is 52 records of 1331, 4864 is a 768-byte
// palette plus 64 by 64 pixels, and 63 is three palettes of 21 bytes. Indices outside the valid
// ones, such as 3 or -1, must give an empty block.
TEST(Assets, SizesOfEveryAccessor) {
  struct Size {
    const char* name;
    Bytes bytes;
    std::size_t size;
  };
  const Size sizes[] = {
      {"textFont", assets::textFont(), 4096},
      {"upperTitle", assets::upperTitle(), 6400},
      {"lowerTitle", assets::lowerTitle(), 6400},
      {"smallGlyphSet", assets::smallGlyphSet(), 31680},
      {"largeGlyphSet", assets::largeGlyphSet(), 69212},
      {"rotationPicture", assets::rotationPicture(), 4864},
      {"tunnelPictureA", assets::tunnelPictureA(), 4864},
      {"tunnelPictureB", assets::tunnelPictureB(), 4864},
      {"starTexture", assets::starTexture(), 65536},
      {"textMask", assets::textMask(), 64000},
      {"wordImage 0", assets::wordImage(0), 5800},
      {"wordImage 1", assets::wordImage(1), 5800},
      {"wordImage 2", assets::wordImage(2), 5800},
      {"tonePalettes", assets::tonePalettes(), 63},
      {"wordImage 3", assets::wordImage(3), 0},
      {"dotPath 3", assets::dotPath(3), 0},
      {"dotPath -1", assets::dotPath(-1), 0},
  };
  for (const auto& s : sizes) EXPECT_EQ(s.bytes.size(), s.size) << s.name;
}

TEST(Assets, SmallGlyphSetSlots) {
  const Bytes set = assets::smallGlyphSet();
  for (int g = 0; g < 55; ++g) {
    const std::uint8_t* slot = set.data() + g * kSmallGlyphSlot;
    const int w = slot[0];
    // The width bounds are asserted because w sets the loop limits below. At the widest, 1 + 23 *
    // 25 = 576, which is exactly one slot, so reads stay inside it.
    ASSERT_GE(w, 6) << g;
    ASSERT_LE(w, 25) << g;
    int ink = 0;
    for (int i = 0; i < 23 * w; ++i) {
      ASSERT_LE(slot[1 + i], 1) << "glyph " << g;
      ink += slot[1 + i];
      // Pixels lie row after row with a stride of w, so i / w is the row. Row 22 is the last of
      // the 23.
      if (i / w == 22) {
        ASSERT_EQ(slot[1 + i], 0) << "glyph " << g << " row 22 is blank";
      }
    }
    // Bytes after the pixels must be zero. A 25-wide glyph leaves none, and the loop then does not
    // run.
    for (int i = 1 + 23 * w; i < 576; ++i) ASSERT_EQ(slot[i], 0) << "glyph " << g << " fill";
    // Glyph 54 is the space of the small set: it has a width to advance by but no ink. The text
    // lines checked further down use it between other glyphs.
    if (g == 54) {
      EXPECT_EQ(w, 6);
      EXPECT_EQ(ink, 0);
    } else {
      EXPECT_GT(ink, 0) << "glyph " << g;
    }
  }
}

// A record is a width byte followed by room for 38 rows of up to 35 columns: 1 + 38 * 35 = 1331.
// Rows are packed with the glyph's own width as stride, so a narrow glyph leaves the end of its
// record unused, and this test does not look at those bytes.
TEST(Assets, LargeGlyphSetRecords) {
  const Bytes set = assets::largeGlyphSet();
  for (int g = 0; g < 52; ++g) {
    const std::uint8_t* rec = set.data() + g * 1331;
    const int w = rec[0];
    ASSERT_GE(w, 1);
    ASSERT_LE(w, 35);
    int ink = 0;
    for (int i = 0; i < 38 * w; ++i) {
      // Ink is 1 and background is 254 here, unlike the small set, where background is 0. Testing
      // for nonzero would therefore take the background for ink.
      ASSERT_TRUE(rec[1 + i] == 254 || rec[1 + i] == 1) << "glyph " << g;
      ink += rec[1 + i] == 1;
    }
    EXPECT_GT(ink, 0) << "glyph " << g;
  }
}

TEST(Assets, FixedGlyphStringsAndWidths) {
  EXPECT_EQ(line(assets::closingText(), 0), (std::vector<int>{1, 54, 50, 54, 4}));
  std::vector<int> widths;
  for (int g : line(assets::closingText(), 0)) widths.push_back(smallWidth(g));
  // The widths come from the glyph set, not from the text, so this fails when a glyph in the set
  // changes width even though the string stays the same.
  EXPECT_EQ(widths, (std::vector<int>{14, 6, 18, 6, 11}));

  const auto word = line(assets::rotationWord(), 0);
  EXPECT_EQ(word.size(), 9u);
  EXPECT_EQ(widthOf(word, 0), 85);

  const auto grid = line(assets::gridRelief(), 0);
  EXPECT_EQ(grid, (std::vector<int>{25, 44, 38, 25, 30, 25, 38, 44, 25}));
  int gridColumns = 0;
  // One extra column is counted per glyph, so the nine glyphs themselves take 237 - 9 = 228
  // columns. These widths come from the large set, hence the 1331 stride.
  for (int g : grid) gridColumns += assets::largeGlyphSet()[g * 1331] + 1;
  EXPECT_EQ(gridColumns, 237);

  // The position in this table is the line number within the block, so inserting or reordering a
  // word shifts the number of those after it.
  const std::vector<std::vector<int>> words = {{26, 27, 28},
                                               {27, 43, 51},
                                               {27, 45, 38},
                                               {29, 44, 29},
                                               {29, 39, 50},
                                               {28, 39, 45},
                                               {29, 30, 50},
                                               {30, 39, 37},
                                               {30, 46, 45},
                                               {49, 28, 45},
                                               {30, 49, 33},
                                               {31, 43, 44},
                                               {33, 26, 41},
                                               {34, 38, 44},
                                               {38, 53, 28},
                                               {41, 43, 44},
                                               {43, 30, 37},
                                               {43, 38, 37},
                                               {43, 44, 28},
                                               {43, 32, 44},
                                               {44, 53, 27},
                                               {33, 0, 11},
                                               {44, 25, 10, 0, 5, 0, 13, 3, 4, 17},
                                               {54, 27, 11, 0, 11, 0},
                                               {45, 14, 2, 8},
                                               {45, 17, 0, 13},
                                               {51, 4, 3}};
  for (unsigned i = 0; i < words.size(); ++i) EXPECT_EQ(line(assets::reliefWords(), i), words[i]) << "word " << i;
}

TEST(Assets, SnakeLinesCountsBlanksAndWidestLine) {
  // Glyphs per line, terminator not counted. A count of 1 marks a blank line, which holds the
  // single space glyph 54 and is not an empty string.
  const int counts[20] = {23, 19, 15, 20, 16, 21, 15, 22, 21, 20, 16, 10, 18, 13, 1, 1, 18, 11, 1, 1};
  int widest = 0;
  for (unsigned i = 0; i < 20; ++i) {
    const auto l = line(assets::snakeText(), i);
    EXPECT_EQ(static_cast<int>(l.size()), counts[i]) << "line " << i;
    if (counts[i] == 1) {
      EXPECT_EQ(l, std::vector<int>{54}) << "line " << i;
    }
    // With a spacing of 2 the sum includes two trailing columns. That is why the fit check below
    // subtracts 2: 4 + 299 - 2 = 301, which is within 312.
    widest = std::max(widest, widthOf(l, 2));
  }
  EXPECT_EQ(widest, 299);
  // Every line fits the 312-wide frame at the largest shimmer offset of 4.
  EXPECT_LE(4 + widest - 2, 312);
}

TEST(Assets, TextFontHasEveryPrintableGlyphAndTheProgressMark) {
  const Bytes font = assets::textFont();
  // A character takes 16 bytes, one per pixel row, so c * 16 is its first row. A single nonzero
  // row counts as ink.
  auto ink = [&](int c) {
    return std::any_of(font.begin() + c * 16, font.begin() + c * 16 + 16, [](std::uint8_t r) { return r != 0; });
  };
  for (int c = 0x21; c <= 0x7E; ++c) EXPECT_TRUE(ink(c)) << "character " << c;
  for (int c = 0xB0; c <= 0xDF; ++c) EXPECT_TRUE(ink(c)) << "box or block " << c;
  EXPECT_TRUE(ink(0xFE));
  EXPECT_FALSE(ink(0x20));
  // Box drawing joins across cells: the single vertical line leaves the top and
  // bottom rows in the same column, the horizontal one both sides in the same row.
  EXPECT_EQ(font[0xB3 * 16 + 0], font[0xB3 * 16 + 15]);
  // The cross must leave the top row in the same column as the plain vertical line, or the two
  // would not join when stacked.
  EXPECT_EQ(font[0xC5 * 16 + 0], font[0xB3 * 16 + 0]);
  EXPECT_EQ(font[0xC4 * 16 + 7], 0xFF);
}

// Box-drawing glyphs tile: each arm reaches its cell edge as one line (single)
// or two (double) at the fixed positions, and an edge without an arm is empty,
// so neighbouring cells join. Arms per the PC character set: up, down, left, right.
TEST(Assets, BoxDrawingArmsMeetTheCellEdges) {
  // The four arm fields hold 0 for no arm, 1 for a single and 2 for a double line. They serve
  // directly as indices into the mask tables below, so other values would read outside them.
  struct Box {
    int code, up, down, left, right;
  };
  // One entry for each code from 0xB3 to 0xDA. For example, 0xB5 has single arms up and down and a
  // double arm to the left.
  const Box boxes[] = {
      {0xB3, 1, 1, 0, 0}, {0xB4, 1, 1, 1, 0}, {0xB5, 1, 1, 2, 0}, {0xB6, 2, 2, 1, 0}, {0xB7, 0, 2, 1, 0},
      {0xB8, 0, 1, 2, 0}, {0xB9, 2, 2, 2, 0}, {0xBA, 2, 2, 0, 0}, {0xBB, 0, 2, 2, 0}, {0xBC, 2, 0, 2, 0},
      {0xBD, 2, 0, 1, 0}, {0xBE, 1, 0, 2, 0}, {0xBF, 0, 1, 1, 0}, {0xC0, 1, 0, 0, 1}, {0xC1, 1, 0, 1, 1},
      {0xC2, 0, 1, 1, 1}, {0xC3, 1, 1, 0, 1}, {0xC4, 0, 0, 1, 1}, {0xC5, 1, 1, 1, 1}, {0xC6, 1, 1, 0, 2},
      {0xC7, 2, 2, 0, 1}, {0xC8, 2, 0, 0, 2}, {0xC9, 0, 2, 0, 2}, {0xCA, 2, 0, 2, 2}, {0xCB, 0, 2, 2, 2},
      {0xCC, 2, 2, 0, 2}, {0xCD, 0, 0, 2, 2}, {0xCE, 2, 2, 2, 2}, {0xCF, 1, 0, 2, 2}, {0xD0, 2, 0, 1, 1},
      {0xD1, 0, 1, 2, 2}, {0xD2, 0, 2, 1, 1}, {0xD3, 2, 0, 0, 1}, {0xD4, 1, 0, 0, 2}, {0xD5, 0, 1, 0, 2},
      {0xD6, 0, 2, 0, 1}, {0xD7, 2, 2, 1, 1}, {0xD8, 1, 1, 2, 2}, {0xD9, 1, 0, 1, 0}, {0xDA, 0, 1, 0, 1}};
  const Bytes font = assets::textFont();
  // The pixels an arm leaves at its edge: the top or bottom row as a bit mask,
  // the left or right column as a mask of rows.
  const std::uint8_t vertical[3] = {0, 0x10, 0x28};                         // column 3; columns 2 and 4
  // Bit r stands for row r. A double arm therefore gives bits 6 and 8, which is 0x140 and needs
  // more than eight bits.
  const std::uint16_t horizontal[3] = {0, 1u << 7, (1u << 6) | (1u << 8)};  // row 7; rows 6 and 8
  for (const auto& b : boxes) {
    const std::uint8_t* g = font.data() + b.code * 16;
    std::uint16_t leftEdge = 0, rightEdge = 0;
    // The font stores rows, so the side columns are gathered bit by bit: 0x80 is the leftmost
    // pixel of a row and 0x01 the rightmost.
    for (int r = 0; r < 16; ++r) {
      if (g[r] & 0x80) leftEdge |= static_cast<std::uint16_t>(1u << r);
      if (g[r] & 0x01) rightEdge |= static_cast<std::uint16_t>(1u << r);
    }
    // Whole edges are compared, not just the expected bits, so a stray pixel on an edge without an
    // arm fails as well. For 0xB5 the left edge must equal 0x140 and the right edge 0.
    EXPECT_EQ(g[0], vertical[b.up]) << std::hex << b.code;
    EXPECT_EQ(g[15], vertical[b.down]) << std::hex << b.code;
    EXPECT_EQ(leftEdge, horizontal[b.left]) << std::hex << b.code;
    EXPECT_EQ(rightEdge, horizontal[b.right]) << std::hex << b.code;
  }
}

TEST(Assets, TitlesKeepTheirShownColumnsAndEmptyEdges) {
  const Bytes upper = assets::upperTitle(), lower = assets::lowerTitle();
  int upperInk = 0, lowerInk = 0;
  for (int r = 0; r < 20; ++r) {
    for (int c = 0; c < 320; ++c) {
      if (upper[r * 320 + c]) {
        ++upperInk;
        // The ink must stay inside this box. The totals after the loops are needed because a
        // wholly empty picture would pass the box check.
        EXPECT_TRUE(c >= 1 && c <= 49 && r >= 11 && r <= 18) << "upper " << c << "," << r;
      }
      if (lower[r * 320 + c]) {
        ++lowerInk;
        EXPECT_TRUE(c >= 258 && c <= 316 && r <= 7) << "lower " << c << "," << r;
      }
    }
  }
  EXPECT_GT(upperInk, 0);
  EXPECT_GT(lowerInk, 0);
}

TEST(Assets, TonePalettesHoldTheirFixedColours) {
  const Bytes t = assets::tonePalettes();
  const int firstTone[3][3] = {{33, 13, 23}, {23, 13, 33}, {23, 33, 13}};
  for (int p = 0; p < 3; ++p) {
    // A palette is seven colours of three bytes: three fixed ones, then four steps of a tone.
    const std::uint8_t* e = t.data() + p * 21;
    EXPECT_EQ(std::vector<int>(e, e + 9), (std::vector<int>{0, 0, 0, 63, 63, 63, 63, 0, 0}));
    // Each step adds 10 to all three components. The first palette runs from 33, 13, 23 to 63, 43,
    // 53, so the brightest component ends exactly at 63.
    for (int k = 0; k < 4; ++k)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(e[9 + k * 3 + c], firstTone[p][c] + 10 * k) << p << " " << k;
  }
}

TEST(Assets, MaskStarAndWordImageValues) {
  const Bytes mask = assets::textMask();
  int set = 0;
  for (int i = 0; i < 64000; ++i) {
    ASSERT_LE(mask[i], 1);
    if (mask[i]) {
      ++set;
      const int r = i / 320, c = i % 320;
      // Rows and columns come from the 320-wide layout. The box spans 45 rows and 241 columns, and
      // the count below makes sure it is not nearly empty.
      ASSERT_TRUE(r >= 60 && r <= 104 && c >= 38 && c <= 278) << c << "," << r;
    }
  }
  EXPECT_GT(set, 1000);

  const Bytes star = assets::starTexture();
  const auto ones = std::count(star.begin(), star.end(), 1);
  // The two counts adding up to the full size proves that no value other than 1 and 2 occurs.
  EXPECT_EQ(ones + std::count(star.begin(), star.end(), 2), 65536);
  EXPECT_GT(ones, 65536 / 10);  // a large splash
  EXPECT_LT(ones, 65536 / 2);

  int with135 = 0;
  for (int i = 0; i < 3; ++i) {
    const Bytes w = assets::wordImage(i);
    const auto ink = std::count(w.begin(), w.end(), 253);
    const auto b0 = std::count(w.begin(), w.end(), 0), b135 = std::count(w.begin(), w.end(), 135);
    EXPECT_GT(ink, 500) << i;
    // The same counting argument limits a word image to 253 for ink and 0 or 135 for the rest. The
    // next check forbids mixing the two backgrounds in one image.
    EXPECT_EQ(ink + b0 + b135, 5800) << i;
    EXPECT_TRUE(b0 == 0 || b135 == 0) << i;
    with135 += b135 > 0;
  }
  // Exactly one of the three images uses background 135; the test leaves open which one.
  EXPECT_EQ(with135, 1);
}

// The pictures' colour ranges, and their seams: across the wrap from the last
// column (row) to the first, colours change no more than between neighbours
// inside the picture.
TEST(Assets, PicturesUseTheirRangesAndTileSeamlessly) {
  struct Pic {
    const char* name;
    Bytes bytes;
    int low, high;
  };
  const Pic pics[] = {{"rotationPicture", assets::rotationPicture(), 1, 115},
                      {"tunnelPictureA", assets::tunnelPictureA(), 0, 189},
                      {"tunnelPictureB", assets::tunnelPictureB(), 0, 145}};
  for (const auto& p : pics) {
    const std::uint8_t* px = picturePixels(p.bytes.data());
    const std::uint8_t* pal = picturePalette(p.bytes.data());
    std::vector<bool> used(256);
    for (int i = 0; i < 4096; ++i) {
      ASSERT_GE(px[i], p.low) << p.name;
      ASSERT_LE(px[i], p.high) << p.name;
      used[px[i]] = true;
    }
    // Demands that about two thirds of the range is really used: for 1 to 115 that is 114 * 2 / 3
    // = 76 different values.
    EXPECT_GE(std::count(used.begin(), used.end(), true), (p.high - p.low) * 2 / 3) << p.name;
    for (int i = 0; i < 768; ++i) ASSERT_LE(pal[i], 63) << p.name;
    // Compares the summed palette components, since neighbouring pixel values need not have
    // similar colours.
    auto lum = [&](int r, int c) {
      const std::uint8_t* e = pal + px[(r & 63) * 64 + (c & 63)] * 3;
      return e[0] + e[1] + e[2];
    };
    double inner = 0, seam = 0;
    for (int k = 0; k < 64; ++k) {
      seam = std::max<double>(seam, std::abs(lum(k, 63) - lum(k, 0)));
      seam = std::max<double>(seam, std::abs(lum(63, k) - lum(0, k)));
      for (int j = 0; j < 63; ++j) {
        inner = std::max<double>(inner, std::abs(lum(k, j) - lum(k, j + 1)));
        inner = std::max<double>(inner, std::abs(lum(j, k) - lum(j + 1, k)));
      }
    }
    // The largest jump across either wrap may not exceed the largest one inside, so the bound
    // adapts to how much contrast a picture has.
    EXPECT_LE(seam, inner) << p.name;
  }
}

// A path is a little-endian 32-bit count followed by that many four-byte entries, a 16-bit row and
// then a 16-bit column, both in half pixels. Entry 0 is left out of the position checks, which
// start at entry 1.
TEST(Assets, DotPathsStayOnTheCanvasUnderEveryShake) {
  struct Rule {
    std::uint32_t count;
    int columnOffset, rowOffset;
  };
  const Rule rules[3] = {{677, 30, 20}, {1799, 80, 25}, {1353, 85, 5}};
  for (int i = 0; i < 3; ++i) {
    const Bytes rec = assets::dotPath(i);
    auto u32 = [&](std::size_t at) {
      // The top byte is widened to unsigned before its shift, so a value of 0x80 or more does not
      // run into the sign bit of int.
      return rec[at] | rec[at + 1] << 8 | rec[at + 2] << 16 | static_cast<std::uint32_t>(rec[at + 3]) << 24;
    };
    const std::uint32_t count = u32(0);
    EXPECT_GE(count, rules[i].count * 9 / 10) << "path " << i;
    EXPECT_LE(count, rules[i].count * 11 / 10) << "path " << i;
    // Asserted before the entries are read, because the loop below trusts count for its offsets.
    ASSERT_EQ(rec.size(), 4 + 4 * std::size_t{count});
    if (i != 1) {
      EXPECT_EQ(u32(4), 0x10000000u);
    }
    int steps = 0;
    for (std::uint32_t e = 1; e < count; ++e) {
      const int row2 = rec[4 + 4 * e] | rec[5 + 4 * e] << 8, col2 = rec[6 + 4 * e] | rec[7 + 4 * e] << 8;
      // Shake is added before halving, so 14 moves a point by 7 pixels. With a row offset of 20, a
      // stored row of 300 lands on 170 and on 177. Halving keeps order, so testing both ends
      // covers the shakes between them.
      for (int shake : {0, 14}) {
        const int row = ((row2 + shake) >> 1) + rules[i].rowOffset, col = ((col2 + shake) >> 1) + rules[i].columnOffset;
        ASSERT_TRUE(row >= 2 && row <= 197 && col >= 2 && col <= 317) << "path " << i << " entry " << e;
      }
      if (e > 1) {
        // Entry e - 1 starts at 4 + 4 * (e - 1) = 4 * e, hence the smaller offsets. The comparison
        // waits until e is 2, so entry 0 is not taken as a predecessor.
        const int pr = rec[4 * e] | rec[1 + 4 * e] << 8, pc = rec[2 + 4 * e] | rec[3 + 4 * e] << 8;
        // A step is small when neither axis moves more than 4 half pixels, which is 2 pixels on
        // screen.
        steps += std::max(std::abs(row2 - pr), std::abs(col2 - pc)) <= 4;
      }
    }
    // Nearly every step is a small one; the rest are the pen lifts.
    EXPECT_GT(steps, static_cast<int>(count) * 9 / 10) << "path " << i;
  }
}

}  // namespace
}  // namespace retrace
