// Lines and the scan-line flood fill on 8-bit images (base pointer plus pitch).
// Neither clips: callers keep every point inside the image.
#pragma once

#include <cstdint>

namespace retrace {

struct LineRequest {
  std::uint8_t* target = nullptr;  // null: drawLine does nothing
  std::uint32_t pitch = 0;
  std::uint32_t x1 = 0, y1 = 0;  // start point; used as the running position
  std::uint32_t x2 = 0, y2 = 0;
  std::uint8_t colour = 0;
};

struct FillRequest {
  std::uint8_t* buffer = nullptr;  // null: floodFill does nothing
  std::uint32_t pitch = 0;
  std::uint32_t x = 0, y = 0;  // seed
  std::uint8_t colour = 0;
  // The image's size in bytes, when known: positions outside it are treated as
  // border instead of being read. 0 trusts the caller's enclosing border.
  std::uint32_t size = 0;
};

void drawLine(LineRequest& request);
// Writes the four points and the colour, then draws (the request keeps its target).
void drawLine(LineRequest& request, std::uint32_t x1, std::uint32_t y1, std::uint32_t x2, std::uint32_t y2,
              std::uint8_t colour);
void floodFill(const FillRequest& request);

}  // namespace retrace
