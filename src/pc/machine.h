// Our virtual PC: the devices behind the port bus (VGA, timer, interrupt
// controller, keyboard; sound cards attach themselves), the first megabyte of
// memory with the VGA windows in it, extended memory, the interrupt flag and
// the IRQ 0 vectors, and the video BIOS. How time passes is the host's
// business (TimeSource): the headless host lets virtual time pass on port
// reads, the realtime host follows the wall clock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pc/port_bus.h"

namespace retrace::pc {

using Picos = std::uint64_t;  // picoseconds since power-on
inline constexpr Picos kPicosPerSecond = 1'000'000'000'000ULL;
inline constexpr Picos kPicosPerMicrosecond = 1'000'000ULL;

// floor(a * b / c) for the clocks' conversions, without a 128-bit division:
// that is a slow library call where the processor has none (the page's
// WebAssembly runs these on every status read). a = q * c + r gives
// a * b / c = q * b + r * b / c, exact while c * b fits in 64 bits, as it does
// for every rate here, and the result too.
constexpr std::uint64_t mulDiv(std::uint64_t a, std::uint64_t b, std::uint64_t c) { return a / c * b + a % c * b / c; }
// The same, rounded up.
constexpr std::uint64_t mulDivUp(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  const std::uint64_t r = a % c * b;
  return a / c * b + r / c + (r % c != 0 ? 1 : 0);
}

// Register block of a real-mode interrupt call, in the DPMI call-structure layout.
struct RealModeRegisters {
  std::uint32_t edi = 0, esi = 0, ebp = 0, reserved = 0, ebx = 0, edx = 0, ecx = 0, eax = 0;
  std::uint16_t flags = 0, es = 0, ds = 0, fs = 0, gs = 0, ip = 0, cs = 0, sp = 0, ss = 0;

  std::uint16_t ax() const { return static_cast<std::uint16_t>(eax); }
  std::uint8_t ah() const { return static_cast<std::uint8_t>(eax >> 8); }
  std::uint8_t al() const { return static_cast<std::uint8_t>(eax); }
  std::uint16_t bx() const { return static_cast<std::uint16_t>(ebx); }
  std::uint8_t bh() const { return static_cast<std::uint8_t>(ebx >> 8); }
  std::uint8_t bl() const { return static_cast<std::uint8_t>(ebx); }
  std::uint16_t cx() const { return static_cast<std::uint16_t>(ecx); }
  std::uint16_t dx() const { return static_cast<std::uint16_t>(edx); }
  std::uint8_t dh() const { return static_cast<std::uint8_t>(edx >> 8); }
  std::uint8_t dl() const { return static_cast<std::uint8_t>(edx); }
  std::uint16_t di() const { return static_cast<std::uint16_t>(edi); }
  std::uint16_t bp() const { return static_cast<std::uint16_t>(ebp); }
  void setAx(std::uint16_t v) { eax = (eax & 0xFFFF0000u) | v; }
  void setAh(std::uint8_t v) { eax = (eax & 0xFFFF00FFu) | (std::uint32_t{v} << 8); }
  void setAl(std::uint8_t v) { eax = (eax & 0xFFFFFF00u) | v; }
  void setCx(std::uint16_t v) { ecx = (ecx & 0xFFFF0000u) | v; }
  void setDx(std::uint16_t v) { edx = (edx & 0xFFFF0000u) | v; }
};

// A protected-mode interrupt handler "address": a function and its context.
struct IrqHandler {
  void (*entry)(void* context) = nullptr;
  void* context = nullptr;
  friend bool operator==(const IrqHandler&, const IrqHandler&) = default;
};

// A 6-bit DAC component as 8 bits: the top bits repeat into the bottom, so 63 is 255.
inline std::uint8_t expand6(std::uint8_t v) { return static_cast<std::uint8_t>(((v & 63) << 2) | ((v & 63) >> 4)); }

// Thrown to end the process (the host's main catches it and exits with the status).
struct ProcessExit {
  int status = 0;
};

// Thrown by a host to take the program off the machine before it ends by
// itself, carrying why (the program's own end is ProcessExit). A catch that
// is not for its reason throws it on.
struct RunStop {
  enum class Reason : std::uint8_t {
    OutputFailed,  // an output could not be written: the run ends with the message
    Interrupted,   // a watching host wants the run no more (a seek, a quit)
    FrameReached,  // a timeline has the frame it was asked for on the screen
  };
  Reason reason = Reason::OutputFailed;
  std::string message;  // for the user: what failed and why
};

class Machine;

// How time passes on a host.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual Picos now() = 0;
  // Called before and after every port read the program makes; polling loops
  // are made of these, so the headless host lets virtual time pass here.
  virtual void beforePortRead(std::uint16_t /*port*/) {}
  virtual void afterPortRead(std::uint16_t /*port*/) {}
  // The program changed the interrupt flag (CLI/STI).
  virtual void interruptFlagChanged(bool /*enabled*/) {}
  // Channel 0 of the timer was given a new divisor.
  virtual void timerProgrammed() {}
  // The video BIOS set a mode (the frame timing restarts).
  virtual void displayModeChanged() {}
};

