#include "watch/study.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "assets/assets.h"
#include "frontends/headless/study_command.h"
#include "music/module_builder.h"

namespace retrace::watch {
namespace {

// One map and a few studied frames for the whole file: every run is the same.
const ShowMap& theMap() {
  static const ShowMap map = mapShow(Options{});
  return map;
}

std::shared_ptr<StudyFrame> studied(std::uint64_t frame) {
  auto out = std::make_shared<StudyFrame>();
  EXPECT_TRUE(studyAt(Options{}, theMap(), frame, *out)) << frame;
  return out;
}

// The first frame at or after instant t: where a seek to t is held.
std::uint64_t frameAtOrAfter(pc::Picos t) {
  const ShowMap& map = theMap();
  std::uint64_t f = t > map.frameInstant(0) ? (t - map.frameInstant(0)) / pc::VgaTiming::framePicos() : 0;
  while (f > 0 && map.frameInstant(f - 1) >= t) --f;
  while (map.frameInstant(f) < t) ++f;
  return f;
}

// The timer interrupts raised by a frame's instant since the clock was installed.
std::uint64_t interruptsBy(const StudyMusic& m, pc::Picos t) {
  std::uint64_t n = (t - m.timerProgrammedAt) / (pc::Pit::interruptTime(0, m.timerDivisor, 1));
  while (pc::Pit::interruptTime(m.timerProgrammedAt, m.timerDivisor, n + 1) <= t) ++n;
  while (n > 0 && pc::Pit::interruptTime(m.timerProgrammedAt, m.timerDivisor, n) > t) --n;
  return n;
}

std::string tempPath(const std::string& name) {
  return (::testing::TempDir().empty() ? std::string("/tmp/") : ::testing::TempDir()) + "study-" +
         std::to_string(::getpid()) + "-" + name;
}

struct Ran {
  int status = -1;
  std::string out;
};
Ran run(const std::string& command) {
  Ran r;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) r.out.append(buffer, n);
  const int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A PNG as 0xFFRRGGBB pixels, through its palette where it has one; the palette too.
struct Png {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  std::vector<std::uint32_t> palette;
};
Png readPng(const std::string& path) {
  Png p;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
  std::vector<std::uint8_t> colours(PNG_IMAGE_COLORMAP_SIZE(image));
  const bool indexed = (image.format & PNG_FORMAT_FLAG_COLORMAP) != 0;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return p;
  p.width = static_cast<int>(image.width);
  p.height = static_cast<int>(image.height);
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
    p.pixels.push_back(0xFF000000u | rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
  if (indexed) {
    // The palette as written: read again through libpng's low-level reader.
    FILE* f = std::fopen(path.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (f && png && info && !setjmp(png_jmpbuf(png))) {
      png_init_io(png, f);
      png_read_info(png, info);
      png_colorp entries = nullptr;
      int count = 0;
      png_get_PLTE(png, info, &entries, &count);
      for (int i = 0; i < count; ++i)
        p.palette.push_back(0xFF000000u | entries[i].red << 16 | entries[i].green << 8 | entries[i].blue);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (f) std::fclose(f);
  }
  return p;
}

TEST(TrackerSheet, ReadsTheModulesOwnCellsInTrackerNotation) {
  using namespace music::testing;
  TestModule m;
  m.instruments.push_back({std::vector<std::uint8_t>(64, 128)});
  m.orders = {0, 0xFE, 1, 0, 0xFF, 1};  // a skip marker drops out, the end marker ends the list
  m.patterns = {{{0, 0, 0x40, 1, 64, cmd('D'), 0x0F},
                 {0, 2, 0x3B, 12, std::nullopt, cmd('S'), 0xC4},
                 {5, 1, 0xFE, 0, std::nullopt, std::nullopt, 0},
                 {63, 3, std::nullopt, 0, 7, std::nullopt, 0}},
                {{1, 0, 0x5A, 1, std::nullopt, cmd('J'), 0x37}}};
  const TrackerSheet sheet = readTrackerSheet(m.build());
  ASSERT_EQ(sheet.channels, 4u);
  EXPECT_EQ(sheet.orders, (std::vector<std::uint8_t>{0, 1, 0}));
  struct Case {
    unsigned order, row, channel;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, 0, "C-4 01 64 D0F"}, {0, 0, 2, "B-3 12 .. SC4"}, {0, 5, 1, "^^^ .. .. ..."}, {0, 63, 3, "... .. 07 ..."},
      {0, 1, 0, "... .. .. ..."}, {1, 1, 0, "A#5 01 .. J37"}, {2, 0, 0, "C-4 01 64 D0F"},
  };
  for (const Case& c : cases) {
    const TrackerCell* cell = sheet.cell(c.order, c.row, c.channel);
    ASSERT_NE(cell, nullptr) << c.order << " " << c.row;
    EXPECT_EQ(cellText(*cell), c.text) << c.order << " " << c.row << " " << c.channel;
  }
  EXPECT_EQ(sheet.cell(3, 0, 0), nullptr);
  EXPECT_EQ(sheet.cell(0, 64, 0), nullptr);
  EXPECT_EQ(sheet.cell(0, 0, 4), nullptr);
  // What is not a module gives an empty sheet, whatever its bytes.
  for (const std::size_t size : {0u, 40u, 200u}) {
    std::vector<std::uint8_t> junk(size, 0xFF);
    EXPECT_EQ(readTrackerSheet(junk).channels, 0u) << size;
  }
  std::vector<std::uint8_t> cut = m.build();
  cut.resize(cut.size() - 40);  // the last pattern runs past the end: read as far as it goes
  EXPECT_EQ(readTrackerSheet(cut).channels, 4u);
}

// The music panel's order, row and tick are the ones modrender's trace gives
// for the tick playing at the frame's instant.
TEST(StudyMusic, PositionIsModrendersTraceAtTheFramesInstant) {
  const std::string module = tempPath("module.gits"), wav = tempPath("music.wav"), trace = tempPath("trace.txt");
  {
    std::ofstream out(module, std::ios::binary);
    const assets::Bytes bytes = assets::demoModule();
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const Ran rendered =
      run(std::string(MODRENDER_PROGRAM) + " " + module + " -o " + wav + " --seconds 90 --quiet --trace " + trace);
  ASSERT_EQ(rendered.status, 0) << rendered.out;
  // One line per tick and channel: the first channel's line of each tick.
  std::vector<std::array<unsigned, 3>> ticks;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    unsigned order = 0, row = 0, tick = 0, channel = 0;
    fields >> order >> row >> tick >> channel;
    if (channel == 0) ticks.push_back({order, row, tick});
  }
  ASSERT_GT(ticks.size(), 4000u);
  // Frames in every part of the show: the first rows, mid-row ticks, row
  // starts, the snake's chase, pattern loops, the closing scene.
  for (const std::uint64_t frame : {60u, 61u, 1036u, 1500u, 2222u, 2800u, 3333u, 4000u, 4567u, 5200u, 6000u}) {
    const std::shared_ptr<StudyFrame> s = studied(frame);
    const StudyMusic& m = s->music;
    ASSERT_TRUE(m.playing) << frame;
    ASSERT_GT(m.interruptsPerTick, 0u);
    const std::uint64_t n = interruptsBy(m, s->instant);
    // Ticks come at interrupts 1, 1 + I, 1 + 2I... at the module's one tempo.
    const std::size_t k = static_cast<std::size_t>((n - 1) / m.interruptsPerTick);
    ASSERT_LT(k, ticks.size()) << frame;
    EXPECT_EQ((std::array<unsigned, 3>{m.order, m.row, m.tick}), ticks[k]) << "frame " << frame;
    // The overlay reads the same row.
    EXPECT_EQ(s->show.order, ticks[k][0]) << frame;
    EXPECT_EQ(s->show.row, ticks[k][1]) << frame;
    EXPECT_EQ(s->show.tick, ticks[k][2]) << frame;
  }
  for (const std::string& f : {module, wav, trace}) std::remove(f.c_str());
}

// A click on a row of the tracker seeks to the instant that row begins: the
// frame held there plays that row's first tick.
TEST(StudyMusic, RowClickSeeksToThatRowsInstant) {
  const StudyLayout layout = StudyLayout::make(2);
  const StudyView view(theMap(), assets::demoModule());
  for (const std::uint64_t frame : {1036u, 2222u, 3333u}) {
    const std::shared_ptr<StudyFrame> s = studied(frame);
    for (const int offset : {-3, -1, 2, 4}) {
      const int line = kTrackerRowsAround + offset + 1;  // the first line names the channels
      const StudyHit hit = view.hit(*s, layout, layout.tracker.x + 40, layout.tracker.y + line * 16 + 5);
      const int row = static_cast<int>(s->music.row) + offset;
      if (row < 0 || row >= 64) {  // past the pattern's end: no row there
        EXPECT_EQ(hit.kind, StudyHit::Kind::None) << frame << " " << offset;
        continue;
      }
      ASSERT_EQ(hit.kind, StudyHit::Kind::Row) << frame << " " << offset;
      ASSERT_EQ(static_cast<int>(hit.index), static_cast<int>(s->music.row) + offset);
      const std::shared_ptr<StudyFrame> there = studied(frameAtOrAfter(hit.seekTo));
      EXPECT_EQ(there->music.order, s->music.order) << frame << " " << offset;
      EXPECT_EQ(there->music.row, hit.index) << frame << " " << offset;
      EXPECT_EQ(there->music.tick, 0u) << frame << " " << offset;
      EXPECT_LT(there->instant - hit.seekTo, pc::VgaTiming::framePicos());
    }
    // The lines above the first row and below the last hold no row; the timeline goes by place.
    EXPECT_EQ(view.hit(*s, layout, layout.tracker.x + 4, layout.tracker.y + 4).kind, StudyHit::Kind::None);
    const StudyHit start = view.hit(*s, layout, layout.strip.x, layout.strip.y + 4);
    const StudyHit end = view.hit(*s, layout, layout.strip.x + layout.strip.w - 1, layout.strip.y + 4);
    EXPECT_EQ(start.kind, StudyHit::Kind::Timeline);
    EXPECT_EQ(start.seekTo, 0u);
    EXPECT_EQ(end.seekTo, theMap().lastFrame);
  }
}

TEST(StudyView, HitsNameThePixelAndTheColourUnderThePointer) {
  const std::shared_ptr<StudyFrame> s = studied(1500);
  const StudyView view(theMap(), assets::demoModule());
  for (const int scale : {1, 2, 3}) {
    const StudyLayout layout = StudyLayout::make(scale);
    const StudyHit pixel =
        view.hit(*s, layout, layout.picture.x + 17 * scale + scale - 1, layout.picture.y + 9 * scale);
    EXPECT_EQ(pixel.kind, StudyHit::Kind::Picture);
    EXPECT_EQ(pixel.x, 17);
    EXPECT_EQ(pixel.y, 9);
    const StudyHit colour = view.hit(*s, layout, layout.swatches.x + 5 * 16 + 3, layout.swatches.y + 12 * 16 + 15);
    EXPECT_EQ(colour.kind, StudyHit::Kind::Colour);
    EXPECT_EQ(colour.index, 12u * 16 + 5);
    EXPECT_LE(layout.width, scale == 1 ? 800 : 2000);
  }
  EXPECT_EQ(StudyLayout::fittingScale(100, 100), 1);
  const StudyLayout two = StudyLayout::make(2);
  EXPECT_EQ(StudyLayout::fittingScale(two.width, two.height), 2);
  EXPECT_EQ(StudyLayout::fittingScale(two.width, two.height - 1), 1);
}

// Drawing again only what changed gives the picture a whole drawing gives,
// and every pixel that changed lies in a place reported as drawn: across
// frames of one scene, a change of scene, and the pointer moving.
TEST(StudyView, RedrawingWhatChangedMatchesAWholeDrawing) {
  const StudyView view(theMap(), assets::demoModule());
  struct Step {
    std::uint64_t frame;
    StudyPointer pointer;
  };
  const StudyPointer away;
  const StudyPointer onPicture{40, 30, -1, -1};
  for (const bool withPicture : {true, false}) {
    const StudyLayout layout = StudyLayout::make(1, withPicture);
    const StudyPointer onSwatch{-1, -1, layout.swatches.x + 20, layout.swatches.y + 40};
    // The first column of swatches and the two ends of the timeline: the
    // highlight and the playhead there sit at their panels' edges.
    const StudyPointer onFirstColumn{-1, -1, layout.swatches.x + 1, layout.swatches.y + 1};
    const Step steps[] = {{430, away},           {431, away},      {431, onSwatch}, {1402, onSwatch}, {1402, onPicture},
                          {1403, onFirstColumn}, {1404, onSwatch}, {2500, away},    {2501, away},     {3700, away},
                          {5800, away},          {6048, away},     {3000, away},    {0, away},        {431, away}};
    auto drawn = std::make_unique<StudyDrawn>();
    StudyImage image;
    std::vector<StudyRect> changed;
    for (const Step& step : steps) {
      const std::shared_ptr<StudyFrame> s = studied(step.frame);
      const StudyImage before = image;
      view.render(*s, layout, step.pointer, image, drawn.get(), &changed);
      StudyImage whole;
      view.render(*s, layout, step.pointer, whole);
      ASSERT_EQ(image.width, whole.width);
      ASSERT_EQ(image.height, whole.height);
      EXPECT_TRUE(image.pixels == whole.pixels) << "frame " << step.frame << " with picture " << withPicture;
      if (before.pixels.size() != image.pixels.size()) continue;
      int outside = 0;
      for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
          const std::size_t at = static_cast<std::size_t>(y) * image.width + x;
          if (before.pixels[at] == image.pixels[at]) continue;
          outside += std::none_of(changed.begin(), changed.end(), [&](const StudyRect& r) { return r.contains(x, y); });
        }
      EXPECT_EQ(outside, 0) << "frame " << step.frame << " with picture " << withPicture;
    }
  }
}

// retrace --study FRAME OUT.png: the frame exactly, at its scale, and the
// frame's own colours in the swatches.
TEST(StudyCommand, HoldsTheExactFrameAndItsPalette) {
  const std::string dir = tempPath("frames"), out = tempPath("study.png");
  for (const std::uint64_t frame : {1036u, 4000u}) {
    const std::string f = std::to_string(frame);
    const Ran frames = run(std::string(RETRACE_PROGRAM) + " --frames " + dir + " --frames-range " + f + ":" + f);
    ASSERT_EQ(frames.status, 0) << frames.out;
    for (const int scale : {2, 3}) {
      const Ran study =
          run(std::string(RETRACE_PROGRAM) + " --study " + f + " " + out + " --scale " + std::to_string(scale));
      ASSERT_EQ(study.status, 0) << study.out;
      EXPECT_NE(study.out.find("frame " + f + " at"), std::string::npos) << study.out;
      char name[32];
      std::snprintf(name, sizeof name, "/frame-%06llu.png", static_cast<unsigned long long>(frame));
      const Png picture = readPng(dir + name), layoutPng = readPng(out);
      ASSERT_EQ(picture.width, 320);
      ASSERT_EQ(picture.palette.size(), 256u);
      const StudyLayout layout = StudyLayout::make(scale);
      ASSERT_EQ(layoutPng.width, layout.width);
      ASSERT_EQ(layoutPng.height, layout.height);
      int wrong = 0;
      for (int y = 0; y < layout.picture.h; ++y)
        for (int x = 0; x < layout.picture.w; ++x)
          wrong +=
              layoutPng.pixels[static_cast<std::size_t>(layout.picture.y + y) * layout.width + layout.picture.x + x] !=
              picture.pixels[static_cast<std::size_t>(y / scale) * 320 + x / scale];
      EXPECT_EQ(wrong, 0) << "frame " << frame << " scale " << scale;
      for (int i = 0; i < 256; ++i) {
        const int x = layout.swatches.x + i % 16 * 16 + 7, y = layout.swatches.y + i / 16 * 16 + 7;
        EXPECT_EQ(layoutPng.pixels[static_cast<std::size_t>(y) * layout.width + x],
                  picture.palette[static_cast<std::size_t>(i)])
            << "frame " << frame << " colour " << i;
      }
    }
  }
  std::remove(out.c_str());
  std::system(("rm -rf " + dir).c_str());
}

TEST(StudyCommand, RefusesWhatItCannotDoAndWritesNothing) {
  const std::string out = tempPath("refused.png");
  struct Case {
    std::string arguments;
    const char* says;
  };
  const Case cases[] = {
      {"--study 6049 " + out, "past the show's last frame"},
      {"--study ten " + out, "--study needs a frame number"},
      {"--study 10", "needs a file name"},
      {"--study 10 " + out + " --wav " + out + ".wav", "takes no other output"},
      {"--study 10 " + out + " --start 5", "takes no other output"},
      {"--study 10 /nonexistent-folder/x.png", "/nonexistent-folder"},
  };
  for (const Case& c : cases) {
    const Ran r = run(std::string(RETRACE_PROGRAM) + " " + c.arguments);
    EXPECT_EQ(r.status, 2) << c.arguments << ": " << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.arguments << ": " << r.out;
    EXPECT_NE(::access(out.c_str(), F_OK), 0) << c.arguments;
  }
}

}  // namespace
}  // namespace retrace::watch
