// Placeholder until the twin-window scene lands.
#include "scenes/twin/twin.h"

#include "core/demo.h"

namespace retrace {
namespace {
const Palette kBlack{};
}
void generateTwinImages(Demo&) {}
void selectTwinVariant(Demo&) {}
void renderTwinFrame(Demo& demo) { waitRetrace(demo.machine); }
const std::uint8_t* twinPalette(const Demo&) { return kBlack.data(); }
}  // namespace retrace
