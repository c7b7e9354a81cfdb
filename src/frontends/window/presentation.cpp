/*
 * Carries the machine's screen to the window's pixels. captureScreen stores either kind of screen
 * as colour indices with a palette, and drawScaled stretches those indices into 32-bit pixels
 * through a colour table, while the rectangle functions work out places in the output.
 * FrameExchange hands frames from a producer to a consumer: publish and takeNewest swap buffer
 * indices under a mutex, so no pixels are copied under the lock.
 */
#include "frontends/window/presentation.h"

#include <algorithm>
#include <cstring>

namespace retrace::realtime {

const std::array<std::array<std::uint8_t, 3>, 16> kTextColours = {{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

// A cell is a character byte and an attribute byte, and a glyph takes 32 font bytes, hence the
// clamp of the height. Lines past the screen's height are cut; those below the last cell stay 0.
void renderTextScreen(const std::uint8_t* text, const std::uint8_t* font, unsigned charHeight, std::uint8_t* pixels) {
  std::memset(pixels, 0, static_cast<std::size_t>(kTextWidth) * kTextHeight);
  const unsigned height = std::clamp(charHeight, 1u, 32u);
  for (int row = 0; row < kTextRows; ++row) {
    for (unsigned line = 0; line < height; ++line) {
      const unsigned y = row * height + line;
      if (y >= static_cast<unsigned>(kTextHeight)) return;
      std::uint8_t* out = pixels + static_cast<std::size_t>(y) * kTextWidth;
      for (int column = 0; column < kTextColumns; ++column) {
        const std::uint8_t ch = text[(row * kTextColumns + column) * 2];
        const std::uint8_t attribute = text[(row * kTextColumns + column) * 2 + 1];
        const std::uint8_t fg = attribute & 15;
        // Bit 7 is dropped, so the background is 0 to 7: attribute 0x9E gives foreground 14 on
        // background 1.
        const std::uint8_t bg = (attribute >> 4) & 7;
        const std::uint8_t bits = font[ch * 32u + line];
        for (int dot = 0; dot < kCellWidth; ++dot) {
          bool on;
          if (dot < 8) {
            on = (bits >> (7 - dot)) & 1;
          } else {
            // The ninth dot repeats the eighth for 0xC0 to 0xDF, so that horizontal box lines join
            // across cells; elsewhere it is background.
            on = ch >= 0xC0 && ch <= 0xDF && (bits & 1);
          }
          out[column * kCellWidth + dot] = on ? fg : bg;
        }
      }
    }
  }
}

void captureScreen(const pc::Vga& vga, Frame& frame) {
  if (vga.mode() == pc::DisplayMode::Graphics320x200) {
    frame.kind = FrameKind::Graphics;
    frame.width = kGraphicsWidth;
    frame.height = kGraphicsHeight;
    std::memcpy(frame.pixels.data(), vga.frameMemory(), static_cast<std::size_t>(kGraphicsWidth) * kGraphicsHeight);
    vga.paletteRgb(frame.palette.data());
    frame.dac = vga.dac;
  } else {
    frame.kind = FrameKind::Text;
    frame.width = kTextWidth;
    frame.height = kTextHeight;
    renderTextScreen(vga.textMemory(), vga.font.data(), vga.charHeight(), frame.pixels.data());
    for (std::size_t i = 0; i < kTextColours.size(); ++i) std::memcpy(&frame.palette[i * 3], kTextColours[i].data(), 3);
  }
}

RowSpan drawScaled(const Frame& frame, const std::array<std::uint32_t, 256>& colours, std::uint32_t* target, int pitch,
                   int w, int h, int firstRow, int endRow) {
  if (w <= 0 || h <= 0 || frame.width <= 0 || frame.height <= 0) return {};
  if (endRow < 0 || endRow > frame.height) endRow = frame.height;
  firstRow = std::clamp(firstRow, 0, endRow);
  // Target row y shows source row y * height / h: the rows of [firstRow, endRow).
  const auto firstTargetRow = [&](int row) {
    // Rounds up to the first target row that shows the source row. With 200 rows drawn on 500, row
    // 1 gives (500 + 199) / 200 = 3: target row 2 still maps to 0, row 3 to 1.
    return static_cast<int>((static_cast<std::int64_t>(row) * h + frame.height - 1) / frame.height);
  };
  const RowSpan span{firstTargetRow(firstRow), firstTargetRow(endRow)};
  // A whole scale across repeats each pixel; otherwise the source column of every target column.
  const int scale = w % frame.width == 0 ? w / frame.width : 0;
  thread_local std::vector<std::uint16_t> columns;
  if (scale == 0) {
    columns.resize(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x) columns[x] = static_cast<std::uint16_t>(static_cast<std::int64_t>(x) * frame.width / w);
  }
  auto* bytes = reinterpret_cast<std::uint8_t*>(target);
  // No source row is -1, so the span's first row is built from the frame and not copied from the
  // row above the span.
  int previous = -1;
  for (int y = span.first; y < span.end; ++y) {
    auto* out = reinterpret_cast<std::uint32_t*>(bytes + static_cast<std::ptrdiff_t>(y) * pitch);
    const int sy = static_cast<int>(static_cast<std::int64_t>(y) * frame.height / h);
    if (sy == previous) {
      std::memcpy(out, bytes + static_cast<std::ptrdiff_t>(y - 1) * pitch, static_cast<std::size_t>(w) * 4);
      continue;
    }
    previous = sy;
    const std::uint8_t* in = frame.pixels.data() + static_cast<std::size_t>(sy) * frame.width;
    if (scale > 0) {
      for (int x = 0; x < frame.width; ++x) {
        const std::uint32_t c = colours[in[x]];
        for (int k = 0; k < scale; ++k) *out++ = c;
      }
    } else {
      for (int x = 0; x < w; ++x) out[x] = colours[in[columns[x]]];
    }
  }
  return span;
}

Rect monitorRect(int outputWidth, int outputHeight) {
  const int scale = std::min(outputWidth / kMonitorWidth, outputHeight / kMonitorHeight);
  Rect r;
  if (scale >= 1) {
    r.w = kMonitorWidth * scale;
    r.h = kMonitorHeight * scale;
  } else if (outputWidth * 3 <= outputHeight * 4) {
    // Too small for scale 1: the largest 4:3 rectangle. 500 x 300 fails 1500 <= 1200, so the
    // height is 300, the width 400 and x 50.
    r.w = outputWidth;
    r.h = outputWidth * 3 / 4;
  } else {
    r.h = outputHeight;
    r.w = outputHeight * 4 / 3;
  }
  r.x = (outputWidth - r.w) / 2;
  r.y = (outputHeight - r.h) / 2;
  return r;
}

Rect pictureRect(int outputWidth, int outputHeight, FrameKind kind, Aspect aspect) {
  const Rect monitor = monitorRect(outputWidth, outputHeight);
  if (kind == FrameKind::Text || aspect == Aspect::Stretched) return monitor;
  // 400 of the 480 lines, in the middle.
  Rect r = monitor;
  r.h = monitor.h * kGraphicsHeight / kMonitorHeight;
  r.y = monitor.y + (monitor.h - r.h) / 2;
  return r;
}

int windowScale(unsigned requested, int usableWidth, int usableHeight) {
  const int fits = std::max(1, std::min(usableWidth / kMonitorWidth, usableHeight / kMonitorHeight));
  // A request above what fits is cut to it; 0 takes the largest fit, which is at least 1 even on a
  // smaller screen.
  if (requested > 0) return std::min(static_cast<int>(requested), fits);
  return fits;
}

FrameExchange::FrameExchange() {
  for (Frame& f : frames_) f.pixels.assign(static_cast<std::size_t>(kTextWidth) * kTextHeight, 0);
}

// An unread ready frame is replaced: its buffer becomes the back one, so the producer next writes
// over old contents and must fill the frame anew.
void FrameExchange::publish() {
  std::lock_guard lock(mutex_);
  frames_[back_].serial = ++serial_;
  std::swap(back_, ready_);
  fresh_ = true;
}

// Null means nothing new since the last take. The returned frame stays untouched by publish, which
// swaps only back and ready, until a later take succeeds.
const Frame* FrameExchange::takeNewest() {
  std::lock_guard lock(mutex_);
  if (!fresh_) return nullptr;
  std::swap(front_, ready_);
  fresh_ = false;
  return &frames_[front_];
}

std::uint64_t FrameExchange::published() const {
  std::lock_guard lock(mutex_);
  return serial_;
}

}  // namespace retrace::realtime
