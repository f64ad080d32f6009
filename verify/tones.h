// Sine tones of a sampled record: one joint least-squares fit of all tones
// and the mean, with the covariance of the fitted coefficients.
#pragma once

#include <cstddef>
#include <vector>

struct tone_fit {
  double mean = 0;             // the fitted constant
  std::vector<double> a, b;    // tone j ~ a[j] cos(w_j i) + b[j] sin(w_j i)
  std::vector<double> amp;     // peak amplitude hypot(a, b)
  // Inverse of the fit's normal matrix, (2K+1) x (2K+1) in the order
  // constant, cos 0, sin 0, cos 1, ...: the coefficients' covariance for
  // white noise of unit variance.
  std::vector<double> inverse;
  std::vector<double> gram;  // the normal matrix itself: sums of the basis functions' products
  // Mean square over the record of the tones with these coefficients (in
  // the order cos 0, sin 0, cos 1, ...): tones closer than the record can
  // separate beat, and their power is not the sum of A^2/2.
  double power_of(const std::vector<double>& coef) const;
  bool resolved = true;  // false when the normal matrix is singular (tones the record cannot separate)
};

// Fits a constant and a cosine and a sine at each frequency (Hz, distinct,
// strictly between 0 and the Nyquist frequency 1/(2 dt)) to x, sampled
// every dt seconds, jointly by least squares over the whole record, and
// subtracts the fit from x. The normal matrix is exact (sums of cosines over
// the uniform grid in closed form); the data enter in one pass. When the
// matrix is singular nothing is subtracted and resolved is false.
//
// With blocks, in the same pass: for each partition of the record into
// blocks[d].blocks equal blocks (samples past the last whole block left
// out), every tone's amplitude from the same joint fit over each block.
struct block_fit {
  size_t blocks = 0;        // given
  std::vector<double> amp;  // G peak: block b, tone k at b K + k (0 where the block cannot separate them)
};
// The sums run over fixed stretches of 2^20 samples, each stretch's sums
// added in order, spread over `threads` threads: the result is the same
// for any thread count.
tone_fit fit_and_remove_tones(std::vector<float>& x, double dt, const std::vector<double>& freq,
                              std::vector<block_fit>* blocks = nullptr, int threads = 1);
// The same fit of x[0 .. n), nothing subtracted.
tone_fit fit_tones(const float* x, size_t n, double dt, const std::vector<double>& freq,
                   std::vector<block_fit>* blocks = nullptr, int threads = 1);
// The fit's normal matrix and its inverse alone, for n samples: what the
// standard errors of a record of that length would be, before any data.
tone_fit tone_design(size_t n, double dt, const std::vector<double>& freq);

// Standard deviation of tone j's amplitude when the noise around it is
// white with variance sigma2 (delta method on the coefficients'
// covariance). For a coloured random part, sigma2 = S(f) fs / 2, the white
// noise with the same one-sided PSD S at the tone.
double amplitude_sd(const tone_fit& fit, size_t j, double sigma2);
// The same whatever the tone's phase: the largest standard deviation of any
// component of (a, b), from the covariance alone. What a record resolves
// is decided from this, never from one draw's phase.
double amplitude_sd_bound(const tone_fit& fit, size_t j, double sigma2);
