// The music engine's costs: a player tick (as the timer interrupt runs it),
// the card's mixer, and the module's load and upload.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "assets/assets.h"
#include "music/engine.h"
#include "pc/port_bus.h"
#include "pc/sound_card.h"

namespace {

using namespace retrace;

struct MusicBench {
  MusicBench() {
    card->attachTo(*bus);
    loaded = music::startMusicOn(io, state, work.data(), kWorkAreaSize, assets::demoModule());
    music::resetPlayerPosition(state);
  }
  std::unique_ptr<pc::PortBus> bus = std::make_unique<pc::PortBus>();
  std::unique_ptr<pc::SoundCard> card = std::make_unique<pc::SoundCard>(0x220);
  music::BusPorts io{*bus};
  MusicState state;
  std::vector<std::uint8_t> work = std::vector<std::uint8_t>(kWorkAreaSize);
  bool loaded = false;
};

// One player tick's worth of interrupts (80 at tempo 125): 79 counter steps and one tick.
void BM_PlayerTick(benchmark::State& s) {
  MusicBench b;
  if (!b.loaded) {
    s.SkipWithError("the demo module did not load");
    return;
  }
  for (auto _ : s) {
    const std::uint16_t n = b.state.player.interruptsPerTick ? b.state.player.interruptsPerTick : 1;
    for (std::uint16_t i = 0; i < n; ++i) music::musicStep(b.io, b.state);
  }
  s.SetLabel("per player tick, 4 channels, 1 card");
}
BENCHMARK(BM_PlayerTick);

// One second of the card's output at 44100 Hz while the demo module plays.
void BM_MixerSecond(benchmark::State& s) {
  MusicBench b;
  for (int i = 0; i < 4004 * 10; ++i) music::musicStep(b.io, b.state);  // voices sounding
  std::vector<std::int32_t> mix(2 * 44100);
  for (auto _ : s) {
    std::fill(mix.begin(), mix.end(), 0);
    b.card->renderAudio(mix.data(), 44100, static_cast<std::uint32_t>(s.range(0)));
    benchmark::DoNotOptimize(mix.data());
  }
  s.SetLabel("per second of sound");
}
BENCHMARK(BM_MixerSecond)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);

void BM_LoadModule(benchmark::State& s) {
  MusicBench b;
  for (auto _ : s) {
    MusicState fresh;
    benchmark::DoNotOptimize(music::startMusicOn(b.io, fresh, b.work.data(), kWorkAreaSize, assets::demoModule()));
  }
}
BENCHMARK(BM_LoadModule)->Unit(benchmark::kMillisecond);

}  // namespace
