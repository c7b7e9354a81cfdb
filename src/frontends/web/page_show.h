// The web page's host: the show on the shared pacing model (run/paced_show.h),
// paced by the page's audio clock. The pacing wait is where the program hands
// the browser its turn (an asyncify suspension), so it keeps its blocking
// structure.
//
// What virtual time produces ahead of the clock is queued: each frame with its
// instant (the page shows the newest frame the clock has reached), and the
// sound with its position (the audio worklet plays each sample at its own).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/demo.h"
#include "pc/machine.h"
#include "run/paced_show.h"
#include "run/play_head.h"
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

struct FrameSlot {
  std::uint64_t frame = ~0ull;
  pc::Picos instant = 0;
  watch::ShowReadings readings;  // the demo's clock and the music's position at this frame
  std::array<std::uint8_t, 320 * 200 * 4> rgba{};
  // What the study panels show of it (the scene's buffers only while the panels are shown).
  std::shared_ptr<watch::StudyFrame> study = std::make_shared<watch::StudyFrame>();
};

// The page's show: runs one after another on the shared pacing model (a seek
// starts a fresh one), the queues, and the player the watch controls drive.
class PageShow final : public watch::Player, private run::PaceHost {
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
  // The pacing's host.
  pc::Picos heard() override { return clock_.clock(); }
  pc::Picos lead() override {
    const pc::Picos heard = clock_.clock(), anchor = paced_.anchor();
    const pc::Picos grown = paced_.anchored() && heard > anchor ? (heard - anchor) / 2 : 0;
    return std::min(kMaxLead, kLead + grown);
  }
  bool standing() override { return paused_ || clock_.hidden(); }
  double wallMs() override { return clock_.wallMs(); }
  void wait(double ms) override { suspendFor(ms); }
  bool interrupted() override { return seekPending_; }
  void deliverKeys(pc::Machine& machine) override;
  bool unpaced() override { return quitting_; }
  void restartAt(pc::Picos anchor) override;
  void release() override { clock_.release(); }
  void frame(std::uint64_t number, pc::Picos instant, pc::Machine& machine, Demo& demo) override;
  void sound(std::uint64_t start, const std::int16_t* stereo, std::size_t frames) override {
    clock_.playSound(start, stereo, frames);
  }
  void console(std::string_view text, bool onTheWay) override {
    if (!onTheWay) console_.append(text);
  }
  void ended(pc::Picos, std::uint64_t endSample, int) override;

  void capture(const pc::Machine& machine, const Demo& demo, std::uint64_t frame, pc::Picos instant);
  // The shuttle's loop: the frame due at each turn, until a seek or a speed of 1 or 0.
  void runShuttle();

  PageClock& clock_;
  run::Timeline* timeline_ = nullptr;
  run::PacedShow paced_{*this, Options{}, run::PacedShow::Settings{30, 5}};
  std::array<std::unique_ptr<FrameSlot>, kSlots> slots_{};
  unsigned nextSlot_ = 0;
  std::vector<std::uint8_t> rgb_;
  bool paused_ = false;
  bool seekPending_ = false;
  bool quitWanted_ = false;  // ESC goes to the machine at its next pacing point
  bool quitting_ = false;    // ...and has: the run goes to its end unpaced
  pc::Picos seekTarget_ = 0;
  pc::Picos runTarget_ = 0;
  std::string console_;
  bool ended_ = false;
  bool shuttling_ = false;
  int shuttleSpeed_ = 0;
  std::uint64_t shuttleFrom_ = 0;  // the frame shown when the shuttle set off
  bool shuttleChanged_ = false;    // the speed changed: the play head sets off again from the frame shown
};

}  // namespace retrace::web
