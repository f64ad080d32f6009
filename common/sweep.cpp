// The sweep's law: frequency, exact phase, and the smoothed frequency of
// the displacement's amplitude.
#include "common/sweep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

const double ln2 = std::log(2.0);

double frac(double x) { return x - std::floor(x); }

// The law's coordinate: Hz (linear) or octaves (log), and back.
double coord(const sweep_path& p, double f) { return p.law == sweep_law::log ? std::log2(f) : f; }

// |dg/dt| on a leg: Hz/s or octaves/s.
double speed(const sweep_path& p) { return p.law == sweep_law::log ? p.rate / 60 : p.rate; }

// Cycles of a leg from fa with signed slope sm (coordinate per s), tau s in.
double leg_cycles(const sweep_path& p, double fa, double sm, double tau) {
  if (p.law == sweep_law::log) {
    const double c = sm * ln2;
    return fa * std::expm1(c * tau) / c;
  }
  return fa * tau + 0.5 * sm * tau * tau;
}

// Signed slope of leg i (from 0): away from f1 on even legs, back on odd.
double leg_slope(const sweep_path& p, long i) {
  const double s = p.f2 > p.f1 ? 1 : -1;
  return (i % 2 == 0 ? s : -s) * speed(p);
}

}  // namespace

double sweep_path::leg() const {
  if (!swept()) return 0;
  return std::fabs(coord(*this, f2) - coord(*this, f1)) / speed(*this);
}

double sweep_path::freq(double t) const {
  if (!swept()) return f1;
  const double L = leg();
  double tau = t;
  long i = 0;
  if (direction == sweep_direction::up_down) {
    const double n = std::floor(t / (2 * L));
    tau = t - n * 2 * L;
    if (tau >= L) {
      tau -= L;
      i = 1;
    }
  } else if (t >= L) {
    return f2;
  }
  const double fa = i == 0 ? f1 : f2, sm = leg_slope(*this, i);
  if (law == sweep_law::log) return fa * std::exp2(sm * tau);
  return fa + sm * tau;
}

double sweep_path::slope(double t) const {
  if (!swept()) return 0;
  const double L = leg();
  long i = 0;
  if (direction == sweep_direction::up_down) {
    const double n = std::floor(t / (2 * L));
    i = t - n * 2 * L >= L ? 1 : 0;
  } else if (t >= L) {
    return 0;
  }
  const double sm = leg_slope(*this, i);
  return law == sweep_law::log ? sm * ln2 * freq(t) : sm;
}

double sweep_path::cycles(double t) const {
  if (!swept()) return frac(f1 * t);
  const double L = leg();
  const double C = leg_cycles(*this, f1, leg_slope(*this, 0), L);  // the same both ways
  if (direction == sweep_direction::up_down) {
    const double n = std::floor(t / (2 * L));
    double tau = t - n * 2 * L;
    // n whole periods of 2C cycles: frac(n frac(2C)), exact to n ulp.
    double base = frac(n * frac(2 * C));
    if (tau >= L) {
      tau -= L;
      base += frac(C) + leg_cycles(*this, f2, leg_slope(*this, 1), tau);
    } else {
      base += leg_cycles(*this, f1, leg_slope(*this, 0), tau);
    }
    return frac(base);
  }
  if (t < L) return frac(leg_cycles(*this, f1, leg_slope(*this, 0), t));
  return frac(frac(C) + f2 * (t - L));
}

std::string sweep_path::text() const {
  char buf[200];
  if (!swept()) {
    std::snprintf(buf, sizeof buf, "fixed %.10g Hz", f1);
    return buf;
  }
  const char* dir = direction == sweep_direction::up ? "up" : direction == sweep_direction::down ? "down" : "up-down";
  std::snprintf(buf, sizeof buf, "%s %.10g to %.10g Hz, %.6g %s, %s (a leg of %.6g s)",
                law == sweep_law::log ? "log" : "linear", f1, f2, rate, law == sweep_law::log ? "oct/min" : "Hz/s",
                dir, leg());
  return buf;
}

double sweep_blend(const sweep_path& p) {
  if (!p.swept()) return 0;
  return std::min(1 / p.low(), p.leg() / 4);
}

smooth_freq smoothed_freq(const sweep_path& p, double t, double blend) {
  const double f = p.freq(t);
  if (!p.swept()) return {f, 0, 0};
  const double L = p.leg();
  double g = coord(p, f);
  // The slope here, and the nearest corner with its change of slope.
  double m, dm = 0, x = 0;
  if (p.direction == sweep_direction::up_down) {
    const double n = std::floor(t / L);
    m = leg_slope(p, long(n) % 2);
    const double j = std::round(t / L);
    if (j >= 1) {
      x = t - j * L;
      dm = leg_slope(p, long(j) % 2) - leg_slope(p, long(j - 1) % 2);
    }
  } else {
    m = t < L ? leg_slope(p, 0) : 0;
    x = t - L;
    dm = -leg_slope(p, 0);
  }
  double g1 = m, g2 = 0;
  const double h = blend / 2;
  if (dm != 0 && blend > 0 && std::fabs(x) < h) {
    // The ramp max(0, x) replaced by its box average (x + h)^2 / (2 blend).
    const double q = (x + h) * (x + h) / (2 * blend), ramp = std::max(0.0, x);
    g += dm * (q - ramp);
    g1 += dm * ((x + h) / blend - (x >= 0 ? 1 : 0));  // the slope m is the new leg's from x = 0
    g2 = dm / blend;
  }
  if (p.law == sweep_law::log) {
    const double F = std::exp2(g);
    return {F, ln2 * g1 * F, F * (ln2 * ln2 * g1 * g1 + ln2 * g2)};
  }
  return {g, g1, g2};
}
