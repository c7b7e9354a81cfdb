#include "frontends/window/watch_player.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "capture/outputs.h"
#include "core/sequence.h"
#include "core/show.h"
#include "frontends/window/system.h"
#include "watch/overlay.h"

namespace retrace::realtime {

namespace {

// The first free name for a picture of the frame at `seconds`: an earlier
// one of the same frame is never overwritten.
std::string screenshotName(double seconds) {
  char base[48];
  std::snprintf(base, sizeof base, "retrace-%07.3f", seconds);
  std::string name = std::string(base) + ".png";
  std::error_code error;
  for (int n = 2; std::filesystem::symlink_status(name, error).type() != std::filesystem::file_type::not_found; ++n) {
    name = std::string(base) + "-" + std::to_string(n) + ".png";
  }
  return name;
}

pc::Picos samplesToPicos(std::uint64_t samples) {
  return static_cast<pc::Picos>(static_cast<unsigned __int128>(samples) * pc::kPicosPerSecond / ListenerClock::kRate);
}

}  // namespace

WindowPlayer::WindowPlayer(const Options& options, run::Timeline& timeline, ListenerClock& clock)
    : options_(options),
      timeline_(timeline),
      map_(timeline.map()),
      clock_(clock),
      paced_(*this, options, run::PacedShow::Settings{30, 5}) {
  for (Queued& q : queue_) q.frame.pixels.resize(static_cast<std::size_t>(kTextWidth) * kTextHeight);
  shownPicture_.pixels.resize(static_cast<std::size_t>(kTextWidth) * kTextHeight);
}

WindowPlayer::~WindowPlayer() { stop(); }

void WindowPlayer::stop() {
  stopping_.store(true);
  poke();
  if (thread_.joinable()) thread_.join();
}

void WindowPlayer::begin(pc::Picos target) {
  {
    std::lock_guard lock(mutex_);
    seekTarget_ = target;
  }
  thread_ = std::thread([this, target] { loop(target); });
}

void WindowPlayer::loop(pc::Picos target) {
  nameThisThread("demo");
  tightenTimerSlack();
  // A pass of the show from power-on shows the start-up text screen and
  // prints its lines; everything else resumes from the timeline's snapshots.
  bool fromPowerOn = target == 0;
  if (!fromPowerOn) print(timeline_.startUpConsole());
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      runTarget_ = target;
      anchored_ = false;
      programEnded_ = false;
    }
    quitting_.store(false);
    runs_.fetch_add(1);
    freshPass_ = fromPowerOn;
    try {
      if (shuttling_.load()) {
        runShuttle();
      } else {
        paced_.run(target, fromPowerOn ? nullptr : &timeline_);
        programCpuSeconds_.store(threadCpuSeconds());
        if (options_.loop && !userQuit_.load()) {
          // The next pass, from power-on.
          target = 0;
          fromPowerOn = true;
          continue;
        }
        std::unique_lock lock(mutex_);
        poked_.wait(lock, [this] { return seekPending_.load() || stopping_.load(); });
      }
    } catch (const pc::RunStop& stop) {
      if (stop.reason != pc::RunStop::Reason::Interrupted) throw;
    }
    std::lock_guard lock(mutex_);
    if (stopping_.load()) break;
    if (seekPending_.load()) {
      target = seekTarget_;
      seekPending_.store(false);
    }
    fromPowerOn = false;
  }
  paced_.close();
  programCpuSeconds_.store(threadCpuSeconds());
}

