#include "host/realtime/system.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace retrace::realtime {

// Sleeps of a few hundred microseconds must not be stretched by the kernel's
// default 50 µs timer slack: the retrace bit is up for only 64 µs.
void tightenTimerSlack() {
#ifdef __linux__
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

void nameThisThread(const char* name) {
#ifdef __linux__
  prctl(PR_SET_NAME, reinterpret_cast<unsigned long>(name), 0UL, 0UL, 0UL);
#else
  (void)name;
#endif
}

}  // namespace retrace::realtime
