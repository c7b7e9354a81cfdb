// The 8x16 text font: pixel art, accents composed over base letters, box
// drawing built from its arms.
#include <array>
#include <optional>

#include "assetc.h"

namespace assetc {
namespace {

using Glyph = std::array<std::uint8_t, 16>;
const std::string kAsset = "textFont";

// Base 0 lets the prefix choose the radix: "65" and "0x41" are both 65, while "010" is octal 8.
// When stoi throws, v stays -1 and the check below refuses the token, as it does for trailing
// characters.
int parseCode(const std::string& token, const std::string& where) {
  std::size_t used = 0;
  int v = -1;
  try {
    v = std::stoi(token, &used, 0);
  } catch (const std::exception&) {
  }
  if (used != token.size() || v < 0 || v > 255)
    throw AssetError(kAsset, where + ": '" + token + "' is not a character code 0..255");
  return v;
}

// Box drawing: a single line runs along column 3 / row 7, a double line along
// columns 2 and 4 / rows 6 and 8. A double arm is drawn three pixels thick and
// its middle is then cut out again, which joins corners and crossings.
Glyph boxGlyph(int up, int down, int left, int right) {
  // ink collects the full arms, core the middle pixels to be cut out of them; a pixel is set in
  // the result only when it is inked and not cut.
  bool ink[16][8] = {};
  bool core[16][8] = {};
  const bool vDouble = up == 2 || down == 2, hDouble = left == 2 || right == 2;
  auto setRect = [](bool(&m)[16][8], int x0, int x1, int y0, int y1) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) m[y][x] = true;
  };
  // Vertical arms.
  const int hReachTop = hDouble ? 6 : 7, hReachBottom = hDouble ? 8 : 7;
  // Each arm runs through the centre to the far side of the crossing arms, so corners close. With
  // a double horizontal, an upper arm ends at row 8 and a lower one starts at row 6.
  if (up == 1) setRect(ink, 3, 3, 0, hReachBottom);
  if (up == 2) setRect(ink, 2, 4, 0, hReachBottom);
  if (down == 1) setRect(ink, 3, 3, hReachTop, 15);
  if (down == 2) setRect(ink, 2, 4, hReachTop, 15);
  const int vReachLeft = vDouble ? 2 : 3, vReachRight = vDouble ? 4 : 3;
  if (left == 1) setRect(ink, 0, vReachRight, 7, 7);
  if (left == 2) setRect(ink, 0, vReachRight, 6, 8);
  if (right == 1) setRect(ink, vReachLeft, 7, 7, 7);
  if (right == 2) setRect(ink, vReachLeft, 7, 6, 8);
  // Cores of the double arms.
  const bool hSingleBoth = left == 1 && right == 1, vSingleBoth = up == 1 && down == 1;
  const bool hSingleAny = left == 1 || right == 1, vSingleAny = up == 1 || down == 1;
  const bool vThrough = up == 2 && down == 2, hThrough = left == 2 && right == 2;
  // Decides whether the centre pixel survives the cut of a double vertical. A single line passing
  // through keeps it, and so does one meeting a double vertical that has only one arm. A single
  // arm on a double line running through does not: up 2, down 2, right 1 leaves columns 2 and 4 to
  // 7 in row 7, byte 0x2F.
  const bool keepRow7 = hSingleBoth || (!vThrough && hSingleAny);
  const bool keepCol3 = vSingleBoth || (!hThrough && vSingleAny);
  if (up == 2) setRect(core, 3, 3, 0, 7);
  if (down == 2) setRect(core, 3, 3, 7, 15);
  if (keepRow7 && vDouble) core[7][3] = false;
  // The horizontal cut has its own mask, so restoring its centre leaves the vertical cut as it
  // was.
  bool hcore[16][8] = {};
  if (left == 2) setRect(hcore, 0, 3, 7, 7);
  if (right == 2) setRect(hcore, 3, 7, 7, 7);
  if (keepCol3 && hDouble) hcore[7][3] = false;
  Glyph g{};
  // Worked case, down 2 and right 2: row 6 becomes 0x3F, row 7 is 0x20, row 8 is 0x2F and the rows
  // below are 0x28, which is an outer and an inner corner.
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 8; ++x) {
      if (ink[y][x] && !core[y][x] && !hcore[y][x]) g[y] |= static_cast<std::uint8_t>(0x80 >> x);
    }
  }
  return g;
}

