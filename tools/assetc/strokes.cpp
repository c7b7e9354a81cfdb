/*
 * Turns a text description of pen strokes into letters drawn with a round pen. The reader flattens
 * lines and arcs into polylines, stored per glyph in glyph units. Drawing a word first places its
 * glyphs from left to right in pixels, then maps each glyph into its own box and inks the pixels
 * close enough to a segment. The width function repeats the placement sums without drawing, so the
 * two have to change together.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "assetc.h"

namespace assetc {
namespace {

// Splits at the first comma, so "3,4" gives {3, 4}. In "1,2,3" the second part is "2,3", which
// parseNumber refuses because it does not convert as a whole; an empty part fails there too.
Point parsePoint(const std::string& token, const std::string& where) {
  const auto comma = token.find(',');
  if (comma == std::string::npos) throw AssetError("letters", where + ": expected x,y but got '" + token + "'");
  return {parseNumber(token.substr(0, comma), "letters", where),
          parseNumber(token.substr(comma + 1), "letters", where)};
}

// Projects p onto the line through a and b and clamps the result to the segment, so points beyond
// an end are measured to that end and strokes get round caps. For a = (0,0), b = (10,0), p =
// (13,4), t is 1.3, clamped to 1, and the distance is 5.
double segmentDistance(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  // Two equal points give len2 = 0; t = 0 then avoids the division and the segment acts as a dot.
  double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
  return std::sqrt(ex * ex + ey * ey);
}

}  // namespace

StrokeFont readStrokeFont(const std::filesystem::path& file) {
  StrokeFont font;
  StrokeGlyph* current = nullptr;
  for (const auto& line : readSource(file, "letters")) {
    const auto where = file.filename().string() + " line " + std::to_string(line.number);
    const auto t = split(line.text);
    if (t[0] == "glyph") {
      if (t.size() != 3) throw AssetError("letters", where + ": glyph NAME WIDTH");
      if (font.count(t[1])) throw AssetError("letters", where + ": glyph '" + t[1] + "' is defined twice");
      // The pointer is taken again after each insertion, so strokes go to the latest heading.
      current = &font[t[1]];
      current->width = parseNumber(t[2], "letters", where);
      if (current->width < 0 || current->width > 40)
        throw AssetError("letters", where + ": width must lie in 0..40 units");
    } else if (!current) {
      throw AssetError("letters", where + ": strokes before the first glyph");
    } else if (t[0] == "line") {
      if (t.size() < 3) throw AssetError("letters", where + ": a line needs two points or more");
      std::vector<Point> stroke;
      for (std::size_t i = 1; i < t.size(); ++i) stroke.push_back(parsePoint(t[i], where));
      current->strokes.push_back(stroke);
    } else if (t[0] == "arc") {
      if (t.size() != 5) throw AssetError("letters", where + ": arc cx,cy rx,ry from to");
      const Point c = parsePoint(t[1], where), r = parsePoint(t[2], where);
      const double a0 = parseNumber(t[3], "letters", where), a1 = parseNumber(t[4], "letters", where);
      // Steps of at most 4 degrees, and at least two of them: an arc from 0 to 90 gives ceil(22.5)
      // = 23 steps and 24 points.
      const int steps = std::max(2, static_cast<int>(std::ceil(std::abs(a1 - a0) / 4.0)));
      std::vector<Point> stroke;
      for (int i = 0; i <= steps; ++i) {
        const double a = (a0 + (a1 - a0) * i / steps) * std::numbers::pi / 180.0;
        // The sine is subtracted because y grows downwards: with centre 5,10 and radii 4,4, angle
        // 0 is (9,10) and angle 90 is (5,6), above the centre.
        stroke.push_back({c.x + r.x * std::cos(a), c.y - r.y * std::sin(a)});
      }
      current->strokes.push_back(stroke);
    } else {
      throw AssetError("letters", where + ": unknown stroke '" + t[0] + "'");
    }
  }
  return font;
}

void drawStrokeGlyph(const StrokeGlyph& glyph, Bitmap& target, const Pen& pen) {
  // The box is inset by the pen radius so that ink at the glyph's extremes ends at the box edge.
  // With top 0, bottom 24 and radius 2, glyph rows 0 and 20 map to 2 and 22.
  const double x0 = pen.left + pen.radius, x1 = pen.right - pen.radius;
  const double y0 = pen.top + pen.radius, y1 = pen.bottom - pen.radius;
  auto map = [&](Point p) {
    // A glyph of width 0 is legal and is centred, which also avoids dividing by zero.
    const double x = glyph.width > 0 ? x0 + p.x * (x1 - x0) / glyph.width : (x0 + x1) / 2;
    return Point{x, y0 + p.y * (y1 - y0) / 20.0};
  };
  std::vector<std::pair<Point, Point>> segments;
  for (const auto& stroke : glyph.strokes)
    for (std::size_t i = 0; i + 1 < stroke.size(); ++i) segments.push_back({map(stroke[i]), map(stroke[i + 1])});
  // Only the pixels near the glyph's box can take ink.
  const int xa = std::max(0, static_cast<int>(std::floor(pen.left - 2 * pen.radius)));
  const int xb = std::min(target.width, static_cast<int>(std::ceil(pen.right + 2 * pen.radius)));
  // Rows are not narrowed to the box, since the reader accepts y outside 0..20 and such strokes
  // reach above or below it.
  for (int y = 0; y < target.height; ++y) {
    for (int x = xa; x < xb; ++x) {
      const Point p{x + 0.5, y + 0.5};
      for (const auto& [a, b] : segments) {
        if (segmentDistance(p, a, b) <= pen.radius) {
          target.at(x, y) = 1;
          break;
        }
      }
    }
  }
}

Bitmap drawStrokeWord(const StrokeFont& font, const std::string& word, const std::string& asset, int height, double top,
                      double bottom, double radius, double scale, double gap, double space) {
  double width = 0;
  std::vector<std::pair<const StrokeGlyph*, double>> placed;  // glyph, left edge
  for (std::size_t k = 0; k < word.size(); ++k) {
    const char ch = word[k];
    if (ch == ' ') {
      width += space;
      continue;
    }
    const auto it = font.find(std::string(1, ch));
    if (it == font.end()) throw AssetError(asset, std::string("no stroke glyph for '") + ch + "'");
    // The gap goes only between adjacent letters; a space replaces it. A non-empty list means k >
    // 0, so word[k - 1] exists.
    if (!placed.empty() && word[k - 1] != ' ') width += gap;
    placed.push_back({&it->second, width});
    // The pen adds its radius on both sides: width 10 at scale 1.5 with radius 2 advances 19
    // pixels.
    width += it->second.width * scale + 2 * radius;
  }
  Bitmap out(static_cast<int>(std::ceil(width)), height);
  for (const auto& [glyph, left] : placed)
    drawStrokeGlyph(*glyph, out, {left, top, left + glyph->width * scale + 2 * radius, bottom, radius});
  return out;
}

// Must give the same number as the width of the bitmap from drawStrokeWord, including the rounding
// up and the rule for gaps beside spaces.
double strokeWordWidth(const StrokeFont& font, const std::string& word, const std::string& asset, double radius,
                       double scale, double gap, double space) {
  double width = 0;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (word[k] == ' ') {
      width += space;
      continue;
    }
    const auto it = font.find(std::string(1, word[k]));
    if (it == font.end()) throw AssetError(asset, std::string("no stroke glyph for '") + word[k] + "'");
    if (k > 0 && word[k - 1] != ' ') width += gap;
    width += it->second.width * scale + 2 * radius;
  }
  return std::ceil(width);
}

}  // namespace assetc
