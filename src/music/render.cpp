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

bool writeWav(const std::string& path, std::span<const std::int16_t> stereo, std::uint32_t rate, std::string& error) {
  const std::string temporary = path + ".part";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  const std::uint32_t dataBytes = static_cast<std::uint32_t>(stereo.size() * 2);
  std::uint8_t header[44];
  auto put32 = [&](int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  auto put16 = [&](int at, std::uint16_t v) {
    header[at] = static_cast<std::uint8_t>(v);
    header[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  std::memcpy(header, "RIFF", 4);
  put32(4, 36 + dataBytes);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, 2);
  put32(24, rate);
  put32(28, rate * 4);
  put16(32, 4);
  put16(34, 16);
  std::memcpy(header + 36, "data", 4);
  put32(40, dataBytes);
  bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
  std::vector<std::uint8_t> bytes(dataBytes);
  for (std::size_t i = 0; i < stereo.size(); ++i) {
    const auto v = static_cast<std::uint16_t>(stereo[i]);
    bytes[2 * i] = static_cast<std::uint8_t>(v);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  ok = ok && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace retrace::music
