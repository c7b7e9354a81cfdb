#include "host/host_setup.h"

namespace retrace {

void plugInDevices(pc::Machine& /*machine*/, const Options& options) {
  if (options.sound) {
    // The sound card attaches here (base port 0x220) once it exists.
  }
}

}  // namespace retrace
