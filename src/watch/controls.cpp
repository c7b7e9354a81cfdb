#include "watch/controls.h"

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
  }
}

pc::Picos Controls::position() const {
  const Shown s = player_.shown();
  return s.seeking ? s.target : s.instant;
}

void Controls::go(pc::Picos target) {
  const Shown s = player_.shown();
  if (s.ended) return;
  player_.startAt(map_.clamp(target), s.paused);
}

void Controls::play() {
  const Shown s = player_.shown();
  if (s.paused && !s.ended) player_.resume();
}

void Controls::pause() {
  const Shown s = player_.shown();
  if (!s.paused && !s.ended) player_.pause();
}

void Controls::togglePause() {
  if (player_.shown().paused) {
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
  if (!s.ended) player_.startAt(0, false);
}

void Controls::stepFrame() {
  const Shown s = player_.shown();
  if (s.paused && !s.seeking && !s.ended) player_.stepFrame();
}

Status Controls::status() const {
  const Shown s = player_.shown();
  return Status{s.frame, toSeconds(s.instant), map_.slotAt(s.instant), s.paused, s.ended};
}

}  // namespace retrace::watch
