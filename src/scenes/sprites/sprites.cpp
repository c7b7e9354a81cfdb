// Placeholder until the sprite scene lands.
#include "scenes/sprites/sprites.h"

#include <array>

#include "core/demo.h"

namespace retrace {
namespace {
const std::array<std::uint8_t, 771> kBlack{};
}
void selectTones(Demo&) {}
void renderSpriteFrame(Demo& demo) { waitRetrace(demo.machine); }
const std::uint8_t* selectedTones(const Demo&) { return kBlack.data(); }
}  // namespace retrace
