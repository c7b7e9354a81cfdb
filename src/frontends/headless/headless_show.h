// The headless host: the whole show in virtual time, as fast as the CPU
// allows, feeding the outputs the options name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/output_file.h"
#include "capture/result.h"
#include "core/demo.h"
#include "frontends/headless/show_output.h"
#include "pc/machine.h"
#include "run/options.h"
#include "run/virtual_time.h"

namespace retrace {

class HeadlessShow {
 public:
  explicit HeadlessShow(const Options& options, pc::MemoryLayout layout = {});

  // Runs the show with the options' outputs; returns the exit status.
  int run();

  // Called at every shown frame with the picture (320x200 RGB) as it stood at the start of the retrace.
  std::function<void(std::uint64_t frame, const std::uint8_t* rgb)> onFrame;
  // Console text goes here as well as (unless quiet) to standard output, or
  // to standard error where standard output is one of the outputs.
  std::string console;
  bool quiet = false;

  pc::Machine machine;
  VirtualTime time{machine};
  Demo demo{machine};

 private:
  // Checks every output, then opens them all (or none stays open).
  Result openOutputs();
  // Hooks the outputs and the console to the run: frames from the first at
  // or after the start instant on, the sound from that frame's instant.
  void listen();
  ShownFrame shownFrame(std::uint64_t frame);
  // Completes every output, then puts them all in place (or none).
  Result closeOutputs(Result run);

  Options options_;
  Console out_;
  std::vector<std::unique_ptr<ShowOutput>> outputs_;
  std::vector<ShowOutput*> listening_;  // those that take the sound
  pc::Picos startAt_ = 0;
  bool recording_ = true;
  std::uint64_t firstSample_ = 0;
  std::vector<std::uint8_t> rgb_;
};

int runHeadless(const Options& options);

}  // namespace retrace
