/*
 * Runs the demo with no outputs up to a requested frame, captures its state there, and draws that
 * state as a PNG with a one-line summary on the console. runStudy checks the output path, maps the
 * show, has studyAt do the run, then renders, encodes and commits the picture. It returns 2 for an
 * unusable path, 1 for a later failure and 0 on success.
 */
#include "frontends/headless/study_command.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "assets/assets.h"
#include "capture/output_file.h"
#include "capture/outputs.h"
#include "core/demo.h"
#include "core/sequence.h"
#include "core/show.h"
#include "run/host_setup.h"
#include "run/virtual_time.h"

namespace retrace {

namespace {
struct Reached {};  // unwinds the demo once the frame is read
}  // namespace

bool studyAt(const Options& options, const watch::ShowMap& map, std::uint64_t frame, watch::StudyFrame& out) {
  // The machine is declared first because the clock and the demo are built on references to it,
  // and it is destroyed after them.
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
    // Capture waits for a clean point, so it may come late: if 500 is asked for and only 501 is
    // clean, 501 is captured, and the summary prints that number.
    if (f < frame || !run->time.atCleanPoint()) return;
    watch::captureStudy(run->demo, run->machine, map, f, out);
    // Thrown out through the running demo, which is not resumed; the whole Run is destroyed when
    // studyAt returns.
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
  // Checked before the show runs, so a bad path fails without the wait.
  if (const Result r = checkOutput(options.studyFile, target); !r) {
    std::fprintf(stderr, "retrace: %s\n", r.message().c_str());
    return 2;
  }
  // The caller must have set studyFrame; it is read without a test.
  const std::uint64_t frame = *options.studyFrame;
  const watch::ShowMap map = watch::mapShow(options);
  auto state = std::make_unique<watch::StudyFrame>();
  if (!studyAt(options, map, frame, *state)) {
    std::fprintf(stderr, "retrace: the show ended before frame %llu\n", static_cast<unsigned long long>(frame));
    return 1;
  }
  const watch::StudyView view(map, assets::demoModule());
  // A scale of 0 means none was given, and 2 is used.
  const watch::StudyLayout layout = watch::StudyLayout::make(options.scale ? static_cast<int>(options.scale) : 2);
  watch::StudyImage image;
  view.render(*state, layout, {}, image);
  const std::vector<std::uint8_t> png =
      encodeRgbPng(image.pixels.data(), static_cast<unsigned>(image.width), static_cast<unsigned>(image.height));
  OutputFile file;
  // An empty encoding counts as failure, and then the file is not opened at all.
  Result written = png.empty() ? Result::failure("cannot encode " + options.studyFile) : file.open(options.studyFile);
  if (written) {
    file.write(png.data(), png.size());
    written = file.commit();
  }
  if (!written) {
    std::fprintf(stderr, "retrace: %s\n", written.message().c_str());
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
  Console out;
  // snprintf returns the length it wanted, not what fitted: 300 is cut to the 255 characters the
  // buffer holds, and a negative error becomes 0.
  out.write(std::string(line, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof line) - 1))));
  // The PNG is already in place here, yet a console failure still makes the exit status 1.
  if (const Result r = out.finish(); !r) {
    std::fprintf(stderr, "retrace: %s\n", r.message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace retrace
