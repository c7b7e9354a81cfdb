// A small, deterministic sound generator for the demo's instruments:
// oscillators built from harmonics, envelopes, noise and filters. Everything
// works on float sample buffers in -1..1; the packer turns them into 8-bit bytes.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace retrace::music {

using Wave = std::vector<float>;

inline constexpr double kTwoPi = 6.283185307179586476925286766559;

// Our own noise source: a 32-bit xorshift, seeded per instrument so every
// instrument is reproducible on its own.
class Noise {
 public:
  explicit Noise(std::uint32_t seed) : state_(seed ? seed : 0x9E3779B9u) {}
  // Uniform in -1..1.
  float next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<float>(static_cast<double>(state_) / 2147483647.5 - 1.0);
  }

 private:
  std::uint32_t state_;
};

// First-order low-pass and high-pass, cut-off in Hz at the given sample rate.
class OnePole {
 public:
  OnePole(double cutoff, double rate) { set(cutoff, rate); }
  void set(double cutoff, double rate) { a_ = 1.0 - std::exp(-kTwoPi * cutoff / rate); }
  float lowPass(float x) {
    y_ += a_ * (x - y_);
    return static_cast<float>(y_);
  }
  float highPass(float x) { return x - lowPass(x); }

 private:
  double a_ = 0.0;
  double y_ = 0.0;
};

// Two-pole state-variable filter (trapezoidal form): low, band and high
// outputs from one step; q is the resonance (0.5 = gentle, 5 = ringing).
class StateVariable {
 public:
  struct Out {
    float low, band, high;
  };
  StateVariable(double cutoff, double q, double rate) { set(cutoff, q, rate); }
  void set(double cutoff, double q, double rate) {
    g_ = std::tan(kTwoPi / 2.0 * cutoff / rate);
    k_ = 1.0 / q;
  }
  Out step(float x) {
    const double high = (x - (g_ + k_) * s1_ - s2_) / (1.0 + g_ * (g_ + k_));
    const double band = g_ * high + s1_;
    s1_ = g_ * high + band;
    const double low = g_ * band + s2_;
    s2_ = g_ * band + low;
    return {static_cast<float>(low), static_cast<float>(band), static_cast<float>(high)};
  }

 private:
  double g_ = 0.0, k_ = 1.0, s1_ = 0.0, s2_ = 0.0;
};

// Envelope shapes over a time t in seconds.
inline double expDecay(double t, double halfLife) { return std::exp2(-t / halfLife); }
inline double linearRamp(double t, double length) { return t >= length ? 1.0 : t / length; }

// Soft saturation that keeps small signals linear.
inline float saturate(float x, float drive) { return static_cast<float>(std::tanh(drive * x) / std::tanh(drive)); }

// Scales a buffer so that its largest magnitude is `peak`.
inline void normalise(Wave& wave, float peak) {
  float largest = 0.0f;
  for (float v : wave) largest = std::max(largest, std::fabs(v));
  if (largest <= 0.0f) return;
  for (float& v : wave) v *= peak / largest;
}

// Short linear fades at both ends so that a one-shot starts and stops at silence.
inline void fadeEnds(Wave& wave, std::size_t in, std::size_t out) {
  for (std::size_t i = 0; i < in && i < wave.size(); ++i) wave[i] *= static_cast<float>(i) / static_cast<float>(in);
  for (std::size_t i = 0; i < out && i < wave.size(); ++i)
    wave[wave.size() - 1 - i] *= static_cast<float>(i) / static_cast<float>(out);
}

}  // namespace retrace::music
