// The web page's host: the headless host's virtual time, paced by the page's
// audio clock. The program runs in virtual time as in the headless host (timer
// interrupts at their exact instants, the sound rendered between them), but
// before virtual time may pass a retrace start it waits until the audio clock,
// plus the lead the sound is mixed ahead by, has reached that instant. The
// wait is where the program hands the browser its turn (an asyncify
// suspension), so it keeps its blocking structure.
//
// What virtual time produces ahead of the clock is queued: each frame with its
// instant (the page shows the newest frame the clock has reached), and the
// sound with its position (the audio worklet plays each sample at its own).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/demo.h"
#include "pc/machine.h"
#include "run/play_head.h"
#include "run/session.h"
#include "run/timeline.h"
#include "run/virtual_time.h"
#include "watch/controls.h"
#include "watch/overlay.h"
#include "watch/study.h"

namespace retrace::web {

// The sound is mixed this far ahead of what is heard.
// The sound is mixed kLead ahead of what is heard when a run starts, so that
// a seek lands at once; while the run plays on, the lead grows (by half the
// time heard) to kMaxLead, which carries a slow machine over the stretches
// that take it longer than they last. The frame ring holds more than kMaxLead.
inline constexpr pc::Picos kLead = 100'000'000'000;     // 100 ms
inline constexpr pc::Picos kMaxLead = 700'000'000'000;  // 700 ms

// The interface to the page. The page's script implements it (page.cpp); the
// pacing logic only sees this.
class PageClock {
 public:
  virtual ~PageClock() = default;
  // Show time the listener is at, in picoseconds (frozen while paused or held).
  virtual pc::Picos clock() = 0;
  // The page is hidden (the clock stands while it is).
  virtual bool hidden() = 0;
  // Pause or resume: the clock stops or goes on.
  virtual void pausedChanged(bool paused) = 0;
  // While paused: the clock one frame on, that frame's sound not played.
  virtual void stepFrame() = 0;
  virtual void saveScreenshot(pc::Picos instant) = 0;
  // Milliseconds of the page's own steady clock.
  virtual double wallMs() = 0;
  // The sound from show frame `start` on, 16-bit stereo at VirtualTime::kAudioRate.
  virtual void playSound(std::uint64_t start, const std::int16_t* stereo, std::size_t frames) = 0;
  // A fresh run begins at `target`: drop queued sound, hold the clock there.
  virtual void restartAt(pc::Picos target) = 0;
  // The run has queued its lead from the target on: let the clock go.
  virtual void release() = 0;
  // The program has ended; its sound ends at show frame `end`.
  virtual void ended(std::uint64_t end) = 0;
};

// Hands the browser its turn for about this long: the one suspension point.
// A plain function (not a virtual one), so that asyncify sees the direct
// calls that lead to it.
void suspendFor(double ms);

// Thrown from the pacing wait to abandon the running show for a seek.
struct SeekRequested {};

struct FrameSlot {
  std::uint64_t frame = ~0ull;
  pc::Picos instant = 0;
  watch::ShowReadings readings;  // the demo's clock and the music's position at this frame
  std::array<std::uint8_t, 320 * 200 * 4> rgba{};
  // What the study panels show of it (the scene's buffers only while the panels are shown).
  std::shared_ptr<watch::StudyFrame> study = std::make_shared<watch::StudyFrame>();
};

class PageShow;

// The time source of one run: the headless host's, with the pacing wait.
class PacedTime final : public pc::TimeSource {
 public:
  PacedTime(pc::Machine& machine, PageShow& show, VirtualTime& inner) : machine_(machine), show_(show), inner(inner) {}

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
  PageShow& show_;

 public:
  VirtualTime& inner;
};

// One run of the show from a target instant on: on a fresh session from
// power-on, or on a timeline's session from its last snapshot before the target.
struct Run {
  Run(PageShow& show, pc::Picos target);
  Run(PageShow& show, pc::Picos target, run::Session& session);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  pc::Picos target;
  std::unique_ptr<run::Session> own;
  run::Session& session;
  pc::Machine& machine;
  PacedTime time;
  Demo& demo;
};

// The page's show: runs one after another (a seek starts a fresh one), the
// queues, and the player the watch controls drive.
class PageShow final : public watch::Player {
 public:
  static constexpr unsigned kSlots = 56;

  explicit PageShow(PageClock& clock) : clock_(clock) {}
  // Seeks through the timeline's snapshots (set before runForever): each run
  // resumes from the last snapshot before its target instead of replaying
  // the show from power-on. The timeline's start-up text is the console's
  // first lines, shown once.
  void useTimeline(run::Timeline* timeline);

  // Runs the show, and a fresh one at every seek; never returns.
  [[noreturn]] void runForever();

  // The watch controls' player.
  watch::Shown shown() const override;
  void startAt(pc::Picos target, bool paused) override;
  void pause() override;
  void resume() override;
  void stepFrame() override { clock_.stepFrame(); }
  void saveScreenshot() override { clock_.saveScreenshot(shown().instant); }
  void quit() override;
  // With a timeline: fast forward (2, 4) and backward play (-1, -2, -4) show
  // the frames through its snapshots, silent; 1 and 0 play or pause on from
  // the frame the shuttle reached.
  void setSpeed(int speed) override;
  bool shuttles() const override { return timeline_ != nullptr; }

  bool paused() const { return paused_; }
  // The newest frame at or before instant t, or null.
  const FrameSlot* frameAt(pc::Picos t) const;
  const std::string& console() const { return console_; }
  bool ended() const { return ended_; }

  // From the run's time source.
  void pace(pc::Picos retraceAt);

  // The show's map (for the study panels' timeline), and whether the frames
  // captured from now on carry the scene's buffers.
  watch::ShowMap map;
  bool studyBuffers = false;

 private:
  void runOnce(pc::Picos target);
  void captureFrame(std::uint64_t frame);
  void capture(const pc::Machine& machine, const Demo& demo, std::uint64_t frame, pc::Picos instant);
  // The shuttle's loop: the frame due at each turn, until a seek or a speed of 1 or 0.
  void runShuttle();
  void sendSound();

  PageClock& clock_;
  run::Timeline* timeline_ = nullptr;
  std::unique_ptr<Run> run_;
  std::array<std::unique_ptr<FrameSlot>, kSlots> slots_{};
  unsigned nextSlot_ = 0;
  std::vector<std::uint8_t> rgb_;
  std::vector<std::int16_t> sound_;   // rendered, not yet handed to the page
  std::uint64_t soundStart_ = 0;      // show frame of sound_'s first sample
  bool released_ = false;
  bool anchored_ = false;             // the first frame at or after the target is reached
  pc::Picos anchor_ = 0;              // its instant: sound and clock start there
  bool paused_ = false;
  bool seekPending_ = false;
  bool shuttling_ = false;
  int shuttleSpeed_ = 0;
  std::uint64_t shuttleFrom_ = 0;  // the frame shown when the shuttle set off
  bool shuttleChanged_ = false;  // the speed changed: the play head sets off again from the frame shown
  pc::Picos seekTarget_ = 0;
  std::string console_;
  bool ended_ = false;
  double lastYieldMs_ = 0;
};

}  // namespace retrace::web
