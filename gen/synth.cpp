// Synthesis of kestrune-gen's histories: bin powers from the exact log-log
// integral, overlap-add of sine-windowed frames, analytic tones, ramp.
#include "gen/synth.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "common/loglog.h"

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;
// Tones are re-anchored on their exact phase every this many samples and
// advanced by rotation in between (an error of a few ulp at most).
constexpr size_t tone_anchor = 1024;

// Area of the PSD over bin k of spacing df: [(k - 1/2) df, (k + 1/2) df].
double bin_area(const specification& spec, size_t k, double df) {
  return loglog_area(spec.freq, spec.psd, (double(k) - 0.5) * df, (double(k) + 0.5) * df);
}

}  // namespace

__extension__ typedef unsigned __int128 u128;

double cycle_fraction(uint64_t n, double r) {
  // r = M 2^-p with an integer M < 2^53; n M < 2^117 is exact in 128 bits
  // and its remainder modulo 2^p is the fraction's exact numerator.
  if (!(r > 0)) return 0;
  int e = 0;
  double m = std::frexp(r, &e);
  uint64_t M = uint64_t(std::ldexp(m, 53));
  int p = 53 - e;
  u128 prod = u128(n) * M;
  if (p <= 0) return 0;  // r a whole number of cycles per sample
  if (p < 128) prod &= (u128(1) << p) - 1;
  double hi = double(uint64_t(prod >> 64)), lo = double(uint64_t(prod));
  return std::ldexp(hi, 64 - p) + std::ldexp(lo, -p);
}

double needed_resolution(const specification& spec) {
  double narrowest = spec.band_high();
  for (size_t j = 0; j + 1 < spec.freq.size(); ++j) {
    double w = spec.freq[j + 1] - spec.freq[j];
    if (w > 0) narrowest = std::min(narrowest, w);
  }
  return std::min(narrowest / 8, spec.band_low() / 32);
}

size_t frame_for(double rate, double df, size_t limit) {
  size_t n = min_frame;
  while (rate / double(n) > df) {
    if (n >= limit) return 0;
    n *= 2;
  }
  return n;
}

history_bounds bound_history(const gen_setup& s) {
  // Each sample is the sum of two windowed frames (window <= 1), each frame
  // 2 Re sum_k Y_k e^(...), |Y_k| <= sqrt(2) sigma_k gaussian_bound.
  const double df = s.rate / double(s.frame);
  const double per_sigma = 2 * 2 * std::sqrt(2.0) * gaussian_bound;
  history_bounds b;
  for (size_t k = 1; k < s.frame / 2; ++k) {
    double area = bin_area(s.spec, k, df);
    if (!(area > 0)) continue;
    double sigma = std::sqrt(area) / 2, w = two_pi * double(k) * df;
    b.accel += per_sigma * sigma * s.accel_scale;
    b.vel += per_sigma * sigma * s.integ_scale / w;
    b.disp += per_sigma * sigma * s.integ_scale / (w * w);
  }
  for (size_t i = 0; i < s.spec.tone_freq.size(); ++i) {
    double a = s.spec.tone_amp[i], w = two_pi * s.spec.tone_freq[i];
    b.accel += a * s.accel_scale;
    b.vel += a * s.integ_scale / w;
    b.disp += a * s.integ_scale / w / w;
  }
  return b;
}

history_synth::history_synth(const gen_setup& s)
    : rate_(s.rate),
      samples_(s.samples),
      ramp_(s.ramp),
      frame_(s.frame),
      hop_(s.frame / 2),
      rng_(s.seed),
      accel_scale_(s.accel_scale) {
  const size_t bins = frame_ / 2 + 1;
  const double df = rate_ / double(frame_);
  // Step 1: each bin's power is the specification's exact area over the
  // bin's width, shared equally by its two quadrature components:
  // 2 E|Y_k|^2 = area, as the real inverse transform gives bin k the power
  // 2 |Y_k|^2. DC and the Nyquist bin stay empty.
  sigma_.assign(bins, 0);
  vel_factor_.assign(bins, 0);
  disp_factor_.assign(bins, 0);
  for (size_t k = 1; k + 1 < bins; ++k) {
    double area = bin_area(s.spec, k, df);
    if (!(area > 0)) continue;
    double w = two_pi * double(k) * df;
    sigma_[k] = std::sqrt(area) / 2;
    vel_factor_[k] = s.integ_scale / w;
    disp_factor_[k] = s.integ_scale / (w * w);
  }
  window_.resize(frame_);
  for (size_t n = 0; n < frame_; ++n)
    window_[n] = std::sin(std::numbers::pi * (double(n) + 0.5) / double(frame_));
  for (size_t i = 0; i < s.spec.tone_freq.size(); ++i) {
    double f = s.spec.tone_freq[i], a = s.spec.tone_amp[i], w = two_pi * f;
    tone_f_.push_back(f);
    tone_a_.push_back(a * s.accel_scale);
    tone_v_.push_back(a * s.integ_scale / w);
    tone_d_.push_back(a * s.integ_scale / w / w);
  }

  spectrum_ = fftw_alloc_complex(bins);
  scratch_ = fftw_alloc_complex(bins);
  frame_out_ = fftw_alloc_real(frame_);
  // Unnormalised inverse real transform, x[n] = sum over all N bins of
  // X_k e^(+2 pi i k n / N) with X_(N-k) = conj(X_k). FFTW_ESTIMATE: the
  // plan, and so every byte of the history, never depends on timing.
  plan_ = fftw_plan_dft_c2r_1d(int(frame_), scratch_, frame_out_, FFTW_ESTIMATE);
  for (int q = 0; q < n_quantities; ++q) {
    tail_[q].assign(hop_, 0);
    out_[q].assign(hop_, 0);
  }
  random_.assign(hop_, 0);
  // The frame that starts half a frame before the history: its second half
  // overlaps the first block, so the history is stationary from sample 0.
  make_frame();
}

