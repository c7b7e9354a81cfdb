/*
 * Parses a text score and lays it out with the instruments as one module image. The parser checks
 * what the text alone can show; the packer checks whatever needs the instruments before it writes
 * a byte. The image is built front to back: header and tables, instrument headers, patterns,
 * samples. Blocks are referred to by 16-bit numbers of 16-byte paragraphs, so they start on
 * multiples of 16, and the pointers are filled in last, once the addresses are known. Faults
 * return nothing and leave a message in the error string.
 */
#include "modpack.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <sstream>

namespace retrace::music {
namespace {

constexpr int kRowsPerPattern = 64;
constexpr std::size_t kMaxPackedPattern = 16384;
constexpr std::size_t kSampleChunk = 4096;  // the loader copies samples in chunks of this size
constexpr std::size_t kGuardBytes = 16;     // after every sample, for the card's interpolation

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

std::vector<std::string> splitWords(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Accepts plain digits only, so the result is never negative, and at most six of them, so it stays
// within 999999 and cannot overflow. On failure value may hold a partial number and must not be
// used.
bool parseInt(const std::string& s, int& value) {
  if (s.empty() || s.size() > 6) return false;
  value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "C-4", "C#4": octave 0..7. Returns the S3M note byte.
std::optional<std::uint8_t> parseNote(const std::string& s) {
  static constexpr std::array<const char*, 12> names = {"C-", "C#", "D-", "D#", "E-", "F-",
                                                        "F#", "G-", "G#", "A-", "A#", "B-"};
  // The length test comes first so that s[2] exists. "C#4" is octave 4, semitone 1, giving 0x41;
  // "B-7" gives 0x7B.
  if (s.size() != 3 || s[2] < '0' || s[2] > '7') return std::nullopt;
  for (int i = 0; i < 12; ++i)
    if (s.compare(0, 2, names[static_cast<std::size_t>(i)]) == 0)
      return static_cast<std::uint8_t>(((s[2] - '0') << 4) | i);
  return std::nullopt;
}

// Turns "C-4 01 64 A06" into note 0x40, instrument 1, volume 64, command 1 and parameter 6. Dotted
// fields stay empty optionals, which packPattern leaves out or marks as absent. what is set only
// when nothing is returned.
std::optional<Cell> parseCell(const std::string& text, std::string& what) {
  const auto words = splitWords(text);
  if (words.size() != 4) {
    what = "a cell needs four fields (note instrument volume command), got '" + trim(text) + "'";
    return std::nullopt;
  }
  Cell cell;
  if (words[0] != "...") {
    if (words[0] == "^^^") {
      what = "note-off marks are not played; end a note with a note cut (SCx)";
      return std::nullopt;
    }
    cell.note = parseNote(words[0]);
    if (!cell.note) {
      what = "bad note '" + words[0] + "' (want C-0..B-7, C#4 style, or ...)";
      return std::nullopt;
    }
  }
  if (words[1] != "..") {
    int v = 0;
    // Number 00 is refused because packPattern writes 0 for "no instrument". Two digits cap the
    // value at 99; whether the instrument exists is checked in packModule.
    if (words[1].size() != 2 || !parseInt(words[1], v) || v < 1) {
      what = "bad instrument '" + words[1] + "' (want 01..99 or ..)";
      return std::nullopt;
    }
    cell.instrument = static_cast<std::uint8_t>(v);
  }
  if (words[2] != "..") {
    int v = 0;
    // Decimal, unlike the command parameter. "00" is a real volume of zero and differs from "..",
    // which leaves the field absent.
    if (words[2].size() != 2 || !parseInt(words[2], v) || v > 64) {
      what = "bad volume '" + words[2] + "' (want 00..64 or ..)";
      return std::nullopt;
    }
    cell.volume = static_cast<std::uint8_t>(v);
  }
  if (words[3] != "...") {
    const std::string& c = words[3];
    if (c.size() != 3 || c[0] < 'A' || c[0] > 'Z' || hexDigit(c[1]) < 0 || hexDigit(c[2]) < 0) {
      what = "bad command '" + c + "' (want a letter and two hex digits, or ...)";
      return std::nullopt;
    }
    // "SC3" becomes command 19 with parameter 0xC3.
    cell.command = static_cast<std::uint8_t>(c[0] - 'A' + 1);
    cell.parameter = static_cast<std::uint8_t>(hexDigit(c[1]) * 16 + hexDigit(c[2]));
  }
  return cell;
}

// Only the commands that the demo's player performs are accepted; everything
// else would silently turn into nothing there.
std::string checkCommand(const Cell& cell, const Score& score, const std::vector<Instrument>& instruments) {
  // An empty result means the command is accepted; any other text is the complaint that packModule
  // puts behind the cell's position.
  if (!cell.command) return {};
  const char letter = static_cast<char>('A' + *cell.command - 1);
  const int p = cell.parameter;
  const int hi = p >> 4;
  const int lo = p & 15;
  switch (letter) {
    case 'A': return p == 0 ? "A00 would stop the song" : "";
    // The parameter is an index into the order list: with ten orders B09 is the last valid jump
    // and B0A is refused.
    case 'B': return p >= static_cast<int>(score.orders.size()) ? "B jumps past the last order" : "";
    // The two hex digits are read as decimal ones: C32 has hi 3 and lo 2 and means row 32. C1A is
    // refused for its digit A, C64 for being past row 63.
    case 'C': return (hi > 9 || lo > 9 || hi * 10 + lo > 63) ? "C takes a decimal row 00..63" : "";
    case 'T': return p < 32 ? "T below 32 is not a tempo" : "";
    case 'V': return p > 64 ? "V takes a volume 00..40 (hex)" : "";
    case 'O':
      // The offset counts in steps of 256 bytes: in a sample of 1000 bytes O03 starts at 768,
      // while O04 would start at 1024. The test needs the instrument in the same cell; without one
      // the command passes.
      if (cell.instrument && *cell.instrument <= instruments.size() &&
          static_cast<std::size_t>(p) * 256 >= instruments[*cell.instrument - 1].wave.size())
        return "O starts past the end of the sample";
      return "";
    case 'S':
      // The high digit picks the sub-command and the low digit is its value, so only SC has a
      // value to refuse.
      if (hi == 0x8 || hi == 0xB || hi == 0xD) return "";
      if (hi == 0xC) return lo == 0 ? "SC0 cuts differently in different players; use SC1..SCF" : "";
      return "only S8x (pan), SBx (loop), SCx (cut) and SDx (delay) are played";
    case 'D':
    case 'J':
    case 'K':
    case 'L':
      // A zero parameter would repeat a remembered one, which the demo's
      // loader resolves in storage order rather than playing order.
      return p == 0 ? std::string(1, letter) + "00 repeats a remembered value; write the value" : "";
    case 'G':
    case 'H':
    case 'U': return "";
    default: return std::string("command ") + letter + " is not played by the demo's player";
  }
}

// Low byte first, so 0x1320 is stored as 20 13. It overwrites bytes in place; the caller must have
// sized the buffer already. put32 follows the same rule.
void put16(std::vector<std::uint8_t>& out, std::size_t at, unsigned v) {
  out[at] = static_cast<std::uint8_t>(v & 0xFF);
  out[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Cuts longer text at size and writes no terminator. Shorter text leaves the rest as it was, which
// is zero in the freshly sized buffers of packModule.
void putText(std::vector<std::uint8_t>& out, std::size_t at, const std::string& s, std::size_t size) {
  for (std::size_t i = 0; i < size && i < s.size(); ++i) out[at + i] = static_cast<std::uint8_t>(s[i]);
}

void alignTo16(std::vector<std::uint8_t>& out) {
  while (out.size() % 16) out.push_back(0);
}

// Stores only the cells that hold something. Channel 2 with "C-4 01 .. A06" becomes A2 40 01 01
// 06: the flag byte, note, instrument, command and parameter. The first two bytes are reserved for
// the length.
std::vector<std::uint8_t> packPattern(const Pattern& pattern) {
  std::vector<std::uint8_t> body(2, 0);
  for (const auto& row : pattern.rows) {
    for (std::size_t ch = 0; ch < row.size(); ++ch) {
      const Cell& c = row[ch];
      // The channel takes the low five bits and the flags the upper three, which is why a score
      // may have no more than 32 channels.
      std::uint8_t what = static_cast<std::uint8_t>(ch);
      if (c.note || c.instrument) what |= 0x20;
      if (c.volume) what |= 0x40;
      if (c.command) what |= 0x80;
      // Skipping is needed, not just shorter: an empty cell in channel 0 would write a 0, and that
      // byte ends the row.
      if ((what & 0xE0) == 0) continue;
      body.push_back(what);
      if (what & 0x20) {
        // Note and instrument share one flag, so both bytes are written even if one is absent;
        // 0xFF then stands for no note and 0 for no instrument.
        body.push_back(c.note.value_or(0xFF));
        body.push_back(c.instrument.value_or(0));
      }
      if (what & 0x40) body.push_back(*c.volume);
      if (what & 0x80) {
        body.push_back(*c.command);
        body.push_back(c.parameter);
      }
    }
    // Every row gets its end mark, even an empty one, so an empty pattern of 64 rows packs to 2 +
    // 64 = 66 bytes.
    body.push_back(0);
  }
  // The length counts the length field itself.
  put16(body, 0, static_cast<unsigned>(body.size()));
  return body;
}

}  // namespace

// Silence becomes 128, +1 becomes 255 and -1 becomes 1. Louder input is clamped instead of
// wrapping: -1.1 scales to about -140, is held at -128 and gives 0.
std::uint8_t toUnsigned8(float v) {
  const long q = std::lrint(static_cast<double>(v) * 127.0);
  return static_cast<std::uint8_t>(std::clamp(q, -128L, 127L) + 128);
}

// Reads the score in one pass. Lines that start with no known keyword are taken as rows of the
// current pattern. Checks that need the whole text, such as orders naming existing patterns, wait
// until the end, so the order list may stand before the patterns.
std::optional<Score> parseScore(const std::string& text, std::string& error) {
  Score score;
  std::istringstream in(text);
  std::string line;
  int lineNumber = 0;
  Pattern* current = nullptr;
  bool haveOrders = false;
  // Captures lineNumber by reference and so reports the line being read; after the loop that is
  // the last line of the text.
  auto fail = [&](const std::string& what) {
    error = "line " + std::to_string(lineNumber) + ": " + what;
    return std::nullopt;
  };
  // Runs at each new heading and once more after the last line, as only then is a pattern known to
  // be complete. The message names the line of the pattern's own heading, and before the first
  // pattern there is nothing to check.
  auto finishPattern = [&]() -> bool {
    if (current && current->rows.size() != kRowsPerPattern) {
      error = "line " + std::to_string(current->firstLine) + ": pattern " + std::to_string(current->number) + " has " +
              std::to_string(current->rows.size()) + " rows, not 64";
      return false;
    }
    return true;
  };
  while (std::getline(in, line)) {
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    const auto words = splitWords(t);
    const std::string& key = words[0];
    if (key == "title") {
      score.title = trim(t.substr(5));
    } else if (key == "speed" || key == "tempo") {
      int v = 0;
      if (words.size() != 2 || !parseInt(words[1], v) || v < 1 || v > 255) return fail("bad " + key + " value");
      (key == "speed" ? score.speed : score.tempo) = v;
    } else if (key == "orders") {
      if (haveOrders) return fail("the order list is given twice");
      haveOrders = true;
      for (std::size_t i = 1; i < words.size(); ++i) {
        int v = 0;
        // 127 is the highest number a pattern can have, as packModule takes at most 128 of them.
        if (!parseInt(words[i], v) || v > 127) return fail("bad order entry '" + words[i] + "'");
        score.orders.push_back(v);
      }
    } else if (key == "pattern") {
      if (!finishPattern()) return std::nullopt;
      int number = 0;
      if (words.size() < 2 || !parseInt(words[1], number)) return fail("a pattern heading needs its number");
      // The number has to equal the position in the vector, because orders and pattern pointers
      // use it as an index.
      if (number != static_cast<int>(score.patterns.size()))
        return fail("patterns must be numbered in order from 0; expected " + std::to_string(score.patterns.size()));
      score.patterns.push_back({});
      // push_back may move the patterns in memory, so the pointer is taken again right after it;
      // the old one must not be used past that call.
      current = &score.patterns.back();
      current->number = number;
      current->firstLine = lineNumber;
      current->name = words.size() > 2 ? trim(t.substr(t.find(words[2]))) : "";
    } else {
      // A row: "RR | cell | cell | ..."
      if (!current) return fail("a row outside any pattern");
      std::vector<std::string> fields;
      std::size_t start = 0;
      // Each bar closes one field and the rest of the line is the last one, so "00 | cell | cell"
      // has two bars, three fields and two channels.
      for (std::size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
        fields.push_back(line.substr(start, bar - start));
      fields.push_back(line.substr(start));
      int rowNumber = 0;
      if (fields.size() < 2 || !parseInt(trim(fields[0]), rowNumber))
        return fail("expected a row 'NN | cell | cell ...'");
      // Rows must count up from 0 without gaps or repeats. A 65th row numbered 64 passes this test
      // and is stopped by the next one.
      if (rowNumber != static_cast<int>(current->rows.size()))
        return fail("row number " + std::to_string(rowNumber) + " where " + std::to_string(current->rows.size()) +
                    " was expected");
      if (rowNumber >= kRowsPerPattern) return fail("more than 64 rows in a pattern");
      const int channels = static_cast<int>(fields.size()) - 1;
      // The first row of the score fixes the channel count. 0 can mean "not set yet" since a row
      // has at least one cell here.
      if (score.channels == 0) score.channels = channels;
      if (channels != score.channels)
        return fail("row has " + std::to_string(channels) + " channels, the score has " +
                    std::to_string(score.channels));
      std::vector<Cell> row;
      for (int ch = 0; ch < channels; ++ch) {
        std::string what;
        auto cell = parseCell(fields[static_cast<std::size_t>(ch) + 1], what);
        if (!cell) return fail("channel " + std::to_string(ch) + ": " + what);
        row.push_back(*cell);
      }
      current->rows.push_back(std::move(row));
    }
  }
  if (!finishPattern()) return std::nullopt;
  if (score.patterns.empty()) return fail("the score has no patterns");
  if (score.orders.empty()) return fail("the score has no order list");
  if (score.channels < 1 || score.channels > 32) return fail("a score has 1 to 32 channels");
  for (int o : score.orders)
    if (o >= static_cast<int>(score.patterns.size()))
      return fail("the order list names pattern " + std::to_string(o) + ", which does not exist");
  return score;
}

// Checks limits, cells and instruments first, then builds the image. The layout relies on these
// checks, for instance on loops being non-empty and lying inside their wave.
std::optional<std::vector<std::uint8_t>> packModule(const Score& score, const std::vector<Instrument>& instruments,
                                                    std::string& error) {
  if (instruments.empty() || instruments.size() > 99) {
    error = "a module has 1 to 99 instruments";
    return std::nullopt;
  }
  if (score.orders.size() > 254 || score.patterns.size() > 128) {
    error = "too many orders (254) or patterns (128)";
    return std::nullopt;
  }
  for (const auto& pattern : score.patterns) {
    for (std::size_t r = 0; r < pattern.rows.size(); ++r) {
      for (std::size_t ch = 0; ch < pattern.rows[r].size(); ++ch) {
        const Cell& c = pattern.rows[r][ch];
        std::string what;
        // Comes before checkCommand so that a wrong instrument number is reported as such.
        if (c.instrument && *c.instrument > instruments.size())
          what = "instrument " + std::to_string(*c.instrument) + " does not exist";
        else
          what = checkCommand(c, score, instruments);
        if (!what.empty()) {
          error = "pattern " + std::to_string(pattern.number) + " row " + std::to_string(r) + " channel " +
                  std::to_string(ch) + ": " + what;
          return std::nullopt;
        }
      }
    }
  }
  for (const auto& ins : instruments) {
    // A loop must hold at least one byte, as its length is the divisor when the guard bytes are
    // made below, and it may end exactly at the end of the wave.
    if (ins.wave.empty() || ins.wave.size() > 65000 || ins.defaultVolume < 0 || ins.defaultVolume > 64 ||
        (ins.looped && (ins.loopBegin >= ins.loopEnd || ins.loopEnd > ins.wave.size()))) {
      error = "instrument '" + ins.name + "' has a bad length, loop or volume";
      return std::nullopt;
    }
  }

  // Leaves room for at least one end mark and rounds to an even count: 3 orders give 4 entries, 4
  // orders give 6.
  const std::size_t ordnum = (score.orders.size() + 2) & ~std::size_t{1};  // end mark, even count
  const std::size_t insnum = instruments.size();
  const std::size_t patnum = score.patterns.size();
  // 96 fixed bytes, the order list, two bytes for each instrument and pattern pointer, then 32 pan
  // bytes. With 3 orders, 5 instruments and 2 patterns that is 96 + 4 + 10 + 4 + 32 = 146, padded
  // to 160 before the first instrument header.
  std::vector<std::uint8_t> out(96 + ordnum + 2 * insnum + 2 * patnum + 32, 0);

  putText(out, 0, score.title, 27);
  out[28] = 0x1A;
  out[29] = 16;
  put16(out, 32, static_cast<unsigned>(ordnum));
  put16(out, 34, static_cast<unsigned>(insnum));
  put16(out, 36, static_cast<unsigned>(patnum));
  put16(out, 38, 0);
  put16(out, 40, 0x1320);
  put16(out, 42, 2);
  putText(out, 44, "GITS", 4);
  out[48] = 64;
  // Both values fit into a byte because parseScore limits them to 1..255.
  out[49] = static_cast<std::uint8_t>(score.speed);
  out[50] = static_cast<std::uint8_t>(score.tempo);
  out[51] = 0xB0;
  out[52] = 16;
  out[53] = 0xFC;
  // Channel settings: left, right, right, left, ... to match the player's
  // fixed starting pans 2, 13, 13, 2; unused channels off.
  static constexpr std::array<std::uint8_t, 4> settings = {0, 8, 9, 1};
  static constexpr std::array<std::uint8_t, 4> pans = {2, 13, 13, 2};
  // Channels 0 to 3 get settings 0, 8, 9, 1 and pan bytes 0x22, 0x2D, 0x2D, 0x22, and the cycle
  // then repeats. The pan bytes sit behind the pattern pointers, at the very end of the header.
  for (int ch = 0; ch < 32; ++ch) {
    const bool used = ch < score.channels;
    out[64 + static_cast<std::size_t>(ch)] = used ? settings[static_cast<std::size_t>(ch % 4)] : 0xFF;
    out[96 + ordnum + 2 * insnum + 2 * patnum + static_cast<std::size_t>(ch)] =
        used ? static_cast<std::uint8_t>(0x20 | pans[static_cast<std::size_t>(ch % 4)]) : 0;
  }
  for (std::size_t i = 0; i < ordnum; ++i)
    out[96 + i] = i < score.orders.size() ? static_cast<std::uint8_t>(score.orders[i]) : 0xFF;

  alignTo16(out);
  // The headers are only reserved here, since they need sample addresses that are not known yet.
  // At 80 bytes each, five paragraphs, they all stay aligned.
  const std::size_t instrumentBase = out.size();
  out.resize(out.size() + 80 * insnum, 0);

  std::vector<std::size_t> patternAt;
  for (const auto& pattern : score.patterns) {
    alignTo16(out);
    // The address is taken after the padding, so dividing it by 16 later loses nothing.
    patternAt.push_back(out.size());
    const auto packed = packPattern(pattern);
    if (packed.size() > kMaxPackedPattern) {
      error = "pattern " + std::to_string(pattern.number) + " packs to more than 16384 bytes";
      return std::nullopt;
    }
    out.insert(out.end(), packed.begin(), packed.end());
  }

  // Sample data: one contiguous block at the end, each sample on a paragraph,
  // followed by guard bytes (the loop continued, or silence), and the whole
  // block a whole number of the loader's 4096-byte chunks.
  alignTo16(out);
  const std::size_t sampleBase = out.size();
  std::vector<std::size_t> sampleAt;
  for (const auto& ins : instruments) {
    // Already a multiple of 16: the block starts aligned and each sample is padded before the next
    // begins.
    sampleAt.push_back(out.size());
    for (float v : ins.wave) out.push_back(toUnsigned8(v));
    // Guard bytes of a looped sample repeat the loop as often as needed: with a loop from 100 to
    // 104, bytes 100 to 103 are copied four times. Other samples get 0x80, the value toUnsigned8
    // gives for silence.
    for (std::size_t g = 0; g < kGuardBytes; ++g)
      out.push_back(ins.looped ? out[sampleAt.back() + ins.loopBegin + g % (ins.loopEnd - ins.loopBegin)] : 0x80);
    while (out.size() % 16) out.push_back(0x80);
  }
  while ((out.size() - sampleBase) % kSampleChunk) out.push_back(0x80);
  // The limit is 1048560 bytes. Each block starts before the end of the image, so its paragraph
  // number then fits into 16 bits.
  if (out.size() > 16 * 0xFFFFu) {
    error = "the module is too large for 16-bit paragraph pointers";
    return std::nullopt;
  }

  // Fills the reserved headers and, in the same pass, the pointer table behind the order list. A
  // header at byte 160 is entered there as paragraph 10.
  for (std::size_t i = 0; i < insnum; ++i) {
    const Instrument& ins = instruments[i];
    const std::size_t h = instrumentBase + 80 * i;
    put16(out, 96 + ordnum + 2 * i, static_cast<unsigned>(h / 16));
    out[h] = 1;
    // At most 12 characters, bytes 1 to 12 of the header, so the zero at byte 13 always ends the
    // name.
    putText(out, h + 1, ins.fileName, 12);
    out[h + 13] = 0;
    put16(out, h + 14, static_cast<unsigned>(sampleAt[i] / 16));
    put32(out, h + 16, static_cast<std::uint32_t>(ins.wave.size()));
    // Unlooped samples store zeros whatever their loop fields hold; the byte at offset 31 marks a
    // loop.
    put32(out, h + 20, ins.looped ? ins.loopBegin : 0);
    put32(out, h + 24, ins.looped ? ins.loopEnd : 0);
    out[h + 28] = static_cast<std::uint8_t>(ins.defaultVolume);
    out[h + 30] = 0;
    out[h + 31] = ins.looped ? 1 : 0;
    put32(out, h + 32, ins.c2Speed);
    // 27 characters end at byte 74, which leaves byte 75 zero in front of the four-letter tag that
    // closes the 80-byte header.
    putText(out, h + 48, ins.name, 27);
    putText(out, h + 76, "SCRS", 4);
  }
  // Pattern pointers follow the instrument pointers in pattern-number order, which is how the
  // entries of the order list find them.
  for (std::size_t p = 0; p < patnum; ++p)
    put16(out, 96 + ordnum + 2 * insnum + 2 * p, static_cast<unsigned>(patternAt[p] / 16));
  return out;
}

}  // namespace retrace::music
