// Where the realtime host puts the picture in its window, and how it draws
// the text screen (no display needed).
#ifdef RETRACE_HAVE_REALTIME

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "frontends/window/presentation.h"
#include "frontends/window/timing/present_pacer.h"

namespace retrace::realtime {
namespace {

struct GeometryCase {
  int outW, outH;
  FrameKind kind;
  Aspect aspect;
  Rect expected;
};

class PictureGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(PictureGeometry, PlacesThePictureOnA43Monitor) {
  const GeometryCase& c = GetParam();
  EXPECT_EQ(pictureRect(c.outW, c.outH, c.kind, c.aspect), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PictureGeometry,
    ::testing::Values(
        // Square pixels: 320x200 at the monitor's whole scale, 20-pixel bars (x scale) above and below.
        GeometryCase{1280, 960, FrameKind::Graphics, Aspect::Square, {0, 80, 1280, 800}},
        GeometryCase{320, 240, FrameKind::Graphics, Aspect::Square, {0, 20, 320, 200}},
        // Stretched: pixels 1.2 times taller, the whole 4:3 monitor.
        GeometryCase{1280, 960, FrameKind::Graphics, Aspect::Stretched, {0, 0, 1280, 960}},
        // A 16:9 desktop: the largest whole scale (4x, 1280x960) centred, bars at the sides too.
        GeometryCase{1920, 1080, FrameKind::Graphics, Aspect::Square, {320, 140, 1280, 800}},
        GeometryCase{1920, 1080, FrameKind::Graphics, Aspect::Stretched, {320, 60, 1280, 960}},
        // A window between scales keeps the lower whole scale, centred.
        GeometryCase{1000, 800, FrameKind::Graphics, Aspect::Square, {20, 100, 960, 600}},
        // Smaller than 1x: a fractional 4:3 fit.
        GeometryCase{200, 300, FrameKind::Graphics, Aspect::Stretched, {0, 75, 200, 150}},
        // The text screen fills the monitor whatever the aspect (a 400-line mode).
        GeometryCase{1280, 960, FrameKind::Text, Aspect::Square, {0, 0, 1280, 960}}),
    [](const ::testing::TestParamInfo<GeometryCase>& info) {
      const GeometryCase& c = info.param;
      return std::to_string(c.outW) + "x" + std::to_string(c.outH) +
             (c.kind == FrameKind::Text    ? "_text"
              : c.aspect == Aspect::Square ? "_square"
                                           : "_stretched");
    });

TEST(WindowScale, TheRequestedScaleOrTheLargestThatFitsAndNeverZero) {
  EXPECT_EQ(windowScale(3, 1920, 1080), 3);
  EXPECT_EQ(windowScale(16, 1920, 1032), 4);  // a scale that does not fit is clamped
  EXPECT_EQ(windowScale(2, 300, 200), 1);
  EXPECT_EQ(windowScale(0, 1920, 1032), 4);  // 1280x960 fits, 1600x1200 does not
  EXPECT_EQ(windowScale(0, 1280, 959), 3);
  EXPECT_EQ(windowScale(0, 300, 200), 1);
}

// Text screen with one glyph shape: glyph 'A' is a row pattern, glyph 0xC4
// (a line-drawing character) the same, everything else empty.
struct TextFixture : ::testing::Test {
  TextFixture() {
    for (int i = 0; i < 80 * 25; ++i) {
      text[i * 2] = ' ';
      text[i * 2 + 1] = 0x07;
    }
    for (std::uint8_t glyph : {std::uint8_t{'A'}, std::uint8_t{0xC4}}) {
      font[glyph * 32u + 0] = 0x81;  // leftmost and rightmost dot of 8
      font[glyph * 32u + 13] = 0xFF;
      font[glyph * 32u + 14] = 0xFF;  // beyond a 14-line character height
    }
  }
  bool is(int x, int y, int colour) const { return pixels[static_cast<std::size_t>(y) * kTextWidth + x] == colour; }

