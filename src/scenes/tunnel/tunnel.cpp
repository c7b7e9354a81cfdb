// The tunnel: an 800x600 map of angle and depth around a centre, computed once,
// and a frame that looks a drifting 312x156 window of it up in a texture.
#include "scenes/tunnel/tunnel.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "assets/assets.h"
#include "gfx/arithmetic.h"
#include "gfx/cpu.h"
#include "gfx/pictures.h"
#include "scenes/scene_window.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace retrace {
namespace {

constexpr std::int32_t kHalfColumns = 400;
constexpr std::int32_t kHalfRows = 300;
constexpr std::uint32_t kRowsPerMark = 30;  // 30 rows of 800 = 24000 entries per progress mark
constexpr std::uint32_t kFrameWidth = 312;
constexpr std::uint32_t kFrameHeight = 156;

const char kMapLine[] = "\r\nloading sisaklemez: ";
const char kSmoothLine[] = "\r\nloading szkafander: ";
const char kProgressMark[] = "\xFE";

// Nearest integer, halves to even, for |u| < 2^51 in the default rounding
// mode (what nearbyint gives there, without the call).
double nearestEven(double u) {
  constexpr double kShifter = 6755399441055744.0;  // 1.5 x 2^52
  return (u + kShifter) - kShifter;
}

// The depth byte for distance r = sqrt(s), s > 0: d = nearest(q x 9000) with
// q = 5 / r in double precision, the product taken exactly (q x 9000 needs 67
// bits). Halves are doubles, so the rounded product p and the exact one round
// alike unless p is a half itself; then the sign of p's rounding error (exact
// through fma) decides, and only an error of 0 is a true tie.
std::uint8_t depthByte(std::uint32_t s) {
  const double r = std::sqrt(static_cast<double>(s));
  const double q = 5.0 / r;
  const double p = q * 9000.0;
  double d = nearestEven(p);
  if (std::fabs(p - d) == 0.5) {
    const double error = std::fma(q, 9000.0, -p);  // q x 9000 = p + error
    if (error != 0.0) d = error > 0.0 ? p + 0.5 : p - 0.5;
  }
  const auto di = static_cast<std::uint32_t>(d);
  return static_cast<std::uint8_t>(2 * ((di >> 2) & 0xFF) + 38);
}

// The angle in the map's units (768 a turn) before rounding.
double angleUnits(std::int32_t x, std::int32_t y) {
  return std::atan2(static_cast<double>(x), static_cast<double>(y)) * 384.0 / std::numbers::pi;
}

std::uint8_t roundExact(double u) { return static_cast<std::uint8_t>(static_cast<std::int32_t>(nearestEven(u))); }

// The angle byte from a value derived by symmetry, which may differ from the
// directly computed angle by a few units in the last place: where it lies near
// a half the two might round apart, so there the angle is computed directly.
std::uint8_t roundDerived(double u, std::int32_t x, std::int32_t y) {
  if (std::fabs(u - nearestEven(u)) > 0.4999999) u = angleUnits(x, y);
  return roundExact(u);
}

#if defined(RETRACE_X86_WIDE)
// The sixteen-cell pass below, thirty-two cells at a time.
__attribute__((target("avx2"))) void smoothCellsWide(const std::uint8_t* in, std::uint8_t* out, std::uint32_t begin,
                                                     std::uint32_t end) {
  const __m256i one = _mm256_set1_epi8(1);
  for (std::uint32_t i = begin; i < end; i += 32) {
    const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i - 1));
    const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 1));
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i - kTunnelColumns));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + kTunnelColumns));
    const __m256i oddLr = _mm256_and_si256(_mm256_xor_si256(l, r), one);
    const __m256i oddAb = _mm256_and_si256(_mm256_xor_si256(a, b), one);
    const __m256i p = _mm256_sub_epi8(_mm256_avg_epu8(l, r), oddLr);
    const __m256i q = _mm256_sub_epi8(_mm256_avg_epu8(a, b), oddAb);
    const __m256i oddPq = _mm256_and_si256(_mm256_xor_si256(p, q), one);
    const __m256i mean =
        _mm256_sub_epi8(_mm256_avg_epu8(p, q), _mm256_andnot_si256(_mm256_and_si256(oddLr, oddAb), oddPq));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), mean);
  }
}
#endif

