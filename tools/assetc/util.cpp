/*
 * Reads the line-based asset sources and breaks them into words, numbers and bar texts. Comments
 * and blank lines are dropped, yet each kept line carries its number in the file so that later
 * errors can point to it. Faults are thrown as AssetError naming the asset.
 */
#include <cmath>
#include <fstream>
#include <sstream>

#include "assetc.h"

namespace assetc {

std::vector<SourceLine> readSource(const std::filesystem::path& file, const std::string& asset) {
  std::ifstream in(file);
  if (!in) throw AssetError(asset, "cannot read source " + file.string());
  std::vector<SourceLine> lines;
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    ++number;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    // "# " starts a comment; pixel art ('#' and '.') and bar texts are kept whole.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    if (text[first] == '#' && (first + 1 == text.size() || text[first + 1] == ' ')) continue;
    if (text[first] != '|' && text[first] != '.' && text[first] != '#') {
      const auto hash = text.find(" #");
      if (hash != std::string::npos) text.erase(hash);
    }
    lines.push_back({number, text});
  }
  return lines;
}

std::vector<std::string> split(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  std::string token;
  while (in >> token) out.push_back(token);
  return out;
}

double parseNumber(const std::string& token, const std::string& asset, const std::string& where) {
  try {
    std::size_t used = 0;
    const double v = std::stod(token, &used);
    // The whole token must convert, so "12x" is refused, as are infinities and NaN. These cases
    // and the exceptions of stod all end in the throw below.
    if (used == token.size() && std::isfinite(v)) return v;
  } catch (const std::exception&) {
  }
  throw AssetError(asset, where + ": '" + token + "' is not a number");
}

std::vector<std::string> readBarLines(const std::filesystem::path& file, const std::string& asset) {
  std::vector<std::string> out;
  for (const auto& line : readSource(file, asset)) {
    // Uses the outermost bars, so "|A|B|" yields "A|B", spaces inside are kept and "||" yields an
    // empty text.
    const auto a = line.text.find('|');
    const auto b = line.text.rfind('|');
    if (a == std::string::npos || b == a)
      throw AssetError(asset, file.filename().string() + " line " + std::to_string(line.number) +
                                  ": a text line is written between two bars, |LIKE THIS|");
    out.push_back(line.text.substr(a + 1, b - a - 1));
  }
  return out;
}

}  // namespace assetc
