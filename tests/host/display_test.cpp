/*
 * Exercises mode setting, the VESA probe, palette upload and retrace waiting on an emulated
 * machine. A scripted BIOS answers the VESA calls from lists that each test fills and records the
 * modes it is told to set. A search for a VESA mode needs probeVesa first, because the probe fills
 * the mode list in the same Display that setMode then reads.
 */
#include "host/display.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/dos.h"
#include "run/virtual_time.h"

namespace retrace {
namespace {

// A video BIOS with a VESA table: modes listed in low memory, one block each.
class ListingBios : public pc::VideoBios {
 public:
  // In these tests attribute bit 0 means supported and bit 7 means a linear frame buffer, so 0x81
  // has both; lfb is its physical address.
  struct Mode {
    std::uint16_t number;
    std::uint16_t attributes;
    std::uint16_t width, height, pitch;
    std::uint8_t bits;
    std::uint32_t lfb;
  };
  std::vector<Mode> modes;
  std::vector<std::uint16_t> list;  // as stored, terminators included
  const char* oem = "TEST BIOS";
  bool refuseSet = false;
  std::vector<std::uint16_t> setCalls;

 protected:
  void vesa(pc::Machine& m, pc::RealModeRegisters& r) override {
    // Real-mode address of the caller's buffer: segment times 16 plus offset.
    const std::uint32_t buffer = (std::uint32_t{r.es} << 4) + r.di();
    if (r.al() == 0x00) {
      std::uint8_t* info = m.linear(buffer);
      std::memcpy(info, "VESA", 4);
      std::strcpy(reinterpret_cast<char*>(m.linear(0x5000)), oem);
      writeFar(info + 0x06, 0x5000);
      // Words go out low byte first. No terminator is added here, so a list must carry its own
      // 0xFFFF.
      for (std::size_t i = 0; i < list.size(); ++i) {
        m.linear(0x5100)[i * 2] = static_cast<std::uint8_t>(list[i]);
        m.linear(0x5100)[i * 2 + 1] = static_cast<std::uint8_t>(list[i] >> 8);
      }
      writeFar(info + 0x0E, 0x5100);
      r.setAx(0x004F);
    } else if (r.al() == 0x01) {
      std::uint8_t* block = m.linear(buffer);
      // Clearing first makes an unknown mode read as attributes 0, hence unsupported, although AX
      // still reports success.
      std::memset(block, 0, 256);
      for (const Mode& mode : modes) {
        if (mode.number != r.cx()) continue;
        put16(block, mode.attributes);
        put16(block + 0x10, mode.pitch);
        put16(block + 0x12, mode.width);
        put16(block + 0x14, mode.height);
        block[0x19] = mode.bits;
        put16(block + 0x28, static_cast<std::uint16_t>(mode.lfb));
        put16(block + 0x2A, static_cast<std::uint16_t>(mode.lfb >> 16));
      }
      r.setAx(0x004F);
    } else if (r.al() == 0x02) {
      setCalls.push_back(r.bx());
      // AL = 4Fh says the function exists; AH is 0 for success and 1 for failure.
      r.setAx(refuseSet ? 0x014F : 0x004F);
    }
  }

