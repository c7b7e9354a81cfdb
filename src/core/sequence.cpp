#include "core/sequence.h"

#include <array>
#include <cstring>

#include "core/demo.h"
#include "core/opening.h"
#include "core/show_table.h"
#include "gfx/assets.h"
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
  startUpTextScreen(demo);
  setUpDisplay(demo);
  playOpening(demo);
}

void startUpTextScreen(Demo& demo) {
  pc::Machine& machine = demo.machine;
  demo.backBuffer = allocateOrStop(machine, 64000, "frame image");
  setTextModeRomFont(machine);
  loadTextFont(machine, assets::textFont().data());
  printString(machine, kStartLine);

  precalculateScenes(demo);
  startMusic(demo);  // a show without music is still a show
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
  demo.line.target = demo.display.screen.frameBuffer;
  demo.line.pitch = demo.display.screen.bytesPerLine;
  installClock(demo);
}

void holdTitle(Demo& demo) {
  for (;;) {
    passFramePoint(demo);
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

namespace {

// Row 0: the start-up text screen (its preparation), then the display set
// up, the opening and the title held (its driver, in phases).
void prepareOpening(Demo& demo) {
  demo.machine.sti();
  demo.clock.ticksPerStep.store(kTicksPerStep);
  startUpTextScreen(demo);
  demo.place.phase = ShowPlace::DisplaySetUp;
}

void runOpening(Demo& demo) {
  ShowPlace& place = demo.place;
  if (place.phase == ShowPlace::DisplaySetUp) {
    passFramePoint(demo);
    setUpDisplay(demo);
    playOpening(demo);
  } else if (place.phase != ShowPlace::TitleHold) {
    continueOpening(demo);
  }
  holdTitle(demo);
}

template <void (*prepareScene)(Demo&)>
void clearThen(Demo& demo) {
  clearBetweenScenes(demo);
  prepareScene(demo);
}

void prepareFirstLight(Demo& demo) {
  demo.light.lightShift = 2;
  clearThen<prepareLightScene>(demo);
}

void prepareFirstTwin(Demo& demo) {
  demo.light.lightShift = 3;  // the light scenes after this one
  clearThen<prepareTwinWindowScene>(demo);
}

void prepareFirstBrush(Demo& demo) {
  demo.rotation.overlayMaskOn = 1;  // read by the two-layer scene
  clearThen<prepareBrushScene>(demo);
}

}  // namespace

const std::array<ShowRow, kSlotCount> kShow = {{
    {0, kSlotNames[0], prepareOpening, runOpening},
    {1, kSlotNames[1], prepareFirstLight, runLightScene},
    {2, kSlotNames[2], prepareFirstTwin, runTwinWindowScene},
    {3, kSlotNames[3], clearThen<prepareTunnelScene>, runTunnelScene},
    {4, kSlotNames[4], clearThen<prepareRotationScene>, runRotationScene},
    {5, kSlotNames[5], prepareFirstBrush, runBrushScene},
    {6, kSlotNames[6], clearThen<prepareSpriteScene>, runSpriteScene},
    {7, kSlotNames[7], clearThen<prepareSnakeScene>, runSnakeScene},
    {8, kSlotNames[8], clearThen<prepareTwoLayerScene>, runTwoLayerScene},
    {9, kSlotNames[9], clearThen<prepareLightScene>, runLightScene},
    {10, kSlotNames[10], clearThen<prepareBrushScene>, runBrushScene},
    {11, kSlotNames[11], clearThen<prepareTwinWindowScene>, runTwinWindowScene},
    {12, kSlotNames[12], clearThen<prepareTunnelScene>, runTunnelScene},
    {13, kSlotNames[13], clearThen<prepareLightScene>, runLightScene},
    {14, kSlotNames[14], clearThen<prepareFinalBrushScene>, runFinalBrushScene},
    {15, kSlotNames[15], prepareClosingScene, runClosingScene},  // straight on from the flash, no clear
}};

namespace {

[[noreturn]] void walkShow(Demo& demo, unsigned firstRow, bool resumed) {
  for (unsigned row = firstRow; row < kShow.size(); ++row) {
    const ShowRow& r = kShow[row];
    if (resumed && row == firstRow) {
      demo.resuming = true;  // the frame point the records were taken at
    } else {
      demo.place = ShowPlace{row, row == 0 ? ShowPlace::Preparing : ShowPlace::FrameLoop, 0, 0};
      if (demo.onSlot) demo.onSlot(r.slot);
      r.prepare(demo);
    }
    r.driver(demo);
  }
  shutdown(demo, kEndLine);
}

}  // namespace

void runDemo(Demo& demo) { walkShow(demo, 0, false); }

void runDemoFrom(Demo& demo) { walkShow(demo, demo.place.row, true); }

void shutdown(Demo& demo, const char* message) {
  if (demo.clockInstalled) restoreClock(demo);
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
