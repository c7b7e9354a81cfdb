// One pacing model for every host that shows the show to people as it plays
// (the window, the web page). The show runs in virtual time, exactly as the
// headless host runs it (timer interrupts at their instants, the sound mixed
// between them), so every frame and every sample is the captured show's. The
// one difference: before virtual time may pass a retrace start, the run waits
// until the listener's clock, plus the lead the sound is mixed ahead by, has
// reached that instant. The listener's clock is the host's: the sound
// device's position where there is one, a steady clock otherwise.
//
// A run starts at a target instant. It goes there with no waiting and no
// output, then anchors at the first frame at or after it: the clock stands
// there until the lead has been queued, then the host lets it go. A seek or a
// quit the host has waiting ends the run at its next retrace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/demo.h"
#include "pc/machine.h"
#include "run/options.h"
#include "run/session.h"
#include "run/timeline.h"
#include "run/virtual_time.h"

namespace retrace::run {

// What the pacing asks of its host.
class PaceHost {
 public:
  virtual ~PaceHost() = default;
  // The show instant the listener is at, in picoseconds.
  virtual pc::Picos heard() = 0;
  // The clock stands (paused, a hidden page): the run looks again now and then.
  virtual bool standing() = 0;
  // How far ahead of what is heard the sound is mixed (a host may lengthen it as it goes).
  virtual pc::Picos lead() = 0;
  // Milliseconds of the host's steady clock.
  virtual double wallMs() = 0;
  // Waits about this long (0: just a turn for others); the host may cut it short.
  virtual void wait(double ms) = 0;
  // A seek or a quit is waiting: the run ends at its next retrace.
  virtual bool interrupted() = 0;
  // At every pacing point, on the run's thread: keys taken since the last
  // one reach the machine's keyboard here, at this virtual instant.
  virtual void deliverKeys(pc::Machine&) {}
  // The run goes on to its end without waiting (a quit: ESC has been delivered).
  virtual bool unpaced() { return false; }

  // A fresh run anchors at this instant: drop what was queued, the clock stands here.
  virtual void restartAt(pc::Picos anchor) = 0;
  // The lead is queued: let the clock go.
  virtual void release() = 0;
  // A frame at or after the anchor: the screen stands in the machine's VGA at the frame's instant.
  virtual void frame(std::uint64_t number, pc::Picos instant, pc::Machine& machine, Demo& demo) = 0;
  // Sound from show sample `start` on (16-bit stereo at VirtualTime::kAudioRate),
  // in order and without gaps, in batches: handed over at the pacing points.
  virtual void sound(std::uint64_t start, const std::int16_t* stereo, std::size_t frames) = 0;
  // Text the program prints; `onTheWay` while the run has not reached its
  // target yet (lines the run before has printed already, if any).
  virtual void console(std::string_view text, bool onTheWay) = 0;
  // The program has ended at this instant with this status; its sound ends at sample `endSample`.
  virtual void ended(pc::Picos end, std::uint64_t endSample, int status) = 0;
};

class PacedShow;

// The time source of one run: the session's virtual time, with the pacing wait.
class PacedTime final : public pc::TimeSource {
 public:
  PacedTime(pc::Machine& machine, PacedShow& show, VirtualTime& inner) : machine_(machine), show_(show), inner(inner) {}

  pc::Picos now() override { return inner.now(); }
  void beforePortRead(std::uint16_t port) override;
  void afterPortRead(std::uint16_t port) override;
  void interruptFlagChanged(bool enabled) override { inner.interruptFlagChanged(enabled); }
  void timerProgrammed() override { inner.timerProgrammed(); }
  void displayModeChanged() override { inner.displayModeChanged(); }

 private:
  // The next retrace start, if the graphics mode is on and it lies within `span` of now.
  bool retraceWithin(pc::Picos span, pc::Picos& at);

  pc::Machine& machine_;
  PacedShow& show_;

 public:
  VirtualTime& inner;
};

// One run on a session (a fresh one, or a timeline's), paced: its machine
// has the paced time for its time source while the run lasts.
struct PacedSession {
  PacedSession(PacedShow& show, Session& session);
  ~PacedSession() { session.machine.setTimeSource(&session.time); }
  PacedSession(const PacedSession&) = delete;
  PacedSession& operator=(const PacedSession&) = delete;
  Session& session;
  pc::Machine& machine;
  PacedTime time;
  Demo& demo;
};

class PacedShow {
 public:
  struct Settings {
    double maxBusyMs = 30;       // others get a turn at least this often, even when behind
    double standingPollMs = 20;  // while the clock stands, the run looks again this often
  };

  PacedShow(PaceHost& host, const Options& options, Settings settings)
      : host_(host), options_(options), settings_(settings) {}

  // One run from `target` (0: from power-on, start-up text screen included)
  // to the program's end. Throws pc::RunStop (Interrupted) when the host wants it so.
  // With a timeline the run resumes from its last snapshot before the
  // target, on the timeline's session, instead of from power-on.
  void run(pc::Picos target, Timeline* timeline = nullptr);

  // Lets the last run's session go (a timeline's has its own time source again).
  void close() {
    session_.reset();
    own_.reset();
  }

  // Whether the current run has reached the first frame at or after its target.
  bool anchored() const { return anchored_; }
  pc::Picos anchor() const { return anchor_; }
  const Settings& settings() const { return settings_; }
  // The running session (null between runs), for the host's hooks on the run's thread.
  PacedSession* session() { return session_.get(); }

  // From the run's time source: virtual time is about to pass the retrace start at `retraceAt`.
  void pace(pc::Picos retraceAt);

 private:
  void retrace(std::uint64_t frame);
  void queueSound(const std::int16_t* stereo, std::size_t frames);
  void sendSound();
  void anchorAt(pc::Picos t);

  PaceHost& host_;
  const Options options_;
  const Settings settings_;
  std::unique_ptr<Session> own_;  // a run from power-on has a session of its own
  std::unique_ptr<PacedSession> session_;
  pc::Picos target_ = 0;
  bool anchored_ = false;
  pc::Picos anchor_ = 0;
  std::uint64_t firstSample_ = 0;
  std::vector<std::int16_t> sound_;  // made, not yet handed over
  std::uint64_t soundStart_ = 0;     // show sample of sound_'s first
  bool released_ = false;
  double lastTurnMs_ = 0;
};

}  // namespace retrace::run
