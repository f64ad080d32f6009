// A stand-in history generator for the kestrune-verify tests: a continuous
// Gaussian process with a given PSD, plus exact tones, made in one FFT over
// the whole record (so it has no joins), from a seeded generator. It shares
// no code with kestrune or kestrune-gen (its own interpolation, random
// numbers and transform plan), so that a fault there cannot hide a fault
// of kestrune-verify's.
#pragma once

#include <cmath>
#include <cstdint>
#include <fftw3.h>
#include <functional>
#include <string>
#include <vector>

// The PSD at f by straight lines between the breakpoints on log-log
// axes; f within freq.front() .. freq.back().
inline double standin_level(const std::vector<double>& freq, const std::vector<double>& psd, double f) {
  size_t i = 0;
  while (i + 2 < freq.size() && f > freq[i + 1]) ++i;
  if (freq[i + 1] <= freq[i] || psd[i] <= 0 || psd[i + 1] <= 0) return f < freq[i + 1] ? psd[i] : psd[i + 1];
  double slope = std::log(psd[i + 1] / psd[i]) / std::log(freq[i + 1] / freq[i]);
  return psd[i] * std::pow(f / freq[i], slope);
}

// splitmix64 for the bits, Box-Muller for the normal deviates: the same
// numbers on every platform.
class standin_normal {
 public:
  explicit standin_normal(uint64_t seed) : state_(seed) {}
  double next() {
    if (have_) {
      have_ = false;
      return spare_;
    }
    double u1 = (double(bits() >> 11) + 1) / 9007199254740993.0;  // (0, 1]
    double u2 = double(bits() >> 11) / 9007199254740992.0;         // [0, 1)
    double r = std::sqrt(-2 * std::log(u1)), a = 2 * std::acos(-1.0) * u2;
    spare_ = r * std::sin(a);
    have_ = true;
    return r * std::cos(a);
  }

 private:
  uint64_t bits() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  uint64_t state_;
  bool have_ = false;
  double spare_ = 0;
};

struct standin_tone {
  double freq, amp, phase;  // Hz, G peak, rad
};

// n samples at fs of a Gaussian process whose one-sided PSD is the log-log
// interpolation of (freq, psd) inside its band and zero outside, plus the
// tones. Each line k of the record's own FFT gets a complex normal
// coefficient of variance S(f_k) fs n / 2 (FFTW's c2r is unscaled: x = sum
// X e^(+i..) / n), so that the lines' powers add up to the PSD's area.
// With integrate = 1 or 2, the same record's exact velocity or
// displacement instead: every line times g / (i 2 pi f), then 1 / (i 2 pi f),
// g in the velocity unit per second per G. With gain, the PSD is S(f)
// gain(f) (a history planted with a fault).
inline std::vector<double> standin_history(const std::vector<double>& freq, const std::vector<double>& psd,
                                           const std::vector<standin_tone>& tones, double fs, size_t n,
                                           uint64_t seed, int integrate = 0, double g = 386,
                                           const std::function<double(double)>& gain = {}) {
  standin_normal normal(seed);
  fftw_complex* spec = fftw_alloc_complex(n / 2 + 1);
  double* out = fftw_alloc_real(n);
  fftw_plan plan = fftw_plan_dft_c2r_1d(int(n), spec, out, FFTW_ESTIMATE);
  const double df = fs / double(n);
  for (size_t k = 0; k <= n / 2; ++k) {
    double f = double(k) * df;
    double s = (k == 0 || 2 * k == n || f < freq.front() || f > freq.back()) ? 0 : standin_level(freq, psd, f);
    if (gain) s *= gain(f);
    double sd = std::sqrt(s * fs * double(n) / 4);
    spec[k][0] = sd * normal.next();
    spec[k][1] = sd * normal.next();
    for (int m = 0; m < integrate && k > 0; ++m) {  // divide by i 2 pi f (and by 1/g once)
      double w = 2 * std::acos(-1.0) * f / (m == 0 ? g : 1), re = spec[k][0];
      spec[k][0] = spec[k][1] / w;
      spec[k][1] = -re / w;
    }
  }
  fftw_execute(plan);
  std::vector<double> x(out, out + n);
  for (double& v : x) v /= double(n);
  fftw_destroy_plan(plan);
  fftw_free(spec);
  fftw_free(out);
  const double two_pi = 2 * std::acos(-1.0);
  for (const standin_tone& t : tones) {
    // The integral of sin is -cos / w: a quarter turn back per integration.
    double w = two_pi * t.freq, amp = t.amp * (integrate ? g : 1) / std::pow(w, integrate);
    double phase = t.phase - integrate * two_pi / 4;
    for (size_t i = 0; i < n; ++i) x[i] += amp * std::sin(two_pi * t.freq * double(i) / fs + phase);
  }
  return x;
}