// Time that never passes unless told to; for tests of code that does not poll.
class ManualTime final : public TimeSource {
 public:
  Picos now() override { return now_; }
  void set(Picos t) { now_ = t; }

 private:
  Picos now_ = 0;
};

// Something that makes sound (the sound cards). The host pulls its output as
// time passes: renderAudio adds frames of 16-bit stereo at the given rate.
class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  virtual void renderAudio(std::int32_t* stereo, std::size_t frames, std::uint32_t rate) = 0;
  // The same frames' time passes, nobody hears them: the device ends in the
  // state renderAudio would leave (by default it renders and drops them).
  virtual void advanceAudio(std::size_t frames, std::uint32_t rate);
};

enum class DisplayMode : std::uint8_t { Text80x25, Graphics320x200 };

// Mode 13h timing: 25.175 MHz dot clock, 800 dots a line, 449 lines a frame (70.086 Hz).
struct VgaTiming {
  static constexpr std::uint64_t kDotsPerLine = 800;
  static constexpr std::uint64_t kLinesPerFrame = 449;
  static constexpr std::uint64_t kDotsPerFrame = kDotsPerLine * kLinesPerFrame;
  static constexpr std::uint64_t kRetraceStartLine = 412;
  static constexpr std::uint64_t kRetraceEndLine = 414;
  static constexpr Picos dotsToPicos(std::uint64_t dots) {
    // 1e12 / 25.175e6 = 40,000,000 / 1007 picoseconds per dot.
    return mulDiv(dots, 40'000'000u, 1007u);
  }
  static constexpr Picos framePicos() { return dotsToPicos(kDotsPerFrame); }
  // How long the retrace bit stays up: two lines.
  static constexpr Picos retracePicos() { return dotsToPicos((kRetraceEndLine - kRetraceStartLine) * kDotsPerLine); }
};

class Vga final : public PortDevice {
 public:
  explicit Vga(Machine& machine) : machine_(machine) {}

  std::uint8_t read8(std::uint16_t port) override;
  void write8(std::uint16_t port, std::uint8_t value) override;

  // Frame timing from the last mode set.
  bool inRetrace(Picos t) const;
  Picos nextStatusChange(Picos t) const;  // next instant the retrace bit flips
  Picos retraceStart(std::uint64_t frame) const;
  Picos frameOrigin() const { return frameOrigin_; }

  void setMode(DisplayMode mode, Picos now);
  DisplayMode mode() const { return mode_; }
  const std::uint8_t* frameMemory() const;  // 64000 bytes of mode 13h
  const std::uint8_t* textMemory() const;   // 80x25 character/attribute pairs
  std::uint8_t charHeight() const { return static_cast<std::uint8_t>((crtc[9] & 0x1F) + 1); }

  // The picture as it stands: 320x200 pixels through the DAC (expand6), 8-bit RGB.
  void renderRgb(std::uint8_t* rgb) const;
  // The DAC's 256 colours as 8-bit RGB (768 bytes), as renderRgb shows them.
  void paletteRgb(std::uint8_t* rgb) const;

  std::array<std::uint8_t, 768> dac{};  // 6-bit R, G, B per colour
  std::array<std::uint8_t, 25> crtc{};
  std::array<std::uint8_t, 256 * 32> font{};  // character block 0, 32 bytes a glyph
  std::uint8_t miscOutput = 0x67;
  std::uint8_t crtcIndex = 0;
  std::uint8_t dacWriteIndex = 0, dacWriteComponent = 0;
  std::uint8_t dacReadIndex = 0, dacReadComponent = 0;

 private:
  Machine& machine_;
  DisplayMode mode_ = DisplayMode::Text80x25;
  Picos frameOrigin_ = 0;
};

// The timer's input clock, in Hz.
inline constexpr std::uint32_t kTimerInputHz = 1'193'182;
// The rate every host mixes the sound card at, in frames (stereo pairs) a second.
inline constexpr std::uint32_t kAudioRate = 44100;

