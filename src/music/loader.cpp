// The module loader: header, order list, instruments, pattern unpacking into
// player cells, and the sample image into every card's memory. Every read is
// checked against the module's size and every count against the tables, so
// a module from outside can only fail with a message, never read astray.
#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "music/effects.h"
#include "music/engine.h"

namespace retrace::music {
namespace {

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint32_t alignUp(std::uintptr_t base, std::uint32_t offset, std::uint32_t alignment) {
  const std::uintptr_t address = base + offset;
  const std::uintptr_t aligned = (address + alignment - 1) / alignment * alignment;
  return static_cast<std::uint32_t>(aligned - base);
}

EffectColumn volumeSlide(std::uint8_t p) {
  const std::uint8_t x = p >> 4, y = p & 15;
  if (p < 0x0F) return {EffectCode::VolumeSlideDown, static_cast<std::uint8_t>(4 * y)};
  if (x == 15)
    return y != 0 ? EffectColumn{EffectCode::FineSlideDown, static_cast<std::uint8_t>(4 * y)}
                  : EffectColumn{EffectCode::VolumeSlideUp, 60};
  if (y == 15)
    return x != 0 ? EffectColumn{EffectCode::FineSlideUp, static_cast<std::uint8_t>(4 * x)}
                  : EffectColumn{EffectCode::VolumeSlideDown, 60};
  return {EffectCode::VolumeSlideUp, static_cast<std::uint8_t>(4 * x)};
}

}  // namespace

void moduleSeek(LoaderState& loader, std::uint32_t position) { loader.position = position; }

std::uint32_t moduleRead(LoaderState& loader, std::uint8_t* destination, std::uint32_t n) {
  if (loader.position >= loader.moduleSize || n == 0) return 0;
  // Bytes wanted past the end of the module read as zero.
  const std::uint32_t available = std::min(n, loader.moduleSize - loader.position);
  std::memcpy(destination, loader.module + loader.position, available);
  std::memset(destination + available, 0, n - available);
  loader.position += n;
  return n;
}

EffectColumn convertEffect(LoaderState& loader, std::uint8_t command, std::uint8_t parameter, std::uint8_t channel) {
  std::uint8_t& memory = loader.slideMemory[channel & 31];
  auto resolve = [&]() {
    const std::uint8_t p = parameter != 0 ? parameter : memory;
    memory = p;
    return p;
  };
  switch (command) {
    case 1: return {EffectCode::SetSpeed, parameter};
    case 2: return {EffectCode::PositionJump, parameter};
    case 3: return {EffectCode::PatternBreak, parameter};
    case 4: return volumeSlide(resolve());
    case 7: return {EffectCode::TonePortamento, parameter};
    case 8: return {EffectCode::Vibrato, parameter};
    case 10: return {EffectCode::Arpeggio, parameter};
    case 11: {
      const std::uint8_t p = resolve();
      return p >= 0x10 ? EffectColumn{EffectCode::VibratoSlideUp, static_cast<std::uint8_t>(4 * (p >> 4))}
                       : EffectColumn{EffectCode::VibratoSlideDown, static_cast<std::uint8_t>(4 * (p & 15))};
    }
    case 12: {
      const std::uint8_t p = resolve();
      return p >= 0x10 ? EffectColumn{EffectCode::PortaSlideUp, static_cast<std::uint8_t>(4 * (p >> 4))}
                       : EffectColumn{EffectCode::PortaSlideDown, static_cast<std::uint8_t>(4 * (p & 15))};
    }
    case 15: return {EffectCode::SampleOffset, parameter};
    case 19: {
      const std::uint8_t low = parameter & 15;
      switch (parameter >> 4) {
        case 0x8: return {EffectCode::SetPan, low};
        case 0xB: return {EffectCode::PatternLoop, low};
        case 0xC: return {EffectCode::NoteCut, low};
        case 0xD: return {EffectCode::NoteDelay, low};
        default: return {EffectCode::None, low};
      }
    }
    case 20: return {EffectCode::SetTempo, parameter};
    case 21: return {EffectCode::FineVibrato, parameter};
    case 22: return {EffectCode::SetVolume, volumeTable[std::min<std::uint8_t>(parameter, 64)]};
    default: return {EffectCode::None, 0};
  }
}

namespace {

// The module header's fields that the loader reads (offsets from the module's start).
struct ModuleHeader {
  static constexpr std::uint32_t kSize = 96;                 // the fixed part, up to the order bytes
  std::uint16_t orderCount = 0;                              // 32: order bytes
  std::uint16_t instrumentCount = 0;                         // 34
  std::uint16_t patternCount = 0;                            // 36
  std::uint16_t sampleFormat = 0;                            // 42: 1 signed, 2 unsigned
  std::uint8_t initialSpeed = 0;                             // 49: ticks per row
  std::uint8_t initialTempo = 0;                             // 50
  std::uint8_t masterVolume = 0;                             // 51: bit 7 set for a stereo module
  std::uint8_t panFlag = 0;                                  // 53: 0xFC when a pan table follows the pattern pointers
  std::array<std::uint8_t, kMaxChannels> channelSettings{};  // 64..95: 0xFF = channel off

