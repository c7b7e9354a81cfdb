// libFuzzer target: any bytes through the module loader, then a few seconds
// of play and mixing on whatever tables it accepted.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "music/engine.h"
#include "pc/port_bus.h"
#include "pc/sound_card.h"

namespace {

// The bus is declared before the port adapter that refers to it, since members are built in that
// order. The card joins the bus once all of them exist.
struct Bench {
  Bench() { card.attachTo(bus); }
  retrace::pc::PortBus bus;
  retrace::pc::SoundCard card{0x220};
  retrace::music::BusPorts io{bus};
  std::vector<std::uint8_t> workArea = std::vector<std::uint8_t>(retrace::kWorkAreaSize);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once and kept for the whole run, so card memory and the work area carry over between
  // inputs; only the MusicState is new each time.
  static Bench* bench = new Bench;
  retrace::MusicState music;
  const bool loaded = retrace::music::startMusicOn(bench->io, music, bench->workArea.data(),
                                                   static_cast<std::uint32_t>(bench->workArea.size()),
                                                   std::span<const std::uint8_t>(data, size));
  // A rejected module is a normal outcome and leaves nothing to play.
  if (!loaded) return 0;
  retrace::music::resetPlayerPosition(music);
  std::int32_t mix[2 * 64];
  for (int i = 0; i < 4000; ++i) {
    retrace::music::musicStep(bench->io, music);
    if (i % 64 == 0) {
      // The buffer is uninitialised at first and reused afterwards, so it is zeroed before every
      // mix.
      for (std::int32_t& s : mix) s = 0;
      bench->card.renderAudio(mix, 64, 44100);
    }
  }
  return 0;
}