// Channel 0 of the programmable interval timer (kTimerInputHz input clock).
class Pit final : public PortDevice {
 public:
  explicit Pit(Machine& machine) : machine_(machine) {}
  std::uint8_t read8(std::uint16_t port) override;
  void write8(std::uint16_t port, std::uint8_t value) override;

  // Effective reload count (a written 0 counts 65536).
  std::uint32_t divisor() const { return reload == 0 ? 65536u : reload; }
  // Instant of the n-th interrupt (n >= 1) after the last programming.
  Picos interruptTime(std::uint64_t n) const { return interruptTime(programmedAt, divisor(), n); }
  // The same for a programming at `programmedAt` with an effective `divisor`
  // (for a host that keeps a copy of the timer's settings on another thread).
  static constexpr Picos interruptTime(Picos programmedAt, std::uint32_t divisor, std::uint64_t n) {
    return programmedAt + mulDiv(n * divisor, kPicosPerSecond, kTimerInputHz);
  }

  std::uint8_t modeByte = 0x36;
  std::uint16_t reload = 0;  // power-on: 65536, the BIOS's 18.2 Hz
  Picos programmedAt = 0;
  int writesPending = 0;
  std::uint8_t lowByte = 0;

 private:
  Machine& machine_;
};

// Master interrupt controller: only the end-of-interrupt and the mask matter here.
class Pic final : public PortDevice {
 public:
  std::uint8_t read8(std::uint16_t port) override { return port == 0x21 ? mask : 0; }
  void write8(std::uint16_t port, std::uint8_t value) override {
    if (port == 0x20 && value == 0x20) eoiCount.fetch_add(1, std::memory_order_relaxed);
    if (port == 0x21) mask = value;
  }
  std::atomic<std::uint64_t> eoiCount{0};
  std::uint8_t mask = 0xB8;
};

// Keyboard controller data port: the last scan-code byte.
class Keyboard final : public PortDevice {
 public:
  std::uint8_t read8(std::uint16_t) override { return data.load(std::memory_order_relaxed); }
  void write8(std::uint16_t, std::uint8_t) override {}
  void press(std::uint8_t makeCode) { data.store(makeCode, std::memory_order_relaxed); }
  void release(std::uint8_t makeCode) {
    data.store(static_cast<std::uint8_t>(makeCode | 0x80), std::memory_order_relaxed);
  }
  std::atomic<std::uint8_t> data{0x9C};  // the release of Enter that started the program
};

// Interrupt 10h. The default BIOS is a plain VGA one: no VESA functions.
class VideoBios {
 public:
  virtual ~VideoBios() = default;
  void call(Machine& machine, RealModeRegisters& regs);

 protected:
  // VESA functions (AH = 4Fh). Returns with AX as this BIOS answers it; the
  // plain VGA BIOS leaves the registers alone ("function not supported").
  virtual void vesa(Machine& machine, RealModeRegisters& regs);

 private:
  void writeString(Machine& machine, RealModeRegisters& regs);
};

struct MemoryLayout {
  std::uint32_t lowStart = 0x30000;  // free conventional memory above the program image
  std::uint32_t lowEnd = 0x9FC00;
  std::uint32_t highSize = 15u << 20;  // extended memory of a 16 MiB machine
};

// Fixed places in the first megabyte.
namespace lowmem {
inline constexpr std::uint32_t kBiosTickCount = 0x46C;
inline constexpr std::uint32_t kCursorPosition = 0x450;  // column, row of page 0
inline constexpr std::uint32_t kVideoMode = 0x449;
inline constexpr std::uint32_t kCallbackArea = 0x600;     // real-mode IRQ callbacks
inline constexpr std::uint32_t kTransferBuffer = 0x1000;  // 8 KiB for strings and fonts
inline constexpr std::uint32_t kTransferSize = 0x2000;
inline constexpr std::uint32_t kVesaInfoBuffer = 0x3000;  // 512 bytes
inline constexpr std::uint32_t kVesaModeBuffer = 0x3200;  // 256 bytes
inline constexpr std::uint32_t kGraphicsWindow = 0xA0000;
inline constexpr std::uint32_t kTextWindow = 0xB8000;
inline constexpr std::uint32_t kSize = 0x100000;
}  // namespace lowmem

class Machine {
 public:
  explicit Machine(MemoryLayout layout = {});
  Machine(const Machine&) = delete;
  const MemoryLayout& layout() const { return layout_; }
  Machine& operator=(const Machine&) = delete;

  void setTimeSource(TimeSource* source) { time_ = source ? source : &stopped_; }
  TimeSource& time() { return *time_; }

