// assetc SOURCE-DIR OUTPUT.cpp
//
// Reads every readable asset source under SOURCE-DIR (the repository's
// assets/ folder), builds the binary formats the demo embeds, checks the rules
// of each format and writes one C++ file that defines the accessors of
// src/gfx/assets.h. Any broken rule stops the build with a message naming the
// asset and the rule; nothing is written then.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "assetc.h"

namespace assetc {

namespace {
namespace fs = std::filesystem;

constexpr int kSmallSlots = 55, kSmallSlotBytes = 576, kSmallRows = 23;
constexpr int kLargeRecords = 52, kLargeRecordBytes = 1331, kLargeRows = 38;
constexpr int kBlank = 54;

struct GlyphSlot {
  std::string name;  // stroke glyph name or "blank"
  int width = 0;
  Bitmap ink;
};

struct GlyphSets {
  std::vector<GlyphSlot> small, large;
  std::map<char, int> smallIndex;  // lowest slot of each character
};

// Small glyphs: 23 rows, ink in rows 0..21, one empty column at the right.
constexpr double kSmallRadius = 1.5, kLargeRadius = 2.5;
int defaultSmallWidth(const StrokeGlyph& g) { return std::max(6, static_cast<int>(std::lround(g.width * 0.7)) + 5); }
int defaultLargeWidth(const StrokeGlyph& g) { return std::max(9, static_cast<int>(std::lround(g.width * 1.5)) + 8); }

GlyphSets buildGlyphSets(const fs::path& orderFile, const StrokeFont& font) {
  GlyphSets sets;
  sets.small.resize(kSmallSlots);
  sets.large.resize(kLargeRecords);
  std::vector<bool> seenSmall(kSmallSlots), seenLarge(kLargeRecords);
  for (const auto& line : readSource(orderFile, "glyphOrder")) {
    const auto where = orderFile.filename().string() + " line " + std::to_string(line.number);
    const auto t = split(line.text);
    if (t.size() < 3 || t.size() > 4 || (t[0] != "small" && t[0] != "large"))
      throw AssetError("glyphOrder", where + ": small|large INDEX CHAR [WIDTH]");
    const bool small = t[0] == "small";
    const int count = small ? kSmallSlots : kLargeRecords;
    const double index = parseNumber(t[1], "glyphOrder", where);
    if (index < 0 || index >= count || index != std::floor(index))
      throw AssetError(small ? "smallGlyphSet" : "largeGlyphSet",
                       where + ": index must lie in 0.." + std::to_string(count - 1));
    const int n = static_cast<int>(index);
    auto& seen = small ? seenSmall : seenLarge;
    if (seen[n]) throw AssetError(small ? "smallGlyphSet" : "largeGlyphSet", where + ": slot " + t[1] + " given twice");
    seen[n] = true;
    GlyphSlot slot;
    slot.name = t[2];
    const StrokeGlyph* stroke = nullptr;
    if (slot.name != "blank") {
      const auto it = font.find(slot.name);
      if (it == font.end())
        throw AssetError(small ? "smallGlyphSet" : "largeGlyphSet", where + ": no stroke glyph '" + slot.name + "'");
      stroke = &it->second;
    }
    if (t.size() == 4)
      slot.width = static_cast<int>(parseNumber(t[3], "glyphOrder", where));
    else
      slot.width = stroke ? (small ? defaultSmallWidth(*stroke) : defaultLargeWidth(*stroke)) : 6;
    const std::string asset = small ? "smallGlyphSet" : "largeGlyphSet";
    if (small && (slot.width < 6 || slot.width > 25))
      throw AssetError(asset, where + ": glyph " + t[1] + " is " + std::to_string(slot.width) +
                                  " pixels wide; the set's glyphs are 6 to 25 wide");
    if (!small && (slot.width < 1 || slot.width > 35))
      throw AssetError(
          asset, where + ": glyph " + t[1] + " is " + std::to_string(slot.width) + " pixels wide; widths are 1 to 35");
    slot.ink = Bitmap(slot.width, small ? kSmallRows : kLargeRows);
    if (stroke) {
      if (small)
        drawStrokeGlyph(*stroke, slot.ink, {0, 0, slot.width - 1.0, 22, kSmallRadius});
      else
        drawStrokeGlyph(*stroke, slot.ink, {0.5, 1, slot.width - 1.0, 37, kLargeRadius});
    }
    (small ? sets.small : sets.large)[n] = slot;
  }
  for (int n = 0; n < kSmallSlots; ++n)
    if (!seenSmall[n]) throw AssetError("smallGlyphSet", "slot " + std::to_string(n) + " has no glyph");
  for (int n = 0; n < kLargeRecords; ++n)
    if (!seenLarge[n]) throw AssetError("largeGlyphSet", "record " + std::to_string(n) + " has no glyph");
  // The character lookup, in slot order so that the lowest slot wins.
  for (int n = 0; n < kSmallSlots; ++n) {
    const auto& name = sets.small[n].name;
    if (name.size() == 1 && !sets.smallIndex.count(name[0])) sets.smallIndex[name[0]] = n;
  }
  const auto& blank = sets.small[kBlank];
  if (blank.name != "blank" || blank.width != 6)
    throw AssetError("smallGlyphSet", "glyph 54 must be the blank glyph, 6 pixels wide");
  for (int n = 0; n < kSmallSlots; ++n) {
    const auto& s = sets.small[n];
    bool ink = false;
    for (int x = 0; x < s.width; ++x) {
      if (s.ink.at(x, 22)) throw AssetError("smallGlyphSet", "glyph " + std::to_string(n) + " has ink in row 22");
      for (int y = 0; y < 22; ++y) ink |= s.ink.at(x, y) != 0;
    }
    if (n != kBlank && !ink) throw AssetError("smallGlyphSet", "glyph " + std::to_string(n) + " has no ink");
    if (n == kBlank && ink) throw AssetError("smallGlyphSet", "glyph 54, the blank, has ink");
  }
  return sets;
}

Bytes packSmall(const GlyphSets& sets) {
  Bytes out(kSmallSlots * kSmallSlotBytes, 0);
  for (int n = 0; n < kSmallSlots; ++n) {
    const auto& s = sets.small[n];
    std::uint8_t* slot = &out[n * kSmallSlotBytes];
    slot[0] = static_cast<std::uint8_t>(s.width);
    for (int y = 0; y < kSmallRows; ++y)
      for (int x = 0; x < s.width; ++x) slot[1 + y * s.width + x] = s.ink.at(x, y);
  }
  return out;
}

Bytes packLarge(const GlyphSets& sets) {
  Bytes out(kLargeRecords * kLargeRecordBytes, 0);
  for (int n = 0; n < kLargeRecords; ++n) {
    const auto& s = sets.large[n];
    std::uint8_t* rec = &out[n * kLargeRecordBytes];
    rec[0] = static_cast<std::uint8_t>(s.width);
    for (int y = 0; y < kLargeRows; ++y)
      for (int x = 0; x < s.width; ++x) rec[1 + y * s.width + x] = s.ink.at(x, y) ? 1 : 254;
  }
  return out;
}

// ---- texts -------------------------------------------------------------------

std::vector<int> toSmallIndices(const GlyphSets& sets, const std::string& text, const std::string& asset, int line) {
  std::vector<int> out;
  for (const char ch : text) {
    if (ch == ' ') {
      out.push_back(kBlank);
      continue;
    }
    const auto it = sets.smallIndex.find(ch);
    if (it == sets.smallIndex.end())
      throw AssetError(asset, "line " + std::to_string(line + 1) + ": no glyph for '" + std::string(1, ch) + "'");
    out.push_back(it->second);
  }
  return out;
}

std::string describe(const std::vector<int>& v) {
  std::string s;
  for (const int i : v) s += (s.empty() ? "" : " ") + std::to_string(i);
  return s;
}

// A text whose glyph indices are fixed: every character must be the glyph in
// the slot that the index names.
std::vector<int> checkFixedString(const std::vector<GlyphSlot>& slots, const std::string& text,
                                  const std::vector<int>& indices, const std::string& asset, int line) {
  const std::string at = "line " + std::to_string(line + 1) + " '" + text + "'";
  if (text.size() != indices.size())
    throw AssetError(asset, at + " has " + std::to_string(text.size()) + " glyphs; it must be the " +
                                std::to_string(indices.size()) + " glyphs " + describe(indices));
  for (std::size_t k = 0; k < text.size(); ++k) {
    const auto& name = slots[indices[k]].name;
    const std::string want = text[k] == ' ' ? "blank" : std::string(1, text[k]);
    if (name != want)
      throw AssetError(asset, at + ": glyph " + std::to_string(k + 1) + " must be slot " + std::to_string(indices[k]) +
                                  ", which holds '" + name + "', not '" + want + "'");
  }
  return indices;
}

Bytes terminate(const std::vector<std::vector<int>>& lines) {
  Bytes out;
  for (const auto& l : lines) {
    for (const int i : l) out.push_back(static_cast<std::uint8_t>(i));
    out.push_back(255);
  }
  return out;
}

int smallWidth(const GlyphSets& sets, const std::vector<int>& line, int spacing) {
  int w = 0;
  for (const int i : line) w += sets.small[i].width + spacing;
  return w;
}

const std::vector<std::vector<int>> kReliefWordIndices = {{26, 27, 28},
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
const std::vector<int> kGridIndices = {25, 44, 38, 25, 30, 25, 38, 44, 25};
const std::vector<int> kClosingIndices = {1, 54, 50, 54, 4};
const std::vector<int> kClosingWidths = {14, 6, 18, 6, 11};
const std::vector<int> kSnakeGlyphCounts = {23, 19, 15, 20, 16, 21, 15, 22, 21, 20, 16, 10, 18, 13, 1, 1, 18, 11, 1, 1};

struct Texts {
  Bytes reliefWords, gridRelief, snakeText, rotationWord, closingText;
};

Texts buildTexts(const fs::path& dir, const GlyphSets& sets) {
  Texts t;
  {
    const auto lines = readBarLines(dir / "relief_words.txt", "reliefWords");
    if (lines.size() != kReliefWordIndices.size())
      throw AssetError("reliefWords", "the word list has " + std::to_string(lines.size()) + " words; it must have 27");
    std::vector<std::vector<int>> out;
    for (std::size_t i = 0; i < lines.size(); ++i)
      out.push_back(checkFixedString(sets.small, lines[i], kReliefWordIndices[i], "reliefWords", int(i)));
    t.reliefWords = terminate(out);
  }
  {
    const auto lines = readBarLines(dir / "grid_word.txt", "gridRelief");
    if (lines.size() != 1) throw AssetError("gridRelief", "the grid text is one line");
    const auto idx = checkFixedString(sets.large, lines[0], kGridIndices, "gridRelief", 0);
    int w = 0;
    for (const int i : idx) w += sets.large[i].width + 1;
    if (w != 237)
      throw AssetError("gridRelief", "the grid text is " + std::to_string(w) +
                                         " columns wide with its one-column gaps; it must be 237");
    t.gridRelief = terminate({idx});
  }
  {
    const auto lines = readBarLines(dir / "closing.txt", "closingText");
    if (lines.size() != 1) throw AssetError("closingText", "the closing text is one line");
    const auto idx = checkFixedString(sets.small, lines[0], kClosingIndices, "closingText", 0);
    for (std::size_t k = 0; k < idx.size(); ++k)
      if (sets.small[idx[k]].width != kClosingWidths[k])
        throw AssetError("closingText", "glyph " + std::to_string(k + 1) + " (slot " + std::to_string(idx[k]) +
                                            ") is " + std::to_string(sets.small[idx[k]].width) +
                                            " pixels wide; the closing word's glyphs are 14, 6, 18, 6 and 11 wide");
    t.closingText = terminate({idx});
  }
  {
    const auto lines = readBarLines(dir / "rotation_word.txt", "rotationWord");
    if (lines.size() != 1) throw AssetError("rotationWord", "the rotating scene's word is one line");
    const auto idx = toSmallIndices(sets, lines[0], "rotationWord", 0);
    if (idx.size() != 9)
      throw AssetError("rotationWord", "the word has " + std::to_string(idx.size()) + " glyphs; it must have nine");
    const int w = smallWidth(sets, idx, 0);
    if (w != 85)
      throw AssetError("rotationWord", "the nine glyphs are " + std::to_string(w) + " pixels wide; they must be 85");
    t.rotationWord = terminate({idx});
  }
  {
    const auto lines = readBarLines(dir / "snake.txt", "snakeText");
    if (lines.size() != kSnakeGlyphCounts.size())
      throw AssetError("snakeText", "there are " + std::to_string(lines.size()) + " lines; there must be 20");
    std::vector<std::vector<int>> out;
    int widest = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto idx = toSmallIndices(sets, lines[i], "snakeText", int(i));
      if (static_cast<int>(idx.size()) != kSnakeGlyphCounts[i])
        throw AssetError("snakeText", "line " + std::to_string(i + 1) + " '" + lines[i] + "' has " +
                                          std::to_string(idx.size()) + " glyphs; it must have " +
                                          std::to_string(kSnakeGlyphCounts[i]));
      if (kSnakeGlyphCounts[i] == 1 && idx[0] != kBlank)
        throw AssetError("snakeText", "line " + std::to_string(i + 1) + " must be the blank glyph 54");
      widest = std::max(widest, smallWidth(sets, idx, 2));
      out.push_back(idx);
    }
    if (widest != 299)
      throw AssetError("snakeText",
                       "the widest line is " + std::to_string(widest) + " pixels with its spacing; it must be 299");
    t.snakeText = terminate(out);
  }
  return t;
}

// ---- titles, palettes, mask and word images ------------------------------------

Bytes buildTitle(const fs::path& file, const std::string& asset, bool upper) {
  Bytes out(320 * 20, 0);
  const auto lines = readSource(file, asset);
  if (lines.empty()) throw AssetError(asset, "empty source");
  const auto t = split(lines[0].text);
  if (t.size() != 3 || t[0] != "at") throw AssetError(asset, "the art starts with 'at COLUMN ROW'");
  const int col = static_cast<int>(parseNumber(t[1], asset, "at")),
            row = static_cast<int>(parseNumber(t[2], asset, "at"));
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const auto& art = lines[k].text;
    if (art.find_first_not_of(".#") != std::string::npos)
      throw AssetError(asset, "line " + std::to_string(lines[k].number) + ": pixel art uses '#' and '.'");
    for (std::size_t x = 0; x < art.size(); ++x) {
      if (art[x] != '#') continue;
      const int px = col + static_cast<int>(x), py = row + static_cast<int>(k) - 1;
      if (px < 0 || px >= 320 || py < 0 || py >= 20) throw AssetError(asset, "the art leaves the 320x20 bitmap");
      // The shown part and the invariants of the two titles.
      if (upper && (px > 64 || py < 2))
        throw AssetError(asset, "ink at (" + std::to_string(px) + ", " + std::to_string(py) +
                                    ") lies outside the shown columns 0..64 or in the empty rows 0..1");
      if (!upper && (px < 255 || px == 319))
        throw AssetError(asset, "ink at (" + std::to_string(px) + ", " + std::to_string(py) +
                                    ") lies outside the shown columns 255..318");
      out[py * 320 + px] = 1;
    }
  }
  return out;
}

Bytes buildTonePalettes(const fs::path& file) {
  // The binding values: black, white, red and four tones rising by 10.
  const int tones[3][3] = {{33, 13, 23}, {23, 13, 33}, {23, 33, 13}};
  Bytes out;
  const auto lines = readSource(file, "tonePalettes");
  if (lines.size() != 3) throw AssetError("tonePalettes", "there are three tone palettes");
  for (int p = 0; p < 3; ++p) {
    const auto t = split(lines[p].text);
    if (t.size() != 8) throw AssetError("tonePalettes", "palette " + std::to_string(p + 1) + " has seven colours");
    for (int e = 0; e < 7; ++e) {
      std::stringstream in(t[1 + e]);
      int c[3];
      char comma;
      in >> c[0] >> comma >> c[1] >> comma >> c[2];
      if (!in) throw AssetError("tonePalettes", "palette " + t[0] + " colour " + std::to_string(e) + " is R,G,B");
      for (int k = 0; k < 3; ++k) {
        int want = 0;
        if (e == 1) want = 63;
        if (e == 2) want = k == 0 ? 63 : 0;
        if (e >= 3) want = tones[p][k] + 10 * (e - 3);
        if (c[k] != want)
          throw AssetError("tonePalettes", "palette " + t[0] + " colour " + std::to_string(e) + " component " +
                                               std::to_string(k) + " is " + std::to_string(c[k]) + "; it must be " +
                                               std::to_string(want));
        out.push_back(static_cast<std::uint8_t>(c[k]));
      }
    }
  }
  return out;
}

Bytes buildTextMask(const fs::path& file, const StrokeFont& font) {
  const auto lines = readBarLines(file, "textMask");
  if (lines.size() != 1) throw AssetError("textMask", "the mask is one line of text");
  // Block capitals 45 rows high (rows 60..104), thick pen, fitted into 241 columns.
  double scale = 1.6;
  while (scale > 0.3 && strokeWordWidth(font, lines[0], "textMask", 3.2, scale, 3, 10) > 241) scale -= 0.02;
  const Bitmap word = drawStrokeWord(font, lines[0], "textMask", 45, 0, 45, 3.2, scale, 3, 10);
  if (word.width > 241) throw AssetError("textMask", "the words do not fit into columns 38..278");
  Bytes out(64000, 0);
  const int left = 38 + (241 - word.width) / 2;
  for (int y = 0; y < word.height; ++y)
    for (int x = 0; x < word.width; ++x)
      if (word.at(x, y)) out[(60 + y) * 320 + left + x] = 1;
  bool any = false;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      if (!out[y * 320 + x]) continue;
      any = true;
      if (y < 60 || y > 104 || x < 38 || x > 278)
        throw AssetError("textMask", "a set pixel lies outside rows 60..104, columns 38..278");
    }
  if (!any) throw AssetError("textMask", "the mask has no set pixel");
  return out;
}

