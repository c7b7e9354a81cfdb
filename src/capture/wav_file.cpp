/*
 * Writes 16-bit samples as a WAV: the header first, then the samples, low byte first, through one
 * reused buffer, then the commit. The path form opens the file and hands it to the other form;
 * error ends up holding the message of the last step reached.
 */
#include "capture/wav_file.h"

#include <algorithm>
#include <vector>

namespace retrace {

bool writeWav(OutputFile& file, std::span<const std::int16_t> stereo, std::uint32_t rate, std::string& error) {
  std::uint8_t header[44];
  wavHeader(header, rate, static_cast<std::uint32_t>(stereo.size() * 2));
  file.write(header, sizeof header);
  // Holds at most 65536 samples (131072 bytes), fewer for a short sound. With no samples the loop
  // is skipped and just the header is written.
  std::vector<std::uint8_t> bytes(std::min<std::size_t>(stereo.size(), 1u << 16) * 2);
  for (std::size_t at = 0; at < stereo.size();) {
    const std::size_t count = std::min(stereo.size() - at, bytes.size() / 2);
    for (std::size_t i = 0; i < count; ++i) {
      const auto v = static_cast<std::uint16_t>(stereo[at + i]);
      bytes[2 * i] = static_cast<std::uint8_t>(v);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    if (!file.write(bytes.data(), count * 2)) break;
    at += count;
  }
  const Result r = file.commit();
  error = r.message();
  return r.ok();
}

bool writeWav(const std::string& path, std::span<const std::int16_t> stereo, std::uint32_t rate, std::string& error) {
  OutputFile file;
  const Result r = file.open(path);
  error = r.message();
  return r.ok() && writeWav(file, stereo, rate, error);
}

}  // namespace retrace
