#include "run/show_map.h"

#include <cmath>
#include <memory>

#include "core/demo.h"
#include "run/virtual_time.h"
#include "run/host_setup.h"

namespace retrace::watch {

pc::Picos fromSeconds(double seconds) {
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

pc::Picos ShowMap::clamp(pc::Picos t) const { return t > lastFrame ? slotStart[kSlotCount - 1] : t; }

pc::Picos ShowMap::clampSeconds(double seconds) const { return clamp(fromSeconds(seconds)); }

pc::Picos ShowMap::frameInstant(std::uint64_t frame) const {
  return frameOrigin + pc::VgaTiming::dotsToPicos(frame * pc::VgaTiming::kDotsPerFrame +
                                                 pc::VgaTiming::kRetraceStartLine * pc::VgaTiming::kDotsPerLine);
}

pc::Picos ShowMap::instantOf(const StartPoint& start) const {
  return start.isSlot ? slotStart[start.slot] : clampSeconds(start.seconds);
}

ShowMap mapShow(const Options& options) {
  struct Run {
    explicit Run(const Options& options) { plugInDevices(machine, options); }
    pc::Machine machine;
    VirtualTime time{machine};
    Demo demo{machine};
  };
  auto run = std::make_unique<Run>(options);
  run->machine.setTimeSource(&run->time);
  run->time.mixSound = false;  // the map needs instants, never the sound
  run->machine.consoleOut = [](std::string_view) {};
  ShowMap map;
  run->demo.onSlot = [&](unsigned slot) {
    if (slot < kSlotCount) map.slotStart[slot] = slot == 0 ? 0 : run->time.now();
  };
  run->time.onRetrace = [&](std::uint64_t frame) {
    map.lastFrame = run->time.now();
    map.frameOrigin = run->machine.vga.frameOrigin();
    map.frames = frame + 1;
  };
  runProgram(run->demo);
  return map;
}

}  // namespace retrace::watch
