// The music: module loader, player (run from the timer interrupt) and the
// sound-card driver.
#pragma once

#include <cstdint>

namespace retrace {

struct Demo;

struct MusicState {};

// Start-up: work memory, card detection, module into card memory, card set-up.
bool startMusic(Demo& demo);
// installClock's reset of the player position and timing.
void resetPlayerPosition(Demo& demo);
// The music part of every timer interrupt.
void musicStep(Demo& demo);
// restoreClock's silencing: every detected or assumed card, last to first, reset with 14 voices.
void silenceCards(Demo& demo);

}  // namespace retrace
