// The textured tunnel; its precalculation allocates the scratch block.
#pragma once

#include <cstdint>

#include "scenes/scene_context.h"

namespace retrace {

inline constexpr std::uint32_t kTunnelColumns = 800;
inline constexpr std::uint32_t kTunnelRows = 600;
inline constexpr std::uint32_t kTunnelPlaneBytes = kTunnelColumns * kTunnelRows;  // 480000
inline constexpr std::uint32_t kTunnelMapBytes = 2 * kTunnelPlaneBytes;           // 960000
inline constexpr std::uint32_t kScratchBlockBytes = 960000;
inline constexpr std::uint32_t kTunnelSmoothingPasses = 100;

struct TunnelState {
  // The map: the angle plane (800x600), then the depth plane (800x600), row-major.
  std::uint8_t* tunnelMap = nullptr;   // 960000 bytes
  std::uint8_t* anglePlane = nullptr;  // tunnelMap
  std::uint8_t* depthPlane = nullptr;  // tunnelMap + 480000
  std::uint8_t* textureA = nullptr;    // Texture256 made from tunnelPictureA
  std::uint8_t* textureB = nullptr;    // Texture256 made from tunnelPictureB
  // This showing's choice.
  const std::uint8_t* tunnelTexture = nullptr;
  const std::uint8_t* tunnelPalette = nullptr;  // the chosen Picture (its palette comes first)
  bool tunnelFlag = false;
};

// Start-up: the map and the scratch block (960000 bytes, kept by the core for
// the twin and sprite scenes too), the map with console progress, smoothing
// through the scratch block, the two textures.
void buildTunnel(TunnelState& tunnel, SceneContext& context, std::uint8_t*& scratchBlock);
// The map pass alone (angle and unsmoothed depth) into a 960000-byte map; prints
// a progress mark through mark(context) every 24000 entries when mark is given.
void computeTunnelMap(std::uint8_t* map, void (*mark)(void*) = nullptr, void* context = nullptr);
// One smoothing pass of the depth plane, reading the copy it makes in scratch;
// with the widest cell routine the processor has unless widest is false (for
// tests that hold every routine to the same result).
void smoothDepth(std::uint8_t* depthPlane, std::uint8_t* scratch, bool widest = true);
void selectTunnelTexture(TunnelState& tunnel);
// One frame, composed in work (the scratch block, pitch 312).
void renderTunnelFrame(const TunnelState& tunnel, SceneContext& context, std::uint8_t* work);
// Composes the 312x156 frame for tick t into out (pitch 312).
void composeTunnelFrame(const TunnelState& tunnel, std::uint32_t t, std::uint8_t* out);
const std::uint8_t* tunnelPalette(const TunnelState& tunnel);  // 768 bytes

}  // namespace retrace
