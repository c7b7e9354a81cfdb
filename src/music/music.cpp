// Placeholder until the music engine lands: no card, no music.
#include "music/music.h"

#include "core/demo.h"

namespace retrace {
bool startMusic(Demo&) { return false; }
void resetPlayerPosition(Demo&) {}
void musicStep(Demo&) {}
void silenceCards(Demo&) {}
}  // namespace retrace
