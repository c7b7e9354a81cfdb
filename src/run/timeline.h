// The whole show at hand: one session, the map of the show, and snapshots
// taken every so many frames by the map pass. Any frame is then a restore
// and a short quiet run away, from wherever the session stands; a host
// resumes the show from any frame the same way, with its own wiring.
//
// Hosts use it so:
//  - showFrame(n): the picture of frame n in session().machine.vga (and the
//    demo's records as they stand at that retrace). For a held frame, a
//    step on or back, a scrub, backward play. The session is left mid-frame:
//    show another frame or resume from one next.
//  - resumeFor(n): the session put back to the last snapshot from which frame
//    n is still to come; the host wires session().time (onRetrace, onAudio,
//    mixSound) and session().demo, then calls resumeProgram(session().demo),
//    which runs the rest of the show from there. Frames before n come first
//    (in virtual time: quickly); the host shows from frame n on. A host that
//    paces the run (the page's PacedTime) puts its own time source over
//    session().time and sets it back when the run ends.
//  - frameAt(t): the frame a seek to instant t lands on (the first at or
//    after it); map().frameInstant(n) the other way.
//  - startUpConsole(): the start-up lines, for the host to show once (a
//    resumed run prints only what comes after its snapshot).
//  - With run::PlayHead (run/play_head.h) for the frame due at each refresh
//    of a fast or backward shuttle, shown with showFrame.
// Snapshots restore into this session only (the records point into its
// memory); its address never changes. A seek costs about 1 ms natively (at
// most a few), and the snapshots of the whole show take about 16 MB.
//
// Not thread-safe: one thread drives a timeline at a time, and nothing else
// may run the session meanwhile (a host's run on it ends before the next
// showFrame or resumeFor).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "run/options.h"
#include "run/session.h"
#include "run/show_map.h"
#include "run/snapshot.h"

namespace retrace::run {

class Timeline {
 public:
  // A second of show between snapshots.
  static constexpr std::uint64_t kFramesPerSnapshot = 70;
  // A loop that polls passes thousands of frame points a frame, each a
  // little work to replay: a snapshot at least every so many of them.
  static constexpr std::uint64_t kFramePointsPerSnapshot = 280'000;

  explicit Timeline(const Options& options, std::uint64_t framesPerSnapshot = kFramesPerSnapshot);
  Timeline(const Timeline&) = delete;
  Timeline& operator=(const Timeline&) = delete;

  const watch::ShowMap& map() const { return map_; }
  const SnapshotStore& snapshots() const { return snapshots_; }
  Session& session() { return *session_; }

  std::uint64_t frames() const { return map_.frames; }
  // What the program printed on the start-up text screen (before the first
  // snapshot): a host that resumes from snapshots shows it once, itself.
  const std::string& startUpConsole() const { return startUpConsole_; }
  // The first frame at or after instant t (the last frame for an instant past it).
  std::uint64_t frameAt(pc::Picos t) const;

  bool showFrame(std::uint64_t frame);
  // Returns the frame the session then stands before (the snapshot's).
  std::uint64_t resumeFor(std::uint64_t frame);

 private:
  std::unique_ptr<Session> session_;
  watch::ShowMap map_;
  SnapshotStore snapshots_;
  std::string startUpConsole_;
};

}  // namespace retrace::run
