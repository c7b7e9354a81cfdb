#include "frontends/web/page_show.h"

#include <algorithm>

#include "core/sequence.h"
#include "run/start_rule.h"

namespace retrace::web {

namespace {

constexpr double kPicosPerMs = 1e9;
// The program gives the browser its turn at least this often, even when it
// runs behind the clock and never has to wait.
constexpr double kMaxBusyMs = 30;
// While paused the wait looks again this often (seeks and resumes are seen then).
constexpr double kPausedPollMs = 5;

}  // namespace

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

Run::Run(PageShow& show, pc::Picos target)
    : target(target),
      own(std::make_unique<run::Session>(Options{})),
      session(*own),
      machine(session.machine),
      time(machine, show, session.time),
      demo(session.demo) {
  machine.setTimeSource(&time);
}

Run::Run(PageShow& show, pc::Picos target, run::Session& shared)
    : target(target), session(shared), machine(session.machine), time(machine, show, session.time), demo(session.demo) {
  machine.setTimeSource(&time);
}

Run::~Run() { machine.setTimeSource(&session.time); }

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
        runOnce(target);
        // The show is over: wait for a seek (or the shuttle) to start it again.
        while (!seekPending_) suspendFor(50);
      }
    } catch (const SeekRequested&) {
    }
    if (seekPending_) {
      seekPending_ = false;
      target = seekTarget_;
    }
  }
}

void PageShow::runShuttle() {
  run_.reset();  // the session is the timeline's: the shuttle shows its frames now
  for (auto& slot : slots_) {
    if (slot) slot->frame = ~0ull;
  }
  sound_.clear();
  anchored_ = true;
  released_ = true;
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

void PageShow::runOnce(pc::Picos target) {
  run_.reset();
  for (auto& slot : slots_) {
    if (!slot) slot = std::make_unique<FrameSlot>();
    slot->frame = ~0ull;
  }
  nextSlot_ = 0;
  sound_.clear();
  soundStart_ = 0;
  released_ = false;
  anchored_ = false;
  anchor_ = target;
  if (!timeline_) console_.clear();  // with a timeline the start-up lines stand, and a seek prints nothing
  ended_ = false;
  clock_.restartAt(target);
  lastYieldMs_ = clock_.wallMs();

  if (timeline_) {
    timeline_->resumeFor(timeline_->frameAt(target));
    run_ = std::make_unique<Run>(*this, target, timeline_->session());
  } else {
    run_ = std::make_unique<Run>(*this, target);
  }
  Run& run = *run_;
  run.time.inner.mixSound = true;
  run.demo.onSlot = nullptr;
  run.demo.onFramePoint = nullptr;
  run.machine.consoleOut = [this](std::string_view text) { console_.append(text); };
  run.time.inner.onRetrace = [this](std::uint64_t frame) { captureFrame(frame); };
  run.time.inner.onAudio = [this](const std::int16_t* stereo, std::size_t frames) {
    if (sound_.empty()) soundStart_ = run_->time.inner.audioFrames() - frames;
    sound_.insert(sound_.end(), stereo, stereo + frames * 2);
  };
  if (timeline_) {
    resumeProgram(run.demo);
  } else {
    runProgram(run.demo);
  }
  run.time.inner.flushAudio();
  sendSound();
  if (!anchored_) {
    // Ended before the target (ESC in a fast-forward): the clock goes to the end.
    anchored_ = true;
    anchor_ = run.time.inner.now();
    clock_.restartAt(anchor_);
  }
  if (!released_) clock_.release();
  released_ = true;
  ended_ = true;
  clock_.ended(run.time.inner.audioFrames());
}

void PageShow::captureFrame(std::uint64_t frame) {
  Run& run = *run_;
  const pc::Picos t = run.time.inner.now();
  if (t < run.target) return;
  capture(run.machine, run.demo, frame, t);
}

void PageShow::capture(const pc::Machine& machine, const Demo& demo, std::uint64_t frame, pc::Picos t) {
  FrameSlot& slot = *slots_[nextSlot_];
  nextSlot_ = (nextSlot_ + 1) % kSlots;
  slot.frame = frame;
  slot.instant = t;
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

void PageShow::sendSound() {
  if (sound_.empty()) return;
  const std::uint64_t first = firstSampleAtOrAfter(anchor_);
  std::size_t frames = sound_.size() / 2;
  std::size_t skip = 0;
  if (soundStart_ < first) skip = static_cast<std::size_t>(std::min<std::uint64_t>(first - soundStart_, frames));
  if (skip < frames) clock_.playSound(soundStart_ + skip, sound_.data() + skip * 2, frames - skip);
  sound_.clear();
}

void PageShow::pace(pc::Picos retraceAt) {
  Run& run = *run_;
  if (seekPending_) throw SeekRequested{};
  if (retraceAt < run.target) return;  // on the way to the target: no waiting, no output
  if (!anchored_) {
    // The first frame at or after the target: the clock stands here, paused or not, until the lead is queued.
    anchored_ = true;
    anchor_ = retraceAt;
    clock_.restartAt(anchor_);
  }
  sendSound();
  if (!released_ && retraceAt >= anchor_ + kLead) {
    clock_.release();
    released_ = true;
  }
  for (;;) {
    if (seekPending_) throw SeekRequested{};
    const double now = clock_.wallMs();
    if (!released_) {
      // Filling the lead after a (re)start: as fast as we can, with a turn for the browser now and then.
      if (now - lastYieldMs_ >= kMaxBusyMs) {
        suspendFor(0);
        lastYieldMs_ = clock_.wallMs();
        continue;
      }
      return;
    }
    const pc::Picos heard = clock_.clock();
    if (heard + kLead >= retraceAt) {
      if (now - lastYieldMs_ < kMaxBusyMs) return;
      suspendFor(0);  // behind: no wait, but the browser gets its turn
      lastYieldMs_ = clock_.wallMs();
      continue;
    }
    const bool standing = paused_ || clock_.hidden();
    const double ms = standing ? kPausedPollMs
                                      : std::max(1.0, static_cast<double>(retraceAt - kLead - heard) / kPicosPerMs);
    suspendFor(ms);
    lastYieldMs_ = clock_.wallMs();
  }
}

void PageShow::quit() {
  if (run_ && !ended_) run_->machine.keyboard.press(1);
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
  s.seeking = seekPending_ || !anchored_;
  s.target = seekPending_ ? seekTarget_ : (run_ ? run_->target : 0);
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
