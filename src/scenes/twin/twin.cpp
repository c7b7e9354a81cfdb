// The twin windows: two 312x156 windows drift over a 512x512 pattern, the
// second 40 ticks ahead, and their pixel sums index a five-colour palette.
#include "scenes/twin/twin.h"

#include <cstring>

#include "gfx/arithmetic.h"
#include "gfx/lines.h"
#include "gfx/random.h"
#include "scenes/scene_window.h"

namespace retrace {
namespace {

constexpr std::uint32_t kSide = kTwinImageSide;
constexpr std::uint32_t kWidth = 312;
constexpr std::uint32_t kHeight = 156;
constexpr std::uint32_t kBlock = 8;
constexpr std::uint32_t kBlocks = kWidth / kBlock;  // 39
constexpr std::int32_t kLeftBase = 100;
constexpr std::int32_t kTopBase = 176;
constexpr std::uint8_t kTwinColours[6][3] = {{0, 0, 0},   {0, 0, 0},    {63, 26, 16},
                                             {8, 16, 53}, {63, 52, 16}, {16, 63, 16}};

std::int32_t windowSine(std::int32_t amplitude, std::int64_t t, std::int32_t period) {
  if (period == 0) return 0;  // no variant chosen yet: the windows rest at their origin
  return roundedSine(amplitude, static_cast<double>(t), period);
}

const std::uint8_t* windowStart(const std::uint8_t* image, std::int32_t row, std::int32_t column) {
  return image + static_cast<std::size_t>(kTopBase + row) * kSide + static_cast<std::size_t>(kLeftBase + column);
}

// Adds window A into the work rows (the byte sums stay below 5, so a 64-bit
// add of eight pixels never carries across a pixel).
void addWindowA(const TwinState& twin, std::uint8_t* work) {
  const std::uint8_t* a = windowStart(twin.currentImage, twin.windowARow, twin.windowAColumn);
  for (std::uint32_t r = 0; r < kHeight; ++r) {
    std::uint8_t* out = work + r * kTwinWorkPitch;
    const std::uint8_t* in = a + r * kSide;
    for (std::uint32_t c = 0; c < kWidth; c += 8) {
      std::uint64_t x, y;
      std::memcpy(&x, out + c, 8);
      std::memcpy(&y, in + c, 8);
      x += y;
      std::memcpy(out + c, &x, 8);
    }
  }
}

// The positions of both windows for the current clock, with this frame's jitter.
void placeWindows(TwinState& twin, SceneContext& context, bool jitter) {
  const auto range = static_cast<std::uint32_t>(twin.jitterRange);
  auto j = [&] { return jitter ? static_cast<std::int32_t>(nextRandom(context.random, range)) : 0; };
  const std::int64_t t1 = context.clock.now();
  twin.windowARow = windowSine(twin.rowAmplitude, t1, twin.rowPeriod) + j();
  const std::int64_t t2 = context.clock.now();
  twin.windowAColumn = windowSine(twin.columnAmplitude, t2, twin.columnPeriod) + j();
  const std::int64_t t3 = context.clock.now();
  twin.windowBRow = windowSine(twin.rowAmplitude, t3 + 40, twin.rowPeriod) + j();
  const std::int64_t t4 = context.clock.now();
  twin.windowBColumn = windowSine(twin.columnAmplitude, t4 + 40, twin.columnPeriod) + j();
}

}  // namespace

void generateTwinImages(TwinState& twin, SceneContext& context, LineRequest& request, std::uint8_t* scratchBlock) {
  twin.sunburstImage = context.services.allocate(kSunburstBytes, "the sunburst pattern");
  twin.ringsImage = context.services.allocate(kRingsBytes, "the ring pattern");
  std::memset(twin.sunburstImage, 0, kSunburstBytes);
  std::memset(twin.ringsImage, 0, kRingsBytes);
  std::memset(scratchBlock, 0, kTwinWorkClear);
  for (std::uint32_t i = 0; i < 6; ++i) std::memcpy(&twin.twinPalette[i * 3], kTwinColours[i], 3);

  // Rays through the centre; every line ends one step past the image, in the
  // spare row or at column 512 (the next row's first byte), never sampled.
  request.target = twin.sunburstImage;
  request.pitch = kSide;
  for (std::uint32_t k = 1; k <= 510; ++k) {
    drawLine(request, k + 1, 0, 511 - k, 512, (k + 1) % 64 < 32 ? 1 : 2);
  }
  drawLine(request, 0, 1, 512, 510, 2);
  for (std::uint32_t m = 2; m <= 512; ++m) {
    drawLine(request, 0, 513 - m, 512, m - 1, (513 - m) % 64 <= 32 ? 2 : 1);
  }

  // Rings 10 wide. nearest(sqrt(s)) = n exactly when n^2 - n < s <= n^2 + n
  // (no integer s lies on a half), so along a row, outwards from the centre
  // column, the rounded distance is counted up instead of taken from a root;
  // the row is symmetric about column 256 and the image about row 256.
  for (std::uint32_t y = 0; y <= 256; ++y) {
    const std::uint32_t dy = 256 - y;
    std::uint8_t* row = twin.ringsImage + y * kSide;
    std::uint32_t d = dy;  // nearest(sqrt(dy^2))
    for (std::uint32_t dx = 0; dx <= 256; ++dx) {
      const std::uint32_t s = dx * dx + dy * dy;
      while (s > d * d + d) ++d;
      const std::uint8_t value = d % 20 < 10 ? 2 : 1;
      if (dx < 256) row[256 + dx] = value;
      row[256 - dx] = value;
    }
    if (y > 0) std::memcpy(twin.ringsImage + (512 - y) * kSide, row, kSide);
  }
}

void selectTwinVariant(TwinState& twin) {
  twin.combineRoutine = twin.twinRendererToggle == 1 ? combineMirrored : combineStraight;
  if (twin.twinParamToggle == 2) {
    twin.currentImage = twin.ringsImage;
    twin.rowPeriod = 80;
    twin.rowAmplitude = 60;
    twin.columnPeriod = 60;
    twin.columnAmplitude = 60;
    twin.jitterRange = 20;
  } else {
    twin.currentImage = twin.sunburstImage;
    twin.rowPeriod = 80;
    twin.rowAmplitude = 100;
    twin.columnPeriod = 60;
    twin.columnAmplitude = 80;
    twin.jitterRange = 0;
  }
  twin.twinParamToggle = static_cast<std::uint8_t>(twin.twinParamToggle + 1);
  if (twin.twinParamToggle == 3) {
    twin.twinParamToggle = 1;
    twin.twinRendererToggle = static_cast<std::uint8_t>(twin.twinRendererToggle + 1);
    if (twin.twinRendererToggle == 2) twin.twinRendererToggle = 0;
  }
  twin.windowsPlaced = false;
}

void combineStraight(const TwinState& twin, std::uint8_t* work) {
  const std::uint8_t* b = windowStart(twin.currentImage, twin.windowBRow, twin.windowBColumn);
  for (std::uint32_t r = 0; r < kHeight; ++r) std::memcpy(work + r * kTwinWorkPitch, b + r * kSide, kWidth);
  addWindowA(twin, work);
}

void combineMirrored(const TwinState& twin, std::uint8_t* work) {
  const std::uint8_t* b = windowStart(twin.currentImage, twin.windowBRow, twin.windowBColumn);
  for (std::uint32_t r = 0; r < kHeight; ++r) {
    std::uint8_t* out = work + r * kTwinWorkPitch;
    const std::uint8_t* in = b + r * kSide;
    for (std::uint32_t k = 0; k < kBlocks; ++k) std::memcpy(out + (kBlocks - 1 - k) * kBlock, in + k * kBlock, kBlock);
  }
  addWindowA(twin, work);
}

void renderTwinFrame(TwinState& twin, SceneContext& context, std::uint8_t* work) {
  // The first frame of a showing has no positions of its own yet: place the
  // windows on their paths (without jitter, so no draws are added) first.
  if (!twin.windowsPlaced) {
    placeWindows(twin, context, false);
    twin.windowsPlaced = true;
  }
  (twin.combineRoutine != nullptr ? twin.combineRoutine : combineStraight)(twin, work);
  placeWindows(twin, context, true);
  presentWindow(context, work, kTwinWorkPitch);
}

const std::uint8_t* twinPalette(const TwinState& twin) { return twin.twinPalette.data(); }

}  // namespace retrace