void WindowPlayer::runShuttle() {
  paced_.close();  // the timeline's session shows the shuttle's frames now
  {
    std::lock_guard lock(mutex_);
    for (Queued& q : queue_) q.used = false;
    anchored_ = true;
  }
  run::PlayHead head;
  std::uint64_t shownFrame = ~0ull;
  int speed = 0;
  std::uint64_t from = 0;
  while (!interrupted()) {
    {
      std::lock_guard lock(mutex_);
      if (!shuttling_.load()) return;
      if (shuttleSpeed_ != speed || shownFrame == ~0ull) {
        speed = shuttleSpeed_;
        from = shownFrame != ~0ull ? shownFrame : shuttleFrom_;
        head.start(from, speed, wallMs(), timeline_.frames() - 1);
      }
    }
    const double now = wallMs();
    const std::uint64_t due = head.frameAt(now);
    if (due != shownFrame && timeline_.showFrame(due)) {
      run::Session& session = timeline_.session();
      const pc::Picos instant = session.time.now();
      clock_.restartAt(instant, systemNanos());  // the clock stands at the frame shown; no sound plays
      queueFrame(session.machine.vga, instant, due, &session.demo, &session.machine);
      shownFrame = due;
    }
    if (head.atEnd(now)) {
      // At an end of the show the shuttle stops there, paused.
      std::lock_guard lock(mutex_);
      shuttling_.store(false);
      paused_ = true;
      clock_.setPaused(true, systemNanos());
      seekTarget_ = map_.frameInstant(shownFrame);
      seekPending_.store(true);
      return;
    }
    std::unique_lock lock(mutex_);
    poked_.wait_for(lock, std::chrono::milliseconds(4), [this] { return poke_ || interrupted(); });
    poke_ = false;
  }
}

void WindowPlayer::setSpeed(int speed) {
  std::unique_lock lock(mutex_);
  if (speed == 0 || speed == 1) {
    if (!shuttling_.load()) {
      lock.unlock();
      watch::Player::setSpeed(speed);
      return;
    }
    // On from the frame the shuttle reached, playing or paused.
    shuttling_.store(false);
    lock.unlock();
    startAt(shownGraphics_ ? map_.frameInstant(shownFrame_) : 0, speed == 0);
    return;
  }
  if (!shuttling_.load()) {
    shuttleFrom_ = shownFrame_;
    seekPending_.store(true);  // the run that plays stops at its next pacing point
  }
  shuttling_.store(true);
  shuttleSpeed_ = speed;
  paused_ = false;
  clock_.setPaused(false, systemNanos());
  lock.unlock();
  poke();
}

void WindowPlayer::poke() {
  {
    std::lock_guard lock(mutex_);
    poke_ = true;
  }
  poked_.notify_all();
}

pc::Picos WindowPlayer::heard() { return clock_.heard(systemNanos()); }

bool WindowPlayer::standing() { return !clock_.running(); }

double WindowPlayer::wallMs() { return static_cast<double>(systemNanos()) / 1e6; }

void WindowPlayer::wait(double ms) {
  if (ms <= 0) return;  // the window has a thread of its own: no turn to give
  std::unique_lock lock(mutex_);
  poked_.wait_for(lock, std::chrono::duration<double, std::milli>(ms),
                  [this] { return poke_ || interrupted() || quitWanted_.load(); });
  poke_ = false;
}

void WindowPlayer::deliverKeys(pc::Machine& machine) {
  if (!quitWanted_.exchange(false)) return;
  machine.keyboard.press(1);  // ESC, at this virtual instant
  escapeNanos_.store(systemNanos());
  quitting_.store(true);
}

void WindowPlayer::restartAt(pc::Picos anchor) {
  {
    std::lock_guard lock(mutex_);
    if (paced_.anchored()) {
      anchored_ = true;
    } else {
      // A fresh run: nothing of the one before stays queued.
      for (Queued& q : queue_) q.used = false;
      anchored_ = false;
      runFirstSerial_ = queuedSerial_ + 1;
    }
  }
  clock_.restartAt(anchor, systemNanos());
}

void WindowPlayer::release() { clock_.release(systemNanos()); }

void WindowPlayer::frame(std::uint64_t number, pc::Picos instant, pc::Machine& machine, Demo& demo) {
  queueFrame(machine.vga, instant, number, &demo, &machine);
}

