// The window-and-sound host.
#pragma once

#include "run/options.h"

namespace retrace {

// Runs the show in a window with sound; returns the process exit status.
int runRealtime(const Options& options);

}  // namespace retrace
