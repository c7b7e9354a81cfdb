// Time for the realtime host: the virtual PC follows the timeline of a
// StreamClock. The timing thread delivers the timer interrupts and makes the
// sound (TimerThread); the program's thread sleeps in its polls and captures
// the picture at every retrace start (ProgramPacing); the keyboard port
// holds the keys the window hands over (KeyPort). This is the machine's time
// source and sends each of its calls to the part whose thread made it.
#pragma once

#include <atomic>

#include "pc/machine.h"
#include "frontends/window/sound/audio_ring.h"
#include "frontends/window/key_port.h"
#include "frontends/window/presentation.h"
#include "frontends/window/timing/program_pacing.h"
#include "frontends/window/timing/stream_clock.h"
#include "frontends/window/timing/timer_thread.h"

namespace retrace::realtime {

class RealtimeTime final : public pc::TimeSource {
 public:
  // ring may be null (no audio device: the sound is rendered and dropped).
  RealtimeTime(pc::Machine& machine, StreamClock& clock, AudioRing* ring, FrameExchange& frames)
      : clock_(clock), timer_(machine, clock, ring), program_(machine.vga, clock, frames), keys_(machine.keyboard) {}

  pc::Picos now() override;
  void afterPortRead(std::uint16_t port) override;
  void interruptFlagChanged(bool enabled) override;
  void timerProgrammed() override { timer_.timerProgrammed(); }
  void displayModeChanged() override;

  // Once *flag is set, the program's next port read unwinds its demo (by
  // watch::RunAbandoned): a watching host no longer wants this run.
  void abandonWhen(const std::atomic<bool>* flag) { abandoned_ = flag; }

  TimerThread& timer() { return timer_; }
  ProgramPacing& program() { return program_; }
  KeyPort& keys() { return keys_; }

 private:
  StreamClock& clock_;
  TimerThread timer_;
  ProgramPacing program_;
  KeyPort keys_;
  const std::atomic<bool>* abandoned_ = nullptr;
};

}  // namespace retrace::realtime
