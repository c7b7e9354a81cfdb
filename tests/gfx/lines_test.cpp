/*
 * Runs the line drawer and the flood fill on tiny images and compares the complete result with one
 * written out by hand. Lines are read back as a set of coordinates, fills as rows of digits, so a
 * pixel too many fails just like a missing one. The helpers build the request, make the call and
 * convert the image, which leaves the tests as tables of input and expected output. Several cases
 * fix exact end-point and fill behaviour that a more regular algorithm would not reproduce.
 */
#include "gfx/lines.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace retrace {
namespace {

using Points = std::set<std::pair<int, int>>;

// Draws on a cleared 16 by 16 image and returns the (x, y) pairs that were coloured. Being a set,
// the result tells nothing about drawing order or pixels written twice.
Points drawn(std::uint32_t x1, std::uint32_t y1, std::uint32_t x2, std::uint32_t y2) {
  std::array<std::uint8_t, 16 * 16> image{};
  LineRequest r;
  r.target = image.data();
  r.pitch = 16;
  r.x1 = x1;
  r.y1 = y1;
  r.x2 = x2;
  r.y2 = y2;
  r.colour = 9;
  drawLine(r);
  Points points;
  for (int i = 0; i < 256; ++i) {
    if (image[i] == 9) points.insert({i % 16, i / 16});
  }
  return points;
}

// Both ends are included, and from must not exceed to, or the set is empty.
Points row(int y, int from, int to) {
  Points p;
  for (int x = from; x <= to; ++x) p.insert({x, y});
  return p;
}
Points column(int x, int from, int to) {
  Points p;
  for (int y = from; y <= to; ++y) p.insert({x, y});
  return p;
}

TEST(DrawLine, EndPointRules) {
  struct Case {
    std::uint32_t x1, y1, x2, y2;
    Points expected;
  };
  // In the case from (0, 0) to (4, 2) the exact height at x = 1 is 0.5, and the expected point is
  // (1, 1).
  const std::vector<Case> cases = {
      {5, 3, 9, 3, row(3, 5, 8)},                              // rightwards: the end is left out
      {9, 3, 5, 3, row(3, 5, 9)},                              // leftwards: the end is in
      {4, 2, 4, 6, column(4, 2, 5)},                           // downwards: the end is left out
      {4, 6, 4, 2, column(4, 2, 6)},                           // upwards: the end is in
      {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},  // ties step
      {0, 0, 2, 4, {{0, 0}, {1, 1}, {1, 2}, {2, 3}, {2, 4}}},
      {3, 3, 3, 3, {{3, 3}}},
      {4, 4, 0, 0, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}},  // a diagonal reaches both ends
  };
  for (const Case& c : cases) {
    EXPECT_EQ(drawn(c.x1, c.y1, c.x2, c.y2), c.expected)
        << "(" << c.x1 << "," << c.y1 << ")-(" << c.x2 << "," << c.y2 << ")";
  }
}

TEST(DrawLine, FullRowFromZeroToPitchAndNullTarget) {
  std::array<std::uint8_t, 3 * 10> image{};
  // The end x of 10 equals the pitch and is allowed because a rightward line leaves its end out: x
  // runs from 0 to 9. Pixels 9 and 20, the direct neighbours in memory, must stay 0.
  LineRequest r{image.data(), 10, 0, 1, 10, 1, 7};
  drawLine(r);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(image[10 + x], 7);
  EXPECT_EQ(image[9], 0);
  EXPECT_EQ(image[20], 0);
  LineRequest none{nullptr, 10, 0, 0, 5, 5, 1};
  drawLine(none);  // does nothing, does not crash
}

// Turns digit rows into pixels, fills, and turns them back. The rows must be equally long, as the
// first sets the pitch, and colours must be 0 to 9 to come back as one digit. Taking rows by value
// keeps the caller's picture reusable.
std::vector<std::string> fill(std::vector<std::string> rows, std::uint32_t x, std::uint32_t y, std::uint8_t colour,
                              bool bounded = true) {
  const std::uint32_t width = static_cast<std::uint32_t>(rows[0].size());
  std::vector<std::uint8_t> image;
  for (const std::string& r : rows)
    for (char c : r) image.push_back(static_cast<std::uint8_t>(c - '0'));
  FillRequest f;
  f.buffer = image.data();
  f.pitch = width;
  f.x = x;
  f.y = y;
  f.colour = colour;
  f.size = bounded ? static_cast<std::uint32_t>(image.size()) : 0;
  floodFill(f);
  for (std::size_t i = 0; i < image.size(); ++i) rows[i / width][i % width] = static_cast<char>('0' + image[i]);
  return rows;
}

TEST(FloodFill, FillsAnEnclosedRectangle) {
  const std::vector<std::string> before = {"99999", "90009", "90009", "99999"};
  EXPECT_EQ(fill(before, 2, 1, 7), (std::vector<std::string>{"99999", "97779", "97779", "99999"}));
  EXPECT_EQ(fill(before, 2, 1, 0), before);  // the seed's own colour changes nothing
}

TEST(FloodFill, LeftoverFlagLeavesAConnectedStretchUnfilled) {
  const std::vector<std::string> before = {"11111", "10101", "10101", "10001", "11111"};
  // Column 1 in rows 1 and 2 touches the filled row 3 but is expected to stay 0. A fill that
  // reaches the whole connected region would fail here.
  EXPECT_EQ(fill(before, 3, 2, 7), (std::vector<std::string>{"11111", "10171", "10171", "17771", "11111"}));
}

TEST(FloodFill, OutsideTheImageCountsAsBorder) {
  // An open region reaching the image edges: the fill stops at the edges.
  const std::vector<std::string> before = {"000", "010", "000"};
  // The open ring around the centre is filled completely, while the 1 in the middle keeps its
  // value.
  EXPECT_EQ(fill(before, 0, 0, 5), (std::vector<std::string>{"555", "515", "555"}));
}

}  // namespace
}  // namespace retrace
