// The scene window: every scene shows a 312x156 image at screen column 4,
// row 20, inside the opening's frame lines.
#pragma once

#include <cstdint>

#include "host/display.h"

namespace retrace {

inline constexpr std::uint32_t kWindowWidth = 312;
inline constexpr std::uint32_t kWindowHeight = 156;
inline constexpr std::uint32_t kWindowColumn = 4;
inline constexpr std::uint32_t kWindowRow = 20;

// Copies the 312x156 image (pitch bytes from one row to the next) into the
// window, one row per screen line of the screen's bytes per line.
void copyToWindow(const Screen& screen, const std::uint8_t* image, std::uint32_t pitch);

}  // namespace retrace
