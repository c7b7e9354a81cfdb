// Placeholder until the light scene lands: the slot keeps its timing, the window stays black.
#include "scenes/light/light.h"

#include "core/demo.h"

namespace retrace {
namespace {
const Palette kBlack{};
}
void generateReliefs(Demo&) {}
void selectRelief(Demo&) {}
void renderLightFrame(Demo& demo) { waitRetrace(demo.machine); }
const std::uint8_t* lightPalette(const Demo&) { return kBlack.data(); }
}  // namespace retrace
