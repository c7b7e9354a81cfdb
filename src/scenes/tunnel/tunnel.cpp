// The tunnel: an 800x600 map of angle and depth around a centre, computed once,
// and a frame that looks a drifting 312x156 window of it up in a texture.
#include "scenes/tunnel/tunnel.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "core/demo.h"
#include "gfx/assets.h"
#include "gfx/pictures.h"
#include "host/display.h"
#include "host/dos.h"

namespace retrace {
namespace {

constexpr std::int32_t kHalfColumns = 400;
constexpr std::int32_t kHalfRows = 300;
constexpr std::uint32_t kRowsPerMark = 30;  // 30 rows of 800 = 24000 entries per progress mark
constexpr std::uint32_t kFrameWidth = 312;
constexpr std::uint32_t kFrameHeight = 156;
constexpr std::uint32_t kWindowColumn = 4;
constexpr std::uint32_t kWindowRow = 20;

const char kMapLine[] = "\r\nloading sisaklemez: ";
const char kSmoothLine[] = "\r\nloading szkafander: ";
const char kProgressMark[] = "\xFE";

// The depth byte for distance r = sqrt(s), s > 0: d = nearest(q x 9000) with
// q = 5 / r in double precision, the product taken exactly (q x 9000 needs 67
// bits; its rounding error comes back through fma and settles the halves).
std::uint8_t depthByte(std::uint32_t s) {
  const double r = std::sqrt(static_cast<double>(s));
  const double q = 5.0 / r;
  const double p = q * 9000.0;
  const double error = std::fma(q, 9000.0, -p);  // exact: q x 9000 = p + error
  // Halves are doubles, so p and the exact product round alike unless p is a
  // half itself; then the sign of the error decides, and only 0 means a tie.
  const double below = std::floor(p);
  double d = std::nearbyint(p);
  if (p - below == 0.5 && error != 0.0) d = error > 0.0 ? below + 1.0 : below;
  const auto di = static_cast<std::uint32_t>(d);
  return static_cast<std::uint8_t>(2 * ((di >> 2) & 0xFF) + 38);
}

std::uint8_t angleByte(std::int32_t x, std::int32_t y) {
  const double a = std::atan2(static_cast<double>(x), static_cast<double>(y)) * 384.0 / std::numbers::pi;
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(std::nearbyint(a)));
}

std::int32_t nearestSine(double amplitude, std::int64_t t, double divisor) {
  return static_cast<std::int32_t>(std::nearbyint(amplitude * std::sin(std::numbers::pi * static_cast<double>(t) / divisor)));
}

// One pass: out = floor of the mean of the four neighbours in in. The first and
// last rows have no neighbour above or below; they keep their values.
void smoothPass(const std::uint8_t* in, std::uint8_t* out) {
  std::memcpy(out, in, kTunnelColumns);
  std::memcpy(out + kTunnelPlaneBytes - kTunnelColumns, in + kTunnelPlaneBytes - kTunnelColumns, kTunnelColumns);
  using V16 = std::uint16_t __attribute__((vector_size(32)));
  using V8 = std::uint8_t __attribute__((vector_size(16)));
  constexpr std::uint32_t kLanes = 16;
  const std::uint32_t begin = kTunnelColumns;
  const std::uint32_t end = kTunnelPlaneBytes - kTunnelColumns;  // 478400 cells, a multiple of 16
  static_assert((kTunnelPlaneBytes - 2 * kTunnelColumns) % kLanes == 0);
  for (std::uint32_t i = begin; i < end; i += kLanes) {
    V8 l, r, a, b;
    std::memcpy(&l, in + i - 1, kLanes);
    std::memcpy(&r, in + i + 1, kLanes);
    std::memcpy(&a, in + i - kTunnelColumns, kLanes);
    std::memcpy(&b, in + i + kTunnelColumns, kLanes);
    const V16 sum = __builtin_convertvector(l, V16) + __builtin_convertvector(r, V16) +
                    __builtin_convertvector(a, V16) + __builtin_convertvector(b, V16);
    const V8 mean = __builtin_convertvector(sum >> 2, V8);
    std::memcpy(out + i, &mean, kLanes);
  }
}

void printMark(void* context) { printString(*static_cast<pc::Machine*>(context), kProgressMark); }

}  // namespace

void computeTunnelMap(std::uint8_t* map, void (*mark)(void*), void* context) {
  std::uint8_t* angle = map;
  std::uint8_t* depth = map + kTunnelPlaneBytes;

  // Depth depends on the distance only: one quadrant of it, mirrored below.
  constexpr std::uint32_t kQuadWidth = kHalfColumns + 1;
  std::vector<std::uint8_t> quadrant(static_cast<std::size_t>(kQuadWidth) * (kHalfRows + 1));
  for (std::int32_t y = 0; y <= kHalfRows; ++y) {
    for (std::int32_t x = 0; x <= kHalfColumns; ++x) {
      const auto s = static_cast<std::uint32_t>(x * x + y * y);
      quadrant[static_cast<std::size_t>(y) * kQuadWidth + static_cast<std::size_t>(x)] = depthByte(s == 0 ? 1 : s);
    }
  }

  for (std::uint32_t row = 0; row < kTunnelRows; ++row) {
    const std::int32_t y = static_cast<std::int32_t>(row) - kHalfRows;
    std::uint8_t* angleRow = angle + row * kTunnelColumns;
    std::uint8_t* depthRow = depth + row * kTunnelColumns;
    const std::uint8_t* quadRow = quadrant.data() + static_cast<std::size_t>(y < 0 ? -y : y) * kQuadWidth;
    // atan2 is odd in its first argument, and so is the rounding: the left half
    // of a row is the negated right half; column 0 (x = -400) has no mirror.
    angleRow[0] = angleByte(-kHalfColumns, y);
    depthRow[0] = quadRow[kHalfColumns];
    for (std::int32_t x = 0; x < kHalfColumns; ++x) {
      const std::uint8_t a = angleByte(x, y);
      const std::uint8_t d = quadRow[x];
      angleRow[kHalfColumns + x] = a;
      depthRow[kHalfColumns + x] = d;
      if (x > 0) {
        angleRow[kHalfColumns - x] = static_cast<std::uint8_t>(-a);
        depthRow[kHalfColumns - x] = d;
      }
    }
    if (mark != nullptr && (row + 1) % kRowsPerMark == 0) mark(context);
  }
}

