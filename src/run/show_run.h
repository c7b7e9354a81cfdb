// One run of the show for a watching host: a fresh demo on a fresh machine,
// on a thread of its own. It begins in virtual time, with no waiting and no
// output, and runs so to the first frame at or after its target instant.
// There it is held (paused: the frame is shown, time stands still, a step
// runs one more frame in virtual time) or it goes live: the host hands the
// machine to its own time source at that very instant, and the show goes on
// as the uninterrupted run would. A run that is no longer wanted is
// abandoned: its thread unwinds the demo and ends, leaving nothing behind.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "core/demo.h"
#include "run/virtual_time.h"
#include "run/options.h"
#include "pc/machine.h"

namespace retrace::watch {

// Thrown on a run's thread to unwind a demo that is no longer watched (time
// sources throw it from a port read once the run is abandoned).
struct RunAbandoned {};

class ShowRun {
 public:
  enum class State : std::uint8_t { FastForward, Held, Live, Ended };

  // target 0 without holding: live from the first instruction on (the
  // start-up text screen included). Otherwise the first frame at or after
  // target is where the run is held or goes live.
  ShowRun(const Options& options, pc::Picos target, bool hold);
  ~ShowRun();  // abandons the run if it still goes, and joins its thread
  ShowRun(const ShowRun&) = delete;
  ShowRun& operator=(const ShowRun&) = delete;

  // Wiring, set before start(); all of them are called on the run's thread.
  // The run reached a held frame (the picture stands in machine().vga).
  std::function<void(ShowRun&, std::uint64_t frame)> onHeld;
  // Going live: install the live time source on machine(), taking over
  // from this position (the instant of the frame just reached).
  std::function<void(ShowRun&, const VirtualTime::Position&)> goLive;
  // Console text once it counts: live, or after quit(). Fast-forwarded start-up lines are dropped.
  std::function<void(std::string_view)> consoleOut;
  // Clear for every run but a host's first: the start-up screen's lines are
  // then not printed again (a seek or a restart prints nothing of its own).
  bool printStartUp = true;
  // The program ended (not called when the run was abandoned).
  std::function<void(ShowRun&, int status)> onEnd;
  void start();

  // What a live time source needs besides the machine (its threads, clock,
  // sound): handed over in goLive, stopped and freed once the run's thread
  // has ended, before the machine goes.
  struct Attachment {
    virtual ~Attachment() = default;
  };
  void attach(std::unique_ptr<Attachment> attachment) { attachment_ = std::move(attachment); }
  // Set once the run is abandoned; a live time source unwinds the demo when it sees it.
  const std::atomic<bool>& abandonedFlag() const { return abandoned_; }

  // Commands, from any thread.
  void setHold(bool hold);  // hold at the next frame reached, or go live from the held one
  void step();              // held: one frame on in virtual time, then held again
  void quit();              // before going live: ESC, and the program ends in virtual time
  void abandon();           // unwind; the thread ends soon (and onEnd is not called)
  bool abandoned() const { return abandoned_.load(); }

  State state() const;
  bool finished() const { return finished_.load(); }  // the thread has returned
  pc::Picos target() const { return target_; }

  pc::Machine& machine() { return *machine_; }
  Demo& demo() { return *demo_; }
  VirtualTime& virtualTime() { return *time_; }

 private:
  void run();
  void atRetrace(std::uint64_t frame);
  void goLiveHere();

  std::unique_ptr<pc::Machine> machine_;
  std::unique_ptr<VirtualTime> time_;
  std::unique_ptr<Demo> demo_;
  std::unique_ptr<Attachment> attachment_;
  const pc::Picos target_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::FastForward;
  bool hold_;
  bool stepWanted_ = false;
  bool quitting_ = false;
  std::atomic<bool> abandoned_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace retrace::watch
