// Where things are in the show: the instant each slot begins and the instant
// of the last frame, found by one quiet run in virtual time (the show is
// deterministic, so every run has them at the same instants). Seeks, slot
// jumps and --start go by these.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "core/sequence.h"
#include "core/show.h"
#include "pc/machine.h"
#include "run/options.h"

namespace retrace::run {
struct Session;
}

namespace retrace::watch {

struct ShowMap {
  // The instant each slot begins: 0 for the opening (the start-up text
  // screen included), then the instant each scene's driver takes over.
  std::array<pc::Picos, kSlotCount> slotStart{};
  pc::Picos lastFrame = 0;    // retrace start of the show's last frame
  pc::Picos frameOrigin = 0;  // the graphics mode set: frame n begins its retrace at frameInstant(n)
  std::uint64_t frames = 0;   // frames shown in the whole show
  // The frames at which sceneStep and beat moved on: the timeline's marks.
  std::vector<std::uint32_t> stepFrames, beatFrames;

  // The slot playing at instant t.
  unsigned slotAt(pc::Picos t) const;
  // A target as seeks take it: before 0 is 0; past the last frame is the
  // closing scene's start.
  pc::Picos clamp(pc::Picos t) const;
  pc::Picos clampSeconds(double seconds) const;
  pc::Picos frameInstant(std::uint64_t frame) const;
  // --start WHEN as an instant.
  pc::Picos instantOf(const StartPoint& start) const;
};

// One quiet run of the show with the devices the options choose (with or
// without the sound card: its ports take time to probe, which moves every
// later instant a little).
ShowMap mapShow(const Options& options);
// The same on a fresh session, which the run leaves at the program's end (its
// onFramePoint, if set, sees every frame point on the way; `console`, if
// given, the program's text).
ShowMap mapShow(run::Session& session, std::function<void(std::string_view)> console = {});

inline double toSeconds(pc::Picos t) { return static_cast<double>(t) / static_cast<double>(pc::kPicosPerSecond); }
pc::Picos fromSeconds(double seconds);

}  // namespace retrace::watch
