// What a shaker must deliver to play a history: its peak velocity and its
// stroke, from the acceleration itself integrated twice.
#pragma once

#include <cstddef>
#include <vector>

struct history_motion {
  double velocity_peak = 0;  // velocity unit: the largest |v|
  double stroke = 0;         // displacement unit: peak-to-peak displacement
  double lowest_hz = 0;      // Hz: the lowest line integrated, 1 / T for a record of T seconds
  size_t fft_size = 0;       // samples transformed: the record padded with zeros to 2^a 3^b 5^c 7^d
};

// A constant and sinusoids added to the acceleration before it is
// integrated: sample i gets mean + sum_k a_k cos(w_k i) + b_k sin(w_k i),
// w_k = 2 pi freq_k / fs (the tones a fit removed, put back).
struct added_tones {
  double mean = 0;
  std::vector<double> freq, a, b;  // Hz, and the cosine's and sine's amplitudes
};

// Integrates the acceleration accel (G, sampled at fs; with added put
// back) to velocity and
// displacement over everything the record holds, below and above any
// specified band, with g the velocity unit per second per G (386 or
// 9.80665).
//
// Method: the record, its mean a_m removed and padded with zeros to a size
// FFTW transforms fast, through one real FFT (FFTW, r2c, unscaled; line k at
// k fs / size); every line but the mean (line 0) and the Nyquist line
// divided by j 2 pi f; the inverse FFT scaled by 1 / size; then the same
// again for the displacement. A sequence of zero mean integrated so is its
// running integral plus a constant, exactly, however its ends meet; the
// padding changes nothing but the constant. The lowest lines are where
// this could go wrong: the mean, which the division must leave out, is the
// slope of a sawtooth by which the periodic integral differs from the true
// one, and that sawtooth's lines, falling only as 1 / f, integrate once
// more into a parabola inches high on a right history of hundredths. So
// the mean's own integral, the ramp g a_m t, is added back in the time
// domain: the velocity is the running integral of the whole record, its
// constant (the initial velocity) giving it zero mean; the displacement is
// the running integral of that, less its least-squares straight line (the
// initial displacement and velocity that keep the table centred, as a
// controller would). Nothing else is left out: content below and above
// any band, and a slow component of a few cycles over the record, all
// count, since their stroke is real.
//
// The FFT also integrates the jumps from the last sample to the padding
// and from the padding to the first: within a few samples of the ends the velocity rings by up to
// g |a(T) - a(0)| / (2 pi fs) (0.1 inch/sec for a jump of 20 G at 20 kHz),
// a small share of any real peak.
//
// Memory: one buffer of size + 2 doubles, 8 to 11 bytes a sample. Requires accel.size() >= 2 and fs > 0.
history_motion motion_from_accel(const std::vector<float>& accel, double fs, double g,
                                 const added_tones& added = {});
