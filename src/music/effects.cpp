// The effect commands, one row part and one tick part per code, and the
// table the player dispatches through.
#include "music/effects.h"

#include <array>
#include <utility>

#include "music/engine.h"

namespace retrace::music {
namespace {

using C = EffectCode;

// --- Shared pieces.

void volumeUp(ChannelState& ch, std::uint8_t p) {
  ch.volume = static_cast<std::uint8_t>(ch.volume + p > 255 ? 255 : ch.volume + p);
}
void volumeDown(ChannelState& ch, std::uint8_t p) {
  ch.volume = static_cast<std::uint8_t>(ch.volume < p ? 0 : ch.volume - p);
}

// Slides basePeriod towards portaTarget by 4 x speed, never past it, and
// keeps the result within the periods of octaves 2 to 7.
void slideTowardsTarget(ChannelState& ch, std::uint8_t speed) {
  if (ch.basePeriod == 0) return;
  if (ch.basePeriod == ch.portaTarget) {
    ch.outputPeriod = ch.basePeriod;
    return;
  }
  const std::int32_t step = 4 * speed;
  std::int32_t cur = ch.basePeriod;
  const std::int32_t target = ch.portaTarget;
  if (cur > target) {
    cur -= step;
    if (cur < 0 || cur < target) cur = target;
  } else {
    cur += step;
    if (cur >= target) cur = target;
  }
  if (cur < 228) cur = 228;
  if (cur > 6848) cur = 6848;
  ch.basePeriod = static_cast<std::uint16_t>(cur);
  ch.outputPeriod = static_cast<std::uint16_t>(cur);
}

// Depth in the low nibble, rate in the high; the sine at the phase before
// the step, scaled down by the shift (rounding towards minus infinity).
void vibrate(ChannelState& ch, std::uint8_t v, int shift) {
  const std::int32_t depth = v & 15;
  const std::uint8_t rate = v >> 4;
  const std::int32_t delta = (vibratoSine[ch.vibratoPos & 63] * depth) >> shift;
  ch.vibratoPos = static_cast<std::uint8_t>((ch.vibratoPos + rate) & 63);
  ch.outputPeriod = static_cast<std::uint16_t>(ch.basePeriod + delta);
}

// --- Flow commands.

void setSpeedRow(RowContext& r, std::uint8_t p) { r.player.speed = p; }

// A tempo of 0 would divide by zero: it is ignored.
void setTempoRow(RowContext& r, std::uint8_t p) {
  if (p == 0) return;
  r.player.tempo = p;
  r.player.interruptsPerTick = static_cast<std::uint16_t>(10000u / p);
}

// The parameter is a two-digit decimal row written in hex. A target past the
// last row starts the next pattern from its top.
void patternBreakRow(RowContext& r, std::uint8_t p) {
  const std::uint32_t target = 10u * (p >> 4) + (p & 15);
  r.player.row = static_cast<std::uint8_t>(target < kRowsPerPattern ? target : 0);
  r.player.breakPending = 1;
}

// The target is a position as the module numbers its orders, skip markers included.
void positionJumpRow(RowContext& r, std::uint8_t p) {
  r.player.orderIndex = r.song.jumpTargets[p];
  r.player.jumpPending = 1;
  r.player.row = 0;
}

// x = 0 marks the loop's start row; x > 0 jumps back there x times. The row
// the jump lands on clears the pending jump with its own loop command.
void patternLoopRow(RowContext& r, std::uint8_t x) {
  PlayerState& p = r.player;
  r.loopCommandPlayed = true;
  if (p.loopPending) {
    p.loopPending = 0;
  } else if (x == 0) {
    p.loopStartRow = p.row;
  } else if (p.loopCount == 0) {
    p.loopCount = 0xFF;
    p.loopStartRow = 0;
  } else {
    if (p.loopCount == 0xFF) p.loopCount = x;
    --p.loopCount;
    p.row = p.loopStartRow;
    p.loopPending = 1;
  }
}

// --- Volume.

void setVolumeRow(RowContext& r, std::uint8_t p) { r.channel.volume = p; }
void fineSlideUpRow(RowContext& r, std::uint8_t p) { volumeUp(r.channel, p); }
void fineSlideDownRow(RowContext& r, std::uint8_t p) { volumeDown(r.channel, p); }
void volumeSlideUpTick(ChannelState& ch, std::uint8_t, std::uint8_t p) { volumeUp(ch, p); }
void volumeSlideDownTick(ChannelState& ch, std::uint8_t, std::uint8_t p) { volumeDown(ch, p); }

// --- Tone portamento.

// A new instrument on the cell gives its default volume; the sample that
// plays stays, since the note is not started.
void tonePortamentoRow(RowContext& r, std::uint8_t p) {
  ChannelState& ch = r.channel;
  if (p != 0) ch.portaSpeed = p;
  if (r.cell.instrument != 0 && r.cell.instrument <= r.song.instrumentCount)
    ch.volume = r.song.instruments[r.cell.instrument].defaultVolume;
  if (r.cell.period != 0) ch.portaTarget = r.cell.period;
}
void tonePortamentoTick(ChannelState& ch, std::uint8_t, std::uint8_t p) {
  slideTowardsTarget(ch, p != 0 ? p : ch.portaSpeed);
}

// With a volume slide: the target only; speed and volume stay.
void portaSlideRow(RowContext& r, std::uint8_t) {
  if (r.cell.period != 0) r.channel.portaTarget = r.cell.period;
}
void portaSlideUpTick(ChannelState& ch, std::uint8_t, std::uint8_t p) {
  volumeUp(ch, p);
  slideTowardsTarget(ch, ch.portaSpeed);
}
void portaSlideDownTick(ChannelState& ch, std::uint8_t, std::uint8_t p) {
  volumeDown(ch, p);
  slideTowardsTarget(ch, ch.portaSpeed);
}

// --- Vibrato.

// Each non-zero nibble of the parameter replaces that nibble of the memory.
void vibratoRow(RowContext& r, std::uint8_t p) {
  ChannelState& ch = r.channel;
  if (p & 0x0F) ch.vibratoMemory = static_cast<std::uint8_t>((ch.vibratoMemory & 0xF0) | (p & 0x0F));
  if (p & 0xF0) ch.vibratoMemory = static_cast<std::uint8_t>((ch.vibratoMemory & 0x0F) | (p & 0xF0));
}
void vibratoTick(ChannelState& ch, std::uint8_t, std::uint8_t p) { vibrate(ch, p != 0 ? p : ch.vibratoMemory, 6); }
void vibratoSlideUpTick(ChannelState& ch, std::uint8_t, std::uint8_t p) {
  volumeUp(ch, p);
  vibrate(ch, ch.vibratoMemory, 6);
}
void vibratoSlideDownTick(ChannelState& ch, std::uint8_t, std::uint8_t p) {
  volumeDown(ch, p);
  vibrate(ch, ch.vibratoMemory, 6);
}
// A quarter of the depth; it reads the memory but never writes it.
void fineVibratoTick(ChannelState& ch, std::uint8_t, std::uint8_t p) { vibrate(ch, p != 0 ? p : ch.vibratoMemory, 8); }

// --- The rest.

// Note, note + high nibble, note + low nibble on ticks 0, 1, 2 mod 3, from
// the note's own period whatever a portamento did.
void arpeggioTick(ChannelState& ch, std::uint8_t tick, std::uint8_t p) {
  const std::uint32_t phase = tick % 3u;
  const std::uint32_t offset = phase == 0 ? 0 : (phase == 1 ? p >> 4 : p & 15);
  const std::uint32_t index = ch.noteIndex + offset;
  ch.outputPeriod = periodTable[index < periodTable.size() ? index : periodTable.size() - 1];
}

void noteCutRow(RowContext& r, std::uint8_t p) { r.channel.cutTick = p; }

// Heard from the channel's next note start.
void setPanRow(RowContext& r, std::uint8_t p) { r.channel.pan = p & 15; }

constexpr std::size_t kCodes = 0x35;

constexpr std::array<Effect, kCodes> makeTable() {
  std::array<Effect, kCodes> t{};
  auto at = [&t](C code) -> Effect& { return t[static_cast<std::size_t>(code)]; };
  // Row parts, in the order a cell's two effect columns play them.
  at(C::SetSpeed) = {setSpeedRow, nullptr, 1, 0};
  at(C::SetTempo) = {setTempoRow, nullptr, 2, 0};
  at(C::PatternBreak) = {patternBreakRow, nullptr, 3, 0};
  at(C::TonePortamento) = {tonePortamentoRow, tonePortamentoTick, 4, 4, true};
  at(C::SetVolume) = {setVolumeRow, nullptr, 5, 0};
  at(C::Vibrato) = {vibratoRow, vibratoTick, 6, 5, false, true};
  at(C::NoteCut) = {noteCutRow, nullptr, 7, 0};
  at(C::PatternLoop) = {patternLoopRow, nullptr, 8, 0};
  at(C::FineSlideUp) = {fineSlideUpRow, nullptr, 9, 0};
  at(C::FineSlideDown) = {fineSlideDownRow, nullptr, 10, 0};
  at(C::PositionJump) = {positionJumpRow, nullptr, 11, 0};
  at(C::PortaSlideUp) = {portaSlideRow, portaSlideUpTick, 12, 2, true};
  at(C::PortaSlideDown) = {portaSlideRow, portaSlideDownTick, 12, 3, true};
  at(C::SetPan) = {setPanRow, nullptr, 13, 0};
  // Tick parts only.
  at(C::Arpeggio) = {nullptr, arpeggioTick, 0, 1};
  at(C::VolumeSlideUp) = {nullptr, volumeSlideUpTick, 0, 2};
  at(C::VibratoSlideUp) = {nullptr, vibratoSlideUpTick, 0, 2, false, true};
  at(C::VolumeSlideDown) = {nullptr, volumeSlideDownTick, 0, 3};
  at(C::VibratoSlideDown) = {nullptr, vibratoSlideDownTick, 0, 3, false, true};
  at(C::FineVibrato) = {nullptr, fineVibratoTick, 0, 6};
  // SampleOffset and NoteDelay belong to the note start; None does nothing.
  return t;
}

constexpr std::array<Effect, kCodes> kEffects = makeTable();

// The cell's two effect columns as the parts play them: a code held by both counts
// once, with the first column's parameter; then the two in the given order.
template <typename Order>
int orderedColumns(const EffectColumn& first, const EffectColumn& second, const EffectColumn* out[2], Order order) {
  out[0] = &first;
  if (second.code == first.code) return 1;
  out[1] = &second;
  if (order(effectFor(second.code)) < order(effectFor(first.code))) std::swap(out[0], out[1]);
  return 2;
}

}  // namespace

const Effect& effectFor(EffectCode code) {
  const auto index = static_cast<std::size_t>(code);
  return kEffects[index < kCodes ? index : 0];
}

bool columnHolds(const PatternCell& cell, EffectCode code, std::uint8_t& parameter) {
  for (const EffectColumn* column : {&cell.effect, &cell.volumeEffect}) {
    if (column->code == code) {
      parameter = column->parameter;
      return true;
    }
  }
  return false;
}

void playRowEffects(RowContext& row) {
  const EffectColumn* columns[2];
  const int n =
      orderedColumns(row.cell.effect, row.cell.volumeEffect, columns, [](const Effect& e) { return e.rowOrder; });
  if (!effectFor(row.cell.effect.code).keepsVibratoPhase && !effectFor(row.cell.volumeEffect.code).keepsVibratoPhase)
    row.channel.vibratoPos = 0;
  for (int i = 0; i < n; ++i)
    if (const RowPart part = effectFor(columns[i]->code).row) part(row, columns[i]->parameter);
}

void playTickEffects(ChannelState& channel, std::uint8_t tick) {
  const EffectColumn* columns[2];
  const int n = orderedColumns(channel.activeEffect, channel.activeVolumeEffect, columns,
                               [](const Effect& e) { return e.tickOrder; });
  for (int i = 0; i < n; ++i)
    if (const TickPart part = effectFor(columns[i]->code).tick) part(channel, tick, columns[i]->parameter);
}

}  // namespace retrace::music
