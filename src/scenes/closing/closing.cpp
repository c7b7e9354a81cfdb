// Placeholder until the closing scene lands: its loop and timing, no word yet.
#include "scenes/closing/closing.h"

#include "core/demo.h"
#include "host/dos.h"
#include "core/drivers.h"

namespace retrace {
void runClosingScene(Demo& demo) {
  demo.clock.ticks.store(0);
  while (demo.clock.now() <= 300) {
    demo.driver.jitterY = nextRandom(demo.random, 6);
    demo.driver.jitterX = nextRandom(demo.random, 7);
    drawClosingText(demo);
    presentCanvas(demo);
    pollAbort(demo);
  }
}
void drawClosingText(Demo&) {}
}  // namespace retrace
