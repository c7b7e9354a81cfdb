#include "frontends/headless/study_command.h"

#include <cstdio>
#include <memory>

#include "core/demo.h"
#include "core/sequence.h"
#include "core/show.h"
#include "assets/assets.h"
#include "capture/outputs.h"
#include "run/virtual_time.h"
#include "run/host_setup.h"
#include "capture/output_file.h"

namespace retrace {

namespace {
struct Reached {};  // unwinds the demo once the frame is read
}  // namespace

bool studyAt(const Options& options, const watch::ShowMap& map, std::uint64_t frame, watch::StudyFrame& out) {
  struct Run {
    explicit Run(const Options& options) { plugInDevices(machine, options); }
    pc::Machine machine;
    VirtualTime time{machine};
    Demo demo{machine};
  };
  auto run = std::make_unique<Run>(options);
  run->machine.setTimeSource(&run->time);
  // The sound is mixed, though nobody hears it: the card's voices move on as they play.
  run->machine.consoleOut = [](std::string_view) {};
  run->time.onRetrace = [&](std::uint64_t f) {
    if (f < frame || !run->time.atCleanPoint()) return;
    watch::captureStudy(run->demo, run->machine, map, f, out);
    throw Reached{};
  };
  try {
    runProgram(run->demo);
  } catch (const Reached&) {
    return true;
  }
  return false;
}

int runStudy(const Options& options) {
  installSignalCleanup();
  OutputTarget target;
  if (const std::string e = checkOutput(options.studyFile, target); !e.empty()) {
    std::fprintf(stderr, "retrace: %s\n", e.c_str());
    return 2;
  }
  const std::uint64_t frame = *options.studyFrame;
  const watch::ShowMap map = watch::mapShow(options);
  auto state = std::make_unique<watch::StudyFrame>();
  if (!studyAt(options, map, frame, *state)) {
    std::fprintf(stderr, "retrace: the show ended before frame %llu\n", static_cast<unsigned long long>(frame));
    return 1;
  }
  const watch::StudyView view(map, assets::demoModule());
  const watch::StudyLayout layout = watch::StudyLayout::make(options.scale ? static_cast<int>(options.scale) : 2);
  watch::StudyImage image;
  view.render(*state, layout, {}, image);
  const std::vector<std::uint8_t> png =
      encodeRgbPng(image.pixels.data(), static_cast<unsigned>(image.width), static_cast<unsigned>(image.height));
  OutputFile file;
  std::string error = png.empty() ? "cannot encode " + options.studyFile : file.open(options.studyFile);
  if (error.empty()) {
    file.write(png.data(), png.size());
    error = file.commit();
  }
  if (!error.empty()) {
    std::fprintf(stderr, "retrace: %s\n", error.c_str());
    return 1;
  }
  const watch::StudyFrame& s = *state;
  char line[256];
  const int n = std::snprintf(line, sizeof line,
                              "%s: frame %llu at %.6f s, slot %u (%s), %dx%d, picture at %d,%d scale %d, music order "
                              "%u row %u tick %u, current row at %d,%d\n",
                              options.studyFile.c_str(), static_cast<unsigned long long>(s.frame),
                              watch::toSeconds(s.instant), s.slot, slotName(s.slot), layout.width, layout.height,
                              layout.picture.x, layout.picture.y, layout.scale, s.music.order, s.music.row,
                              s.music.tick, layout.tracker.x, layout.tracker.y + (watch::kTrackerRowsAround + 1) * 16);
  writeStandardOutput(line, static_cast<std::size_t>(std::max(n, 0)));
  if (const std::string e = standardOutputError(); !e.empty()) {
    std::fprintf(stderr, "retrace: %s\n", e.c_str());
    return 1;
  }
  return 0;
}

}  // namespace retrace