void WindowPlayer::queueFrame(const pc::Vga& vga, pc::Picos instant, std::uint64_t number, const Demo* demo,
                              const pc::Machine* machine) {
  std::lock_guard lock(mutex_);
  Queued& q = queue_[nextQueued_];
  nextQueued_ = (nextQueued_ + 1) % kQueued;
  captureScreen(vga, q.frame);
  q.frame.number = number;
  q.frame.serial = ++queuedSerial_;
  if (demo) q.frame.show = watch::readShow(*demo);
  if (demo && machine) {
    captureStudyOf(q.frame, *demo, *machine, number);
  } else {
    q.frame.study.reset();
  }
  q.instant = instant;
  q.used = true;
}

void WindowPlayer::captureStudyOf(Frame& f, const Demo& demo, const pc::Machine& machine, std::uint64_t frame) const {
  // A fresh record when the window still holds the last one. The scene's
  // buffers only while the panels are shown: they are the costly part.
  if (!f.study || f.study.use_count() > 1) f.study = std::make_shared<watch::StudyFrame>();
  watch::captureStudy(demo, machine, map_, frame, *f.study, studyWanted_.load(std::memory_order_relaxed));
}

void WindowPlayer::sound(std::uint64_t start, const std::int16_t* stereo, std::size_t frames) {
  clock_.write(start, stereo, frames);
}

void WindowPlayer::console(std::string_view text, bool onTheWay) {
  // The text screen shows the line as it is printed.
  if (run::PacedSession* s = paced_.session(); s && s->machine.vga.mode() != pc::DisplayMode::Graphics320x200) {
    queueFrame(s->machine.vga, s->time.now(), 0, nullptr);
  }
  const bool endLine = text == kEndLine || text == kAbortLine;
  // The show's lines are printed once: by the run the session began with
  // (on its way to --start too), and the closing line by the run that ends
  // it. A looping show starts
  // again after its end line instead of printing it, and prints it only
  // when the user ends the show.
  if (options_.loop && endLine) {
    if (text == kEndLine && !userQuit_.load()) return;
    text = kEndLine;
  }
  if (freshPass_) {
    print(text);
  } else if (endLine && !onTheWay) {
    print(text, true);  // the run's own line break before it was not printed
  }
}

void WindowPlayer::ended(pc::Picos end, std::uint64_t endSample, int status) {
  std::lock_guard lock(mutex_);
  programEnded_ = true;
  // The last sound made may end a little before the program's last instant.
  endInstant_ = std::min(end, samplesToPicos(endSample));
  status_ = status;
  clock_.finish(endSample);
}