  static ModuleHeader parse(const std::uint8_t* h) {
    ModuleHeader header;
    header.orderCount = le16(h + 32);
    header.instrumentCount = le16(h + 34);
    header.patternCount = le16(h + 36);
    header.sampleFormat = le16(h + 42);
    header.initialSpeed = h[49];
    header.initialTempo = h[50];
    header.masterVolume = h[51];
    header.panFlag = h[53];
    std::memcpy(header.channelSettings.data(), h + 64, kMaxChannels);
    return header;
  }
};

// An instrument's header (80 bytes at its parapointer), the fields the loader reads.
struct InstrumentHeader {
  static constexpr std::uint32_t kSize = 80;
  std::uint8_t type = 0;              // 0: 1 sample, 0 empty, 2..7 AdLib
  std::uint16_t sampleParagraph = 0;  // 14: sample data at paragraph x 16
  std::uint32_t length = 0;           // 16
  std::uint32_t loopBegin = 0;        // 20
  std::uint32_t loopEnd = 0;          // 24: the first byte after the loop
  std::uint8_t defaultVolume = 0;     // 28: 0..64
  std::uint8_t packing = 0;           // 30: 0 plain, 1 packed
  std::uint8_t flags = 0;             // 31: bit 0 looped, bit 1 stereo, bit 2 16-bit
  std::uint32_t c2Speed = 0;          // 32: playback rate of middle C in Hz

  bool adlib() const { return type >= 2 && type <= 7; }
  bool looped() const { return (flags & 1) != 0; }
  bool stereo() const { return (flags & 2) != 0; }
  bool wide() const { return (flags & 4) != 0; }
  // Length, loop begin and loop end count samples; the data holds this many bytes.
  std::uint64_t dataBytes() const { return std::uint64_t{length} << ((wide() ? 1 : 0) + (stereo() ? 1 : 0)); }

  static InstrumentHeader parse(const std::uint8_t* h) {
    InstrumentHeader header;
    header.type = h[0];
    header.sampleParagraph = le16(h + 14);
    header.length = le32(h + 16);
    header.loopBegin = le32(h + 20);
    header.loopEnd = le32(h + 24);
    header.defaultVolume = h[28];
    header.packing = h[30];
    header.flags = h[31];
    header.c2Speed = le32(h + 32);
    return header;
  }
};

// Pattern entry: the channel byte's fields.
constexpr std::uint8_t kEntryChannel = 0x1F;
constexpr std::uint8_t kEntryNote = 0x20;     // note byte and instrument byte follow
constexpr std::uint8_t kEntryVolume = 0x40;   // volume byte follows
constexpr std::uint8_t kEntryCommand = 0x80;  // command byte and parameter follow

constexpr std::uint8_t kNoteCut = 0xFE;
constexpr std::uint8_t kVolumeCommand = 22;  // V

constexpr std::uint8_t kStereoModule = 0x80;     // in the master volume
constexpr std::uint8_t kPanTablePresent = 0xFC;  // the default-pan flag
constexpr std::uint8_t kPanEntryValid = 0x20;    // a pan-table entry holding a pan in its low nibble
constexpr std::uint8_t kDefaultLeftPan = 3, kDefaultRightPan = 12, kCentrePan = 8;
// Pans one step apart sound alike; further apart, a channel moves audibly.
constexpr int kPanTolerance = 1;
// A note further off than this sounds out of tune.
constexpr double kPitchToleranceCents = 25.0;

constexpr std::uint8_t kOrderSkip = 0xFE;
constexpr std::uint8_t kOrderEnd = 0xFF;
constexpr std::uint32_t kSampleChunk = 4096;

// One load: the stages in order, each on what the earlier ones built. A stage
// returns false after fail() has recorded why.
class Load {
 public:
  Load(MusicState& music, std::span<const std::uint8_t> module) : music_(music), loader_(music.loader) {
    loader_.module = module.data();
    loader_.moduleSize = static_cast<std::uint32_t>(std::min<std::size_t>(module.size(), 0xFFFFFFFFu));
    loader_.position = 0;
    loader_.slideMemory.fill(0);
    loader_.error.clear();
    loader_.notes = LoadNotes{};
    music_.loaded = false;
    size_ = loader_.moduleSize;
  }

  bool run(PortIo& io) {
    if (music_.workArea == nullptr || music_.workAreaSize == 0) return fail("no work area for the module");
    if (size_ == 0) return fail("the module is empty");
    if (!readHeader() || !readOrderList() || !readPointers() || !layOutWorkArea() || !readInstruments() ||
        !unpackPatterns() || !readSampleImage())
      return false;
    loader_.notes.voices = std::max(song_.channelCount, pc::card::kMinVoices);
    notePans();
    convertSamples();
    repeatLoopStarts();
    uploadSamples(io);
    song_.instruments = records_;
    song_.patterns = cells_;
    music_.song = song_;
    music_.loaded = true;
    return true;
  }