 private:
  static void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
  }
  // Splits a linear address into offset, then segment: 0x5100 becomes 0510:0000. The segment has
  // 16 bits, so the address must lie below 1 MB.
  static void writeFar(std::uint8_t* p, std::uint32_t linear) {
    put16(p, static_cast<std::uint16_t>(linear & 15));
    put16(p + 2, static_cast<std::uint16_t>(linear >> 4));
  }
};

struct Fixture : ::testing::Test {
  pc::Machine machine;
  Display display;
  ListingBios* bios = nullptr;
  // One byte per pixel for 640x480. The machine maps this storage by pointer, so it must not be
  // resized after useListingBios.
  std::vector<std::uint8_t> lfb = std::vector<std::uint8_t>(640 * 480);
  void useListingBios() {
    auto b = std::make_unique<ListingBios>();
    // Taken before the move hands the BIOS to the machine; tests use it to change the answers
    // later.
    bios = b.get();
    machine.setVideoBios(std::move(b));
    machine.mapPhysical(0xE0000000u, lfb.data(), static_cast<std::uint32_t>(lfb.size()));
  }
};

TEST_F(Fixture, Mode13hNeverAsksVesaAndSetsTheMonitorTo480Lines) {
  useListingBios();
  // The leading 0 asks for a search by size instead of a mode number; the trailing 0 accepts any
  // pitch.
  ASSERT_TRUE(setMode(machine, display, {0, 320, 200, 8, 0}));
  EXPECT_TRUE(bios->setCalls.empty());
  // Bits 6 and 7, the sync polarities, are both set, which tells a VGA monitor to use 480 lines.
  EXPECT_EQ(machine.vga.miscOutput, 0xE3);
  EXPECT_EQ(machine.vga.mode(), pc::DisplayMode::Graphics320x200);
  EXPECT_EQ(display.screen.frameBuffer, machine.linear(0xA0000));
  EXPECT_EQ(display.screen.bytesPerLine, 320u);
  EXPECT_EQ(display.displayError, kDisplayOk);
}

TEST_F(Fixture, Mode320x100ShowsEachRowOnFourScanLines) {
  ASSERT_TRUE(setMode(machine, display, {0, 320, 100, 8, 0}));
  // The low five bits hold scan lines per row minus one, so 3 means four lines: 100 rows fill 400
  // lines, as 200 doubled rows do.
  EXPECT_EQ(machine.vga.crtc[9] & 0x1F, 3);
  EXPECT_EQ(machine.vga.crtc[9] & 0xE0, 0x41 & 0xE0);  // mode 13h's upper bits kept
  EXPECT_EQ(display.screen.bytesPerLine, 320u);
}

TEST_F(Fixture, PlainVgaHasNoModesAndSearchesFail) {
  probeVesa(machine, display);
  EXPECT_EQ(display.vesaInfo.modeCount, 0);
  EXPECT_FALSE(setMode(machine, display, {0, 640, 480, 8, 0}));
  EXPECT_EQ(display.displayError, kNoMatchingMode);
}

TEST_F(Fixture, ProbeListsSupportedModesAndTheSearchPicksALinearOne) {
  useListingBios();
  bios->modes = {{0x101, 0x01, 640, 480, 640, 8, 0},             // no linear frame buffer
                 {0x102, 0x00, 640, 480, 640, 8, 0},             // unsupported: not listed
                 {0x103, 0x81, 640, 480, 640, 8, 0xE0000000u}};  // the match
  bios->list = {0x101, 0x102, 0x103, 0xFFFF};
  probeVesa(machine, display);
  ASSERT_EQ(display.vesaInfo.modeCount, 2);
  EXPECT_EQ(display.vesaInfo.modeList[0], 0x101);
  EXPECT_EQ(display.vesaInfo.modeList[1], 0x103);
  // Mode 0x101 has the right size and comes first, but lacks attribute bit 7, so the search must
  // pass over it.
  ASSERT_TRUE(setMode(machine, display, {0, 640, 480, 8, 0}));
  ASSERT_EQ(bios->setCalls.size(), 1u);
  // 0x103 with bit 14 set, the VESA request for the linear frame buffer.
  EXPECT_EQ(bios->setCalls[0], 0x4103);
  EXPECT_EQ(display.screen.frameBuffer, lfb.data());
  EXPECT_EQ(display.screen.bytesPerLine, 640u);
  EXPECT_FALSE(setMode(machine, display, {0, 640, 480, 8, 1024}));  // wrong pitch
  EXPECT_EQ(display.displayError, kNoMatchingMode);
}

TEST_F(Fixture, ExplicitModesAndRefusals) {
  useListingBios();
  bios->modes = {{0x103, 0x81, 640, 480, 640, 8, 0xE0000000u}};
  // A nonzero first field names the mode outright, and no probeVesa call precedes it.
  EXPECT_FALSE(setMode(machine, display, {0x105, 1024, 768, 8, 0}));
  EXPECT_EQ(display.displayError, kModeNotSupported);
  bios->refuseSet = true;
  EXPECT_FALSE(setMode(machine, display, {0x103, 640, 480, 8, 0}));
  EXPECT_EQ(display.displayError, kBiosRefusedMode);
}

TEST_F(Fixture, SecondListAfterTheFirstTerminatorOnlyForSomeOemStrings) {
  useListingBios();
  bios->modes = {{0x101, 0x81, 640, 480, 640, 8, 0}, {0x201, 0x81, 800, 600, 800, 8, 0}};
  bios->list = {0x101, 0xFFFF, 0x201, 0xFFFF, 0x101, 0xFFFF};
  probeVesa(machine, display);
  EXPECT_EQ(display.vesaInfo.modeCount, 1);
  // A fresh Display keeps the first probe's count out of the second result.
  Display other;
  bios->oem = "S3 Graphics";
  probeVesa(machine, other);
  EXPECT_EQ(other.vesaInfo.modeCount, 2);  // stops at the second terminator
}

TEST_F(Fixture, UploadPaletteWritesIndicesAndWraps) {
  const std::uint8_t rgb[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  machine.vga.dac.fill(0);
  uploadPalette(machine, 253, 3, rgb);
  EXPECT_EQ(machine.vga.dac[253 * 3], 1);
  EXPECT_EQ(machine.vga.dac[255 * 3 + 2], 9);
  // Three colours fill entries 253 to 255 exactly; entry 0 must stay untouched.
  EXPECT_EQ(machine.vga.dac[0], 0);
  uploadPalette(machine, 255, 2, rgb + 6);
  EXPECT_EQ(machine.vga.dac[255 * 3], 7);
  EXPECT_EQ(machine.vga.dac[0], 10);  // past 255 it continues at 0
}

TEST_F(Fixture, WaitRetraceReturnsAtTheEndOfARetrace) {
  VirtualTime time(machine);
  machine.setTimeSource(&time);
  ASSERT_TRUE(setMode(machine, display, {0, 320, 200, 8, 0}));
  waitRetrace(machine);
  const pc::Picos end0 = time.now();
  // Together these two checks pin the return to the first picosecond after the retrace.
  EXPECT_FALSE(machine.vga.inRetrace(end0));
  EXPECT_TRUE(machine.vga.inRetrace(end0 - 1));
  waitRetrace(machine);
  // The second wait starts just after one retrace and ends after the next, so it spans one full
  // frame.
  const double period = static_cast<double>(time.now() - end0) / 1e12;
  EXPECT_NEAR(1.0 / period, 70.086, 0.001);
  // Called during a retrace: waits for that one to end.
  time.advanceTo(machine.vga.retraceStart(5) + 1000);
  ASSERT_TRUE(machine.vga.inRetrace(time.now()));
  waitRetrace(machine);
  // Returning before retrace 6 begins shows that the wait did not skip the retrace already under
  // way.
  EXPECT_LT(time.now(), machine.vga.retraceStart(6));
  EXPECT_FALSE(machine.vga.inRetrace(time.now()));
}

}  // namespace
}  // namespace retrace
