/*
 * Keeps the timeline as a straight line through a base point, with a slope of rate_. now() reads
 * along that line, and deviceConsumed() moves the base and corrects the slope at each device
 * callback. Without callbacks the slope stays 1 and the system clock alone drives it. Both do
 * nothing useful until start() has run. One mutex guards all the changing state, and positions are
 * relative to origin_ until now() adds it.
 */
#include "frontends/window/timing/stream_clock.h"

#include <algorithm>
#include <cmath>

namespace retrace::realtime {

namespace {
// How hard one callback's error pulls the timeline (the rest is jitter).
constexpr double kPull = 1.0 / 16.0;
// The long-run rate is measured from the first callback this long after the start...
constexpr std::int64_t kReferenceDelayNanos = 500'000'000;
// ...and used once it spans this much.
constexpr std::int64_t kRateWindowNanos = 2'000'000'000;
constexpr std::int64_t kSettleNanos = 1'000'000'000;
}  // namespace

// A restart forgets the measured rate and the statistics but keeps the lead. Resetting last_ lets
// the new run begin earlier than the old one ended.
void StreamClock::start(std::int64_t sysNanos, pc::Picos origin) {
  std::lock_guard lock(mutex_);
  started_ = true;
  epochNanos_ = sysNanos;
  origin_ = origin;
  baseNanos_ = sysNanos;
  basePicos_ = 0;
  rate_ = 1.0;
  haveReference_ = false;
  last_ = origin;
  stats_ = {};
}

bool StreamClock::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

void StreamClock::setLead(pc::Picos lead) {
  std::lock_guard lock(mutex_);
  lead_ = lead;
}

pc::Picos StreamClock::lead() const {
  std::lock_guard lock(mutex_);
  return lead_;
}

// The caller holds mutex_, which is not recursive. The factor 1000 turns nanoseconds into
// picoseconds.
double StreamClock::deviceTimeLocked(std::int64_t sysNanos) const {
  return basePicos_ + static_cast<double>(sysNanos - baseNanos_) * 1000.0 * rate_;
}

pc::Picos StreamClock::now(std::int64_t sysNanos) {
  std::lock_guard lock(mutex_);
  if (!started_) return 0;
  const double t = std::max(0.0, deviceTimeLocked(sysNanos)) + static_cast<double>(lead_);
  // A correction or a smaller lead can put the line behind an instant already returned; time then
  // stands still until the line catches up.
  last_ = std::max(last_, origin_ + static_cast<pc::Picos>(t));
  return last_;
}

void StreamClock::deviceConsumed(std::uint64_t position, std::int64_t sysNanos) {
  std::lock_guard lock(mutex_);
  if (!started_) return;
  const double measured = static_cast<double>(framesToPicos(position));
  const double expected = deviceTimeLocked(sysNanos);
  const double error = measured - expected;
  ++stats_.observations;
  stats_.lastErrorPicos = static_cast<std::int64_t>(error);

  if (stats_.observations == 1 || std::fabs(error) > static_cast<double>(kResyncPicos)) {
    // First sight of the device, or it stalled: take its position as it is.
    if (stats_.observations > 1) ++stats_.resyncs;
    baseNanos_ = sysNanos;
    basePicos_ = measured;
    // A rate measured across the jump would be wrong, so a new reference is needed; rate_ keeps
    // its last value meanwhile.
    haveReference_ = false;
    return;
  }
  if (sysNanos - epochNanos_ >= kSettleNanos) {
    stats_.maxAbsErrorPicos = std::max(stats_.maxAbsErrorPicos, static_cast<std::int64_t>(std::fabs(error)));
  }

  if (!haveReference_) {
    if (sysNanos - epochNanos_ >= kReferenceDelayNanos) {
      haveReference_ = true;
      refNanos_ = sysNanos;
      refPicos_ = measured;
    }
  } else if (sysNanos - refNanos_ >= kRateWindowNanos) {
    // The reference stays put, so the span grows and jitter weighs less. Example:
    // 2,002,000,000,000 ps over 2,000,000,000 ns gives 1.001.
    const double rate = (measured - refPicos_) / (static_cast<double>(sysNanos - refNanos_) * 1000.0);
    rate_ = std::clamp(rate, kMinRate, kMaxRate);
  }
  stats_.rate = rate_;
  baseNanos_ = sysNanos;
  // Starting from the expected position, the base takes a sixteenth of the error: 1.6 ms late
  // moves it 0.1 ms. The new rate applies only from here on, so changing it causes no jump.
  basePicos_ = expected + error * kPull;
}

std::int64_t StreamClock::systemNanosFor(pc::Picos span) const {
  std::lock_guard lock(mutex_);
  // At rate 1.25 a span of 1,000,000 ps takes 800 ns.
  return static_cast<std::int64_t>(static_cast<double>(span) / (1000.0 * rate_));
}

pc::Picos StreamClock::framesToPicos(std::uint64_t frames) const {
  // The product needs 128 bits: 64 would overflow after about 18 million frames. The division
  // rounds down.
  return static_cast<pc::Picos>(static_cast<unsigned __int128>(frames) * pc::kPicosPerSecond / frameRate_);
}

std::uint64_t StreamClock::picosToFrames(pc::Picos t) const {
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(t) * frameRate_ / pc::kPicosPerSecond);
}

StreamClock::Stats StreamClock::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

}  // namespace retrace::realtime
