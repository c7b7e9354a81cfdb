// The music's entry points for the demo's machine: start-up, the player's reset by the
// clock, the interrupt's music step and the silencing at shutdown.
#include "music/music.h"

#include <cstdio>

#include "assets/assets.h"
#include "host/dos.h"
#include "music/engine.h"
#include "pc/machine.h"

namespace retrace {

bool startMusic(pc::Machine& machine, MusicState& music) {
  bool failed = false;
  std::uint8_t* workArea = allocate(machine, kWorkAreaSize, &failed);
  if (failed || workArea == nullptr) {
    music.loader.error = "no memory for the music work area";
    std::fprintf(stderr, "retrace: music: %s; the show runs silent\n", music.loader.error.c_str());
    return false;
  }
  music::MachinePorts io(machine);
  const bool loaded = music::startMusicOn(io, music, workArea, kWorkAreaSize, assets::demoModule());
  if (!loaded)
    std::fprintf(stderr, "retrace: music: the embedded module did not load: %s; the show runs silent\n",
                 music.loader.error.c_str());
  return loaded;
}

void musicStep(pc::Machine& machine, MusicState& music) {
  if (!music.loaded) return;
  music::MachinePorts io(machine);
  music::musicStep(io, music);
}

void silenceCards(pc::Machine& machine, MusicState& music) {
  music::MachinePorts io(machine);
  music::silenceCards(io, music);
}

}  // namespace retrace
