// The light scene: a flickering light on a trembling Lissajous path over one
// of the three reliefs, its apparent position bent by the local slope.
#include "scenes/light/light.h"

#include <cfenv>
#include <cmath>
#include <cstring>

#include "gfx/arithmetic.h"
#include "gfx/cpu.h"
#include "gfx/random.h"
#include "scenes/scene_window.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace retrace {
namespace {

constexpr std::uint32_t W = kReliefWidth;
constexpr std::int32_t kFirstColumn = 4;
constexpr std::int32_t kLastColumn = 315;
constexpr std::int32_t kFirstRow = 20;
constexpr std::int32_t kLastRow = 175;
constexpr std::uint32_t kTopLevel = 31;

std::uint32_t roundedRoot(std::uint32_t s) {
  return static_cast<std::uint32_t>(nearest(std::sqrt(static_cast<double>(s))));
}

// One row of the window, pixel by pixel; out is the row's first output byte.
void shadeRowPlain(const LightState& light, const std::uint8_t* h, const std::uint8_t* t, std::uint8_t* out,
                   std::int32_t rowOffset) {
  const std::uint32_t limit = light.lightLimit;
  const std::uint32_t shift = light.lightShift;
  for (std::int32_t x = kFirstColumn; x <= kLastColumn; ++x) {
    const std::int32_t gx = h[x + 2] - h[x - 2];
    const std::int32_t gy = h[x + 2 * static_cast<std::int32_t>(W)] - h[x - 2 * static_cast<std::int32_t>(W)];
    const std::int32_t dx = gx - (x - light.lightColumn);
    const std::int32_t dy = gy - rowOffset;
    const std::uint32_t root = roundedRoot(static_cast<std::uint32_t>(dx * dx + dy * dy));
    std::uint32_t d = shift < 32 ? root >> shift : 0;
    if (d >= limit) d = limit;
    out[x - kFirstColumn] = static_cast<std::uint8_t>(4 * (limit - d) + t[x + 1]);
  }
}

#if defined(__SSE2__)
// Four pixels at a time. The squared distance (below 2^20 for lights near the
// window) is exact in single precision, and so is the rounded root: no integer
// has its root on a half, the root of an integer lies at least 1/(8 n + 8) from
// the half between n and n + 1, and below 1024 that is more than the error of a
// correctly rounded single-precision root; so the processor's nearest rounding
// of the root is the nearest integer.
void shadeRowFour(const LightState& light, const std::uint8_t* h, const std::uint8_t* t, std::uint8_t* out,
                  std::int32_t rowOffset) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i limit = _mm_set1_epi32(static_cast<int>(light.lightLimit));
  const __m128i shift = _mm_cvtsi32_si128(light.lightShift);
  const __m128i dyOffset = _mm_set1_epi32(rowOffset);
  __m128i columnOffset = _mm_setr_epi32(kFirstColumn - light.lightColumn, kFirstColumn + 1 - light.lightColumn,
                                        kFirstColumn + 2 - light.lightColumn, kFirstColumn + 3 - light.lightColumn);
  const __m128i four = _mm_set1_epi32(4);
  auto widen = [zero](const std::uint8_t* p) {
    std::int32_t word;
    std::memcpy(&word, p, 4);
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
  };
  constexpr std::int32_t kDown = 2 * static_cast<std::int32_t>(W);
  for (std::int32_t x = kFirstColumn; x <= kLastColumn; x += 4) {
    const __m128i gx = _mm_sub_epi32(widen(h + x + 2), widen(h + x - 2));
    const __m128i gy = _mm_sub_epi32(widen(h + x + kDown), widen(h + x - kDown));
    const __m128 dx = _mm_cvtepi32_ps(_mm_sub_epi32(gx, columnOffset));
    const __m128 dy = _mm_cvtepi32_ps(_mm_sub_epi32(gy, dyOffset));
    const __m128 root = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)));
    __m128i d = _mm_srl_epi32(_mm_cvtps_epi32(root), shift);
    const __m128i over = _mm_cmpgt_epi32(d, limit);
    d = _mm_or_si128(_mm_and_si128(over, limit), _mm_andnot_si128(over, d));
    const __m128i value = _mm_add_epi32(_mm_slli_epi32(_mm_sub_epi32(limit, d), 2), widen(t + x + 1));
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(value, zero), zero);
    const std::int32_t word = _mm_cvtsi128_si32(bytes);
    std::memcpy(out + (x - kFirstColumn), &word, 4);
    columnOffset = _mm_add_epi32(columnOffset, four);
  }
}
#endif

