// make_icon OUT64.png OUT256.png [OUT512.png]: the program's icon, cut from a
// frame of the show itself (the second scene's rings of colour), run headless
// to that frame.
//   64x64: the 128x128 centre of the scene window, each 2x2 block averaged;
//   256x256: the same square, each pixel doubled; 512x512 (the page's), each
//   pixel four times.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frontends/headless/headless_show.h"

namespace {

constexpr std::uint64_t kFrame = 1000;
constexpr int kSide = 128;
constexpr int kLeft = 4 + (312 - kSide) / 2;  // the scene window is 312x156 at column 4, row 20
constexpr int kTop = 20 + (156 - kSide) / 2;

bool writeRgb(const std::string& path, const std::vector<std::uint8_t>& rgb, int side) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(side);
  image.height = static_cast<png_uint_32>(side);
  image.format = PNG_FORMAT_RGB;
  const std::string part = path + ".part";
  if (!png_image_write_to_file(&image, part.c_str(), 0, rgb.data(), 0, nullptr)) return false;
  return std::rename(part.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: make_icon OUT64.png OUT256.png [OUT512.png]\n");
    return 2;
  }
  retrace::Options options;
  options.headless = true;
  options.escAtFrame = kFrame + 1;  // nothing more is needed
  auto show = std::make_unique<retrace::HeadlessShow>(options);
  show->quiet = true;
  std::vector<std::uint8_t> frame;
  show->onFrame = [&](std::uint64_t n, const std::uint8_t* rgb) {
    if (n == kFrame) frame.assign(rgb, rgb + 320 * 200 * 3);
  };
  show->run();
  if (frame.empty()) {
    std::fprintf(stderr, "make_icon: the show ended before frame %llu\n", static_cast<unsigned long long>(kFrame));
    return 1;
  }
  auto at = [&](int x, int y, int c) { return frame[((kTop + y) * 320 + kLeft + x) * 3 + c]; };
  std::vector<std::uint8_t> small(64 * 64 * 3), large(256 * 256 * 3), largest(512 * 512 * 3);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      for (int c = 0; c < 3; ++c) {
        const int sum =
            at(2 * x, 2 * y, c) + at(2 * x + 1, 2 * y, c) + at(2 * x, 2 * y + 1, c) + at(2 * x + 1, 2 * y + 1, c);
        small[(y * 64 + x) * 3 + c] = static_cast<std::uint8_t>((sum + 2) / 4);
      }
    }
  }
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      for (int c = 0; c < 3; ++c) large[(y * 256 + x) * 3 + c] = at(x / 2, y / 2, c);
    }
  }
  for (int y = 0; y < 512; ++y) {
    for (int x = 0; x < 512; ++x) {
      for (int c = 0; c < 3; ++c) largest[(y * 512 + x) * 3 + c] = at(x / 4, y / 4, c);
    }
  }
  if (!writeRgb(argv[1], small, 64) || !writeRgb(argv[2], large, 256) ||
      (argc == 4 && !writeRgb(argv[3], largest, 512))) {
    std::fprintf(stderr, "make_icon: cannot write the icons\n");
    return 1;
  }
  return 0;
}
