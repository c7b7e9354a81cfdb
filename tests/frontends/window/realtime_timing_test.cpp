// The realtime host's timeline, sound ring, interrupt flag and timer delivery
// (no display or sound device needed).
#ifdef RETRACE_HAVE_REALTIME

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/display.h"
#include "pc/machine.h"
#include "frontends/window/sound/audio_ring.h"
#include "frontends/window/timing/interrupt_gate.h"
#include "frontends/window/timing/realtime_time.h"
#include "frontends/window/sound/serialized_sound.h"
#include "frontends/window/system.h"
#include "frontends/window/timing/stream_clock.h"

namespace retrace::realtime {
namespace {

constexpr std::int64_t kMs = 1'000'000;  // nanoseconds
constexpr pc::Picos kPicosPerMs = 1'000'000'000;

// ---- StreamClock ------------------------------------------------------------

TEST(StreamClock, WithoutDeviceFollowsTheSystemClockPlusLead) {
  StreamClock clock;
  EXPECT_EQ(clock.now(5 * kMs), 0u);  // not started
  clock.start(1000 * kMs);
  clock.setLead(10 * kPicosPerMs);
  EXPECT_EQ(clock.now(1000 * kMs), 10 * kPicosPerMs);
  EXPECT_EQ(clock.now(2000 * kMs), 1000 * kPicosPerMs + 10 * kPicosPerMs);
}

// A device whose crystal runs at `rate` times the system clock, asking for
// 256 frames per callback with the callback times jittered: the timeline
// must stay on the device's position and never step back.
struct DeviceCase {
  double rate;
  std::int64_t jitterNanos;
};

class StreamClockDevice : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(StreamClockDevice, TimelineStaysOnTheDeviceForAMinuteAndNeverStepsBack) {
  const DeviceCase c = GetParam();
  StreamClock clock(44100);
  clock.start(0);
  std::mt19937 random(7);
  std::uniform_int_distribution<std::int64_t> jitter(-c.jitterNanos, c.jitterNanos);
  const double framePeriodNanos = 1e9 / (44100.0 * c.rate);
  const int callbacks = 60 * 44100 / 256;
  std::vector<std::int64_t> times;
  for (int i = 0; i <= callbacks; ++i) {
    const auto ideal = static_cast<std::int64_t>(static_cast<double>(i) * 256 * framePeriodNanos);
    times.push_back(ideal + 2 * kMs + jitter(random));
  }
  pc::Picos last = 0;
  double worst = 0;
  for (int i = 0; i < callbacks; ++i) {
    const std::uint64_t position = static_cast<std::uint64_t>(i) * 256;
    clock.deviceConsumed(position, times[i]);
    if (times[i] > 5'000 * kMs) {
      const double devicePicos = static_cast<double>(position) * 1e12 / 44100.0;
      worst = std::max(worst, std::fabs(static_cast<double>(clock.now(times[i])) - devicePicos));
    }
    // The timeline between this callback and the next never steps back.
    for (std::int64_t probe = times[i]; probe < times[i + 1]; probe += kMs / 2) {
      const pc::Picos t = clock.now(probe);
      ASSERT_GE(t, last);
      last = t;
    }
  }
  // Within the callback jitter plus a margin; far below one 14 ms frame.
  EXPECT_LT(worst, static_cast<double>(c.jitterNanos) * 1000.0 + 2e9) << "worst " << worst / 1e9 << " ms";
  EXPECT_NEAR(clock.stats().rate, c.rate, 0.001);
  EXPECT_EQ(clock.stats().resyncs, 0u);
}

INSTANTIATE_TEST_SUITE_P(Rates, StreamClockDevice,
                         ::testing::Values(DeviceCase{1.0, 0}, DeviceCase{1.0, 1 * kMs}, DeviceCase{0.99, 1 * kMs},
                                           DeviceCase{1.01, 2 * kMs}, DeviceCase{1.0002, 500'000}),
                         [](const ::testing::TestParamInfo<DeviceCase>& info) {
                           return "rate" + std::to_string(static_cast<int>(std::lround(info.param.rate * 10000))) +
                                  "_jitter" + std::to_string(info.param.jitterNanos / 1000) + "us";
                         });

TEST(StreamClock, ADeviceThatStallsIsTakenAsItIsWhenItComesBack) {
  StreamClock clock(44100);
  clock.start(0);
  std::uint64_t position = 0;
  std::int64_t at = 0;
  for (; at < 3000 * kMs; at += 10 * kMs, position += 441) clock.deviceConsumed(position, at);
  const pc::Picos before = clock.now(at);
  // 300 ms without a callback, then the device carries on where it stopped.
  at += 300 * kMs;
  clock.deviceConsumed(position, at);
  EXPECT_EQ(clock.stats().resyncs, 1u);
  EXPECT_GE(clock.now(at), before);  // held, not stepped back
  position += 441;
  at += 10 * kMs;
  clock.deviceConsumed(position, at);
  EXPECT_NEAR(static_cast<double>(clock.now(at + 400 * kMs)), static_cast<double>(clock.framesToPicos(position)) + 400e9,
              2e9);
}

// ---- AudioRing ----------------------------------------------------------------

std::vector<std::int16_t> ramp(std::int16_t first, std::size_t frames) {
  std::vector<std::int16_t> v(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    v[i * 2] = static_cast<std::int16_t>(first + i);
    v[i * 2 + 1] = static_cast<std::int16_t>(-(first + static_cast<std::int16_t>(i)));
  }
  return v;
}

TEST(AudioRing, FramesPlayInOrderAndMissingOnesAreSilence) {
  AudioRing ring(64);
  ring.write(ramp(1, 10).data(), 10);
  std::vector<std::int16_t> out(16 * 2, 99);
  const AudioRing::Read r = ring.read(out.data(), 16);
  EXPECT_EQ(r.position, 0u);
  EXPECT_EQ(r.missing, 6u);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], -1);
  EXPECT_EQ(out[9 * 2], 10);
  EXPECT_EQ(out[10 * 2], 0);
  EXPECT_EQ(out[15 * 2 + 1], 0);
  // Frames 10..15 were played as silence: when they arrive late they are
  // dropped, and the device goes on with frame 16.
  ring.write(ramp(11, 10).data(), 10);
  const AudioRing::Read next = ring.read(out.data(), 4);
  EXPECT_EQ(next.position, 16u);
  EXPECT_EQ(next.missing, 0u);
  EXPECT_EQ(out[0], 17);
  EXPECT_EQ(ring.underrunFrames(), 6u);
}

TEST(AudioRing, ADeviceThatFallsABufferBehindJumpsToJustBehindTheNewest) {
  AudioRing ring(64);
  ring.setCatchUpLead(8);
  for (int i = 0; i < 10; ++i) ring.write(ramp(static_cast<std::int16_t>(i * 10), 10).data(), 10);  // 100 frames
  std::vector<std::int16_t> out(4 * 2);
  const AudioRing::Read r = ring.read(out.data(), 4);
  // Within one buffer of the newest frame, and each frame is the one of its position.
  EXPECT_GE(r.position, 100u - 64u);
  EXPECT_EQ(r.missing, 0u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i * 2], static_cast<std::int16_t>(r.position + i));
  EXPECT_EQ(ring.skippedFrames(), r.position);
}

// ---- InterruptGate --------------------------------------------------------------

TEST(InterruptGate, NothingIsDeliveredBetweenDisableAndEnable) {
  InterruptGate gate;
  std::atomic<int> ran{0};
  gate.disable();
  std::thread timer([&] { gate.deliver([&] { ran.store(1); }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(ran.load(), 0);
  gate.enable();
  timer.join();
  EXPECT_EQ(ran.load(), 1);
}

TEST(InterruptGate, DisableWaitsForTheRunningHandlerAndStopReleasesAWaiter) {
  InterruptGate gate;
  std::atomic<bool> inside{false}, finished{false};
  std::thread timer([&] {
    gate.deliver([&] {
      inside.store(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      finished.store(true);
    });
  });
  while (!inside.load()) std::this_thread::yield();
  gate.disable();
  EXPECT_TRUE(finished.load());
  timer.join();
  std::thread waiter([&] { EXPECT_FALSE(gate.deliver([] { ADD_FAILURE() << "ran while disabled"; })); });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  gate.stop();
  waiter.join();
}

// ---- Timer delivery and sound ---------------------------------------------------

// Records, at every interrupt, how much sound had been rendered before it.
struct Recorder {
  explicit Recorder(pc::Machine& m) : machine(m) {}
  static void entry(void* self) {
    auto& r = *static_cast<Recorder*>(self);
    r.soundAtInterrupt.push_back(r.framesRendered);
  }
  pc::Machine& machine;
  std::uint64_t framesRendered = 0;
  std::vector<std::uint64_t> soundAtInterrupt;
};

struct CountingAudio final : pc::AudioDevice {
  explicit CountingAudio(Recorder& r) : recorder(r) {}
  void renderAudio(std::int32_t* stereo, std::size_t frames, std::uint32_t) override {
    for (std::size_t i = 0; i < frames * 2; ++i) stereo[i] += 1000;
    recorder.framesRendered += frames;
  }
  Recorder& recorder;
};

struct TimerFixture : ::testing::Test {
  TimerFixture() {
    machine = std::make_unique<pc::Machine>();
    recorder = std::make_unique<Recorder>(*machine);
    audio = std::make_unique<CountingAudio>(*recorder);
    machine->audioDevices.push_back(audio.get());
    time = std::make_unique<RealtimeTime>(*machine, clock, &ring, frames);
    machine->setTimeSource(time.get());
    machine->irqHandlers[0] = pc::IrqHandler{&Recorder::entry, recorder.get()};
  }
  ~TimerFixture() override { machine->setTimeSource(nullptr); }
  void program(std::uint16_t divisor) {
    machine->out8(0x43, 0x34);
    machine->out8(0x40, static_cast<std::uint8_t>(divisor));
    machine->out8(0x40, static_cast<std::uint8_t>(divisor >> 8));
  }

  StreamClock clock{44100};  // not started: the machine's now() stays 0
  AudioRing ring{1 << 17};
  FrameExchange frames;
  std::unique_ptr<pc::Machine> machine;
  std::unique_ptr<Recorder> recorder;
  std::unique_ptr<CountingAudio> audio;
  std::unique_ptr<RealtimeTime> time;
};

TEST_F(TimerFixture, InterruptsArriveAtTheTimerRateWithTheSoundRenderedUpToEach) {
  program(298);
  for (pc::Picos t = 0; t <= pc::kPicosPerSecond; t += kPicosPerMs) time->timer().pump(t);
  // 1193182 / 298 = 4003.97 per second.
  ASSERT_EQ(recorder->soundAtInterrupt.size(), 4003u);
  EXPECT_EQ(time->timer().stats().interruptsDelivered, 4003u);
  for (std::size_t n = 1; n <= recorder->soundAtInterrupt.size(); n += 997) {
    const pc::Picos at = machine->pit.interruptTime(n);
    EXPECT_EQ(recorder->soundAtInterrupt[n - 1], clock.picosToFrames(at)) << "interrupt " << n;
  }
  EXPECT_EQ(ring.writePosition(), 44100u);
}

TEST_F(TimerFixture, ReprogrammingRestartsTheCountAndALongStallIsNotReplayed) {
  program(298);
  time->timer().pump(10 * kPicosPerMs);
  EXPECT_EQ(recorder->soundAtInterrupt.size(), 40u);
  program(0xFFFF);  // 18.2 Hz from t = 0 again
  time->timer().pump(100 * kPicosPerMs);
  EXPECT_EQ(recorder->soundAtInterrupt.size(), 41u);
  // Ten seconds at once (the host was stopped): only the last 250 ms are delivered.
  program(298);
  time->timer().pump(10'000 * kPicosPerMs);
  const std::size_t delivered = recorder->soundAtInterrupt.size() - 41;
  EXPECT_NEAR(static_cast<double>(delivered), 4003.97 * 0.25, 2.0);
  EXPECT_GT(time->timer().stats().interruptsDropped, 38000u);
}

TEST_F(TimerFixture, DisabledInterruptsHoldTheTimingThreadUntilEnabled) {
  program(298);
  machine->cli();
  std::atomic<bool> done{false};
  std::thread timer([&] {
    time->timer().pump(5 * kPicosPerMs);
    done.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(done.load());
  EXPECT_TRUE(recorder->soundAtInterrupt.empty());
  machine->sti();
  timer.join();
  EXPECT_EQ(recorder->soundAtInterrupt.size(), 20u);
}

// ---- Retrace waits ----------------------------------------------------------------

TEST_F(TimerFixture, EachRetraceWaitTakesOneFrameOfRealTime) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "frame timing is not measurable at the thread sanitizer's speed";
#endif
  clock.start(systemNanos());
  pc::RealModeRegisters regs;
  regs.eax = 0x0013;
  machine->int10(regs);
  waitRetrace(*machine);
  const std::int64_t start = systemNanos();
  constexpr int kFrames = 20;
  for (int i = 0; i < kFrames; ++i) {
    // Two milliseconds of drawing, then the wait for the next retrace.
    const std::int64_t drawn = systemNanos() + 2 * kMs;
    while (systemNanos() < drawn) {
    }
    waitRetrace(*machine);
  }
  const double elapsedFrames = static_cast<double>(systemNanos() - start) * 1000.0 /
                        static_cast<double>(pc::VgaTiming::framePicos());
  // A wait that slept on past the retrace it ended on would make this twice as many. The
  // bound leaves room for a few frames lost to a busy machine (a test run in parallel with
  // others), which is not that fault.
  EXPECT_GT(elapsedFrames, kFrames - 1.0);
  EXPECT_LT(elapsedFrames, kFrames * 1.5);
  EXPECT_EQ(time->program().stats().retracesSeen, static_cast<std::uint64_t>(kFrames + 1));
  // Every retrace start was captured for the window (plus the mode set itself).
  EXPECT_GE(frames.published(), static_cast<std::uint64_t>(kFrames + 1));
}

// ---- Keys -----------------------------------------------------------------------

TEST_F(TimerFixture, AQuickEscapeTapIsHeldUntilTheProgramHasPolledIt) {
  time->keys().escapeDown();
  time->keys().escapeUp();
  EXPECT_EQ(machine->in8(0x60), 1);  // still held for the program
  EXPECT_EQ(machine->in8(0x60), 1);  // the poll after the first that saw it
  EXPECT_EQ(machine->in8(0x60), 0x81);
  // A key held across polls is released when it is let go.
  time->keys().escapeDown();
  EXPECT_EQ(machine->in8(0x60), 1);
  EXPECT_EQ(machine->in8(0x60), 1);
  EXPECT_EQ(machine->in8(0x60), 1);
  time->keys().escapeUp();
  EXPECT_EQ(machine->in8(0x60), 0x81);
}

TEST_F(TimerFixture, AQuitRequestKeepsEscapeHeldWhateverTheKeyDoes) {
  time->keys().requestQuit();
  time->keys().escapeDown();
  time->keys().escapeUp();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(machine->in8(0x60), 1);
  EXPECT_TRUE(time->keys().quitRequested());
}

// ---- Sound devices behind one lock -----------------------------------------------

struct FakeCard final : pc::PortDevice, pc::AudioDevice {
  std::uint8_t read8(std::uint16_t port) override { return static_cast<std::uint8_t>(port); }
  void write8(std::uint16_t, std::uint8_t value) override { last = value; }
  void renderAudio(std::int32_t* stereo, std::size_t frames, std::uint32_t) override {
    for (std::size_t i = 0; i < frames * 2; ++i) stereo[i] += 7;
  }
  std::uint8_t last = 0;
};

TEST(SerializedSoundDevice, TakesTheCardsPlaceOnTheBusAndAmongTheAudioDevices) {
  pc::Machine machine;
  FakeCard card;
  machine.bus.attach(0x220, 1, &card);
  machine.bus.attach(0x322, 6, &card);
  machine.audioDevices.push_back(&card);
  std::mutex lock;
  const auto standIns = serializeSoundDevices(machine, lock);
  ASSERT_EQ(standIns.size(), 1u);
  for (std::uint16_t port : {0x220, 0x322, 0x327}) EXPECT_EQ(machine.bus.owner(port), standIns[0].get());
  EXPECT_EQ(machine.bus.owner(0x221), nullptr);
  EXPECT_EQ(machine.audioDevices[0], standIns[0].get());
  EXPECT_EQ(machine.in8(0x325), 0x25);
  machine.out8(0x324, 0x5A);
  EXPECT_EQ(card.last, 0x5A);
  std::int16_t out[4] = {};
  machine.mixAudio(out, 2, 44100);
  EXPECT_EQ(out[3], 7);
}

}  // namespace
}  // namespace retrace::realtime

#endif  // RETRACE_HAVE_REALTIME