  // Port instructions.
  std::uint8_t in8(std::uint16_t port) {
    time_->beforePortRead(port);
    const std::uint8_t v = bus.read8(port);
    time_->afterPortRead(port);
    return v;
  }
  void out8(std::uint16_t port, std::uint8_t value) { bus.write8(port, value); }
  void out16(std::uint16_t port, std::uint16_t value) { bus.write16(port, value); }

  // The interrupt flag.
  void cli();
  void sti();
  bool interruptsEnabled() const { return interruptsEnabled_.load(std::memory_order_acquire); }
  // The timer's interrupt request reaches the processor: runs the IRQ 0
  // handler with interrupts disabled. The time source calls this only while
  // interrupts are enabled.
  void deliverTimerInterrupt();
  std::uint64_t timerInterruptsDelivered() const { return timerInterrupts_.load(std::memory_order_relaxed); }
  // For a snapshot's restoring: the flag and the count as they were, without
  // telling the time source (the snapshot restores its state too).
  void restoreInterruptState(bool enabled, std::uint64_t delivered) {
    interruptsEnabled_.store(enabled, std::memory_order_release);
    timerInterrupts_.store(delivered, std::memory_order_relaxed);
  }

  // Memory.
  std::uint8_t* linear(std::uint32_t address) { return low_.data() + address; }
  const std::uint8_t* linear(std::uint32_t address) const { return low_.data() + address; }
  std::uint8_t* highMemory() { return high_.data(); }
  std::size_t highMemorySize() const { return high_.size(); }
  // A physical address as a pointer: the first megabyte, or memory a device
  // mapped higher up (a linear frame buffer); null where nothing is.
  std::uint8_t* physical(std::uint32_t address);
  void mapPhysical(std::uint32_t base, std::uint8_t* memory, std::uint32_t size);
  struct Region {
    std::uint32_t next = 0;
    std::uint32_t end = 0;
  };
  Region lowRegion, highRegion;  // next-free and end, as offsets into low and high memory
  std::uint32_t read32(std::uint32_t address) const;
  void write32(std::uint32_t address, std::uint32_t value);

  // Interrupt vectors and handlers.
  std::array<IrqHandler, 16> irqHandlers{};
  std::uint32_t realModeVector(std::uint8_t vector) const { return read32(vector * 4u); }
  void setRealModeVector(std::uint8_t vector, std::uint32_t segOff) { write32(vector * 4u, segOff); }
  static IrqHandler biosTimerHandler(Machine& machine);

  // Interrupt 10h.
  void setVideoBios(std::unique_ptr<VideoBios> bios) { bios_ = std::move(bios); }
  void int10(RealModeRegisters& regs) { bios_->call(*this, regs); }

  // Sound: every attached device's output summed and clipped to 16 bits.
  std::vector<AudioDevice*> audioDevices;
  void mixAudio(std::int16_t* stereo, std::size_t frames, std::uint32_t rate);
  // The same time passing unheard (AudioDevice::advanceAudio of each).
  void advanceAudio(std::size_t frames, std::uint32_t rate);

  // Console text, already in UTF-8; the default writes to standard output.
  std::function<void(std::string_view)> consoleOut;
  // Whether the last text echoed ended a line; a text-mode set (which clears
  // the screen) starts a fresh line on standard output too.
  bool consoleAtLineStart = true;

  // Devices the host plugged in (sound cards), owned by the machine.
  std::vector<std::unique_ptr<PortDevice>> ownedDevices;

  PortBus bus;
  Vga vga{*this};
  Pit pit{*this};
  Pic pic;
  Keyboard keyboard;

 private:
  MemoryLayout layout_;
  std::vector<std::uint8_t> low_;
  std::vector<std::uint8_t> high_;
  struct Mapping {
    std::uint32_t base;
    std::uint8_t* memory;
    std::uint32_t size;
  };
  std::vector<Mapping> mappings_;
  std::vector<std::int32_t> mixSum_;  // mixAudio's 32-bit sums, kept between calls
  ManualTime stopped_;
  TimeSource* time_ = &stopped_;
  std::unique_ptr<VideoBios> bios_;
  std::atomic<bool> interruptsEnabled_{true};
  std::atomic<std::uint64_t> timerInterrupts_{0};
};

// The built-in ROM font of our VGA: the 8x16 text glyphs (8x14 takes rows 1..14).
const std::uint8_t* romFont8x16();

// Code page 437 byte as UTF-8.
std::string_view cp437ToUtf8(std::uint8_t byte);

}  // namespace retrace::pc
