// The Hermite model of a symmetric non-Gaussian amplitude law (Winterstein
// 1988, "Nonlinear vibration models for extremes and fatigue", J. Eng.
// Mech. 114(10)): x = u + h (u^3 - 3u), u standard normal, h >= 0. It is
// monotonic for h < 1/3 and its kurtosis rises from 3 (h = 0) to 10395/225
// = 46.2 (h = 1/3). kestrune-gen draws its kurtosis targets from it and
// kestrune-verify takes its tails for the prediction error of a process of
// declared kurtosis.
#pragma once

#include <cmath>

// The model's value at u.
inline double hermite_value(double u, double h) { return u + h * (u * u * u - 3 * u); }

// The kurtosis of x, exact: x = a u + h u^3 with a = 1 - 3h, and
// E u^(2j) = (2j - 1)!!, so E x^2 = a^2 + 6ah + 15h^2 and
// E x^4 = 3a^4 + 60a^3 h + 630a^2 h^2 + 3780a h^3 + 10395h^4.
inline double hermite_kurtosis(double h) {
  const double a = 1 - 3 * h;
  const double m2 = a * a + 6 * a * h + 15 * h * h;
  const double m4 = 3 * a * a * a * a + 60 * a * a * a * h + 630 * a * a * h * h + 3780 * a * h * h * h +
                    10395 * h * h * h * h;
  return m4 / (m2 * m2);
}

// The h in [0, 1/3) whose kurtosis is k (bisection; the kurtosis rises
// with h); 0 for k <= 3, and nearly 1/3 for k beyond 46.
inline double hermite_h(double k) {
  if (!(k > 3)) return 0;
  double lo = 0, hi = 1.0 / 3;
  for (int i = 0; i < 200 && hi - lo > 1e-15; ++i) {
    const double mid = 0.5 * (lo + hi);
    (hermite_kurtosis(mid) < k ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}
