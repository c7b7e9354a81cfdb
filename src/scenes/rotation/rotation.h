// The rotating picture and the two-layer rotation under the text mask.
#pragma once

#include <cstdint>

#include "scenes/scene_context.h"

namespace retrace {

inline constexpr std::uint32_t kRotationPitch = 320;  // BackBuffer row length
inline constexpr std::uint32_t kRotationColumns = 312;
inline constexpr std::uint32_t kRotationRows = 159;  // rows 0..158 are drawn, 0..155 shown
inline constexpr std::uint32_t kRotationShownBytes = 49920;
inline constexpr std::uint32_t kRotationScreenOffset = 6404;  // row 20, column 4 of a 320-byte line

enum class RotationMode : std::uint8_t { Store, Add };
// Which turn the first layer of a showing follows.
enum class AngleLaw : std::uint8_t { Picture, Star };

// Per-pixel step (Q, P) and per-row step (P, -Q), in 1/256 of a texel.
struct RotationSteps {
  std::int16_t p = 0;
  std::int16_t q = 0;
};

struct RotationState {
  std::uint8_t* rotationTexture = nullptr;     // made at start-up from rotationPicture
  const std::uint8_t* starTexture = nullptr;   // the second scene's texture, recorded at start-up
  bool rotationFlag = false;                   // flips at every showing of the rotating picture
  const std::uint8_t* sceneTexture = nullptr;  // what this showing's renderer reads
  const std::uint8_t* scenePalette = nullptr;  // the Picture whose palette is the fade target
  AngleLaw angleLaw = AngleLaw::Picture;
  std::uint8_t overlayMaskOn = 0;   // the presenter adds the TextMask when set
  std::uint8_t* surface = nullptr;  // the BackBuffer, 320 bytes a row
};

// Start-up: the rotation texture, the star texture recorded, the back buffer
// taken as the surface and cleared.
void setUpRotationScenes(RotationState& rotation, SceneContext& context);
// Every other showing turns the tunnel's second texture instead of the picture.
void selectRotationTexture(RotationState& rotation, const std::uint8_t* tunnelTextureB);
const std::uint8_t* rotationScenePalette(const RotationState& rotation);  // 768 bytes
void selectStarTexture(RotationState& rotation);                          // the second scene's texture

// P = k x nearest(128 sin(pi a / 256)), Q = k x nearest(128 sin(pi (a + 128) / 256)).
RotationSteps rotationAngles(std::int32_t a, std::int32_t k);
// The second layer's steps for tick t.
RotationSteps secondLayerSteps(std::uint32_t t);
// Draws texture turned by the steps into rows 0..158, columns 0..311 of the surface.
void renderRotation(RotationState& rotation, const std::uint8_t* texture, std::int16_t p, std::int16_t q,
                    RotationMode mode);
// This showing's first layer with its angle law; each sine reads the clock afresh.
void renderRotation(RotationState& rotation, SceneContext& context);
// The word at a new jitter of the pen (0..6 left, 0..5 down) each frame.
void stampJitterWord(RotationState& rotation, RandomGenerator& random);
void renderSecondLayer(RotationState& rotation, SceneContext& context);
// Adds eight bytes of mask to eight bytes of image, as one signed number.
void addMask(std::uint8_t* image, const std::uint8_t* mask, std::uint32_t bytes);
void presentRotation(RotationState& rotation, SceneContext& context);

}  // namespace retrace
