// Placeholder until the brush scene lands.
#include "scenes/brush/brush.h"

#include "core/demo.h"

namespace retrace {
namespace {
const Palette kBlack{};
}
void generateBrushCanvas(Demo&) {}
void selectDotPath(Demo& demo) { demo.driver.brushShift = 6; }
void updateNoise(Demo&) {}
void drawStroke(Demo&) {}
void presentCanvas(Demo& demo) { waitRetrace(demo.machine); }
const std::uint8_t* noisePalette(const Demo&) { return kBlack.data(); }
}  // namespace retrace
