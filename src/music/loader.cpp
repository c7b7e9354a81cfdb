// The module loader: header, order list, instruments, pattern unpacking into
// player cells, and the sample image into every card's memory. Every read is
// checked against the module's size and every count against the tables, so
// a module from outside can only fail with a message, never read astray.
#include <algorithm>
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

[[gnu::format(printf, 2, 3)]] bool fail(MusicState& music, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  music.loader.error = text;
  music.song = ModuleTables{};
  music.loaded = false;
  return false;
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

bool loadModule(Card cards, MusicState& music, std::span<const std::uint8_t> module) {
  LoaderState& loader = music.loader;
  loader.module = module.data();
  loader.moduleSize = static_cast<std::uint32_t>(std::min<std::size_t>(module.size(), 0xFFFFFFFFu));
  loader.position = 0;
  loader.slideMemory.fill(0);
  loader.error.clear();
  music.loaded = false;
  const std::uint32_t size = loader.moduleSize;

  if (music.workArea == nullptr || music.workAreaSize == 0) return fail(music, "no work area for the module");
  if (size == 0) return fail(music, "the module is empty");
  if (size < 96)
    return fail(music, "module truncated: the header needs 96 bytes, the module has %u", size);

  // 1-2. Header and order bytes.
  std::uint8_t header[96] = {};
  moduleSeek(loader, 32);
  moduleRead(loader, header + 32, 64);
  const std::uint32_t ordnum = le16(header + 32), insnum = le16(header + 34), patnum = le16(header + 36);
  if (ordnum > kMaxOrders) return fail(music, "%u orders, more than the %u the order list holds", ordnum, kMaxOrders);
  if (insnum > kMaxInstruments)
    return fail(music, "%u instruments, more than the %u the loader takes", insnum, kMaxInstruments);
  if (patnum > kMaxPatterns) return fail(music, "%u patterns, more than the %u the loader takes", patnum, kMaxPatterns);
  const std::uint64_t pointersEnd = 96ull + ordnum + 2ull * insnum + 2ull * patnum;
  if (pointersEnd > size)
    return fail(music, "module truncated: the order list and pointers end at byte %llu, the module has %u",
                static_cast<unsigned long long>(pointersEnd), size);
  std::uint8_t orders[kMaxOrders] = {};
  moduleRead(loader, orders, ordnum);
  ModuleTables song;
  song.initialSpeed = header[49];
  // A tempo of 0 would make the tick length a division by zero: the usual 125 stands in.
  song.initialTempo = header[50] != 0 ? header[50] : 125;

  // 3. Order list.
  for (std::uint32_t i = 0; i < ordnum; ++i) {
    if (orders[i] == 0xFF) break;
    if (orders[i] == 0xFE) continue;
    if (orders[i] >= patnum)
      return fail(music, "order %u names pattern %u, but the module has %u patterns", i, orders[i], patnum);
    song.orderList[song.orderCount++] = orders[i];
  }
  if (song.orderCount == 0) return fail(music, "the order list holds no pattern to play");

  // 4. Parapointers.
  std::uint16_t instrumentPointers[kMaxInstruments] = {};
  std::uint16_t patternPointers[kMaxPatterns] = {};
  std::uint8_t pointerBytes[2 * (kMaxInstruments + kMaxPatterns)] = {};
  moduleRead(loader, pointerBytes, 2 * (insnum + patnum));
  for (std::uint32_t i = 0; i < insnum; ++i) instrumentPointers[i] = le16(pointerBytes + 2 * i);
  for (std::uint32_t p = 0; p < patnum; ++p) patternPointers[p] = le16(pointerBytes + 2 * (insnum + p));

  // 5. Channels.
  for (std::uint32_t c = 0; c < kMaxChannels; ++c)
    if (header[64 + c] != 0xFF) song.channelCount = c + 1;
  if (song.channelCount == 0) return fail(music, "every channel of the module is off");
  song.instrumentCount = insnum;
  song.patternCount = patnum;

  // Work-area layout: instrument records, unpacked patterns, sample image.
  const auto base = reinterpret_cast<std::uintptr_t>(music.workArea);
  const std::uint32_t recordsOffset = alignUp(base, 0, alignof(InstrumentRecord));
  const std::uint64_t recordsEnd = recordsOffset + std::uint64_t{insnum + 1} * sizeof(InstrumentRecord);
  const std::uint32_t cellsOffset = alignUp(base, static_cast<std::uint32_t>(recordsEnd), alignof(PatternCell));
  const std::uint64_t cellCount = std::uint64_t{patnum} * kRowsPerPattern * song.channelCount;
  const std::uint64_t cellsEnd = cellsOffset + cellCount * sizeof(PatternCell);
  if (cellsEnd > music.workAreaSize)
    return fail(music, "the module's tables need %llu bytes of work memory; the work area holds %u",
                static_cast<unsigned long long>(cellsEnd), music.workAreaSize);
  auto* records = reinterpret_cast<InstrumentRecord*>(music.workArea + recordsOffset);
  auto* cells = reinterpret_cast<PatternCell*>(music.workArea + cellsOffset);
  for (std::uint32_t i = 0; i <= insnum; ++i) std::construct_at(records + i);
  for (std::uint64_t k = 0; k < cellCount; ++k) std::construct_at(cells + k);

  // 6. Instruments. The first sampled instrument fixes the base paragraph.
  std::uint32_t baseParagraph = 0;
  std::uint32_t baseInstrument = 0;
  for (std::uint32_t i = 1; i <= insnum; ++i) {
    InstrumentRecord& r = records[i];
    const std::uint32_t offset = std::uint32_t{instrumentPointers[i - 1]} * 16;
    if (offset == 0) continue;  // no header: an empty instrument
    if (std::uint64_t{offset} + 80 > size)
      return fail(music, "instrument %u: its header at byte %u runs past the end of the module (%u bytes)", i,
                  offset, size);
    std::uint8_t h[80];
    moduleSeek(loader, offset);
    moduleRead(loader, h, 80);
    const std::uint32_t paragraph = le16(h + 14);
    const std::uint32_t length = le32(h + 16), loopBegin = le32(h + 20), loopEnd = le32(h + 24);
    const std::uint32_t volume = h[28];
    const std::uint64_t c2speed = le32(h + 32);
    if (volume > 64) return fail(music, "instrument %u: default volume %u is above 64", i, volume);
    const std::uint64_t pitch = c2speed * 8287 / 8363;
    if (pitch > 0xFFFF) return fail(music, "instrument %u: C2 speed %llu is too high", i, static_cast<unsigned long long>(c2speed));
    if (paragraph == 0 && length != 0)
      return fail(music, "instrument %u: %u sample bytes but no sample paragraph", i, length);
    if (paragraph != 0 && baseParagraph == 0) {
      baseParagraph = paragraph;
      baseInstrument = i;
    }
    if (paragraph != 0 && paragraph < baseParagraph)
      return fail(music, "instrument %u: sample paragraph %u lies below instrument %u's paragraph %u", i, paragraph,
                  baseInstrument, baseParagraph);
    if (std::uint64_t{paragraph} * 16 + length > size)
      return fail(music, "instrument %u: its %u sample bytes at byte %u run past the end of the module (%u bytes)", i,
                  length, paragraph * 16, size);
    const bool looped = (h[31] & 1) != 0;
    if (looped && (loopBegin >= loopEnd || loopEnd > length))
      return fail(music, "instrument %u: loop %u..%u lies outside its %u-byte sample", i, loopBegin, loopEnd, length);
    const std::uint32_t start = paragraph != 0 ? (paragraph - baseParagraph) * 16 : 0;
    r.sampleStart = start;
    r.sampleEnd = start + length;
    // Loop points of a one-shot sample are never played; kept within 32 bits.
    r.loopStart = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{start} + loopBegin, 0xFFFFFFFFu));
    r.loopEnd = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{start} + loopEnd, 0xFFFFFFFFu));
    r.pitchFactor = static_cast<std::uint16_t>(pitch);
    r.defaultVolume = volumeTable[volume];
    r.loopMode = looped ? 2 : 0;
    r.sampleParagraph = paragraph;
    r.sampleLength = length;
  }

  // 7. Patterns.
  std::vector<std::uint8_t> buffer(kReadBufferSize);
  for (std::uint32_t p = 0; p < patnum; ++p) {
    PatternCell* patternCells = cells + std::uint64_t{p} * kRowsPerPattern * song.channelCount;
    const std::uint32_t offset = std::uint32_t{patternPointers[p]} * 16;
    if (offset == 0) continue;  // no data: an empty pattern
    if (std::uint64_t{offset} + 2 > size)
      return fail(music, "pattern %u: its data at byte %u lies past the end of the module (%u bytes)", p, offset, size);
    std::uint8_t lengthBytes[2];
    moduleSeek(loader, offset);
    moduleRead(loader, lengthBytes, 2);
    const std::uint32_t packedLength = le16(lengthBytes);
    if (packedLength > kReadBufferSize)
      return fail(music, "pattern %u: packed length %u exceeds the %u-byte read buffer", p, packedLength,
                  kReadBufferSize);
    moduleRead(loader, buffer.data(), packedLength);
    const std::uint32_t inModule = std::min(packedLength, size - (offset + 2));
    std::uint32_t k = 0;
    auto next = [&](std::uint8_t& out) {
      if (k >= packedLength || k >= inModule) return false;
      out = buffer[k++];
      return true;
    };
    for (std::uint32_t row = 0; row < kRowsPerPattern; ++row) {
      PatternCell* rowCells = patternCells + row * song.channelCount;
      for (;;) {
        std::uint8_t what = 0;
        if (!next(what)) {
          if (k >= inModule && inModule < packedLength)
            return fail(music, "pattern %u row %u: the pattern runs past the end of the module", p, row);
          return fail(music, "pattern %u row %u: the rows run past the pattern's %u packed bytes", p, row,
                      packedLength);
        }
        if (what == 0) break;
        const std::uint8_t channel = what & 31;
        if (channel >= song.channelCount)
          return fail(music, "pattern %u row %u: an entry for channel %u, but the module has %u channels", p, row,
                      channel, song.channelCount);
        PatternCell& cell = rowCells[channel];
        std::uint8_t a = 0, b = 0;
        bool ok = true;
        if (what & 0x20) {
          ok = next(a) && next(b);
          if (ok) {
            if (b > insnum)
              return fail(music, "pattern %u row %u channel %u: instrument %u, but the module has %u", p, row,
                          channel, b, insnum);
            if (a < 0x80) {
              cell.note = noteIndexFor(a);
              cell.period = periodTable[cell.note];
            } else {
              cell.note = a;
              cell.period = 0;
            }
            cell.instrument = b;
          }
        }
        if (ok && (what & 0x40)) {
          ok = next(a);
          if (ok) {
            if (a > 64)
              return fail(music, "pattern %u row %u channel %u: volume %u is above 64", p, row, channel, a);
            cell.volumeEffect = {EffectCode::SetVolume, volumeTable[a]};
          }
        }
        if (ok && (what & 0x80)) {
          ok = next(a) && next(b);
          if (ok) {
            if (a == 22 && b > 64)
              return fail(music, "pattern %u row %u channel %u: volume command V with %u, above 64", p, row, channel,
                          b);
            cell.effect = convertEffect(loader, a, b, channel);
          }
        }
        if (!ok) {
          if (k >= inModule && inModule < packedLength)
            return fail(music, "pattern %u row %u: the pattern runs past the end of the module", p, row);
          return fail(music, "pattern %u row %u: an entry runs past the pattern's %u packed bytes", p, row,
                      packedLength);
        }
      }
    }
  }

  // 8. Sample image: from the first sampled instrument's data to the end of
  // the module, in whole 4096-byte chunks (the tail past the end reads as zero).
  const std::uint32_t imageOffset = static_cast<std::uint32_t>(cellsEnd);
  std::uint32_t imageSize = 0;
  if (baseParagraph != 0) {
    const std::uint32_t first = baseParagraph * 16;  // within the module: checked with the instrument
    const std::uint64_t chunks = (std::uint64_t{size - first} + 4095) / 4096;
    if (chunks * 4096 > kCardMemorySize)
      return fail(music, "the sample data needs %llu bytes of card memory; a card has %u",
                  static_cast<unsigned long long>(chunks * 4096), kCardMemorySize);
    const std::uint64_t needed = imageOffset + chunks * 4096;
    if (needed > music.workAreaSize)
      return fail(music, "the module needs %llu bytes of work memory; the work area holds %u",
                  static_cast<unsigned long long>(needed), music.workAreaSize);
    moduleSeek(loader, first);
    while (moduleRead(loader, music.workArea + imageOffset + imageSize, 4096) != 0) imageSize += 4096;
  }
  std::uint8_t* image = music.workArea + imageOffset;

  // 9. The byte after each loop repeats the loop's first byte, for the card's
  // interpolation across the loop end. Where that byte is another
  // instrument's sample data (a one-shot sample that ends where the next one
  // begins), it is left alone rather than corrupting that sample.
  for (std::uint32_t i = 1; i <= insnum; ++i) {
    const InstrumentRecord& r = records[i];
    if (r.loopEnd >= imageSize || r.loopStart >= imageSize) continue;
    bool taken = false;
    for (std::uint32_t j = 1; j <= insnum && !taken; ++j)
      taken = j != i && records[j].sampleLength != 0 && r.loopEnd >= records[j].sampleStart &&
              r.loopEnd < records[j].sampleEnd;
    if (!taken) image[r.loopEnd] = image[r.loopStart];
  }

  // 10. Upload, byte by byte, to every card from the last to the first.
  CardDriver& driver = cards.driver;
  for (std::uint32_t a = 0; a < imageSize; ++a) {
    for (std::uint32_t c = driver.cardCount; c-- > 0;) {
      driver.currentCard = c;
      writeDram(cards, a, static_cast<std::uint8_t>(image[a] ^ 0x80));
    }
  }

  song.instruments = records;
  song.patterns = cells;
  song.sampleImage = image;
  song.sampleImageSize = imageSize;
  music.song = song;
  music.loaded = true;
  return true;
}

bool startMusicOn(PortIo& io, MusicState& music, std::uint8_t* workArea, std::uint32_t workAreaSize,
                  std::span<const std::uint8_t> module) {
  music.workArea = workArea;
  music.workAreaSize = workAreaSize;
  Card card{io, music.driver};
  if (detectCards(card) != 0) useFallbackCard(card);
  const bool loaded = loadModule(card, music, module);
  const std::uint32_t voices = loaded ? music.song.channelCount : 14;
  for (std::uint32_t c = music.driver.cardCount; c-- > 0;) {
    music.driver.currentCard = c;
    initCard(card, voices);
  }
  return loaded;
}

}  // namespace retrace::music
