// The headless host: the whole show in virtual time, as fast as the CPU
// allows, feeding the outputs the options name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "capture/output_file.h"
#include "core/demo.h"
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
  Options options_;
  Console out_;
};

int runHeadless(const Options& options);

}  // namespace retrace
