/*
 * Places the watch overlay within the output and turns a frame's palette into ready pixel values,
 * so that drawing a pixel takes one table lookup.
 */
#include "frontends/window/drawing_backend.h"

#include <algorithm>

namespace retrace::realtime {

SDL_Rect overlayPlace(const Rect& picture, int outputHeight, int overlayWidth, int overlayHeight) {
  const int scale = outputHeight >= 900 ? 2 : 1;
  const int h = overlayHeight * scale;
  return SDL_Rect{picture.x + 8, std::max(0, picture.y + picture.h - h - 4), overlayWidth * scale, h};
}

void mapColours(const Frame& frame, const SDL_PixelFormat* format, std::array<std::uint32_t, 256>& colours) {
  // A text frame sets only the first 16 entries; the others keep their old values.
  const std::size_t count = frame.kind == FrameKind::Text ? kTextColours.size() : colours.size();
  for (std::size_t i = 0; i < count; ++i) {
    colours[i] = SDL_MapRGB(format, frame.palette[i * 3], frame.palette[i * 3 + 1], frame.palette[i * 3 + 2]);
  }
}

}  // namespace retrace::realtime
