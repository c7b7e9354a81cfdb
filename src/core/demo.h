// One demo instance: every record of the program's state, with its load
// values, owned here. A fresh Demo on a fresh Machine is a fresh run. Each
// scene sees only its own record, a SceneContext and the shared blocks the
// core hands it by name.
#pragma once

#include <cstdint>
#include <functional>

#include "core/clock.h"
#include "core/drivers.h"
#include "core/fades.h"
#include "core/opening.h"
#include "core/services.h"
#include "gfx/lines.h"
#include "gfx/random.h"
#include "host/display.h"
#include "music/music.h"
#include "pc/machine.h"
#include "scenes/brush/brush.h"
#include "scenes/closing/closing.h"
#include "scenes/light/light.h"
#include "scenes/rotation/rotation.h"
#include "scenes/snake/snake.h"
#include "scenes/sprites/sprites.h"
#include "scenes/tunnel/tunnel.h"
#include "scenes/twin/twin.h"

namespace retrace {

// Where the main flow stands: the row of the show table it plays, and how
// far that row has gone.
struct ShowPlace {
  enum Stage : std::uint8_t {
    Preparing,     // the row's preparation (row 0: the start-up text screen)
    DisplaySetUp,  // row 0: the precalculations done, the graphics mode next
    Opening,       // row 0: the frame lines and titles (OpeningProgress says where)
    TitleHold,     // row 0: the titles stand until the clock reaches 560
    FrameLoop,     // rows 1..15: the driver's loop
  };
  std::uint32_t row = 0;
  Stage stage = Preparing;
  std::uint64_t framePoints = 0;  // frame points passed in this row
  friend bool operator==(const ShowPlace&, const ShowPlace&) = default;
};

// Every record of the program's state that changes as it runs. Copied
// whole, it is the demo's part of a snapshot of the run: every pointer in it
// points into the machine's memory, into these records or into constant
// data, so a copy taken from a Demo restores into that same Demo.
struct DemoRecords {
  ShowPlace place;
  OpeningProgress opening;

  // Core.
  DemoClock clock;
  TimerHook timerHook;
  FadeState fade;
  DriverState driver;
  std::uint8_t* backBuffer = nullptr;  // 320x200, cleared before every scene

  // Blocks the scenes share.
  std::uint8_t* scratchBlock = nullptr;  // 960000 bytes from the tunnel's precalculation; the twin and sprite work area
  std::uint8_t* brushCanvas = nullptr;   // 320x200 of the brush scenes, then of the closing scene

  // Host services and drawing toolkit.
  Display display;
  RandomGenerator random;
  LineRequest line;
  FillRequest fill;

  // Scenes.
  LightState light;
  TwinState twin;
  TunnelState tunnel;
  BrushState brush;
  SpriteState sprites;
  SnakeState snake;
  RotationState rotation;
  ClosingState closing;

  // Music.
  MusicState music;
};

struct Demo : DemoRecords {
  explicit Demo(pc::Machine& machine) : machine(machine), services(*this) {}
  Demo(const Demo&) = delete;
  Demo& operator=(const Demo&) = delete;

  DemoRecords& records() { return *this; }
  const DemoRecords& records() const { return *this; }

  pc::Machine& machine;
  // Told the number of each slot of the show as it begins (0: the opening;
  // see kShow). The hosts use it to find and report their place.
  std::function<void(unsigned slot)> onSlot;
  // Called at every frame point: the top of each frame loop of the show (and
  // of the opening's), where all of the flow's state is in the records, so a
  // run can be taken there and resumed there (see runDemoFrom).
  std::function<void()> onFramePoint;
  // Set while the flow comes back into a row at the frame point its records
  // were taken at: the driver skips what it did before its loop (its results
  // are in the records), and that frame point passes without a word.
  bool resuming = false;
  DemoServices services;
};

}  // namespace retrace
