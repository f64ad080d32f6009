// Velocity and displacement judged per 1/3 octave against the acceleration.
#include "verify/motion_bands.h"

#include <cmath>
#include <complex>

#include "verify/psd_stats.h"
#include "verify/stats.h"
#include "verify/welch.h"

motion_band_check check_motion_bands(const std::vector<float>& accel, const std::vector<float>& y,
                                     int integrations, double g, double fs, long frame,
                                     const motion_band_options& opt) {
  return check_motion_bands(cross_spectrum(accel, y, fs, frame), welch(y, fs, frame), integrations, g, opt);
}

motion_band_check check_motion_bands(const welch_cross& cross, const welch_psd& yy, int integrations, double g,
                                     const motion_band_options& opt) {
  motion_band_check r;
  r.integrations = integrations;
  r.tolerance_db = opt.tolerance_db;
  r.false_alarm = opt.false_alarm;
  const double two_pi = 2 * std::acos(-1.0);
  // The response of exact integration, FFTW's sign convention (X(f) =
  // sum x e^(-j 2 pi f t)): y = g integral a has Y = g A / (j 2 pi f); a
  // second integral divides by j 2 pi f again.
  auto expected = [&](double f) {
    std::complex<double> h = g;
    for (int i = 0; i < integrations; ++i) h /= std::complex<double>(0, two_pi * f);
    return h;
  };
  auto skipped = [&](double f) {
    for (double t : opt.skip)
      if (std::fabs(f - t) <= opt.skip_hz) return true;
    return false;
  };
  // Step 1: the bands and their sums.
  const int first = int(std::floor(10 * std::log10(opt.lo))), last = int(std::ceil(10 * std::log10(opt.hi)));
  for (int n = first; n <= last; ++n) {
    motion_band b;
    b.centre = std::pow(10.0, n / 10.0);
    b.lo = std::max(opt.lo, b.centre * std::pow(10.0, -0.05));
    b.hi = std::min(opt.hi, b.centre * std::pow(10.0, 0.05));
    std::complex<double> ay = 0;
    double aa = 0, yn = 0, ar = 0;  // G_aa, G_yy / |H|^2, and r_k G_aa
    std::vector<long> used;         // the lines summed
    for (long k = long(std::ceil(b.lo / cross.df)); k < cross.frame / 2 && double(k) * cross.df < b.hi; ++k) {
      const double f = double(k) * cross.df;
      if (k < 1 || f < b.lo || f > opt.hi || skipped(f)) continue;
      const std::complex<double> h = expected(f);
      ay += std::complex<double>(cross.csd_re[size_t(k)], cross.csd_im[size_t(k)]) / h;
      aa += cross.pxx[size_t(k)];
      ar += cross.pxx[size_t(k)] * (size_t(k) < opt.expected.size() ? opt.expected[size_t(k)] : 1.0);
      yn += yy.psd[size_t(k)] / std::norm(h);
      used.push_back(k);
      ++b.lines;
    }
    if (b.lines == 0) continue;
    // Step 2: the band's gain, coherence and standard error.
    // Lines d apart correlate in power by 4/9 and 1/36 (Hann, half overlap).
    b.dof = mean_dof(yy.dof, used);
    const double r0 = aa > 0 && ar > 0 ? ar / aa : 1;
    const std::complex<double> R = aa > 0 ? ay / aa / r0 : 0;
    b.gain = R.real();
    b.phase = std::arg(R) * 180 / std::acos(-1.0);
    b.coherence = aa > 0 && yn > 0 ? std::min(1.0, std::norm(ay) / (aa * yn)) : 0;
    b.sd = aa > 0 ? std::sqrt((1 - b.coherence) * yn / aa / b.dof) / r0 : 0;
    r.bands.push_back(b);
  }
  // Step 3: the limits, from the budget shared among the bands.
  r.z = r.bands.empty() ? 0 : normal_two_sided(opt.false_alarm / double(r.bands.size()));
  const double up = std::pow(10.0, opt.tolerance_db / 20), down = 1 / up;
  for (motion_band& b : r.bands) {
    b.low = down - r.z * b.sd;
    b.high = up + r.z * b.sd;
    b.pass = b.gain >= b.low && b.gain <= b.high;
    if (!b.pass) ++r.failed;
  }
  r.pass = r.failed == 0;
  return r;
}

std::vector<double> smeared_integration(const std::vector<double>& freq, const std::vector<double>& psd,
                                        int integrations, double fs, long frame) {
  // S f^-q is a power law wherever S is one, so its log-log breakpoints
  // are S's times f^-q, and expected_lines() integrates both exactly alike.
  specification s, sq;
  s.freq = sq.freq = freq;
  s.psd = sq.psd = psd;
  for (size_t i = 0; i < freq.size(); ++i) sq.psd[i] = psd[i] * std::pow(freq[i], -integrations);
  const std::vector<double> e = expected_lines(s, fs, frame), eq = expected_lines(sq, fs, frame);
  std::vector<double> r(e.size(), 1.0);
  for (size_t k = 1; k < e.size(); ++k) {
    const double f = double(k) * fs / double(frame);
    if (e[k] > 0) r[k] = eq[k] * std::pow(f, integrations) / e[k];
  }
  return r;
}
