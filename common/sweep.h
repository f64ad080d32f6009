// Swept tones and narrow bands of random: the sweep's law in time, shared
// by kestrune-gen (which follows it) and kestrune-verify (which tracks the
// history along it).
//
// A sweep runs between its first frequency f1 and its second f2, linearly
// (rate in Hz/s) or logarithmically (rate in octaves/min):
//   "up"       from f1 up to f2 (f1 < f2), then stays at f2;
//   "down"     from f1 down to f2 (f1 > f2), then stays at f2;
//   "up-down"  from f1 up to f2 and back, repeated for the whole history.
// A fixed frequency is a path with f1 = f2 and no sweep.
//
// The phase is the exact integral of the instantaneous frequency in closed
// form per leg: linear legs f = fa + s r t, phase fa t + s r t^2 / 2; log
// legs f = fa 2^(s k t) (k octaves/s), phase fa (2^(s k t) - 1) / (s k ln 2).
// An up-down path is periodic (up leg and down leg hold the same number of
// cycles), so the phase at t is frac(n C) plus the phase within the period,
// n whole periods of C cycles: the reduction stays exact however long the
// history, and there is no step in phase or frequency at a turnaround.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class sweep_law { none, linear, log };
enum class sweep_direction { up, down, up_down };

struct sweep_path {
  double f1 = 0, f2 = 0;      // Hz
  sweep_law law = sweep_law::none;
  double rate = 0;            // Hz/s (linear) or octaves/min (log)
  sweep_direction direction = sweep_direction::up;

  bool swept() const { return law != sweep_law::none && f1 != f2; }
  double low() const { return f1 < f2 ? f1 : f2; }
  double high() const { return f1 < f2 ? f2 : f1; }
  // Seconds of one leg from f1 to f2 (0 when fixed).
  double leg() const;
  // The instantaneous frequency (Hz) at t seconds.
  double freq(double t) const;
  // The phase at t in cycles, reduced to [0, 1).
  double cycles(double t) const;
  // The rate of change of the frequency (Hz/s) at t: 0 on a dwell.
  double slope(double t) const;
  // "log 16.34 to 18.06 Hz, 1 oct/min, up-down" or "fixed 100 Hz".
  std::string text() const;
};

// The frequency the amplitude of the displacement and velocity is taken
// from: the path's frequency with its corners (turnarounds, the start of a
// dwell) rounded over `blend` seconds (the law's piecewise-linear frequency,
// or log2 frequency, convolved with a box of that width), so that the
// displacement A / (2 pi F)^2 has a continuous first derivative and the
// velocity written is the exact integral of the acceleration across the
// corner. It differs from the path's frequency only within blend / 2 of a
// corner. value, first and second derivative in time.
struct smooth_freq {
  double f, df, d2f;  // Hz, Hz/s, Hz/s^2
};
smooth_freq smoothed_freq(const sweep_path& p, double t, double blend);
// The blend kestrune-gen uses: one period at the lowest frequency, at most a
// quarter of a leg.
double sweep_blend(const sweep_path& p);

// A tone along a path. Its peak amplitude (G) is amp, constant, or, as
// sine specifications write it, given against frequency: breakpoints
// (amp_f Hz, amp_a G peak) joined by straight lines on log-log axes, and
// limited at the low end by a displacement and a velocity, A <= disp_c f^2
// and A <= vel_c f (G at 1 Hz; 0: no limit). The profile's displacement
// (peak to peak) and velocity (peak) in its own units are kept in disp_pp
// and vel_peak; test_setup fills disp_c and vel_c from them.
struct swept_tone {
  sweep_path path;
  double amp = 0;
  std::vector<double> amp_f, amp_a;
  double disp_pp = 0, vel_peak = 0;
  double disp_c = 0, vel_c = 0;
  bool constant() const { return amp_f.empty() && disp_c == 0 && vel_c == 0; }
  // The specified peak at f (G): the breakpoints' (or amp) under the limits.
  double amplitude_at(double f) const;
  // Its least and largest over the path.
  double lowest_amplitude() const;
  double highest_amplitude() const;
  // The mean of A^2 / 2 along the sweep (a period of up-down; the leg of
  // a one-way sweep): the tone's share of the mean square.
  double mean_power() const;
  // "0.7 G" or "0.2 to 1.5 G (breakpoints, displacement 0.1, velocity 10)".
  std::string amplitude_text(double scale, const char* unit) const;
};

// ln A against u = ln f as a piecewise-linear function (the breakpoints
// and the limits are power laws), its corners rounded over `width` in u by
// a box average, so that the displacement's amplitude A / (2 pi F)^2 has
// a continuous slope through a corner as F sweeps over it: h, dh/du and
// d2h/du2 at u.
struct amplitude_law {
  double a0 = 0, b0 = 0;          // h = a0 + b0 u below the first corner
  std::vector<double> knot, turn;  // corners and the change of slope at each
  double width = 0.02;
  smooth_freq at(double u) const;  // (h, h', h'')
};
amplitude_law amplitude_law_of(const swept_tone& t);

// A narrow band of Gaussian random: `width` Hz wide, level `psd` (G^2/Hz)
// inside, its centre on the path.
struct narrow_band {
  sweep_path path;
  double width = 0, psd = 0;
};
