#include "frontends/window/sound/serialized_sound.h"

namespace retrace::realtime {

std::uint8_t SerializedSoundDevice::read8(std::uint16_t port) {
  std::lock_guard lock(lock_);
  return ports_->read8(port);
}
void SerializedSoundDevice::write8(std::uint16_t port, std::uint8_t value) {
  std::lock_guard lock(lock_);
  ports_->write8(port, value);
}
std::uint16_t SerializedSoundDevice::read16(std::uint16_t port) {
  std::lock_guard lock(lock_);
  return ports_->read16(port);
}
void SerializedSoundDevice::write16(std::uint16_t port, std::uint16_t value) {
  std::lock_guard lock(lock_);
  ports_->write16(port, value);
}
void SerializedSoundDevice::renderAudio(std::int32_t* stereo, std::size_t frames, std::uint32_t rate) {
  std::lock_guard lock(lock_);
  audio_->renderAudio(stereo, frames, rate);
}

std::vector<std::unique_ptr<SerializedSoundDevice>> serializeSoundDevices(pc::Machine& machine, std::mutex& lock) {
  std::vector<std::unique_ptr<SerializedSoundDevice>> standIns;
  for (pc::AudioDevice*& audio : machine.audioDevices) {
    auto* ports = dynamic_cast<pc::PortDevice*>(audio);
    auto standIn = std::make_unique<SerializedSoundDevice>(ports, audio, lock);
    if (ports) {
      // A 16-bit counter would wrap to 0 and never end the loop.
      for (std::uint32_t port = 0; port < 65536; ++port) {
        if (machine.bus.owner(static_cast<std::uint16_t>(port)) == ports) {
          machine.bus.attach(static_cast<std::uint16_t>(port), 1, standIn.get());
        }
      }
    }
    audio = standIn.get();
    // The move leaves the object where it is, so the raw pointers handed out above stay valid.
    standIns.push_back(std::move(standIn));
  }
  return standIns;
}

}  // namespace retrace::realtime
