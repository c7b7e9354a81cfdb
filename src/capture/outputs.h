// The capture files: PNG frames, the frame table, WAV sound, video.
// Every file goes through OutputFile: nothing is harmed, nothing half-written
// stays. Each writer is opened before the show, fed while it runs, finished
// (complete, closed, not yet in place) and then committed, so that outputs
// that belong together appear together.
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
#include "capture/result.h"

namespace retrace {

// A frame as the machine held it: 320x200 colour indices and the DAC's 768 6-bit bytes.
struct IndexedFrame {
  std::vector<std::uint8_t> pixels, dac;
};

// Encodes a frame as an 8-bit indexed PNG whose palette is the DAC expanded to 8 bits.
std::vector<std::uint8_t> encodeIndexedPng(const std::uint8_t* pixels, const std::uint8_t* dac, unsigned width,
                                           unsigned height);

// Encodes 0xFFRRGGBB pixels as an 8-bit RGB PNG.
std::vector<std::uint8_t> encodeRgbPng(const std::uint32_t* pixels, unsigned width, unsigned height);

// The name of frame N inside a frames folder ("frame-000123.png"), and whether
// a name is one the frames output writes (a frame or frames.tsv).
std::string frameFileName(std::uint64_t frame);
bool isFramesFileName(const std::string& name);

// Writes numbered PNG frames into a folder on a pool of worker threads with a
// bounded queue. The first failure stops the pool; later frames are dropped.
class FrameWriter {
 public:
  ~FrameWriter();
  // threads 0: one per core.
  void start(const std::string& folder, unsigned threads = 0);
  // Queues a frame (blocks while the queue is full); false once a write has failed.
  bool write(std::uint64_t frame, const std::uint8_t* pixels, const std::uint8_t* dac);
  // Waits for every queued frame; ok, or the first failure.
  Result finish();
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

// A writer of one output file: committing, discarding and the file's state
// are the file's own. The writer on top writes what goes in and finishes it.
class SingleFileWriter {
 public:
  Result commit() { return file_.commit(); }
  void discard() { file_.discard(); }
  bool isOpen() const { return file_.isOpen(); }
  bool failed() const { return file_.failed(); }
  const std::string& error() const { return file_.error(); }
  const OutputFile& file() const { return file_; }

 protected:
  SingleFileWriter() = default;
  ~SingleFileWriter() = default;  // not deleted through the base

  OutputFile file_;
};

// Streams 16-bit stereo sound into a WAV file. A FIFO or device gets a header
// that says "as long as it goes" since its length cannot be filled in after.
class WavWriter : public SingleFileWriter {
 public:
  Result open(const std::string& path, std::uint32_t rate);
  bool write(const std::int16_t* stereo, std::size_t frames);
  // Fills in the length and closes the file, not yet in place.
  Result finish();

 private:
  std::uint32_t rate_ = 0;
  std::uint64_t frames_ = 0;
  std::vector<std::uint8_t> bytes_;
};

// 64-bit FNV-1a of a frame: its 64000 colour indices, then its 768 palette
// bytes as the DAC holds them (6-bit values).
std::uint64_t frameHash(const std::uint8_t* pixels, const std::uint8_t* dac);

// The frame table (frame, virtual seconds, ticks, sceneStep, beat, hash), one
// row per shown frame; the file appears under its name only when committed.
class FrameTable : public SingleFileWriter {
 public:
  struct Row {
    std::uint64_t frame;
    double seconds;
    std::uint32_t ticks, sceneStep, beat;
    std::uint64_t hash;
  };
  Result open(const std::string& path);
  bool write(const Row& row);
  Result finish() { return file_.close(); }
};

// Full path of an executable found on PATH, or empty.
std::string findProgram(const std::string& name);

// The video's container, from its name's extension (".mp4"); empty if it has none.
std::string videoExtension(const std::string& path);
// How much longer than the video's own name its temporaries' names are.
std::size_t videoTemporarySuffixLength(const std::string& path);

// Encodes the 320x200 indexed frames through ffmpeg (a child process fed by a
// pipe), which enlarges them four times with nearest-neighbour scaling, while
// a second ffmpeg encodes the sound; at the end a third puts the two streams
// together. The output appears only when committed. ffmpeg's own messages are
// kept and boiled down to one line naming the cause (a full disk, a container
// that cannot hold the streams); with verbose they are shown as well.
class VideoWriter {
 public:
  ~VideoWriter();
  // Checks before the show, by putting a few frames and a little sound through
  // the whole chain, that ffmpeg is there and can write this container into
  // this folder; then starts the picture and sound encoders.
  Result open(const std::string& path, bool verbose = false);
  bool writeFrame(const std::uint8_t* pixels, const std::uint8_t* dac);
  // 16-bit stereo at 44100 Hz, encoded while the show runs.
  bool writeSound(const std::int16_t* stereo, std::size_t frames);
  // Why the encoding stopped, once writeFrame or writeSound has failed.
  Result failure();
  // Ends both encoders and puts the two streams together, not yet in place.
  Result finish();
  Result commit() { return output_.commit(); }
  void discard();

 private:
  struct Child {
    pid_t pid = -1;
    int input = -1;  // the pipe it reads, or -1
    int log = -1;    // what it says (kept unless verbose)
  };
  // Starts an ffmpeg, reading from a new pipe when piped.
  Result start(std::initializer_list<std::string> arguments, bool piped, Child& child);
  // Waits for it; ok, or its failure as one line (what, unless a cause is found).
  Result wait(Child& child, const std::string& what);
  Result run(std::initializer_list<std::string> arguments, const std::string& what);
  Result worse(Result a, Result b) const;
  Result startEncoders();
  void stopAll();

  std::string path_, ffmpeg_;
  bool verbose_ = false;
  OutputFile output_;
  TemporaryFile pictures_, sound_;
  Child pictureEncoder_, soundEncoder_;
  std::vector<std::uint8_t> packet_;
  bool failed_ = false;
};

// Runs a program with arguments (no shell); returns its exit status, or -1.
int runProgramAndWait(const std::vector<std::string>& argv);

}  // namespace retrace
