/*
 * Turns key presses and script calls into seeks, pauses and speed changes on the host's Player.
 * Decisions start from a fresh shown() snapshot, and seeks to a chosen time pass through go(),
 * which clamps the target, into startAt(), which records it as pending before handing it to the
 * player. position() reads that record, so relative seeks and slot jumps build on a seek that is
 * not on screen yet. Once the show has ended, requests that would move, pause or step it do
 * nothing.
 */
#include "watch/controls.h"

#include <algorithm>

namespace retrace::watch {

void Controls::press(Key key) {
  switch (key) {
    case Key::PlayPause: togglePause(); break;
    case Key::StepFrame: stepFrame(); break;
    case Key::Forward: seekBy(kSeekStep); break;
    case Key::Back: seekBy(-kSeekStep); break;
    case Key::NextSlot: nextSlot(); break;
    case Key::PreviousSlot: previousSlot(); break;
    case Key::Restart: restart(); break;
    case Key::Overlay: toggleOverlay(); break;
    case Key::Screenshot: player_.saveScreenshot(); break;
    case Key::Quit: player_.quit(); break;
    case Key::StepBack: stepBack(); break;
    case Key::ShuttleForward: shuttleForward(); break;
    case Key::ShuttleBack: shuttleBack(); break;
    case Key::ShuttleStop: shuttleStop(); break;
  }
}

pc::Picos Controls::position() const {
  const Shown s = player_.shown();
  // With frame 100 shown and a seek to 30 s asked for, this gives 30 s while frame 100 stays up or
  // the player reports seeking, so another 5 s step lands at 35 s. When a different frame shows,
  // the old record is passed over without being cleared.
  if (pending_ && (s.seeking || s.frame == pendingFrom_)) return pendingTarget_;
  return s.seeking ? s.target : s.instant;
}

void Controls::startAt(pc::Picos target, bool paused) {
  const Shown s = player_.shown();
  pending_ = true;
  pendingTarget_ = target;
  pendingFrom_ = s.frame;
  if (!paused) speed_ = 1;
  player_.startAt(target, paused);
}

void Controls::go(pc::Picos target) {
  const Shown s = player_.shown();
  if (s.ended) return;
  startAt(map_.clamp(target), s.paused);
}

void Controls::play() {
  const Shown s = player_.shown();
  if (s.ended) return;
  // At a fast or backward speed the player is not paused, so the way back to 1 is setSpeed() and
  // not resume().
  if (speed_ != 1 && speed_ != 0) {
    changeSpeed(1);
  } else if (s.paused) {
    speed_ = 1;
    player_.resume();
  }
}

void Controls::pause() {
  const Shown s = player_.shown();
  if (s.ended) return;
  if (speed_ != 1 && speed_ != 0) {
    changeSpeed(0);
  } else if (!s.paused) {
    speed_ = 0;
    player_.pause();
  }
}

int Controls::speed() const { return player_.shown().paused ? 0 : speed_; }

void Controls::changeSpeed(int speed) {
  if (player_.shown().ended) return;
  speed_ = speed;
  player_.setSpeed(speed);
}

void Controls::shuttleForward() {
  const int now = speed();
  if (now <= 0) {
    changeSpeed(1);
  } else if (player_.shuttles()) {
    changeSpeed(std::min(now * 2, 4));
  }
}

void Controls::shuttleBack() {
  if (!player_.shuttles()) return;
  const int now = speed();
  // From 2 one press gives -1, and further presses give -2, -4 and then -4 again.
  changeSpeed(now >= 0 ? -1 : std::max(now * 2, -4));
}

void Controls::shuttleStop() { changeSpeed(0); }

void Controls::togglePause() {
  if (speed() == 0) {
    play();
  } else {
    pause();
  }
}

void Controls::seek(double seconds) { go(map_.clampSeconds(seconds)); }

void Controls::seekBy(double seconds) {
  const double from = toSeconds(position());
  seek(from + seconds);
}

void Controls::nextSlot() {
  const unsigned slot = map_.slotAt(position());
  if (slot + 1 < kSlotCount) go(map_.slotStart[slot + 1]);
}

void Controls::previousSlot() {
  const unsigned slot = map_.slotAt(position());
  go(map_.slotStart[slot == 0 ? 0 : slot - 1]);
}

void Controls::restart() {
  const Shown s = player_.shown();
  if (!s.ended) startAt(0, false);
}

void Controls::stepFrame() {
  const Shown s = player_.shown();
  if (s.paused && !s.seeking && !s.ended) player_.stepFrame();
}

void Controls::stepBack() {
  const Shown s = player_.shown();
  // Frame 0 has nothing before it, and the unsigned subtraction below would wrap.
  if (!s.paused || s.seeking || s.ended || s.frame == 0) return;
  const std::uint64_t frame = s.frame - 1;
  const pc::Picos instant = map_.frameInstant(frame);
  pending_ = true;
  pendingTarget_ = instant;
  pendingFrom_ = s.frame;
  player_.showFrame(frame, instant);
}

Status Controls::status() const {
  const Shown s = player_.shown();
  return Status{s.frame, toSeconds(s.instant), map_.slotAt(s.instant), s.paused, s.ended, speed()};
}

}  // namespace retrace::watch
