#include "music/render.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace retrace::music {

ModuleRenderer::ModuleRenderer(std::uint32_t rate)
    : rate_(rate),
      bus_(std::make_unique<pc::PortBus>()),
      card_(std::make_unique<pc::SoundCard>(0x220)),
      io_(std::make_unique<BusPorts>(*bus_)),
      workArea_(kRendererWorkAreaSize) {
  card_->attachTo(*bus_);
}

bool ModuleRenderer::load(std::span<const std::uint8_t> module) {
  if (!startMusicOn(*io_, music_, workArea_.data(), static_cast<std::uint32_t>(workArea_.size()), module)) return false;
  resetPlayerPosition(music_);
  return true;
}

bool ModuleRenderer::runInterrupt(std::vector<std::int16_t>& out, TickInfo* info) {
  ++interrupts_;
  const std::uint64_t until =
      interrupts_ * kTimerDivisorForMusic * rate_ / kTimerInputHz;  // frames before this interrupt's instant
  const std::size_t n = static_cast<std::size_t>(until - frames_);
  if (n > 0) {
    mix_.assign(2 * n, 0);
    card_->renderAudio(mix_.data(), n, rate_);
    for (std::int32_t s : mix_) out.push_back(static_cast<std::int16_t>(std::clamp(s, -32768, 32767)));
    frames_ = until;
  }
  const PlayerState before = music_.player;
  musicStep(*io_, music_);
  const PlayerState& after = music_.player;
  const bool played = music_.loaded && after.interruptCount == 0;
  if (played) {
    if (info) *info = TickInfo{before.orderIndex, before.row, after.tick};
    if (after.tick == 0) {
      // A row played again while no pattern loop runs: the song has looped.
      const std::size_t at = std::size_t{before.orderIndex} * 64 + (before.row & 63);
      if (visited_[at] && before.loopCount == 0xFF && before.loopPending == 0) {
        ++songLoops_;
        visited_.reset();
      }
      visited_[at] = true;
    }
  }
  return played;
}

bool writeWav(OutputFile& file, std::span<const std::int16_t> stereo, std::uint32_t rate, std::string& error) {
  std::uint8_t header[44];
  wavHeader(header, rate, static_cast<std::uint32_t>(stereo.size() * 2));
  file.write(header, sizeof header);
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
  error = file.commit();
  return error.empty();
}

bool writeWav(const std::string& path, std::span<const std::int16_t> stereo, std::uint32_t rate, std::string& error) {
  OutputFile file;
  error = file.open(path);
  return error.empty() && writeWav(file, stereo, rate, error);
}

}  // namespace retrace::music