#if defined(__SSE2__)
// Sixteen cells at a time in bytes: with p = floor((l + r) / 2) and
// q = floor((a + b) / 2), floor((l + r + a + b) / 4) is floor((p + q) / 2),
// plus one when both pairs dropped a half. pavgb rounds up, so a floor of a
// mean is pavgb minus the low bit of the xor.
void smoothCells(const std::uint8_t* in, std::uint8_t* out, std::uint32_t begin, std::uint32_t end) {
  const __m128i one = _mm_set1_epi8(1);
  for (std::uint32_t i = begin; i < end; i += 16) {
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i - 1));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 1));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i - kTunnelColumns));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + kTunnelColumns));
    const __m128i oddLr = _mm_and_si128(_mm_xor_si128(l, r), one);
    const __m128i oddAb = _mm_and_si128(_mm_xor_si128(a, b), one);
    const __m128i p = _mm_sub_epi8(_mm_avg_epu8(l, r), oddLr);
    const __m128i q = _mm_sub_epi8(_mm_avg_epu8(a, b), oddAb);
    const __m128i oddPq = _mm_and_si128(_mm_xor_si128(p, q), one);
    const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(p, q), _mm_andnot_si128(_mm_and_si128(oddLr, oddAb), oddPq));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), mean);
  }
}
#else
void smoothCells(const std::uint8_t* in, std::uint8_t* out, std::uint32_t begin, std::uint32_t end) {
  for (std::uint32_t i = begin; i < end; ++i) {
    out[i] = static_cast<std::uint8_t>((in[i - 1] + in[i + 1] + in[i - kTunnelColumns] + in[i + kTunnelColumns]) >> 2);
  }
}
#endif

// One pass: out = floor of the mean of the four neighbours in in. The first and
// last rows have no neighbour above or below; they keep their values.
void smoothPass(const std::uint8_t* in, std::uint8_t* out, bool widest = true) {
  std::memcpy(out, in, kTunnelColumns);
  std::memcpy(out + kTunnelPlaneBytes - kTunnelColumns, in + kTunnelPlaneBytes - kTunnelColumns, kTunnelColumns);
  const std::uint32_t begin = kTunnelColumns;
  const std::uint32_t end = kTunnelPlaneBytes - kTunnelColumns;  // 478400 cells, a multiple of 32
  static_assert((kTunnelPlaneBytes - 2 * kTunnelColumns) % 32 == 0);
#if defined(RETRACE_X86_WIDE)
  if (widest && processorHasAvx2()) {
    smoothCellsWide(in, out, begin, end);
    return;
  }
#else
  (void)widest;
#endif
  smoothCells(in, out, begin, end);
}

void printMark(void* services) { static_cast<SceneServices*>(services)->print(kProgressMark); }

}  // namespace

namespace {

constexpr std::uint32_t kQuadWidth = kHalfColumns + 1;
constexpr std::size_t kTriangleSide = kHalfRows + 1;

// Depth depends on the distance only: one quadrant of it (x 0..400, y
// 0..300), mirrored into the others, and within the quadrant the same on both
// sides of the diagonal.
std::vector<std::uint8_t> depthQuadrant() {
  std::vector<std::uint8_t> quadrant(static_cast<std::size_t>(kQuadWidth) * (kHalfRows + 1));
  auto quad = [&](std::int32_t x, std::int32_t y) -> std::uint8_t& {
    return quadrant[static_cast<std::size_t>(y) * kQuadWidth + static_cast<std::size_t>(x)];
  };
  for (std::int32_t y = 0; y <= kHalfRows; ++y) {
    for (std::int32_t x = 0; x <= kHalfColumns; ++x) {
      const auto s = static_cast<std::uint32_t>(x * x + y * y);
      quad(x, y) = x < y ? quad(y, x) : depthByte(s == 0 ? 1 : s);
    }
  }
  return quadrant;
}

// angleUnits(x, y) where 0 <= x <= y <= 300, at [y * kTriangleSide + x].
std::vector<double> angleTriangle() {
  std::vector<double> lower(kTriangleSide * kTriangleSide);
  for (std::int32_t y = 0; y <= kHalfRows; ++y) {
    for (std::int32_t x = 0; x <= y; ++x) {
      lower[static_cast<std::size_t>(y) * kTriangleSide + static_cast<std::size_t>(x)] = angleUnits(x, y);
    }
  }
  return lower;
}

// Writes the entries (x, row) and (-x, row) of one map row, x in 0..400: the
// angle negated on the left, the depth the same.
void putMirrored(std::uint8_t* map, std::uint32_t row, std::int32_t x, std::uint8_t a, std::uint8_t d) {
  std::uint8_t* angleRow = map + row * kTunnelColumns;
  std::uint8_t* depthRow = map + kTunnelPlaneBytes + row * kTunnelColumns;
  if (x < kHalfColumns) {
    angleRow[kHalfColumns + x] = a;
    depthRow[kHalfColumns + x] = d;
  }
  if (x > 0) {
    angleRow[kHalfColumns - x] = static_cast<std::uint8_t>(-a);
    depthRow[kHalfColumns - x] = d;
  }
}

}  // namespace

