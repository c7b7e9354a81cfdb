#include "run/timeline.h"

#include "core/sequence.h"

namespace retrace::run {

Timeline::Timeline(const Options& options, std::uint64_t framesPerSnapshot)
    : session_(std::make_unique<Session>(options)) {
  Session& s = *session_;
  // Nobody hears the map pass, but the cards' voices move on as in a heard
  // run: a snapshot keeps them where the playing run has them.
  s.time.mixSound = false;
  s.time.advanceUnheard = true;
  std::uint64_t due = 0;
  std::uint64_t points = 0;
  s.demo.onFramePoint = [&] {
    // The first frame point (the graphics mode next), then the first one
    // after every framesPerSnapshot frames, or after kFramePointsPerSnapshot
    // frame points where a loop polls (the title held) and frames come slowly.
    ++points;
    if (!snapshots_.empty() && s.time.framesShown() < due && points < kFramePointsPerSnapshot) return;
    snapshots_.take(s);
    due = s.time.framesShown() + framesPerSnapshot;
    points = 0;
  };
  map_ = watch::mapShow(s, [this](std::string_view text) {
    if (snapshots_.empty()) startUpConsole_ += text;
  });
  s.demo.onFramePoint = nullptr;
}

std::uint64_t Timeline::frameAt(pc::Picos t) const {
  if (map_.frames == 0) return 0;
  if (t <= map_.frameInstant(0)) return 0;
  // Frames begin their retraces one frame time apart from the origin.
  const pc::Picos fromFirst = t - map_.frameInstant(0);
  const pc::Picos period = pc::VgaTiming::framePicos();
  std::uint64_t n = fromFirst / period;
  while (map_.frameInstant(n) < t) ++n;
  while (n > 0 && map_.frameInstant(n - 1) >= t) --n;
  return n < map_.frames ? n : map_.frames - 1;
}

std::uint64_t Timeline::resumeFor(std::uint64_t frame) {
  const std::size_t index = snapshots_.latestFor(frame);
  snapshots_.restore(*session_, index);
  return snapshots_[index].frame;
}

bool Timeline::showFrame(std::uint64_t frame) {
  Session& s = *session_;
  resumeFor(frame);
  s.time.mixSound = false;  // nobody hears it; the next restore puts the cards back
  s.time.advanceUnheard = false;
  s.time.onAudio = nullptr;
  s.time.onRetrace = [frame](std::uint64_t shown) {
    if (shown == frame) throw pc::RunStop{pc::RunStop::Reason::FrameReached, {}};
  };
  s.machine.consoleOut = [](std::string_view) {};
  s.demo.onSlot = nullptr;
  s.demo.onFramePoint = nullptr;
  try {
    resumeProgram(s.demo);
  } catch (const pc::RunStop& stop) {
    s.time.onRetrace = nullptr;
    if (stop.reason != pc::RunStop::Reason::FrameReached) throw;
    return true;
  }
  s.time.onRetrace = nullptr;
  return false;
}

}  // namespace retrace::run
