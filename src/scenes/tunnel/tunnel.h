// The textured tunnel; its precalculation owns the scratch block.
#pragma once

#include <cstdint>

namespace retrace {

struct Demo;

struct TunnelState {
  std::uint8_t* scratchBlock = nullptr;  // 960000 bytes, shared with the twin and sprite scenes
};

void buildTunnel(Demo& demo);
void selectTunnelTexture(Demo& demo);
void renderTunnelFrame(Demo& demo);
const std::uint8_t* tunnelPalette(const Demo& demo);  // 768 bytes

}  // namespace retrace
