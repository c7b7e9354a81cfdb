// A demo for the light, tunnel and twin scenes: retrace waits return at once
// (time jumps to the next change of the retrace bit), the clock moves only when
// a test sets it, and the console text is kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/demo.h"
#include "host/headless/retrace_jump_time.h"
#include "host/pc/machine.h"

namespace retrace::scenes_one {


struct Rig {
  explicit Rig(std::uint32_t screenPitch = 320) : screen(screenPitch * 200, 0) {
    machine.setTimeSource(&time);
    machine.consoleOut = [this](std::string_view text) { console += text; };
    demo.backBuffer = backBuffer.data();
    demo.display.screen = {screen.data(), screenPitch};
  }
  void setTicks(std::uint32_t t) { demo.clock.ticks.store(t); }

  pc::Machine machine;
  RetraceJumpTime time{machine};
  Demo demo{machine};
  std::string console;
  std::vector<std::uint8_t> backBuffer = std::vector<std::uint8_t>(64000, 0);
  std::vector<std::uint8_t> screen;
};

// FNV-1a over a byte range, for comparing large images in one line.
inline std::uint64_t fnv(const std::uint8_t* p, std::size_t n) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

}  // namespace retrace::scenes_one
