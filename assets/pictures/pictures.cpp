// Generator programs of the three 64x64 pictures and the star texture.
//
// Every picture is a function of the pixel position that repeats with period
// 64 in both directions (integer frequencies, distances taken on the torus),
// so the enlarged textures tile without a seam. A value v in [0, 1] picks one
// of the picture's gradient colours.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "../../tools/assetc/assetc.h"

namespace assetc {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTau = 2 * kPi;

struct Rgb {
  double r, g, b;  // 0..63
};

// Piecewise-linear gradient through colour stops (position 0..1).
struct Stop {
  double at;
  Rgb c;
};
Rgb gradient(const std::vector<Stop>& stops, double t) {
  t = std::clamp(t, 0.0, 1.0);
  for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
    if (t <= stops[i + 1].at) {
      const double u = (t - stops[i].at) / (stops[i + 1].at - stops[i].at);
      return {stops[i].c.r + (stops[i + 1].c.r - stops[i].c.r) * u,
              stops[i].c.g + (stops[i + 1].c.g - stops[i].c.g) * u,
              stops[i].c.b + (stops[i + 1].c.b - stops[i].c.b) * u};
    }
  }
  return stops.back().c;
}

// Colours first..last of the palette follow the gradient; the rest stay black.
Bytes makePalette(const std::vector<Stop>& stops, int first, int last) {
  Bytes pal(768, 0);
  for (int i = first; i <= last; ++i) {
    const Rgb c = gradient(stops, double(i - first) / (last - first));
    pal[i * 3 + 0] = static_cast<std::uint8_t>(std::lround(std::clamp(c.r, 0.0, 63.0)));
    pal[i * 3 + 1] = static_cast<std::uint8_t>(std::lround(std::clamp(c.g, 0.0, 63.0)));
    pal[i * 3 + 2] = static_cast<std::uint8_t>(std::lround(std::clamp(c.b, 0.0, 63.0)));
  }
  return pal;
}

// Signed distance on the 64-pixel torus.
double wrap(double d, double period = 64) {
  d = std::fmod(d, period);
  if (d < -period / 2) d += period;
  if (d >= period / 2) d -= period;
  return d;
}

template <typename F>
Bytes render(F value, int first, int last) {
  Bytes px(4096);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const double v = std::clamp(value(x + 0.5, y + 0.5), 0.0, 1.0);
      px[y * 64 + x] = static_cast<std::uint8_t>(first + std::lround(v * (last - first)));
    }
  }
  return px;
}

}  // namespace

// A lamp seen from above: a soft glow in rings of light with eight rays,
// faint scan lines across a deep blue ground.
Picture makeRotationPicture() {
  Picture p;
  p.palette = makePalette({{0.0, {0, 0, 6}},
                           {0.25, {2, 8, 30}},
                           {0.5, {6, 30, 56}},
                           {0.75, {36, 58, 63}},
                           {0.9, {62, 62, 54}},
                           {1.0, {63, 60, 36}}},
                          1, 115);
  p.pixels = render(
      [](double x, double y) {
        const double dx = wrap(x - 32), dy = wrap(y - 32);
        const double r = std::hypot(dx, dy), a = std::atan2(dy, dx);
        const double glow = std::exp(-r * r / 160);
        const double halo = std::max(0.0, 1 - r / 32);
        const double rings = 0.5 + 0.5 * std::cos(kTau * r / 9);
        const double rays = std::pow(std::abs(std::cos(4 * a)), 24) * halo;
        const double ground = 0.14 + 0.05 * (std::cos(kTau * (dx + dy) / 32) + std::cos(kTau * (dx - dy) / 32));
        double v = ground + 0.62 * glow + 0.3 * rings * halo * halo + 0.35 * rays;
        if (static_cast<int>(y) % 4 == 3) v *= 0.9;  // scan lines
        return v;
      },
      1, 115);
  return p;
}

// Light panels: a lattice of glowing strips over a slow purple plasma, from
// black through violet and rose to a hot white.
Picture makeTunnelPictureA() {
  Picture p;
  p.palette = makePalette({{0.0, {0, 0, 0}},
                           {0.2, {10, 0, 22}},
                           {0.45, {34, 6, 40}},
                           {0.65, {58, 20, 30}},
                           {0.85, {63, 46, 16}},
                           {1.0, {63, 63, 56}}},
                          0, 189);
  p.pixels = render(
      [](double x, double y) {
        const double gx = wrap(x, 16), gy = wrap(y - 8, 32);
        const double strips = std::exp(-gx * gx / 5) * 0.8 + std::exp(-gy * gy / 3);
        const double plasma = (std::sin(kTau * (x + 2 * y) / 64) + std::sin(kTau * (3 * x - y) / 64) +
                               std::sin(kTau * (x - 2 * y) / 32)) /
                              3;
        const double sparkle = std::exp(-(gx * gx + gy * gy) / 4);
        return 0.28 + 0.22 * plasma + 0.45 * std::min(1.0, strips) + 0.35 * sparkle;
      },
      0, 189);
  return p;
}

// Oscilloscope screen: three glowing traces of integer frequency over a
// graticule, in green phosphor.
Picture makeTunnelPictureB() {
  Picture p;
  p.palette = makePalette(
      {{0.0, {0, 1, 0}}, {0.3, {0, 14, 4}}, {0.6, {8, 40, 10}}, {0.85, {36, 63, 30}}, {1.0, {60, 63, 58}}}, 0, 145);
  p.pixels = render(
      [](double x, double y) {
        double v = 0.08;
        const double gx = wrap(x, 16), gy = wrap(y, 16);
        v += 0.18 * (std::exp(-gx * gx / 0.8) + std::exp(-gy * gy / 0.8));
        const double traces[3][3] = {{1, 12, 0}, {2, 7, 1.7}, {3, 5, 4.1}};
        for (const auto& t : traces) {
          for (int k = 0; k < 3; ++k) {
            const double cy = 32 + t[1] * std::sin(kTau * t[0] * x / 64 + t[2]) + (k - 1) * 21.333;
            const double d = wrap(y - cy);
            v += 0.75 * std::exp(-d * d / 3) * (k == 1 ? 1.0 : 0.45);
          }
        }
        return v;
      },
      0, 145);
  return p;
}

// A splash of light with many arms on a plain ground: value 1 inside, 2 out.
Bytes makeStarTexture() {
  Bytes tex(65536, 2);
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      const double dx = wrap(x + 0.5 - 128, 256), dy = wrap(y + 0.5 - 128, 256);
      const double r = std::hypot(dx, dy), a = std::atan2(dy, dx);
      const double arms = std::pow(std::abs(std::cos(5.5 * a + 0.3 * std::sin(3 * a))), 6);
      const double minor = std::pow(std::abs(std::cos(11 * a + 1.0)), 12);
      const double reach = 34 + 10 * std::sin(7 * a) + 82 * arms + 30 * minor;
      bool in = r < reach;
      // Droplets thrown off at the tips of the arms.
      for (int k = 0; k < 11; ++k) {
        const double ang = (k + 0.5) * kTau / 11 - kPi + 0.3 * std::sin(k * 2.1);
        const double dist = 104 + 14 * std::sin(k * 1.7);
        const double ddx = wrap(dx - dist * std::cos(ang), 256), ddy = wrap(dy - dist * std::sin(ang), 256);
        if (std::hypot(ddx, ddy) < 5 + 3 * std::sin(k * 3.3)) in = true;
      }
      tex[y * 256 + x] = in ? 1 : 2;
    }
  }
  return tex;
}

}  // namespace assetc
