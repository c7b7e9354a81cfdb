// Plugs the host-chosen devices into a fresh machine (both hosts call this).
#pragma once

#include "run/options.h"
#include "pc/machine.h"

namespace retrace {

void plugInDevices(pc::Machine& machine, const Options& options);

}  // namespace retrace
