// The effect commands: each code has a row part, run while its row is played
// (tick 0), and a tick part, run on the row's other ticks; the player finds
// them in one table by the code. The flow commands (speed, tempo, break,
// jump, loop) are row parts like the others.
#pragma once

#include <cstdint>

#include "music/music.h"

namespace retrace::music {

// What a row part may touch: the channel, the player's position and timing,
// the cell being played (its instrument and period) and the song's tables.
struct RowContext {
  PlayerState& player;
  ChannelState& channel;
  const PatternCell& cell;
  const ModuleTables& song;
  bool loopCommandPlayed = false;  // a PatternLoop was played in this row
};

using RowPart = void (*)(RowContext& row, std::uint8_t parameter);
using TickPart = void (*)(ChannelState& channel, std::uint8_t tick, std::uint8_t parameter);

struct Effect {
  RowPart row = nullptr;    // nullptr: nothing on tick 0
  TickPart tick = nullptr;  // nullptr: nothing on the other ticks
  // Order among the row parts (and among the tick parts) of one cell's two
  // effect columns: a volume set comes before a fine slide, a portamento's default
  // volume before the volume column.
  std::uint8_t rowOrder = 0, tickOrder = 0;
  bool skipsNoteSetUp = false;     // the portamentos slide to the note instead of starting it
  bool keepsVibratoPhase = false;  // a row without one of these restarts the vibrato's phase
};

const Effect& effectFor(EffectCode code);

// The note-start part of a cell: whether an effect column holds the code, and its parameter.
bool columnHolds(const PatternCell& cell, EffectCode code, std::uint8_t& parameter);

// Runs the row parts of the cell's effect columns in their order (a code in both
// columns once, with the first column's parameter).
void playRowEffects(RowContext& row);
// Runs the tick parts of the channel's kept effect columns in their order.
void playTickEffects(ChannelState& channel, std::uint8_t tick);

}  // namespace retrace::music
