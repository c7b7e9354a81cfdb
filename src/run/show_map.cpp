/*
 * Runs the program once to its end. Hooks note the instants of slots and retraces, and the frames
 * where step or beat changes. The lookups then turn seconds, slots and frame numbers into
 * instants, so the map must be filled first.
 */
#include "run/show_map.h"

#include <cmath>
#include <memory>

#include "core/demo.h"
#include "run/session.h"
#include "run/virtual_time.h"

namespace retrace::watch {

pc::Picos fromSeconds(double seconds) {
  // Written as a negated test so that NaN also gives 0.
  if (!(seconds > 0)) return 0;
  const double picos = std::round(seconds * static_cast<double>(pc::kPicosPerSecond));
  // Far past any show: kept well inside the range so sums cannot wrap.
  return picos >= 1e18 ? pc::Picos{1'000'000'000'000'000'000ULL} : static_cast<pc::Picos>(picos);
}

unsigned ShowMap::slotAt(pc::Picos t) const {
  unsigned slot = 0;
  for (unsigned i = 1; i < kSlotCount; ++i) {
    if (slotStart[i] <= t) slot = i;
  }
  return slot;
}

// Past the last frame, this goes back to the last slot's start, not to the last frame.
pc::Picos ShowMap::clamp(pc::Picos t) const { return t > lastFrame ? slotStart[kSlotCount - 1] : t; }

pc::Picos ShowMap::clampSeconds(double seconds) const { return clamp(fromSeconds(seconds)); }

// Frame 0 lies kRetraceStartLine lines after the origin, each later one a whole frame further.
pc::Picos ShowMap::frameInstant(std::uint64_t frame) const {
  return frameOrigin + pc::VgaTiming::dotsToPicos(frame * pc::VgaTiming::kDotsPerFrame +
                                                  pc::VgaTiming::kRetraceStartLine * pc::VgaTiming::kDotsPerLine);
}

pc::Picos ShowMap::instantOf(const StartPoint& start) const {
  return start.isSlot ? slotStart[start.slot] : clampSeconds(start.seconds);
}

ShowMap mapShow(const Options& options) {
  auto session = std::make_unique<run::Session>(options);
  session->time.mixSound = false;  // the map needs instants, never the sound
  return mapShow(*session);
}

ShowMap mapShow(run::Session& session, std::function<void(std::string_view)> console) {
  session.machine.consoleOut = console ? std::move(console) : [](std::string_view) {};
  ShowMap map;
  session.demo.onSlot = [&](unsigned slot) {
    if (slot < kSlotCount) map.slotStart[slot] = slot == 0 ? 0 : session.time.now();
  };
  std::uint32_t step = 0, beat = 0;
  session.time.onRetrace = [&](std::uint64_t frame) {
    const std::uint32_t nowStep = session.demo.clock.step(), nowBeat = session.demo.clock.currentBeat();
    // Frame 0 only sets the values to compare with; a change between frames 9 and 10 is listed as
    // 10.
    if (frame > 0 && nowStep != step) map.stepFrames.push_back(static_cast<std::uint32_t>(frame));
    if (frame > 0 && nowBeat != beat) map.beatFrames.push_back(static_cast<std::uint32_t>(frame));
    step = nowStep;
    beat = nowBeat;
    // Each retrace overwrites these, so the last one's remain.
    map.lastFrame = session.time.now();
    map.frameOrigin = session.machine.vga.frameOrigin();
    map.frames = frame + 1;
  };
  runProgram(session.demo);
  // These hooks refer to this call's locals, so they must not outlive it.
  session.demo.onSlot = nullptr;
  session.time.onRetrace = nullptr;
  return map;
}

}  // namespace retrace::watch
