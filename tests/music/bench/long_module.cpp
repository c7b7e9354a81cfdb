// Writes a long module for the render benchmarks (bench/modrender_speed.sh):
// eight channels playing all through, about 460 seconds before the song
// loops, with looped and one-shot samples, slides, vibrato and arpeggios.
//   music_long_module OUT.s3m
#include <cmath>
#include <cstdio>
#include <fstream>

#include "music/module_builder.h"

using namespace retrace::music::testing;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: music_long_module OUT.s3m\n");
    return 2;
  }
  TestModule m;
  m.channels.fill(0xFF);
  // Channels 0 to 3 get settings 0 to 3, on the left in this format, and channels 4 to 7 get 8 to
  // 11, on the right. The rest stay 0xFF, unused.
  for (int c = 0; c < 8; ++c) m.channels[c] = static_cast<std::uint8_t>(c < 4 ? c : c + 4);
  // Four looped waves and two one-shot drums.
  for (int shape = 0; shape < 4; ++shape) {
    TestInstrument wave;
    // Cycles of 16, 32, 64 and 128 samples all divide 2048, so the loop joins at a whole cycle
    // without a jump.
    const int cycle = 16 << shape;
    for (int i = 0; i < 2048; ++i) {
      const double phase = static_cast<double>(i % cycle) / cycle;
      const double v = shape % 2 == 0 ? std::sin(2 * M_PI * phase) : 2 * phase - 1;
      // Samples are unsigned around 128; an amplitude of 90 keeps them between 38 and 218.
      wave.data.push_back(static_cast<std::uint8_t>(128 + std::lround(90 * v)));
    }
    wave.looped = true;
    wave.loopBegin = 0;
    wave.loopEnd = 2048;
    wave.volume = static_cast<std::uint8_t>(40 + 6 * shape);
    m.instruments.push_back(wave);
  }
  for (int drum = 0; drum < 2; ++drum) {
    TestInstrument hit;
    std::uint32_t noise = 12345 + drum;
    for (int i = 0; i < 6000; ++i) {
      noise = noise * 1103515245u + 12345u;
      const double decay = std::exp(-i / (drum == 0 ? 900.0 : 300.0));
      const double v = drum == 0 ? std::sin(i * 0.05) : ((noise >> 16) % 200 - 100) / 100.0;
      hit.data.push_back(static_cast<std::uint8_t>(128 + std::lround(100 * v * decay)));
    }
    m.instruments.push_back(hit);
  }
  // 60 patterns of 64 rows at speed 6, tempo 125: 7.67 s each.
  constexpr int kPatterns = 60;
  m.patterns.assign(kPatterns, {});
  m.orders.clear();
  for (int p = 0; p < kPatterns; ++p) {
    auto& rows = m.patterns[static_cast<std::size_t>(p)];
    for (std::uint8_t row = 0; row < 64; ++row) {
      for (std::uint8_t c = 0; c < 8; ++c) {
        Entry e{.row = row, .channel = c};
        // Shifts the effects by three rows per channel and one per pattern, so channels do not all
        // start the same effect on one row.
        const int beat = (row + 3 * c + p) % 16;
        if (c < 6 && (row % (2 + c % 3)) == 0) {
          // High nibble is the octave, 3 to 5, low nibble the semitone, 0 to 11. Channel 1 in
          // pattern 0, row 3 gives 0x45.
          e.note = static_cast<std::uint8_t>(((3 + (c + p) % 3) << 4) | ((row / 4 + c * 5 + p * 7) % 12));
          e.instrument = static_cast<std::uint8_t>(1 + (c + p) % 4);
        } else if (c >= 6 && row % 4 == (c - 6) * 2) {
          e.note = 0x40;
          // Instrument numbers count from 1: the waves are 1 to 4, the drums 5 and 6. The drums
          // alternate, on rows 0, 4, 8 and rows 2, 6, 10.
          e.instrument = static_cast<std::uint8_t>(5 + (c - 6));
        }
        switch (beat) {
          case 1:
            e.command = cmd('H');
            e.parameter = 0x46;
            break;
          case 5:
            e.command = cmd('J');
            e.parameter = 0x37;
            break;
          case 9:
            e.command = cmd('D');
            e.parameter = 0x02;
            break;
          case 13:
            e.command = cmd('K');
            e.parameter = 0x10;
            break;
          default: break;
        }
        // A zero note counts as no note here; the lowest note written above is 0x30, so none is
        // lost.
        if (e.note || e.command) rows.push_back(e);
      }
    }
    m.orders.push_back(static_cast<std::uint8_t>(p));
  }
  // Marks the end of the order list.
  m.orders.push_back(0xFF);
  const std::vector<std::uint8_t> bytes = m.build();
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes buffered data, so the check below also catches a write that fails only at the
  // end.
  out.close();
  if (!out) {
    std::fprintf(stderr, "music_long_module: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