// Level 1 sets a quarter of the pixels (rows 0x88, 0x22), level 2 half (0xAA, 0x55), and level 3
// is the inverse of level 1 (0x77, 0xDD). The patterns repeat within 8 columns and 2 rows, so
// neighbouring cells join without a seam.
Glyph shadeGlyph(int level) {
  Glyph g{};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 8; ++x) {
      bool on = false;
      if (level == 1) on = (x + 2 * (y % 2)) % 4 == 0;
      if (level == 2) on = (x + y) % 2 == 0;
      if (level == 3) on = (x + 2 * (y % 2)) % 4 != 0;
      if (on) g[y] |= static_cast<std::uint8_t>(0x80 >> x);
    }
  }
  return g;
}

}  // namespace

// Works through the source in one pass, so a base glyph or accent has to stand above the compose
// line that uses it. Completeness is checked only after the last line, and codes may come in any
// order.
Bytes buildTextFont(const std::filesystem::path& file) {
  std::array<std::optional<Glyph>, 256> glyphs;
  std::map<std::string, Glyph> named;    // helper glyphs such as dotless-i
  std::map<std::string, Glyph> accents;  // accent name -> art at its rows
  const auto lines = readSource(file, kAsset);
  const std::string fileName = file.filename().string();
  std::size_t i = 0;
  auto where = [&](std::size_t k) { return fileName + " line " + std::to_string(lines[k].number); };
  auto define = [&](int code, const Glyph& g, std::size_t k) {
    if (glyphs[code]) throw AssetError(kAsset, where(k) + ": glyph " + std::to_string(code) + " is defined twice");
    glyphs[code] = g;
  };
  // Helper names win over character codes. The glyph is returned by value, so compose can add an
  // accent without changing the base.
  auto lookup = [&](const std::string& name, std::size_t k) -> Glyph {
    if (auto it = named.find(name); it != named.end()) return it->second;
    const int code = parseCode(name, where(k));
    if (!glyphs[code]) throw AssetError(kAsset, where(k) + ": base glyph " + name + " is not defined yet");
    return *glyphs[code];
  };
  while (i < lines.size()) {
    const auto t = split(lines[i].text);
    // i moves past the heading at once because the art loop below consumes lines itself; head
    // keeps the heading's index for messages.
    const std::size_t head = i++;
    if (t[0] == "glyph" || t[0] == "accent") {
      int row = 0;
      if (t.size() == 4 && t[2] == "at")
        row = parseCode(t[3], where(head));
      else if (t.size() != 2)
        throw AssetError(kAsset, where(head) + ": " + t[0] + " NAME [at ROW]");
      Glyph g{};
      // Art ends at the first line holding anything but dots and hashes, and every directive
      // contains letters. No art lines at all gives a blank glyph, which is how blank codes are
      // written.
      while (i < lines.size() && lines[i].text.find_first_not_of(".#") == std::string::npos) {
        const auto& art = lines[i].text;
        if (art.size() != 8) throw AssetError(kAsset, where(i) + ": a pixel row is 8 characters wide");
        // Checked before the write, as g has only rows 0 to 15 and the art may start lower with
        // "at ROW".
        if (row > 15) throw AssetError(kAsset, where(i) + ": the art runs past row 15");
        for (int x = 0; x < 8; ++x)
          if (art[x] == '#') g[row] |= static_cast<std::uint8_t>(0x80 >> x);
        ++row;
        ++i;
      }
      // A name starting with a digit is a character code and goes into the font. Other names are
      // helpers that serve only as bases for compose and are not written out.
      if (t[0] == "accent")
        accents[t[1]] = g;
      else if (t[1].rfind("0x", 0) == 0 || std::isdigit(static_cast<unsigned char>(t[1][0])))
        define(parseCode(t[1], where(head)), g, head);
      else
        named[t[1]] = g;
    } else if (t[0] == "compose") {
      if (t.size() != 4 && t.size() != 5)
        throw AssetError(kAsset, where(head) + ": compose CODE BASE ACCENT [ACCENT-ROW]");
      Glyph g = lookup(t[2], head);
      const auto a = accents.find(t[3]);
      if (a == accents.end()) throw AssetError(kAsset, where(head) + ": unknown accent '" + t[3] + "'");
      Glyph accent = a->second;
      // The optional row says where the accent's first inked row goes. An accent inked in rows 1
      // to 3 and sent to row 4 has first = 1 and lands in rows 4 to 6. Blank rows may fall outside
      // the cell; inked ones may not. A fully blank accent gives first = 16 and stays blank.
      if (t.size() == 5) {
        int first = 0;
        while (first < 16 && accent[first] == 0) ++first;
        const int to = static_cast<int>(parseNumber(t[4], kAsset, where(head)));
        Glyph moved{};
        for (int r = first; r < 16; ++r) {
          const int dst = to + (r - first);
          if (accent[r] && (dst < 0 || dst > 15))
            throw AssetError(kAsset, where(head) + ": the accent leaves the cell");
          if (dst >= 0 && dst < 16) moved[dst] = accent[r];
        }
        accent = moved;
      }
      for (int r = 0; r < 16; ++r) g[r] |= accent[r];
      // A code cannot be composed from itself: lookup needs the base to be defined already, and
      // define then refuses the second definition.
      define(parseCode(t[1], where(head)), g, head);
    } else if (t[0] == "box") {
      if (t.size() != 6) throw AssetError(kAsset, where(head) + ": box CODE UP DOWN LEFT RIGHT");
      int arm[4];
      for (int k = 0; k < 4; ++k) {
        arm[k] = parseCode(t[2 + k], where(head));
        // parseCode has already refused negative values, so only the upper limit is left to test.
        if (arm[k] > 2) throw AssetError(kAsset, where(head) + ": a box arm is 0, 1 or 2");
      }
      define(parseCode(t[1], where(head)), boxGlyph(arm[0], arm[1], arm[2], arm[3]), head);
    } else if (t[0] == "shade") {
      // A wrong number of words becomes level 0, so the range check below reports both faults.
      const int level = t.size() == 3 ? parseCode(t[2], where(head)) : 0;
      if (level < 1 || level > 3) throw AssetError(kAsset, where(head) + ": shade CODE LEVEL (1..3)");
      define(parseCode(t[1], where(head)), shadeGlyph(level), head);
    } else {
      throw AssetError(kAsset, where(head) + ": unknown directive '" + t[0] + "'");
    }
  }
  // A complete set: every code has a glyph (blank ones are written as empty
  // art), every printable character and the progress mark have ink.
  for (int code = 0; code < 256; ++code)
    if (!glyphs[code]) throw AssetError(kAsset, "glyph " + std::to_string(code) + " is not defined");
  // Starts at 0x21 because the space, 0x20, is allowed to be blank.
  for (int code = 0x21; code <= 0x7E; ++code) {
    bool ink = false;
    if (glyphs[code])
      for (auto r : *glyphs[code]) ink |= r != 0;
    if (!ink) throw AssetError(kAsset, "printable character " + std::to_string(code) + " has no glyph");
  }
  {
    bool ink = false;
    if (glyphs[254])
      for (auto r : *glyphs[254]) ink |= r != 0;
    if (!ink) throw AssetError(kAsset, "glyph 254, the progress mark, has no ink");
  }
  // 256 glyphs of 16 bytes, one byte per row with the leftmost pixel in the top bit. Row r of a
  // code is at code * 16 + r, so code 65 fills bytes 1040 to 1055.
  Bytes out(4096, 0);
  for (int code = 0; code < 256; ++code)
    if (glyphs[code])
      for (int r = 0; r < 16; ++r) out[code * 16 + r] = (*glyphs[code])[r];
  return out;
}

}  // namespace assetc
