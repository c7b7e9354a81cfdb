// The music's entry points for the demo: start-up, the player's reset by the
// clock, the interrupt's music step and the silencing at shutdown.
#include "music/music.h"

#include <cstdio>

#include "core/demo.h"
#include "gfx/assets.h"
#include "host/dos.h"
#include "music/engine.h"

namespace retrace {

bool startMusic(Demo& demo) {
  MusicState& music = demo.music;
  bool failed = false;
  std::uint8_t* workArea = allocate(demo.machine, kWorkAreaSize, &failed);
  if (failed || workArea == nullptr) {
    music.loader.error = "no memory for the music work area";
    std::fprintf(stderr, "retrace: music: %s; the show runs silent\n", music.loader.error.c_str());
    return false;
  }
  music::MachinePorts io(demo.machine);
  const bool loaded = music::startMusicOn(io, music, workArea, kWorkAreaSize, assets::demoModule());
  if (!loaded)
    std::fprintf(stderr, "retrace: music: the embedded module did not load: %s; the show runs silent\n",
                 music.loader.error.c_str());
  return loaded;
}

void resetPlayerPosition(Demo& demo) { music::resetPlayerPosition(demo.music); }

void musicStep(Demo& demo) {
  if (!demo.music.loaded) return;
  music::MachinePorts io(demo.machine);
  music::musicStep(io, demo.music);
}

void silenceCards(Demo& demo) {
  music::MachinePorts io(demo.machine);
  music::silenceCards(io, demo.music);
}

}  // namespace retrace
