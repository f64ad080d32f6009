// The step-by-step forms of the steps the fast stages replaced, and the
// stages run with them in place of the fast ones.
#include "tests/plain_stages.h"

#include <cmath>
#include <cstring>

#include "driver/stage_steps.h"
#include "driver/state.h"
#include "output/integth_passes.h"
#include "platform/console.h"
#include "platform/format.h"
#include "synth/synth.h"

namespace plain {

namespace {

// Runs stage with one set of steps swapped for the plain ones.
template <class Steps>
void with(Steps& in_use, const Steps& replacement, void (*stage)()) {
  const Steps fast = in_use;
  in_use = replacement;
  stage();
  in_use = fast;
}

void draw_noise(float& sum, float& sumsq) {
  for (int i = 0; i < st.np; ++i) {
    const int r = rand15();
    st.noise[i] = noise_sample(r, rand15());
    add_sample(st.noise[i], sum, sumsq);
  }
}

// nstages even/odd shuffles, each through a copy.
cpx copy[sample_cap];
void shuffle(bool complex_parts) {
  int md2 = st.m / 2;
  for (int k = 1; k <= st.nstages; ++k) {
    std::memcpy(copy, st.cdata, sizeof(cpx) * size_t(st.m));
    for (int b = 0; b < st.m; b += 2 * md2) {
      for (int t = 0; t < md2; ++t) {
        cpx& lo = st.cdata[b + t];
        cpx& hi = st.cdata[b + md2 + t];
        lo.re = copy[b + 2 * t].re;
        hi.re = copy[b + 2 * t + 1].re;
        lo.im = complex_parts ? copy[b + 2 * t].im : 0;
        hi.im = complex_parts ? copy[b + 2 * t + 1].im : 0;
      }
    }
    md2 /= 2;
  }
}

float cos_row[sample_cap / 2], sin_row[sample_cap / 2];

const white_steps white_plain = {gauss, draw_noise};
const fft_steps fft_plain = {shuffle, twiddles};

// Each line formatted by kformat and written by itself.
struct kfprintf_lines {
  void line(int pass, int, double t, double v) {
    const std::string s = kformat("%14.7e %14.7e\n", t, v);
    (pass == 0 ? st.accel_file : pass == 1 ? st.vel_file : st.disp_file)->write(s.data(), s.size());
  }
  void pass_done(int) {}
};

}  // namespace

void gauss() {
  std::strcpy(st.gauss_name, "gauss.out");
  st.gauss_file = std::fopen(st.gauss_name, "w");
  compute_gaussian_table(st.gauss_x, st.gauss_p);
}

float noise_sample(int magnitude_draw, int sign_draw) {
  float u = float(double(magnitude_draw) / 32767.0);
  float x = 0;
  for (int k = 1; k <= gauss_cap - 1; ++k) {
    if (u >= st.gauss_p[k] && u <= st.gauss_p[k + 1]) {
      x = st.gauss_x[k];
      break;
    }
  }
  return sign_draw <= 16383 ? -x : x;
}

void twiddles(int half, const float*& cos, const float*& sin) {
  for (int t = 0; t < half; ++t) {
    double angle = double(t) * double(st.two_pi) / double(2 * half);
    cos_row[t] = float(std::cos(angle));
    sin_row[t] = float(std::sin(angle));
  }
  cos = cos_row;
  sin = sin_row;
}

void white() { with(white_with, white_plain, ::white); }
void bitrev() { with(fft_with, fft_plain, ::bitrev); }
void ctfourier() { with(fft_with, fft_plain, ::ctfourier); }
void fft() { with(fft_with, fft_plain, ::fft); }
void cbitrev() { with(fft_with, fft_plain, ::cbitrev); }
void ictfourier() { with(fft_with, fft_plain, ::ictfourier); }
void ifft() { with(fft_with, fft_plain, ::ifft); }
void integth() {
  kfprintf_lines out;
  integrate_and_write(out);
}

void scalefft() {
  kprintf("\n ig = %d \n", st.ig);
  if (st.ig <= 0) return;
  for (int k = 0; k < st.ig; ++k) {
    double spec = 0;
    for (int j = 0; j <= st.npsd - 2; ++j) {
      if (double(st.freq[j]) <= double(st.fbin[k]) && double(st.fbin[k]) < double(st.freq[j + 1])) {
        spec = psd_on_segment(j, st.fbin[k]);
        break;
      }
    }
    if (std::fabs(spec) > psd_limit) fatal("\n spec = %12.4g \n", spec);
    give_magnitude(st.cdata[k], float(std::sqrt(spec * double(st.df))));
  }
}

}  // namespace plain
