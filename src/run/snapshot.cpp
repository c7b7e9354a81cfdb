/*
 * Saves a session's state at a frame point and puts it back. take() copies the devices, time and
 * records and cuts memory into pages, reusing the previous snapshot's page number where the bytes
 * match. take() and restore() both walk memoryAreas() in its order, because a snapshot's pages are
 * one flat list that only areaBytes divides into areas. Stored pages are neither changed nor
 * removed here, so the numbers held by older snapshots stay valid.
 */
#include "run/snapshot.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace retrace::run {

namespace {

// Rounds up, so a partly filled page counts: 0 bytes give 0 pages, 4096 give 1 and 4097 give 2.
constexpr std::size_t pagesOf(std::size_t bytes) {
  return (bytes + SnapshotStore::kPageSize - 1) / SnapshotStore::kPageSize;
}

// What a snapshot keeps of the devices, one list for both directions, so a
// field is saved and restored alike: saving copies live to kept, restoring
// kept to live.
template <typename T>
void keep(bool save, T& live, T& kept) {
  if (save) {
    kept = live;
  } else {
    live = kept;
  }
}

// For live fields that are atomic while the kept copy is plain: the overload above cannot deduce
// one T for both. Relaxed access orders nothing else, so the session must be at rest during a
// transfer.
template <typename T>
void keep(bool save, std::atomic<T>& live, T& kept) {
  if (save) {
    kept = live.load(std::memory_order_relaxed);
  } else {
    live.store(kept, std::memory_order_relaxed);
  }
}

void transferDevices(pc::Machine& m, SnapshotStore::Devices& d, bool save) {
  pc::Vga& vga = m.vga;
  keep(save, vga.dac, d.dac);
  keep(save, vga.crtc, d.crtc);
  keep(save, vga.font, d.font);
  keep(save, vga.miscOutput, d.miscOutput);
  keep(save, vga.crtcIndex, d.crtcIndex);
  keep(save, vga.dacWriteIndex, d.dacWriteIndex);
  keep(save, vga.dacWriteComponent, d.dacWriteComponent);
  keep(save, vga.dacReadIndex, d.dacReadIndex);
  keep(save, vga.dacReadComponent, d.dacReadComponent);
  if (save) {
    d.mode = vga.mode();
    d.frameOrigin = vga.frameOrigin();
  } else {
    // Mode and frame origin go back in one call, as the Vga gives them out through accessors and
    // not as plain fields.
    vga.setMode(d.mode, d.frameOrigin);
  }
  keep(save, m.pit.modeByte, d.pitMode);
  keep(save, m.pit.reload, d.pitReload);
  keep(save, m.pit.programmedAt, d.pitProgrammedAt);
  keep(save, m.pit.writesPending, d.pitWritesPending);
  keep(save, m.pit.lowByte, d.pitLowByte);
  keep(save, m.pic.eoiCount, d.eoiCount);
  keep(save, m.pic.mask, d.picMask);
  keep(save, m.keyboard.data, d.keyboard);
  keep(save, m.lowRegion, d.lowRegion);
  keep(save, m.highRegion, d.highRegion);
  keep(save, m.irqHandlers, d.irqHandlers);
  if (save) {
    d.interruptsEnabled = m.interruptsEnabled();
    d.timerInterrupts = m.timerInterruptsDelivered();
  } else {
    m.restoreInterruptState(d.interruptsEnabled, d.timerInterrupts);
  }
  keep(save, m.consoleAtLineStart, d.consoleAtLineStart);
}

SnapshotStore::Devices takeDevices(pc::Machine& m) {
  SnapshotStore::Devices d;
  transferDevices(m, d, true);
  return d;
}

void restoreDevices(pc::Machine& m, const SnapshotStore::Devices& d) {
  // transferDevices takes its Devices by non-const reference to serve both directions; working on
  // a copy leaves the snapshot const and ready to be restored again.
  SnapshotStore::Devices kept = d;
  transferDevices(m, kept, false);
}

}  // namespace

std::vector<pc::SoundCard*> soundCards(pc::Machine& machine) {
  std::vector<pc::SoundCard*> cards;
  for (const auto& device : machine.ownedDevices) {
    // Devices that are not sound cards give null and are skipped. The order is that of
    // ownedDevices, and a snapshot matches its card states and write counts to cards by this
    // index.
    if (auto* card = dynamic_cast<pc::SoundCard*>(device.get())) cards.push_back(card);
  }
  return cards;
}

void SnapshotStore::addPages(const std::uint8_t* memory, std::size_t bytes, const std::uint32_t* previous,
                             std::size_t previousCount, std::vector<std::uint32_t>& ids) {
  const std::size_t count = pagesOf(bytes);
  for (std::size_t i = 0; i < count; ++i) {
    // The last page may be short: 5000 bytes make a full page and one of 904.
    const std::size_t length = std::min(kPageSize, bytes - i * kPageSize);
    const std::uint8_t* at = memory + i * kPageSize;
    if (i < previousCount) {
      const Page& old = *pages_[previous[i]];
      // Only the bytes inside the area are compared. A shared page may hold other bytes beyond
      // them, which does no harm, since restorePages copies no more than the area's length.
      if (std::memcmp(old.data(), at, length) == 0) {
        ids.push_back(previous[i]);
        continue;
      }
    }
    auto page = std::make_unique<Page>();
    std::memcpy(page->data(), at, length);
    if (length < kPageSize) std::memset(page->data() + length, 0, kPageSize - length);
    // The number is the index the page takes in the push that follows, so it has to be read first.
    ids.push_back(static_cast<std::uint32_t>(pages_.size()));
    pages_.push_back(std::move(page));
  }
}

