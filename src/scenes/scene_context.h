// What a scene may use besides its own state record. The core builds it for
// each call; whatever scenes share (the scratch block, the brush canvas, the
// twin pattern, a texture) is passed to the scene's functions by name.
#pragma once

#include <cstdint>

#include "core/demo_clock.h"
#include "gfx/random.h"
#include "host/display.h"

namespace retrace {

// The machine services the scenes call; the core provides them.
class SceneServices {
 public:
  virtual void waitRetrace() = 0;
  virtual void uploadPalette(std::uint8_t first, std::uint32_t count, const std::uint8_t* rgb) = 0;
  // Ends the run with the abort line when ESC is pressed; returns otherwise.
  virtual void pollAbort() = 0;
  // Start-up only: a block of memory (the run stops, naming what, when there
  // is none) and a line of console text.
  virtual std::uint8_t* allocate(std::uint32_t bytes, const char* what) = 0;
  virtual void print(const char* text) = 0;
  // The top of a frame loop, where a run can be taken and resumed (the core's
  // business; nothing by default).
  virtual void framePoint() {}

 protected:
  ~SceneServices() = default;
};

struct SceneContext {
  DemoClock& clock;          // read for the animation; a few scenes' rules restart a count
  RandomGenerator& random;   // the one sequence every picture and jitter draws from
  Screen screen;             // set with the display mode; empty during the precalculations
  std::uint8_t* backBuffer;  // 320x200, cleared before every scene
  SceneServices& services;
};

// Waits for the retrace, then copies the 312x156 image (pitch bytes a row) into the scene window.
void presentWindow(SceneContext& context, const std::uint8_t* image, std::uint32_t pitch);

}  // namespace retrace
