// Texture enlargement, glyph drawing and glyph-string lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "assets/assets.h"
#include "gfx/pictures.h"

namespace retrace {
namespace {

// A picture whose pixel at (row, column) is given by f; the palette is unused.
template <typename F>
std::vector<std::uint8_t> picture(F f) {
  std::vector<std::uint8_t> p(kPictureBytes, 0);
  for (int r = 0; r < 64; ++r)
    for (int c = 0; c < 64; ++c) p[kPaletteBytes + r * 64 + c] = static_cast<std::uint8_t>(f(r, c));
  return p;
}

std::vector<std::uint8_t> resampled(const std::vector<std::uint8_t>& pic) {
  std::vector<std::uint8_t> tex(kTextureBytes, 0);
  resampleTexture(pic.data(), tex.data());
  return tex;
}

// Two probes: one picture tells the source row of every texel, the other its
// source column (values offset by 2 so that none is 0 and none is turned into 1).
struct Case {
  int y, x;         // texel
  int row, column;  // source pixel it must take
};
class ResampleSource : public ::testing::TestWithParam<Case> {};

TEST_P(ResampleSource, TexelTakesTheSourcePixelOfItsScaledPosition) {
  static const auto rows = resampled(picture([](int r, int) { return r + 2; }));
  static const auto columns = resampled(picture([](int, int c) { return c + 2; }));
  const Case k = GetParam();
  EXPECT_EQ(rows[k.y * 256 + k.x], k.row + 2) << "texel " << k.y << "," << k.x;
  EXPECT_EQ(columns[k.y * 256 + k.x], k.column + 2) << "texel " << k.y << "," << k.x;
}

INSTANTIATE_TEST_SUITE_P(Scales, ResampleSource,
                         ::testing::Values(
                             // Columns: 0..2 -> 0, 3..5 -> 1, then five for even and three for odd columns.
                             Case{0, 0, 0, 0}, Case{0, 2, 0, 0}, Case{0, 3, 0, 1}, Case{0, 5, 0, 1}, Case{0, 6, 0, 2},
                             Case{0, 10, 0, 2}, Case{0, 11, 0, 3}, Case{0, 13, 0, 3}, Case{0, 251, 0, 63},
                             Case{0, 253, 0, 63},
                             // Columns 254 and 255 round to 64: the first pixel of the next source row.
                             // (Texel row 100 takes source row 25, so its column 64 is row 26, column 0.)
                             Case{0, 254, 1, 0}, Case{0, 255, 1, 0}, Case{100, 255, 26, 0},
                             // Rows scale by 63/256: row 0 fills three texel rows, 63 only the last two,
                             // and the one exact half (y = 128, 31.5) goes to the even row 32.
                             Case{2, 7, 0, 2}, Case{3, 7, 1, 2}, Case{127, 7, 31, 2}, Case{128, 7, 32, 2},
                             Case{129, 7, 32, 2}, Case{253, 7, 62, 2}, Case{254, 7, 63, 2}, Case{255, 7, 63, 2}));

TEST(ResampleTexture, ZeroBecomesOneAndNothingElseChanges) {
  const auto allZero = resampled(picture([](int, int) { return 0; }));
  EXPECT_TRUE(std::all_of(allZero.begin(), allZero.end(), [](std::uint8_t v) { return v == 1; }));
  // Pixel 0 of a mixed picture turns into 1; its neighbour 255 stays 255.
  const auto mixed = resampled(picture([](int, int c) { return c % 2 ? 255 : 0; }));
  EXPECT_EQ(mixed[0], 1);
  EXPECT_EQ(mixed[3], 255);
  EXPECT_EQ(std::count(mixed.begin(), mixed.end(), 0), 0);
}

TEST(ResampleTexture, LastRowsEdgeTexelsStayInsideThePicture) {
  // Texels (254..255, 254..255) would fall one past the pixels; they take the
  // last pixel. The source is exactly one picture long, so a read past it
  // shows up under the address sanitizer.
  auto pic = picture([](int r, int c) { return r * 64 + c == 4095 ? 77 : 5; });
  const auto tex = resampled(pic);
  for (int y : {254, 255})
    for (int x : {254, 255}) EXPECT_EQ(tex[y * 256 + x], 77) << y << "," << x;
  EXPECT_EQ(tex[254 * 256 + 253], 77);  // column 63 of row 63, the same pixel
  EXPECT_EQ(tex[253 * 256 + 254], 5);   // row 62's column 64 is row 63's first pixel
}

TEST(ResampleTexture, EmbeddedPicturesGiveTexturesWithoutColourZero) {
  for (auto pic : {assets::rotationPicture(), assets::tunnelPictureA(), assets::tunnelPictureB()}) {
    std::vector<std::uint8_t> tex(kTextureBytes);
    resampleTexture(pic.data(), tex.data());
    EXPECT_EQ(std::count(tex.begin(), tex.end(), 0), 0);
  }
}

constexpr std::uint32_t kPitch = 40;

TEST(DrawGlyph, EveryGlyphInksExactlyItsSetBytesWithRowStrideW) {
  const auto set = assets::smallGlyphSet();
  for (int g = 0; g < 55; ++g) {
    std::vector<std::uint8_t> canvas(kPitch * 30, 7);
    const std::uint32_t w = drawGlyph(canvas.data(), kPitch, 3, 2, static_cast<std::uint8_t>(g), 9);
    const std::uint8_t* slot = set.data() + g * kSmallGlyphSlot;
    ASSERT_EQ(w, slot[0]) << "glyph " << g;
    for (std::uint32_t y = 0; y < 30; ++y) {
      for (std::uint32_t x = 0; x < kPitch; ++x) {
        const bool inBox = x >= 3 && x < 3 + w && y >= 2 && y < 2 + kSmallGlyphRows;
        const bool ink = inBox && slot[1 + (y - 2) * w + (x - 3)] != 0;
        ASSERT_EQ(canvas[y * kPitch + x], ink ? 9 : 7) << "glyph " << g << " at " << x << "," << y;
      }
    }
  }
}

TEST(DrawGlyph, ReadsRowsWithTheGlyphsOwnStride) {
  // A hand-made 13-wide slot: the second row starts at slot byte 14, not 26.
  const auto set = assets::smallGlyphSet();
  int g13 = -1;
  for (int g = 0; g < 55 && g13 < 0; ++g)
    if (set[g * kSmallGlyphSlot] == 13) g13 = g;
  ASSERT_GE(g13, 0) << "the set has a 13-wide glyph";
  std::vector<std::uint8_t> canvas(kPitch * 30, 0);
  drawGlyph(canvas.data(), kPitch, 0, 0, static_cast<std::uint8_t>(g13), 1);
  const std::uint8_t* slot = set.data() + g13 * kSmallGlyphSlot;
  for (int x = 0; x < 13; ++x) EXPECT_EQ(canvas[kPitch + x], slot[14 + x] ? 1 : 0) << x;
}

TEST(DrawGlyph, BlankAndOutOfRangeIndicesLeaveTheTargetAlone) {
  std::vector<std::uint8_t> canvas(kPitch * 30, 7);
  EXPECT_EQ(drawGlyph(canvas.data(), kPitch, 0, 0, 54, 9), 6u);
  EXPECT_EQ(drawGlyph(canvas.data(), kPitch, 0, 0, 55, 9), 0u);
  EXPECT_EQ(drawGlyph(canvas.data(), kPitch, 0, 0, kGlyphStringEnd, 9), 0u);
  EXPECT_TRUE(std::all_of(canvas.begin(), canvas.end(), [](std::uint8_t v) { return v == 7; }));
}

TEST(GlyphLine, SkipsOneTerminatorPerLine) {
  const std::uint8_t block[] = {1, 2, 255, 255, 3, 255, 4, 5, 6, 255};
  EXPECT_EQ(glyphLine(block, 0), block);
  EXPECT_EQ(glyphLine(block, 1), block + 3);  // an empty line
  EXPECT_EQ(glyphLine(block, 2), block + 4);
  EXPECT_EQ(glyphLine(block, 3), block + 6);
}

}  // namespace
}  // namespace retrace
