// The I/O port bus of our virtual PC: 64 Ki byte-wide ports, each either
// unattached (reads 0xFF, writes vanish) or owned by one device.
#pragma once

#include <array>
#include <cstdint>

namespace retrace::pc {

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual std::uint8_t read8(std::uint16_t port) = 0;
  virtual void write8(std::uint16_t port, std::uint8_t value) = 0;
  // A 16-bit access is two byte accesses, low byte first, unless the device
  // decodes the word itself (the sound card's data port does).
  virtual std::uint16_t read16(std::uint16_t port) {
    const std::uint8_t low = read8(port);
    return static_cast<std::uint16_t>(low | (read8(static_cast<std::uint16_t>(port + 1)) << 8));
  }
  virtual void write16(std::uint16_t port, std::uint16_t value) {
    write8(port, static_cast<std::uint8_t>(value));
    write8(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
  }
};

class PortBus {
 public:
  PortBus() { devices_.fill(nullptr); }

  // Attaches ports first .. first + count - 1 to the device (replacing any owner).
  void attach(std::uint16_t first, std::uint32_t count, PortDevice* device) {
    for (std::uint32_t i = 0; i < count && first + i < devices_.size(); ++i) devices_[first + i] = device;
  }
  void detach(std::uint16_t first, std::uint32_t count) { attach(first, count, nullptr); }
  PortDevice* owner(std::uint16_t port) const { return devices_[port]; }

  std::uint8_t read8(std::uint16_t port) const {
    PortDevice* d = devices_[port];
    return d ? d->read8(port) : 0xFF;
  }
  void write8(std::uint16_t port, std::uint8_t value) const {
    if (PortDevice* d = devices_[port]) d->write8(port, value);
  }
  std::uint16_t read16(std::uint16_t port) const {
    PortDevice* d = devices_[port];
    return d ? d->read16(port) : 0xFFFF;
  }
  void write16(std::uint16_t port, std::uint16_t value) const {
    if (PortDevice* d = devices_[port]) d->write16(port, value);
  }

 private:
  std::array<PortDevice*, 65536> devices_;
};

}  // namespace retrace::pc
