#include "frontends/headless/headless_show.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/sequence.h"
#include "capture/outputs.h"
#include "run/host_setup.h"
#include "capture/output_file.h"
#include "run/show_map.h"
#include "run/start_rule.h"

namespace retrace {

HeadlessShow::HeadlessShow(const Options& options, pc::MemoryLayout layout)
    : machine(layout), options_(options) {
  machine.setTimeSource(&time);
  plugInDevices(machine, options_);
}

namespace {

// One output of the run, as named on the command line.
struct NamedOutput {
  const char* option;
  std::string path;
  OutputTarget target;
};

bool isFrameName(const std::string& name) {
  return name == "frames.tsv" || (name.rfind("frame-", 0) == 0 && name.size() > 10 &&
                                  name.compare(name.size() - 4, 4, ".png") == 0);
}

// The frames folder: an existing folder we may write in, or one we can make.
std::string checkFramesFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(folder, ec).lexically_normal();
  if (!p.has_filename()) p = p.parent_path();
  while (true) {
    const auto status = std::filesystem::status(p, ec);
    if (std::filesystem::exists(status)) {
      if (!std::filesystem::is_directory(status)) {
        return "cannot make the frames folder " + folder + ": " + p.string() + " is not a folder";
      }
      if (::access(p.c_str(), W_OK | X_OK) != 0) {
        return "cannot write the frames folder " + folder + ": " + p.string() + ": " + std::strerror(errno);
      }
      return {};
    }
    if (!p.has_parent_path() || p.parent_path() == p) return "cannot make the frames folder " + folder;
    p = p.parent_path();
  }
}

}  // namespace

std::string HeadlessShow::checkOutputs() {
  const Options& o = options_;
  std::vector<NamedOutput> named;
  auto add = [&](const char* option, const std::string& path) {
    if (!path.empty()) named.push_back({option, path, {}});
  };
  add("--wav", o.wavFile);
  add("--video", o.videoFile);
  add("--frame-table", o.frameTable);
  std::string framesKey;
  if (!o.framesDir.empty()) {
    if (std::string e = checkFramesFolder(o.framesDir); !e.empty()) return e;
    framesKey = outputKey(o.framesDir);
  }
  for (NamedOutput& n : named) {
    const std::string key = outputKey(n.path);
    if (!framesKey.empty()) {
      const std::filesystem::path k(key);
      if (key == framesKey || (k.parent_path().string() == framesKey && isFrameName(k.filename().string()))) {
        return std::string(n.option) + " " + n.path + " and --frames " + o.framesDir + " name the same file";
      }
    }
    if (std::string e = checkOutput(n.path, n.target); !e.empty()) return e;
  }
  for (std::size_t i = 0; i < named.size(); ++i) {
    for (std::size_t j = i + 1; j < named.size(); ++j) {
      if (sameOutput(named[i].target, named[j].target)) {
        return std::string(named[i].option) + " " + named[i].path + " and " + named[j].option + " " + named[j].path +
               " name the same file";
      }
    }
  }
  return {};
}