 private:
  [[gnu::format(printf, 2, 3)]] bool fail(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    loader_.error = text;
    music_.song = ModuleTables{};
    music_.loaded = false;
    return false;
  }

  // The module ends before something it holds: what, and the module size it needs.
  [[gnu::format(printf, 3, 4)]] bool truncated(std::uint64_t end, const char* format, ...) {
    char what[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(what, sizeof what, format, args);
    va_end(args);
    return fail("module truncated at %u bytes: %s needs %llu", size_, what, static_cast<unsigned long long>(end));
  }

  bool readHeader() {
    if (size_ < ModuleHeader::kSize) return truncated(ModuleHeader::kSize, "the header");
    std::uint8_t bytes[ModuleHeader::kSize] = {};
    moduleSeek(loader_, 32);
    moduleRead(loader_, bytes + 32, ModuleHeader::kSize - 32);
    header_ = ModuleHeader::parse(bytes);
    if (header_.orderCount > kMaxOrders)
      return fail("%u orders, more than the %u the order list holds", header_.orderCount, kMaxOrders);
    if (header_.instrumentCount > kMaxInstruments)
      return fail("%u instruments, more than the %u the loader takes", header_.instrumentCount, kMaxInstruments);
    if (header_.patternCount > kMaxPatterns)
      return fail("%u patterns, more than the %u the loader takes", header_.patternCount, kMaxPatterns);
    const std::uint64_t pointersEnd =
        ModuleHeader::kSize + header_.orderCount + 2ull * header_.instrumentCount + 2ull * header_.patternCount;
    if (pointersEnd > size_) return truncated(pointersEnd, "the order and pointer table");

    song_.initialSpeed = header_.initialSpeed;
    // A tempo of 0 would make the tick length a division by zero: the usual 125 stands in.
    song_.initialTempo = header_.initialTempo != 0 ? header_.initialTempo : 125;
    // Channels below the last one in use count even when they are off.
    for (std::uint32_t c = 0; c < kMaxChannels; ++c)
      if (header_.channelSettings[c] != 0xFF) song_.channelCount = c + 1;
    if (song_.channelCount == 0) return fail("every channel of the module is off");
    song_.instrumentCount = header_.instrumentCount;
    return true;
  }

  // Skip markers drop out; the first end marker ends the list. An order
  // naming a pattern the module lacks plays an empty pattern, kept after the
  // module's own. A position jump names a position as the module numbers it,
  // so each position remembers where it lands in the list.
  bool readOrderList() {
    std::uint8_t orders[kMaxOrders] = {};
    moduleRead(loader_, orders, header_.orderCount);
    song_.jumpTargets.fill(0);
    bool ended = false;
    for (std::uint32_t i = 0; i < kMaxOrders; ++i) {
      ended = ended || i >= header_.orderCount || orders[i] == kOrderEnd;
      song_.jumpTargets[i] = static_cast<std::uint8_t>(song_.orderCount);
      if (ended || orders[i] == kOrderSkip) continue;
      std::uint8_t pattern = orders[i];
      if (pattern >= header_.patternCount) {
        ++loader_.notes.missingPatternOrders;
        pattern = static_cast<std::uint8_t>(header_.patternCount);
        emptyPattern_ = true;
      }
      song_.orderList[song_.orderCount++] = pattern;
    }
    if (song_.orderCount == 0) return fail("the order list holds no pattern to play");
    return true;
  }

  // The instrument and pattern parapointers follow the order bytes. The
  // pan table after them does not reach the player, which starts every
  // channel at its own fixed pan; it is read only to tell where the two differ.
  bool readPointers() {
    std::uint8_t bytes[2 * (kMaxInstruments + kMaxPatterns)] = {};
    moduleRead(loader_, bytes, 2 * (header_.instrumentCount + header_.patternCount));
    for (std::uint32_t i = 0; i < header_.instrumentCount; ++i) instrumentPointers_[i] = le16(bytes + 2 * i);
    for (std::uint32_t p = 0; p < header_.patternCount; ++p)
      patternPointers_[p] = le16(bytes + 2 * (header_.instrumentCount + p));
    std::uint8_t pans[kMaxChannels] = {};  // past the module's end: no pan table
    if (header_.panFlag == kPanTablePresent) moduleRead(loader_, pans, kMaxChannels);
    for (std::uint32_t c = 0; c < kMaxChannels; ++c) modulePans_[c] = modulePan(c, pans[c]);
    return true;
  }

  // A channel's pan as the module means it (0 left .. 15 right): its
  // pan-table entry when that holds one, else left or right by the channel's
  // setting; every channel of a mono module sounds in the centre.
  std::uint8_t modulePan(std::uint32_t channel, std::uint8_t tableEntry) const {
    if ((header_.masterVolume & kStereoModule) == 0) return kCentrePan;
    if (tableEntry & kPanEntryValid) return tableEntry & 15;
    const std::uint8_t setting = header_.channelSettings[channel] & 0x7F;
    return setting < 8 ? kDefaultLeftPan : setting < 16 ? kDefaultRightPan : kCentrePan;
  }

  // The work area holds the instrument records, the unpacked patterns and the sample image, in that order.
  bool layOutWorkArea() {
    const auto base = reinterpret_cast<std::uintptr_t>(music_.workArea);
    const std::uint32_t recordsOffset = alignUp(base, 0, alignof(InstrumentRecord));
    const std::uint64_t recordsEnd =
        recordsOffset + std::uint64_t{header_.instrumentCount + 1u} * sizeof(InstrumentRecord);
    const std::uint32_t cellsOffset = alignUp(base, static_cast<std::uint32_t>(recordsEnd), alignof(PatternCell));
    cellCount_ = std::uint64_t{header_.patternCount + (emptyPattern_ ? 1u : 0u)} * kRowsPerPattern * song_.channelCount;
    const std::uint64_t cellsEnd = cellsOffset + cellCount_ * sizeof(PatternCell);
    if (cellsEnd > music_.workAreaSize)
      return fail("the module's tables need %llu bytes of work memory; the work area holds %u",
                  static_cast<unsigned long long>(cellsEnd), music_.workAreaSize);
    records_ = reinterpret_cast<InstrumentRecord*>(music_.workArea + recordsOffset);
    cells_ = reinterpret_cast<PatternCell*>(music_.workArea + cellsOffset);
    for (std::uint32_t i = 0; i <= header_.instrumentCount; ++i) std::construct_at(records_ + i);
    for (std::uint64_t k = 0; k < cellCount_; ++k) std::construct_at(cells_ + k);
    imageOffset_ = static_cast<std::uint32_t>(cellsEnd);
    return true;
  }

  // Record 0 stays all zero. The lowest sample paragraph (the first one, in
  // a module laid out in instrument order) is the base of the card-memory offsets.
  bool readInstruments() {
    for (std::uint32_t i = 1; i <= header_.instrumentCount; ++i) {
      const std::uint32_t offset = std::uint32_t{instrumentPointers_[i - 1]} * 16;
      if (offset == 0) continue;  // no header: an empty instrument
      if (std::uint64_t{offset} + InstrumentHeader::kSize > size_)
        return truncated(std::uint64_t{offset} + InstrumentHeader::kSize, "instrument %u's header", i);
      std::uint8_t bytes[InstrumentHeader::kSize];
      moduleSeek(loader_, offset);
      moduleRead(loader_, bytes, InstrumentHeader::kSize);
      instruments_[i] = InstrumentHeader::parse(bytes);
      // What the card cannot play stays an empty instrument, silent, its data unread.
      if (instruments_[i].adlib()) {
        loader_.notes.adlibInstruments.set(i);
        instruments_[i] = InstrumentHeader{};
      } else if (instruments_[i].packing != 0 && instruments_[i].length != 0) {
        loader_.notes.packedSamples[i] = instruments_[i].packing;
        instruments_[i] = InstrumentHeader{};
      }
      const std::uint32_t paragraph = instruments_[i].sampleParagraph;
      if (paragraph != 0 && (baseParagraph_ == 0 || paragraph < baseParagraph_)) baseParagraph_ = paragraph;
    }
    for (std::uint32_t i = 1; i <= header_.instrumentCount; ++i)
      if (instrumentPointers_[i - 1] != 0 && !fillRecord(i, instruments_[i])) return false;
    return true;
  }

  bool fillRecord(std::uint32_t i, const InstrumentHeader& h) {
    LoadNotes& notes = loader_.notes;
    const std::uint32_t paragraph = h.sampleParagraph;
    if (paragraph == 0 && h.length != 0)
      return fail("instrument %u: %u sample bytes but no sample paragraph", i, h.length);
    const std::uint64_t dataEnd = std::uint64_t{paragraph} * 16 + h.dataBytes();
    if (dataEnd > size_)
      return truncated(dataEnd, "instrument %u's sample of %llu bytes", i,
                       static_cast<unsigned long long>(h.dataBytes()));
    if (h.length != 0 && h.wide()) ++notes.samples16Bit;
    if (h.length != 0 && h.stereo()) ++notes.stereoSamples;
    std::uint32_t volume = h.defaultVolume;
    if (volume > 64) {
      volume = 64;
      ++notes.defaultVolumesClamped;
    }
    std::uint64_t pitch = std::uint64_t{h.c2Speed} * 8287 / 8363;
    if (pitch > 0xFFFF) {
      pitch = 0xFFFF;
      ++notes.c2SpeedsSaturated;
    }
    // A loop reaching past the sample ends with it; a loop left empty plays the sample once.
    bool looped = h.looped();
    std::uint32_t loopEnd = h.loopEnd;
    if (looped && (h.loopEnd > h.length || h.loopBegin >= h.loopEnd)) {
      ++notes.loopsClamped;
      loopEnd = std::min(h.loopEnd, h.length);
      looped = h.loopBegin < loopEnd;
    }

    InstrumentRecord& r = records_[i];
    const std::uint32_t start = paragraph != 0 ? (paragraph - baseParagraph_) * 16 : 0;
    r.sampleStart = start;
    r.sampleEnd = start + h.length;
    // Loop points of a one-shot sample are never played; kept within 32 bits.
    r.loopStart = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{start} + h.loopBegin, 0xFFFFFFFFu));
    r.loopEnd = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{start} + loopEnd, 0xFFFFFFFFu));
    r.pitchFactor = static_cast<std::uint16_t>(pitch);
    r.defaultVolume = volumeTable[volume];
    r.loopMode = looped ? 2 : 0;
    r.sampleLength = h.length;
    return true;
  }

  // Each pattern: a 16-bit packed length, then 64 rows of entries, each row
  // ended by a zero byte. Pattern p's cells start at p x 64 rows.
  bool unpackPatterns() {
    std::vector<std::uint8_t> buffer(kReadBufferSize);
    for (std::uint32_t p = 0; p < header_.patternCount; ++p) {
      const std::uint32_t offset = std::uint32_t{patternPointers_[p]} * 16;
      if (offset == 0) continue;  // no data: an empty pattern
      if (std::uint64_t{offset} + 2 > size_) return truncated(std::uint64_t{offset} + 2, "pattern %u", p);
      std::uint8_t lengthBytes[2];
      moduleSeek(loader_, offset);
      moduleRead(loader_, lengthBytes, 2);
      const std::uint32_t packedLength = le16(lengthBytes);
      if (packedLength > kReadBufferSize)
        return fail("pattern %u: packed length %u exceeds the %u-byte read buffer", p, packedLength, kReadBufferSize);
      moduleRead(loader_, buffer.data(), packedLength);
      // The packed length may reach past the module as long as the rows end within it.
      const PackedPattern packed{p, offset + 2, packedLength, std::min(packedLength, size_ - (offset + 2))};
      if (!unpackPattern(packed, buffer.data(), cells_ + std::uint64_t{p} * kRowsPerPattern * song_.channelCount))
        return false;
    }
    return true;
  }

  struct PackedPattern {
    std::uint32_t number, offset, length, inModule;
  };

  // Counts the commands the player does not perform as the module means them.
  void noteCommand(std::uint8_t command, std::uint8_t parameter, const EffectColumn& converted) {
    LoadNotes& notes = loader_.notes;
    if (command == kVolumeCommand) {
      ++notes.globalVolumes;
      if (parameter > 64) ++notes.volumesClamped;
    } else if (command > 26) {
      ++notes.unknownCommands;
    } else if (command != 0 && converted.code == EffectCode::None) {
      ++notes.unplayedCommands[command];
    }
  }

  // One pattern entry as it is packed: the channel byte and the fields it announces.
  struct Entry {
    std::uint8_t what = 0, note = 0, instrument = 0, volume = 0, command = 0, parameter = 0;
  };

  // The rows of a pattern, in order. Packed data that ends before the 64th
  // row end (other trackers write such patterns) leaves the rows after it
  // empty, an entry cut off by the end included; a packed length reaching
  // past the module is refused.
  bool unpackPattern(const PackedPattern& packed, const std::uint8_t* bytes, PatternCell* patternCells) {
    std::uint32_t k = 0;
    auto next = [&](std::uint8_t& out) {
      if (k >= packed.inModule) return false;
      out = bytes[k++];
      return true;
    };
    // The next entry of the row; false at the row's end or where the bytes run out.
    bool ranOut = false;
    auto read = [&](Entry& e) {
      if (!next(e.what)) return !(ranOut = true);
      if (e.what == 0) return false;
      const bool whole = (!(e.what & kEntryNote) || (next(e.note) && next(e.instrument))) &&
                         (!(e.what & kEntryVolume) || next(e.volume)) &&
                         (!(e.what & kEntryCommand) || (next(e.command) && next(e.parameter)));
      return whole || !(ranOut = true);
    };
    for (std::uint32_t row = 0; row < kRowsPerPattern; ++row) {
      Entry e;
      while (read(e)) {
        storeEntry(e, patternCells + row * song_.channelCount);
        e = Entry{};
      }
      if (!ranOut) continue;
      if (packed.inModule < packed.length)
        return truncated(std::uint64_t{packed.offset} + k + 1, "pattern %u row %u", packed.number, row);
      ++loader_.notes.shortPatterns;
      return true;
    }
    return true;
  }

  void storeEntry(const Entry& e, PatternCell* rowCells) {
    LoadNotes& notes = loader_.notes;
    const std::uint8_t channel = e.what & kEntryChannel;
    // An entry for a channel that is off is read and dropped.
    PatternCell offChannel;
    const bool off = channel >= song_.channelCount;
    if (off) ++notes.offChannelEntries;
    PatternCell& cell = off ? offChannel : rowCells[channel];
    bool volumeSet = false;
    if (e.what & kEntryNote) {
      // An instrument the module lacks plays the empty record 0's silence.
      if (e.instrument > header_.instrumentCount && !off) ++notes.missingInstrumentCells;
      if (e.note == kNoteCut && !off) ++notes.noteCuts;
      // A note byte of 0x80 or above (note cut 0xFE, none 0xFF) is kept as it stands, without a period.
      if (e.note < 0x80) {
        cell.note = noteIndexFor(e.note);
        cell.period = periodTable[cell.note];
      } else {
        cell.note = e.note;
        cell.period = 0;
      }
      cell.instrument = e.instrument;
    }
    if (e.what & kEntryVolume) {
      // Values 128..192 pan in later trackers: no volume. Others above 64 are taken as 64.
      if (e.volume >= 128 && e.volume <= 192) {
        if (!off) ++notes.panVolumes;
      } else {
        if (e.volume > 64 && !off) ++notes.volumesClamped;
        cell.volumeEffect = {EffectCode::SetVolume, volumeTable[std::min<std::uint8_t>(e.volume, 64)]};
        volumeSet = true;
      }
    }
    if (e.what & kEntryCommand) {
      cell.effect = convertEffect(loader_, e.command, e.parameter, channel);
      if (!off) noteCommand(e.command, e.parameter, cell.effect);
    }
    if (!off) noteDifferences(cell, channel, volumeSet);
  }

  // Where the cell sounds otherwise than other players play it, counted in
  // storage order, as the slide memory is: a note without an instrument
  // after the channel's volume has moved from the sample's default, which
  // this player resets where others keep it; an instrument without a note,
  // which restarts the note here; and a note the card plays out of tune.
  void noteDifferences(const PatternCell& cell, std::uint8_t channel, bool volumeSet) {
    LoadNotes& notes = loader_.notes;
    const bool setUp = !effectFor(cell.effect.code).skipsNoteSetUp && (cell.period != 0 || cell.instrument != 0);
    if (cell.instrument != 0) lastInstrument_[channel] = cell.instrument;
    bool& moved = volumeMoved_[channel];
    volumeSet = volumeSet || cell.effect.code == EffectCode::SetVolume;
    if (setUp && cell.period != 0 && cell.instrument == 0 && !volumeSet && moved) ++notes.notesWithoutInstrument;
    if (setUp && cell.period == 0) ++notes.instrumentsWithoutNote;
    if (setUp && cell.period != 0 && offPitch(cell.period, lastInstrument_[channel])) ++notes.offPitchNotes;
    // An instrument (with a note, or with a tone portamento) sets the default volume in every player.
    if (cell.instrument != 0 && (setUp || cell.effect.code == EffectCode::TonePortamento)) moved = false;
    switch (cell.effect.code) {
      case EffectCode::VolumeSlideUp:
      case EffectCode::VolumeSlideDown:
      case EffectCode::FineSlideUp:
      case EffectCode::FineSlideDown:
      case EffectCode::PortaSlideUp:
      case EffectCode::PortaSlideDown:
      case EffectCode::VibratoSlideUp:
      case EffectCode::VibratoSlideDown:
      case EffectCode::NoteCut: moved = true; break;
      default: moved = moved || volumeSet;
    }
  }

  // The card's frequency register holds the rate in steps of 1/1024 of a
  // sample per card frame: for slow rates at many voices, coarse steps.
  bool offPitch(std::uint16_t period, std::uint32_t instrument) const {
    if (instrument == 0 || instrument > header_.instrumentCount) return false;
    const InstrumentRecord& r = records_[instrument];
    const std::uint32_t rate = voiceRate(period, r.pitchFactor);
    if (r.sampleLength == 0 || rate == 0) return false;
    const std::uint32_t voices = std::max(song_.channelCount, pc::card::kMinVoices);
    const double played =
        static_cast<double>(frequencyRegister(rate, voices)) * pc::card::kMixClock / (1024.0 * voices);
    return played <= 0 || std::abs(1200.0 * std::log2(played / rate)) > kPitchToleranceCents;
  }

  // Channels whose first note sounds at the player's fixed pan, before any
  // pan command of theirs, where the module means another pan. The song is
  // followed from its start through breaks and jumps until every channel
  // has had a note or a pan, or it comes round again.
  void notePans() {
    std::bitset<kMaxChannels> decided;
    std::bitset<kMaxOrders * kRowsPerPattern> visited;
    std::uint32_t order = 0, row = 0;
    while (decided.count() < song_.channelCount && !visited[order * kRowsPerPattern + row]) {
      visited[order * kRowsPerPattern + row] = true;
      const PatternCell* cells =
          cells_ + (std::uint64_t{song_.orderList[order]} * kRowsPerPattern + row) * song_.channelCount;
      std::uint32_t nextOrder = order, nextRow = row + 1;
      bool jump = false, brk = false;
      for (std::uint32_t c = 0; c < song_.channelCount; ++c) {
        const PatternCell& cell = cells[c];
        const bool starts = !effectFor(cell.effect.code).skipsNoteSetUp && (cell.period != 0 || cell.instrument != 0);
        if (!decided[c] && (cell.effect.code == EffectCode::SetPan || starts)) {
          decided[c] = true;
          const int player = initialChannels()[c].pan, module = modulePans_[c];
          if (cell.effect.code != EffectCode::SetPan && header_.channelSettings[c] != 0xFF &&
              std::abs(player - module) > kPanTolerance)
            ++loader_.notes.pansNotRead;
        }
        if (cell.effect.code == EffectCode::PositionJump) {
          nextOrder = song_.jumpTargets[cell.effect.parameter];
          nextRow = 0;
          jump = true;
        } else if (cell.effect.code == EffectCode::PatternBreak) {
          const std::uint32_t p = cell.effect.parameter, target = 10 * (p >> 4) + (p & 15);
          nextRow = target < kRowsPerPattern ? target : 0;
          brk = true;
        }
      }
      if (brk) nextOrder = (jump ? nextOrder : order) + 1;
      if (!brk && !jump && nextRow >= kRowsPerPattern) {
        nextRow = 0;
        ++nextOrder;
      }
      order = nextOrder < song_.orderCount ? nextOrder : 0;
      row = nextRow;
    }
  }

  // From the first sampled instrument's data to the end of the module, in
  // whole 4096-byte chunks (the tail past the end reads as zero).
  bool readSampleImage() {
    image_ = music_.workArea + imageOffset_;
    song_.sampleImage = image_;
    if (baseParagraph_ == 0) return true;
    const std::uint32_t first = baseParagraph_ * 16;  // within the module: checked with the instrument
    const std::uint64_t chunks = (std::uint64_t{size_ - first} + kSampleChunk - 1) / kSampleChunk;
    if (chunks * kSampleChunk > kCardMemorySize)
      return fail("the sample data needs %llu bytes of card memory; a card has %u",
                  static_cast<unsigned long long>(chunks * kSampleChunk), kCardMemorySize);
    const std::uint64_t needed = imageOffset_ + chunks * kSampleChunk;
    if (needed > music_.workAreaSize)
      return fail("the module needs %llu bytes of work memory; the work area holds %u",
                  static_cast<unsigned long long>(needed), music_.workAreaSize);
    moduleSeek(loader_, first);
    while (moduleRead(loader_, image_ + song_.sampleImageSize, kSampleChunk) != 0)
      song_.sampleImageSize += kSampleChunk;
    return true;
  }

  // The image holds 8-bit unsigned mono samples: signed samples are turned
  // unsigned, a 16-bit sample keeps its high bytes and a stereo sample its
  // left channel (stored first), each written from its own start on.
  void convertSamples() {
    const bool isSigned = header_.sampleFormat == 1;
    bool any = false;
    for (std::uint32_t i = 1; i <= header_.instrumentCount; ++i)
      any = any || (instrumentPointers_[i - 1] != 0 && (isSigned || instruments_[i].wide()));
    if (!any) return;
    const std::vector<std::uint8_t> original(image_, image_ + song_.sampleImageSize);
    const std::uint8_t flip = isSigned ? 0x80 : 0x00;
    for (std::uint32_t i = 1; i <= header_.instrumentCount; ++i) {
      if (instrumentPointers_[i - 1] == 0) continue;
      const InstrumentHeader& h = instruments_[i];
      const std::uint32_t start = records_[i].sampleStart;
      const std::uint32_t width = h.wide() ? 2 : 1;
      // Within the image: the data lies within the module, checked with the instrument.
      for (std::uint32_t k = 0; k < h.length; ++k)
        image_[start + k] = static_cast<std::uint8_t>(original[start + std::uint64_t{k} * width + width - 1] ^ flip);
    }
  }

  // The card interpolates between a sample and the one after it, so the byte
  // after each loop repeats the loop's first byte. Where that byte is another
  // instrument's sample data (a one-shot sample that ends where the next one
  // begins), it is left alone rather than corrupting that sample.
  void repeatLoopStarts() {
    const std::uint32_t imageSize = song_.sampleImageSize;
    for (std::uint32_t i = 1; i <= header_.instrumentCount; ++i) {
      const InstrumentRecord& r = records_[i];
      if (r.loopEnd >= imageSize || r.loopStart >= imageSize) continue;
      bool taken = false;
      for (std::uint32_t j = 1; j <= header_.instrumentCount && !taken; ++j)
        taken = j != i && records_[j].sampleLength != 0 && r.loopEnd >= records_[j].sampleStart &&
                r.loopEnd < records_[j].sampleEnd;
      if (!taken) image_[r.loopEnd] = image_[r.loopStart];
    }
  }

  // Byte by byte to every card; the card's samples are signed, the module's unsigned.
  void uploadSamples(PortIo& io) {
    for (std::uint32_t a = 0; a < song_.sampleImageSize; ++a)
      forEachCard(io, music_.driver,
                  [&](Card card) { writeDram(card, a, static_cast<std::uint8_t>(image_[a] ^ 0x80)); });
  }

  MusicState& music_;
  LoaderState& loader_;
  std::uint32_t size_ = 0;
  ModuleHeader header_;
  ModuleTables song_;
  std::array<std::uint16_t, kMaxInstruments> instrumentPointers_{};
  std::array<std::uint16_t, kMaxPatterns> patternPointers_{};
  std::array<InstrumentHeader, kMaxInstruments + 1> instruments_{};
  bool emptyPattern_ = false;  // an order names a missing pattern: one empty pattern follows the module's
  InstrumentRecord* records_ = nullptr;
  PatternCell* cells_ = nullptr;
  std::uint64_t cellCount_ = 0;
  std::uint32_t imageOffset_ = 0;
  std::uint8_t* image_ = nullptr;
  std::uint32_t baseParagraph_ = 0;
  std::array<std::uint8_t, kMaxChannels> modulePans_{};
  std::array<std::uint8_t, kMaxChannels> lastInstrument_{};  // in storage order
  std::array<bool, kMaxChannels> volumeMoved_{};             // from the last instrument's default, in storage order
};

}  // namespace