void computeTunnelMap(std::uint8_t* map, void (*mark)(void*), void* context) {
  const std::vector<std::uint8_t> quadrant = depthQuadrant();

  // The angle is computed where 0 <= x <= y (and where x > 300, which has no
  // such partner) and derived elsewhere: atan2 is odd in its first argument,
  // and so is the rounding, so the left half of a row is the negated right
  // half exactly; across the diagonal and across the horizontal axis the
  // angle is 192 - u and 384 - u, which rounding guards (roundDerived). The
  // map test holds the result against the entry-by-entry computation.
  const std::vector<double> lower = angleTriangle();
  auto triangle = [&](std::int32_t x, std::int32_t y) {
    return lower[static_cast<std::size_t>(y) * kTriangleSide + static_cast<std::size_t>(x)];
  };

  std::uint32_t written = 0, marksDue = 0;
  for (std::int32_t y = 0; y <= kHalfRows; ++y) {
    const std::uint8_t* quadRow = quadrant.data() + static_cast<std::size_t>(y) * kQuadWidth;
    const bool below = y < kHalfRows;  // row +y exists (rows reach y = 299)
    const bool above = y > 0;          // row -y is a different row
    for (std::int32_t x = 0; x <= kHalfColumns; ++x) {
      const bool exact = x <= y;
      const double u = exact ? triangle(x, y) : x <= kHalfRows ? 192.0 - triangle(y, x) : 192.0 - angleUnits(y, x);
      const std::uint8_t d = quadRow[x];
      if (below) putMirrored(map, kHalfRows + y, x, exact ? roundExact(u) : roundDerived(u, x, y), d);
      if (above) putMirrored(map, kHalfRows - y, x, roundDerived(384.0 - u, x, -y), d);
    }
    written += (below ? kTunnelColumns : 0) + (above ? kTunnelColumns : 0);
    while (mark != nullptr && written >= (marksDue + 1) * kRowsPerMark * kTunnelColumns) {
      ++marksDue;
      mark(context);
    }
  }
}

void smoothDepth(std::uint8_t* depthPlane, std::uint8_t* scratch, bool widest) {
  std::memcpy(scratch, depthPlane, kTunnelPlaneBytes);
  smoothPass(scratch, depthPlane, widest);
}

void buildTunnel(TunnelState& tunnel, SceneContext& context, std::uint8_t*& scratchBlock) {
  SceneServices& services = context.services;
  tunnel.tunnelMap = services.allocate(kTunnelMapBytes, "the tunnel map");
  scratchBlock = services.allocate(kScratchBlockBytes, "the scratch block");
  tunnel.anglePlane = tunnel.tunnelMap;
  tunnel.depthPlane = tunnel.tunnelMap + kTunnelPlaneBytes;

  services.print(kMapLine);
  computeTunnelMap(tunnel.tunnelMap, printMark, &services);

  // 100 passes, each reading a copy of the plane in the scratch block. The
  // passes alternate between the two buffers instead of copying: after an odd
  // pass the scratch block holds the plane, after an even one the map does, so
  // after the last pass both hold what the copying version leaves there.
  services.print(kSmoothLine);
  std::uint8_t* plane = tunnel.depthPlane;
  std::uint8_t* copy = scratchBlock;
  for (std::uint32_t pass = 1; pass <= kTunnelSmoothingPasses; ++pass) {
    smoothPass(plane, copy);
    std::swap(plane, copy);
    if ((kTunnelSmoothingPasses + 1 - pass) % 5 == 0) services.print(kProgressMark);
  }
  static_assert(kTunnelSmoothingPasses % 2 == 0, "the last pass must land in the depth plane");

  tunnel.textureA = services.allocate(kTextureBytes, "the first tunnel texture");
  resampleTexture(assets::tunnelPictureA().data(), tunnel.textureA);
  tunnel.textureB = services.allocate(kTextureBytes, "the second tunnel texture");
  resampleTexture(assets::tunnelPictureB().data(), tunnel.textureB);
}

