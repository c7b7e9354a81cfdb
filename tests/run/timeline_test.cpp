/*
 * Checks that a Timeline, which keeps snapshots of a show and resumes from them, gives exactly the
 * frames and sound of a show run from start to end. runInFull() makes that reference with a plain
 * Session, and a frame's number is its index in the recorded vectors. fullRun() and timeline() are
 * built once and shared, so a test finds the Timeline's session wherever the one before left it
 * and has to ask for a frame first. One test looks at the memory that the snapshots leave out.
 */
#include "run/timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "capture/outputs.h"
#include "core/sequence.h"

namespace retrace::run {
namespace {

// The uninterrupted show, as the headless host sees it: every frame's hash,
// its slot and scene step, and the whole sound.
struct FullRun {
  // hashes, slots and steps grow together, one entry for each retrace, so one index reads all
  // three. sound holds interleaved stereo, two entries for each audio frame.
  std::vector<std::uint64_t> hashes;
  std::vector<unsigned> slots;
  std::vector<std::uint32_t> steps;
  std::vector<std::int16_t> sound;
  std::string console;
  int status = -1;
};

FullRun runInFull(const Options& options) {
  FullRun r;
  {
    auto session = std::make_unique<Session>(options);
    Session& s = *session;
    unsigned slot = 0;
    // The slot is remembered here because the retrace callback is given only a frame number.
    s.demo.onSlot = [&](unsigned n) { slot = n; };
    s.time.onRetrace = [&](std::uint64_t) {
      r.hashes.push_back(frameHash(s.machine.vga.frameMemory(), s.machine.vga.dac.data()));
      r.slots.push_back(slot);
      r.steps.push_back(s.demo.clock.step());
    };
    s.time.onAudio = [&](const std::int16_t* stereo, std::size_t frames) {
      r.sound.insert(r.sound.end(), stereo, stereo + 2 * frames);
    };
    s.machine.consoleOut = [&](std::string_view text) { r.console += text; };
    r.status = runProgram(s.demo);
    s.time.flushAudio();
  }
  return r;
}

const FullRun& fullRun() {
  static const FullRun full = runInFull(Options{});
  return full;
}

Timeline& timeline() {
  static Timeline t{Options{}};
  return t;
}

// The first frame of `slot` whose scene step is `step` (any step: 0).
std::uint64_t firstFrame(unsigned slot, std::uint32_t step = 0) {
  const FullRun& full = fullRun();
  for (std::size_t i = 0; i < full.slots.size(); ++i) {
    if (full.slots[i] == slot && (step == 0 || full.steps[i] == step)) return i;
  }
  // Records a failure without ending the test, so the caller goes on with frame 0.
  ADD_FAILURE() << "no frame of slot " << slot << " at step " << step;
  return 0;
}

TEST(Timeline, MapPassMatchesTheFullRunAndKeepsSnapshotsInFrameOrder) {
  const Timeline& t = timeline();
  ASSERT_EQ(t.frames(), fullRun().hashes.size());
  const SnapshotStore& snaps = t.snapshots();
  ASSERT_GT(snaps.size(), 1u);
  EXPECT_EQ(snaps[0].frame, 0u);  // the first one before the graphics mode, so every frame has one
  for (std::size_t i = 1; i < snaps.size(); ++i) {
    EXPECT_GT(snaps[i].frame, snaps[i - 1].frame);
    EXPECT_LE(snaps[i].frame - snaps[i - 1].frame, Timeline::kFramesPerSnapshot + 2) << "snapshot " << i;
  }
  // The sample memory, loaded before the first snapshot, is stored once: every
  // snapshot has the same pages for it.
  const std::size_t cardPages =
      (pc::SoundCard::kMemorySize + 4 + SnapshotStore::kPageSize - 1) / SnapshotStore::kPageSize;
  // The card's pages come last in a snapshot's page list. Their number is rounded up: with pages
  // of 4096 bytes, 4097 bytes would take two. Equal page numbers mean the same stored page, not
  // just equal contents.
  const std::vector<std::uint32_t> firstCard(snaps[0].pages.end() - static_cast<std::ptrdiff_t>(cardPages),
                                             snaps[0].pages.end());
  for (std::size_t i = 1; i < snaps.size(); ++i) {
    ASSERT_TRUE(
        std::equal(firstCard.begin(), firstCard.end(), snaps[i].pages.end() - static_cast<std::ptrdiff_t>(cardPages)))
        << "snapshot " << i;
  }
}

TEST(Snapshots, MemoryOutsideTheAreasKeptIsNeverWritten) {
  auto session = std::make_unique<Session>(Options{});
  session->machine.consoleOut = [](std::string_view) {};
  runProgram(session->demo);
  pc::Machine& m = session->machine;
  // One flag for each byte of low memory, set below where an area covers it. What stays false has
  // to be zero after a whole show, since a snapshot would lose anything written there.
  std::vector<bool> kept(pc::lowmem::kSize, false);
  std::size_t highKept = 0;
  for (const MemoryArea& a : memoryAreas(m)) {
    if (a.base >= m.linear(0) && a.base < m.linear(0) + pc::lowmem::kSize) {
      for (std::size_t i = 0; i < a.bytes; ++i) kept[static_cast<std::size_t>(a.base - m.linear(0)) + i] = true;
    } else if (a.base == m.highMemory()) {
      // High memory is kept as one run from its start, so a byte count is enough and the last
      // check begins at highKept.
      highKept = a.bytes;
    }
  }
  for (std::size_t i = 0; i < pc::lowmem::kSize; ++i) {
    if (!kept[i]) {
      ASSERT_EQ(*m.linear(static_cast<std::uint32_t>(i)), 0) << "low memory at " << i;
    }
  }
  for (std::size_t i = highKept; i < m.highMemorySize(); ++i) ASSERT_EQ(m.highMemory()[i], 0) << "high memory at " << i;
}

TEST(Timeline, ResumedRunsGiveTheFullRunsFramesAndSoundFromThereOn) {
  const FullRun& full = fullRun();
  Timeline& t = timeline();
  const std::uint64_t last = full.hashes.size() - 1;
  std::vector<std::uint64_t> targets = {
      firstFrame(0) + 100,                  // the opening's frame lines
      firstFrame(1) - 40,                   // the titles held
      (firstFrame(3) + firstFrame(4)) / 2,  // mid-tunnel
      firstFrame(7, 5),                     // the snake's fifth step
      firstFrame(15) + 20,                  // the closing scene
      last,
  };
  // A fixed seed, so the five extra targets are the same at each run with the same standard
  // library.
  std::mt19937 random(20);
  for (int i = 0; i < 5; ++i) targets.push_back(std::uniform_int_distribution<std::uint64_t>(0, last)(random));

  for (const std::uint64_t target : targets) {
    SCOPED_TRACE("frame " + std::to_string(target));
    const std::uint64_t from = t.resumeFor(target);
    ASSERT_LE(from, target);
    Session& s = t.session();
    // Read before the program resumes, since the count moves on with it. It counts stereo pairs,
    // so the samples to compare start at 2 * soundFrom.
    const std::uint64_t soundFrom = s.time.audioFrames();
    std::vector<std::uint64_t> hashes;
    std::vector<std::int16_t> sound;
    std::string console;
    s.time.mixSound = true;
    s.time.onRetrace = [&](std::uint64_t frame) {
      // hashes.size() is the number of frames seen so far in this pass, so the numbers must go up
      // by one with no gap or repeat.
      EXPECT_EQ(frame, from + hashes.size());
      hashes.push_back(frameHash(s.machine.vga.frameMemory(), s.machine.vga.dac.data()));
    };
    s.time.onAudio = [&](const std::int16_t* stereo, std::size_t frames) {
      sound.insert(sound.end(), stereo, stereo + 2 * frames);
    };
    s.machine.consoleOut = [&](std::string_view text) { console += text; };
    EXPECT_EQ(resumeProgram(s.demo), full.status);
    s.time.flushAudio();
    // The Timeline outlives this pass of the loop, while these two callbacks refer to its local
    // vectors.
    s.time.onRetrace = nullptr;
    s.time.onAudio = nullptr;

    ASSERT_EQ(from + hashes.size(), full.hashes.size());
    for (std::size_t i = 0; i < hashes.size(); ++i) ASSERT_EQ(hashes[i], full.hashes[from + i]) << "frame " << from + i;
    ASSERT_EQ(2 * soundFrom + sound.size(), full.sound.size());
    for (std::size_t i = 0; i < sound.size(); ++i) ASSERT_EQ(sound[i], full.sound[2 * soundFrom + i]) << "sample " << i;
    // Only the closing line: the start-up lines are not printed again.
    EXPECT_TRUE(full.console.ends_with(console)) << console;
    EXPECT_EQ(console.find(kStartLine), std::string::npos) << console;
    EXPECT_NE(console.find(kEndLine), std::string::npos) << console;
  }
}

// Without a sound card (its probe takes no time, so every instant moves) the
// snapshots hold no card and the frames are still the full run's.
TEST(Timeline, WithoutASoundCardTheFramesAreTheSilentRunsOwn) {
  Options silent;
  silent.sound = false;
  const FullRun full = runInFull(silent);
  Timeline t{silent};
  ASSERT_EQ(t.frames(), full.hashes.size());
  // The order goes back, to the end and back again, so frames are also asked for that lie behind
  // the session.
  for (const std::uint64_t f : {std::uint64_t{3000}, std::uint64_t{17}, full.hashes.size() - 1, std::uint64_t{4444}}) {
    ASSERT_TRUE(t.showFrame(f));
    const pc::Vga& vga = t.session().machine.vga;
    EXPECT_EQ(frameHash(vga.frameMemory(), vga.dac.data()), full.hashes[f]) << "frame " << f;
  }
}

TEST(Timeline, ShowFrameGivesEachFrameOfTheFullRunFromWhereverTheSessionStands) {
  const FullRun& full = fullRun();
  Timeline& t = timeline();
  const std::uint64_t tunnel = (firstFrame(3) + firstFrame(4)) / 2;
  // Backward frame by frame across a snapshot, then far jumps both ways.
  std::vector<std::uint64_t> frames;
  // Walks 81 frames down: with tunnel = 1000, from 1040 to 960. Adding 40 to f, instead of taking
  // it from tunnel, keeps the unsigned numbers from wrapping.
  for (std::uint64_t f = tunnel + 40; f + 40 >= tunnel && f > 0; --f) frames.push_back(f);
  for (std::uint64_t f : {std::uint64_t{0}, full.hashes.size() - 1, std::uint64_t{1}, firstFrame(7, 5), tunnel})
    frames.push_back(f);
  for (const std::uint64_t f : frames) {
    ASSERT_TRUE(t.showFrame(f)) << f;
    const pc::Vga& vga = t.session().machine.vga;
    ASSERT_EQ(frameHash(vga.frameMemory(), vga.dac.data()), full.hashes[f]) << "frame " << f;
  }
  EXPECT_FALSE(t.showFrame(full.hashes.size())) << "past the last frame the show ends first";
}

}  // namespace
}  // namespace retrace::run
