/*
 * Moves virtual time forward as the program reads ports, and fires retraces, timer interrupts and
 * sound at their instants on the way. advanceTo is the loop that does it, taking the earliest
 * event until the wanted instant is reached. An interrupt handler may read ports and so enter
 * advanceTo again; depth_ keeps a second timer interrupt from being delivered inside the first.
 * After the hand-off the clock stands still.
 */
#include "run/virtual_time.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace retrace {

VirtualTime::VirtualTime(pc::Machine& machine, const Position& from)
    : machine_(machine),
      now_(from.now),
      nextInterrupt_(from.nextInterrupt),
      graphics_(machine.vga.mode() == pc::DisplayMode::Graphics320x200),
      nextRetrace_(from.nextRetrace),
      framesShown_(from.framesShown),
      audioFrames_(from.audioFrames) {}

void VirtualTime::beforePortRead(std::uint16_t port) {
  if (port != 0x3DA || handedOff_) return;
  int bit = machine_.vga.inRetrace(now_) ? 1 : 0;
  // The same answer twice means the program is polling for a change, so time jumps straight to it.
  if (bit == lastRetraceBit_) {
    advanceTo(machine_.vga.nextStatusChange(now_));
    bit = machine_.vga.inRetrace(now_) ? 1 : 0;
  }
  lastRetraceBit_ = bit;
}

void VirtualTime::afterPortRead(std::uint16_t port) {
  if (port != 0x3DA) advanceTo(now_ + pc::kPicosPerMicrosecond);
}

void VirtualTime::interruptFlagChanged(bool enabled) {
  if (handedOff_) return;
  if (enabled && pending_ && depth_ == 0) {
    pending_ = false;
    deliver();
  }
}

void VirtualTime::displayModeChanged() {
  graphics_ = machine_.vga.mode() == pc::DisplayMode::Graphics320x200;
  lastRetraceBit_ = -1;
  // Retraces count from the new mode's origin, while framesShown_ runs on.
  nextRetrace_ = 0;
  retraceAt_ = nextRetraceAt();
}

pc::Picos VirtualTime::nextRetraceAt() const {
  // In other modes the retrace lies at the end of time, so the interrupt comes first.
  return graphics_ ? machine_.vga.retraceStart(nextRetrace_) : std::numeric_limits<pc::Picos>::max();
}

void VirtualTime::deliver() {
  ++depth_;
  machine_.deliverTimerInterrupt();
  --depth_;
}

void VirtualTime::advanceTo(pc::Picos t) {
  if (handedOff_) return;
  for (;;) {
    if (pending_ && depth_ == 0 && machine_.interruptsEnabled()) {
      pending_ = false;
      deliver();
      continue;
    }
    const pc::Picos next = std::min(interruptAt_, retraceAt_);
    if (next > t) break;
    now_ = std::max(now_, next);
    // At a tie the retrace goes before the interrupt.
    if (retraceAt_ <= interruptAt_) {
      // The counters move before the callback, which may throw or hand the machine off.
      ++nextRetrace_;
      retraceAt_ = nextRetraceAt();
      const std::uint64_t frame = framesShown_++;
      if (onRetrace) onRetrace(frame);
      if (handedOff_) return;  // the machine goes on under another time source from this instant
    } else {
      interruptAt_ = machine_.pit.interruptTime(++nextInterrupt_);
      // The sound up to this instant is rendered before the interrupt changes the card.
      renderAudioTo(now_);
      if (depth_ == 0 && machine_.interruptsEnabled()) {
        deliver();
      } else {
        pending_ = true;  // the controller holds one request until the flag is set again
      }
    }
  }
  // A handler's own port reads may have carried time past t already; it must not go back.
  now_ = std::max(now_, t);
}

void VirtualTime::renderAudioTo(pc::Picos t) {
  // Reckoned from the absolute instant, so rounding does not add up over many calls.
  const std::uint64_t due = pc::mulDiv(t, kAudioRate, pc::kPicosPerSecond);
  if (due <= audioFrames_) return;
  if (!mixSound) {
    if (advanceUnheard) machine_.advanceAudio(static_cast<std::size_t>(due - audioFrames_), kAudioRate);
    audioFrames_ = due;
    return;
  }
  const std::size_t frames = static_cast<std::size_t>(due - audioFrames_);
  audioBuffer_.resize(frames * 2);
  machine_.mixAudio(audioBuffer_.data(), frames, kAudioRate);
  audioFrames_ = due;
  if (onAudio) onAudio(audioBuffer_.data(), frames);
}

void VirtualTime::flushAudio() { renderAudioTo(now_); }

}  // namespace retrace