void WindowPlayer::print(std::string_view text, bool ownLine) {
  if (text.empty()) return;
  std::lock_guard lock(outMutex_);
  if (ownLine && !atLineStart_) std::fputc('\n', stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  atLineStart_ = text.back() == '\n';
}

void WindowPlayer::printLine(const std::string& line) {
  std::lock_guard lock(outMutex_);
  if (!atLineStart_) std::fputc('\n', stdout);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  atLineStart_ = true;
}

watch::Shown WindowPlayer::shown() const {
  std::lock_guard lock(mutex_);
  watch::Shown s;
  s.frame = shownFrame_;
  s.instant = shownGraphics_ ? map_.frameInstant(shownFrame_) : 0;
  s.paused = paused_;
  s.ended = programEnded_;
  s.seeking = seekPending_.load() || !anchored_ || !landedShown_;
  s.target = seekPending_.load() ? seekTarget_ : runTarget_;
  return s;
}

void WindowPlayer::startAt(pc::Picos target, bool paused) {
  {
    std::lock_guard lock(mutex_);
    shuttling_.store(false);
    seekTarget_ = target;
    seekPending_.store(true);
    runFirstSerial_ = ~0ull;
    landedShown_ = false;
    paused_ = paused;
    clock_.setPaused(paused, systemNanos());
  }
  poke();
}

void WindowPlayer::pause() {
  std::lock_guard lock(mutex_);
  paused_ = true;
  clock_.setPaused(true, systemNanos());
}

void WindowPlayer::resume() {
  {
    std::lock_guard lock(mutex_);
    paused_ = false;
    clock_.setPaused(false, systemNanos());
  }
  poke();
}

void WindowPlayer::stepFrame() {
  {
    std::lock_guard lock(mutex_);
    if (!paused_) return;
    // The first frame after the clock: steps taken before a picture was drawn still add up.
    const pc::Picos heard = clock_.heard(systemNanos());
    const pc::Picos period = pc::VgaTiming::framePicos();
    std::uint64_t n = heard > map_.frameOrigin ? static_cast<std::uint64_t>((heard - map_.frameOrigin) / period) : 0;
    while (n > 0 && map_.frameInstant(n - 1) > heard) --n;
    while (map_.frameInstant(n) <= heard) ++n;
    clock_.standAt(map_.frameInstant(n));
  }
  poke();
}

void WindowPlayer::saveScreenshot() {
  if (!shownGraphics_) {
    std::fprintf(stderr, "retrace: no picture to save yet (the text screen is showing)\n");
    return;
  }
  const std::string name = screenshotName(watch::toSeconds(map_.frameInstant(shownFrame_)));
  // The same picture file as --frames writes for this frame.
  const std::vector<std::uint8_t> png =
      encodeIndexedPng(shownPicture_.pixels.data(), shownPicture_.dac.data(), kGraphicsWidth, kGraphicsHeight);
  OutputFile file;
  Result saved = png.empty() ? Result::failure("cannot encode " + name) : file.open(name);
  if (saved) {
    file.write(png.data(), png.size());
    saved = file.commit();
  }
  if (!saved) {
    std::fprintf(stderr, "retrace: %s\n", saved.message().c_str());
    return;
  }
  printLine(name + " frame " + std::to_string(shownFrame_));
}

double WindowPlayer::escapeLatencyMs() const {
  const std::int64_t from = quitNanos_.load(), to = escapeNanos_.load();
  return from != 0 && to >= from ? static_cast<double>(to - from) / 1e6 : -1;
}

void WindowPlayer::quit() {
  if (quitNanos_.load() == 0) quitNanos_.store(systemNanos());
  userQuit_.store(true);
  quitWanted_.store(true);
  poke();
}

const Frame* WindowPlayer::takeNewest() {
  std::lock_guard lock(mutex_);
  const Queued* best = nullptr;
  if (!anchored_) {
    // On its way (the start-up text screen from power-on): the newest there is.
    for (const Queued& q : queue_) {
      if (q.used && (!best || q.frame.serial > best->frame.serial)) best = &q;
    }
  } else {
    const pc::Picos heard = clock_.heard(systemNanos());
    for (const Queued& q : queue_) {
      if (q.used && q.instant <= heard && (!best || q.instant > best->instant)) best = &q;
    }
  }
  if (!best || best->frame.serial == shownSerial_) return nullptr;
  shownPicture_ = best->frame;
  shownSerial_ = best->frame.serial;
  if (shownSerial_ >= runFirstSerial_) landedShown_ = true;
  shownGraphics_ = best->frame.kind == FrameKind::Graphics;
  if (shownGraphics_) shownFrame_ = best->frame.number;
  return &shownPicture_;
}

bool WindowPlayer::ended() const {
  std::lock_guard lock(mutex_);
  if (!programEnded_) return false;
  if (userQuit_.load()) return true;
  if (options_.loop) return false;
  return clock_.heard(systemNanos()) >= endInstant_;
}

int WindowPlayer::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::string WindowPlayer::title() const {
  const watch::Shown s = shown();
  const double seconds = watch::toSeconds(s.instant);
  const auto whole = static_cast<int>(seconds);
  char text[96];
  std::snprintf(text, sizeof text, "retrace %d:%02d %s%s", whole / 60, whole % 60, slotName(map_.slotAt(s.instant)),
                s.paused ? " (paused)" : "");
  return text;
}

}  // namespace retrace::realtime