void smoothDepth(std::uint8_t* depthPlane, std::uint8_t* scratch) {
  std::memcpy(scratch, depthPlane, kTunnelPlaneBytes);
  smoothPass(scratch, depthPlane);
}

void buildTunnel(Demo& demo) {
  TunnelState& tunnel = demo.tunnel;
  tunnel.tunnelMap = allocateOrStop(demo.machine, kTunnelMapBytes, "the tunnel map");
  tunnel.scratchBlock = allocateOrStop(demo.machine, kScratchBlockBytes, "the scratch block");
  tunnel.anglePlane = tunnel.tunnelMap;
  tunnel.depthPlane = tunnel.tunnelMap + kTunnelPlaneBytes;

  printString(demo.machine, kMapLine);
  computeTunnelMap(tunnel.tunnelMap, printMark, &demo.machine);

  // 100 passes, each reading a copy of the plane in the scratch block. The
  // passes alternate between the two buffers instead of copying: after an odd
  // pass the scratch block holds the plane, after an even one the map does, so
  // after the last pass both hold what the copying version leaves there.
  printString(demo.machine, kSmoothLine);
  std::uint8_t* plane = tunnel.depthPlane;
  std::uint8_t* copy = tunnel.scratchBlock;
  for (std::uint32_t pass = 1; pass <= kTunnelSmoothingPasses; ++pass) {
    smoothPass(plane, copy);
    std::swap(plane, copy);
    if ((kTunnelSmoothingPasses + 1 - pass) % 5 == 0) printString(demo.machine, kProgressMark);
  }
  static_assert(kTunnelSmoothingPasses % 2 == 0, "the last pass must land in the depth plane");

  tunnel.textureA = allocateOrStop(demo.machine, kTextureBytes, "the first tunnel texture");
  resampleTexture(assets::tunnelPictureA().data(), tunnel.textureA);
  tunnel.textureB = allocateOrStop(demo.machine, kTextureBytes, "the second tunnel texture");
  resampleTexture(assets::tunnelPictureB().data(), tunnel.textureB);
}

void selectTunnelTexture(Demo& demo) {
  TunnelState& tunnel = demo.tunnel;
  if (tunnel.tunnelFlag) {
    tunnel.tunnelTexture = tunnel.textureB;
    tunnel.tunnelPalette = assets::tunnelPictureB().data();
    tunnel.tunnelFlag = false;
  } else {
    tunnel.tunnelTexture = tunnel.textureA;
    tunnel.tunnelPalette = assets::tunnelPictureA().data();
    tunnel.tunnelFlag = true;
  }
}

void composeTunnelFrame(const TunnelState& tunnel, std::uint32_t t, std::uint8_t* out) {
  const std::int64_t ticks = t;
  const std::int32_t h = nearestSine(30.0, ticks, 50.0);
  const auto s = static_cast<std::uint8_t>(2 * t);
  const std::int32_t v = nearestSine(40.0, ticks, 75.0);
  const std::int32_t windowRow = 220 + nearestSine(70.0, ticks, 70.0);
  const std::int32_t windowColumn = 244 + nearestSine(90.0, ticks, 90.0);
  const std::uint8_t* texture = tunnel.tunnelTexture;
  for (std::uint32_t j = 0; j < kFrameHeight; ++j) {
    const std::size_t base = static_cast<std::size_t>(windowRow + static_cast<std::int32_t>(j)) * kTunnelColumns +
                             static_cast<std::size_t>(windowColumn);
    const std::uint8_t* angle = tunnel.anglePlane + base + h;
    const std::uint8_t* depth = tunnel.depthPlane + base + v;
    std::uint8_t* row = out + j * kFrameWidth;
    for (std::uint32_t i = 0; i < kFrameWidth; ++i) {
      const auto texRow = static_cast<std::uint8_t>(depth[i] + s);
      const auto texColumn = static_cast<std::uint8_t>(angle[i] + s);
      row[i] = texture[(static_cast<std::uint32_t>(texRow) << 8) | texColumn];
    }
  }
}

void renderTunnelFrame(Demo& demo) {
  // One clock read serves the whole frame: the shifts, the offset and the
  // window then always belong to the same tick.
  composeTunnelFrame(demo.tunnel, demo.clock.now(), demo.tunnel.scratchBlock);
  waitRetrace(demo.machine);
  const Screen& screen = demo.display.screen;
  for (std::uint32_t j = 0; j < kFrameHeight; ++j) {
    std::memcpy(screen.frameBuffer + (kWindowRow + j) * screen.bytesPerLine + kWindowColumn,
                demo.tunnel.scratchBlock + j * kFrameWidth, kFrameWidth);
  }
}

const std::uint8_t* tunnelPalette(const Demo& demo) { return demo.tunnel.tunnelPalette; }

}  // namespace retrace