int HeadlessShow::run() {
  const Options& o = options_;
  auto refuse = [](const std::string& message) {
    std::fprintf(stderr, "retrace: %s\n", message.c_str());
    return 2;
  };

  // Every output is checked, then opened, before the show starts, so a bad one costs nothing.
  if (std::string e = checkOutputs(); !e.empty()) return refuse(e);
  FrameWriter frames;
  FrameTable framesTable, frameTable;
  if (!o.framesDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(o.framesDir, ec);
    if (ec) return refuse("cannot make the frames folder " + o.framesDir + ": " + ec.message());
    if (const std::string e = framesTable.open(o.framesDir + "/frames.tsv"); !e.empty()) return refuse(e);
  }
  if (!o.frameTable.empty()) {
    if (const std::string e = frameTable.open(o.frameTable); !e.empty()) return refuse(e);
  }
  VideoWriter video;
  if (!o.videoFile.empty()) {
    if (const std::string e = video.open(o.videoFile); !e.empty()) return refuse(e);
  }
  // With --start the whole show still runs, from its start-up on, but the
  // outputs begin at the first frame at or after the start instant, and the
  // sound at that frame's instant: what they hold is then the full run's own
  // tail, frame numbers and all.
  pc::Picos startAt = 0;
  if (o.start) startAt = watch::mapShow(o).instantOf(*o.start);
  bool recording = startAt == 0;
  std::uint64_t firstSample = 0;

  WavWriter wav;
  // Any failed write stops the show: what follows could only be thrown away.
  std::string failure;
  auto stop = [&](const std::string& message) {
    if (failure.empty()) failure = message;
    throw pc::ProcessExit{1};
  };
  if (!o.wavFile.empty()) {
    if (const std::string e = wav.open(o.wavFile, VirtualTime::kAudioRate); !e.empty()) return refuse(e);
  }
  if (wav.isOpen() || !o.videoFile.empty()) {
    time.onAudio = [&](const std::int16_t* stereo, std::size_t count) {
      if (!recording) return;
      const std::uint64_t first = time.audioFrames() - count;  // this chunk's first sample
      const std::size_t skip =
          first < firstSample ? static_cast<std::size_t>(std::min<std::uint64_t>(firstSample - first, count)) : 0;
      if (wav.isOpen() && !wav.write(stereo + skip * 2, count - skip)) stop(wav.error());
      if (!o.videoFile.empty() && !video.writeSound(stereo + skip * 2, count - skip)) {
        stop("ffmpeg could not encode " + o.videoFile);
      }
    };
  }
  if (!o.framesDir.empty()) frames.start(o.framesDir);

  machine.consoleOut = [this](std::string_view text) {
    console.append(text);
    if (!quiet) writeStandardOutput(text.data(), text.size());
  };

  std::vector<std::uint8_t> rgb(320 * 200 * 3);
  if (!time.onAudio) time.mixSound = false;  // nobody hears the card in this run
  time.onRetrace = [&](std::uint64_t frame) {
    if (o.escAtFrame && frame >= *o.escAtFrame) machine.keyboard.press(1);
    if (!recording) {
      if (!isFirstFrameAtOrAfter(time.now(), startAt)) return;
      recording = true;
      firstSample = firstSampleAtOrAfter(time.now());
    }
    const std::uint8_t* pixels = machine.vga.frameMemory();
    const std::uint8_t* dac = machine.vga.dac.data();
    if (framesTable.isOpen() || frameTable.isOpen()) {
      const FrameTable::Row row{frame,
                                static_cast<double>(time.now()) / static_cast<double>(pc::kPicosPerSecond),
                                demo.clock.now(),
                                demo.clock.step(),
                                demo.clock.currentBeat(),
                                frameHash(pixels, dac)};
      if (framesTable.isOpen() && !framesTable.write(row)) stop(framesTable.error());
      if (frameTable.isOpen() && !frameTable.write(row)) stop(frameTable.error());
    }
    if (onFrame) {
      machine.vga.renderRgb(rgb.data());
      onFrame(frame, rgb.data());
    }
    if (!o.framesDir.empty() && (!o.framesFirst || (frame >= *o.framesFirst && frame <= *o.framesLast))) {
      if (!frames.write(frame, pixels, dac)) stop(frames.finish());
    }
    if (!o.videoFile.empty() && !video.writeFrame(pixels, dac)) stop("ffmpeg could not encode " + o.videoFile);
  };

  const int status = runProgram(demo);
  if (failure.empty()) time.flushAudio();
  if (failure.empty() && wav.failed()) failure = wav.error();
  if (const std::string e = frames.finish(); !e.empty() && failure.empty()) failure = e;
  if (failure.empty()) {
    // The finished outputs go into place one by one; the first that fails drops the rest.
    for (FrameTable* t : {&framesTable, &frameTable}) {
      if (const std::string e = t->finish(); !e.empty() && failure.empty()) failure = e;
    }
  }
  if (failure.empty() && wav.isOpen()) failure = wav.finish();
  if (failure.empty() && !o.videoFile.empty()) failure = video.finish();
  if (!failure.empty()) {
    std::fprintf(stderr, "retrace: %s\n", failure.c_str());
    return 1;
  }
  if (!quiet) {
    if (const std::string e = standardOutputError(); !e.empty()) {
      std::fprintf(stderr, "retrace: %s\n", e.c_str());
      return 1;
    }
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
