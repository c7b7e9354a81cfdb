// Placeholder until the rotation scenes land.
#include "scenes/rotation/rotation.h"

#include "core/demo.h"

namespace retrace {
namespace {
const Palette kBlack{};
}
void setUpRotationScenes(Demo&) {}
void selectRotationTexture(Demo&) {}
const std::uint8_t* rotationScenePalette(const Demo&) { return kBlack.data(); }
void selectStarTexture(Demo&) {}
void renderRotation(Demo&) {}
void stampJitterWord(Demo&) {}
void renderSecondLayer(Demo&) {}
void presentRotation(Demo& demo) { waitRetrace(demo.machine); }
}  // namespace retrace
