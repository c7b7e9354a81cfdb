#include "frontends/web/page_show.h"

#include <algorithm>

#include "core/sequence.h"

namespace retrace::web {

void PageShow::runForever() {
  pc::Picos target = 0;
  for (;;) {
    try {
      runTarget_ = target;
      quitWanted_ = quitting_ = false;
      paced_.run(target);
      // The show is over: wait for a seek to start it again.
      while (!seekPending_) suspendFor(50);
    } catch (const run::RunInterrupted&) {
    }
    seekPending_ = false;
    target = seekTarget_;
  }
}

void PageShow::restartAt(pc::Picos anchor) {
  if (!paced_.anchored()) {
    // A fresh run: nothing of the one before stays queued.
    for (auto& slot : slots_) {
      if (!slot) slot = std::make_unique<FrameSlot>();
      slot->frame = ~0ull;
    }
    nextSlot_ = 0;
    console_.clear();
    ended_ = false;
  }
  clock_.restartAt(anchor);
}

void PageShow::deliverKeys(pc::Machine& machine) {
  if (!quitWanted_) return;
  quitWanted_ = false;
  quitting_ = true;
  machine.keyboard.press(1);
}

void PageShow::frame(std::uint64_t number, pc::Picos instant, pc::Machine& machine, Demo& demo) {
  FrameSlot& slot = *slots_[nextSlot_];
  nextSlot_ = (nextSlot_ + 1) % kSlots;
  slot.frame = number;
  slot.instant = instant;
  slot.readings = watch::readShow(demo);
  rgb_.resize(320 * 200 * 3);
  machine.vga.renderRgb(rgb_.data());
  const std::vector<std::uint8_t>& rgb = rgb_;
  for (std::size_t i = 0; i < 320 * 200; ++i) {
    slot.rgba[i * 4] = rgb[i * 3];
    slot.rgba[i * 4 + 1] = rgb[i * 3 + 1];
    slot.rgba[i * 4 + 2] = rgb[i * 3 + 2];
    slot.rgba[i * 4 + 3] = 255;
  }
}

void PageShow::ended(pc::Picos, std::uint64_t endSample, int) {
  ended_ = true;
  clock_.ended(endSample);
}

void PageShow::quit() {
  if (!ended_) quitWanted_ = true;
}

void PageShow::startAt(pc::Picos target, bool paused) {
  paused_ = paused;
  seekTarget_ = target;
  seekPending_ = true;
  clock_.pausedChanged(paused_);
}

void PageShow::pause() {
  paused_ = true;
  clock_.pausedChanged(true);
}

void PageShow::resume() {
  paused_ = false;
  clock_.pausedChanged(false);
}

watch::Shown PageShow::shown() const {
  watch::Shown s;
  s.paused = paused_;
  s.ended = ended_;
  s.seeking = seekPending_ || !paced_.anchored();
  s.target = seekPending_ ? seekTarget_ : runTarget_;
  if (const FrameSlot* slot = frameAt(clock_.clock())) {
    s.frame = slot->frame;
    s.instant = slot->instant;
  }
  return s;
}

const FrameSlot* PageShow::frameAt(pc::Picos t) const {
  const FrameSlot* best = nullptr;
  for (const auto& slot : slots_) {
    if (!slot || slot->frame == ~0ull || slot->instant > t) continue;
    if (!best || slot->instant > best->instant) best = slot.get();
  }
  return best;
}

}  // namespace retrace::web
