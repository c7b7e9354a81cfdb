/*
 * Runs the demo without a window and records it as frame tables, PNG pictures, video and sound.
 * run() opens the outputs, hangs callbacks on the virtual time and the console, runs the program
 * to its end and then closes everything in order. The retrace callback decides when recording
 * begins and from which sample; the audio callback follows that decision. A write that fails
 * during the show does not stop it: the first message is kept and reported at the end.
 */
#include "host/headless/headless.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/sequence.h"
#include "host/headless/outputs.h"
#include "host/host_setup.h"
#include "host/watch/show_map.h"

namespace retrace {

HeadlessShow::HeadlessShow(const Options& options, pc::MemoryLayout layout)
    : machine(layout), options_(options) {
  machine.setTimeSource(&time);
  plugInDevices(machine, options_);
}

// Returns 2 when an output cannot be opened or written, otherwise the program's own status.
int HeadlessShow::run() {
  const Options& o = options_;
  auto error = [](const std::string& message) {
    std::fprintf(stderr, "retrace: %s\n", message.c_str());
    return 2;
  };

  // Every output is checked before the show starts, so a bad one costs nothing.
  FrameTable framesTable, frameTable;
  if (!o.framesDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(o.framesDir, ec);
    if (ec || !std::filesystem::is_directory(o.framesDir)) {
      return error("cannot make the frames directory " + o.framesDir);
    }
    if (const std::string e = framesTable.open(o.framesDir + "/frames.tsv"); !e.empty()) return error(e);
  }
  if (!o.frameTable.empty()) {
    if (const std::string e = frameTable.open(o.frameTable); !e.empty()) return error(e);
  }
  VideoWriter video;
  if (!o.videoFile.empty()) {
    if (const std::string e = video.open(o.videoFile, 320, 200); !e.empty()) return error(e);
  }
  // With --start the whole show still runs, from its start-up on, but the
  // outputs begin at the first frame at or after the start instant, and the
  // sound at that frame's instant: what they hold is then the full run's own
  // tail, frame numbers and all.
  pc::Picos startAt = 0;
  if (o.start) startAt = watch::mapShow(o).instantOf(*o.start);
  // Without a start instant recording is on from the outset, and firstSample = 0 skips no sound.
  bool recording = startAt == 0;
  std::uint64_t firstSample = 0;

  WavWriter wav;
  // A video needs sound even when no WAV was asked for, so a temporary one is written; a requested
  // WAV serves both.
  const std::string wavPath = !o.wavFile.empty() ? o.wavFile : (!o.videoFile.empty() ? video.temporaryWav() : "");
  if (!wavPath.empty()) {
    if (const std::string e = wav.open(wavPath, VirtualTime::kAudioRate); !e.empty()) return error(e);
    time.onAudio = [&](const std::int16_t* stereo, std::size_t frames) {
      if (!recording) return;
      const std::uint64_t first = time.audioFrames() - frames;  // this chunk's first sample
      // Drops the part of the chunk before the start. With firstSample = 1000 and a chunk of 512
      // frames from 768, skip is 232 and 280 are written; a chunk wholly before it writes none. A
      // frame is two values, hence skip * 2.
      const std::size_t skip = first < firstSample ? static_cast<std::size_t>(std::min<std::uint64_t>(firstSample - first, frames)) : 0;
      wav.write(stereo + skip * 2, frames - skip);
    };
  }

  machine.consoleOut = [this](std::string_view text) {
    console.append(text);
    if (!quiet) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    }
  };

  std::string firstError;
  std::vector<std::uint8_t> rgb(320 * 200 * 3);
  const bool wantPictures = !o.framesDir.empty() || !o.videoFile.empty();
  time.onRetrace = [&](std::uint64_t frame) {
    // Comes before the recording test, so Esc also works ahead of the start instant, and is
    // pressed again at each later retrace.
    if (o.escAtFrame && frame >= *o.escAtFrame) machine.keyboard.press(1);
    if (!recording) {
      if (time.now() < startAt) return;
      recording = true;
      // The first sample at or after this frame's instant.
      const auto scaled = static_cast<unsigned __int128>(time.now()) * VirtualTime::kAudioRate;
      // Adding the divisor less one rounds up. The product needs 128 bits: at 44100 samples a
      // second it would pass 64 bits after about seven minutes.
      firstSample = static_cast<std::uint64_t>((scaled + pc::kPicosPerSecond - 1) / pc::kPicosPerSecond);
    }
    if (framesTable.isOpen() || frameTable.isOpen()) {
      const FrameTable::Row row{frame,
                                static_cast<double>(time.now()) / static_cast<double>(pc::kPicosPerSecond),
                                demo.clock.now(),
                                demo.clock.step(),
                                demo.clock.currentBeat(),
                                frameHash(machine.vga.frameMemory(), machine.vga.dac.data())};
      framesTable.write(row);
      frameTable.write(row);
    }
    // Converting the picture is skipped when neither a file nor onFrame wants it.
    if (!wantPictures && !onFrame) return;
    machine.vga.renderRgb(rgb.data());
    if (onFrame) onFrame(frame, rgb.data());
    // Both ends of the range are included. framesLast is read whenever framesFirst is set, so the
    // two must be given together.
    if (!o.framesDir.empty() && (!o.framesFirst || (frame >= *o.framesFirst && frame <= *o.framesLast))) {
      char name[32];
      // Six digits keep the names in order. The longest name, 7 characters, 20 digits and 4 more,
      // fills the 32 bytes with its terminator.
      std::snprintf(name, sizeof name, "/frame-%06llu.png", static_cast<unsigned long long>(frame));
      const std::string e = writePng(o.framesDir + name, rgb.data(), 320, 200);
      if (!e.empty() && firstError.empty()) firstError = e;
    }
    if (!o.videoFile.empty()) video.writeFrame(rgb.data());
  };

  // The callbacks refer to locals of this function, so the show must not be driven through them
  // after run() returns.
  const int status = runProgram(demo);
  // Sound still held back has to reach onAudio before the WAV is finished.
  time.flushAudio();

  for (FrameTable* t : {&framesTable, &frameTable}) {
    if (const std::string e = t->finish(); !e.empty() && firstError.empty()) firstError = e;
  }
  if (wav.isOpen()) {
    if (const std::string e = wav.finish(); !e.empty() && firstError.empty()) firstError = e;
  }
  if (!o.videoFile.empty()) {
    // The WAV is complete by now, as the video takes its sound from it; only then can a temporary
    // one be deleted.
    if (const std::string e = video.finish(wavPath); !e.empty() && firstError.empty()) firstError = e;
    if (o.wavFile.empty()) std::remove(wavPath.c_str());
  }
  // A failed output outweighs the program's status, even if the show itself ended well.
  if (!firstError.empty()) return error(firstError);
  return status;
}

int runHeadless(const Options& options) {
  // The machine's memory is large; keep it off the stack.
  auto show = std::make_unique<HeadlessShow>(options);
  return show->run();
}

}  // namespace retrace
