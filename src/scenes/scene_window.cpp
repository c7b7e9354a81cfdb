#include "scenes/scene_window.h"

#include <cstring>

#include "scenes/scene_context.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace retrace {

namespace {

// One row of the window. Sixteen bytes at a time where the processor has
// them: a fixed-size memcpy of 312 bytes becomes a string move, whose start-up
// costs more than the row.
void copyRow(std::uint8_t* out, const std::uint8_t* in) {
#if defined(__SSE2__)
  static_assert(kWindowWidth % 16 == 8);
  for (std::uint32_t c = 0; c + 16 <= kWindowWidth; c += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + c)));
  }
  std::memcpy(out + kWindowWidth - 8, in + kWindowWidth - 8, 8);
#else
  std::memcpy(out, in, kWindowWidth);
#endif
}

}  // namespace

void copyToWindow(const Screen& screen, const std::uint8_t* image, std::uint32_t pitch) {
  std::uint8_t* out = screen.frameBuffer + kWindowRow * screen.bytesPerLine + kWindowColumn;
  for (std::uint32_t r = 0; r < kWindowHeight; ++r) copyRow(out + r * screen.bytesPerLine, image + r * pitch);
}

void presentWindow(SceneContext& context, const std::uint8_t* image, std::uint32_t pitch) {
  context.services.waitRetrace();
  copyToWindow(context.screen, image, pitch);
}

}  // namespace retrace
