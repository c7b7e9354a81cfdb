// Dot paths of the brush scene: vector strokes sampled into evenly spaced dots.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "assetc.h"

namespace assetc {

namespace {

// What the brush scene fixes for each path: point-entry count, placement and
// the canvas box the drawing spans before the shake.
struct PathRule {
  // Joined to the source directory to open the drawing, and quoted in every error message.
  const char* file;
  // Entry 0 is not a dot, so 677 means 676 dots.
  int count;  // entries including entry 0
  // In whole pixels; subtracted before a dot is stored, so stored positions are relative to this
  // corner.
  int columnOffset, rowOffset;
  // Inclusive canvas pixels, compared with the finished dots edge by edge.
  int col0, col1, row0, row1;
  // Written unchanged as entry 0, ahead of the dots.
  std::uint32_t first;
};
// Array order matters: the index here is the record's index in the set, and index + 1 is the path
// number in messages.
const PathRule kRules[3] = {
    {"eye.txt", 677, 30, 20, 48, 241, 35, 116, 0x10000000u},
    {"screen.txt", 1799, 80, 25, 80, 235, 28, 122, 0x10000000u},
    {"bulb.txt", 1353, 85, 5, 91, 223, 9, 148, 0x10000000u},
};
constexpr int kBoxSlack = 6;   // pixels the drawing's box may differ from the rule's
constexpr int kMaxStep = 4;    // half-pixels between consecutive dots of a stroke
constexpr int kMaxShake = 14;  // jitter in half-pixels, 0..14

Point parsePoint(const std::string& token, const std::string& asset, const std::string& where) {
  const auto comma = token.find(',');
  if (comma == std::string::npos) throw AssetError(asset, where + ": expected x,y but got '" + token + "'");
  return {parseNumber(token.substr(0, comma), asset, where), parseNumber(token.substr(comma + 1), asset, where)};
}

// Dense polyline of a stroke (about ten samples per pixel).
std::vector<Point> densify(const std::vector<Point>& pts) {
  // Each segment adds its start but not its end, so a joint appears once; the very last point is
  // added after the loop. Needs at least one point, because of back().
  std::vector<Point> out;
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
    const double len = std::hypot(pts[i + 1].x - pts[i].x, pts[i + 1].y - pts[i].y);
    // A segment of length 2.55 gets 25 samples; the minimum of 1 keeps the start of a very short
    // or zero-length segment.
    const int n = std::max(1, static_cast<int>(len * 10));
    for (int k = 0; k < n; ++k)
      out.push_back({pts[i].x + (pts[i + 1].x - pts[i].x) * k / n, pts[i].y + (pts[i + 1].y - pts[i].y) * k / n});
  }
  out.push_back(pts.back());
  return out;
}

// The curve passes through every given point, since f returns b at t = 0. The end points stand in
// for their missing neighbours, so two points alone give a straight line.
std::vector<Point> catmullRom(const std::vector<Point>& p) {
  std::vector<Point> out;
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    const Point p0 = i == 0 ? p[i] : p[i - 1];
    const Point p1 = p[i], p2 = p[i + 1];
    const Point p3 = i + 2 < p.size() ? p[i + 2] : p[i + 1];
    for (int k = 0; k < 24; ++k) {
      const double t = k / 24.0, t2 = t * t, t3 = t2 * t;
      auto f = [&](double a, double b, double c, double d) {
        return 0.5 * (2 * b + (-a + c) * t + (2 * a - 5 * b + 4 * c - d) * t2 + (-a + 3 * b - 3 * c + d) * t3);
      };
      out.push_back({f(p0.x, p1.x, p2.x, p3.x), f(p0.y, p1.y, p2.y, p3.y)});
    }
  }
  out.push_back(p.back());
  return out;
}

double length(const std::vector<Point>& pts) {
  double l = 0;
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) l += std::hypot(pts[i + 1].x - pts[i].x, pts[i + 1].y - pts[i].y);
  return l;
}

