// Velocity or displacement against the acceleration, band by band: is the
// quantity one or two integrations of the acceleration in every 1/3 octave?
#pragma once

#include <vector>

struct motion_band {
  double centre = 0;     // Hz, 10^(n/10): the base-10 1/3-octave series
  double lo = 0, hi = 0; // Hz, the lines compared lie in [lo, hi)
  int lines = 0;         // lines compared
  double dof = 0;        // equivalent degrees of freedom of the band, 2 n_d
  double gain = 0;       // Re R: the measured response over the expected one, along its phase
  double phase = 0;      // degrees, arg R (0 for a right quantity)
  double coherence = 0;  // gamma^2 of the band, 0 .. 1
  double sd = 0;         // standard error of the gain
  double low = 0, high = 0;  // the gain passes within [low, high]
  bool pass = true;
};

struct motion_band_check {
  int integrations = 1;     // 1 for velocity, 2 for displacement
  double tolerance_db = 1;  // dB, half-width around one on the gain
  double false_alarm = 0;   // share of the budget: a right quantity fails with at most this probability
  double z = 0;             // standard errors added beyond the tolerance
  std::vector<motion_band> bands;
  int failed = 0;  // bands that do not pass
  bool pass = true;
};

struct motion_band_options {
  double lo = 0, hi = 0;            // Hz: lines compared lie in [lo, hi]
  std::vector<double> skip;         // Hz: tones, whose lines are left out
  double skip_hz = 0;               // Hz: how far from each tone lines are left out
  double tolerance_db = 1;          // dB
  double false_alarm = 1e-4;        // the check's share of the budget, 0 < p < 1
  // Per Welch line k = 0 .. frame/2: what an exact integral reads there as
  // G_ay / (H G_aa), the window smearing H over its main lobe (below 1 where
  // S falls away below the line, as at the lowest breakpoint: -1.1 dB for
  // the displacement with 4 Hz lines at 20 Hz). Empty for 1 everywhere.
  std::vector<double> expected;
};

// The `expected` above for a right history of the specification given as
// log-log breakpoints (freq, psd), integrated `integrations` times:
//   r_k = integral S(f) (f_k / f)^q |W(f - f_k)|^2 df / integral S(f) |W(f - f_k)|^2 df,
// both integrals through the Hann window as expected_lines() takes them.
std::vector<double> smeared_integration(const std::vector<double>& freq, const std::vector<double>& psd,
                                        int integrations, double fs, long frame);

// Judges y (velocity or displacement, integrations 1 or 2, in the units
// whose acceleration of gravity is g per G) against accel (G), both sampled
// at fs and of equal length, through Welch's cross-spectrum with frames of
// `frame` samples (Hann, half overlap, as welch()).
//
// Per band: R = sum_k G_ay(k) / H(f_k) over sum_k G_aa(k), H the response
// of exact integration (g / (j 2 pi f), or g / (j 2 pi f)^2), i.e. the
// band's frequency-response estimate H1 = G_ay / G_aa normalised by what
// it should be and divided by what a right quantity reads through the
// window, R_0 = sum_k r_k G_aa(k) / sum_k G_aa(k) (r_k: opt.expected), with
// the coherence gamma^2 = |sum G_ay / H|^2 / (sum G_aa
// sum G_yy / |H|^2). Its standard error (Bendat & Piersol, frequency
// response estimates: sigma[|H|] / |H| = sqrt(1 - gamma^2) / (|gamma|
// sqrt(2 n_d)), and the phase's sigma the same in radians) is, for the
// component along the expected phase, sd = sqrt((1 - gamma^2) G_yy /
// (|H|^2 G_aa) / (2 n_d)), with 2 n_d the band's degrees of freedom
// (Welch's per line, combined over the band's correlated lines). A band
// fails when Re R lies outside [10^(-tol/20) - z sd, 10^(tol/20) + z sd],
// z the two-sided normal quantile of false_alarm / bands: a right quantity
// anywhere inside the tolerance fails no band with probability above
// false_alarm (Bonferroni over the bands).
//
// Requires frame <= accel.size() == y.size(). Bands without a line are
// left out.
motion_band_check check_motion_bands(const std::vector<float>& accel, const std::vector<float>& y,
                                     int integrations, double g, double fs, long frame,
                                     const motion_band_options& opt);
// The same from the spectra already made: cross_spectrum(accel, y) and
// welch(y) of the same frame.
struct welch_cross;
struct welch_psd;
motion_band_check check_motion_bands(const welch_cross& cross, const welch_psd& yy, int integrations, double g,
                                     const motion_band_options& opt);
