// retrace --study FRAME OUT.png: one quiet run in virtual time to the frame,
// and its study layout (the frame at a whole scale with every panel beside
// it) as one PNG.
#pragma once

#include <cstdint>

#include "run/options.h"
#include "watch/study.h"

namespace retrace {

// Runs the show to `frame` and reads it; false when the show ends before it.
bool studyAt(const Options& options, const watch::ShowMap& map, std::uint64_t frame, watch::StudyFrame& out);

int runStudy(const Options& options);

}  // namespace retrace
