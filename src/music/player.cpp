// The player: interrupts into ticks, ticks into rows, the row and tick parts
// of the effects, and the voice update on every card. Runs inside the timer
// interrupt: integer arithmetic only, no allocation, no locks.
#include <cstdint>

#include "music/effects.h"
#include "music/engine.h"

namespace retrace::music {
namespace {

std::uint16_t tickLength(std::uint8_t tempo) { return static_cast<std::uint16_t>(10000u / tempo); }

// A cell with a note or an instrument (and no portamento) starts a note: the
// channel takes the instrument's sample, loop, pitch and volume, and the voice
// starts at the next voice update (or after the note delay's ticks).
void setUpNote(ChannelState& ch, const PatternCell& cell, const ModuleTables& song) {
  if (cell.instrument == 0 && cell.period == 0) return;
  if (cell.instrument != 0) ch.instrument = cell.instrument;
  // Without a note (no period) the channel's note stays and restarts.
  if (cell.period != 0) {
    ch.noteIndex = cell.note;
    ch.basePeriod = cell.period;
  }
  ch.cutTick = 0xFF;
  const std::uint32_t number = ch.instrument <= song.instrumentCount ? ch.instrument : 0;
  const InstrumentRecord& r = song.instruments[number];
  std::uint8_t param = 0;
  ch.sampleStart = r.sampleStart;
  if (columnHolds(cell, EffectCode::SampleOffset, param)) ch.sampleStart += 256u * param;
  ch.loopStart = r.loopStart;
  ch.loopMode = r.loopMode;
  ch.endAddress = r.loopMode == 2 ? r.loopEnd : r.sampleEnd;
  // An offset at or past the end: a looped sample plays from its loop
  // start, a one-shot sample starts at its end and so stays silent.
  if (ch.sampleStart >= ch.endAddress) ch.sampleStart = r.loopMode == 2 ? r.loopStart : ch.endAddress;
  ch.pitchFactor = r.pitchFactor;
  ch.volume = r.defaultVolume;
  ch.triggerCountdown = columnHolds(cell, EffectCode::NoteDelay, param) ? param : 0;
}

}  // namespace

std::uint32_t voiceRate(std::uint16_t period, std::uint16_t pitchFactor) {
  if (period == 0) return 0;
  return static_cast<std::uint32_t>(std::uint64_t{14187576u / period} * pitchFactor / 8287u);
}

void resetPlayerPosition(MusicState& music) {
  if (!music.loaded) return;
  PlayerState& p = music.player;
  p.row = 0;
  p.orderIndex = 0;
  p.speed = music.song.initialSpeed;
  p.tempo = music.song.initialTempo;
}

void musicStep(PortIo& io, MusicState& music) {
  if (!music.loaded) return;  // no tables: the show runs silent
  PlayerState& p = music.player;
  if (!p.started) {
    p.interruptsPerTick = tickLength(p.tempo != 0 ? p.tempo : 125);
    p.interruptCount = 0;
    for (ChannelState& ch : music.channels) ch.triggerCountdown = 0xFF;
    p.loopCount = 0xFF;
    p.started = 1;
    playRow(io, music);
    return;
  }
  if (++p.interruptCount < p.interruptsPerTick) return;
  p.interruptCount = 0;
  if (++p.tick >= p.speed) {
    p.tick = 0;
    playRow(io, music);
  } else {
    playEffectTick(io, music);
  }
}

void playRow(PortIo& io, MusicState& music) {
  PlayerState& p = music.player;
  const ModuleTables& song = music.song;
  p.breakPending = 0;
  p.jumpPending = 0;
  const bool landedFromLoop = p.loopPending != 0;
  bool loopCommandPlayed = false;

  const std::uint32_t pattern = song.orderList[p.orderIndex < song.orderCount ? p.orderIndex : 0];
  const std::uint32_t row = p.row < kRowsPerPattern ? p.row : 0;
  const PatternCell* cells = song.patterns + (std::uint64_t{pattern} * kRowsPerPattern + row) * song.channelCount;

  // Flow commands on several channels act in channel order, the later overwriting the earlier.
  for (std::uint32_t c = 0; c < song.channelCount; ++c) {
    const PatternCell& cell = cells[c];
    ChannelState& ch = music.channels[c];
    if (!effectFor(cell.effect.code).skipsNoteSetUp && !effectFor(cell.volumeEffect.code).skipsNoteSetUp)
      setUpNote(ch, cell, song);
    // The row's effect columns stay for the other ticks, also when the cell is empty.
    ch.activeEffect = cell.effect;
    ch.activeVolumeEffect = cell.volumeEffect;
    RowContext context{p, ch, cell, song};
    playRowEffects(context);
    loopCommandPlayed = loopCommandPlayed || context.loopCommandPlayed;
  }

  // A loop jump that landed on a row without a loop command of its own has
  // done its work: the position moves on again (rather than repeating that
  // row for ever).
  if (landedFromLoop && !loopCommandPlayed) p.loopPending = 0;

  updateVoices(io, music);
  advancePosition(music);
}

void playEffectTick(PortIo& io, MusicState& music) {
  for (std::uint32_t c = 0; c < music.song.channelCount; ++c) playTickEffects(music.channels[c], music.player.tick);
  updateVoices(io, music);
}

void updateVoices(PortIo& io, MusicState& music) {
  const PlayerState& p = music.player;
  for (std::uint32_t c = 0; c < music.song.channelCount; ++c) {
    ChannelState& ch = music.channels[c];
    const auto voice = static_cast<std::uint8_t>(c);
    if (ch.triggerCountdown == 0) {
      ch.triggerCountdown = 0xFF;
      ch.outputPeriod = ch.basePeriod;
      const std::uint32_t rate = voiceRate(ch.outputPeriod, ch.pitchFactor);
      forEachCard(io, music.driver, [&](Card card) {
        setVoiceVolume(card, voice, 0);
        stopVoice(card, voice);
        setVoicePosition(card, voice, ch.sampleStart);
        setVoiceLoopStart(card, voice, ch.loopStart);
        setVoiceEnd(card, voice, ch.endAddress);
        setVoiceVolume(card, voice, ch.volume);
        if (ch.outputPeriod != 0) setVoiceFrequency(card, voice, rate);
        setVoicePan(card, voice, ch.pan);
        startVoice(card, voice, ch.loopMode);
      });
    } else {
      if (ch.triggerCountdown != 0xFF) --ch.triggerCountdown;
      if (ch.cutTick == p.tick) ch.volume = 0;
      const std::uint32_t rate = voiceRate(ch.outputPeriod, ch.pitchFactor);
      forEachCard(io, music.driver, [&](Card card) {
        setVoiceVolume(card, voice, ch.volume);
        if (ch.outputPeriod != 0) setVoiceFrequency(card, voice, rate);
      });
    }
  }
}

void advancePosition(MusicState& music) {
  PlayerState& p = music.player;
  auto wrap = [&]() {
    if (p.orderIndex >= music.song.orderCount) p.orderIndex = 0;
  };
  if (p.breakPending) {
    ++p.orderIndex;
    wrap();
  } else if (p.loopPending) {
  } else if (p.jumpPending) {
    wrap();
  } else if (++p.row >= kRowsPerPattern) {
    p.row = 0;
    ++p.orderIndex;
    wrap();
  }
}

void silenceCards(PortIo& io, MusicState& music) {
  forEachCard(io, music.driver, [](Card card) { initCard(card, 14); });
}

}  // namespace retrace::music
