// The statistics of a Welch PSD of a right Gaussian history: each line's
// expected value (the specification seen through the window), the degrees
// of freedom of a mean of lines, the fractional-octave bands the PSD is
// judged in, and the limits a band's level must keep.
#pragma once

#include <vector>

#include "common/spec_loader.h"

// Expected value of each Welch line k = 0 .. frame/2 (Hann window, spacing
// fs/frame) for a Gaussian process whose one-sided PSD is the log-log
// interpolation of the specification inside its band and zero outside:
//   E[P(f_k)] = integral S(f) |W(f - f_k)|^2 df / integral |W|^2 df,
// with |W(v)|^2 the Hann window's power response v lines from its centre,
// (sinc(v) / (1 - v^2))^2 / 4, over +-8 lines (beyond, it lies 80 dB down).
// A line on the edge of a flat band reads half; a peak narrower than a few
// lines reads lower and wider. S is sampled once at 1/32 of a line.
std::vector<double> expected_lines(const specification& spec, double fs, long frame);

// Degrees of freedom of each Welch line of the same process, for K frames
// whose line has nu degrees of freedom where the spectrum is smooth. Where
// S changes across the window (a band's edge, a narrow peak) the power a
// line sees comes from a narrower slice of the spectrum and so changes more
// slowly from frame to frame: frames m apart (m/2 frames in time) share
//   C(m) = integral S(f) |W(f - f_k)|^2 exp(i pi m (f - f_k)/df) df,
// the variance of the mean of K frames is (K + 2 sum (K - m) |C(m)/C(0)|^2)
// C(0)^2 / K^2, and the line's degrees of freedom are nu times the ratio of
// that spread for a flat spectrum to its own (at most nu). A line just
// outside a sharp edge of a 20 Hz band at 2 Hz lines and 15 frames has
// about 7 where the band's middle has 28 (checked by simulation).
std::vector<double> line_dof(const specification& spec, double fs, long frame, long averages, double nu);

// Degrees of freedom of the mean of the ratios P/E over the given lines
// (ascending line numbers) when one line has nu: the powers of lines d apart
// correlate by c_1 = 4/9 and c_2 = 1/36 (Hann at 50 % overlap), so
//   var(mean) = (2/nu) (M + 2 sum over pairs of c_d) / M^2,  nu_M = 2 / var.
double mean_dof(double nu, const std::vector<long>& lines);
// The same where each line has its own degrees of freedom dof[k] (line_dof:
// fewer on a band's edge): line k's ratio has the standard deviation
// s_k = sqrt(2 / dof[k]), so var(mean) = sum over i, j of c_|i-j| s_i s_j
// / M^2 (c_0 = 1). Equal dof give the figure above.
double mean_dof(const std::vector<double>& dof, const std::vector<long>& lines);

// A band to judge the level in.
struct octave_band {
  double lo = 0, hi = 0;  // Hz, both ends included
  int per_octave = 1;     // 1: octave; 3: third; 0: the whole band (narrower than an octave)
};
// Octave bands sliding by a third and 1/3-octave bands over lo .. top,
// counted from lo (so that the specification's own octaves are bands);
// where lo .. top is not a whole number of thirds, one more band of each
// ends at top. When lo .. top is narrower than an octave, the whole band
// stands in for the octave bands (and the thirds inside it stay).
std::vector<octave_band> octave_bands(double lo, double top);

// The ratio limits of a band whose mean ratio has nu degrees of freedom,
// given the tolerance as ratios [lo_ratio, hi_ratio] and the band's share
// alpha: a right history anywhere inside the tolerance falls below low or
// above high with probability at most alpha. A level at the tolerance's
// lower edge can fall below low, hardly above high: each side takes
// 0.9 alpha when what the far side adds for a level anywhere between
// (bounded by either side's chance at the tolerance's geometric centre)
// is at most 0.1 alpha; else each side takes alpha/2.
void band_limits(double nu, double lo_ratio, double hi_ratio, double alpha, double& low, double& high);

// The same for a normal estimate with standard error sd and a tolerance
// of +-tol about its specified value: the z with which to fail beyond
// tol + z sd.
double interval_z(double tol, double sd, double alpha);
