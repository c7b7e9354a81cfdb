// The opening: two frame lines grow across the screen, then the titles are
// revealed above and below them.
#pragma once

#include "gfx/lines.h"
#include "scenes/scene_context.h"

namespace retrace {

// The frame lines are drawn through line (set to the screen).
void playOpening(SceneContext& context, LineRequest& line);
void revealTitle(SceneContext& context);

}  // namespace retrace
