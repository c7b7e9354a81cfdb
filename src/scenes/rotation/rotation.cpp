// The rotation scenes: a 256x256 texture sampled along a turned grid, both
// coordinates stepped in one 32-bit word so that v carries into u.
#include "scenes/rotation/rotation.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "assets/assets.h"
#include "gfx/arithmetic.h"
#include "gfx/pictures.h"

namespace retrace {
namespace {

constexpr std::uint8_t kWordColour = 255;

std::int32_t nearestSine(double amplitude, double angle) { return roundedSine(amplitude, angle, 256); }

// P = k x the sine at aSine, Q = k x its cosine partner at aCosine.
RotationSteps stepsAt(std::int32_t aSine, std::int32_t aCosine, std::int32_t k) {
  return {static_cast<std::int16_t>(k * nearestSine(128, aSine)),
          static_cast<std::int16_t>(k * nearestSine(128, aCosine + 128.0))};
}

// The second layer's Q from tick tQ and P from tick tP.
RotationSteps secondLayerStepsAt(std::uint32_t tQ, std::uint32_t tP) {
  auto half = [](std::uint32_t t) { return static_cast<double>(t / 2 + (t & 1)); };  // t / 2 rounded up
  return {static_cast<std::int16_t>(2 * nearestSine(-128, half(tP) + 32)),
          static_cast<std::int16_t>(2 * nearestSine(-128, half(tQ)))};
}

#if defined(__SSE2__)
// The texel indices of eight pixels from their coordinate words: texture row
// (the high byte of u) and column (the high byte of v), as 16-bit lanes.
[[gnu::always_inline]] inline __m128i texelIndices(__m128i low, __m128i high) {
  const __m128i rowMask = _mm_set1_epi32(0xFF00), columnMask = _mm_set1_epi32(0xFF);
  const __m128i bias = _mm_set1_epi32(0x8000);  // packs saturates signed values: pack biased, unbias after
  auto index = [&](__m128i w) {
    return _mm_sub_epi32(
        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(w, 16), rowMask), _mm_and_si128(_mm_srli_epi32(w, 8), columnMask)),
        bias);
  };
  return _mm_sub_epi16(_mm_packs_epi32(index(low), index(high)), _mm_set1_epi16(-0x8000));
}

template <int k>
std::uint8_t texelAt(const std::uint8_t* texture, __m128i indices) {
  return texture[static_cast<std::uint16_t>(_mm_extract_epi16(indices, k))];
}

template <RotationMode kMode, int k>
void put(std::uint8_t* out, const std::uint8_t* texture, __m128i indices) {
  if constexpr (kMode == RotationMode::Store) {
    out[k] = texelAt<k>(texture, indices);
  } else {
    out[k] = static_cast<std::uint8_t>(out[k] + texelAt<k>(texture, indices));
  }
}

// One row, eight pixels at a time: pixel c has the coordinate word
// uv + (c + 1) x step (mod 2^32), the sum that stepping one by one reaches,
// carry from v into u included.
template <RotationMode kMode>
void sampleRow(const std::uint8_t* texture, std::uint32_t uv, std::uint32_t step, std::uint8_t* out) {
  static_assert(kRotationColumns % 8 == 0);
  __m128i low = _mm_setr_epi32(static_cast<int>(uv + step), static_cast<int>(uv + 2 * step),
                               static_cast<int>(uv + 3 * step), static_cast<int>(uv + 4 * step));
  __m128i high = _mm_add_epi32(low, _mm_set1_epi32(static_cast<int>(4 * step)));
  const __m128i eightSteps = _mm_set1_epi32(static_cast<int>(8 * step));
  for (std::uint32_t c = 0; c < kRotationColumns; c += 8, out += 8) {
    const __m128i indices = texelIndices(low, high);
    low = _mm_add_epi32(low, eightSteps);
    high = _mm_add_epi32(high, eightSteps);
    put<kMode, 0>(out, texture, indices);
    put<kMode, 1>(out, texture, indices);
    put<kMode, 2>(out, texture, indices);
    put<kMode, 3>(out, texture, indices);
    put<kMode, 4>(out, texture, indices);
    put<kMode, 5>(out, texture, indices);
    put<kMode, 6>(out, texture, indices);
    put<kMode, 7>(out, texture, indices);
  }
}
#else
// One row, stepping the coordinate word pixel by pixel.
void sampleRow(const std::uint8_t* texture, std::uint32_t uv, std::uint32_t step, RotationMode mode,
               std::uint8_t* out) {
  for (std::uint32_t c = 0; c < kRotationColumns; ++c) {
    uv += step;
    const std::uint8_t texel = texture[((uv >> 16) & 0xFF00u) | ((uv >> 8) & 0xFFu)];
    out[c] = mode == RotationMode::Store ? texel : static_cast<std::uint8_t>(out[c] + texel);
  }
}
#endif

}  // namespace

