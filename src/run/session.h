// One show on one machine: the machine with the devices the options choose,
// virtual time as its time source, and the demo. A session lives as long as
// its host watches; seeks restore snapshots into it rather than building a
// fresh machine, so the records' pointers (into the machine's memory and into
// the records themselves) stay right.
#pragma once

#include "core/demo.h"
#include "pc/machine.h"
#include "run/options.h"
#include "run/virtual_time.h"

namespace retrace::run {

struct Session {
  explicit Session(const Options& options);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  pc::Machine machine;
  VirtualTime time{machine};
  Demo demo{machine};
};

}  // namespace retrace::run