history_synth::~history_synth() {
  fftw_destroy_plan(plan_);
  fftw_free(spectrum_);
  fftw_free(scratch_);
  fftw_free(frame_out_);
}

// Draws one frame's spectrum and adds each quantity's windowed frame: its
// first half completes the block (out_ = tail_ + first half), its second
// half becomes the next tail.
void history_synth::make_frame() {
  const size_t bins = frame_ / 2 + 1;
  for (size_t k = 0; k < bins; ++k) {
    if (sigma_[k] > 0) {
      gaussian_pair z = draw_gaussian_pair(rng_);
      spectrum_[k][0] = sigma_[k] * z.a;
      spectrum_[k][1] = sigma_[k] * z.b;
    } else {
      spectrum_[k][0] = spectrum_[k][1] = 0;
    }
  }
  for (int q = 0; q < n_quantities; ++q) {
    // Acceleration as drawn; velocity = A / (i w); displacement = -A / w^2.
    for (size_t k = 0; k < bins; ++k) {
      double re = spectrum_[k][0], im = spectrum_[k][1];
      if (q == q_accel) {
        scratch_[k][0] = re * accel_scale_;
        scratch_[k][1] = im * accel_scale_;
      } else if (q == q_vel) {
        scratch_[k][0] = im * vel_factor_[k];
        scratch_[k][1] = -re * vel_factor_[k];
      } else {
        scratch_[k][0] = -re * disp_factor_[k];
        scratch_[k][1] = -im * disp_factor_[k];
      }
    }
    fftw_execute(plan_);
    double* out = out_[q].data();
    double* tail = tail_[q].data();
    for (size_t n = 0; n < hop_; ++n) {
      out[n] = tail[n] + window_[n] * frame_out_[n];
      tail[n] = window_[n + hop_] * frame_out_[n + hop_];
    }
  }
}

size_t history_synth::next() {
  if (next_start_ >= samples_) return 0;
  make_frame();
  size_t n = size_t(std::min<uint64_t>(hop_, samples_ - next_start_));
  start_ = next_start_;
  next_start_ += n;
  std::copy_n(out_[q_accel].begin(), n, random_.begin());
  add_tones(n);
  apply_ramp(n);
  return n;
}

// Tone i at sample j: a_i sin(phase), v = -v_i cos(phase), d = -d_i sin(phase),
// phase = 2 pi frac(j r) with r = f / rate, reduced exactly from the 64-bit
// sample index every tone_anchor samples: no error grows with the length.
void history_synth::add_tones(size_t n) {
  double* a = out_[q_accel].data();
  double* v = out_[q_vel].data();
  double* d = out_[q_disp].data();
  for (size_t i = 0; i < tone_f_.size(); ++i) {
    const double cycles_per_sample = tone_f_[i] / rate_;
    const double step = two_pi * cycles_per_sample;
    const double cs = std::cos(step), ss = std::sin(step);
    for (size_t j0 = 0; j0 < n; j0 += tone_anchor) {
      double cyc = cycle_fraction(start_ + j0, cycles_per_sample);
      double s = std::sin(two_pi * cyc), c = std::cos(two_pi * cyc);
      size_t j1 = std::min(n, j0 + tone_anchor);
      for (size_t j = j0; j < j1; ++j) {
        a[j] += tone_a_[i] * s;
        v[j] -= tone_v_[i] * c;
        d[j] -= tone_d_[i] * s;
        double s2 = s * cs + c * ss;
        c = c * cs - s * ss;
        s = s2;
      }
    }
  }
}

// Raised-cosine fade over the first and the last ramp_ samples: 0 at the
// first and the last sample of the history.
void history_synth::apply_ramp(size_t n) {
  if (ramp_ == 0) return;
  for (size_t j = 0; j < n; ++j) {
    uint64_t i = start_ + j;
    uint64_t from_end = samples_ - 1 - i;
    uint64_t e = std::min(i, from_end);
    if (e >= ramp_) continue;
    double g = 0.5 * (1 - std::cos(std::numbers::pi * double(e) / double(ramp_)));
    for (int q = 0; q < n_quantities; ++q) out_[q][j] *= g;
    random_[j] *= g;
  }
}