// k evenly spaced dots along a dense polyline, both ends included.
std::vector<Point> resample(const std::vector<Point>& pts, int k) {
  std::vector<Point> out;
  const double total = length(pts);
  // Targets only grow from dot to dot, so walked and seg carry over and the polyline is traversed
  // once.
  double walked = 0;
  std::size_t seg = 0;
  for (int i = 0; i < k; ++i) {
    // For length 10 and k = 5 the targets are 0, 2.5, 5, 7.5 and 10. A single dot sits at the
    // start, which also avoids dividing by zero.
    const double want = k == 1 ? 0 : total * i / (k - 1);
    while (seg + 1 < pts.size()) {
      const double l = std::hypot(pts[seg + 1].x - pts[seg].x, pts[seg + 1].y - pts[seg].y);
      // The last segment takes whatever target remains, so rounding in the summed lengths cannot
      // lose the final dot; the clamp below keeps it on the segment.
      if (walked + l >= want || seg + 2 == pts.size()) {
        const double t = l > 0 ? std::clamp((want - walked) / l, 0.0, 1.0) : 0;
        out.push_back({pts[seg].x + (pts[seg + 1].x - pts[seg].x) * t, pts[seg].y + (pts[seg + 1].y - pts[seg].y) * t});
        break;
      }
      walked += l;
      ++seg;
    }
    if (pts.size() == 1) out.push_back(pts[0]);
  }
  return out;
}

