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

Result HeadlessShow::openOutputs() {
  outputs_ = makeOutputs(options_);
  // Every output is checked, then opened, before the show starts, so a bad one costs nothing.
  if (Result r = checkOutputs(outputs_); !r) return r;
  for (auto& output : outputs_) {
    if (output->file()) out_.keepOff(*output->file());
  }
  for (auto& output : outputs_) {
    if (Result r = output->open(); !r) {
      for (auto& opened : outputs_) opened->discard();
      return r;
    }
    if (output->wantsSound()) listening_.push_back(output.get());
  }
  return {};
}

namespace {

// Any failed write stops the show: what follows could only be thrown away.
void stopOn(const Result& r) {
  if (!r) throw pc::RunStop{pc::RunStop::Reason::OutputFailed, r.message()};
}

}  // namespace

ShownFrame HeadlessShow::shownFrame(std::uint64_t frame) {
  ShownFrame shown;
  shown.number = frame;
  shown.seconds = static_cast<double>(time.now()) / static_cast<double>(pc::kPicosPerSecond);
  shown.ticks = demo.clock.now();
  shown.sceneStep = demo.clock.step();
  shown.beat = demo.clock.currentBeat();
  shown.pixels = machine.vga.frameMemory();
  shown.dac = machine.vga.dac.data();
  return shown;
}

void HeadlessShow::listen() {
  // With --start the whole show still runs, from its start-up on, but the
  // outputs begin at the first frame at or after the start instant, and the
  // sound at that frame's instant: what they hold is then the full run's own
  // tail, frame numbers and all.
  if (options_.start) startAt_ = watch::mapShow(options_).instantOf(*options_.start);
  recording_ = startAt_ == 0;
  if (!listening_.empty()) {
    time.onAudio = [this](const std::int16_t* stereo, std::size_t count) {
      if (!recording_) return;
      const std::uint64_t first = time.audioFrames() - count;  // this chunk's first sample
      const std::size_t skip =
          first < firstSample_ ? static_cast<std::size_t>(std::min<std::uint64_t>(firstSample_ - first, count)) : 0;
      for (ShowOutput* output : listening_) stopOn(output->sound(stereo + skip * 2, count - skip));
    };
  } else {
    time.mixSound = false;  // nobody hears the card in this run
  }
  machine.consoleOut = [this](std::string_view text) {
    console.append(text);
    if (!quiet) out_.write(text.data(), text.size());
  };
  time.onRetrace = [this](std::uint64_t frame) {
    if (options_.escAtFrame && frame >= *options_.escAtFrame) machine.keyboard.press(1);
    if (!recording_) {
      if (!isFirstFrameAtOrAfter(time.now(), startAt_)) return;
      recording_ = true;
      firstSample_ = firstSampleAtOrAfter(time.now());
    }
    if (onFrame) {
      rgb_.resize(320 * 200 * 3);
      machine.vga.renderRgb(rgb_.data());
      onFrame(frame, rgb_.data());
    }
    const ShownFrame shown = shownFrame(frame);
    for (auto& output : outputs_) stopOn(output->frame(shown));
  };
}

Result HeadlessShow::closeOutputs(Result run) {
  // Every output is completed before any goes into place, so that they
  // appear together; the first that fails drops the rest.
  for (auto& output : outputs_) {
    if (run) run = output->finish();
  }
  for (auto& output : outputs_) {
    if (run) run = output->commit();
  }
  if (!run) {
    for (auto& output : outputs_) output->discard();
  }
  return run;
}

int HeadlessShow::run() {
  if (Result r = openOutputs(); !r) return report(r, 2);
  listen();
  int status = 0;
  Result outcome;
  try {
    status = runProgram(demo);
    time.flushAudio();
  } catch (const pc::RunStop& stop) {
    if (stop.reason != pc::RunStop::Reason::OutputFailed) throw;
    outcome = Result::failure(stop.message);
  }
  if (Result r = closeOutputs(outcome); !r) return report(r, 1);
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
