#include "scenes/scene_window.h"

#include <cstring>

#include "scenes/scene_context.h"

namespace retrace {

void copyToWindow(const Screen& screen, const std::uint8_t* image, std::uint32_t pitch) {
  std::uint8_t* out = screen.frameBuffer + kWindowRow * screen.bytesPerLine + kWindowColumn;
  for (std::uint32_t r = 0; r < kWindowHeight; ++r) std::memcpy(out + r * screen.bytesPerLine, image + r * pitch, kWindowWidth);
}

void presentWindow(SceneContext& context, const std::uint8_t* image, std::uint32_t pitch) {
  context.services.waitRetrace();
  copyToWindow(context.screen, image, pitch);
}

}  // namespace retrace
