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

namespace {

constexpr int sub = 32, reach = 8;  // samples a line; lines each side

// The window's power response at the midpoints of 1/32-line steps (so
// that no sample sits on a band edge that falls on a line), index i at
// (i - reach sub + 1/2) / sub lines.
std::vector<double> window_samples() {
  std::vector<double> w(size_t(2 * reach * sub));
  for (size_t i = 0; i < w.size(); ++i) w[i] = hann_power((double(long(i) - reach * sub) + 0.5) / sub);
  return w;
}

// S at the same midpoints over a stretch of lines, zero outside
// the band; index j - first for the point j.
struct sampled_spec {
  long first = 0;
  std::vector<double> s;
  // S at the point k sub + i: the window reaches below 0 Hz, where a real
  // process's spectrum is even, so S(-f) = S(f) folds back.
  double at(long k, long i) const {
    long j = k * sub + i;
    if (j < 0) j = -j - 1;
    return s[size_t(j - first)];
  }
};

// S at the points first .. last - 1 alone.
sampled_spec sample_spec(const specification& spec, double df, long first, long last) {
  sampled_spec r;
  const double lo = spec.freq.front(), hi = spec.freq.back();
  r.first = first;
  r.s.assign(size_t(last - r.first), 0.0);
  for (long j = r.first; j < last; ++j) {
    double f = (double(j) + 0.5) / sub * df;
    if (f >= lo && f <= hi) r.s[size_t(j - r.first)] = loglog_at(spec.freq, spec.psd, f);
  }
  return r;
}

// S sampled a block of lines at a time (all half a frame's lines at once
// would be 128 bytes a line, 4 MB at 32768 lines), for lines asked in
// rising order: the lines k0 .. k0 + block - 1 reach the points
// (k0 - reach) sub .. (k0 + block + reach) sub, and those below 0 Hz fold
// onto 0 .. reach sub. Each point's value does not depend on the block.
class spec_blocks {
 public:
  spec_blocks(const specification& spec, double df) : spec_(spec), df_(df) {}
  const sampled_spec& at_line(long k) {
    if (k < k0_ || k >= k0_ + block || s_.s.empty()) {
      k0_ = (k + reach) / block * block - reach;  // k >= -reach
      s_ = sample_spec(spec_, df_, std::max(0L, (k0_ - reach) * sub), (k0_ + block + reach) * sub);
    }
    return s_;
  }

 private:
  static constexpr long block = 1024;
  const specification& spec_;
  double df_;
  long k0_ = 0;
  sampled_spec s_;
};

}  // namespace

std::vector<double> expected_lines(const specification& spec, double fs, long frame) {
  const long half = frame / 2;
  const std::vector<double> w = window_samples();
  double wsum = 0;  // 3/8 of a line for Hann, times 32: makes the weights add up to one exactly
  for (double x : w) wsum += x;
  spec_blocks blocks(spec, fs / double(frame));
  std::vector<double> e(size_t(half + 1), 0.0);
  for (long k = 0; k <= half; ++k) {
    const sampled_spec& s = blocks.at_line(k);
    double sum = 0;
    for (long i = -reach * sub; i < reach * sub; ++i) sum += w[size_t(i + reach * sub)] * s.at(k, i);
    e[size_t(k)] = sum / wsum;
  }
  return e;
}

std::vector<double> line_dof(const specification& spec, double fs, long frame, long averages, double nu) {
  const long half = frame / 2;
  std::vector<double> dof(size_t(half + 1), nu);
  if (averages < 2) return dof;
  const std::vector<double> w = window_samples();
  // Frames m apart start m/2 frames apart: the weight of a point v lines
  // from the line turns by pi v m. The sampling at 1/32 of a line repeats
  // after 64 lags (and mirrors after 32), so the sum stops at 24, where a
  // jump's |C(m)|^2 ~ 1/m^2 has shed all but a few per cent.
  const long lags = std::min(averages - 1, 24L);
  const double K = double(averages);
  std::vector<double> cs(size_t(lags + 1) * w.size()), sn(cs.size());
  for (long m = 0; m <= lags; ++m)
    for (size_t i = 0; i < w.size(); ++i) {
      double a = pi * (double(long(i) - reach * sub) + 0.5) / sub * double(m);
      cs[size_t(m) * w.size() + i] = std::cos(a);
      sn[size_t(m) * w.size() + i] = std::sin(a);
    }
  // K + 2 sum (K - m) |C(m) / C(0)|^2 for the weights g.
  auto spread = [&](const std::vector<double>& g) {
    double c0 = 0;
    for (double x : g) c0 += x;
    double r = K;
    for (long m = 1; m <= lags; ++m) {
      double re = 0, im = 0;
      for (size_t i = 0; i < g.size(); ++i) {
        re += g[i] * cs[size_t(m) * g.size() + i];
        im += g[i] * sn[size_t(m) * g.size() + i];
      }
      r += 2 * (K - double(m)) * (re * re + im * im) / (c0 * c0);
    }
    return r;
  };
  const double flat = spread(w);
  // The least and largest S over each line's 32 points (line m at index
  // m + 4), so that a line's test below looks at 8 of them, not 256 points.
  std::vector<double> block_min(size_t(half + 8)), block_max(size_t(half + 8));
  spec_blocks blocks(spec, fs / double(frame));
  for (long m = -4; m < half + 4; ++m) {
    const sampled_spec& s = blocks.at_line(m);
    double mn = HUGE_VAL, mx = 0;
    for (long i = 0; i < sub; ++i) {
      double x = s.at(m, i);
      mn = std::min(mn, x);
      mx = std::max(mx, x);
    }
    block_min[size_t(m + 4)] = mn;
    block_max[size_t(m + 4)] = mx;
  }
  std::vector<double> g(w.size());
  for (long k = 1; k <= half; ++k) {
    // Only where S changes across the window's main lobe and near
    // sidelobes (4 lines each side) does the line differ from a flat one.
    double mn = HUGE_VAL, mx = 0;
    for (long m = k - 4; m < k + 4; ++m) {
      mn = std::min(mn, block_min[size_t(m + 4)]);
      mx = std::max(mx, block_max[size_t(m + 4)]);
    }
    if (!(mx > 0) || mx <= 1.25 * mn) continue;
    const sampled_spec& s = blocks.at_line(k);
    for (long i = -reach * sub; i < reach * sub; ++i) g[size_t(i + reach * sub)] = w[size_t(i + reach * sub)] * s.at(k, i);
    dof[size_t(k)] = std::min(nu, nu * flat / spread(g));
  }
  return dof;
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

double mean_dof(const std::vector<double>& dof, const std::vector<long>& lines) {
  if (lines.empty()) return 0;
  const double M = double(lines.size());
  auto sd = [&](long k) { return std::sqrt(2 / dof[size_t(k)]); };
  double var = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    var += sd(lines[i]) * sd(lines[i]);
    for (size_t j = i + 1; j < lines.size() && lines[j] - lines[i] <= 2; ++j)
      var += 2 * (lines[j] - lines[i] == 1 ? 4.0 / 9 : 1.0 / 36) * sd(lines[i]) * sd(lines[j]);
  }
  return 2 / (var / (M * M));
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
