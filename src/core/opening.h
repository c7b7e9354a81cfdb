// The opening: two frame lines grow across the screen, then the titles are
// revealed above and below them.
#pragma once

#include <cstdint>

#include "gfx/lines.h"
#include "scenes/scene_context.h"

namespace retrace {

// How far the opening has gone: a run can be taken and resumed inside it.
struct OpeningProgress {
  enum Phase : std::uint8_t { FrameLines, Titles, Done };
  Phase phase = FrameLines;
  std::uint32_t step = 1;  // the frame lines' column 1..160, then the titles' 0..64
};

// The frame lines are drawn through line (set to the screen). From where
// progress stands (a fresh one: from the start); a frame point (the
// services') at the top of every step.
void playOpening(SceneContext& context, LineRequest& line, OpeningProgress& progress);
void revealTitle(SceneContext& context, OpeningProgress& progress);

}  // namespace retrace
