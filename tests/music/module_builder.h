// Small modules built in test code, in the demo's module layout.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace retrace::music::testing {

// Builds the bytes of small S3M modules for the tests. A test fills in instruments, pattern
// entries and header fields; build() lays them out as header, orders, pointer table, pan table,
// instrument headers, patterns and samples, and fills in the pointers as it places the parts.
// Pointers count paragraphs of 16 bytes, so whatever a pointer names starts on such a boundary.
// Values go in unchecked, which lets tests make faulty modules, by wrong loop points or a length
// override for instance.
struct TestInstrument {
  std::vector<std::uint8_t> data;  // sample bytes as stored (unsigned unless the module says signed); empty = no sample
  std::uint32_t loopBegin = 0, loopEnd = 0;
  bool looped = false;
  std::uint8_t volume = 64;
  std::uint32_t c2speed = 8363;
  bool noHeader = false;  // parapointer 0
  bool wide = false;      // 16-bit: two bytes a sample, low byte first
  bool stereo = false;    // left channel's samples, then the right's
  // Samples in one channel, not bytes: 1024 bytes of 16-bit stereo are 256.
  std::uint32_t length() const { return static_cast<std::uint32_t>(data.size() / ((wide ? 2 : 1) * (stereo ? 2 : 1))); }
};

// One pattern entry: channel plus whichever fields are given.
struct Entry {
  std::uint8_t row = 0, channel = 0;
  // Left empty while an instrument is given, the note is stored as 0xFF, no note.
  std::optional<std::uint8_t> note{};  // raw note byte (0x40 = C-4)
  std::uint8_t instrument = 0;
  std::optional<std::uint8_t> volume{};
  std::optional<std::uint8_t> command{};  // 1 = A .. 26 = Z
  std::uint8_t parameter = 0;
};

inline std::uint8_t cmd(char letter) { return static_cast<std::uint8_t>(letter - 'A' + 1); }

struct TestModule {
  std::uint8_t speed = 6, tempo = 125;
  std::uint16_t sampleFormat = 2;  // 1 signed, 2 unsigned
  std::vector<std::uint8_t> orders{0, 0xFF};
  // 0xFF turns a channel off; the first four are on: left, right, left, right.
  std::array<std::uint8_t, 32> channels = [] {
    std::array<std::uint8_t, 32> c{};
    c.fill(0xFF);
    c[0] = 0;
    c[1] = 8;
    c[2] = 1;
    c[3] = 9;
    return c;
  }();
  std::uint8_t masterVolume = 0xB0;         // bit 7: stereo
  std::array<std::uint8_t, 32> pans = [] {  // the pan table; 0x20 | pan holds a pan, others leave the default
    std::array<std::uint8_t, 32> p{};
    p.fill(0x08);
    return p;
  }();
  std::vector<TestInstrument> instruments;
  std::vector<std::vector<Entry>> patterns{{}};
  std::map<int, std::uint16_t> patternLengthOverride;  // pattern -> packed length field

