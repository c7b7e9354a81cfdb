#include "frontends/window/key_port.h"

#include "frontends/window/system.h"

namespace retrace::realtime {

namespace {
constexpr std::uint8_t kEscape = 1;
}  // namespace

void KeyPort::polled() {
  if (!escapeUnseen_.load()) return;
  std::lock_guard lock(mutex_);
  if (keyboard_.data.load() != kEscape) return;
  if (escapeLatencyMs_ < 0) escapeLatencyMs_ = static_cast<double>(systemNanos() - escapeDownAt_) / 1e6;
  // This poll read the ESC byte, or the key landed just after its read and the
  // next poll reads it: after two, the program has seen it for certain.
  if (++escapePolls_ >= 2) {
    escapeUnseen_.store(false);
    if (releasePending_ && !quit_.load()) keyboard_.release(kEscape);
    releasePending_ = false;
  }
}

void KeyPort::escapeDown() {
  std::lock_guard lock(mutex_);
  if (escapeIsDown_) return;  // auto-repeat
  escapeIsDown_ = true;
  releasePending_ = false;
  escapeDownAt_ = systemNanos();
  escapeLatencyMs_ = -1;
  escapePolls_ = 0;
  keyboard_.press(kEscape);
  escapeUnseen_.store(true);
}

void KeyPort::escapeUp() {
  std::lock_guard lock(mutex_);
  escapeIsDown_ = false;
  if (quit_.load()) return;  // ESC stays held until the program has ended
  if (escapeUnseen_.load()) {
    releasePending_ = true;
  } else {
    keyboard_.release(kEscape);
  }
}

void KeyPort::requestQuit() {
  std::lock_guard lock(mutex_);
  if (quit_.exchange(true)) return;
  if (!escapeUnseen_.load()) {
    escapeDownAt_ = systemNanos();
    escapeLatencyMs_ = -1;
    escapePolls_ = 0;
  }
  keyboard_.press(kEscape);
  escapeUnseen_.store(true);
}

double KeyPort::escapeLatencyMs() const {
  std::lock_guard lock(mutex_);
  return escapeLatencyMs_;
}

}  // namespace retrace::realtime
