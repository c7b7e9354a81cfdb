// assetc: compiles the readable sources under assets/ into the demo's binary
// formats and checks every rule those formats carry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace assetc {

using Bytes = std::vector<std::uint8_t>;

// A broken rule: names the asset, the source and what is wrong.
struct AssetError : std::runtime_error {
  AssetError(const std::string& asset, const std::string& rule)
      : std::runtime_error("asset '" + asset + "': " + rule) {}
};

// One line of a source file with its number, comments and blank lines removed.
struct SourceLine {
  int number;
  std::string text;
};
std::vector<SourceLine> readSource(const std::filesystem::path& file, const std::string& asset);
std::vector<std::string> split(const std::string& text);
double parseNumber(const std::string& token, const std::string& asset, const std::string& where);
// Texts between bars: "|A LINE|" -> "A LINE".
std::vector<std::string> readBarLines(const std::filesystem::path& file, const std::string& asset);

// ---- stroke letters ---------------------------------------------------------
struct Point {
  double x, y;
};
struct StrokeGlyph {
  double width = 0;                         // design width in units
  std::vector<std::vector<Point>> strokes;  // polylines (arcs already sampled)
};
using StrokeFont = std::map<std::string, StrokeGlyph>;
StrokeFont readStrokeFont(const std::filesystem::path& file);

// Draws a glyph into a bitmap of the given width, the strokes' centres kept
// inside [left + radius, right - radius] x [top + radius, bottom - radius]
// (pixel edges). Pixels whose centre lies within radius of a stroke get ink.
struct Bitmap {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // 0 or 1
  Bitmap() = default;
  Bitmap(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 0) {}
  std::uint8_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
  std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};
struct Pen {
  double left, top, right, bottom, radius;
};
void drawStrokeGlyph(const StrokeGlyph& glyph, Bitmap& target, const Pen& pen);
// A line of capitals: each glyph takes width * scale + 2 * radius pixels,
// glyphs are 'gap' apart and a space takes 'space' pixels.
Bitmap drawStrokeWord(const StrokeFont& font, const std::string& word, const std::string& asset, int height, double top,
                      double bottom, double radius, double scale, double gap, double space);
double strokeWordWidth(const StrokeFont& font, const std::string& word, const std::string& asset, double radius,
                       double scale, double gap, double space);

// ---- compiled assets --------------------------------------------------------
Bytes buildTextFont(const std::filesystem::path& file);
struct DotPathSet {
  std::vector<Bytes> records;  // the three DotPath records in selection order
};
DotPathSet buildDotPaths(const std::filesystem::path& dir);

// ---- generated pictures -------------------------------------------------------
// The picture generators live with the other sources in assets/pictures/.
struct Picture {
  Bytes palette;  // 768 bytes of 6-bit R, G, B
  Bytes pixels;   // 64 x 64
};
Picture makeRotationPicture();
Picture makeTunnelPictureA();
Picture makeTunnelPictureB();
Bytes makeStarTexture();

}  // namespace assetc
