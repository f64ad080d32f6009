// Expected Welch lines, the degrees of freedom of a band, its limits.
#include "verify/psd_stats.h"

#include <algorithm>
#include <cmath>

#include "common/loglog.h"
#include "verify/stats.h"

namespace {

const double pi = std::acos(-1.0);

// Hann's power response v lines from its centre, relative to 1/4 at v = 0.
double hann_power(double v) {
  if (std::fabs(v) < 1e-12) return 0.25;
  if (std::fabs(std::fabs(v) - 1) < 1e-12) return 0.0625;
  double s = std::sin(pi * v) / (pi * v) / (1 - v * v) / 2;
  return s * s;
}

}  // namespace

std::vector<double> expected_lines(const specification& spec, double fs, long frame) {
  const long half = frame / 2;
  const double df = fs / double(frame);
  constexpr int sub = 32, reach = 8;  // samples a line; lines each side
  // The window's power response at the midpoints of 1/32-line steps (so
  // that no sample sits on a band edge that falls on a line), and its sum
  // (3/8 of a line for Hann, times 32; the sum makes the weights add up to
  // one exactly).
  std::vector<double> w(size_t(2 * reach * sub));
  double wsum = 0;
  for (size_t i = 0; i < w.size(); ++i) {
    w[i] = hann_power((double(long(i) - reach * sub) + 0.5) / sub);
    wsum += w[i];
  }
  // S at the same midpoints over lines -reach .. half + reach; zero outside
  // the band.
  const double lo = spec.freq.front(), hi = spec.freq.back();
  const long first = -reach * sub, last = (half + reach) * sub;
  std::vector<double> s(size_t(last - first), 0.0);
  for (long j = first; j < last; ++j) {
    double f = (double(j) + 0.5) / sub * df;
    if (f >= lo && f <= hi) s[size_t(j - first)] = loglog_at(spec.freq, spec.psd, f);
  }
  std::vector<double> e(size_t(half + 1), 0.0);
  for (long k = 0; k <= half; ++k) {
    // The window reaches below 0 Hz: a real process's spectrum is even, so
    // S(-f) = S(f) folds back (only near 0 Hz does it matter).
    double sum = 0;
    for (long i = -reach * sub; i < reach * sub; ++i) {
      long j = k * sub + i;
      if (j < 0) j = -j - 1;
      sum += w[size_t(i + reach * sub)] * s[size_t(j - first)];
    }
    e[size_t(k)] = sum / wsum;
  }
  return e;
}

double mean_dof(double nu, const std::vector<long>& lines) {
  const double M = double(lines.size());
  if (lines.empty()) return 0;
  double pairs = 0;
  for (size_t i = 0; i < lines.size(); ++i)
    for (size_t j = i + 1; j < lines.size() && lines[j] - lines[i] <= 2; ++j)
      pairs += lines[j] - lines[i] == 1 ? 4.0 / 9 : 1.0 / 36;
  return nu * M * M / (M + 2 * pairs);
}

std::vector<octave_band> octave_bands(double lo, double top) {
  std::vector<octave_band> b;
  if (!(top > lo) || !(lo > 0)) return b;
  const double third = std::cbrt(2.0), eps = 1e-9;
  auto add = [&](double a, double z, int per) { b.push_back({a, z, per}); };
  // Octaves.
  if (top < 2 * lo * (1 - eps)) {
    add(lo, top, 0);
  } else {
    double e = lo;
    for (; e * 2 <= top * (1 + eps); e *= third) add(e, e * 2, 1);
    if (b.back().hi < top * (1 - eps)) add(top / 2, top, 1);
  }
  // Thirds.
  if (top >= lo * third * (1 - eps)) {
    double e = lo;
    for (; e * third <= top * (1 + eps); e *= third) add(e, e * third, 3);
    if (b.back().hi < top * (1 - eps)) add(top / third, top, 3);
  }
  return b;
}

void band_limits(double nu, double lo_ratio, double hi_ratio, double alpha, double& low, double& high) {
  low = lo_ratio * chi2_ratio_lower(nu, 0.9 * alpha);
  high = hi_ratio * chi2_ratio_upper(nu, 0.9 * alpha);
  const double centre = std::sqrt(lo_ratio * hi_ratio);
  double cross = std::max(chi2_ratio_above(nu, high / centre), chi2_ratio_below(nu, low / centre));
  if (cross <= 0.1 * alpha) return;
  low = lo_ratio * chi2_ratio_lower(nu, alpha / 2);
  high = hi_ratio * chi2_ratio_upper(nu, alpha / 2);
}

double interval_z(double tol, double sd, double alpha) {
  if (!(sd > 0)) return 0;
  double z = normal_two_sided(2 * 0.9 * alpha);  // one side: P(Z > z) = 0.9 alpha
  // The far side's chance at the centre of the tolerance.
  double cross = std::erfc((z + tol / sd) / std::sqrt(2.0)) / 2;
  return cross <= 0.1 * alpha ? z : normal_two_sided(alpha);
}
