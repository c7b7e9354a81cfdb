// The module loader: header, order list, instruments, pattern unpacking into
// player cells, and the sample image into every card's memory. Every read is
// checked against the module's size and every count against the tables, so
// a module from outside can only fail with a message, never read astray.
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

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
  if (x == 15) return y != 0 ? EffectColumn{EffectCode::FineSlideDown, static_cast<std::uint8_t>(4 * y)}
                             : EffectColumn{EffectCode::VolumeSlideUp, 60};
  if (y == 15) return x != 0 ? EffectColumn{EffectCode::FineSlideUp, static_cast<std::uint8_t>(4 * x)}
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
  static constexpr std::uint32_t kSize = 96;  // the fixed part, up to the order bytes
  std::uint16_t orderCount = 0;       // 32: order bytes
  std::uint16_t instrumentCount = 0;  // 34
  std::uint16_t patternCount = 0;     // 36
  std::uint16_t sampleFormat = 0;     // 42: 1 signed, 2 unsigned
  std::uint8_t initialSpeed = 0;      // 49: ticks per row
  std::uint8_t initialTempo = 0;      // 50
  std::array<std::uint8_t, kMaxChannels> channelSettings{};  // 64..95: 0xFF = channel off

  static ModuleHeader parse(const std::uint8_t* h) {
    ModuleHeader header;
    header.orderCount = le16(h + 32);
    header.instrumentCount = le16(h + 34);
    header.patternCount = le16(h + 36);
    header.sampleFormat = le16(h + 42);
    header.initialSpeed = h[49];
    header.initialTempo = h[50];
    std::memcpy(header.channelSettings.data(), h + 64, kMaxChannels);
    return header;
  }
};

// An instrument's header (80 bytes at its parapointer), the fields the loader reads.
struct InstrumentHeader {
  static constexpr std::uint32_t kSize = 80;
  std::uint16_t sampleParagraph = 0;  // 14: sample data at paragraph x 16
  std::uint32_t length = 0;           // 16
  std::uint32_t loopBegin = 0;        // 20
  std::uint32_t loopEnd = 0;          // 24: the first byte after the loop
  std::uint8_t defaultVolume = 0;     // 28: 0..64
  std::uint8_t flags = 0;             // 31: bit 0 looped, bit 1 stereo, bit 2 16-bit
  std::uint32_t c2Speed = 0;          // 32: playback rate of middle C in Hz

  bool looped() const { return (flags & 1) != 0; }
  bool stereo() const { return (flags & 2) != 0; }
  bool wide() const { return (flags & 4) != 0; }
  // Length, loop begin and loop end count samples; the data holds this many bytes.
  std::uint64_t dataBytes() const { return std::uint64_t{length} << ((wide() ? 1 : 0) + (stereo() ? 1 : 0)); }

  static InstrumentHeader parse(const std::uint8_t* h) {
    InstrumentHeader header;
    header.sampleParagraph = le16(h + 14);
    header.length = le32(h + 16);
    header.loopBegin = le32(h + 20);
    header.loopEnd = le32(h + 24);
    header.defaultVolume = h[28];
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
  // default pans after them are not read.
  bool readPointers() {
    std::uint8_t bytes[2 * (kMaxInstruments + kMaxPatterns)] = {};
    moduleRead(loader_, bytes, 2 * (header_.instrumentCount + header_.patternCount));
    for (std::uint32_t i = 0; i < header_.instrumentCount; ++i) instrumentPointers_[i] = le16(bytes + 2 * i);
    for (std::uint32_t p = 0; p < header_.patternCount; ++p)
      patternPointers_[p] = le16(bytes + 2 * (header_.instrumentCount + p));
    return true;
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
    if (dataEnd > size_) return truncated(dataEnd, "instrument %u's sample of %llu bytes", i,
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

  bool unpackPattern(const PackedPattern& packed, const std::uint8_t* bytes, PatternCell* patternCells) {
    LoadNotes& notes = loader_.notes;
    std::uint32_t k = 0;
    std::uint32_t row = 0;
    auto next = [&](std::uint8_t& out) {
      if (k >= packed.inModule) return false;
      out = bytes[k++];
      return true;
    };
    // The entry being read runs past the bytes there are.
    auto cutOff = [&]() {
      if (packed.inModule < packed.length)
        return truncated(std::uint64_t{packed.offset} + k + 1, "pattern %u row %u", packed.number, row);
      return fail("pattern %u row %u: the rows run past the pattern's %u packed bytes", packed.number, row,
                  packed.length);
    };
    for (; row < kRowsPerPattern; ++row) {
      PatternCell* rowCells = patternCells + row * song_.channelCount;
      for (;;) {
        std::uint8_t what = 0;
        if (!next(what)) return cutOff();
        if (what == 0) break;
        const std::uint8_t channel = what & kEntryChannel;
        // An entry for a channel that is off is read and dropped.
        PatternCell offChannel;
        const bool off = channel >= song_.channelCount;
        if (off) ++notes.offChannelEntries;
        PatternCell& cell = off ? offChannel : rowCells[channel];
        std::uint8_t a = 0, b = 0;
        if (what & kEntryNote) {
          if (!next(a) || !next(b)) return cutOff();
          // An instrument the module lacks plays the empty record 0's silence.
          if (b > header_.instrumentCount && !off) ++notes.missingInstrumentCells;
          if (a == kNoteCut && !off) ++notes.noteCuts;
          // A note byte of 0x80 or above (note cut 0xFE, none 0xFF) is kept as it stands, without a period.
          if (a < 0x80) {
            cell.note = noteIndexFor(a);
            cell.period = periodTable[cell.note];
          } else {
            cell.note = a;
            cell.period = 0;
          }
          cell.instrument = b;
        }
        if (what & kEntryVolume) {
          if (!next(a)) return cutOff();
          // Values 128..192 pan in later trackers: no volume. Others above 64 are taken as 64.
          if (a >= 128 && a <= 192) {
            if (!off) ++notes.panVolumes;
          } else {
            if (a > 64 && !off) ++notes.volumesClamped;
            cell.volumeEffect = {EffectCode::SetVolume, volumeTable[std::min<std::uint8_t>(a, 64)]};
          }
        }
        if (what & kEntryCommand) {
          if (!next(a) || !next(b)) return cutOff();
          cell.effect = convertEffect(loader_, a, b, channel);
          if (!off) noteCommand(a, b, cell.effect);
        }
      }
    }
    return true;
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
    while (moduleRead(loader_, image_ + song_.sampleImageSize, kSampleChunk) != 0) song_.sampleImageSize += kSampleChunk;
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
