// The forward and inverse FFT stages: radix-2 decimation in time on
// cdata[0 .. m-1].
//
// Forward: bin k = (1/m) sum_n x[n] e^(-2 pi i k n / m), bin k at k df Hz.
// Inverse: x[n] = sum_k X[k] e^(+2 pi i k n / m), no scaling, after the
// upper half of X is rebuilt as the conjugate mirror of the lower half.
//
// The twiddles depend on two_pi alone and are made once; the bit-reversed
// order is one permutation instead of nstages even/odd shuffles.
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "driver/stage_steps.h"
#include "driver/state.h"
#include "platform/console.h"
#include "synth/run_tables.h"
#include "synth/synth.h"

namespace {

constexpr int twiddle_cap = sample_cap / 2;  // the largest stage's half block

// Twiddles of every stage: the stage of block size c = 2 half has
// cos(angle) and sin(angle), angle = t two_pi / c in double, rounded to
// float, at [half + t] for t = 0 .. half-1.
struct twiddle_table {
  table_key key{"twiddles"};
  float cos[sample_cap], sin[sample_cap];
};
twiddle_table tw;

void twiddles_from_table(int half, const float*& cos, const float*& sin) {
  if (tw.key.stale({input_of(st.two_pi)})) {
    for (int h = 2; h <= twiddle_cap; h *= 2) {
      const int c = 2 * h;
      for (int t = 0; t < h; ++t) {
        double angle = double(t) * double(st.two_pi) / double(c);
        tw.cos[h + t] = float(std::cos(angle));
        tw.sin[h + t] = float(std::sin(angle));
      }
    }
  }
  cos = tw.cos + half;
  sin = tw.sin + half;
}

// reversed[p]: p with its 16 bits reversed. For nstages bits, shift right
// by 16 - nstages.
struct reversal_table {
  uint16_t reversed[sample_cap];
  reversal_table() {
    for (int p = 0; p < sample_cap; ++p) {
      int r = 0;
      for (int b = 0; b < 16; ++b) r |= (p >> b & 1) << (15 - b);
      reversed[p] = uint16_t(r);
    }
  }
};
const reversal_table reversal;

// Entry p takes the entry whose nstages low bits reverse p.
void reorder_by_table(bool complex_parts) {
  const int m = st.m, drop = 16 - st.nstages;
  cpx* x = st.cdata;
  for (int p = 0; p < m; ++p) {
    const int q = reversal.reversed[p] >> drop;
    if (p < q) {
      if (complex_parts) {
        cpx tmp = x[p];
        x[p] = x[q];
        x[q] = tmp;
      } else {
        float tmp = x[p].re;
        x[p].re = x[q].re;
        x[q].re = tmp;
      }
    }
  }
  if (!complex_parts)
    for (int p = 0; p < m; ++p) x[p].im = 0;
}

// The frame every transform requires: m = 2^nstages, 1 <= m <= 65536.
[[maybe_unused]] bool valid_frame() {
  return st.nstages >= 0 && st.nstages <= 16 && st.m == (int32_t(1) << st.nstages);
}

// The butterfly passes; forward takes the twiddle -sin, the inverse +sin.
// tr and ti are formed from exact double products and rounded once.
template <bool forward>
void passes() {
  assert(valid_frame());
  cpx* x = st.cdata;
  for (int i = 0; i <= st.m - 2; i += 2) {
    cpx a = x[i], b = x[i + 1];
    x[i].re = float(double(a.re) + double(b.re));
    x[i].im = float(double(a.im) + double(b.im));
    x[i + 1].re = float(double(a.re) - double(b.re));
    x[i + 1].im = float(double(a.im) - double(b.im));
  }
  for (int k = 2; k <= st.nstages; ++k) {
    const int c = 1 << k, half = c / 2;
    const float* wr;
    const float* ws;
    fft_with.twiddles(half, wr, ws);
    for (int d = 0; d < st.m; d += c) {
      cpx* lo = x + d;
      cpx* hi = x + d + half;
      for (int t = 0; t < half; ++t) {
        const double w_re = wr[t], w_im = forward ? -double(ws[t]) : double(ws[t]);
        const cpx u = lo[t], v = hi[t];
        float tr = float(double(v.re) * w_re - double(v.im) * w_im);
        float ti = float(double(v.re) * w_im + double(v.im) * w_re);
        lo[t].re = float(double(u.re) + double(tr));
        lo[t].im = float(double(u.im) + double(ti));
        hi[t].re = float(double(u.re) - double(tr));
        hi[t].im = float(double(u.im) - double(ti));
      }
    }
  }
}

}  // namespace

fft_steps fft_with = {reorder_by_table, twiddles_from_table};

void bitrev() {
  kprintf("\n m=%d nm1= %d  md2=%d  ns=%d ", st.m, st.nstages, st.m / 2, st.ns);
  if (st.nstages < 1) return;
  assert(valid_frame());
  fft_with.reorder(false);
}

void ctfourier() {
  kprintf("\n m= %d  nstages= %d \n\n", st.m, st.nstages);
  passes<true>();
  const float scale = float(st.m);
  for (int i = 0; i < st.m; ++i) {
    st.cdata[i].re = float(double(st.cdata[i].re) / double(scale));
    st.cdata[i].im = float(double(st.cdata[i].im) / double(scale));
    st.fbin[i] = float(double(i) * double(st.df));
  }
  st.ig = st.m;
}

void fft() {
  std::memset(st.cdata, 0, sizeof st.cdata);
  for (int i = 0; i < st.np; ++i) st.cdata[i].re = st.noise[i];
  kprintf("\n bitrev ");
  bitrev();
  kprintf("\n begin ctm");
  kprintf("\n ctfourier ");
  ctfourier();
}

void mirror() {
  for (int k = 1; k <= st.ns / 2 - 1; ++k) {
    st.cdata[st.ns - k].re = st.cdata[k].re;
    st.cdata[st.ns - k].im = -st.cdata[k].im;
  }
}

void cbitrev() {
  if (st.nstages < 1) return;
  assert(valid_frame());
  fft_with.reorder(true);
}

void ictfourier() { passes<false>(); }

void ifft() {
  mirror();
  cbitrev();
  ictfourier();
}