  std::vector<std::uint8_t> build() const {
    std::vector<std::uint8_t> m(96, 0);
    std::memcpy(m.data(), "test module", 11);
    m[28] = 0x1A;
    m[29] = 16;
    put16(m, 32, static_cast<std::uint16_t>(orders.size()));
    put16(m, 34, static_cast<std::uint16_t>(instruments.size()));
    put16(m, 36, static_cast<std::uint16_t>(patterns.size()));
    put16(m, 40, 0x1320);
    put16(m, 42, sampleFormat);
    std::memcpy(m.data() + 44, "GITS", 4);
    m[48] = 64;
    m[49] = speed;
    m[50] = tempo;
    m[51] = masterVolume;
    m[52] = 16;
    m[53] = 0xFC;
    for (int c = 0; c < 32; ++c) m[64 + c] = channels[c];
    m.insert(m.end(), orders.begin(), orders.end());
    const std::size_t pointers = m.size();
    // Room for the pointers, instruments first, then patterns; they are filled in by offset,
    // because the vector may move as it grows.
    m.resize(m.size() + 2 * (instruments.size() + patterns.size()));
    m.insert(m.end(), pans.begin(), pans.end());
    pad(m);
    std::vector<std::size_t> headerAt;
    for (std::size_t i = 0; i < instruments.size(); ++i) {
      headerAt.push_back(m.size());
      // A song with 3 orders, one instrument and one pattern reaches 144 bytes here, so the
      // pointer is 9. With noHeader the 80 bytes are still laid down, and only the pointer is 0.
      put16(m, pointers + 2 * i, instruments[i].noHeader ? 0 : static_cast<std::uint16_t>(m.size() / 16));
      m.resize(m.size() + 80, 0);
      pad(m);
    }
    for (std::size_t p = 0; p < patterns.size(); ++p) {
      put16(m, pointers + 2 * (instruments.size() + p), static_cast<std::uint16_t>(m.size() / 16));
      const std::size_t start = m.size();
      m.resize(m.size() + 2);
      for (int row = 0; row < 64; ++row) {
        for (const Entry& e : patterns[p]) {
          // Entries may come in any order, as every row searches them all; a row above 63 is never
          // written.
          if (e.row != row) continue;
          std::uint8_t what = e.channel & 31;
          if (e.note || e.instrument) what |= 0x20;
          if (e.volume) what |= 0x40;
          if (e.command) what |= 0x80;
          m.push_back(what);
          if (what & 0x20) {
            m.push_back(e.note.value_or(0xFF));
            m.push_back(e.instrument);
          }
          if (e.volume) m.push_back(*e.volume);
          if (e.command) {
            m.push_back(*e.command);
            m.push_back(e.parameter);
          }
        }
        // A zero byte ends each row, also an empty one.
        m.push_back(0);
      }
      const auto it = patternLengthOverride.find(static_cast<int>(p));
      // The length counts its own two bytes: an empty pattern has 2 + 64 = 66. An override changes
      // this field only, not the data after it.
      put16(m, start, it != patternLengthOverride.end() ? it->second : static_cast<std::uint16_t>(m.size() - start));
      pad(m);
    }
    // Samples, contiguous, each at a paragraph.
    for (std::size_t i = 0; i < instruments.size(); ++i) {
      const TestInstrument& in = instruments[i];
      std::uint8_t* h = m.data() + headerAt[i];
      h[0] = in.data.empty() ? 0 : 1;
      std::uint16_t paragraph = 0;
      if (!in.data.empty()) {
        pad(m);
        paragraph = static_cast<std::uint16_t>(m.size() / 16);
        m.insert(m.end(), in.data.begin(), in.data.end());
      }
      // Fetched again: the insertion above may have moved the vector's storage, leaving the old
      // pointer dangling.
      h = m.data() + headerAt[i];
      h[14] = static_cast<std::uint8_t>(paragraph);
      h[15] = static_cast<std::uint8_t>(paragraph >> 8);
      put32(h + 16, in.length());
      put32(h + 20, in.loopBegin);
      put32(h + 24, in.loopEnd);
      h[28] = in.volume;
      h[31] = static_cast<std::uint8_t>((in.looped ? 1 : 0) | (in.stereo ? 2 : 0) | (in.wide ? 4 : 0));
      put32(h + 32, in.c2speed);
      std::memcpy(h + 76, "SCRS", 4);
    }
    return m;
  }

  static void put16(std::vector<std::uint8_t>& m, std::size_t at, std::uint16_t v) {
    m[at] = static_cast<std::uint8_t>(v);
    m[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  static void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  // Rounds up to a multiple of 16 with zeros: 135 becomes 144, and 144 stays.
  static void pad(std::vector<std::uint8_t>& m) { m.resize((m.size() + 15) / 16 * 16, 0); }
  // Where instrument i's (from 0) 80-byte header lies in built module bytes.
  static std::size_t headerOffset(const std::vector<std::uint8_t>& m, std::size_t i) {
    // The pointer table follows the 96-byte header and the orders, whose count is at bytes 32 and
    // 33. An instrument built with noHeader gives 0.
    const std::size_t at = 96 + (m[32] | (m[33] << 8)) + 2 * i;
    return static_cast<std::size_t>(m[at] | (m[at + 1] << 8)) * 16;
  }
};

// A one-shot instrument of n bytes with a recognisable ramp (loop points 0..n, as the demo's).
inline TestInstrument oneShot(std::uint32_t n, std::uint8_t first = 0x10, std::uint8_t volume = 64) {
  TestInstrument in;
  for (std::uint32_t i = 0; i < n; ++i) in.data.push_back(static_cast<std::uint8_t>(first + i));
  in.loopBegin = 0;
  // Set even without a loop, so a test can loop the whole sample by setting looped alone.
  in.loopEnd = n;
  in.volume = volume;
  return in;
}

}  // namespace retrace::music::testing
