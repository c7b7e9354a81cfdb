// The outputs of a headless run, each with one life over the run: checked and
// opened before the show, given every recorded frame (and the sound, where it
// wants it) while the show runs, finished after it (complete, not yet in
// place), then committed; or discarded, leaving nothing behind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/output_file.h"
#include "capture/outputs.h"
#include "capture/result.h"
#include "run/options.h"

namespace retrace {

// A shown frame, as the outputs see it.
struct ShownFrame {
  std::uint64_t number = 0;
  double seconds = 0;  // virtual time at its retrace
  std::uint32_t ticks = 0, sceneStep = 0, beat = 0;
  const std::uint8_t* pixels = nullptr;  // 320x200 colour indices
  const std::uint8_t* dac = nullptr;     // 768 6-bit components
  // The frame table's row (the hash is worked out once, for every table).
  const FrameTable::Row& row() const;

 private:
  mutable bool hashed_ = false;
  mutable FrameTable::Row row_{};
};

class ShowOutput {
 public:
  ShowOutput(const char* option, std::string path) : option_(option), path_(std::move(path)) {}
  virtual ~ShowOutput() = default;
  const char* option() const { return option_; }
  const std::string& path() const { return path_; }

  // Whether this output would write the file outputKey() names (before any check).
  virtual bool holds(const std::string& /*key*/) const { return false; }
  // Whether it writes one file, and which (after check()).
  virtual const OutputTarget* file() const { return &target_; }

  // Before anything is written anywhere: can it be written at all?
  virtual Result check() = 0;
  virtual Result open() = 0;
  virtual bool wantsSound() const { return false; }
  virtual Result frame(const ShownFrame&) { return {}; }
  virtual Result sound(const std::int16_t* /*stereo*/, std::size_t /*frames*/) { return {}; }
  virtual Result finish() = 0;
  virtual Result commit() = 0;
  virtual void discard() = 0;

 protected:
  OutputTarget target_;

 private:
  const char* option_;
  std::string path_;
};

// The outputs the options name, in the order they are opened: the video
// first (its trial takes longest and is the likeliest to refuse), the frames
// folder last (it is made only once everything else has opened).
std::vector<std::unique_ptr<ShowOutput>> makeOutputs(const Options& options);

// Every output checked against the file system and against each other.
Result checkOutputs(const std::vector<std::unique_ptr<ShowOutput>>& outputs);

}  // namespace retrace
