// The steps of the segment stages that a fast path replaced, each reached
// through a pointer, and the arithmetic those steps share. A run always uses
// the fast steps; the tests point these at step-by-step forms to hold the
// fast ones to them, byte for byte. (integth's line writer, called once a
// line, is a template parameter instead: output/integth_passes.h.)
#pragma once

#include "driver/state.h"

// white(): the gauss stage, then np noise samples into noise from the
// Gaussian table in the state, two draws of rand15 each, magnitude draw
// first, each sample added into sum and sumsq by add_sample as it is drawn.
struct white_steps {
  void (*gauss)();
  void (*draw_noise)(float& sum, float& sumsq);
};
extern white_steps white_with;

// One noise sample into the running sums of white's mean and deviation.
inline void add_sample(float x, float& sum, float& sumsq) {
  sum = float(double(sum) + double(x));
  sumsq = float(double(sumsq) + double(x) * double(x));
}

// The FFTs: cdata[0 .. m-1] into bit-reversed order (the forward transform
// moves the real parts only and sets the imaginary parts to 0), and the
// twiddles of the butterfly pass with blocks of 2 half entries: cos and sin
// of t two_pi / (2 half), t = 0 .. half-1, each rounded from double to float.
struct fft_steps {
  void (*reorder)(bool complex_parts);
  void (*twiddles)(int half, const float*& cos, const float*& sin);
};
extern fft_steps fft_with;

// The Gaussian table P(|X| < x) for x = 0.01 k, k = 1 .. 600, into x[k] and
// p[k]: a 1001-point rectangle sum over [-x, x] in a float accumulator.
void compute_gaussian_table(float* x, float* p);

// scalefft(): the PSD limit (G^2/Hz) beyond which a run ends; the PSD at f
// on the power-law segment j; and bin given magnitude mag at its own phase.
constexpr double psd_limit = 1000000.0;
double psd_on_segment(int j, double f);
void give_magnitude(cpx& bin, float mag);
