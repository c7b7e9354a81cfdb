// A demo for the benchmarks: retrace waits return at once, console text goes
// nowhere, the frame image comes first out of memory as at start-up, and the
// screen is a plain buffer.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/demo.h"
#include "host/dos.h"
#include "host/headless/retrace_jump_time.h"
#include "host/pc/machine.h"

namespace retrace {

struct BenchDemo {
  BenchDemo() {
    machine.setTimeSource(&time);
    machine.consoleOut = [](std::string_view) {};
    demo.backBuffer = allocate(machine, 64000);
    demo.display.screen = {screen.data(), 320};
  }
  pc::Machine machine;
  RetraceJumpTime time{machine};
  Demo demo{machine};
  std::vector<std::uint8_t> screen = std::vector<std::uint8_t>(64000, 0);
};

}  // namespace retrace
