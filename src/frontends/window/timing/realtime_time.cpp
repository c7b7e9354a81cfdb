#include "frontends/window/timing/realtime_time.h"

#include "frontends/window/system.h"
#include "run/show_run.h"

namespace retrace::realtime {

pc::Picos RealtimeTime::now() {
  if (timer_.onThisThread()) return clock_.now(systemNanos());
  return program_.now();
}

void RealtimeTime::afterPortRead(std::uint16_t port) {
  if (timer_.onThisThread()) return;  // the interrupt handler's reads of the sound cards
  if (abandoned_ && abandoned_->load()) throw watch::RunAbandoned{};
  if (port == KeyPort::kPort) keys_.polled();
  program_.afterPortRead(port);
}

void RealtimeTime::interruptFlagChanged(bool enabled) {
  if (timer_.onThisThread()) return;  // the handler's own flag, inside an interrupt
  timer_.interruptFlagChanged(enabled);
}

void RealtimeTime::displayModeChanged() {
  if (timer_.onThisThread()) return;
  program_.displayModeChanged();
}

}  // namespace retrace::realtime
