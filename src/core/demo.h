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
#include "core/services.h"
#include "gfx/lines.h"
#include "gfx/random.h"
#include "host/display.h"
#include "pc/machine.h"
#include "music/music.h"
#include "scenes/brush/brush.h"
#include "scenes/closing/closing.h"
#include "scenes/light/light.h"
#include "scenes/rotation/rotation.h"
#include "scenes/snake/snake.h"
#include "scenes/sprites/sprites.h"
#include "scenes/tunnel/tunnel.h"
#include "scenes/twin/twin.h"

namespace retrace {

struct Demo {
  explicit Demo(pc::Machine& machine) : machine(machine), services(*this) {}
  Demo(const Demo&) = delete;
  Demo& operator=(const Demo&) = delete;

  pc::Machine& machine;
  // Told the number of each slot of the show as it begins (0: the opening;
  // see kShow). The hosts use it to find and report their place.
  std::function<void(unsigned slot)> onSlot;

  // Core.
  DemoClock clock;
  TimerHook timerHook;
  FadeState fade;
  DriverState driver;
  std::uint8_t* backBuffer = nullptr;  // 320x200, cleared before every scene
  DemoServices services;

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

}  // namespace retrace
