// Time for tests and benchmarks of the scenes: it passes only when the program
// polls the VGA status, and then jumps straight to the status bit's next
// change, so a retrace wait returns at once. The clock moves only when the
// caller moves it.
#pragma once

#include <cstdint>
#include <functional>

#include "pc/machine.h"

namespace retrace {

class RetraceJumpTime final : public pc::TimeSource {
 public:
  explicit RetraceJumpTime(pc::Machine& machine) : machine_(machine) {}
  pc::Picos now() override { return now_; }
  void afterPortRead(std::uint16_t port) override {
    if (port != 0x3DA) return;
    const bool wasInRetrace = machine_.vga.inRetrace(now_);
    now_ = machine_.vga.nextStatusChange(now_);
    if (wasInRetrace && onRetraceEnd) onRetraceEnd();
  }
  std::function<void()> onRetraceEnd;  // once per completed retrace wait

 private:
  pc::Machine& machine_;
  pc::Picos now_ = 0;
};

}  // namespace retrace
