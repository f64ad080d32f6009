// Log-log interpolation and exact integration of a breakpoint PSD.
#include "common/loglog.h"

#include <algorithm>
#include <cmath>

double loglog_area(const std::vector<double>& freq, const std::vector<double>& psd, double lo,
                   double hi) {
  double area = 0;
  // Only the pieces that reach into lo .. hi add anything: from the last
  // breakpoint at or below lo to the first at or above hi, in the same order
  // as a walk over every piece (the same sum, bit for bit), so that a
  // specification of many breakpoints costs a search per call, not a walk.
  size_t first = size_t(std::upper_bound(freq.begin(), freq.end(), lo) - freq.begin());
  for (size_t j = first > 0 ? first - 1 : 0; j + 1 < freq.size() && !(freq[j] >= hi); ++j) {
    double f1 = freq[j], f2 = freq[j + 1];
    double a = std::max(lo, f1), b = std::min(hi, f2);
    if (!(f2 > f1) || !(b > a)) continue;
    // P(f) = P(a) (f/a)^s on this piece, so its integral from a to b is
    // P(a) a ((b/a)^(s+1) - 1)/(s+1), which tends to P(a) a ln(b/a) as s -> -1.
    double s = std::log(psd[j + 1] / psd[j]) / std::log(f2 / f1);
    double pa = psd[j] * std::exp(s * std::log(a / f1));
    double lr = std::log(b / a);
    double e = (s + 1) * lr;
    area += std::fabs(e) < 1e-9 ? pa * a * lr * (1 + e / 2) : pa * a * std::expm1(e) / (s + 1);
  }
  return area;
}

double loglog_rms(const std::vector<double>& freq, const std::vector<double>& psd) {
  if (freq.empty()) return 0;
  return std::sqrt(loglog_area(freq, psd, freq.front(), freq.back()));
}

double loglog_at(const std::vector<double>& freq, const std::vector<double>& psd, double f) {
  size_t j = size_t(std::upper_bound(freq.begin(), freq.end(), f) - freq.begin());
  if (j == 0) return psd.front();
  if (j == freq.size()) return psd.back();
  double f1 = freq[j - 1], f2 = freq[j];
  double t = std::log(f / f1) / std::log(f2 / f1);
  return psd[j - 1] * std::pow(psd[j] / psd[j - 1], t);
}