#if defined(RETRACE_X86_WIDE)
__attribute__((target("avx2"))) __m256i widenEight(const std::uint8_t* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// The four-pixel row, eight at a time where the processor has the wide
// registers: the same operations on the same values, so the same bytes.
__attribute__((target("avx2"))) void shadeRowEight(const LightState& light, const std::uint8_t* h,
                                                   const std::uint8_t* t, std::uint8_t* out, std::int32_t rowOffset) {
  const __m256i limit = _mm256_set1_epi32(static_cast<int>(light.lightLimit));
  const __m128i shift = _mm_cvtsi32_si128(light.lightShift);
  const __m256i dyOffset = _mm256_set1_epi32(rowOffset);
  __m256i columnOffset =
      _mm256_add_epi32(_mm256_set1_epi32(kFirstColumn - light.lightColumn), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256i eight = _mm256_set1_epi32(8);
  constexpr std::int32_t kDown = 2 * static_cast<std::int32_t>(W);
  static_assert((kLastColumn + 1 - kFirstColumn) % 8 == 0);
  for (std::int32_t x = kFirstColumn; x <= kLastColumn; x += 8) {
    const __m256i gx = _mm256_sub_epi32(widenEight(h + x + 2), widenEight(h + x - 2));
    const __m256i gy = _mm256_sub_epi32(widenEight(h + x + kDown), widenEight(h + x - kDown));
    const __m256 dx = _mm256_cvtepi32_ps(_mm256_sub_epi32(gx, columnOffset));
    const __m256 dy = _mm256_cvtepi32_ps(_mm256_sub_epi32(gy, dyOffset));
    const __m256 root = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)));
    const __m256i d = _mm256_min_epi32(_mm256_srl_epi32(_mm256_cvtps_epi32(root), shift), limit);
    const __m256i value = _mm256_add_epi32(_mm256_slli_epi32(_mm256_sub_epi32(limit, d), 2), widenEight(t + x + 1));
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(value), _mm256_extracti128_si256(value, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (x - kFirstColumn)), _mm_packus_epi16(words, words));
    columnOffset = _mm256_add_epi32(columnOffset, eight);
  }
}
#endif

}  // namespace

void selectRelief(LightState& light) {
  if (light.reliefSelector == 3) {
    light.currentRelief = light.gridRelief;
  } else if (light.reliefSelector == 2) {
    light.currentRelief = light.sunkenWordsRelief;
  } else {
    light.currentRelief = light.raisedWordsRelief;
  }
  light.reliefSelector = static_cast<std::uint8_t>(light.reliefSelector + 1);
  if (light.reliefSelector >= 3) light.reliefSelector = 1;
}

void shadeRelief(LightState& light, bool widest) {
  const std::uint8_t* height = light.currentRelief.heightMap;
  const std::uint8_t* tint = light.currentRelief.tintMap;
#if defined(__SSE2__)
  // The four-pixel rows need the byte sums to fit (limit up to 63), distances
  // below 1024 (a light no further than 469 pixels outside the window) and the
  // processor's rounding to be the default nearest-even.
  const bool four = light.lightLimit <= 63 && light.lightShift < 32 && light.lightColumn >= -150 &&
                    light.lightColumn <= 470 && light.lightRow >= -290 && light.lightRow <= 480 &&
                    std::fegetround() == FE_TONEAREST;
#else
  const bool four = false;
#endif
#if !defined(RETRACE_X86_WIDE)
  (void)widest;
#else
  const bool wide = widest && processorHasAvx2();
#endif
  for (std::int32_t y = kFirstRow; y <= kLastRow; ++y) {
    const std::uint8_t* h = height + static_cast<std::uint32_t>(y) * W;
    const std::uint8_t* t = tint + static_cast<std::uint32_t>(y) * W;
    std::uint8_t* out = light.outputBuffer + static_cast<std::uint32_t>(y - kFirstRow) * W;
    const std::int32_t rowOffset = y - light.lightRow;
#if defined(RETRACE_X86_WIDE)
    if (four && wide) {
      shadeRowEight(light, h, t, out, rowOffset);
      continue;
    }
#endif
#if defined(__SSE2__)
    if (four) {
      shadeRowFour(light, h, t, out, rowOffset);
      continue;
    }
#endif
    shadeRowPlain(light, h, t, out, rowOffset);
  }
}

void renderLightFrame(LightState& light, SceneContext& context) {
  const DemoClock& clock = context.clock;
  if (clock.now() % 30 <= 15) light.lightLimit = 16;

  const auto r1 = static_cast<std::int64_t>(nextRandom(context.random, 20));
  const std::int64_t tRow = clock.now();
  light.lightRow = 110 + roundedSine(60, static_cast<double>(tRow + r1 - 10), 60);
  const auto r2 = static_cast<std::int64_t>(nextRandom(context.random, 20));
  const std::int64_t tColumn = clock.now();
  light.lightColumn = 162 + roundedSine(80, static_cast<double>(tColumn + r2 - 10), 70);

  shadeRelief(light);

  presentWindow(context, light.outputBuffer, W);

  if (light.lightLimit > kTopLevel) {
    light.lightLimit = kTopLevel;
  } else if (light.lightLimit != kTopLevel) {
    const std::uint32_t half = clock.now() / 2;
    light.lightLimit = half < kTopLevel ? half : kTopLevel;
  }
}

const std::uint8_t* lightPalette(const LightState& light) { return light.lightPaletteBytes.data(); }

}  // namespace retrace
