/*
 * Runs one demo on a thread of its own and decides at each retrace whether it runs on, is held,
 * goes live or unwinds. The constructor ties machine, virtual time and demo together; start()
 * launches run(), and the program it runs comes back into atRetrace through onRetrace. Commands
 * from other threads change flags and notify changed_, on which a held run waits. Host callbacks
 * are made with mutex_ released, so they may call the commands themselves.
 */
#include "run/show_run.h"

#include "core/sequence.h"
#include "run/host_setup.h"

namespace retrace::watch {

ShowRun::ShowRun(const Options& options, pc::Picos target, bool hold)
    : machine_(std::make_unique<pc::Machine>()), target_(target), hold_(hold) {
  plugInDevices(*machine_, options);
  time_ = std::make_unique<VirtualTime>(*machine_);
  machine_->setTimeSource(time_.get());
  demo_ = std::make_unique<Demo>(*machine_);
  machine_->consoleOut = [this](std::string_view text) {
    bool counts;
    {
      std::lock_guard lock(mutex_);
      counts = state_ == State::Live || quitting_;
    }
    const bool startUpText = demo_->place.row == 0 && demo_->place.stage == ShowPlace::Preparing;
    if (startUpText && !printStartUp) return;
    if (counts && consoleOut) consoleOut(text);
  };
  time_->onRetrace = [this](std::uint64_t frame) { atRetrace(frame); };
}

ShowRun::~ShowRun() {
  // Must come before the join: a held thread waits with no time limit, and the join would never
  // return.
  abandon();
  if (thread_.joinable()) thread_.join();
  attachment_.reset();  // the live time source's threads stop before the machine goes
}

void ShowRun::start() {
  thread_ = std::thread([this] { run(); });
}

void ShowRun::run() {
  int status = 0;
  bool ended = false;
  try {
    if (target_ == 0 && !hold_) goLiveHere();
    status = runProgram(*demo_);
    ended = true;
  } catch (const RunAbandoned&) {
  }
  {
    std::lock_guard lock(mutex_);
    state_ = State::Ended;
  }
  changed_.notify_all();
  if (ended && !abandoned_.load() && onEnd) onEnd(*this, status);
  // Set last, after onEnd has returned; state() already says Ended while onEnd is still running.
  finished_.store(true);
}

void ShowRun::goLiveHere() {
  {
    std::lock_guard lock(mutex_);
    state_ = State::Live;
  }
  changed_.notify_all();
  // Taken before the hand-off. When a retrace led here, advanceTo returns right after the
  // callback, so virtual time stays at this position.
  const VirtualTime::Position position = time_->position();
  time_->handOff();
  if (goLive) goLive(*this, position);
}

void ShowRun::atRetrace(std::uint64_t frame) {
  if (abandoned_.load()) throw RunAbandoned{};
  {
    std::lock_guard lock(mutex_);
    if (quitting_) return;  // on to the ESC poll, in virtual time
  }
  // Only a clean instant at or after the target will do (never inside an
  // interrupt handler, or while the program holds interrupts off).
  if (time_->now() < target_ || !time_->atCleanPoint()) return;
  std::unique_lock lock(mutex_);
  if (!hold_) {
    // goLiveHere locks mutex_ itself, and the mutex is not recursive.
    lock.unlock();
    goLiveHere();
    return;
  }
  state_ = State::Held;
  stepWanted_ = false;
  lock.unlock();
  changed_.notify_all();
  if (onHeld) onHeld(*this, frame);
  lock.lock();
  changed_.wait(lock, [this] { return stepWanted_ || !hold_ || quitting_ || abandoned_.load(); });
  // Tested first, so abandoning wins over a quit, a step or a release that arrived during the same
  // wait.
  if (abandoned_.load()) throw RunAbandoned{};
  if (quitting_) {
    state_ = State::FastForward;
    return;
  }
  if (stepWanted_) {
    stepWanted_ = false;
    state_ = State::FastForward;  // to the next retrace, held there again
    return;
  }
  lock.unlock();
  goLiveHere();
}

void ShowRun::setHold(bool hold) {
  {
    std::lock_guard lock(mutex_);
    hold_ = hold;
  }
  changed_.notify_all();
}

void ShowRun::step() {
  {
    std::lock_guard lock(mutex_);
    // A step asked for outside a hold is dropped, and two steps before the thread wakes count as
    // one.
    if (state_ == State::Held) stepWanted_ = true;
  }
  changed_.notify_all();
}

void ShowRun::quit() {
  {
    std::lock_guard lock(mutex_);
    quitting_ = true;
  }
  machine_->keyboard.press(1);
  changed_.notify_all();
}

void ShowRun::abandon() {
  abandoned_.store(true);
  {
    std::lock_guard lock(mutex_);  // a held run may be just about to wait
  }
  changed_.notify_all();
}

ShowRun::State ShowRun::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

}  // namespace retrace::watch
