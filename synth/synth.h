// Segment synthesis: white noise, the two FFTs, spectrum shaping, scaling
// and the sine tones. Each stage works on the working state.
#pragma once

#include "synth/rand15.h"

// Gaussian table P(|X| < x) for x = 0.01 .. 6.00 into gauss_x[1 .. 600] and
// gauss_p[1 .. 600] (computed once, copied on every call); recreates
// "gauss.out" empty and leaves it open in gauss_file.
void gauss();

// np = ns, at most 65536, Gaussian samples of zero mean and unit deviation
// into noise, from 2 np draws of rand15; np <= 2 leaves noise unchanged.
void white();

// One noise sample from its two draws: the magnitude is the lower abscissa
// of the first interval of the Gaussian table in the state that holds
// u = draw/32767 (0 when none does), looked up per draw; negated for a sign
// draw of 16383 or less. Requires 0 <= draws <= 32767.
float noise_sample(int magnitude_draw, int sign_draw);

// Forward FFT: bin k = (1/m) sum x[n] e^(-2 pi i k n / m), in cdata[0 .. m-1];
// bin k at frequency fbin[k] = k df. The noise is the input, zero-padded from
// np to m. Both transforms require m = 2^nstages (at most 65536), as fftsize
// sets them.
void fft();
void bitrev();     // real parts of cdata into bit-reversed order, imaginary parts 0
void ctfourier();  // butterfly passes, scaling by 1/m, fbin and ig = m

// Keeps every bin's phase and gives it the magnitude sqrt(PSD(f) df), with
// PSD(f) from the power-law segment of the fine grid that holds f (0 outside
// the band). A PSD above 1e6 G^2/Hz ends the run. Requires npsd <= 2500.
void scalefft();

// Inverse FFT without scaling: x[n] = sum X[k] e^(+2 pi i k n / m), where the
// upper half of X is the conjugate mirror of the lower half.
void ifft();
void mirror();      // cdata[ns - k] = conj(cdata[k]) for k = 1 .. ns/2 - 1
void cbitrev();     // cdata[0 .. m-1] into bit-reversed order
void ictfourier();  // butterfly passes with the +sin twiddles, no scaling

// The rms of cdata[0 .. nt-1].re made equal to grms (grmsout, ratio); a
// segment of zero rms ends the run. Requires nt <= m.
void scaleth();
// Adds the tones to cdata[0 .. nt-1].re, continuous from segment to segment
// through tsine. Requires nt <= m.
void addsine();
