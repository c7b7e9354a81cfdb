// Plugs the host-chosen devices into a fresh machine (both hosts call this).
#pragma once

#include "pc/machine.h"
#include "run/options.h"

namespace retrace {

void plugInDevices(pc::Machine& machine, const Options& options);

}  // namespace retrace
