// The show as a table: one row per slot, each with its preparation and its
// driver (the frame loop that runs until the clock ends the slot). runDemo
// walks it from the top; runDemoFrom enters it at a frame point.
#pragma once

#include <array>

#include "core/sequence.h"

namespace retrace {

struct Demo;

struct ShowRow {
  unsigned slot;
  const char* name;
  void (*prepare)(Demo& demo);  // what comes before the frame loop
  void (*driver)(Demo& demo);   // the frame loop
};

extern const std::array<ShowRow, kSlotCount> kShow;

}  // namespace retrace
