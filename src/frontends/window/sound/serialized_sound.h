// The sound cards are made for one thread: the program's start-up and
// shutdown program them from its thread, the interrupt and the mixing from
// the timing thread. These stand in for them on the bus and among the audio
// devices and take one lock around every access.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "pc/machine.h"

namespace retrace::realtime {

class SerializedSoundDevice final : public pc::PortDevice, public pc::AudioDevice {
 public:
  SerializedSoundDevice(pc::PortDevice* ports, pc::AudioDevice* audio, std::mutex& lock)
      : ports_(ports), audio_(audio), lock_(lock) {}
  std::uint8_t read8(std::uint16_t port) override;
  void write8(std::uint16_t port, std::uint8_t value) override;
  std::uint16_t read16(std::uint16_t port) override;
  void write16(std::uint16_t port, std::uint16_t value) override;
  void renderAudio(std::int32_t* stereo, std::size_t frames, std::uint32_t rate) override;

 private:
  pc::PortDevice* ports_;
  pc::AudioDevice* audio_;
  std::mutex& lock_;
};

// Puts every attached sound device behind one lock; the returned stand-ins
// must outlive the machine's use of them.
std::vector<std::unique_ptr<SerializedSoundDevice>> serializeSoundDevices(pc::Machine& machine, std::mutex& lock);

}  // namespace retrace::realtime
