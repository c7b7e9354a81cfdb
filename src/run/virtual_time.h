// Virtual time for the headless host: nothing passes while the program
// computes; a port read costs 1 µs, a retrace-status read that would see the
// same bit as the one before runs time on to the bit's next change (a polling
// loop's wait, without the spinning), and timer interrupts arrive at their
// exact instants.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "pc/machine.h"

namespace retrace {

class VirtualTime final : public pc::TimeSource {
 public:
  static constexpr std::uint32_t kAudioRate = pc::kAudioRate;

  struct Position;
  explicit VirtualTime(pc::Machine& machine) : machine_(machine) {}
  // Takes over a machine that another time source brought to `from`.
  VirtualTime(pc::Machine& machine, const Position& from);

  pc::Picos now() override { return now_; }
  void beforePortRead(std::uint16_t port) override;
  void afterPortRead(std::uint16_t port) override;
  void interruptFlagChanged(bool enabled) override;
  void timerProgrammed() override {
    nextInterrupt_ = 1;
    interruptAt_ = machine_.pit.interruptTime(nextInterrupt_);
  }
  void displayModeChanged() override;

  // Runs virtual time forward to t, delivering what falls due on the way.
  void advanceTo(pc::Picos t);
  // Renders the sound up to the present instant.
  void flushAudio();

  // Called at the start of every retrace while the graphics mode is on, with
  // the frame number (0 at the first retrace after the mode was set).
  std::function<void(std::uint64_t frame)> onRetrace;
  // Receives the sound as it is rendered (16-bit stereo at kAudioRate).
  std::function<void(const std::int16_t* stereo, std::size_t frames)> onAudio;
  // Clear for a run whose sound nobody hears, now or after a hand-off: the
  // sound is then only counted, not mixed. The program never reads back what
  // mixing changes in the card, so the pictures are the same either way.
  bool mixSound = true;
  // With mixSound clear: the sound devices still move on through the time
  // (unmixed where they can), so that they stand as a heard run has them.
  bool advanceUnheard = false;

  std::uint64_t framesShown() const { return framesShown_; }
  std::uint64_t audioFrames() const { return audioFrames_; }

  // Where the machine stands in time, for a time source that takes it over.
  struct Position {
    pc::Picos now = 0;
    std::uint64_t nextInterrupt = 1;  // of the timer, counted from its last programming
    std::uint64_t nextRetrace = 0;    // VGA frame, counted from the last mode set
    std::uint64_t framesShown = 0;    // frame numbers given so far
    std::uint64_t audioFrames = 0;    // sound rendered so far, at kAudioRate
  };
  Position position() const { return {now_, nextInterrupt_, nextRetrace_, framesShown_, audioFrames_}; }
  // All of this source's state (for a snapshot of a run, and its restoring;
  // the callbacks and mixSound are the owner's wiring and stay).
  struct State {
    pc::Picos now = 0;
    std::uint64_t nextInterrupt = 1;
    bool pending = false;
    int depth = 0;
    int lastRetraceBit = -1;
    bool handedOff = false;
    bool graphics = false;
    std::uint64_t nextRetrace = 0;
    std::uint64_t framesShown = 0;
    std::uint64_t audioFrames = 0;
    pc::Picos interruptAt = 0;
    pc::Picos retraceAt = 0;
  };
  State state() const {
    return {now_,      nextInterrupt_, pending_,     depth_,       lastRetraceBit_, handedOff_,
            graphics_, nextRetrace_,   framesShown_, audioFrames_, interruptAt_,    retraceAt_};
  }
  void restoreState(const State& s) {
    now_ = s.now;
    nextInterrupt_ = s.nextInterrupt;
    pending_ = s.pending;
    depth_ = s.depth;
    lastRetraceBit_ = s.lastRetraceBit;
    handedOff_ = s.handedOff;
    graphics_ = s.graphics;
    nextRetrace_ = s.nextRetrace;
    framesShown_ = s.framesShown;
    audioFrames_ = s.audioFrames;
    interruptAt_ = s.interruptAt;
    retraceAt_ = s.retraceAt;
  }

  // Whether this is a clean instant to hand the machine over: no interrupt
  // handler running, interrupts enabled and none waiting.
  bool atCleanPoint() const { return depth_ == 0 && !pending_ && machine_.interruptsEnabled(); }
  // From onRetrace at a clean point: time stops here for this source (the
  // caller gives the machine another one), and it delivers nothing more.
  void handOff() { handedOff_ = true; }

 private:
  void deliver();
  void renderAudioTo(pc::Picos t);
  // The next retrace's instant; never outside the graphics mode.
  pc::Picos nextRetraceAt() const;

  pc::Machine& machine_;
  pc::Picos now_ = 0;
  std::uint64_t nextInterrupt_ = 1;  // index of the next interrupt since the timer was programmed
  bool pending_ = false;             // an interrupt request waiting for the flag
  int depth_ = 0;                    // inside an interrupt handler
  int lastRetraceBit_ = -1;          // what the last status read returned
  bool handedOff_ = false;
  bool graphics_ = false;
  std::uint64_t nextRetrace_ = 0;  // VGA frame index of the next retrace since the mode set
  std::uint64_t framesShown_ = 0;
  std::uint64_t audioFrames_ = 0;
  std::vector<std::int16_t> audioBuffer_;
  // The instants of the next interrupt and the next retrace, kept beside
  // their indices: every port read asks for them, and they change far less often.
  pc::Picos interruptAt_ = machine_.pit.interruptTime(nextInterrupt_);
  pc::Picos retraceAt_ = nextRetraceAt();
};

}  // namespace retrace
