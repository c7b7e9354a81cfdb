// The instruments of the demo's music, synthesised at build time. Each recipe
// is plain arithmetic on our own oscillators, envelopes, noise and filters
// (tools/modpack/synth.h); the same source always gives the same bytes.
//
// Pitch convention: a tonal sample holds 64 bytes per cycle at its C-4, so a
// C2 speed of 16726 makes the score's C-4 sound near middle C. Drums are
// stored at the rate they are meant to play at, as their C-4.
//
//  01 kick     one-shot  sine with a falling pitch and a click
//  02 snare    one-shot  two tones and band-passed noise
//  03 hat      one-shot  short bright noise with metallic partials
//  04 open hat one-shot  the same, longer
//  05 crash    one-shot  long high noise
//  06 bass     looped    saw and sub with a closing filter in the attack
//  07 minor    looped    a minor chord of detuned saws, root at the note
//  08 major    looped    the same, major
//  09 lead     looped    pulse with a slowly swept width
//  10 bell     one-shot  two-operator FM, its C-5 is the sample's own pitch
//  11 wind     looped    band-passed noise, for rises and washes
#include <algorithm>
#include <cmath>

#include "modpack.h"

namespace retrace::music {
namespace {

constexpr double kTonalRate = 16726.0;  // C2 speed of the tonal instruments

std::size_t samplesFor(double seconds, double rate) {
  return static_cast<std::size_t>(seconds * rate) & ~std::size_t{15};
}

// Soft low-pass weight of harmonic h for a cut-off at harmonic hc.
double harmonicWeight(double h, double hc) { return 1.0 / std::sqrt(1.0 + std::pow(h / hc, 4.0)); }

Instrument kick() {
  const double rate = 16726.0;
  Wave w(samplesFor(0.20, rate));
  Noise noise(0x1234567u);
  OnePole clickFilter(3000.0, rate);
  double phase = 0.0;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double freq = 46.0 + 120.0 * std::exp(-t / 0.028);
    phase += kTwoPi * freq / rate;
    const double body = std::sin(phase) * expDecay(t, 0.075);
    const double click = clickFilter.lowPass(noise.next()) * std::exp(-t / 0.003) * 0.9;
    w[i] = saturate(static_cast<float>(body + click), 2.6f);
  }
  fadeEnds(w, 3, 400);
  normalise(w, 0.99f);
  return {"kick", "kick.smp", w, false, 0, 0, 64, 16726};
}

Instrument snare() {
  const double rate = 16726.0;
  Wave w(samplesFor(0.18, rate));
  Noise noise(0xBADC0DEu);
  StateVariable band(2600.0, 0.8, rate);
  OnePole air(5000.0, rate);
  for (std::size_t i = 0; i < w.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double tone = (std::sin(kTwoPi * 186.0 * t) + 0.5 * std::sin(kTwoPi * 331.0 * t)) * expDecay(t, 0.03);
    const float n = noise.next();
    const auto f = band.step(n);
    const double rattle = (1.6 * f.band + 0.5 * air.highPass(n)) * expDecay(t, 0.05);
    w[i] = saturate(static_cast<float>(0.7 * tone + rattle), 2.2f);
  }
  fadeEnds(w, 2, 600);
  normalise(w, 0.99f);
  return {"snare", "snare.smp", w, false, 0, 0, 60, 16726};
}

Wave metalNoise(double seconds, double rate, double halfLife, std::uint32_t seed) {
  Wave w(samplesFor(seconds, rate));
  Noise noise(seed);
  StateVariable shape(9000.0, 0.9, rate);
  OnePole low(4000.0, rate);
  static constexpr double partials[] = {1238.0, 1836.0, 2287.0, 3112.0, 3631.0, 4790.0};
  for (std::size_t i = 0; i < w.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    double metal = 0.0;
    for (double p : partials) metal += std::sin(kTwoPi * p * t) >= 0.0 ? 1.0 : -1.0;
    const float x = static_cast<float>(0.12 * metal + noise.next());
    const float high = low.highPass(shape.step(x).high);
    w[i] = static_cast<float>(high * expDecay(t, halfLife));
  }
  fadeEnds(w, 2, w.size() / 4);
  normalise(w, 0.99f);
  return w;
}

Instrument closedHat() {
  return {"hat", "hat.smp", metalNoise(0.06, 33452.0, 0.011, 0xC0FFEEu), false, 0, 0, 44, 33452};
}

Instrument openHat() {
  return {"open hat", "ohat.smp", metalNoise(0.20, 22050.0, 0.06, 0x5EED5u), false, 0, 0, 40, 22050};
}

Instrument crash() {
  const double rate = 11025.0;
  Wave w(samplesFor(0.62, rate));
  Noise noise(0xC4A54u);
  OnePole high(1800.0, rate);
  StateVariable sizzle(4200.0, 1.2, rate);
  for (std::size_t i = 0; i < w.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const float n = noise.next();
    const double x = high.highPass(n) + 0.8 * sizzle.step(n).band;
    w[i] = static_cast<float>(x * expDecay(t, 0.16) * linearRamp(t, 0.003));
  }
  fadeEnds(w, 2, 800);
  normalise(w, 0.99f);
  return {"crash", "crash.smp", w, false, 0, 0, 56, 11025};
}

// 16 cycles of attack with the filter closing from bright to dark, then four
// identical cycles that loop.
Instrument bass() {
  constexpr int cycle = 64;
  constexpr int attackCycles = 16;
  constexpr int loopCycles = 4;
  Wave w(static_cast<std::size_t>(cycle * (attackCycles + loopCycles)));
  for (std::size_t i = 0; i < w.size(); ++i) {
    const double pos = static_cast<double>(i) / (cycle * attackCycles);
    const double hc = 1.8 + 14.0 * std::pow(1.0 - std::min(pos, 1.0), 2.0);
    const double phase = kTwoPi * static_cast<double>(i % cycle) / cycle;
    double v = 0.6 * std::sin(phase);  // weight on the fundamental
    for (int h = 1; h < cycle / 2; ++h) v += harmonicWeight(h, hc) * std::sin(h * phase) / h;
    w[i] = static_cast<float>(v);
  }
  normalise(w, 0.99f);
  fadeEnds(w, 6, 0);
  return {"bass", "bass.smp", w, true, cycle * attackCycles, cycle * (attackCycles + loopCycles), 48, 16726};
}

// Fills `loop` bytes with a periodic wave and puts a fade-in of `lead` bytes
// (the loop's own tail) in front of it, so the note starts from silence and
// the loop joins without a step.
template <typename F>
Wave withFadeIn(std::size_t lead, std::size_t loop, F&& waveAt) {
  Wave body(loop);
  for (std::size_t i = 0; i < loop; ++i) body[i] = static_cast<float>(waveAt(i));
  normalise(body, 0.99f);
  Wave w(lead + loop);
  for (std::size_t i = 0; i < lead; ++i)
    w[i] = body[loop - lead + i] * static_cast<float>(i) / static_cast<float>(lead);
  std::copy(body.begin(), body.end(), w.begin() + static_cast<std::ptrdiff_t>(lead));
  return w;
}

// A whole chord in one looped sample, so that one channel can hold the
// harmony: each chord tone is two slightly detuned saws, all with a whole
// number of cycles in the loop (just intonation), so the loop joins cleanly.
// The root has `root` cycles in the 4096-byte loop; the C2 speed is scaled so
// that the root sounds at the note played.
Instrument chordPad(const char* name, const char* file, double root, double third, double fifth) {
  constexpr std::size_t loop = 4096;
  constexpr std::size_t lead = 256;
  const double tones[] = {root, root + 1.0, third, third + 1.0, fifth, fifth + 1.0};
  const Wave w = withFadeIn(lead, loop, [&](std::size_t i) {
    double v = 0.0;
    for (double c : tones) {
      const double phase = kTwoPi * c * static_cast<double>(i) / loop;
      for (int h = 1; h * c < loop / 2; ++h) v += harmonicWeight(h, 4.0) * std::sin(h * phase + c) / h;
    }
    return v;
  });
  const auto c2 = static_cast<std::uint32_t>(std::lround(kTonalRate * 64.0 / (root + 0.5)));
  return {name, file, w, true, lead, lead + loop, 48, c2};
}

Instrument minorPad() { return chordPad("minor chord", "minor.smp", 60.0, 72.0, 90.0); }
Instrument majorPad() { return chordPad("major chord", "major.smp", 64.0, 80.0, 96.0); }

Instrument lead() {
  constexpr std::size_t loop = 2048;  // 32 cycles, one sweep of the pulse width
  constexpr std::size_t lead = 64;
  const Wave w = withFadeIn(lead, loop, [&](std::size_t i) {
    const double phase = static_cast<double>(i % 64) / 64.0;
    const double duty = 0.5 + 0.32 * std::sin(kTwoPi * static_cast<double>(i) / loop);
    double v = 0.0;
    for (int h = 1; h < 32; ++h)
      v += harmonicWeight(h, 9.0) * (std::sin(kTwoPi * h * phase) - std::sin(kTwoPi * h * (phase - duty))) / h;
    return v;
  });
  return {"lead", "lead.smp", w, true, lead, lead + loop, 48, 16726};
}

Instrument bell() {
  const double rate = kTonalRate;
  const double freq = rate / 32.0;  // 32 bytes per cycle: the sample's own pitch is C-5
  Wave w(samplesFor(0.36, rate));
  for (std::size_t i = 0; i < w.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double index = 0.4 + 2.6 * std::exp(-t / 0.05);
    const double modulator = std::sin(kTwoPi * 3.5 * freq * t);
    w[i] = static_cast<float>(std::sin(kTwoPi * freq * t + index * modulator) * expDecay(t, 0.09));
  }
  fadeEnds(w, 4, 300);
  normalise(w, 0.99f);
  return {"bell", "bell.smp", w, false, 0, 0, 56, 8363};
}

Instrument wind() {
  constexpr std::size_t loop = 4096;
  constexpr std::size_t lead = 128;
  Noise noise(0x77177u);
  StateVariable band(1400.0, 1.5, kTonalRate);
  Wave raw(loop + 512);
  for (float& v : raw) v = band.step(noise.next()).band;
  // Cross-fade the end into the start so the loop has no seam.
  const std::size_t blend = 512;
  const Wave w = withFadeIn(lead, loop, [&](std::size_t i) {
    if (i >= blend) return static_cast<double>(raw[i]);
    const double a = static_cast<double>(i) / blend;
    return a * raw[i] + (1.0 - a) * raw[loop + i];
  });
  return {"wind", "wind.smp", w, true, lead, lead + loop, 44, 16726};
}

}  // namespace

std::vector<Instrument> buildInstruments() {
  return {kick(), snare(), closedHat(), openHat(), crash(), bass(), minorPad(), majorPad(), lead(), bell(), wind()};
}

}  // namespace retrace::music
