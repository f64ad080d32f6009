// Chi-square, normal and Poisson functions by series, continued fractions
// and bisection (Numerical Recipes' gammp/gammq scheme).
#include "verify/stats.h"

#include <cmath>

namespace {

// Series for P(a, x), converging fast for x < a + 1.
double gamma_series(double a, double x) {
  double term = 1 / a, sum = term;
  for (int n = 1; n < 100000; ++n) {
    term *= x / (a + n);
    sum += term;
    if (std::fabs(term) < std::fabs(sum) * 1e-16) break;
  }
  return sum * std::exp(-x + a * std::log(x) - std::lgamma(a));
}

// Continued fraction for Q(a, x) (modified Lentz), for x >= a + 1.
double gamma_fraction(double a, double x) {
  const double tiny = 1e-300;
  double b = x + 1 - a, c = 1 / tiny, d = 1 / b, h = d;
  for (int i = 1; i < 100000; ++i) {
    double an = -i * (i - a);
    b += 2;
    d = an * d + b;
    if (std::fabs(d) < tiny) d = tiny;
    c = b + an / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1 / d;
    double step = d * c;
    h *= step;
    if (std::fabs(step - 1) < 1e-16) break;
  }
  return std::exp(-x + a * std::log(x) - std::lgamma(a)) * h;
}

}  // namespace

double p_gamma(double a, double x) {
  if (x <= 0) return 0;
  if (std::isinf(x)) return 1;  // the series' exp(-x + a log x) is inf - inf there
  return x < a + 1 ? gamma_series(a, x) : 1 - gamma_fraction(a, x);
}

double q_gamma(double a, double x) {
  if (x <= 0) return 1;
  if (std::isinf(x)) return 0;
  return x < a + 1 ? 1 - gamma_series(a, x) : gamma_fraction(a, x);
}

double chi2_ratio_below(double nu, double r) { return p_gamma(nu / 2, nu * r / 2); }
double chi2_ratio_above(double nu, double r) { return q_gamma(nu / 2, nu * r / 2); }

double chi2_ratio_upper(double nu, double p) {
  // chi2_ratio_above falls from 1 at r = 0; bracket, then bisect on log r.
  double lo = 1, hi = 1;
  while (chi2_ratio_above(nu, lo) < p && lo > 1e-300) lo /= 2;
  while (chi2_ratio_above(nu, hi) > p && hi < 1e300) hi *= 2;
  for (int i = 0; i < 64 && hi > lo * (1 + 1e-13); ++i) {
    double mid = std::sqrt(lo * hi);
    (chi2_ratio_above(nu, mid) > p ? lo : hi) = mid;
  }
  return std::sqrt(lo * hi);
}

double chi2_ratio_lower(double nu, double p) {
  // chi2_ratio_below rises from 0 at r = 0.
  double lo = 1, hi = 1;
  while (chi2_ratio_below(nu, lo) > p && lo > 1e-300) lo /= 2;
  while (chi2_ratio_below(nu, hi) < p && hi < 1e300) hi *= 2;
  for (int i = 0; i < 64 && hi > lo * (1 + 1e-13); ++i) {
    double mid = std::sqrt(lo * hi);
    (chi2_ratio_below(nu, mid) < p ? lo : hi) = mid;
  }
  return std::sqrt(lo * hi);
}

double normal_two_sided(double p) {
  // P(|Z| > z) = erfc(z / sqrt 2), falling in z.
  double lo = 0, hi = 40;
  for (int i = 0; i < 200; ++i) {
    double mid = (lo + hi) / 2;
    (std::erfc(mid / std::sqrt(2.0)) > p ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

long poisson_upper(double lambda, double alpha) {
  if (lambda <= 0) return 0;
  // P(N <= k) summed term by term in logs; the tail is 1 minus it.
  double term = std::exp(-lambda), below = term;
  long k = 0;
  while (1 - below > alpha && k < 100000000) {
    ++k;
    term *= lambda / double(k);
    below += term;
    if (term == 0 && below < 1 - alpha) {  // lambda too large for exp(-lambda): normal approximation
      return long(std::ceil(lambda + normal_two_sided(2 * alpha) * std::sqrt(lambda)));
    }
  }
  return k;
}