void selectTunnelTexture(TunnelState& tunnel) {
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

namespace {

// The frame's five time-dependent quantities, each from its own tick count.
struct TunnelView {
  std::int32_t angleShift, depthShift, windowRow, windowColumn;
  std::uint8_t offset;
};

TunnelView viewAt(std::int64_t tAngle, std::int64_t tOffset, std::int64_t tDepth, std::int64_t tRow,
                  std::int64_t tColumn) {
  return {roundedSine(30, static_cast<double>(tAngle), 50), roundedSine(40, static_cast<double>(tDepth), 75),
          220 + roundedSine(70, static_cast<double>(tRow), 70), 244 + roundedSine(90, static_cast<double>(tColumn), 90),
          static_cast<std::uint8_t>(2 * tOffset)};
}

void composeView(const TunnelState& tunnel, const TunnelView& view, std::uint8_t* out) {
  const std::uint8_t* texture = tunnel.tunnelTexture;
  const std::uint8_t s = view.offset;
  for (std::uint32_t j = 0; j < kFrameHeight; ++j) {
    const std::size_t base = static_cast<std::size_t>(view.windowRow + static_cast<std::int32_t>(j)) * kTunnelColumns +
                             static_cast<std::size_t>(view.windowColumn);
    const std::uint8_t* angle = tunnel.anglePlane + base + view.angleShift;
    const std::uint8_t* depth = tunnel.depthPlane + base + view.depthShift;
    std::uint8_t* row = out + j * kFrameWidth;
    std::uint32_t i = 0;
#if defined(__SSE2__)
    // Sixteen texel indices at a time: the byte sums interleaved (angle low,
    // depth high) are the indices themselves; the lookups stay one by one.
    const __m128i offset = _mm_set1_epi8(static_cast<char>(s));
    alignas(16) std::uint16_t index[16];
    for (; i + 16 <= kFrameWidth; i += 16) {
      const __m128i a = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(angle + i)), offset);
      const __m128i d = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(depth + i)), offset);
      _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_unpacklo_epi8(a, d));
      _mm_store_si128(reinterpret_cast<__m128i*>(index + 8), _mm_unpackhi_epi8(a, d));
      for (std::uint32_t k = 0; k < 16; ++k) row[i + k] = texture[index[k]];
    }
#endif
    for (; i < kFrameWidth; ++i) {
      const auto texRow = static_cast<std::uint8_t>(depth[i] + s);
      const auto texColumn = static_cast<std::uint8_t>(angle[i] + s);
      row[i] = texture[(static_cast<std::uint32_t>(texRow) << 8) | texColumn];
    }
  }
}

}  // namespace

void composeTunnelFrame(const TunnelState& tunnel, std::uint32_t t, std::uint8_t* out) {
  composeView(tunnel, viewAt(t, t, t, t, t), out);
}

void renderTunnelFrame(const TunnelState& tunnel, SceneContext& context, std::uint8_t* work) {
  // Each quantity reads the clock afresh; a tick may fall between the reads.
  const DemoClock& clock = context.clock;
  const std::int64_t tAngle = clock.now();
  const std::int64_t tOffset = clock.now();
  const std::int64_t tDepth = clock.now();
  const std::int64_t tRow = clock.now();
  const std::int64_t tColumn = clock.now();
  composeView(tunnel, viewAt(tAngle, tOffset, tDepth, tRow, tColumn), work);
  presentWindow(context, work, kFrameWidth);
}

const std::uint8_t* tunnelPalette(const TunnelState& tunnel) { return tunnel.tunnelPalette; }

}  // namespace retrace
