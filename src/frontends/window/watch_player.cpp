#include "frontends/window/watch_player.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/sequence.h"
#include "capture/outputs.h"
#include "frontends/window/sound/serialized_sound.h"
#include "frontends/window/system.h"
#include "watch/overlay.h"

namespace retrace::realtime {

// A live run's realtime time source and what it brings: the sound cards
// behind one lock (the timer thread plays them too), the run's clock and its
// sound ring. Its timer thread stops when it is freed.
struct WindowPlayer::Live final : watch::ShowRun::Attachment {
  std::mutex soundLock;
  std::vector<std::unique_ptr<SerializedSoundDevice>> standIns;
  StreamClock clock{kAudioRate};
  AudioRing ring{AudioOutput::kRingFrames};
  std::unique_ptr<RealtimeTime> time;
  ~Live() override {
    if (time) time->timer().stop();
  }
};

WindowPlayer::WindowPlayer(const Options& options, const watch::ShowMap& map, AudioOutput* audio,
                           std::function<void()> wake)
    : options_(options), map_(map), audio_(audio), wake_(std::move(wake)) {}

WindowPlayer::~WindowPlayer() {
  std::vector<Slot> all;
  {
    std::lock_guard lock(mutex_);
    live_ = nullptr;
    if (current_.run) all.push_back(std::move(current_));
    for (Slot& s : retiring_) all.push_back(std::move(s));
    retiring_.clear();
  }
  if (audio_) audio_->detach();
  for (Slot& s : all) s.run->abandon();
  all.clear();  // joins every run's thread, then stops its timer thread
}

watch::Shown WindowPlayer::shown() const {
  std::lock_guard lock(mutex_);
  watch::Shown s;
  s.frame = shownFrame_;
  s.instant = shownGraphics_ ? map_.frameInstant(shownFrame_) : 0;
  s.paused = paused_;
  s.ended = ended_;
  s.seeking = seeking_;
  s.target = target_;
  return s;
}

void WindowPlayer::startAt(pc::Picos target, bool paused) {
  std::lock_guard lock(mutex_);
  begin(target, paused);
}

void WindowPlayer::begin(pc::Picos target, bool paused) {
  // The run that played stops at once: its sound fades, its frames no longer reach the window.
  if (current_.run) {
    current_.run->abandon();
    retiring_.push_back(std::move(current_));
  }
  live_ = nullptr;
  if (audio_) audio_->detach();

  Slot slot;
  slot.id = ++nextId_;
  slot.frames = std::make_unique<FrameExchange>();
  slot.run = std::make_unique<watch::ShowRun>(options_, target, paused);
  watch::ShowRun& run = *slot.run;
  // The start-up lines at the first run and at each pass of a loop: a seek or a restart prints nothing.
  run.printStartUp = freshPass_;
  freshPass_ = false;
  FrameExchange& frames = *slot.frames;
  const std::uint64_t id = slot.id;
  run.onHeld = [this, id, &frames](watch::ShowRun& r, std::uint64_t frame) { held(r, frame, id, frames); };
  run.goLive = [this, id, &frames](watch::ShowRun& r, const VirtualTime::Position& from) { goLive(r, from, id, frames); };
  run.consoleOut = [this](std::string_view text) { console(text, nullptr); };
  run.onEnd = [this, id](watch::ShowRun&, int status) { runEnded(id, status); };
  current_ = std::move(slot);
  paused_ = paused;
  seeking_ = target > 0 || paused;
  target_ = target;
  run.start();
}

void WindowPlayer::held(watch::ShowRun& run, std::uint64_t frame, std::uint64_t id, FrameExchange& frames) {
  Frame& f = frames.back();
  captureScreen(run.machine().vga, f);
  f.number = frame;
  f.run = id;
  f.show = watch::readShow(run.demo());
  captureStudyOf(f, run.demo(), run.machine(), frame);
  frames.publish();
  std::lock_guard lock(mutex_);
  if (id == current_.id) seeking_ = false;
}

void WindowPlayer::goLive(watch::ShowRun& run, const VirtualTime::Position& from, std::uint64_t id,
                          FrameExchange& frames) {
  if (run.abandoned()) throw watch::RunAbandoned{};
  pc::Machine& machine = run.machine();
  auto live = std::make_unique<Live>();
  Live* const raw = live.get();
  live->standIns = serializeSoundDevices(machine, live->soundLock);
  live->time = std::make_unique<RealtimeTime>(machine, live->clock, audio_ ? &live->ring : nullptr, frames);
  live->time->abandonWhen(&run.abandonedFlag());
  Demo& demo = run.demo();
  TimerThread& timer = live->time->timer();
  live->time->program().annotate = [this, &timer, &demo, &machine, raw, id](Frame& f) {
    f.run = id;
    // The music's position is the interrupt's to write: read it with interrupts held off.
    timer.whileInterruptsHeld([&] {
      f.show = watch::readShow(demo);
      if (studyWanted_.load(std::memory_order_relaxed)) {
        std::lock_guard sound(raw->soundLock);  // the card's voices, which the timer thread plays
        captureStudyOf(f, demo, machine, f.number);
      } else {
        f.study.reset();
      }
    });
  };
  const bool midShow = from.now > 0;
  if (midShow) {
    live->time->timer().resumeAt(from.nextInterrupt, from.audioFrames);
    live->time->program().resumeAt(from.nextRetrace, from.now + pc::VgaTiming::retracePicos() / 2);
  }
  run.consoleOut = [this, raw](std::string_view text) { console(text, raw); };
  run.attach(std::move(live));
  machine.setTimeSource(raw->time.get());
  if (midShow) raw->time->program().capture();  // the frame just reached shows at once

  const std::int64_t now = systemNanos();
  // The device's frame 0 is the sound from where the fast-forward left the
  // cards (a little before the frame's instant; the clock's lead, several
  // milliseconds, puts the timeline past it). Without a device the timeline
  // simply goes on from the frame's instant.
  pc::Picos origin = 0;
  if (midShow) origin = audio_ ? raw->clock.framesToPicos(from.audioFrames) : from.now;
  raw->clock.start(now, origin);
  {
    std::lock_guard lock(mutex_);
    if (id != current_.id) throw watch::RunAbandoned{};
    live_ = raw;
    seeking_ = false;
    paused_ = false;
    if (audio_) audio_->attach(&raw->ring, &raw->clock, now);
  }
  raw->time->timer().start();
}

void WindowPlayer::captureStudyOf(Frame& f, const Demo& demo, const pc::Machine& machine, std::uint64_t frame) const {
  // A fresh record when the window still holds the last one.
  if (!f.study || f.study.use_count() > 1) f.study = std::make_shared<watch::StudyFrame>();
  watch::captureStudy(demo, machine, map_, frame, *f.study);
}

void WindowPlayer::console(std::string_view text, Live* live) {
  // A looping show starts again after its end line instead of printing it,
  // and prints it only when the user ends the show.
  if (options_.loop) {
    if (text == kEndLine && !userQuit_.load()) return;
    if (text == kAbortLine) text = kEndLine;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  if (live) live->time->program().capture();  // the text screen shows the line as it is printed
}

void WindowPlayer::runEnded(std::uint64_t id, int status) {
  demoCpuSeconds_.store(threadCpuSeconds());
  {
    std::lock_guard lock(mutex_);
    if (id != current_.id) return;
    if (options_.loop && !userQuit_.load()) {
      passOver_ = true;
    } else {
      ended_ = true;
      status_ = status;
    }
  }
  if (wake_) wake_();
}

void WindowPlayer::pause() {
  std::lock_guard lock(mutex_);
  if (live_) {
    // Held at the frame shown, exactly as the headless host has it.
    begin(shownGraphics_ ? map_.frameInstant(shownFrame_) : 0, true);
    if (!shownGraphics_) seeking_ = true;
  } else if (current_.run) {
    current_.run->setHold(true);
    paused_ = true;
  }
}

void WindowPlayer::resume() {
  std::lock_guard lock(mutex_);
  if (current_.run && !live_) current_.run->setHold(false);
  paused_ = false;
}

void WindowPlayer::stepFrame() {
  std::lock_guard lock(mutex_);
  if (current_.run && !live_) current_.run->step();
}

void WindowPlayer::saveScreenshot() {
  if (!shownGraphics_) {
    std::fprintf(stderr, "retrace: no picture to save yet (the text screen is showing)\n");
    return;
  }
  char name[48];
  std::snprintf(name, sizeof name, "retrace-%07.3f.png", watch::toSeconds(map_.frameInstant(shownFrame_)));
  // The same picture file as --frames writes for this frame.
  const std::vector<std::uint8_t> png =
      encodeIndexedPng(shownPicture_.pixels.data(), shownPicture_.dac.data(), kGraphicsWidth, kGraphicsHeight);
  OutputFile file;
  Result saved = png.empty() ? Result::failure(std::string("cannot encode ") + name) : file.open(name);
  if (saved) {
    file.write(png.data(), png.size());
    saved = file.commit();
  }
  if (!saved) {
    std::fprintf(stderr, "retrace: %s\n", saved.message().c_str());
    return;
  }
  std::printf("%s frame %llu\n", name, static_cast<unsigned long long>(shownFrame_));
  std::fflush(stdout);
}

void WindowPlayer::quit() {
  userQuit_.store(true);
  std::lock_guard lock(mutex_);
  if (live_) {
    live_->time->keys().requestQuit();
  } else if (current_.run) {
    current_.run->quit();
  }
}

const Frame* WindowPlayer::takeNewest() {
  FrameExchange* frames;
  {
    std::lock_guard lock(mutex_);
    frames = current_.frames.get();
  }
  const Frame* f = frames ? frames->takeNewest() : nullptr;
  if (!f) return nullptr;
  // A copy of our own: the run and its frames may go at the next seek, the window keeps drawing this.
  shownPicture_ = *f;
  std::lock_guard lock(mutex_);
  shownGraphics_ = f->kind == FrameKind::Graphics;
  if (shownGraphics_) shownFrame_ = f->number;
  return &shownPicture_;
}

void WindowPlayer::tend() {
  std::vector<Slot> finished;
  {
    std::lock_guard lock(mutex_);
    if (passOver_) {
      passOver_ = false;
      freshPass_ = true;
      begin(0, false);
    }
    for (auto it = retiring_.begin(); it != retiring_.end();) {
      if (it->run->finished()) {
        finished.push_back(std::move(*it));
        it = retiring_.erase(it);
      } else {
        ++it;
      }
    }
  }
  finished.clear();  // outside the lock: joining and freeing take a moment
}

bool WindowPlayer::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

int WindowPlayer::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void WindowPlayer::stopLive() {
  watch::ShowRun* run;
  Live* live;
  {
    std::lock_guard lock(mutex_);
    run = current_.run.get();
    live = live_;
  }
  if (!run) return;
  while (!run->finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (live) live->time->timer().stop();
}

RealtimeTime* WindowPlayer::liveTime() const {
  std::lock_guard lock(mutex_);
  return live_ ? live_->time.get() : nullptr;
}

StreamClock* WindowPlayer::liveClock() const {
  std::lock_guard lock(mutex_);
  return live_ ? &live_->clock : nullptr;
}

}  // namespace retrace::realtime
