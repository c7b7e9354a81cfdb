// The player: interrupts into ticks, ticks into rows, the row and tick parts
// of the effects, and the voice update on every card. Runs inside the timer
// interrupt: integer arithmetic only, no allocation, no locks.
#include <cstdint>

#include "music/engine.h"

namespace retrace::music {
namespace {

using C = EffectCode;

// The parameter of the first slot (effect, then volume effect) holding one of the codes.
template <typename... Codes>
bool findCode(const EffectSlot& first, const EffectSlot& second, std::uint8_t& parameter, Codes... codes) {
  if (((first.code == codes) || ...)) {
    parameter = first.parameter;
    return true;
  }
  if (((second.code == codes) || ...)) {
    parameter = second.parameter;
    return true;
  }
  return false;
}

template <typename... Codes>
bool findCodeWhich(const EffectSlot& first, const EffectSlot& second, std::uint8_t& parameter, EffectCode& which,
              Codes... codes) {
  for (const EffectSlot* slot : {&first, &second}) {
    if (((slot->code == codes) || ...)) {
      parameter = slot->parameter;
      which = slot->code;
      return true;
    }
  }
  return false;
}

std::uint16_t tickLength(std::uint8_t tempo) { return static_cast<std::uint16_t>(10000u / tempo); }

void volumeUp(ChannelState& ch, std::uint8_t p) { ch.volume = static_cast<std::uint8_t>(ch.volume + p > 255 ? 255 : ch.volume + p); }
void volumeDown(ChannelState& ch, std::uint8_t p) { ch.volume = static_cast<std::uint8_t>(ch.volume < p ? 0 : ch.volume - p); }

void tonePortamentoTick(ChannelState& ch, std::uint8_t speed) {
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

void vibratoTick(ChannelState& ch, std::uint8_t v, int shift) {
  const std::int32_t depth = v & 15;
  const std::uint8_t rate = v >> 4;
  const std::int32_t delta = (vibratoSine[ch.vibratoPos & 63] * depth) >> shift;
  ch.vibratoPos = static_cast<std::uint8_t>((ch.vibratoPos + rate) & 63);
  ch.outputPeriod = static_cast<std::uint16_t>(ch.basePeriod + delta);
}

// Runs one voice-operation group on every card, last to first.
template <typename Group>
void onEveryCard(PortIo& io, MusicState& music, Group group) {
  Card card{io, music.driver};
  for (std::uint32_t c = music.driver.cardCount; c-- > 0;) {
    music.driver.currentCard = c;
    group(card);
  }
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

  for (std::uint32_t c = 0; c < song.channelCount; ++c) {
    const PatternCell& cell = cells[c];
    ChannelState& ch = music.channels[c];
    const EffectSlot& e = cell.effect;
    const EffectSlot& ve = cell.volumeEffect;
    std::uint8_t param = 0;

    // 1. Note set-up.
    if (!findCode(e, ve, param, C::TonePortamento, C::PortaSlideUp, C::PortaSlideDown) &&
        (cell.instrument != 0 || cell.period != 0)) {
      if (cell.instrument != 0) ch.instrument = cell.instrument;
      if (cell.period != 0) {
        ch.noteIndex = cell.note;
        ch.basePeriod = cell.period;
      }
      ch.cutTick = 0xFF;
      const std::uint32_t number = ch.instrument <= song.instrumentCount ? ch.instrument : 0;
      const InstrumentRecord& r = song.instruments[number];
      ch.sampleStart = r.sampleStart;
      if (findCode(e, ve, param, C::SampleOffset)) ch.sampleStart += 256u * param;
      ch.loopStart = r.loopStart;
      ch.loopMode = r.loopMode;
      ch.endAddress = r.loopMode == 2 ? r.loopEnd : r.sampleEnd;
      // An offset at or past the end: a looped sample plays from its loop
      // start, a one-shot sample starts at its end and so stays silent.
      if (ch.sampleStart >= ch.endAddress) ch.sampleStart = r.loopMode == 2 ? r.loopStart : ch.endAddress;
      ch.pitchFactor = r.pitchFactor;
      ch.volume = r.defaultVolume;
      ch.triggerCountdown = findCode(e, ve, param, C::NoteDelay) ? param : 0;
    }

    // 2. The row's slots stay for the other ticks.
    ch.activeEffect = e;
    ch.activeVolumeEffect = ve;

    // 3-5. Speed, tempo, break.
    if (findCode(e, ve, param, C::SetSpeed)) p.speed = param;
    // A tempo of 0 would divide by zero: it is ignored.
    if (findCode(e, ve, param, C::SetTempo) && param != 0) {
      p.tempo = param;
      p.interruptsPerTick = tickLength(param);
    }
    if (findCode(e, ve, param, C::PatternBreak)) {
      const std::uint32_t target = 10u * (param >> 4) + (param & 15);
      // A target past the last row starts the next pattern from its top.
      p.row = static_cast<std::uint8_t>(target < kRowsPerPattern ? target : 0);
      p.breakPending = 1;
    }
    // 6. Tone portamento, row part.
    if (findCode(e, ve, param, C::TonePortamento)) {
      if (param != 0) ch.portaSpeed = param;
      if (cell.instrument != 0) ch.volume = song.instruments[cell.instrument].defaultVolume;
      if (cell.period != 0) ch.portaTarget = cell.period;
    }
    // 7. Volume.
    if (findCode(e, ve, param, C::SetVolume)) ch.volume = param;
    // 8. Vibrato memory, or the phase reset.
    if (findCode(e, ve, param, C::Vibrato)) {
      if (param & 0x0F) ch.vibratoMemory = static_cast<std::uint8_t>((ch.vibratoMemory & 0xF0) | (param & 0x0F));
      if (param & 0xF0) ch.vibratoMemory = static_cast<std::uint8_t>((ch.vibratoMemory & 0x0F) | (param & 0xF0));
    } else if (!findCode(e, ve, param, C::VibratoSlideUp, C::VibratoSlideDown)) {
      ch.vibratoPos = 0;
    }
    // 9. Note cut.
    if (findCode(e, ve, param, C::NoteCut)) ch.cutTick = param;
    // 10. Pattern loop.
    if (findCode(e, ve, param, C::PatternLoop)) {
      loopCommandPlayed = true;
      if (p.loopPending) {
        p.loopPending = 0;
      } else if (param == 0) {
        p.loopStartRow = p.row;
      } else if (p.loopCount == 0) {
        p.loopCount = 0xFF;
        p.loopStartRow = 0;
      } else {
        if (p.loopCount == 0xFF) p.loopCount = param;
        --p.loopCount;
        p.row = p.loopStartRow;
        p.loopPending = 1;
      }
    }
    // 11. Fine volume slides.
    if (findCode(e, ve, param, C::FineSlideUp)) volumeUp(ch, param);
    if (findCode(e, ve, param, C::FineSlideDown)) volumeDown(ch, param);
    // 12. Position jump.
    if (findCode(e, ve, param, C::PositionJump)) {
      p.orderIndex = param;
      p.jumpPending = 1;
      p.row = 0;
    }
    // 13. Portamento with volume slide, row part.
    if (findCode(e, ve, param, C::PortaSlideUp, C::PortaSlideDown) && cell.period != 0) ch.portaTarget = cell.period;
    // 14. Pan.
    if (findCode(e, ve, param, C::SetPan)) ch.pan = param & 15;
  }

  // A loop jump that landed on a row without a loop command of its own has
  // done its work: the position moves on again (rather than repeating that
  // row for ever).
  if (landedFromLoop && !loopCommandPlayed) p.loopPending = 0;

  updateVoices(io, music);
  advancePosition(music);
}

void playEffectTick(PortIo& io, MusicState& music) {
  const PlayerState& p = music.player;
  for (std::uint32_t c = 0; c < music.song.channelCount; ++c) {
    ChannelState& ch = music.channels[c];
    const EffectSlot& e = ch.activeEffect;
    const EffectSlot& ve = ch.activeVolumeEffect;
    std::uint8_t param = 0;
    EffectCode which = C::None;
    if (findCode(e, ve, param, C::Arpeggio)) {
      const std::uint32_t phase = p.tick % 3;
      const std::uint32_t offset = phase == 0 ? 0 : (phase == 1 ? param >> 4 : param & 15);
      const std::uint32_t index = ch.noteIndex + offset;
      ch.outputPeriod = periodTable[index < periodTable.size() ? index : periodTable.size() - 1];
    }
    if (findCode(e, ve, param, C::VolumeSlideUp, C::PortaSlideUp, C::VibratoSlideUp)) volumeUp(ch, param);
    if (findCode(e, ve, param, C::VolumeSlideDown, C::PortaSlideDown, C::VibratoSlideDown)) volumeDown(ch, param);
    if (findCodeWhich(e, ve, param, which, C::TonePortamento, C::PortaSlideUp, C::PortaSlideDown))
      tonePortamentoTick(ch, which == C::TonePortamento && param != 0 ? param : ch.portaSpeed);
    if (findCodeWhich(e, ve, param, which, C::Vibrato, C::VibratoSlideUp, C::VibratoSlideDown))
      vibratoTick(ch, which == C::Vibrato && param != 0 ? param : ch.vibratoMemory, 6);
    if (findCode(e, ve, param, C::FineVibrato)) vibratoTick(ch, param != 0 ? param : ch.vibratoMemory, 8);
  }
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
      onEveryCard(io, music, [&](Card card) {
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
      onEveryCard(io, music, [&](Card card) {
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
  Card card{io, music.driver};
  for (std::uint32_t c = music.driver.cardCount; c-- > 0;) {
    music.driver.currentCard = c;
    initCard(card, 14);
  }
}

}  // namespace retrace::music