std::array<Bytes, 3> buildWordImages(const fs::path& file, const StrokeFont& font) {
  auto lines = readSource(file, "wordImage");
  // An optional first line "scanlines N" cuts every N-th pixel row (from row 1)
  // out of the ink, so the words look drawn by the beam.
  int scanlines = 0;
  if (!lines.empty() && split(lines[0].text)[0] == "scanlines") {
    const auto t = split(lines[0].text);
    scanlines = t.size() == 2 ? static_cast<int>(parseNumber(t[1], "wordImage", "scanlines")) : 0;
    if (scanlines < 2) throw AssetError("wordImage", "scanlines N needs N of 2 or more");
    lines.erase(lines.begin());
  }
  if (lines.size() != 3) throw AssetError("wordImage", "there are three word images");
  std::array<Bytes, 3> out;
  int with135 = 0;
  for (int n = 0; n < 3; ++n) {
    const auto& text = lines[n].text;
    const auto a = text.find('|'), b = text.rfind('|');
    if (a == std::string::npos || b == a) throw AssetError("wordImage", "a word is written between bars");
    const std::string w = text.substr(a + 1, b - a - 1);
    const auto rest = split(text.substr(b + 1));
    const int background = rest.size() == 1 ? static_cast<int>(parseNumber(rest[0], "wordImage", "background")) : -1;
    if (background != 0 && background != 135)
      throw AssetError("wordImage", "word " + std::to_string(n + 1) + ": the background is 0 or 135");
    with135 += background == 135;
    double scale = 3.0;
    while (scale > 0.3 && strokeWordWidth(font, w, "wordImage", 4.2, scale, 5, 14) > 137) scale -= 0.02;
    const Bitmap ink = drawStrokeWord(font, w, "wordImage", 40, 3, 37, 4.2, scale, 5, 14);
    if (ink.width > 137) throw AssetError("wordImage", "word " + std::to_string(n + 1) + " does not fit 145 columns");
    Bytes img(145 * 40, static_cast<std::uint8_t>(background));
    const int left = (145 - ink.width) / 2;
    for (int y = 0; y < 40; ++y) {
      if (scanlines && y % scanlines == 1) continue;
      for (int x = 0; x < ink.width; ++x)
        if (ink.at(x, y)) img[y * 145 + left + x] = 253;
    }
    out[n] = img;
  }
  if (with135 != 1) throw AssetError("wordImage", "two word images use background 0 and one uses 135");
  return out;
}

