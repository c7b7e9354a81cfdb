// Snapshots of a run at its frame points: everything that changes as the
// show runs (the machine's memory in use, every device, the demo's records,
// the music, the virtual time, the place in the show), so that the run goes
// on from any of them exactly as the uninterrupted run did, with no replay
// from power-on.
//
// Memory is kept in fixed-size pages. A page the same as the one at its
// place in the previous snapshot is shared, not stored again, so what never
// changes after start-up (the sample memory, the precalculated tables and
// textures, the music's work area) is stored once, and what a frame redraws
// is stored once per snapshot.
//
// A snapshot restores into the session that took it (its records point into
// that session's memory).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/demo.h"
#include "pc/machine.h"
#include "pc/sound_card.h"
#include "run/session.h"
#include "run/virtual_time.h"

namespace retrace::run {

class SnapshotStore {
 public:
  static constexpr std::size_t kPageSize = 4096;

  // The devices' registers and the machine's own small state.
  struct Devices {
    std::array<std::uint8_t, 768> dac{};
    std::array<std::uint8_t, 25> crtc{};
    std::array<std::uint8_t, 256 * 32> font{};
    std::uint8_t miscOutput = 0, crtcIndex = 0;
    std::uint8_t dacWriteIndex = 0, dacWriteComponent = 0, dacReadIndex = 0, dacReadComponent = 0;
    pc::DisplayMode mode = pc::DisplayMode::Text80x25;
    pc::Picos frameOrigin = 0;
    std::uint8_t pitMode = 0;
    std::uint16_t pitReload = 0;
    pc::Picos pitProgrammedAt = 0;
    int pitWritesPending = 0;
    std::uint8_t pitLowByte = 0;
    std::uint64_t eoiCount = 0;
    std::uint8_t picMask = 0;
    std::uint8_t keyboard = 0;
    pc::Machine::Region lowRegion, highRegion;
    std::array<pc::IrqHandler, 16> irqHandlers{};
    bool interruptsEnabled = true;
    std::uint64_t timerInterrupts = 0;
    bool consoleAtLineStart = true;
  };

  struct Snapshot {
    std::uint64_t frame = 0;  // the next frame to be shown (frames shown so far)
    pc::Picos instant = 0;    // virtual time at the frame point
    std::unique_ptr<DemoRecords> records;
    VirtualTime::State time;
    Devices devices;
    std::vector<pc::SoundCard::State> cards;
    std::vector<std::uint64_t> cardMemoryWrites;  // each card's count of memory writes then
    std::vector<std::size_t> areaBytes;           // the size of each memory area (see memoryAreas) then
    std::vector<std::uint32_t> pages;             // page numbers, area after area
  };

  // Takes one at the session's present frame point.
  void take(Session& session);
  // Puts the session back to snapshot `index`: it then resumes with resumeProgram.
  void restore(Session& session, std::size_t index) const;

  std::size_t size() const { return snapshots_.size(); }
  bool empty() const { return snapshots_.empty(); }
  const Snapshot& operator[](std::size_t index) const { return snapshots_[index]; }
  // The last snapshot from which frame `frame` is still to come (its own
  // frame at or before it); 0 when none is.
  std::size_t latestFor(std::uint64_t frame) const;

  // What the snapshots take: pages and the per-snapshot parts.
  std::size_t bytes() const;
  std::size_t pagesStored() const { return pages_.size(); }

 private:
  using Page = std::array<std::uint8_t, kPageSize>;
  // The pages of `bytes` of `memory` (the last one zero-padded) appended to
  // `ids`, each shared with `previous`'s page at the same place where it is the same.
  void addPages(const std::uint8_t* memory, std::size_t bytes, const std::uint32_t* previous, std::size_t previousCount,
                std::vector<std::uint32_t>& ids);
  void restorePages(std::uint8_t* memory, std::size_t bytes, const std::uint32_t* ids) const;

  std::vector<std::unique_ptr<Page>> pages_;
  std::vector<Snapshot> snapshots_;
};

// The sound cards the machine has (the audio devices that are cards).
std::vector<pc::SoundCard*> soundCards(pc::Machine& machine);

// The machine's memory in use, in the order snapshots keep it: the first
// megabyte's fixed areas below the program's memory, the conventional memory
// allocated, the VGA windows, the extended memory allocated, then each sound
// card's sample memory. The rest is never written: it stays as at power-on.
struct MemoryArea {
  std::uint8_t* base;
  std::size_t bytes;
};
std::vector<MemoryArea> memoryAreas(pc::Machine& machine);

}  // namespace retrace::run
