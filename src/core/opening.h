#pragma once

namespace retrace {
struct Demo;
// The frame lines, then the titles (revealTitle); their progress is kept in Demo::place.
void playOpening(Demo& demo);
// The opening from where Demo::place stands (its frame lines or its titles).
void continueOpening(Demo& demo);
void revealTitle(Demo& demo);
}  // namespace retrace