void checkPicture(const Picture& p, const std::string& asset, int low, int high) {
  if (p.palette.size() != 768 || p.pixels.size() != 4096)
    throw AssetError(asset, "a picture is a 768-byte palette and 64x64 pixels");
  for (const auto c : p.palette)
    if (c > 63) throw AssetError(asset, "a palette component exceeds 63");
  std::set<int> used;
  for (const auto v : p.pixels) {
    if (v < low || v > high)
      throw AssetError(asset, "pixel value " + std::to_string(v) + " lies outside " + std::to_string(low) + ".." +
                                  std::to_string(high));
    used.insert(v);
  }
  if (static_cast<int>(used.size()) < (high - low + 1) / 2)
    throw AssetError(asset, "the picture uses only " + std::to_string(used.size()) + " of its " +
                                std::to_string(high - low + 1) + " colours");
}

// ---- output ---------------------------------------------------------------------

void emitArray(std::ostream& out, const std::string& name, const Bytes& data) {
  out << "alignas(8) const std::uint8_t " << name << "[" << data.size() << "] = {";
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i % 32 == 0) out << "\n";
    out << static_cast<int>(data[i]) << ",";
  }
  out << "\n};\n";
}

}  // namespace
}  // namespace assetc

int main(int argc, char** argv) {
  using namespace assetc;
  if (argc != 3) {
    std::cerr << "usage: assetc SOURCE-DIR OUTPUT.cpp\n";
    return 2;
  }
  const fs::path src = argv[1];
  const fs::path outFile = argv[2];
  try {
    const StrokeFont font = readStrokeFont(src / "letters" / "strokes.txt");
    const GlyphSets sets = buildGlyphSets(src / "glyphs" / "order.txt", font);
    const Texts texts = buildTexts(src / "text", sets);
    std::vector<std::pair<std::string, Bytes>> arrays;
    arrays.push_back({"kTextFont", buildTextFont(src / "font" / "textfont.txt")});
    arrays.push_back({"kUpperTitle", buildTitle(src / "titles" / "upper.txt", "upperTitle", true)});
    arrays.push_back({"kLowerTitle", buildTitle(src / "titles" / "lower.txt", "lowerTitle", false)});
    arrays.push_back({"kSmallGlyphSet", packSmall(sets)});
    arrays.push_back({"kLargeGlyphSet", packLarge(sets)});
    arrays.push_back({"kReliefWords", texts.reliefWords});
    arrays.push_back({"kGridRelief", texts.gridRelief});
    arrays.push_back({"kSnakeText", texts.snakeText});
    arrays.push_back({"kRotationWord", texts.rotationWord});
    arrays.push_back({"kClosingText", texts.closingText});
    const std::pair<const char*, Picture> pictures[] = {{"rotationPicture", makeRotationPicture()},
                                                        {"tunnelPictureA", makeTunnelPictureA()},
                                                        {"tunnelPictureB", makeTunnelPictureB()}};
    const int ranges[3][2] = {{1, 115}, {0, 189}, {0, 145}};
    const char* names[3] = {"kRotationPicture", "kTunnelPictureA", "kTunnelPictureB"};
    for (int i = 0; i < 3; ++i) {
      checkPicture(pictures[i].second, pictures[i].first, ranges[i][0], ranges[i][1]);
      Bytes whole = pictures[i].second.palette;
      whole.insert(whole.end(), pictures[i].second.pixels.begin(), pictures[i].second.pixels.end());
      arrays.push_back({names[i], whole});
    }
    const Bytes star = makeStarTexture();
    if (star.size() != 65536) throw AssetError("starTexture", "the texture is 256x256 texels");
    for (const auto v : star)
      if (v != 1 && v != 2) throw AssetError("starTexture", "texels are 1 (splash) or 2 (background)");
    arrays.push_back({"kStarTexture", star});
    arrays.push_back({"kTextMask", buildTextMask(src / "text" / "mask.txt", font)});
    const auto words = buildWordImages(src / "text" / "word_images.txt", font);
    for (int i = 0; i < 3; ++i) arrays.push_back({"kWordImage" + std::to_string(i), words[i]});
    arrays.push_back({"kTonePalettes", buildTonePalettes(src / "glyphs" / "tones.txt")});
    const auto paths = buildDotPaths(src / "paths");
    for (int i = 0; i < 3; ++i) arrays.push_back({"kDotPath" + std::to_string(i), paths.records[i]});

    std::ostringstream out;
    out << "// Generated by tools/assetc from the sources under assets/. Do not edit.\n"
        << "#include \"assets/assets.h\"\n\nnamespace retrace::assets {\nnamespace {\n";
    for (const auto& [name, data] : arrays) emitArray(out, name, data);
    out << "Bytes of(const std::uint8_t* p, std::size_t n) { return Bytes(p, n); }\n}  // namespace\n\n";
    auto accessor = [&](const char* fn, const char* arr) {
      out << "Bytes " << fn << "() { return of(" << arr << ", sizeof " << arr << "); }\n";
    };
    accessor("textFont", "kTextFont");
    accessor("upperTitle", "kUpperTitle");
    accessor("lowerTitle", "kLowerTitle");
    accessor("smallGlyphSet", "kSmallGlyphSet");
    accessor("largeGlyphSet", "kLargeGlyphSet");
    accessor("reliefWords", "kReliefWords");
    accessor("gridRelief", "kGridRelief");
    accessor("snakeText", "kSnakeText");
    accessor("rotationWord", "kRotationWord");
    accessor("closingText", "kClosingText");
    accessor("rotationPicture", "kRotationPicture");
    accessor("tunnelPictureA", "kTunnelPictureA");
    accessor("tunnelPictureB", "kTunnelPictureB");
    accessor("starTexture", "kStarTexture");
    accessor("textMask", "kTextMask");
    accessor("tonePalettes", "kTonePalettes");
    out << "Bytes wordImage(int index) {\n  switch (index) {\n"
        << "    case 0: return of(kWordImage0, sizeof kWordImage0);\n"
        << "    case 1: return of(kWordImage1, sizeof kWordImage1);\n"
        << "    case 2: return of(kWordImage2, sizeof kWordImage2);\n"
        << "    default: return {};\n  }\n}\n";
    out << "Bytes dotPath(int index) {\n  switch (index) {\n"
        << "    case 0: return of(kDotPath0, sizeof kDotPath0);\n"
        << "    case 1: return of(kDotPath1, sizeof kDotPath1);\n"
        << "    case 2: return of(kDotPath2, sizeof kDotPath2);\n"
        << "    default: return {};\n  }\n}\n";
    out << "\n}  // namespace retrace::assets\n";
    // Write to a temporary name, then rename: never a half-written output.
    const fs::path tmp = outFile.string() + ".tmp";
    {
      std::ofstream file(tmp, std::ios::binary);
      file << out.str();
      if (!file) throw AssetError("output", "cannot write " + tmp.string());
    }
    fs::rename(tmp, outFile);
  } catch (const std::exception& e) {  // AssetError names the asset and the rule
    std::cerr << "assetc: error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
