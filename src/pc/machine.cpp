/*
 * Runs the virtual PC's VGA, timer, memory, interrupts and sound mixing. Nothing ticks here: the
 * VGA works out its status from the time source's clock and the instant of the last mode set, and
 * the timer records its divisor and the instant it was programmed, then notifies the time source.
 * Timer interrupts arrive through deliverTimerInterrupt, which runs whatever handler is installed
 * for IRQ 0. The constructor attaches the devices to the bus before it sets the first video mode
 * through the BIOS.
 */
#include "pc/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "assets/assets.h"

namespace retrace::pc {

namespace {

// Dot index at time t: the last dot whose start is at or before t.
std::uint64_t dotsAt(Picos t) {
  // The estimate can be one dot short because dotsToPicos rounds down. Dot 1 starts at 39721 ps,
  // yet 39721 * 1007 / 40000000 gives 0. The loop corrects this, so an instant from
  // nextStatusChange already reads as the new state.
  std::uint64_t d = mulDiv(t, 1007u, 40'000'000u);
  while (VgaTiming::dotsToPicos(d + 1) <= t) ++d;
  return d;
}

// In dots from the frame's start: retrace runs from 329600 up to 331200, and the picture ends at
// 320000 of 359200.
constexpr std::uint64_t kRetraceStartDot = VgaTiming::kRetraceStartLine * VgaTiming::kDotsPerLine;
constexpr std::uint64_t kRetraceEndDot = VgaTiming::kRetraceEndLine * VgaTiming::kDotsPerLine;
constexpr std::uint64_t kVisibleDots = 400 * VgaTiming::kDotsPerLine;

// Counts a tick in the BIOS data area, then signals end of interrupt to the controller.
void biosTimerEntry(void* context) {
  auto& machine = *static_cast<Machine*>(context);
  machine.write32(lowmem::kBiosTickCount, machine.read32(lowmem::kBiosTickCount) + 1);
  machine.out8(0x20, 0x20);
}

}  // namespace

// ---- VGA ----------------------------------------------------------------

bool Vga::inRetrace(Picos t) const {
  // Times are unsigned, so subtracting a later origin would wrap.
  if (t < frameOrigin_) return false;
  const std::uint64_t pos = dotsAt(t - frameOrigin_) % VgaTiming::kDotsPerFrame;
  return pos >= kRetraceStartDot && pos < kRetraceEndDot;
}

// The result is later than t even when t is exactly on an edge. After the retrace the next edge is
// in the following frame: position 331200 of frame 0 leads to dot 359200 + 329600 = 688800.
Picos Vga::nextStatusChange(Picos t) const {
  if (t < frameOrigin_) return frameOrigin_ + VgaTiming::dotsToPicos(kRetraceStartDot);
  const std::uint64_t d = dotsAt(t - frameOrigin_);
  const std::uint64_t frame = d / VgaTiming::kDotsPerFrame;
  const std::uint64_t pos = d % VgaTiming::kDotsPerFrame;
  std::uint64_t edge;
  if (pos < kRetraceStartDot) {
    edge = frame * VgaTiming::kDotsPerFrame + kRetraceStartDot;
  } else if (pos < kRetraceEndDot) {
    edge = frame * VgaTiming::kDotsPerFrame + kRetraceEndDot;
  } else {
    edge = (frame + 1) * VgaTiming::kDotsPerFrame + kRetraceStartDot;
  }
  return frameOrigin_ + VgaTiming::dotsToPicos(edge);
}

// Frames count from 0 at the last mode set.
Picos Vga::retraceStart(std::uint64_t frame) const {
  return frameOrigin_ + VgaTiming::dotsToPicos(frame * VgaTiming::kDotsPerFrame + kRetraceStartDot);
}

void Vga::setMode(DisplayMode mode, Picos now) {
  mode_ = mode;
  frameOrigin_ = now;
}

const std::uint8_t* Vga::frameMemory() const { return machine_.linear(lowmem::kGraphicsWindow); }
const std::uint8_t* Vga::textMemory() const { return machine_.linear(lowmem::kTextWindow); }

void Vga::paletteRgb(std::uint8_t* rgb) const {
  for (std::size_t i = 0; i < 768; ++i) rgb[i] = expand6(dac[i]);
}

void Vga::renderRgb(std::uint8_t* rgb) const {
  const std::uint8_t* pixels = frameMemory();
  std::array<std::uint8_t, 768> colours;
  // Expanding the palette once leaves a plain lookup for each of the 64000 pixels. The output
  // takes 192000 bytes.
  paletteRgb(colours.data());
  for (std::size_t i = 0; i < 64000; ++i) {
    const std::uint8_t* c = &colours[pixels[i] * 3u];
    rgb[i * 3] = c[0];
    rgb[i * 3 + 1] = c[1];
    rgb[i * 3 + 2] = c[2];
  }
}

std::uint8_t Vga::read8(std::uint16_t port) {
  switch (port) {
    case 0x3DA: {
      // The clock is read once so that both status bits describe the same instant.
      const Picos t = machine_.time().now();
      const bool retrace = inRetrace(t);
      bool blank = retrace;
      // Bit 0 covers everything below the picture, retrace included; the gaps between visible
      // lines are not reported.
      if (t >= frameOrigin_) blank = blank || dotsAt(t - frameOrigin_) % VgaTiming::kDotsPerFrame >= kVisibleDots;
      return static_cast<std::uint8_t>((retrace ? 0x08 : 0) | (blank ? 0x01 : 0));
    }
    case 0x3C7: return 0;  // DAC state: write mode
    case 0x3C8: return dacWriteIndex;
    case 0x3C9: {
      const std::uint8_t v = dac[dacReadIndex * 3u + dacReadComponent];
      // After blue the index moves to the next colour, wrapping from 255 to 0, so a program can
      // read the whole palette after setting the index once.
      if (++dacReadComponent == 3) {
        dacReadComponent = 0;
        ++dacReadIndex;
      }
      return v;
    }
    case 0x3CC: return miscOutput;
    case 0x3D4: return crtcIndex;
    case 0x3D5: return crtcIndex < crtc.size() ? crtc[crtcIndex] : 0xFF;
    default: return 0xFF;
  }
}

void Vga::write8(std::uint16_t port, std::uint8_t value) {
  switch (port) {
    case 0x3C2: miscOutput = value; break;
    case 0x3C7:
      // Reading and writing keep separate positions, and setting an index restarts at red.
      dacReadIndex = value;
      dacReadComponent = 0;
      break;
    case 0x3C8:
      dacWriteIndex = value;
      dacWriteComponent = 0;
      break;
    case 0x3C9:
      // Each component takes effect at once, without waiting for the full colour.
      dac[dacWriteIndex * 3u + dacWriteComponent] = value & 63;
      if (++dacWriteComponent == 3) {
        dacWriteComponent = 0;
        ++dacWriteIndex;
      }
      break;
    case 0x3D4: crtcIndex = value; break;
    case 0x3D5:
      if (crtcIndex < crtc.size()) crtc[crtcIndex] = value;
      break;
    default: break;
  }
}

// ---- Timer --------------------------------------------------------------

std::uint8_t Pit::read8(std::uint16_t) { return 0; }

void Pit::write8(std::uint16_t port, std::uint8_t value) {
  if (port == 0x43) {
    if ((value >> 6) != 0) return;        // only channel 0 is wired to anything
    if (((value >> 4) & 3) == 0) return;  // counter latch: nothing to read back here
    modeByte = value;
    // A new mode drops a low byte still waiting for its high byte.
    writesPending = 0;
    return;
  }
  if (port != 0x40) return;
  const int access = (modeByte >> 4) & 3;
  // In access mode 3 the low byte comes first and only waits; the old divisor stays in force until
  // the high byte arrives. Writing 34h and then 12h gives 1234h.
  if (access == 3 && writesPending == 0) {
    lowByte = value;
    writesPending = 1;
    return;
  }
  if (access == 3) {
    reload = static_cast<std::uint16_t>(lowByte | (value << 8));
    writesPending = 0;
  } else if (access == 1) {
    reload = value;
  } else {
    reload = static_cast<std::uint16_t>(value << 8);
  }
  // Recorded before the notification, because interruptTime counts from this instant.
  programmedAt = machine_.time().now();
  machine_.time().timerProgrammed();
}

// ---- Machine ------------------------------------------------------------

Machine::Machine(MemoryLayout layout) : layout_(layout), low_(lowmem::kSize, 0), high_(layout.highSize, 0) {
  // Conventional memory must stop where the VGA window begins, whatever the layout asks for.
  lowRegion = {layout.lowStart, std::min(layout.lowEnd, lowmem::kGraphicsWindow)};
  highRegion = {0, layout.highSize};
  bios_ = std::make_unique<VideoBios>();
  consoleOut = [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  };
  bus.attach(0x20, 2, &pic);
  bus.attach(0x40, 4, &pit);
  bus.attach(0x60, 1, &keyboard);
  bus.attach(0x3C0, 0x20, &vga);

  // Power-on state: the BIOS timer at 18.2 Hz, text mode 3 with the ROM font.
  setRealModeVector(0x08, 0xF000FEA5u);
  irqHandlers[0] = biosTimerHandler(*this);
  RealModeRegisters regs;
  // AX = 0003h goes through the normal mode set, which clears the text and loads the font. Time is
  // still the stopped clock here, so the first frame starts at 0.
  regs.eax = 0x0003;
  bios_->call(*this, regs);
}

IrqHandler Machine::biosTimerHandler(Machine& machine) { return IrqHandler{&biosTimerEntry, &machine}; }

// Copied bytewise, so the address need not be aligned; all four bytes must lie in the first
// megabyte.
std::uint32_t Machine::read32(std::uint32_t address) const {
  std::uint32_t v;
  std::memcpy(&v, low_.data() + address, 4);
  return v;
}

void Machine::write32(std::uint32_t address, std::uint32_t value) { std::memcpy(low_.data() + address, &value, 4); }

std::uint8_t* Machine::physical(std::uint32_t address) {
  if (address < lowmem::kSize) return linear(address);
  for (const Mapping& m : mappings_) {
    // Comparing the distance from the base avoids the overflow that base + size could have near 4
    // GiB. The first mapping that fits wins.
    if (address >= m.base && address - m.base < m.size) return m.memory + (address - m.base);
  }
  return nullptr;
}

// Only the pointer is kept, so the memory must outlive its use through physical().
void Machine::mapPhysical(std::uint32_t base, std::uint8_t* memory, std::uint32_t size) {
  mappings_.push_back({base, memory, size});
}

void Machine::cli() {
  interruptsEnabled_.store(false, std::memory_order_release);
  time_->interruptFlagChanged(false);
}

void Machine::sti() {
  // The flag is set before the notification, so a time source that delivers a waiting interrupt
  // from it finds interrupts enabled.
  interruptsEnabled_.store(true, std::memory_order_release);
  time_->interruptFlagChanged(true);
}

void Machine::deliverTimerInterrupt() {
  // Copied first, so a handler may install another one while it runs; the new one serves the next
  // interrupt. The flag changes here are not reported to the time source.
  const IrqHandler handler = irqHandlers[0];
  interruptsEnabled_.store(false, std::memory_order_release);
  timerInterrupts_.fetch_add(1, std::memory_order_relaxed);
  if (handler.entry) handler.entry(handler.context);
  interruptsEnabled_.store(true, std::memory_order_release);
}

// Clips once, after all devices are summed: 30000 + 10000 - 20000 comes out as 20000, while
// clipping along the way would give 12767.
void Machine::mixAudio(std::int16_t* stereo, std::size_t frames, std::uint32_t rate) {
  mixSum_.assign(frames * 2, 0);
  for (AudioDevice* device : audioDevices) device->renderAudio(mixSum_.data(), frames, rate);
  for (std::size_t i = 0; i < frames * 2; ++i) {
    stereo[i] = static_cast<std::int16_t>(std::clamp<std::int32_t>(mixSum_[i], -32768, 32767));
  }
}

void Machine::advanceAudio(std::size_t frames, std::uint32_t rate) {
  for (AudioDevice* device : audioDevices) device->advanceAudio(frames, rate);
}

void AudioDevice::advanceAudio(std::size_t frames, std::uint32_t rate) {
  std::vector<std::int32_t> dropped(frames * 2, 0);
  renderAudio(dropped.data(), frames, rate);
}

const std::uint8_t* romFont8x16() { return assets::textFont().data(); }

}  // namespace retrace::pc
