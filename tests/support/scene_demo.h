// A demo for the scene tests and the benchmarks: retrace waits return at once
// (time jumps to the next change of the retrace bit), the clock moves only
// when the caller sets it, the console text is kept, the back buffer comes
// first out of memory as at start-up, and the screen is a plain buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/demo.h"
#include "host/dos.h"
#include "pc/machine.h"
#include "support/retrace_jump_time.h"

namespace retrace::testing {

struct SceneDemo {
  explicit SceneDemo(std::uint32_t screenPitch = 320) : screen(std::size_t{screenPitch} * 200, 0), pitch(screenPitch) {
    machine.setTimeSource(&time);
    machine.consoleOut = [this](std::string_view text) { console += text; };
    demo.backBuffer = allocate(machine, 64000);
    backBuffer = {demo.backBuffer, 64000};
    demo.display.screen = {screen.data(), screenPitch};
  }
  SceneDemo(const SceneDemo&) = delete;
  SceneDemo& operator=(const SceneDemo&) = delete;

  // The context a scene call gets now (screen and back buffer as they stand).
  SceneContext& context() { return current.emplace(sceneContext(demo)); }
  // A scratch block for the scenes that compose in it, as the tunnel's precalculation leaves one.
  std::uint8_t* scratchBlock() {
    if (demo.scratchBlock == nullptr) demo.scratchBlock = allocate(machine, kScratchBlockBytes);
    return demo.scratchBlock;
  }
  void setTicks(std::uint32_t t) { demo.clock.ticks.store(t); }
  std::uint8_t screenAt(std::uint32_t x, std::uint32_t y) const { return screen[y * pitch + x]; }

  pc::Machine machine;
  RetraceJumpTime time{machine};
  Demo demo{machine};
  std::string console;
  std::vector<std::uint8_t> screen;
  std::uint32_t pitch;
  std::span<std::uint8_t> backBuffer;
  std::optional<SceneContext> current;
};

// FNV-1a over a byte range, for comparing large images in one line.
inline std::uint64_t fnv(const std::uint8_t* p, std::size_t n) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

}  // namespace retrace::testing
