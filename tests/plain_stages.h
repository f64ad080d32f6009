// The steps that the fast stages replaced, as they were computed step by
// step, and the stages run with them: every call builds the Gaussian table,
// each draw scans it, the bit-reversed order takes nstages shuffles, every
// butterfly pass computes its own twiddles, every bin scans the grid and
// goes through its phase, and each line is formatted with kformat (printf's
// rules) and written by itself. The rest
// of each stage is the shipped code. The tests hold the fast stages to these,
// byte for byte.
#pragma once

namespace plain {

void gauss();
float noise_sample(int magnitude_draw, int sign_draw);
// The twiddles of the butterfly pass with blocks of 2 half entries.
void twiddles(int half, const float*& cos, const float*& sin);
void white();
void bitrev();
void ctfourier();
void fft();
void cbitrev();
void ictfourier();
void ifft();
void scalefft();
void integth();

}  // namespace plain
