// The window's side of the watch controls. The show runs on the shared pacing
// model (run/paced_show.h) on a thread of its own: in virtual time, exactly
// as the headless host runs it, paced by the listener's clock (the sound
// device's, or a steady clock). Every frame the window shows is the frame of
// the captured show with its number, and the sound is the captured sound. A
// seek ends the run at its next retrace and starts a fresh one; there is one
// run, one machine at a time.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "frontends/window/presentation.h"
#include "frontends/window/timing/listener_clock.h"
#include "run/options.h"
#include "run/paced_show.h"
#include "run/play_head.h"
#include "run/show_map.h"
#include "run/timeline.h"
#include "watch/controls.h"

namespace retrace::realtime {

class WindowPlayer final : public watch::Player, private run::PaceHost {
 public:
  // The sound is mixed the clock's lead ahead of what it has heard.
  // Seeks resume from the timeline's snapshots; the show's thread is the only one to use it.
  WindowPlayer(const Options& options, run::Timeline& timeline, ListenerClock& clock);
  ~WindowPlayer() override;  // ends the run and its thread
  WindowPlayer(const WindowPlayer&) = delete;
  WindowPlayer& operator=(const WindowPlayer&) = delete;

  // Starts the show's thread at `target`.
  void begin(pc::Picos target);
  // Ends the run and the show's thread.
  void stop();

  // watch::Player, on the window's thread.
  watch::Shown shown() const override;
  void startAt(pc::Picos target, bool paused) override;
  void pause() override;
  void resume() override;
  void stepFrame() override;
  void saveScreenshot() override;
  void quit() override;
  // The shuttle through the timeline's snapshots: 2 and 4 forward, -1, -2
  // and -4 backward, silent; 1 and 0 play or pause on from the frame reached.
  void setSpeed(int speed) override;
  bool shuttles() const override { return true; }

  // The window's thread: the frame for the clock as it is now, if it is not
  // the one taken last. It stays as it is until the next call.
  const Frame* takeNewest();
  // The show has ended and its end has been heard, or ESC ended it.
  bool ended() const;
  int status() const;
  // Whether the frames queued from now on carry the scene's buffers for the study panels.
  void wantStudy(bool wanted) { studyWanted_.store(wanted); }
  // What the window's title says: the show time and the scene.
  std::string title() const;

  // Text on standard output, from any thread: the program's lines and ours,
  // each of ours (and, with ownLine, the text) starting on a line of its own.
  void print(std::string_view text, bool ownLine = false);
  void printLine(const std::string& line);

  // For the timing report.
  double programCpuSeconds() const { return programCpuSeconds_.load(); }
  std::uint64_t runs() const { return runs_.load(); }
  // From the quit request to ESC at the machine's keyboard, or -1.
  double escapeLatencyMs() const;

 private:
  // The pacing's host, on the show's thread.
  pc::Picos heard() override;
  pc::Picos lead() override { return clock_.lead(); }
  bool standing() override;
  double wallMs() override;
  void wait(double ms) override;
  bool interrupted() override { return seekPending_.load() || stopping_.load(); }
  void deliverKeys(pc::Machine& machine) override;
  bool unpaced() override { return quitting_.load(); }
  void restartAt(pc::Picos anchor) override;
  void release() override;
  void frame(std::uint64_t number, pc::Picos instant, pc::Machine& machine, Demo& demo) override;
  void sound(std::uint64_t start, const std::int16_t* stereo, std::size_t frames) override;
  void console(std::string_view text, bool onTheWay) override;
  void ended(pc::Picos end, std::uint64_t endSample, int status) override;

  void loop(pc::Picos target);
  // The shuttle's loop: the frame due at each turn, until a seek or a speed of 1 or 0.
  void runShuttle();
  // A picture of the screen as it stands, for the window at `instant`.
  void queueFrame(const pc::Vga& vga, pc::Picos instant, std::uint64_t number, const Demo* demo,
                  const pc::Machine* machine = nullptr);
  void poke();

  static constexpr unsigned kQueued = 12;
  struct Queued {
    Frame frame;
    pc::Picos instant = 0;
    bool used = false;
  };
  void captureStudyOf(Frame& f, const Demo& demo, const pc::Machine& machine, std::uint64_t frame) const;

  const Options options_;
  run::Timeline& timeline_;
  const watch::ShowMap map_;
  ListenerClock& clock_;
  run::PacedShow paced_;
  std::thread thread_;

  // Between the window's thread and the show's.
  mutable std::mutex mutex_;
  std::condition_variable poked_;
  bool poke_ = false;
  std::atomic<bool> seekPending_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> quitWanted_{false};
  std::atomic<bool> quitting_{false};
  std::atomic<bool> userQuit_{false};
  std::atomic<bool> studyWanted_{false};
  std::atomic<std::int64_t> quitNanos_{0}, escapeNanos_{0};
  pc::Picos seekTarget_ = 0;
  pc::Picos runTarget_ = 0;
  bool anchored_ = false;
  bool paused_ = false;
  bool programEnded_ = false;
  pc::Picos endInstant_ = 0;
  int status_ = 0;
  std::array<Queued, kQueued> queue_;
  unsigned nextQueued_ = 0;
  std::uint64_t queuedSerial_ = 0;
  bool freshPass_ = true;  // the run is a pass from power-on: it prints the show's lines
  std::atomic<bool> shuttling_{false};
  int shuttleSpeed_ = 0;
  std::uint64_t shuttleFrom_ = 0;  // the frame shown when the shuttle set off
  std::atomic<double> programCpuSeconds_{0};
  std::atomic<std::uint64_t> runs_{0};

  // Standard output.
  std::mutex outMutex_;
  bool atLineStart_ = true;

  // What the window shows (the window's thread writes, shown() reads).
  std::uint64_t shownSerial_ = ~0ull;
  std::uint64_t shownFrame_ = 0;
  bool shownGraphics_ = false;
  Frame shownPicture_;
  // A seek has landed once the window has shown a frame of the run it
  // started: the first frame queued by that run has serial runFirstSerial_
  // (none while the run has not begun). Until then the controls count keys
  // from the seek's target, not from the frame still on screen.
  std::uint64_t runFirstSerial_ = 0;
  bool landedShown_ = true;
};

}  // namespace retrace::realtime
