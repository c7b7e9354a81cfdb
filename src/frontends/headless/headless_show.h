// The headless host: the whole show in virtual time, as fast as the CPU allows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/demo.h"
#include "run/virtual_time.h"
#include "run/options.h"
#include "pc/machine.h"

namespace retrace {

class HeadlessShow {
 public:
  explicit HeadlessShow(const Options& options, pc::MemoryLayout layout = {});

  // Runs the show with the options' outputs; returns the exit status.
  int run();

  // Called at every shown frame with the picture (320x200 RGB) as it stood at the start of the retrace.
  std::function<void(std::uint64_t frame, const std::uint8_t* rgb)> onFrame;
  // Console text goes here as well as (unless quiet) to standard output.
  std::string console;
  bool quiet = false;

  pc::Machine machine;
  VirtualTime time{machine};
  Demo demo{machine};

 private:
  // Every output checked before anything is written: empty, or what is wrong.
  std::string checkOutputs();

  Options options_;
};

int runHeadless(const Options& options);

}  // namespace retrace
