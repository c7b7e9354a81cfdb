// The demo clock's counters, which pictures and music both follow.
#pragma once

#include <atomic>
#include <cstdint>

namespace retrace {

// Shared with the interrupt. Only the interrupt increments; the main flow
// loads and resets with single 32-bit stores.
struct DemoClock {
  DemoClock() = default;
  // A copy is a reading of every counter (a snapshot of the run, or its restoring).
  DemoClock(const DemoClock& other) { *this = other; }
  DemoClock& operator=(const DemoClock& other) {
    subTicks.store(other.subTicks.load(std::memory_order_relaxed), std::memory_order_relaxed);
    ticks.store(other.ticks.load(std::memory_order_relaxed), std::memory_order_relaxed);
    ticksPerStep.store(other.ticksPerStep.load(std::memory_order_relaxed), std::memory_order_relaxed);
    sceneStep.store(other.sceneStep.load(std::memory_order_relaxed), std::memory_order_relaxed);
    beat.store(other.beat.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }

  std::atomic<std::uint32_t> subTicks{0};
  std::atomic<std::uint32_t> ticks{0};
  std::atomic<std::uint32_t> ticksPerStep{590};
  std::atomic<std::uint32_t> sceneStep{1};
  std::atomic<std::uint32_t> beat{1};

  std::uint32_t now() const { return ticks.load(std::memory_order_relaxed); }
  std::uint32_t step() const { return sceneStep.load(std::memory_order_relaxed); }
  std::uint32_t currentBeat() const { return beat.load(std::memory_order_relaxed); }
};

inline constexpr std::uint32_t kInterruptsPerTick = 27;
inline constexpr std::uint32_t kTicksPerStep = 568;
inline constexpr std::uint32_t kTicksPerBeat = 28;

}  // namespace retrace