Bytes buildPath(const std::filesystem::path& file, const PathRule& rule, int number) {
  const std::string asset = "dotPath " + std::to_string(number) + " (" + rule.file + ")";
  std::vector<std::vector<Point>> strokes;
  int count = 0;
  for (const auto& line : readSource(file, asset)) {
    const auto where = "line " + std::to_string(line.number);
    const auto t = split(line.text);
    if (t[0] == "count" && t.size() == 2) {
      count = static_cast<int>(parseNumber(t[1], asset, where));
    } else if (t[0] == "line" || t[0] == "curve") {
      std::vector<Point> pts;
      for (std::size_t i = 1; i < t.size(); ++i) pts.push_back(parsePoint(t[i], asset, where));
      if (pts.size() < 2) throw AssetError(asset, where + ": a stroke needs two points or more");
      strokes.push_back(densify(t[0] == "curve" ? catmullRom(pts) : pts));
    } else if (t[0] == "ellipse" && t.size() == 5) {
      const Point c = parsePoint(t[1], asset, where), r = parsePoint(t[2], asset, where);
      const double a0 = parseNumber(t[3], asset, where), a1 = parseNumber(t[4], asset, where);
      std::vector<Point> pts;
      // About one step per degree: 0 to 90 gives 90 steps and 91 points. Short arcs still get 8
      // steps.
      const int steps = std::max(8, static_cast<int>(std::abs(a1 - a0)));
      for (int i = 0; i <= steps; ++i) {
        const double a = (a0 + (a1 - a0) * i / steps) * std::numbers::pi / 180;
        // Rows grow downward, so sine is subtracted and increasing angles run counterclockwise on
        // screen.
        pts.push_back({c.x + r.x * std::cos(a), c.y - r.y * std::sin(a)});
      }
      strokes.push_back(densify(pts));
    } else {
      throw AssetError(asset, where + ": expected count N, line, curve or ellipse cx,cy rx,ry from to");
    }
  }
  if (strokes.empty()) throw AssetError(asset, "the drawing has no strokes");
  // Integer limits: a rule of 677 accepts 609 to 744. A drawing without a count line still has 0
  // here and is rejected.
  if (count < rule.count * 9 / 10 || count > rule.count * 11 / 10)
    throw AssetError(asset, "count " + std::to_string(count) + " is more than 10% away from " +
                                std::to_string(rule.count) + ", which the drawing schedule expects");
  // Find the dot spacing that gives exactly count - 1 dots.
  const int want = count - 1;
  // A stroke of length 10 at spacing 3 gets 4 dots. Resampling then stretches the gaps evenly to
  // reach both ends, so real gaps are never below the spacing.
  auto dotsAt = [&](double spacing) {
    int n = 0;
    for (const auto& s : strokes) n += static_cast<int>(length(s) / spacing) + 1;
    return n;
  };
  if (dotsAt(1e9) > want) throw AssetError(asset, "more strokes than dots");
  double lo = 1e-3, hi = 1e4;  // dotsAt(lo) >= want >= dotsAt(hi)
  // Bisection works because a wider spacing never yields more dots. An exact match may not exist:
  // two equal strokes always total an even number, so 675 is unreachable. The search then runs out
  // of rounds, and hi stays on the side with too few dots.
  for (int it = 0; it < 200 && dotsAt(hi) != want; ++it) {
    const double mid = (lo + hi) / 2;
    if (dotsAt(mid) >= want)
      lo = mid;
    else
      hi = mid;
    if (dotsAt(lo) == want) {
      hi = lo;
      break;
    }
  }
  std::vector<int> per;
  int total = 0;
  for (const auto& s : strokes) {
    per.push_back(static_cast<int>(length(s) / hi) + 1);
    total += per.back();
  }
  // With two equal strokes at 337 dots and 675 wanted, the last one gets 338.
  per.back() += want - total;  // the last stroke takes any rounding left over
  if (per.back() < 1) throw AssetError(asset, "cannot spread the dots over the strokes");

  // Layout: the count, entry 0, then count - 1 dots, four bytes each. A count of 677 takes 2712
  // bytes.
  Bytes out(4 + 4 * static_cast<std::size_t>(count), 0);
  // Writes the low byte first, whatever the host's byte order.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  put32(0, static_cast<std::uint32_t>(count));
  put32(4, rule.first);
  std::size_t at = 8;
  int minCol = 1 << 30, maxCol = -1, minRow = 1 << 30, maxRow = -1;
  for (std::size_t s = 0; s < strokes.size(); ++s) {
    const auto dots = resample(strokes[s], per[s]);
    // Reset per stroke, so the jump from one stroke to the next is not limited. Negative positions
    // are rejected below, which leaves -1 free to mean "no previous dot".
    int prevRow2 = -1, prevCol2 = -1;
    for (const auto& d : dots) {
      // Half-pixels from the placement corner: y = 50.3 with row offset 20 gives 61.
      const long row2 = std::lround(2 * (d.y - rule.rowOffset));
      const long col2 = std::lround(2 * (d.x - rule.columnOffset));
      // Both values must fit 16 bits, as they share one entry.
      if (row2 < 0 || col2 < 0 || row2 > 65535 || col2 > 65535)
        throw AssetError(asset, "a dot lies above or left of the path's placement");
      if (prevRow2 >= 0 && std::max(std::abs(row2 - prevRow2), std::abs(col2 - prevCol2)) > kMaxStep)
        throw AssetError(asset, "stroke " + std::to_string(s + 1) + ": dots lie more than " + std::to_string(kMaxStep) +
                                    " half-pixels apart; the strokes are too long for " + std::to_string(count) +
                                    " dots");
      prevRow2 = static_cast<int>(row2);
      prevCol2 = static_cast<int>(col2);
      // Visits only 0 and kMaxShake; positions grow steadily with the shake, so the two extremes
      // cover everything between. Row 61 at offset 20 lands on 50 unshaken and 57 at the largest
      // shake.
      for (int shake = 0; shake <= kMaxShake; shake += kMaxShake) {
        const long row = ((row2 + shake) >> 1) + rule.rowOffset;
        const long col = ((col2 + shake) >> 1) + rule.columnOffset;
        // Keeps two pixels free around the dot on every side.
        if (row < 2 || row > 197 || col < 2 || col > 317)
          throw AssetError(asset, "the brush at canvas row " + std::to_string(row) + ", column " + std::to_string(col) +
                                      " leaves the 320x200 canvas after the largest shake");
      }
      // The box uses unshaken positions, matching how the rule's box is given.
      const int row = static_cast<int>(row2 >> 1) + rule.rowOffset,
                col = static_cast<int>(col2 >> 1) + rule.columnOffset;
      minRow = std::min(minRow, row);
      maxRow = std::max(maxRow, row);
      minCol = std::min(minCol, col);
      maxCol = std::max(maxCol, col);
      // Row in the low half, column in the high half: row 61 and column 40 become 0x0028003D.
      put32(at, static_cast<std::uint32_t>(row2) | (static_cast<std::uint32_t>(col2) << 16));
      at += 4;
    }
  }
  // Edges are tested separately, so a drawing that is too small fails as well; for the eye the top
  // row must lie in 29..41.
  auto far = [](int a, int b) { return std::abs(a - b) > kBoxSlack; };
  if (far(minRow, rule.row0) || far(maxRow, rule.row1) || far(minCol, rule.col0) || far(maxCol, rule.col1))
    throw AssetError(asset, "the drawing spans rows " + std::to_string(minRow) + ".." + std::to_string(maxRow) +
                                ", columns " + std::to_string(minCol) + ".." + std::to_string(maxCol) +
                                "; it must stay within " + std::to_string(kBoxSlack) + " pixels of rows " +
                                std::to_string(rule.row0) + ".." + std::to_string(rule.row1) + ", columns " +
                                std::to_string(rule.col0) + ".." + std::to_string(rule.col1));
  return out;
}

}  // namespace

// An error in any drawing propagates out, so the caller never receives a partly filled set.
DotPathSet buildDotPaths(const std::filesystem::path& dir) {
  DotPathSet set;
  set.records.resize(3);
  for (int i = 0; i < 3; ++i) set.records[i] = buildPath(dir / kRules[i].file, kRules[i], i + 1);
  return set;
}

}  // namespace assetc
