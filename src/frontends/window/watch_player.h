// The window's side of the watch controls. The show runs as a ShowRun (a
// fresh demo on a fresh machine, fast-forwarded in virtual time to where it
// should begin); when it goes live, its machine is handed to a realtime time
// source of its own, on the same timeline, with its own clock and sound
// ring, and the sound device plays that ring. A seek, a pause or a restart
// abandons the run (its thread unwinds the demo; its timer thread and sound
// go with it once it has ended) and starts another. Only the run that is
// current reaches the window: its frames, its sound, its console lines.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "run/options.h"
#include "frontends/window/sound/audio_output.h"
#include "frontends/window/presentation.h"
#include "frontends/window/timing/realtime_time.h"
#include "watch/controls.h"
#include "run/show_map.h"
#include "run/show_run.h"

namespace retrace::realtime {

class WindowPlayer final : public watch::Player {
 public:
  // audio may be null (the show runs silent at the same pace). wake() is
  // called from any thread when the window should look again (a run ended).
  WindowPlayer(const Options& options, const watch::ShowMap& map, AudioOutput* audio, std::function<void()> wake);
  ~WindowPlayer() override;

  // watch::Player, on the window's thread.
  watch::Shown shown() const override;
  void startAt(pc::Picos target, bool paused) override;
  void pause() override;
  void resume() override;
  void stepFrame() override;
  void saveScreenshot() override;
  void quit() override;

  // The window's thread.
  void requestQuit() { quit(); }  // window closed, Ctrl-C, SIGTERM: as ESC
  // The newest frame of the current run, if it has a new one. It stays as
  // it is until the next call, whatever becomes of the run.
  const Frame* takeNewest();
  // After the events: starts the next pass of a looping show, frees the runs that have ended.
  void tend();
  bool ended() const;
  int status() const;

  // The show has ended: waits for its last run's thread and stops that run's timer thread.
  void stopLive();
  // The CPU time of the last run's program thread, once it has ended.
  double demoCpuSeconds() const { return demoCpuSeconds_.load(); }
  // The timing of the current run once it went live (null before), for the end-of-run report.
  RealtimeTime* liveTime() const;
  StreamClock* liveClock() const;

 private:
  struct Live;
  struct Slot {
    std::uint64_t id = 0;
    std::unique_ptr<FrameExchange> frames;
    std::unique_ptr<watch::ShowRun> run;  // goes first: its threads use the frames
  };
  bool freshPass_ = true;  // the next run is the show's first, or a loop's next pass
  void begin(pc::Picos target, bool paused);
  void goLive(watch::ShowRun& run, const VirtualTime::Position& from, std::uint64_t id, FrameExchange& frames);
  void held(watch::ShowRun& run, std::uint64_t frame, std::uint64_t id, FrameExchange& frames);
  void console(std::string_view text, Live* live);
  void runEnded(std::uint64_t id, int status);

  const Options options_;
  const watch::ShowMap map_;
  AudioOutput* audio_;
  std::function<void()> wake_;

  mutable std::mutex mutex_;
  Slot current_;
  std::vector<Slot> retiring_;
  std::uint64_t nextId_ = 0;
  Live* live_ = nullptr;  // the current run's, once it went live
  bool paused_ = false;
  bool seeking_ = false;
  pc::Picos target_ = 0;
  bool ended_ = false;
  bool passOver_ = false;  // a looping show's pass ended: the next one starts
  int status_ = 0;
  std::atomic<bool> userQuit_{false};
  std::atomic<double> demoCpuSeconds_{0};

  // What the window shows (the window's thread only).
  std::uint64_t shownFrame_ = 0;
  bool shownGraphics_ = false;
  Frame shownPicture_;
};

}  // namespace retrace::realtime