void SnapshotStore::restorePages(std::uint8_t* memory, std::size_t bytes, const std::uint32_t* ids) const {
  const std::size_t count = pagesOf(bytes);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t length = std::min(kPageSize, bytes - i * kPageSize);
    std::memcpy(memory + i * kPageSize, pages_[ids[i]]->data(), length);
  }
}

std::vector<MemoryArea> memoryAreas(pc::Machine& machine) {
  const std::uint32_t lowStart = machine.layout().lowStart;
  // These four areas come first and the cards after them; take() finds a card's index by
  // subtracting 4. The test in the second keeps the unsigned difference from wrapping when next
  // lies below lowStart.
  std::vector<MemoryArea> areas = {
      {machine.linear(0), lowStart},
      {machine.linear(lowStart), machine.lowRegion.next > lowStart ? machine.lowRegion.next - lowStart : 0},
      {machine.linear(pc::lowmem::kGraphicsWindow), 0xC0000 - pc::lowmem::kGraphicsWindow},
      {machine.highMemory(), std::min<std::size_t>(machine.highRegion.next, machine.highMemorySize())},
  };
  for (pc::SoundCard* card : soundCards(machine)) areas.push_back({card->memoryForRestore(), card->memoryBytes()});
  return areas;
}

void SnapshotStore::take(Session& session) {
  pc::Machine& m = session.machine;
  Snapshot s;
  s.frame = session.time.framesShown();
  s.instant = session.time.now();
  s.records = std::make_unique<DemoRecords>(session.demo.records());
  s.time = session.time.state();
  s.devices = takeDevices(m);
  const auto cards = soundCards(m);
  for (pc::SoundCard* card : cards) {
    s.cards.push_back(card->state());
    s.cardMemoryWrites.push_back(card->memoryWrites());
  }

  // Points into snapshots_, so the new snapshot may be appended only after the loop is done with
  // it.
  const Snapshot* previous = snapshots_.empty() ? nullptr : &snapshots_.back();
  const std::uint32_t* prev = previous ? previous->pages.data() : nullptr;
  std::size_t area = 0;
  for (const MemoryArea& a : memoryAreas(m)) {
    s.areaBytes.push_back(a.bytes);
    const std::size_t prevCount =
        previous && area < previous->areaBytes.size() ? pagesOf(previous->areaBytes[area]) : 0;
    // Area 5, for example, is card 1. For the first four areas cards.size() stands for no card,
    // which fails the test below and sends them to the page comparison.
    const std::size_t card = area >= 4 ? area - 4 : cards.size();
    if (card < cards.size() && prevCount == pagesOf(a.bytes) && card < previous->cardMemoryWrites.size() &&
        previous->cardMemoryWrites[card] == s.cardMemoryWrites[card]) {
      s.pages.insert(s.pages.end(), prev, prev + prevCount);  // not written since: the same pages
    } else {
      addPages(a.base, a.bytes, prev, prevCount, s.pages);
    }
    // Moves on by the previous snapshot's page count, not the new one: if an area grew from 2
    // pages to 3, the next area's old pages still begin 2 further on.
    if (prev) prev += prevCount;
    ++area;
  }
  snapshots_.push_back(std::move(s));
}

void SnapshotStore::restore(Session& session, std::size_t index) const {
  const Snapshot& s = snapshots_.at(index);
  pc::Machine& m = session.machine;
  const std::uint32_t* ids = s.pages.data();
  std::size_t area = 0;
  const auto cards = soundCards(m);
  // The areas are measured before restoreDevices puts the old allocation marks back. The other way
  // round, memory allocated since the snapshot would fall outside them and keep its contents.
  for (const MemoryArea& a : memoryAreas(m)) {
    if (area >= s.areaBytes.size()) break;
    const std::size_t bytes = s.areaBytes[area];
    // Memory the session allocated since: back to the zeros of power-on.
    if (a.bytes > bytes) std::memset(a.base + bytes, 0, a.bytes - bytes);
    restorePages(a.base, bytes, ids);
    ids += pagesOf(bytes);
    ++area;
  }
  for (std::size_t i = 0; i < cards.size() && i < s.cards.size(); ++i) {
    cards[i]->restoreState(s.cards[i]);
    // Called once the card's memory and its state are both back in place.
    cards[i]->memoryRestored();
  }
  restoreDevices(m, s.devices);
  session.time.restoreState(s.time);
  // Copies the records rather than moving them, so the same snapshot can be restored any number of
  // times.
  session.demo.records() = *s.records;
}

// With snapshots at frames 0, 70 and 140, frame 100 gives index 1, and so does frame 70. Among
// snapshots of the same frame the last one taken is chosen.
std::size_t SnapshotStore::latestFor(std::uint64_t frame) const {
  // Snapshots are in the order they were taken, so their frames never go down.
  auto it = std::upper_bound(snapshots_.begin(), snapshots_.end(), frame,
                             [](std::uint64_t f, const Snapshot& s) { return f < s.frame; });
  // An empty store gives 0 as well, so a caller must know that there is a snapshot before using
  // the index.
  return it == snapshots_.begin() ? 0 : static_cast<std::size_t>(it - snapshots_.begin()) - 1;
}

std::size_t SnapshotStore::bytes() const {
  std::size_t total = pages_.size() * (sizeof(Page) + sizeof(std::unique_ptr<Page>));
  for (const Snapshot& s : snapshots_) {
    // Capacity is counted instead of size, because a vector's spare room is allocated too.
    total += sizeof(Snapshot) + sizeof(DemoRecords) + s.pages.capacity() * sizeof(std::uint32_t) +
             s.cards.capacity() * sizeof(pc::SoundCard::State);
  }
  return total;
}

}  // namespace retrace::run
