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

EffectSlot volumeSlide(std::uint8_t p) {
  const std::uint8_t x = p >> 4, y = p & 15;
  if (p < 0x0F) return {EffectCode::VolumeSlideDown, static_cast<std::uint8_t>(4 * y)};
  if (x == 15) return y != 0 ? EffectSlot{EffectCode::FineSlideDown, static_cast<std::uint8_t>(4 * y)}
                             : EffectSlot{EffectCode::VolumeSlideUp, 60};
  if (y == 15) return x != 0 ? EffectSlot{EffectCode::FineSlideUp, static_cast<std::uint8_t>(4 * x)}
                             : EffectSlot{EffectCode::VolumeSlideDown, 60};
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

EffectSlot convertEffect(LoaderState& loader, std::uint8_t command, std::uint8_t parameter, std::uint8_t channel) {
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
      return p >= 0x10 ? EffectSlot{EffectCode::VibratoSlideUp, static_cast<std::uint8_t>(4 * (p >> 4))}
                       : EffectSlot{EffectCode::VibratoSlideDown, static_cast<std::uint8_t>(4 * (p & 15))};
    }
    case 12: {
      const std::uint8_t p = resolve();
      return p >= 0x10 ? EffectSlot{EffectCode::PortaSlideUp, static_cast<std::uint8_t>(4 * (p >> 4))}
                       : EffectSlot{EffectCode::PortaSlideDown, static_cast<std::uint8_t>(4 * (p & 15))};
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
  std::uint8_t initialSpeed = 0;      // 49: ticks per row
  std::uint8_t initialTempo = 0;      // 50
  std::array<std::uint8_t, kMaxChannels> channelSettings{};  // 64..95: 0xFF = channel off

  static ModuleHeader parse(const std::uint8_t* h) {
    ModuleHeader header;
    header.orderCount = le16(h + 32);
    header.instrumentCount = le16(h + 34);
    header.patternCount = le16(h + 36);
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
  std::uint8_t flags = 0;             // 31: bit 0 looped
  std::uint32_t c2Speed = 0;          // 32: playback rate of middle C in Hz

  bool looped() const { return (flags & 1) != 0; }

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
    music_.loaded = false;
    size_ = loader_.moduleSize;
  }

  bool run(PortIo& io) {
    if (music_.workArea == nullptr || music_.workAreaSize == 0) return fail("no work area for the module");
    if (size_ == 0) return fail("the module is empty");
    if (!readHeader() || !readOrderList() || !readPointers() || !layOutWorkArea() || !readInstruments() ||
        !unpackPatterns() || !readSampleImage())
      return false;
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

  // Skip markers drop out; the first end marker ends the list.
  bool readOrderList() {
    std::uint8_t orders[kMaxOrders] = {};
    moduleRead(loader_, orders, header_.orderCount);
    for (std::uint32_t i = 0; i < header_.orderCount; ++i) {
      if (orders[i] == kOrderEnd) break;
      if (orders[i] == kOrderSkip) continue;
      if (orders[i] >= header_.patternCount)
        return fail("order %u names pattern %u, but the module has %u patterns", i, orders[i], header_.patternCount);
      song_.orderList[song_.orderCount++] = orders[i];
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
    cellCount_ = std::uint64_t{header_.patternCount} * kRowsPerPattern * song_.channelCount;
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

  // Record 0 stays all zero. The first instrument with a sample paragraph fixes
  // the base of the card-memory offsets.
  bool readInstruments() {
    for (std::uint32_t i = 1; i <= header_.instrumentCount; ++i) {
      const std::uint32_t offset = std::uint32_t{instrumentPointers_[i - 1]} * 16;
      if (offset == 0) continue;  // no header: an empty instrument
      if (std::uint64_t{offset} + InstrumentHeader::kSize > size_)
        return truncated(std::uint64_t{offset} + InstrumentHeader::kSize, "instrument %u's header", i);
      std::uint8_t bytes[InstrumentHeader::kSize];
      moduleSeek(loader_, offset);
      moduleRead(loader_, bytes, InstrumentHeader::kSize);
      if (!fillRecord(i, InstrumentHeader::parse(bytes))) return false;
    }
    return true;
  }

  bool fillRecord(std::uint32_t i, const InstrumentHeader& h) {
    if (h.defaultVolume > 64) return fail("instrument %u: default volume %u is above 64", i, h.defaultVolume);
    const std::uint64_t pitch = std::uint64_t{h.c2Speed} * 8287 / 8363;
    if (pitch > 0xFFFF) return fail("instrument %u: C2 speed %u is too high", i, h.c2Speed);
    const std::uint32_t paragraph = h.sampleParagraph;
    if (paragraph == 0 && h.length != 0)
      return fail("instrument %u: %u sample bytes but no sample paragraph", i, h.length);
    if (paragraph != 0 && baseParagraph_ == 0) {
      baseParagraph_ = paragraph;
      baseInstrument_ = i;
    }
    if (paragraph != 0 && paragraph < baseParagraph_)
      return fail("instrument %u: sample paragraph %u lies below instrument %u's paragraph %u", i, paragraph,
                  baseInstrument_, baseParagraph_);
    const std::uint64_t dataEnd = std::uint64_t{paragraph} * 16 + h.length;
    if (dataEnd > size_) return truncated(dataEnd, "instrument %u's sample of %u bytes", i, h.length);
    if (h.looped() && (h.loopBegin >= h.loopEnd || h.loopEnd > h.length))
      return fail("instrument %u: loop %u..%u lies outside its %u-byte sample", i, h.loopBegin, h.loopEnd, h.length);

    InstrumentRecord& r = records_[i];
    const std::uint32_t start = paragraph != 0 ? (paragraph - baseParagraph_) * 16 : 0;
    r.sampleStart = start;
    r.sampleEnd = start + h.length;
    // Loop points of a one-shot sample are never played; kept within 32 bits.
    r.loopStart = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{start} + h.loopBegin, 0xFFFFFFFFu));
    r.loopEnd = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{start} + h.loopEnd, 0xFFFFFFFFu));
    r.pitchFactor = static_cast<std::uint16_t>(pitch);
    r.defaultVolume = volumeTable[h.defaultVolume];
    r.loopMode = h.looped() ? 2 : 0;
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

  bool unpackPattern(const PackedPattern& packed, const std::uint8_t* bytes, PatternCell* patternCells) {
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
        if (channel >= song_.channelCount)
          return fail("pattern %u row %u: an entry for channel %u, but the module has %u channels", packed.number, row,
                      channel, song_.channelCount);
        PatternCell& cell = rowCells[channel];
        std::uint8_t a = 0, b = 0;
        if (what & kEntryNote) {
          if (!next(a) || !next(b)) return cutOff();
          if (b > header_.instrumentCount)
            return fail("pattern %u row %u channel %u: instrument %u, but the module has %u", packed.number, row,
                        channel, b, header_.instrumentCount);
          // A note byte of 0x80 or above (note-off 0xFE, none 0xFF) is kept as it stands, without a period.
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
          if (a > 64)
            return fail("pattern %u row %u channel %u: volume %u is above 64", packed.number, row, channel, a);
          cell.volumeEffect = {EffectCode::SetVolume, volumeTable[a]};
        }
        if (what & kEntryCommand) {
          if (!next(a) || !next(b)) return cutOff();
          if (a == 22 && b > 64)
            return fail("pattern %u row %u channel %u: volume command V with %u, above 64", packed.number, row,
                        channel, b);
          cell.effect = convertEffect(loader_, a, b, channel);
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
  InstrumentRecord* records_ = nullptr;
  PatternCell* cells_ = nullptr;
  std::uint64_t cellCount_ = 0;
  std::uint32_t imageOffset_ = 0;
  std::uint8_t* image_ = nullptr;
  std::uint32_t baseParagraph_ = 0;
  std::uint32_t baseInstrument_ = 0;
};

}  // namespace

bool loadModule(PortIo& io, MusicState& music, std::span<const std::uint8_t> module) {
  return Load(music, module).run(io);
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
