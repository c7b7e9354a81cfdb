#include "frontends/headless/headless_show.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/sequence.h"
#include "frontends/headless/show_output.h"
#include "run/host_setup.h"
#include "run/show_map.h"
#include "run/start_rule.h"

namespace retrace {

HeadlessShow::HeadlessShow(const Options& options, pc::MemoryLayout layout) : machine(layout), options_(options) {
  machine.setTimeSource(&time);
  plugInDevices(machine, options_);
}

namespace {

int report(const Result& failure, int status) {
  std::fprintf(stderr, "retrace: %s\n", failure.message().c_str());
  return status;
}

}  // namespace

int HeadlessShow::run() {
  const Options& o = options_;
  std::vector<std::unique_ptr<ShowOutput>> outputs = makeOutputs(o);
  auto discardAll = [&] {
    for (auto& output : outputs) output->discard();
  };

  // Every output is checked, then opened, before the show starts, so a bad one costs nothing.
  if (Result r = checkOutputs(outputs); !r) return report(r, 2);
  for (auto& output : outputs) {
    if (output->file() && output->file()->standardOutput) out_.toStandardError();
  }
  for (auto& output : outputs) {
    if (Result r = output->open(); !r) {
      discardAll();
      return report(r, 2);
    }
  }
  // Any failed write stops the show: what follows could only be thrown away.
  auto stopOn = [](Result r) {
    if (!r) throw pc::RunStop{pc::RunStop::Reason::OutputFailed, r.message()};
  };

  // With --start the whole show still runs, from its start-up on, but the
  // outputs begin at the first frame at or after the start instant, and the
  // sound at that frame's instant: what they hold is then the full run's own
  // tail, frame numbers and all.
  pc::Picos startAt = 0;
  if (o.start) startAt = watch::mapShow(o).instantOf(*o.start);
  bool recording = startAt == 0;
  std::uint64_t firstSample = 0;

  std::vector<ShowOutput*> listening;
  for (auto& output : outputs) {
    if (output->wantsSound()) listening.push_back(output.get());
  }
  if (!listening.empty()) {
    time.onAudio = [&](const std::int16_t* stereo, std::size_t count) {
      if (!recording) return;
      const std::uint64_t first = time.audioFrames() - count;  // this chunk's first sample
      const std::size_t skip =
          first < firstSample ? static_cast<std::size_t>(std::min<std::uint64_t>(firstSample - first, count)) : 0;
      for (ShowOutput* output : listening) stopOn(output->sound(stereo + skip * 2, count - skip));
    };
  } else {
    time.mixSound = false;  // nobody hears the card in this run
  }

  machine.consoleOut = [this](std::string_view text) {
    console.append(text);
    if (!quiet) out_.write(text.data(), text.size());
  };

  std::vector<std::uint8_t> rgb(320 * 200 * 3);
  time.onRetrace = [&](std::uint64_t frame) {
    if (o.escAtFrame && frame >= *o.escAtFrame) machine.keyboard.press(1);
    if (!recording) {
      if (!isFirstFrameAtOrAfter(time.now(), startAt)) return;
      recording = true;
      firstSample = firstSampleAtOrAfter(time.now());
    }
    ShownFrame shown;
    shown.number = frame;
    shown.seconds = static_cast<double>(time.now()) / static_cast<double>(pc::kPicosPerSecond);
    shown.ticks = demo.clock.now();
    shown.sceneStep = demo.clock.step();
    shown.beat = demo.clock.currentBeat();
    shown.pixels = machine.vga.frameMemory();
    shown.dac = machine.vga.dac.data();
    if (onFrame) {
      machine.vga.renderRgb(rgb.data());
      onFrame(frame, rgb.data());
    }
    for (auto& output : outputs) stopOn(output->frame(shown));
  };

  int status = 0;
  Result failure;
  try {
    status = runProgram(demo);
    time.flushAudio();
  } catch (const pc::RunStop& stop) {
    failure = Result::failure(stop.message);
  }
  // Every output is completed before any goes into place, so that they
  // appear together; the first that fails drops the rest.
  for (auto& output : outputs) {
    if (failure) failure = output->finish();
  }
  for (auto& output : outputs) {
    if (failure) failure = output->commit();
  }
  if (!failure) {
    discardAll();
    return report(failure, 1);
  }
  if (!quiet) {
    if (Result r = out_.finish(); !r) return report(r, 1);
  }
  return status;
}

int runHeadless(const Options& options) {
  installSignalCleanup();
  // The machine's memory is large; keep it off the stack.
  auto show = std::make_unique<HeadlessShow>(options);
  return show->run();
}

}  // namespace retrace
