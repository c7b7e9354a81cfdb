/*
 * Attaches the chosen devices, then makes virtual time the machine's clock.
 */
#include "run/session.h"

#include "run/host_setup.h"

namespace retrace::run {

Session::Session(const Options& options) {
  plugInDevices(machine, options);
  machine.setTimeSource(&time);
}

}  // namespace retrace::run
