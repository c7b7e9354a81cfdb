// What the headless host writes: PNG frames, the frame table, WAV sound, video.
// Every file goes through OutputFile: nothing is harmed, nothing half-written stays.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/output_file.h"

namespace retrace {

// A frame as the machine held it: 320x200 colour indices and the DAC's 768 6-bit bytes.
struct IndexedFrame {
  std::vector<std::uint8_t> pixels, dac;
};

// Encodes a frame as an 8-bit indexed PNG whose palette is the DAC expanded to 8 bits.
std::vector<std::uint8_t> encodeIndexedPng(const std::uint8_t* pixels, const std::uint8_t* dac, unsigned width,
                                           unsigned height);

// Writes numbered PNG frames into a folder on a pool of worker threads with a
// bounded queue. The first failure stops the pool; later frames are dropped.
class FrameWriter {
 public:
  ~FrameWriter();
  // threads 0: one per core.
  void start(const std::string& folder, unsigned threads = 0);
  // Queues a frame (blocks while the queue is full); false once a write has failed.
  bool write(std::uint64_t frame, const std::uint8_t* pixels, const std::uint8_t* dac);
  // Waits for every queued frame; empty, or the first failure's message.
  std::string finish();
  std::string framePath(std::uint64_t frame) const;

 private:
  struct Job {
    std::uint64_t frame;
    IndexedFrame picture;
  };
  void work();

  std::string folder_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> queue_;
  std::vector<IndexedFrame> spare_;
  std::size_t capacity_ = 0;
  bool stopping_ = false;
  std::string error_;
};

// Streams 16-bit stereo sound into a WAV file. A FIFO or device gets a header
// that says "as long as it goes" since its length cannot be filled in after.
class WavWriter {
 public:
  std::string open(const std::string& path, std::uint32_t rate);
  bool write(const std::int16_t* stereo, std::size_t frames);
  std::string finish();
  void discard() { file_.discard(); }
  bool isOpen() const { return file_.isOpen(); }
  bool failed() const { return file_.failed(); }
  const std::string& error() const { return file_.error(); }
  const std::string& writingPath() const { return file_.writingPath(); }

 private:
  OutputFile file_;
  std::uint32_t rate_ = 0;
  std::uint64_t frames_ = 0;
  std::vector<std::uint8_t> bytes_;
};

// 64-bit FNV-1a of a frame: its 64000 colour indices, then its 768 palette
// bytes as the DAC holds them (6-bit values).
std::uint64_t frameHash(const std::uint8_t* pixels, const std::uint8_t* dac);

// The frame table (frame, virtual seconds, ticks, sceneStep, beat, hash), one
// row per shown frame; the file appears under its name only when finished.
class FrameTable {
 public:
  struct Row {
    std::uint64_t frame;
    double seconds;
    std::uint32_t ticks, sceneStep, beat;
    std::uint64_t hash;
  };
  std::string open(const std::string& path);
  bool write(const Row& row);
  std::string finish() { return file_.commit(); }
  bool isOpen() const { return file_.isOpen(); }
  bool failed() const { return file_.failed(); }
  const std::string& error() const { return file_.error(); }

 private:
  OutputFile file_;
};

// Full path of an executable found on PATH, or empty.
std::string findProgram(const std::string& name);

// Encodes the 320x200 indexed frames through ffmpeg (a child process fed by a
// pipe), which enlarges them four times with nearest-neighbour scaling; then
// muxes the sound in a second pass. The output appears only when finished.
class VideoWriter {
 public:
  ~VideoWriter();
  // Checks before the show that ffmpeg is there and can write this container
  // into this folder, and starts the picture and sound encoders.
  std::string open(const std::string& path);
  bool writeFrame(const std::uint8_t* pixels, const std::uint8_t* dac);
  // 16-bit stereo at 44100 Hz, encoded while the show runs.
  bool writeSound(const std::int16_t* stereo, std::size_t frames);
  // Puts the two encoded streams together and moves the video into place.
  std::string finish();
  void discard();

 private:
  // Starts an ffmpeg reading from a new pipe; an empty string on success.
  std::string startEncoder(std::initializer_list<std::string> arguments, int& pipe, pid_t& child);
  void closePipes();
  void stopEncoders();

  std::string path_, ffmpeg_;
  OutputFile output_;
  TemporaryFile pictures_, sound_;
  int pipe_ = -1, soundPipe_ = -1;
  pid_t child_ = -1, soundChild_ = -1;
  std::vector<std::uint8_t> packet_;
  bool failed_ = false;
};

// Runs a program with arguments (no shell); returns its exit status, or -1.
int runProgramAndWait(const std::vector<std::string>& argv);

}  // namespace retrace
