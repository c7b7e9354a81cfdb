// The demo's music module as the packer sees it: synthesised instruments, a
// parsed score, and the writer that lays them out as an S3M-style module with
// the "GITS" marker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "synth.h"

namespace retrace::music {

struct Instrument {
  std::string name;      // up to 27 characters, stored as the sample name
  std::string fileName;  // up to 12 characters, stored as the DOS file name
  Wave wave;             // -1..1, becomes 8-bit unsigned bytes
  bool looped = false;
  std::uint32_t loopBegin = 0;   // in bytes, looped instruments only
  std::uint32_t loopEnd = 0;     // first byte after the loop
  int defaultVolume = 64;        // 0..64
  std::uint32_t c2Speed = 8363;  // bytes per second at note C-4
};

// The instruments of the score, numbered from 1 in this order. Defined in
// assets/music/instruments.cpp.
std::vector<Instrument> buildInstruments();

// One cell of the score. Absent fields are empty optionals.
struct Cell {
  std::optional<std::uint8_t> note;        // S3M note byte (octave << 4 | semitone) or 0xFE
  std::optional<std::uint8_t> instrument;  // 1..99
  std::optional<std::uint8_t> volume;      // 0..64
  std::optional<std::uint8_t> command;     // 1 = A .. 26 = Z
  std::uint8_t parameter = 0;
};

struct Pattern {
  int number = 0;
  std::string name;
  int firstLine = 0;                    // score line of the pattern heading
  std::vector<std::vector<Cell>> rows;  // 64 rows of channelCount cells
};

struct Score {
  std::string title;
  int speed = 6;
  int tempo = 125;
  int channels = 0;
  std::vector<int> orders;
  std::vector<Pattern> patterns;  // indexed by pattern number
};

// Parses the score text. On a fault returns nothing and sets `error` to
// "line N: what is wrong".
std::optional<Score> parseScore(const std::string& text, std::string& error);

// Checks the score against the instruments (numbers in range, only commands
// the player performs) and lays out the module bytes.
std::optional<std::vector<std::uint8_t>> packModule(const Score& score, const std::vector<Instrument>& instruments,
                                                    std::string& error);

// Sample conversion: -1..1 to unsigned 8-bit, rounding to nearest.
std::uint8_t toUnsigned8(float v);

}  // namespace retrace::music
