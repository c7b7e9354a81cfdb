// What the headless host writes: PNG frames, the frame table, WAV sound, video.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace retrace {

// Writes a 320x200 RGB picture as PNG (to a temporary name, then renamed). Empty string on success.
std::string writePng(const std::string& path, const std::uint8_t* rgb, unsigned width, unsigned height);

// Streams 16-bit stereo sound into a WAV file; the file appears under its
// name only when finished.
class WavWriter {
 public:
  ~WavWriter();
  std::string open(const std::string& path, std::uint32_t rate);
  void write(const std::int16_t* stereo, std::size_t frames);
  std::string finish();
  bool isOpen() const { return file_ != nullptr; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_, partPath_;
  std::uint32_t rate_ = 0;
  std::uint64_t frames_ = 0;
  bool failed_ = false;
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
  ~FrameTable();
  std::string open(const std::string& path);
  void write(const Row& row);
  std::string finish();
  bool isOpen() const { return file_ != nullptr; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_, partPath_;
};

// Full path of an executable found on PATH, or empty.
std::string findProgram(const std::string& name);

// Encodes frames through ffmpeg (a child process fed by a pipe), then muxes
// the sound in a second pass. The output file appears only when finished.
class VideoWriter {
 public:
  ~VideoWriter();
  std::string open(const std::string& path, unsigned width, unsigned height);
  void writeFrame(const std::uint8_t* rgb);
  // Muxes the given WAV file in (may be empty for none) and renames into place.
  std::string finish(const std::string& wavPath);
  std::string temporaryWav() const { return path_ + ".sound.wav"; }

 private:
  std::string path_, videoPath_;
  std::string ffmpeg_;
  int pipe_ = -1;
  int child_ = -1;
  std::size_t frameBytes_ = 0;
  bool failed_ = false;
};

// Runs a program with arguments (no shell); returns its exit status, or -1.
int runProgramAndWait(const std::vector<std::string>& argv);

}  // namespace retrace