  std::array<std::uint8_t, 80 * 25 * 2> text{};
  std::array<std::uint8_t, 256 * 32> font{};
  std::vector<std::uint8_t> pixels =
      std::vector<std::uint8_t>(static_cast<std::size_t>(kTextWidth) * kTextHeight, 0x55);
};

TEST_F(TextFixture, DrawsGlyphsInTheirAttributeColoursInNineDotCells) {
  text[0] = 'A';
  text[1] = 0x1E;  // yellow on blue
  text[2] = 0xC4;
  text[3] = 0x1E;
  renderTextScreen(text.data(), font.data(), 16, pixels.data());
  EXPECT_TRUE(is(0, 0, 14));
  EXPECT_TRUE(is(1, 0, 1));
  EXPECT_TRUE(is(7, 0, 14));
  // The ninth dot: background for letters, the eighth dot again for line drawing.
  EXPECT_TRUE(is(8, 0, 1));
  EXPECT_TRUE(is(9 + 8, 0, 14));
  // Row 14 of the glyph shows at a 16-line height; cell (1, 0) is a grey-on-black space.
  EXPECT_TRUE(is(3, 14, 14));
  EXPECT_TRUE(is(18, 0, 0));
}

TEST_F(TextFixture, ACharacterHeightOf14ShowsTheFirst14GlyphRowsAndLeavesTheBottomBlack) {
  text[80 * 2] = 'A';  // row 1, column 0
  text[80 * 2 + 1] = 0x0F;
  renderTextScreen(text.data(), font.data(), 14, pixels.data());
  EXPECT_TRUE(is(0, 14, 15));       // glyph row 0 of text row 1 is line 14
  EXPECT_TRUE(is(3, 14 + 13, 15));  // glyph row 13
  EXPECT_TRUE(is(3, 14 + 14, 0));   // glyph row 14 is not shown: the next text row starts
  // 25 rows of 14 lines = 350; lines 350..399 are black.
  EXPECT_TRUE(is(100, 349, 0));
  EXPECT_TRUE(is(719, 399, 0));
}

// A 4x2 frame of indices 0..7 through a palette whose colour i is i * 10.
Frame smallFrame() {
  Frame frame;
  frame.width = 4;
  frame.height = 2;
  frame.pixels = {0, 1, 2, 3, 4, 5, 6, 7};
  return frame;
}

std::array<std::uint32_t, 256> tensColours() {
  std::array<std::uint32_t, 256> colours{};
  for (std::uint32_t i = 0; i < 256; ++i) colours[i] = i * 10;
  return colours;
}

struct ScaleCase {
  int w, h;
  std::vector<std::uint32_t> expected;  // row by row
};

class DrawScaled : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(DrawScaled, EveryPixelTakesTheColourOfTheNearestSourcePixel) {
  const ScaleCase& c = GetParam();
  const Frame frame = smallFrame();
  const auto colours = tensColours();
  // One spare pixel at the end of every row: the pitch is honoured.
  const int pitchPixels = c.w + 1;
  std::vector<std::uint32_t> target(static_cast<std::size_t>(pitchPixels * c.h), 0xDEAD);
  drawScaled(frame, colours, target.data(), pitchPixels * 4, c.w, c.h);
  for (int y = 0; y < c.h; ++y) {
    for (int x = 0; x < c.w; ++x) {
      EXPECT_EQ(target[y * pitchPixels + x], c.expected[y * c.w + x]) << "pixel " << x << "," << y;
    }
    EXPECT_EQ(target[y * pitchPixels + c.w], 0xDEADu) << "row " << y << " ran past its width";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scales, DrawScaled,
    ::testing::Values(ScaleCase{4, 2, {0, 10, 20, 30, 40, 50, 60, 70}},
                      // A whole scale of 2: every pixel twice across and down.
                      ScaleCase{8, 4, {0,  0,  10, 10, 20, 20, 30, 30, 0,  0,  10, 10, 20, 20, 30, 30,
                                       40, 40, 50, 50, 60, 60, 70, 70, 40, 40, 50, 50, 60, 60, 70, 70}},
                      // Three rows from two: the nearest source row at or above.
                      ScaleCase{4, 3, {0, 10, 20, 30, 0, 10, 20, 30, 40, 50, 60, 70}},
                      // Six columns from four (not a whole scale): the nearest source column at or left of each.
                      ScaleCase{6, 2, {0, 0, 10, 20, 20, 30, 40, 40, 50, 60, 60, 70}}),
    [](const ::testing::TestParamInfo<ScaleCase>& info) {
      return std::to_string(info.param.w) + "x" + std::to_string(info.param.h);
    });

TEST(DrawScaled, ARangeOfSourceRowsDrawsOnlyTheirTargetRows) {
  const Frame frame = smallFrame();
  const auto colours = tensColours();
  struct Case {
    int h, first, end;
    RowSpan expected;
  };
  for (const Case c : {Case{4, 1, 2, {2, 4}}, Case{4, 0, 1, {0, 2}}, Case{3, 1, 2, {2, 3}}, Case{3, 0, 1, {0, 2}}}) {
    std::vector<std::uint32_t> target(static_cast<std::size_t>(4 * c.h), 0xDEAD);
    const RowSpan span = drawScaled(frame, colours, target.data(), 4 * 4, 4, c.h, c.first, c.end);
    EXPECT_EQ(span.first, c.expected.first) << c.h << " rows, source rows " << c.first;
    EXPECT_EQ(span.end, c.expected.end) << c.h << " rows, source rows " << c.first;
    for (int y = 0; y < c.h; ++y) {
      const bool inside = y >= span.first && y < span.end;
      EXPECT_EQ(target[y * 4] != 0xDEADu, inside) << "target row " << y;
    }
    if (span.end > span.first) {
      EXPECT_EQ(target[span.first * 4], static_cast<std::uint32_t>(c.first * 40));
    }
  }
}

// A window at 50 Hz (20 ms a refresh) whose first 30 presentations take
// `presentMs` each: only a vsync-capable renderer whose presents block comes
// to be paced by the refresh; the others keep their own deadline, one refresh
// apart, and never fall behind it in a rush.
struct PacingCase {
  bool vsyncCapable;
  int presentMs;
  bool waits;
};

class PresentPacing : public ::testing::TestWithParam<PacingCase> {};

TEST_P(PresentPacing, TheRefreshOrTheHostsOwnDeadlinePacesTheWindow) {
  using Clock = PresentPacer::Clock;
  using std::chrono::milliseconds;
  const PacingCase c = GetParam();
  const Clock::time_point start{};
  PresentPacer pacer(50, c.vsyncCapable, start);
  EXPECT_EQ(pacer.wakeAt(), start);
  Clock::time_point t = start;
  for (int i = 0; i < 30; ++i) {
    t = pacer.wakeAt();
    pacer.presented(t, t + milliseconds(c.presentMs));
  }
  EXPECT_EQ(pacer.presentWaits(), c.waits);
  const Clock::time_point after = t + milliseconds(c.presentMs);
  if (c.waits) {
    // One refresh after the blocking present returned, less the time to draw.
    EXPECT_EQ(pacer.wakeAt(), after + milliseconds(20) - milliseconds(4));
  } else {
    EXPECT_EQ(pacer.wakeAt(), start + 30 * milliseconds(20));
  }
  EXPECT_FALSE(pacer.due(pacer.wakeAt() - milliseconds(1)));
  EXPECT_TRUE(pacer.due(pacer.wakeAt()));
  // Nothing new to draw, long after the deadline: the next one is a refresh from now.
  const Clock::time_point late = pacer.wakeAt() + milliseconds(500);
  pacer.skip(late);
  EXPECT_EQ(pacer.wakeAt(), late + milliseconds(20) - (c.waits ? milliseconds(4) : milliseconds(0)));
}

INSTANTIATE_TEST_SUITE_P(Renderers, PresentPacing,
                         ::testing::Values(PacingCase{true, 15, true}, PacingCase{true, 1, false},
                                           PacingCase{false, 15, false}),
                         [](const ::testing::TestParamInfo<PacingCase>& info) {
                           return std::string(info.param.vsyncCapable ? "vsync" : "noVsync") + "_present" +
                                  std::to_string(info.param.presentMs) + "ms";
                         });

TEST(FrameExchange, TheWindowGetsTheNewestFrameOnceAndTheProgramNeverWaits) {
  FrameExchange exchange;
  EXPECT_EQ(exchange.takeNewest(), nullptr);
  exchange.back().pixels[0] = 1;
  exchange.publish();
  exchange.back().pixels[0] = 2;
  exchange.publish();
  const Frame* f = exchange.takeNewest();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->pixels[0], 2);
  EXPECT_EQ(f->serial, 2u);
  EXPECT_EQ(exchange.takeNewest(), nullptr);
  // While the window holds a frame, the program keeps publishing into the other two.
  for (int i = 3; i <= 6; ++i) {
    exchange.back().pixels[0] = static_cast<std::uint8_t>(i);
    exchange.publish();
    EXPECT_EQ(f->pixels[0], 2);
  }
  EXPECT_EQ(exchange.takeNewest()->pixels[0], 6);
}

}  // namespace
}  // namespace retrace::realtime

#endif  // RETRACE_HAVE_REALTIME
