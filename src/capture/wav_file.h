// A whole sound as a WAV file in one call.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "capture/output_file.h"

namespace retrace {

// 16-bit stereo PCM WAV, written through an OutputFile (so a failure leaves
// no half-written file and replaces nothing); false with a message on failure.
// The first form finishes a file opened before the rendering.
bool writeWav(OutputFile& file, std::span<const std::int16_t> stereo, std::uint32_t rate, std::string& error);
bool writeWav(const std::string& path, std::span<const std::int16_t> stereo, std::uint32_t rate, std::string& error);

}  // namespace retrace
