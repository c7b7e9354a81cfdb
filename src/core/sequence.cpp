#include "core/sequence.h"

#include <array>
#include <cstring>

#include "core/demo.h"
#include "core/opening.h"
#include "core/show.h"
#include "assets/assets.h"
#include "host/dos.h"

namespace retrace {

void precalculateScenes(Demo& demo) {
  // Every precalculation draws from the one random sequence: this order fixes the pictures.
  SceneContext context = sceneContext(demo);
  generateReliefs(demo.light, context, demo.line, demo.fill);
  generateBrushCanvas(demo.brush, context, demo.brushCanvas);
  buildTunnel(demo.tunnel, context, demo.scratchBlock);
  setUpSnake(demo.snake, context);
  generateTwinImages(demo.twin, context, demo.line, demo.scratchBlock);
  setUpRotationScenes(demo.rotation, context);
}

void startUp(Demo& demo) {
  pc::Machine& machine = demo.machine;
  machine.sti();
  demo.clock.ticksPerStep.store(kTicksPerStep);
  demo.backBuffer = allocateOrStop(machine, 64000, "frame image");
  setTextModeRomFont(machine);
  loadTextFont(machine, assets::textFont().data());
  printString(machine, kStartLine);

  precalculateScenes(demo);
  startMusic(demo.machine, demo.music);  // a show without music is still a show

  probeVesa(machine, demo.display);
  setMode(machine, demo.display, ModeRequest{0, 320, 200, 8, 0});
  for (int i = 0; i < 3; ++i) waitRetrace(machine);
  static constexpr std::array<std::uint8_t, 768> kBlack{};
  uploadPalette(machine, 0, 256, kBlack.data());
  std::memset(demo.display.screen.frameBuffer, 0, 64000);
  static constexpr std::uint8_t kFixedColours[9] = {63, 63, 63, 63, 63, 0, 0, 63, 0};  // white, yellow, green
  uploadPalette(machine, 253, 3, kFixedColours);
  demo.line.target = demo.display.screen.frameBuffer;
  demo.line.pitch = demo.display.screen.bytesPerLine;
  installClock(machine, demo.timerHook, demo.clock, demo.music);
}

void runOpening(Demo& demo) {
  SceneContext context = sceneContext(demo);
  playOpening(context, demo.line);
  holdTitle(demo);
}

void holdTitle(Demo& demo) {
  for (;;) {
    pollAbort(demo);
    if (demo.clock.now() >= 560) break;
  }
  demo.clock.ticks.store(0);
}

void clearBetweenScenes(Demo& demo) {
  const Screen& screen = demo.display.screen;
  std::memset(screen.frameBuffer + 20 * screen.bytesPerLine, 0, 49920);
  std::memset(demo.backBuffer, 0, 64000);
}

void runDemo(Demo& demo) {
  for (const ShowRow& row : kShow) {
    if (demo.onSlot) demo.onSlot(row.slot);
    if (row.prepare) row.prepare(demo);
    row.driver(demo);
  }
  shutdown(demo, kEndLine);
}

void shutdown(Demo& demo, const char* message) {
  if (demo.timerHook.installed) restoreClock(demo.machine, demo.timerHook, demo.music);
  setTextMode(demo.machine);
  printString(demo.machine, message);
  exitToDos(demo.machine);
}

int runProgram(Demo& demo) {
  try {
    runDemo(demo);
  } catch (const pc::ProcessExit& exit) {
    return exit.status;
  }
}

}  // namespace retrace
