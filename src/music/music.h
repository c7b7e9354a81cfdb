// The music: module loader, player (run from the timer interrupt) and the
// sound-card driver. Every record the engine keeps lives in MusicState, held
// by the one Demo.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>

#include "pc/sound_card_registers.h"

namespace retrace {

// The divisor the demo sets the timer to: 1193182 / 298 = 4003.97 interrupts
// a second. The clock counts its ticks in them and the player's tick rule
// (a player tick every floor(10000 / tempo) interrupts) is written for them.
inline constexpr std::uint16_t kTimerDivisor = 298;

namespace pc {
class Machine;
}

// ---------------------------------------------------------------------------
// Sound-card driver.

struct CardDriver {
  std::array<std::uint32_t, 4> cardTable{};  // base ports of the cards in use
  std::uint32_t cardCount = 0;
  std::uint32_t activeVoices = 14;  // set by every initCard
};

// ---------------------------------------------------------------------------
// Module tables (built once by the loader, read by the player).

enum class EffectCode : std::uint8_t {
  None = 0x00,
  TonePortamento = 0x03,
  Vibrato = 0x04,
  SampleOffset = 0x09,
  PositionJump = 0x0B,
  SetVolume = 0x0C,
  PatternBreak = 0x0D,
  SetTempo = 0x0E,
  SetSpeed = 0x0F,
  VolumeSlideUp = 0x10,
  VolumeSlideDown = 0x11,
  PortaSlideUp = 0x12,
  PortaSlideDown = 0x13,
  VibratoSlideUp = 0x14,
  VibratoSlideDown = 0x15,
  Arpeggio = 0x16,
  PatternLoop = 0x26,
  SetPan = 0x28,
  FineSlideUp = 0x2A,
  FineSlideDown = 0x2B,
  NoteCut = 0x2C,
  NoteDelay = 0x2D,
  FineVibrato = 0x34,
};

struct EffectColumn {
  EffectCode code = EffectCode::None;
  std::uint8_t parameter = 0;
  friend bool operator==(const EffectColumn&, const EffectColumn&) = default;
};

struct PatternCell {
  std::uint16_t period = 0;     // 0 = no note
  std::uint8_t note = 0xFF;     // note index 0..119, or the raw mark 0xFE / 0xFF
  std::uint8_t instrument = 0;  // 0 = none
  EffectColumn effect;
  EffectColumn volumeEffect;
};

struct InstrumentRecord {
  std::uint32_t sampleStart = 0;
  std::uint32_t sampleEnd = 0;
  std::uint32_t loopStart = 0;
  std::uint32_t loopEnd = 0;
  std::uint16_t pitchFactor = 0;
  std::uint8_t defaultVolume = 0;
  std::uint8_t loopMode = 0;  // 2 looped, 0 one-shot
  std::uint32_t sampleLength = 0;
};

inline constexpr std::uint32_t kMaxOrders = 256;
inline constexpr std::uint32_t kMaxInstruments = 100;
inline constexpr std::uint32_t kMaxPatterns = 128;
inline constexpr std::uint32_t kMaxChannels = 32;
inline constexpr std::uint32_t kRowsPerPattern = 64;
inline constexpr std::uint32_t kReadBufferSize = 16384;
inline constexpr std::uint32_t kWorkAreaSize = 1u << 20;
inline constexpr std::uint32_t kCardMemorySize = pc::card::kMemorySize;

struct ModuleTables {
  std::uint8_t initialSpeed = 0;
  std::uint8_t initialTempo = 0;
  std::uint32_t channelCount = 0;
  std::uint32_t orderCount = 0;
  std::array<std::uint8_t, kMaxOrders> orderList{};
  // A position jump's target as the module numbers its orders (skip markers
  // included), as an index into orderList; orderCount when past the end.
  std::array<std::uint8_t, kMaxOrders> jumpTargets{};
  std::uint32_t instrumentCount = 0;              // records 1..instrumentCount (record 0 is empty)
  const InstrumentRecord* instruments = nullptr;  // in the work area
  const PatternCell* patterns = nullptr;          // in the work area
  const std::uint8_t* sampleImage = nullptr;      // in the work area (unsigned bytes)
  std::uint32_t sampleImageSize = 0;
};

// What the loader met that the player does not perform as the module means
// it, and what it had to change to load the module at all, counted. The demo
// ignores these; modrender tells its user.
struct LoadNotes {
  std::array<std::uint32_t, 27> unplayedCommands{};  // by command number 1 (A) .. 26 (Z)
  std::uint32_t unknownCommands = 0;                 // command numbers above 26
  std::uint32_t globalVolumes = 0;                   // V, played as the channel's volume
  std::uint32_t noteCuts = 0;                        // note-cut marks (^^)
  std::uint32_t samples16Bit = 0;                    // played from their high bytes
  std::uint32_t stereoSamples = 0;                   // played from their left channel
  std::uint32_t loopsClamped = 0;                    // loops reaching outside their sample
  std::uint32_t defaultVolumesClamped = 0;           // above 64
  std::uint32_t c2SpeedsSaturated = 0;               // past the 16-bit pitch factor
  std::uint32_t missingPatternOrders = 0;            // orders naming a pattern the module lacks
  std::uint32_t missingInstrumentCells = 0;          // cells naming an instrument the module lacks
  std::uint32_t offChannelEntries = 0;               // pattern data in channels that are off
  std::uint32_t panVolumes = 0;                      // volume-column values 128..192
  std::uint32_t volumesClamped = 0;                  // other volumes above 64
  std::uint32_t shortPatterns = 0;                   // packed data ending before the 64th row: the rest is empty
  // Instruments played silent: AdLib instruments (types 2..7), and packed
  // samples (their packing byte, 0 = not packed).
  std::bitset<kMaxInstruments + 1> adlibInstruments;
  std::array<std::uint8_t, kMaxInstruments + 1> packedSamples{};
  // Where this player sounds unlike other players of the format.
  std::uint32_t notesWithoutInstrument = 0;  // the volume goes back to the sample's default
  std::uint32_t instrumentsWithoutNote = 0;  // the note starts again
  std::uint32_t pansNotRead = 0;             // channels sounding at the fixed pans, not the module's
  std::uint32_t offPitchNotes = 0;           // more than 25 cents off at the card's frequency steps
  std::uint32_t voices = 0;                  // the card's voice count those steps are for
};

// The loader's reader and its load-time memory.
struct LoaderState {
  const std::uint8_t* module = nullptr;
  std::uint32_t moduleSize = 0;
  std::uint32_t position = 0;
  std::array<std::uint8_t, kMaxChannels> slideMemory{};
  std::string error;  // what was wrong with the module, when loading failed
  LoadNotes notes;
};

// ---------------------------------------------------------------------------
// Player.

struct PlayerState {
  std::uint8_t started = 0;
  std::uint8_t orderIndex = 0;
  std::uint8_t row = 0;
  std::uint8_t speed = 6;
  std::uint8_t tick = 0;
  std::uint8_t tempo = 125;
  std::uint16_t interruptsPerTick = 0;
  std::uint16_t interruptCount = 0;
  std::uint8_t loopStartRow = 0;
  std::uint8_t loopCount = 0;
  std::uint8_t loopPending = 0;
  std::uint8_t breakPending = 0;
  std::uint8_t jumpPending = 0;
  // The row the last row tick played (the position has moved on past it).
  std::uint8_t playedOrder = 0;
  std::uint8_t playedRow = 0;
};

struct ChannelState {
  std::uint8_t triggerCountdown = 0;
  std::uint8_t cutTick = 0;
  std::uint8_t loopMode = 0;
  std::uint8_t volume = 0;
  std::uint32_t sampleStart = 0;
  std::uint32_t loopStart = 0;
  std::uint32_t endAddress = 0;
  std::uint16_t pitchFactor = 0;
  std::uint16_t basePeriod = 0;
  std::uint8_t instrument = 0;
  std::uint8_t noteIndex = 0;
  EffectColumn activeEffect;
  EffectColumn activeVolumeEffect;
  std::uint16_t outputPeriod = 0;
  std::uint16_t portaTarget = 0;
  std::uint8_t portaSpeed = 0;
  std::uint8_t vibratoMemory = 0;
  std::uint8_t vibratoPos = 0;
  std::uint8_t pan = 0;
};

// Channels 0..31 start panned 2, 13, 13, 2, repeating.
inline constexpr std::array<ChannelState, kMaxChannels> initialChannels() {
  std::array<ChannelState, kMaxChannels> channels{};
  constexpr std::uint8_t pans[4] = {2, 13, 13, 2};
  for (std::uint32_t c = 0; c < kMaxChannels; ++c) channels[c].pan = pans[c % 4];
  return channels;
}

struct MusicState {
  CardDriver driver;
  LoaderState loader;
  ModuleTables song;
  PlayerState player;
  std::array<ChannelState, kMaxChannels> channels = initialChannels();
  std::uint8_t* workArea = nullptr;  // the 1 MiB MusicWorkArea
  std::uint32_t workAreaSize = 0;
  bool loaded = false;  // the tables are valid; the player plays only then
};

// Start-up: work memory, card detection, module into card memory, card set-up.
// False when the work area could not be had or the module did not load; the
// show then runs silent (the reason is in music.loader.error).
bool startMusic(pc::Machine& machine, MusicState& music);
// The music part of every timer interrupt.
void musicStep(pc::Machine& machine, MusicState& music);
// restoreClock's silencing: every detected or assumed card, last to first, reset with 14 voices.
void silenceCards(pc::Machine& machine, MusicState& music);

}  // namespace retrace
