/*
 * Walks the show's table row by row, from the top or from a restored record, and leaves by one
 * exit. A row's preparation runs before its driver; a resumed run skips it for the row it enters,
 * since the restored Demo already holds its effect. The opening moves through the stages kept in
 * Demo::place, so it can be entered again at a later one. After the last row, shutdown puts the
 * machine back, and the exit travels as pc::ProcessExit to runProgram or resumeProgram, which turn
 * it into a status.
 */
#include "core/sequence.h"

#include <array>
#include <cstring>

#include "assets/assets.h"
#include "core/demo.h"
#include "core/opening.h"
#include "core/show.h"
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
  // Allocated before the precalculations because sceneContext passes the buffer on to them; 64000
  // is 320 x 200 bytes.
  demo.backBuffer = allocateOrStop(machine, 64000, "frame image");
  setTextModeRomFont(machine);
  loadTextFont(machine, assets::textFont().data());
  printString(machine, kStartLine);

  precalculateScenes(demo);
  startMusic(demo.machine, demo.music);  // a show without music is still a show
  demo.place.stage = ShowPlace::DisplaySetUp;
}

void setUpDisplay(Demo& demo) {
  pc::Machine& machine = demo.machine;
  probeVesa(machine, demo.display);
  setMode(machine, demo.display, ModeRequest{0, 320, 200, 8, 0});
  for (int i = 0; i < 3; ++i) waitRetrace(machine);
  static constexpr std::array<std::uint8_t, 768> kBlack{};
  uploadPalette(machine, 0, 256, kBlack.data());
  std::memset(demo.display.screen.frameBuffer, 0, 64000);
  static constexpr std::uint8_t kFixedColours[9] = {63, 63, 63, 63, 63, 0, 0, 63, 0};  // white, yellow, green
  uploadPalette(machine, 253, 3, kFixedColours);
  // The precalculations use the same line request, so it is pointed at the screen here, after
  // setMode and before the opening draws through it.
  demo.line.target = demo.display.screen.frameBuffer;
  demo.line.pitch = demo.display.screen.bytesPerLine;
  installClock(machine, demo.timerHook, demo.clock, demo.music);
}

void runOpening(Demo& demo) {
  ShowPlace& place = demo.place;
  // No else between the stages: a fresh run falls through all of them, a resumed one skips those
  // it has passed.
  if (place.stage == ShowPlace::DisplaySetUp) {
    passFramePoint(demo);
    setUpDisplay(demo);
    demo.opening = OpeningProgress{};
    place.stage = ShowPlace::Opening;
  }
  if (place.stage == ShowPlace::Opening) {
    SceneContext context = sceneContext(demo);
    playOpening(context, demo.line, demo.opening);
    place.stage = ShowPlace::TitleHold;
  }
  holdTitle(demo);
}

void holdTitle(Demo& demo) {
  for (;;) {
    passFramePoint(demo);
    pollAbort(demo);
    if (demo.clock.now() >= 560) break;
  }
  // The scenes count from here, so the 560 ticks of the opening are not charged to them.
  demo.clock.ticks.store(0);
}

void clearBetweenScenes(Demo& demo) {
  const Screen& screen = demo.display.screen;
  // 49920 bytes are 156 rows of 320, rows 20 to 175, so the titles and the frame lines on rows 18
  // and 177 stay.
  std::memset(screen.frameBuffer + 20 * screen.bytesPerLine, 0, 49920);
  std::memset(demo.backBuffer, 0, 64000);
}

namespace {

[[noreturn]] void walkShow(Demo& demo, unsigned firstRow, bool resumed) {
  for (unsigned i = firstRow; i < kShow.size(); ++i) {
    const ShowRow& row = kShow[i];
    if (resumed && i == firstRow) {
      demo.resuming = true;  // back at the frame point the records were taken at
    } else {
      demo.place = ShowPlace{i, i == 0 ? ShowPlace::Preparing : ShowPlace::FrameLoop, 0};
      if (demo.onSlot) demo.onSlot(row.slot);
      if (row.prepare) row.prepare(demo);
    }
    row.driver(demo);
  }
  shutdown(demo, kEndLine);
}

}  // namespace

void runDemo(Demo& demo) { walkShow(demo, 0, false); }

void runDemoFrom(Demo& demo) { walkShow(demo, demo.place.row, true); }

void shutdown(Demo& demo, const char* message) {
  // Leaving before setUpDisplay has run finds no hook to put back.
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

int resumeProgram(Demo& demo) {
  try {
    runDemoFrom(demo);
  } catch (const pc::ProcessExit& exit) {
    return exit.status;
  }
}

}  // namespace retrace
