// The keys the window hands to the program's keyboard port. A press is held
// in the port until the program has polled it at least once, so a quick tap
// is seen; a quit request (window closed, Ctrl-C, SIGTERM) holds ESC until
// the program ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "pc/machine.h"

namespace retrace::realtime {

class KeyPort {
 public:
  static constexpr std::uint16_t kPort = 0x60;

  explicit KeyPort(pc::Keyboard& keyboard) : keyboard_(keyboard) {}

  // The window's thread.
  void escapeDown();
  void escapeUp();
  void requestQuit();
  bool quitRequested() const { return quit_.load(); }

  // The program's thread, after each read of the port.
  void polled();

  // Key event to the program's poll that saw it, in milliseconds; -1 if none was seen.
  double escapeLatencyMs() const;

 private:
  pc::Keyboard& keyboard_;
  mutable std::mutex mutex_;
  std::atomic<bool> escapeUnseen_{false};
  bool escapeIsDown_ = false;
  bool releasePending_ = false;
  int escapePolls_ = 0;
  std::int64_t escapeDownAt_ = 0;
  double escapeLatencyMs_ = -1;
  std::atomic<bool> quit_{false};
};

}  // namespace retrace::realtime
