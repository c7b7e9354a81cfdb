#include "run/paced_show.h"

#include <algorithm>

#include "core/sequence.h"
#include "run/start_rule.h"

namespace retrace::run {

bool PacedTime::retraceWithin(pc::Picos span, pc::Picos& at) {
  if (machine_.vga.mode() != pc::DisplayMode::Graphics320x200) return false;
  const pc::Picos t = inner.now();
  if (machine_.vga.inRetrace(t)) return false;
  at = machine_.vga.nextStatusChange(t);
  return at <= t + span;
}

// A status read in the display period may run time on to the retrace start
// (the polling loop's wait), a keyboard poll by one microsecond: either way,
// time is not let past a retrace start before the clock has reached it.
void PacedTime::beforePortRead(std::uint16_t port) {
  pc::Picos at = 0;
  if (port == 0x3DA && retraceWithin(~pc::Picos{0} / 2, at)) show_.pace(at);
  inner.beforePortRead(port);
}

void PacedTime::afterPortRead(std::uint16_t port) {
  pc::Picos at = 0;
  if (port != 0x3DA && retraceWithin(pc::kPicosPerMicrosecond, at)) show_.pace(at);
  inner.afterPortRead(port);
}

PacedSession::PacedSession(PacedShow& show, Session& session)
    : session(session), machine(session.machine), time(machine, show, session.time), demo(session.demo) {
  machine.setTimeSource(&time);
}

void PacedShow::run(pc::Picos target, Timeline* timeline) {
  session_.reset();
  own_.reset();
  target_ = target;
  anchored_ = false;
  anchor_ = target;
  firstSample_ = firstSampleAtOrAfter(target);
  released_ = false;
  sound_.clear();
  host_.restartAt(target);
  lastTurnMs_ = host_.wallMs();

  Session* base = nullptr;
  if (timeline) {
    timeline->resumeFor(timeline->frameAt(target));
    base = &timeline->session();
  } else {
    own_ = std::make_unique<Session>(options_);
    base = own_.get();
  }
  session_ = std::make_unique<PacedSession>(*this, *base);
  PacedSession& s = *session_;
  s.time.inner.mixSound = true;
  s.demo.onSlot = nullptr;
  s.demo.onFramePoint = nullptr;
  s.machine.consoleOut = [this](std::string_view text) { host_.console(text, target_ != 0 && !anchored_); };
  s.time.inner.onRetrace = [this](std::uint64_t frame) { retrace(frame); };
  s.time.inner.onAudio = [this](const std::int16_t* stereo, std::size_t frames) { queueSound(stereo, frames); };
  const int status = timeline ? resumeProgram(s.demo) : runProgram(s.demo);
  s.time.inner.flushAudio();
  sendSound();
  if (!anchored_) anchorAt(s.time.inner.now());  // ended before the target (ESC on the way)
  if (!released_) host_.release();
  released_ = true;
  host_.ended(s.time.inner.now(), s.time.inner.audioFrames(), status);
}

void PacedShow::anchorAt(pc::Picos t) {
  anchored_ = true;
  anchor_ = t;
  firstSample_ = firstSampleAtOrAfter(t);
  sound_.clear();
  host_.restartAt(t);
}

void PacedShow::retrace(std::uint64_t frame) {
  PacedSession& s = *session_;
  const pc::Picos t = s.time.inner.now();
  if (t < target_) return;
  host_.frame(frame, t, s.machine, s.demo);
}

void PacedShow::queueSound(const std::int16_t* stereo, std::size_t frames) {
  const std::uint64_t start = session_->time.inner.audioFrames() - frames;  // this chunk's first sample
  if (!anchored_ && target_ != 0) return;
  const std::uint64_t end = start + frames;
  if (end <= firstSample_) return;
  const std::size_t skip = start < firstSample_ ? static_cast<std::size_t>(firstSample_ - start) : 0;
  if (sound_.empty()) soundStart_ = start + skip;
  sound_.insert(sound_.end(), stereo + skip * 2, stereo + frames * 2);
}

void PacedShow::sendSound() {
  if (sound_.empty()) return;
  host_.sound(soundStart_, sound_.data(), sound_.size() / 2);
  sound_.clear();
}

void PacedShow::pace(pc::Picos retraceAt) {
  PacedSession& s = *session_;
  if (host_.interrupted()) throw pc::RunStop{pc::RunStop::Reason::Interrupted, {}};
  host_.deliverKeys(s.machine);
  if (!isFirstFrameAtOrAfter(retraceAt, target_)) return;  // on the way to the target: no waiting, no output
  if (!anchored_) {
    // The first frame at or after the target: the clock stands here until the lead is queued.
    anchorAt(retraceAt);
  }
  sendSound();
  const pc::Picos lead = host_.lead();
  if (!released_ && retraceAt >= anchor_ + lead) {
    host_.release();
    released_ = true;
  }
  for (;;) {
    if (host_.interrupted()) throw pc::RunStop{pc::RunStop::Reason::Interrupted, {}};
    host_.deliverKeys(s.machine);
    if (host_.unpaced()) return;
    const double now = host_.wallMs();
    if (!released_) {
      // Filling the lead after a (re)start: as fast as we can, with a turn for others now and then.
      if (now - lastTurnMs_ < settings_.maxBusyMs) return;
      host_.wait(0);
      lastTurnMs_ = host_.wallMs();
      continue;
    }
    const pc::Picos heard = host_.heard();
    if (heard + lead >= retraceAt) {
      if (now - lastTurnMs_ < settings_.maxBusyMs) return;
      host_.wait(0);  // behind: no wait, but others get their turn
      lastTurnMs_ = host_.wallMs();
      continue;
    }
    // Ahead of the clock: the listener gets the sound up to this instant
    // before the wait (with the timer not yet running, nothing else makes it).
    s.time.inner.flushAudio();
    sendSound();
    const double ms = host_.standing() ? settings_.standingPollMs
                                       : std::max(1.0, static_cast<double>(retraceAt - lead - heard) / 1e9);
    host_.wait(ms);
    lastTurnMs_ = host_.wallMs();
  }
}

}  // namespace retrace::run
