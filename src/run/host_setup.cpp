/*
 * Attaches the sound card at port 0x220 unless sound is off.
 */
#include "run/host_setup.h"

#include "pc/sound_card.h"

namespace retrace {

void plugInDevices(pc::Machine& machine, const Options& options) {
  if (options.sound) {
    pc::attachSoundCard(machine, 0x220);
  }
}

}  // namespace retrace
