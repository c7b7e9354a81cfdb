// The rotation scenes: a 256x256 texture sampled along a turned grid, both
// coordinates stepped in one 32-bit word so that v carries into u.
#include "scenes/rotation/rotation.h"

#include <cstring>

#include "core/demo.h"
#include "gfx/arithmetic.h"
#include "gfx/assets.h"
#include "gfx/pictures.h"
#include "host/display.h"
#include "host/dos.h"

namespace retrace {
namespace {

constexpr std::uint8_t kWordColour = 255;
constexpr std::uint8_t kLastGlyph = 54;
const Palette kBlackPalette{};
const std::uint8_t kBlankTexture[kTextureBytes] = {};

std::int32_t nearestSine(double amplitude, double angle) { return roundedSine(amplitude, angle, 256); }

const std::uint8_t* pictureOrBlack(assets::Bytes picture) {
  return picture.size() >= kPictureBytes ? picture.data() : kBlackPalette.data();
}

}  // namespace

void setUpRotationScenes(Demo& demo) {
  RotationState& r = demo.rotation;
  r.rotationTexture = allocateOrStop(demo.machine, kTextureBytes, "rotation texture");
  const assets::Bytes picture = assets::rotationPicture();
  if (picture.size() >= kPictureBytes)
    resampleTexture(picture.data(), r.rotationTexture);
  else
    std::memset(r.rotationTexture, 1, kTextureBytes);
  const assets::Bytes star = assets::starTexture();
  r.starTexture = star.size() >= kTextureBytes ? star.data() : kBlankTexture;
  r.surface = demo.backBuffer;
  std::memset(r.surface, 0, 64000);
}

void selectRotationTexture(Demo& demo) {
  RotationState& r = demo.rotation;
  if (!r.rotationFlag) {
    r.sceneTexture = r.rotationTexture;
    r.scenePalette = pictureOrBlack(assets::rotationPicture());
    r.rotationFlag = true;
  } else {
    r.sceneTexture = demo.tunnel.textureB;
    r.scenePalette = pictureOrBlack(assets::tunnelPictureB());
    r.rotationFlag = false;
  }
  r.angleLaw = AngleLaw::Picture;
}

const std::uint8_t* rotationScenePalette(const Demo& demo) {
  return demo.rotation.scenePalette ? demo.rotation.scenePalette : kBlackPalette.data();
}

void selectStarTexture(Demo& demo) {
  demo.rotation.sceneTexture = demo.rotation.starTexture;
  demo.rotation.angleLaw = AngleLaw::Star;
}

RotationSteps rotationAngles(std::int32_t a, std::int32_t k) {
  const std::int32_t s = nearestSine(128, a);
  const std::int32_t c = nearestSine(128, a + 128.0);
  return {static_cast<std::int16_t>(k * s), static_cast<std::int16_t>(k * c)};
}

RotationSteps secondLayerSteps(std::uint32_t t) {
  const double h = static_cast<double>(t / 2 + (t & 1));  // t / 2 rounded up
  return {static_cast<std::int16_t>(2 * nearestSine(-128, h + 32)), static_cast<std::int16_t>(2 * nearestSine(-128, h))};
}

void renderRotation(Demo& demo, const std::uint8_t* texture, std::int16_t p, std::int16_t q, RotationMode mode) {
  RotationState& r = demo.rotation;
  if (texture == nullptr) texture = kBlankTexture;
  const std::uint16_t pw = static_cast<std::uint16_t>(p), qw = static_cast<std::uint16_t>(q);
  const std::uint32_t step = (std::uint32_t{qw} << 16) + pw;
  std::uint16_t uStart = static_cast<std::uint16_t>(-156 * q);
  std::uint16_t vStart = static_cast<std::uint16_t>(-80 * p);
  std::uint32_t uv = 0;
  for (std::uint32_t row = 0; row < kRotationRows; ++row) {
    uv = std::uint32_t{uStart} << 16 | vStart;
    std::uint8_t* out = r.surface + row * kRotationPitch;
    if (mode == RotationMode::Store) {
      for (std::uint32_t c = 0; c < kRotationColumns; ++c) {
        uv += step;
        out[c] = texture[((uv >> 16) & 0xFF00u) | ((uv >> 8) & 0xFFu)];
      }
    } else {
      for (std::uint32_t c = 0; c < kRotationColumns; ++c) {
        uv += step;
        out[c] = static_cast<std::uint8_t>(out[c] + texture[((uv >> 16) & 0xFF00u) | ((uv >> 8) & 0xFFu)]);
      }
    }
    uStart = static_cast<std::uint16_t>(uStart + pw);
    vStart = static_cast<std::uint16_t>(vStart - qw);
  }
  r.u = static_cast<std::uint16_t>(uv >> 16);
  r.v = static_cast<std::uint16_t>(uv);
  r.uStart = uStart;
  r.vStart = vStart;
}

void renderRotation(Demo& demo) {
  const std::int32_t a = static_cast<std::int32_t>(2 * demo.clock.now());
  const RotationSteps steps = rotationAngles(a, demo.rotation.angleLaw == AngleLaw::Picture ? 8 : 4);
  renderRotation(demo, demo.rotation.sceneTexture, steps.p, steps.q, RotationMode::Store);
}

void renderSecondLayer(Demo& demo) {
  const RotationSteps steps = secondLayerSteps(demo.clock.now());
  renderRotation(demo, demo.rotation.starTexture, steps.p, steps.q, RotationMode::Add);
}

void stampJitterWord(Demo& demo) {
  demo.driver.jitterY = nextRandom(demo.random, 6);
  demo.driver.jitterX = nextRandom(demo.random, 7);
  std::uint32_t x = 50 - demo.driver.jitterX;
  const std::uint32_t y = 65 + demo.driver.jitterY;
  const assets::Bytes word = assets::rotationWord();
  const assets::Bytes set = assets::smallGlyphSet();
  for (const std::uint8_t g : word) {
    if (g == kGlyphStringEnd || g > kLastGlyph) break;
    // The word never reaches the columns the renderer leaves black.
    if (x + set[std::size_t{g} * kSmallGlyphSlot] > kRotationColumns) break;
    x += drawGlyph(demo.rotation.surface, kRotationPitch, x, y, g, kWordColour);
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

void presentRotation(Demo& demo) {
  RotationState& r = demo.rotation;
  if (r.overlayMaskOn) {
    const assets::Bytes mask = assets::textMask();
    if (mask.size() >= 64000) addMask(r.surface, mask.data(), 64000);
  }
  waitRetrace(demo.machine);
  // Unlike the other scenes, one flat copy of 156 lines of 320 bytes: the
  // unused columns 316 to 319 of each row wrap into columns 0 to 3 of the next
  // screen row, which stay black because the renderer never writes them.
  std::memcpy(demo.display.screen.frameBuffer + kRotationScreenOffset, r.surface, kRotationShownBytes);
}

}  // namespace retrace
