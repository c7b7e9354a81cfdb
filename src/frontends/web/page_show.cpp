#include "frontends/web/page_show.h"

#include <algorithm>

#include "core/sequence.h"

namespace retrace::web {

void PageShow::useTimeline(run::Timeline* timeline) {
  timeline_ = timeline;
  if (timeline_) console_ = timeline_->startUpConsole();
}

void PageShow::runForever() {
  pc::Picos target = 0;
  for (;;) {
    try {
      if (shuttling_) {
        runShuttle();
      } else {
        runTarget_ = target;
        quitWanted_ = quitting_ = false;
        paced_.run(target, timeline_);
        // The show is over: wait for a seek (or the shuttle) to start it again.
        while (!seekPending_) suspendFor(50);
      }
    } catch (const pc::RunStop& stop) {
      if (stop.reason != pc::RunStop::Reason::Interrupted) throw;
    }
    if (seekPending_) {
      seekPending_ = false;
      target = seekTarget_;
    }
  }
}

void PageShow::runShuttle() {
  paced_.close();  // the session is the timeline's: the shuttle shows its frames now
  for (auto& slot : slots_) {
    if (slot) slot->frame = ~0ull;
  }
  ended_ = false;
  run::PlayHead head;
  std::uint64_t shownFrame = ~0ull;
  shuttleChanged_ = true;
  while (shuttling_ && !seekPending_) {
    const double now = clock_.wallMs();
    if (shuttleChanged_) {
      shuttleChanged_ = false;
      head.start(shownFrame != ~0ull ? shownFrame : shuttleFrom_, shuttleSpeed_, now, timeline_->frames() - 1);
    }
    const std::uint64_t due = head.frameAt(now);
    if (due != shownFrame && timeline_->showFrame(due)) {
      run::Session& session = timeline_->session();
      capture(session.machine, session.demo, due, session.time.now());
      clock_.restartAt(session.time.now());  // the clock stands at the frame shown; no sound plays
      shownFrame = due;
    }
    if (head.atEnd(now)) {
      // At an end of the show the shuttle stops there, paused.
      shuttling_ = false;
      paused_ = true;
      clock_.pausedChanged(true);
      seekTarget_ = timeline_->map().frameInstant(shownFrame);
      seekPending_ = true;
      return;
    }
    suspendFor(4);
  }
}

void PageShow::setSpeed(int speed) {
  if (speed == 0 || speed == 1) {
    if (!shuttling_) {
      watch::Player::setSpeed(speed);
      return;
    }
    // From the frame the shuttle reached, playing or paused.
    shuttling_ = false;
    startAt(shown().instant, speed == 0);
    return;
  }
  if (!timeline_) return;  // fast and backward play go through snapshots
  if (!shuttling_) {
    shuttleFrom_ = shown().frame;
    seekPending_ = true;  // the run that plays stops at its next wait
  }
  shuttling_ = true;
  shuttleSpeed_ = speed;
  shuttleChanged_ = true;
  paused_ = false;
  clock_.pausedChanged(false);
}

void PageShow::restartAt(pc::Picos anchor) {
  if (!paced_.anchored()) {
    // A fresh run: nothing of the one before stays queued.
    for (auto& slot : slots_) {
      if (!slot) slot = std::make_unique<FrameSlot>();
      slot->frame = ~0ull;
    }
    nextSlot_ = 0;
    if (!timeline_) console_.clear();  // with a timeline the start-up lines stand, and a seek prints nothing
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
  capture(machine, demo, number, instant);
}

void PageShow::capture(const pc::Machine& machine, const Demo& demo, std::uint64_t number, pc::Picos instant) {
  FrameSlot& slot = *slots_[nextSlot_];
  nextSlot_ = (nextSlot_ + 1) % kSlots;
  slot.frame = number;
  slot.instant = instant;
  slot.readings = watch::readShow(demo);
  watch::captureStudy(demo, machine, map, number, *slot.study, studyBuffers);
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
  shuttling_ = false;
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
  s.seeking = seekPending_ || (!shuttling_ && !paced_.anchored());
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
