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

double swept_tone::amplitude_at(double f) const {
  double a = amp;
  if (!amp_f.empty()) {
    if (f <= amp_f.front()) a = amp_a.front();
    else if (f >= amp_f.back()) a = amp_a.back();
    else {
      size_t j = 1;
      while (amp_f[j] < f) ++j;
      const double x = std::log(f / amp_f[j - 1]) / std::log(amp_f[j] / amp_f[j - 1]);
      a = amp_a[j - 1] * std::pow(amp_a[j] / amp_a[j - 1], x);
    }
  }
  if (disp_c > 0) a = std::min(a, disp_c * f * f);
  if (vel_c > 0) a = std::min(a, vel_c * f);
  return a;
}

double swept_tone::lowest_amplitude() const {
  double a = INFINITY;
  for (int i = 0; i <= 256; ++i) a = std::min(a, amplitude_at(path.low() * std::pow(path.high() / path.low(), i / 256.0)));
  for (double f : amp_f)
    if (f >= path.low() && f <= path.high()) a = std::min(a, amplitude_at(f));
  return a;
}

double swept_tone::highest_amplitude() const {
  double a = 0;
  for (int i = 0; i <= 256; ++i) a = std::max(a, amplitude_at(path.low() * std::pow(path.high() / path.low(), i / 256.0)));
  for (double f : amp_f)
    if (f >= path.low() && f <= path.high()) a = std::max(a, amplitude_at(f));
  return a;
}

amplitude_law amplitude_law_of(const swept_tone& t) {
  amplitude_law law;
  if (t.constant()) {
    law.a0 = std::log(t.amp);
    return law;
  }
  // The lines in u = ln f whose lower envelope is h: the breakpoints'
  // pieces (each over its own range, held flat beyond the ends) and the two
  // limits. Candidate corners: the breakpoints and every crossing; between
  // two candidates one line is lowest, found at their middle.
  struct line {
    double a, b, lo, hi;  // a + b u over [lo, hi]
  };
  std::vector<line> lines;
  const double big = 1e300;
  if (t.amp_f.empty()) {
    lines.push_back({std::log(t.amp), 0, -big, big});
  } else {
    const std::vector<double>& f = t.amp_f;
    const std::vector<double>& a = t.amp_a;
    lines.push_back({std::log(a.front()), 0, -big, std::log(f.front())});
    for (size_t j = 0; j + 1 < f.size(); ++j) {
      const double b = std::log(a[j + 1] / a[j]) / std::log(f[j + 1] / f[j]);
      lines.push_back({std::log(a[j]) - b * std::log(f[j]), b, std::log(f[j]), std::log(f[j + 1])});
    }
    lines.push_back({std::log(a.back()), 0, std::log(f.back()), big});
  }
  if (t.disp_c > 0) lines.push_back({std::log(t.disp_c), 2, -big, big});
  if (t.vel_c > 0) lines.push_back({std::log(t.vel_c), 1, -big, big});
  // The range that matters: the sweep's, widened by the rounding.
  const double lo = std::log(t.path.low()) - 1, hi = std::log(t.path.high()) + 1;
  std::vector<double> cand{lo, hi};
  for (const line& l : lines) {
    if (l.lo > lo && l.lo < hi) cand.push_back(l.lo);
    for (const line& m : lines)
      if (m.b != l.b) {
        const double u = (m.a - l.a) / (l.b - m.b);
        if (u > lo && u < hi) cand.push_back(u);
      }
  }
  std::sort(cand.begin(), cand.end());
  auto lowest = [&](double u) {
    const line* best = nullptr;
    double v = INFINITY;
    for (const line& l : lines)
      if (u >= l.lo && u <= l.hi && l.a + l.b * u < v) {
        v = l.a + l.b * u;
        best = &l;
      }
    return *best;
  };
  line first = lowest((cand[0] + cand[1]) / 2);
  law.a0 = first.a;
  law.b0 = first.b;
  double slope = first.b;
  for (size_t i = 1; i + 1 < cand.size(); ++i) {
    if (!(cand[i + 1] > cand[i])) continue;
    const line l = lowest((cand[i] + cand[i + 1]) / 2);
    if (l.b != slope) {
      law.knot.push_back(cand[i]);
      law.turn.push_back(l.b - slope);
      slope = l.b;
    }
  }
  return law;
}

smooth_freq amplitude_law::at(double u) const {
  double h = a0 + b0 * u, h1 = b0, h2 = 0;
  const double half = width / 2;
  for (size_t j = 0; j < knot.size(); ++j) {
    const double x = u - knot[j], ramp = std::max(0.0, x);
    h += turn[j] * ramp;
    h1 += turn[j] * (x >= 0 ? 1 : 0);
    if (std::fabs(x) < half) {
      h += turn[j] * ((x + half) * (x + half) / (2 * width) - ramp);
      h1 += turn[j] * ((x + half) / width - (x >= 0 ? 1 : 0));
      h2 += turn[j] / width;
    }
  }
  return {h, h1, h2};
}

double swept_tone::mean_power() const {
  if (constant()) return amp * amp / 2;
  const double span = path.direction == sweep_direction::up_down ? 2 * path.leg() : path.leg();
  double sum = 0;
  for (int i = 0; i < 512; ++i) {
    const double a = amplitude_at(path.freq(span * (i + 0.5) / 512));
    sum += a * a / 2;
  }
  return sum / 512;
}

std::string swept_tone::amplitude_text(double scale, const char* unit) const {
  char buf[240];
  if (constant()) {
    std::snprintf(buf, sizeof buf, "%.6g %s", amp * scale, unit);
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%.6g to %.6g %s (%s%s%s)", lowest_amplitude() * scale, highest_amplitude() * scale,
                unit, amp_f.empty() ? "constant" : "breakpoints", disp_pp > 0 ? ", a displacement limit" : "",
                vel_peak > 0 ? ", a velocity limit" : "");
  return buf;
}
