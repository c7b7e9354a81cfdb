#include "music/render.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace retrace::music {

// The card's ports as the player sees them: the first access of an interrupt
// first brings the audio up to that interrupt's instant.
class ModuleRenderer::FlushingPorts final : public PortIo {
 public:
  FlushingPorts(pc::PortBus& bus, ModuleRenderer& renderer) : bus_(bus), renderer_(renderer) {}
  std::uint8_t in8(std::uint16_t port) override {
    renderer_.flush();
    return bus_.read8(port);
  }
  void out8(std::uint16_t port, std::uint8_t value) override {
    renderer_.flush();
    bus_.write8(port, value);
  }
  void out16(std::uint16_t port, std::uint16_t value) override {
    renderer_.flush();
    bus_.write16(port, value);
  }

 private:
  pc::PortBus& bus_;
  ModuleRenderer& renderer_;
};

namespace {

class VectorSink final : public AudioSink {
 public:
  explicit VectorSink(std::vector<std::int16_t>& out) : out_(out) {}
  void write(std::span<const std::int16_t> stereo) override { out_.insert(out_.end(), stereo.begin(), stereo.end()); }

 private:
  std::vector<std::int16_t>& out_;
};

constexpr std::size_t kFlushBlock = 4096;  // frames mixed and sent at a time

}  // namespace

ModuleRenderer::ModuleRenderer(std::uint32_t rate)
    : rate_(rate),
      bus_(std::make_unique<pc::PortBus>()),
      card_(std::make_unique<pc::SoundCard>(0x220)),
      io_(std::make_unique<FlushingPorts>(*bus_, *this)),
      workArea_(new std::uint8_t[kRendererWorkAreaSize]) {
  card_->attachTo(*bus_);
}

ModuleRenderer::~ModuleRenderer() = default;

bool ModuleRenderer::load(std::span<const std::uint8_t> module) {
  if (!startMusicOn(*io_, music_, workArea_.get(), kRendererWorkAreaSize, module)) return false;
  resetPlayerPosition(music_);
  return true;
}

void ModuleRenderer::flush() {
  while (frames_ < until_) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(until_ - frames_, kFlushBlock));
    mix_.resize(2 * n);
    if (std::uint64_t{card_->activeVoices()} * rate_ == pc::SoundCard::kMixClock) {
      card_->renderOwnFrames(mix_.data(), n);
    } else {
      std::fill(mix_.begin(), mix_.end(), 0);
      card_->renderAudio(mix_.data(), n, rate_);
    }
    pcm_.resize(2 * n);
    const std::int32_t* mix = mix_.data();
    std::int16_t* pcm = pcm_.data();
    std::int32_t clipped = 0;
    for (std::size_t k = 0; k < 2 * n; ++k) {
      const std::int32_t v = std::clamp(mix[k], -32768, 32767);
      clipped |= v ^ mix[k];
      pcm[k] = static_cast<std::int16_t>(v);
    }
    if (clipped != 0) noteClipping(n);
    frames_ += n;
    if (sink_) sink_->write(pcm_);
  }
}

// Counts the clipped samples of the block of n frames in mix_ starting at frames_, and the seconds they fall in.
void ModuleRenderer::noteClipping(std::size_t n) {
  for (std::size_t k = 0; k < 2 * n; ++k) {
    if (mix_[k] >= -32768 && mix_[k] <= 32767) continue;
    ++clippedSamples_;
    const std::uint64_t second = (frames_ + k / 2) / rate_;
    if (second != lastClippedSecond_) ++clippedSeconds_;
    lastClippedSecond_ = second;
  }
}

bool ModuleRenderer::runInterrupt(std::vector<std::int16_t>& out, TickInfo* info) {
  VectorSink sink(out);
  AudioSink* const previous = sink_;
  sink_ = &sink;
  flush();
  const bool played = runInterrupt(info);
  flush();
  sink_ = previous;
  return played;
}

bool ModuleRenderer::runInterrupt(TickInfo* info) {
  ++interrupts_;
  until_ = interrupts_ * kTimerDivisor * rate_ / pc::kTimerInputHz;  // frames before this interrupt's instant
  const PlayerState before = music_.player;
  musicStep(*io_, music_);
  const PlayerState& after = music_.player;
  const bool played = music_.loaded && after.interruptCount == 0;
  if (played) {
    // A row tick plays the row the position stood at; the ticks after it
    // belong to that row, though the position has moved on to the next.
    if (after.tick == 0) playing_ = TickInfo{before.orderIndex, before.row, 0};
    if (info) *info = TickInfo{playing_.order, playing_.row, after.tick};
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

}  // namespace retrace::music
