// Placeholder until the tunnel lands.
#include "scenes/tunnel/tunnel.h"

#include "core/demo.h"

namespace retrace {
namespace {
const Palette kBlack{};
}
void buildTunnel(Demo&) {}
void selectTunnelTexture(Demo&) {}
void renderTunnelFrame(Demo& demo) { waitRetrace(demo.machine); }
const std::uint8_t* tunnelPalette(const Demo&) { return kBlack.data(); }
}  // namespace retrace