void setUpRotationScenes(RotationState& r, SceneContext& context) {
  r.rotationTexture = context.services.allocate(kTextureBytes, "rotation texture");
  resampleTexture(assets::rotationPicture().data(), r.rotationTexture);
  r.starTexture = assets::starTexture().data();
  r.surface = context.backBuffer;
  std::memset(r.surface, 0, 64000);
}

void selectRotationTexture(RotationState& r, const std::uint8_t* tunnelTextureB) {
  if (!r.rotationFlag) {
    r.sceneTexture = r.rotationTexture;
    r.scenePalette = assets::rotationPicture().data();
    r.rotationFlag = true;
  } else {
    r.sceneTexture = tunnelTextureB;
    r.scenePalette = assets::tunnelPictureB().data();
    r.rotationFlag = false;
  }
  r.angleLaw = AngleLaw::Picture;
}

const std::uint8_t* rotationScenePalette(const RotationState& rotation) { return rotation.scenePalette; }

void selectStarTexture(RotationState& rotation) {
  rotation.sceneTexture = rotation.starTexture;
  rotation.angleLaw = AngleLaw::Star;
}

RotationSteps rotationAngles(std::int32_t a, std::int32_t k) { return stepsAt(a, a, k); }

RotationSteps secondLayerSteps(std::uint32_t t) { return secondLayerStepsAt(t, t); }

void renderRotation(RotationState& r, const std::uint8_t* texture, std::int16_t p, std::int16_t q, RotationMode mode) {
  const std::uint16_t pw = static_cast<std::uint16_t>(p), qw = static_cast<std::uint16_t>(q);
  const std::uint32_t step = (std::uint32_t{qw} << 16) + pw;
  std::uint16_t uStart = static_cast<std::uint16_t>(-156 * q);
  std::uint16_t vStart = static_cast<std::uint16_t>(-80 * p);
  for (std::uint32_t row = 0; row < kRotationRows; ++row) {
    const std::uint32_t uv = std::uint32_t{uStart} << 16 | vStart;
    std::uint8_t* out = r.surface + row * kRotationPitch;
#if defined(__SSE2__)
    if (mode == RotationMode::Store)
      sampleRow<RotationMode::Store>(texture, uv, step, out);
    else
      sampleRow<RotationMode::Add>(texture, uv, step, out);
#else
    sampleRow(texture, uv, step, mode, out);
#endif
    uStart = static_cast<std::uint16_t>(uStart + pw);
    vStart = static_cast<std::uint16_t>(vStart - qw);
  }
}

void renderRotation(RotationState& r, SceneContext& context) {
  const DemoClock& clock = context.clock;
  const std::int32_t k = r.angleLaw == AngleLaw::Picture ? 8 : 4;
  const auto aSine = static_cast<std::int32_t>(2 * clock.now());
  const auto aCosine = static_cast<std::int32_t>(2 * clock.now());
  const RotationSteps steps = stepsAt(aSine, aCosine, k);
  renderRotation(r, r.sceneTexture, steps.p, steps.q, RotationMode::Store);
}

void renderSecondLayer(RotationState& r, SceneContext& context) {
  const std::uint32_t tQ = context.clock.now();
  const std::uint32_t tP = context.clock.now();
  const RotationSteps steps = secondLayerStepsAt(tQ, tP);
  renderRotation(r, r.starTexture, steps.p, steps.q, RotationMode::Add);
}

void stampJitterWord(RotationState& rotation, RandomGenerator& random) {
  const std::uint32_t jitterY = nextRandom(random, 6);
  const std::uint32_t jitterX = nextRandom(random, 7);
  std::uint32_t x = 50 - jitterX;
  const std::uint32_t y = 65 + jitterY;
  // The word is 85 pixels wide (the asset compiler holds it to that): it
  // never reaches the columns the renderer leaves black.
  for (const std::uint8_t* g = assets::rotationWord().data(); *g != kGlyphStringEnd; ++g) {
    x += drawGlyph(rotation.surface, kRotationPitch, x, y, *g, kWordColour);
  }
}

void addMask(std::uint8_t* image, const std::uint8_t* mask, std::uint32_t bytes) {
  for (std::uint32_t i = 0; i + 8 <= bytes; i += 8) {
    std::int64_t a, b;
    std::memcpy(&a, image + i, 8);
    std::memcpy(&b, mask + i, 8);
    const std::int64_t sum = addEightBytes(a, b);
    std::memcpy(image + i, &sum, 8);
  }
}

void presentRotation(RotationState& r, SceneContext& context) {
  if (r.overlayMaskOn) addMask(r.surface, assets::textMask().data(), 64000);
  context.services.waitRetrace();
  // Unlike the other scenes, one flat copy of 156 lines of 320 bytes: the
  // unused columns 316 to 319 of each row wrap into columns 0 to 3 of the next
  // screen row, which stay black because the renderer never writes them.
  std::memcpy(context.screen.frameBuffer + kRotationScreenOffset, r.surface, kRotationShownBytes);
}

}  // namespace retrace