bool loadModule(PortIo& io, MusicState& music, std::span<const std::uint8_t> module) {
  return Load(music, module).run(io);
}

std::vector<std::string> describeLoadNotes(const LoadNotes& n) {
  std::vector<std::string> lines;
  auto say = [&lines](std::uint32_t count, const char* format, auto... more) {
    if (count == 0) return;
    char text[200];
    std::snprintf(text, sizeof text, format, count, more...);
    lines.emplace_back(text);
  };
  for (std::uint32_t c = 1; c <= 26; ++c) {
    const char letter = static_cast<char>('A' + c - 1);
    if (letter == 'S')
      say(n.unplayedCommands[c], "%u cells with command S other than S8x, SBx, SCx and SDx: not played");
    else
      say(n.unplayedCommands[c], "%u cells with command %c: not played", letter);
  }
  say(n.unknownCommands, "%u cells with a command number past Z: not played");
  say(n.globalVolumes, "%u cells with command V: it sets the channel's volume, not the global volume");
  say(n.noteCuts, "%u note cuts (^^): not played");
  for (std::uint32_t i = 1; i <= kMaxInstruments; ++i) {
    if (n.adlibInstruments[i]) say(i, "instrument %u: an AdLib instrument, not a sample: silent");
    if (n.packedSamples[i] != 0)
      say(i, "instrument %u: a packed sample (packing %u), which the player cannot unpack: silent", n.packedSamples[i]);
  }
  say(n.samples16Bit, "%u 16-bit samples: played from their high bytes");
  say(n.stereoSamples, "%u stereo samples: played from their left channel");
  say(n.loopsClamped, "%u sample loops reaching outside their sample: clamped to it");
  say(n.defaultVolumesClamped, "%u default volumes above 64: taken as 64");
  say(n.c2SpeedsSaturated, "%u C2 speeds past the player's pitch range: played at its top");
  say(n.missingPatternOrders, "%u orders naming a pattern the module lacks: played as empty patterns");
  say(n.missingInstrumentCells, "%u cells naming an instrument the module lacks: silent");
  say(n.offChannelEntries, "%u pattern entries in channels that are off: ignored");
  say(n.panVolumes, "%u volume-column pan values (128..192): ignored");
  say(n.volumesClamped, "%u volumes above 64: taken as 64");
  say(n.shortPatterns, "%u patterns whose packed data ends before the 64th row: the rows after it are empty");
  say(n.notesWithoutInstrument,
      "%u notes without an instrument after a volume change: played at the sample's default volume, where other "
      "players keep the channel's volume");
  say(n.instrumentsWithoutNote,
      "%u instruments without a note: the note starts again, where other players only reset its volume");
  say(n.pansNotRead, "%u channels start at the player's fixed pans (2, 13, 13, 2, ...), not at the module's own");
  say(n.offPitchNotes, "%u notes more than 25 cents out of tune: the card's frequency steps are coarse at %u voices",
      n.voices);
  return lines;
}

bool startMusicOn(PortIo& io, MusicState& music, std::uint8_t* workArea, std::uint32_t workAreaSize,
                  std::span<const std::uint8_t> module) {
  music.workArea = workArea;
  music.workAreaSize = workAreaSize;
  if (detectCards(io, music.driver) != 0) useFallbackCard(music.driver);
  const bool loaded = loadModule(io, music, module);
  const std::uint32_t voices = loaded ? music.song.channelCount : 14;
  forEachCard(io, music.driver, [&](Card card) { initCard(card, voices); });
  return loaded;
}

}  // namespace retrace::music
