// A demo on a machine whose time jumps straight to the next retrace edge when
// the program polls the VGA status, so retrace waits return at once. The clock
// moves only when a test (or onRetraceEnd) says so.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/demo.h"
#include "host/headless/retrace_jump_time.h"
#include "host/pc/machine.h"

namespace retrace::testing {


struct SceneDemo {
  SceneDemo() {
    machine.setTimeSource(&time);
    machine.consoleOut = [](std::string_view) {};
    demo.backBuffer = backBuffer.data();
    demo.display.screen = {screen.data(), 320};
  }
  std::uint8_t screenAt(std::uint32_t x, std::uint32_t y) const { return screen[y * 320 + x]; }

  pc::Machine machine;
  RetraceJumpTime time{machine};
  Demo demo{machine};
  std::vector<std::uint8_t> backBuffer = std::vector<std::uint8_t>(64000, 0);
  std::vector<std::uint8_t> screen = std::vector<std::uint8_t>(64000, 0);
};

}  // namespace retrace::testing
