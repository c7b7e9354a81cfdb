// Captured frames: 8-bit indexed PNGs whose every pixel has the colour the
// demo's frame held, written by the worker pool under the usual names.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "capture/outputs.h"
#include "frontends/headless/headless_show.h"

namespace retrace {
namespace {

namespace fs = std::filesystem;

TEST(FramePng, EveryPixelKeepsTheColourOfTheDemosFrame) {
  const fs::path dir = fs::temp_directory_path() / ("retrace_frame_png_" + std::to_string(::getpid()));
  // The process id keeps two runs at once apart, and this removal clears what a stopped run with
  // the same id left, since a stray PNG would upset the count below.
  fs::remove_all(dir);
  Options options;
  options.headless = true;
  options.framesDir = dir.string();
  options.framesFirst = 1490;  // the first light scene's fade, then the scene itself
  options.framesLast = 1700;
  auto show = std::make_unique<HeadlessShow>(options);
  show->quiet = true;
  std::map<std::uint64_t, std::vector<std::uint8_t>> held;
  show->onFrame = [&](std::uint64_t frame, const std::uint8_t* rgb) {
    // Only the multiples of 15 are copied, 1500 to 1695, which makes 14 pictures of 192,000 bytes;
    // holding all 211 would take about 40 MB.
    if (frame >= 1490 && frame <= 1700 && frame % 15 == 0) held[frame].assign(rgb, rgb + 320 * 200 * 3);
  };
  ASSERT_EQ(show->run(), 0);

  std::size_t pngs = 0;
  for (const auto& e : fs::directory_iterator(dir)) pngs += e.path().extension() == ".png";
  // Both ends of the range are written: 1700 - 1490 + 1 = 211.
  EXPECT_EQ(pngs, 211u);
  ASSERT_FALSE(held.empty());
  for (const auto& [frame, rgb] : held) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(frame));
    const std::string path = (dir / name).string();
    std::ifstream in(path, std::ios::binary);
    // A PNG opens with 8 signature bytes, then the IHDR chunk's length, type, width and height at
    // 4 bytes each, so the bit depth is byte 24 and the colour type byte 25. The vector starts at
    // zero, so a missing or short file fails both checks.
    std::vector<std::uint8_t> header(26);
    in.read(reinterpret_cast<char*>(header.data()), 26);
    EXPECT_EQ(header[24], 8) << name << ": bit depth";
    EXPECT_EQ(header[25], 3) << name << ": not an indexed picture";

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << name;
    ASSERT_EQ(image.width, 320u);
    ASSERT_EQ(image.height, 200u);
    // Asking for RGB makes libpng expand the palette. It has to be set before PNG_IMAGE_SIZE,
    // which works from it: 320 x 200 x 3 = 192,000, the length of the held copy, so the comparison
    // stays inside rgb.
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> decoded(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr)) << name;
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < decoded.size(); ++i) wrong += decoded[i] != rgb[i];
    EXPECT_EQ(wrong, 0u) << name << ": bytes differing from the demo's frame";
  }
  fs::remove_all(dir);
}

TEST(FramePng, AFailedWriteStopsThePool) {
  const fs::path dir = fs::temp_directory_path() / ("retrace_frame_pool_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // A folder where frame 3 should go: that write fails, the rest are refused.
  fs::create_directories(dir / "frame-000003.png");
  FrameWriter writer;
  writer.start(dir.string(), 4);
  std::vector<std::uint8_t> pixels(64000, 7), dac(768, 21);
  // The files are written by the pool, so the refusal may come some frames after frame 3. The
  // bound of 10000 only ends the loop if no refusal ever comes.
  std::uint64_t frame = 0;
  while (frame < 10000 && writer.write(frame, pixels.data(), dac.data())) ++frame;
  const std::string error = writer.finish().message();
  EXPECT_LT(frame, 10000u) << "the pool went on after a failure";
  EXPECT_NE(error.find("frame-000003.png"), std::string::npos) << error;
  // The listing waits for finish(), and it covers the failed frame too: no temporary may outlive
  // the pool.
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace retrace
