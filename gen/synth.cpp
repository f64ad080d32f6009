// Synthesis of kestrune-gen's histories: bin powers from the exact log-log
// integral, overlap-add of windowed displacement frames with their exact
// derivatives, analytic tones, the fade.
#include "gen/synth.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <numbers>
#include <thread>

#include "common/hermite.h"
#include "common/loglog.h"
#include "gen/threads.h"

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;
constexpr double half_pi = 0.5 * std::numbers::pi;
// max |P'| = P'(1/2) = 15/8 and max |P''| = P''((3 - sqrt 3) / 6) = 10 / sqrt 3.
constexpr double max_dp = 15.0 / 8, max_d2p = 5.7735026918962584;
// The fade's: max |Q'| = Q'(1/2) = 35/16, max |Q''| = Q''((5 - sqrt 5) / 10)
// = 7.51318840...
constexpr double max_dq = 35.0 / 16, max_d2q = 7.5131885;
// The window's largest |w'| and |w''| per sample, times hop and hop^2.
constexpr double max_dw = half_pi * max_dp, max_d2w = max_dw * max_dw + half_pi * max_d2p;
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

size_t default_frame(double rate, const specification& spec) {
  size_t n = frame_for(rate, needed_resolution(spec), max_default_frame);
  return n == 0 ? 0 : std::max(n, min_default_frame);
}

resolution_cost cost_of_frame(const specification& spec, double rate, size_t frame) {
  resolution_cost c;
  const double df = rate / double(frame), total = loglog_area(spec.freq, spec.psd, spec.band_low(), spec.band_high());
  double held = 0;
  bool any_inside = false;
  for (size_t k = 1; k < frame / 2; ++k) {
    double lo = (double(k) - 0.5) * df, hi = (double(k) + 0.5) * df;
    if (hi <= spec.band_low()) continue;
    if (lo >= spec.band_high()) break;
    double area = bin_area(spec, k, df);
    held += area;
    if (lo < spec.band_low() || hi > spec.band_high()) continue;  // an edge line holds part of a line's width
    any_inside = true;
    double db = 10 * std::log10(area / df / loglog_at(spec.freq, spec.psd, double(k) * df));
    if (std::isfinite(db)) c.worst_db = std::max(c.worst_db, std::fabs(db));
    else c.worst_db = INFINITY;
  }
  if (!any_inside) c.worst_db = INFINITY;
  c.lost_share = total > 0 ? std::max(0.0, 1 - held / total) : 0;
  // The variance at frame position n (per unit of the line's), from the
  // two frames there: w^2 + (4 w'^2 - 2 w w'') / w_f^2 + w''^2 / w_f^4 at n
  // and n + hop, derivatives per sample, w_f in radians per sample.
  const size_t hop = frame / 2;
  const double wf = two_pi * std::max(spec.band_low(), df) / rate;
  std::vector<double> var(hop, 0);
  for (size_t n = 0; n < frame; ++n) {
    window_value w = frame_window(double(n), frame);
    var[n % hop] += w.w * w.w + (4 * w.dw * w.dw - 2 * w.w * w.d2w) / (wf * wf) + w.d2w * w.d2w / (wf * wf * wf * wf);
  }
  double mean = 0;
  for (double v : var) mean += v / double(hop);
  for (double v : var) c.variance_swing = std::max(c.variance_swing, std::fabs(v / mean - 1));
  return c;
}

window_value smootherstep(double x) {
  return {x * x * x * (10 + x * (-15 + 6 * x)), 30 * x * x * (1 - x) * (1 - x), 60 * x * (1 - x) * (1 - 2 * x)};
}

window_value fade(double x) {
  const double x2 = x * x, y = 1 - x;
  return {x2 * x2 * (35 + x * (-84 + x * (70 - 20 * x))), 140 * x2 * x * y * y * y, 420 * x2 * y * y * (1 - 2 * x)};
}

window_value frame_window(double t, size_t frame) {
  const double hop = double(frame / 2);
  const bool second = t > hop;
  const double x = (second ? double(frame) - t : t) / hop;
  window_value p = smootherstep(x);
  double s1 = p.dw / hop, s2 = p.d2w / (hop * hop);
  double sn = std::sin(half_pi * p.w), cs = std::cos(half_pi * p.w);
  window_value w{sn, half_pi * cs * s1, -half_pi * half_pi * sn * s1 * s1 + half_pi * cs * s2};
  if (second) w.dw = -w.dw;
  return w;
}

void add_tones(const std::vector<double>& f, const std::vector<double>& amp_a, const std::vector<double>& amp_v,
               const std::vector<double>& amp_d, double rate, uint64_t first, size_t n, double* a, double* v,
               double* d) {
  // Tone i at sample j: a_i sin(phase), v = -v_i cos(phase), d = -d_i sin(phase),
  // phase = 2 pi frac(j r) with r = f / rate, reduced exactly from the 64-bit
  // sample index every tone_anchor samples and advanced by rotation in
  // between: no error grows with the length. The tones advance side by side
  // (their rotations are independent, so the processor overlaps them), each
  // sample taking them in their order.
  const size_t tones = f.size();
  if (tones == 0) return;
  std::vector<double> cs(tones), ss(tones), s(tones), c(tones);
  for (size_t i = 0; i < tones; ++i) {
    const double step = two_pi * (f[i] / rate);
    cs[i] = std::cos(step);
    ss[i] = std::sin(step);
  }
  for (size_t j0 = 0; j0 < n; j0 += tone_anchor) {
    for (size_t i = 0; i < tones; ++i) {
      double cyc = cycle_fraction(first + j0, f[i] / rate);
      s[i] = std::sin(two_pi * cyc);
      c[i] = std::cos(two_pi * cyc);
    }
    const size_t j1 = std::min(n, j0 + tone_anchor);
    for (size_t j = j0; j < j1; ++j) {
      double aj = a[j], vj = v[j], dj = d[j];
      for (size_t i = 0; i < tones; ++i) {
        const double si = s[i], ci = c[i];
        aj += amp_a[i] * si;
        vj -= amp_v[i] * ci;
        dj -= amp_d[i] * si;
        s[i] = si * cs[i] + ci * ss[i];
        c[i] = ci * cs[i] - si * ss[i];
      }
      a[j] = aj;
      v[j] = vj;
      d[j] = dj;
    }
  }
}

void add_swept_tone(const swept_tone& tone, double accel_scale, double integ_scale, double rate, uint64_t first,
                    size_t n, double* a, double* v, double* d, sweep_reached& env) {
  const sweep_path& p = tone.path;
  const double blend = sweep_blend(p), ca = accel_scale / integ_scale;
  const amplitude_law law = amplitude_law_of(tone);
  const double ln_2pi = std::log(two_pi);
  for (size_t j = 0; j < n; ++j) {
    // t exact: the index is below 2^53.
    const double t = double(first + j) / rate;
    const double phi = two_pi * p.cycles(t), s = std::sin(phi), c = std::cos(phi);
    const double f = p.freq(t), w = two_pi * f, dw = two_pi * p.slope(t);
    const smooth_freq F = smoothed_freq(p, t, blend);
    // D = s A(F) / (2 pi F)^2 = s e^psi(u), u = ln F, psi = h(u) - 2 u - 2 ln 2 pi:
    // D' = D psi' u', D'' = D ((psi' u')^2 + psi'' u'^2 + psi' u''), with
    // u' = F'/F and u'' = F''/F - (F'/F)^2 (a constant amplitude: h' = h'' = 0).
    const double u = std::log(F.f), u1 = F.df / F.f, u2 = F.d2f / F.f - u1 * u1;
    const smooth_freq h = law.at(u);
    const double psi = h.f - 2 * u - 2 * ln_2pi, p1 = h.df - 2, p2 = h.d2f;
    const double D = integ_scale * std::exp(psi), D1 = D * p1 * u1, D2 = D * (p1 * p1 * u1 * u1 + p2 * u1 * u1 + p1 * u2);
    const double as = ca * (D * w * w - D2), ac = -ca * (2 * D1 * w + D * dw);
    d[j] -= D * s;
    v[j] -= D1 * s + D * w * c;
    a[j] += as * s + ac * c;
    const double amp = std::hypot(as, ac);
    env.env_min = std::min(env.env_min, amp);
    env.env_max = std::max(env.env_max, amp);
    env.f_min = std::min(env.f_min, f);
    env.f_max = std::max(env.f_max, f);
  }
}

namespace {
// The band's own generator: the history's seed and the band's number mixed
// through splitmix64.
uint64_t band_seed(uint64_t seed, size_t index) {
  uint64_t x = seed ^ (0xd1b54a32d192ed03ULL * (uint64_t(index) + 1));
  return splitmix64(x);
}
}  // namespace

narrow_synth::narrow_synth(const narrow_band& band, uint64_t seed, size_t index, double rate, double accel_scale,
                           double integ_scale)
    : band_(band),
      rate_(rate),
      accel_scale_(accel_scale),
      integ_scale_(integ_scale),
      blend_(sweep_blend(band.path)),
      rng_(band_seed(seed, index)) {
  df_ = band.width / (2 * half_lines + 1);
  // A frame of 1 / df seconds (an even number of samples, at least 64).
  hop_ = std::max<size_t>(32, size_t(std::ceil(rate / df_ / 2)));
  frame_ = 2 * hop_;
  for (int s = 0; s < 2; ++s) {
    re_[s].assign(2 * half_lines + 1, 0);
    im_[s].assign(2 * half_lines + 1, 0);
    rot_re_[s].assign(2 * half_lines + 1, 1);
    rot_im_[s].assign(2 * half_lines + 1, 0);
  }
  for (int k = -half_lines; k <= half_lines; ++k) {
    step_re_.push_back(std::cos(two_pi * k * df_ / rate));
    step_im_.push_back(std::sin(two_pi * k * df_ / rate));
  }
  // Frame 0 starts a hop before the history, frame 1 at its start.
  draw_frame();
  draw_frame();
}

void narrow_synth::draw_frame() {
  std::swap(re_[0], re_[1]);
  std::swap(im_[0], im_[1]);
  std::swap(rot_re_[0], rot_re_[1]);
  std::swap(rot_im_[0], rot_im_[1]);
  held_[0] = held_[1];
  held_[1] = -2;
  start_[0] = start_[1];
  const int64_t start = int64_t(next_frame_) * int64_t(hop_) - int64_t(hop_);
  start_[1] = start;
  const double fc = band_.path.freq((double(start) + double(hop_)) / rate_);
  const double sigma = std::sqrt(band_.psd * df_);
  for (int k = -half_lines; k <= half_lines; ++k) {
    const double delta = k * df_, r = (fc / (fc + delta)) * (fc / (fc + delta));
    gaussian_pair z = draw_gaussian_pair(rng_);
    re_[1][size_t(k + half_lines)] = sigma * r * z.a;
    im_[1][size_t(k + half_lines)] = sigma * r * z.b;
  }
  ++next_frame_;
}

void narrow_synth::add(uint64_t first, size_t n, double* a, double* v, double* d) {
  const sweep_path& p = band_.path;
  const double ca = accel_scale_ / integ_scale_, s_int = integ_scale_;
  const int lines = 2 * half_lines + 1;
  for (size_t j = 0; j < n; ++j) {
    const int64_t i = int64_t(first + j);
    // Sample i lies in the frame starting at or before it within a hop.
    while (start_[1] + int64_t(hop_) <= i) draw_frame();
    // U, U', U'' (per second) summed over both frames.
    double u[2] = {0, 0}, u1[2] = {0, 0}, u2[2] = {0, 0};
    for (int s = 0; s < 2; ++s) {
      const double pos = double(i - start_[s]);  // samples into the frame
      if (pos < 0 || pos > double(frame_)) continue;
      const window_value w = frame_window(pos, frame_);
      const double w0 = w.w, w1 = w.dw * rate_, w2 = w.d2w * rate_ * rate_;
      const int64_t ipos = i - start_[s];
      std::vector<double>& rr = rot_re_[s];
      std::vector<double>& ri = rot_im_[s];
      if (ipos == held_[s] + 1 && ipos % int64_t(tone_anchor) != 0) {
        for (int k = 0; k < lines; ++k) {
          const double r2 = rr[size_t(k)] * step_re_[size_t(k)] - ri[size_t(k)] * step_im_[size_t(k)];
          ri[size_t(k)] = rr[size_t(k)] * step_im_[size_t(k)] + ri[size_t(k)] * step_re_[size_t(k)];
          rr[size_t(k)] = r2;
        }
      } else {
        const double tau = pos / rate_;
        for (int k = 0; k < lines; ++k) {
          const double ph = two_pi * (k - half_lines) * df_ * tau;
          rr[size_t(k)] = std::cos(ph);
          ri[size_t(k)] = std::sin(ph);
        }
      }
      held_[s] = ipos;
      double z[2] = {0, 0}, z1[2] = {0, 0}, z2[2] = {0, 0};
      for (int k = 0; k < lines; ++k) {
        const double om = two_pi * (k - half_lines) * df_;
        const double c = rr[size_t(k)], sn = ri[size_t(k)];
        const double cr = re_[s][size_t(k)] * c - im_[s][size_t(k)] * sn;
        const double ci = re_[s][size_t(k)] * sn + im_[s][size_t(k)] * c;
        z[0] += cr;
        z[1] += ci;
        // times i om, and times -om^2
        z1[0] -= om * ci;
        z1[1] += om * cr;
        z2[0] -= om * om * cr;
        z2[1] -= om * om * ci;
      }
      for (int q = 0; q < 2; ++q) {
        u[q] += w0 * z[q];
        u1[q] += w1 * z[q] + w0 * z1[q];
        u2[q] += w2 * z[q] + 2 * w1 * z1[q] + w0 * z2[q];
      }
    }
    const double t = double(i) / rate_;
    const double phi = two_pi * p.cycles(t), ec = std::cos(phi), es = std::sin(phi);
    const double w = two_pi * p.freq(t), dw = two_pi * p.slope(t);
    const smooth_freq F = smoothed_freq(p, t, blend_);
    const double W = two_pi * F.f, W1 = two_pi * F.df, W2 = two_pi * F.d2f;
    const double G = s_int / (W * W), G1 = -2 * G * W1 / W, G2 = G * (6 * W1 * W1 / (W * W) - 2 * W2 / W);
    double y[2], y1[2], y2[2];
    for (int q = 0; q < 2; ++q) {
      y[q] = G * u[q];
      y1[q] = G1 * u[q] + G * u1[q];
      y2[q] = G2 * u[q] + 2 * G1 * u1[q] + G * u2[q];
    }
    // Re[(x0 + i x1) E] = x0 ec - x1 es.
    auto re_e = [&](double x0, double x1) { return x0 * ec - x1 * es; };
    const double dd = -re_e(y[0], y[1]);
    // Y' + i w Y
    const double vv = -re_e(y1[0] - w * y[1], y1[1] + w * y[0]);
    // Y'' + 2 i w Y' + (i w' - w^2) Y
    const double ar = y2[0] - 2 * w * y1[1] - dw * y[1] - w * w * y[0];
    const double ai = y2[1] + 2 * w * y1[0] + dw * y[0] - w * w * y[1];
    const double aa = -ca * re_e(ar, ai);
    d[j] += dd;
    v[j] += vv;
    a[j] += aa;
    sum_sq_ += aa * aa;
  }
  count_ += n;
}

history_bounds narrow_synth::bound(const narrow_band& band, double rate, double accel_scale, double integ_scale) {
  (void)rate;
  // Two frames of 2M + 1 lines, each at most sqrt(psd df) sqrt(2) 8.572,
  // the flattening factor at most (f / (f - w/2))^2 < 4; doubled for the
  // window's and the chirp's terms.
  const double df = band.width / (2 * half_lines + 1);
  const double lo = band.path.low() - band.width / 2, w = two_pi * lo;
  const double per = 2 * (2 * half_lines + 1) * std::sqrt(2 * band.psd * df) * gaussian_bound * 4 * 2;
  history_bounds b;
  b.accel = per * accel_scale;
  b.vel = per * integ_scale / w;
  b.disp = per * integ_scale / (w * w);
  return b;
}

history_bounds bound_history(const gen_setup& s) {
  // Each sample is the sum of two windowed frames (window <= 1), each frame
  // 2 Re sum_k Y_k e^(...), |Y_k| <= sqrt(2) sigma_k gaussian_bound; the
  // window's derivatives bring each quantity the next one's share times
  // max |w'| and max |w''|, the fade likewise.
  const double df = s.rate / double(s.frame), hop = double(s.frame / 2);
  const double per_sigma = 2 * 2 * std::sqrt(2.0) * gaussian_bound;
  const double ca = s.accel_scale / s.integ_scale;
  double ra = 0, rv = 0, rd = 0;
  for (size_t k = 1; k < s.frame / 2; ++k) {
    double area = bin_area(s.spec, k, df);
    if (!(area > 0)) continue;
    double sigma = std::sqrt(area) / 2, w = two_pi * double(k) * df;
    ra += per_sigma * sigma * s.accel_scale;
    rv += per_sigma * sigma * s.integ_scale / w;
    rd += per_sigma * sigma * s.integ_scale / (w * w);
  }
  const double w1 = max_dw * s.rate / hop, w2 = max_d2w * (s.rate / hop) * (s.rate / hop);
  history_bounds b;
  b.accel = ra + ca * (2 * w1 * rv + w2 * rd);
  b.vel = rv + w1 * rd;
  b.disp = rd;
  for (size_t i = 0; i < s.spec.tone_freq.size(); ++i) {
    double a = s.spec.tone_amp[i], w = two_pi * s.spec.tone_freq[i];
    b.accel += a * s.accel_scale;
    b.vel += a * s.integ_scale / w;
    b.disp += a * s.integ_scale / w / w;
  }
  // A swept tone: at most A s / (2 pi f_low)^2 of displacement and its
  // derivatives' shares, doubled for the chirp terms and the corners.
  for (const swept_tone& t : s.spec.swept) {
    double a = 2 * t.highest_amplitude(), w = two_pi * t.path.low();
    b.accel += a * s.accel_scale;
    b.vel += a * s.integ_scale / w;
    b.disp += a * s.integ_scale / w / w;
  }
  for (const narrow_band& nb : s.spec.narrow) {
    history_bounds n = narrow_synth::bound(nb, s.rate, s.accel_scale, s.integ_scale);
    b.accel += n.accel;
    b.vel += n.vel;
    b.disp += n.disp;
  }
  if (s.ramp > 0) {
    const double g1 = max_dq * s.rate / double(s.ramp), g2 = max_d2q * (s.rate / double(s.ramp)) * (s.rate / double(s.ramp));
    b.accel += ca * (2 * g1 * b.vel + g2 * b.disp);
    b.vel += g1 * b.disp;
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
      swept_(s.spec.swept),
      reached_(s.spec.swept.size()),
      accel_scale_(s.accel_scale),
      integ_scale_(s.integ_scale),
      accel_per_integ_(s.accel_scale / s.integ_scale) {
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
  // Step 2: the window over the first half frame, its derivatives per second.
  w_.resize(hop_ + 1);
  dw_.resize(hop_ + 1);
  d2w_.resize(hop_ + 1);
  for (size_t n = 0; n <= hop_; ++n) {
    window_value w = frame_window(double(n), frame_);
    w_[n] = w.w;
    dw_[n] = w.dw * rate_;
    d2w_[n] = w.d2w * rate_ * rate_;
  }
  // Step 3: the window's own terms add power to the acceleration: a line at
  // w gives a = w a_k + 2 w' v_k + w'' d_k, whose mean square over the
  // frames is (1 + K / w^2 + L / w^4) that of a_k, with K the mean over a
  // hop of the frame sums of 4 w'^2 - 2 w w'' and L that of w''^2 (the
  // cross terms of quadrature components vanish; the squares of w sum to
  // one). Each line's sigma is divided by the root of that: the
  // acceleration keeps the specification's power line by line, about
  // 2.1 (df / f)^2 more otherwise (0.2 % at the lowest breakpoint).
  double sum_k = 0, sum_l = 0;
  for (size_t n = 0; n < frame_; ++n) {
    const size_t m = n <= hop_ ? n : frame_ - n;
    const double w = w_[m], dw = dw_[m], d2w = d2w_[m];
    sum_k += 4 * dw * dw - 2 * w * d2w;
    sum_l += d2w * d2w;
  }
  const double K = sum_k / double(hop_), L = sum_l / double(hop_);
  for (size_t k = 1; k + 1 < bins; ++k) {
    if (!(sigma_[k] > 0)) continue;
    const double w2 = (two_pi * double(k) * df) * (two_pi * double(k) * df);
    sigma_[k] /= std::sqrt(1 + K / w2 + L / (w2 * w2));
  }
  for (size_t i = 0; i < s.spec.tone_freq.size(); ++i) {
    double f = s.spec.tone_freq[i], a = s.spec.tone_amp[i], w = two_pi * f;
    tone_f_.push_back(f);
    tone_a_.push_back(a * s.accel_scale);
    tone_v_.push_back(a * s.integ_scale / w);
    tone_d_.push_back(a * s.integ_scale / w / w);
  }

  for (size_t i = 0; i < s.spec.narrow.size(); ++i)
    narrow_.emplace_back(s.spec.narrow[i], s.seed, i, s.rate, s.accel_scale, s.integ_scale);

  spectrum_ = fftw_alloc_complex(bins);
  scratch_ = fftw_alloc_complex(bins);
  frame_out_ = fftw_alloc_real(frame_);
  // Unnormalised inverse real transform, x[n] = sum over all N bins of
  // X_k e^(+2 pi i k n / N) with X_(N-k) = conj(X_k). FFTW_ESTIMATE: the
  // plan, and so every byte of the history, never depends on timing.
  plan_ = fftw_plan_dft_c2r_1d(int(frame_), scratch_, frame_out_, FFTW_ESTIMATE);
  if (s.clip > 0 || s.kurtosis > 0) {
    double power = 0;
    for (size_t k = 1; k + 1 < bins; ++k)
      if (sigma_[k] > 0) power += bin_area(s.spec, k, df);
    rms_ = std::sqrt(power) * accel_scale_;
    clip_level_ = s.clip > 0 ? s.clip * rms_ : 0;
    kurtosis_ = s.kurtosis > 3 ? s.kurtosis : 0;
    // The spectrum's restoration takes back part of the excess the rank
    // remapping gives (measured at steady state: the quantiles need 1.16,
    // 1.25 and 1.40 times the excess for 5, 7 and 10); the controller starts
    // there and corrects it block by block (make_frame).
    hermite_excess_ = kurtosis_ > 0 ? (1.06 + 0.048 * (kurtosis_ - 3)) * (kurtosis_ - 3) : 0;
    segments_ = std::clamp<size_t>(hop_ / 2048, 1, 8);
    // Forward transform of the frame's acceleration, for the phases only.
    forward_ = fftw_plan_dft_r2c_1d(int(frame_), frame_out_, scratch_, FFTW_ESTIMATE);
    magnitude_.assign(bins, 0);
    wfull_.resize(frame_);
    for (size_t n = 0; n < frame_; ++n) wfull_[n] = w_[n <= hop_ ? n : frame_ - n];
    for (std::vector<double>* v : {&xa_, &xv_, &xd_, &dt_}) v->assign(frame_, 0);
    if (kurtosis_ > 0) {
      quantile_.resize(hop_ / segments_);
      target_.resize(frame_);
      unit_draws_.resize(frame_);
      order_.resize(hop_ / segments_);
    }
  }
  for (int q = 0; q < n_quantities; ++q) {
    tail_[q].assign(hop_, 0);
    out_[q].assign(hop_, 0);
    random_[q].assign(hop_, 0);
  }
  // The frame that starts half a frame before the history: its second half
  // overlaps the first block, so the history is stationary from sample 0.
  make_frame();
  in_history_ = true;
}

history_synth::~history_synth() {
  ahead_.reset();  // its threads use the plan
  if (forward_) fftw_destroy_plan(forward_);
  fftw_destroy_plan(plan_);
  fftw_free(spectrum_);
  fftw_free(scratch_);
  fftw_free(frame_out_);
}

// Draws one frame's acceleration spectrum A (G) and adds the frame to each
// quantity: its first half completes the block (out_ = tail_ + first half),
// its second half becomes the next tail. Three transforms, each added with
// its window factors: pass 0 the displacement D = -A s / w^2 (s the
// integrated scale) into d (w), v (w') and a (w''); pass 1 the velocity
// V = A s / (i w) into v (w) and a (2 w'); pass 2 the acceleration into a (w).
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
  if (clip_level_ > 0 || kurtosis_ > 0) shape_frame();
  for (int q = 0; q < n_quantities; ++q) {
    std::copy(tail_[q].begin(), tail_[q].end(), out_[q].begin());
    std::fill(tail_[q].begin(), tail_[q].end(), 0.0);
  }
  for (int pass = 0; pass < 3; ++pass) {
    transform(pass);
    add_frame(pass);
  }
  if (kurtosis_ > 0 && in_history_) {
    // The controller: the block just completed (the previous frame's tail
    // and this frame's head, before the tones and the ramp) against the
    // target; the excess the quantiles are drawn with moves a tenth of the
    // miss, so the kurtosis of every few seconds settles on the target.
    const double* a = out_[q_accel].data();
    double s2 = 0, s4 = 0;
    for (size_t n = 0; n < hop_; ++n) {
      s2 += a[n] * a[n];
      s4 += a[n] * a[n] * a[n] * a[n];
    }
    if (s2 > 0) {
      const double k = s4 * double(hop_) / (s2 * s2);
      hermite_excess_ = std::clamp(hermite_excess_ + 0.1 * (kurtosis_ - k), 0.0, 40.0);
    }
  }
}

// One of the frame's three inverse transforms, into frame_out_: pass 0 the
// displacement, 1 the velocity, 2 the acceleration, each from the one draw
// in spectrum_.
void history_synth::transform(int pass) {
  const size_t bins = frame_ / 2 + 1;
  for (size_t k = 0; k < bins; ++k) {
    const double re = spectrum_[k][0], im = spectrum_[k][1];
    if (pass == 0) {
      scratch_[k][0] = -re * disp_factor_[k];
      scratch_[k][1] = -im * disp_factor_[k];
    } else if (pass == 1) {
      scratch_[k][0] = im * vel_factor_[k];
      scratch_[k][1] = -re * vel_factor_[k];
    } else {
      scratch_[k][0] = re * accel_scale_;
      scratch_[k][1] = im * accel_scale_;
    }
  }
  fftw_execute(plan_);
}

// The frame's acceleration, velocity and displacement line sums (xa_ in
// output units) and the window's derivative terms of its acceleration
// (dt_): the frame adds wfull_ xa_ + dt_ to the random acceleration, as
// add_frame does.
void history_synth::frame_parts() {
  const double ca = accel_per_integ_;
  for (int pass = 0; pass < 3; ++pass) {
    transform(pass);
    std::vector<double>& into = pass == 0 ? xd_ : pass == 1 ? xv_ : xa_;
    std::copy_n(frame_out_, frame_, into.begin());
  }
  for (size_t n = 0; n < hop_; ++n) {
    const size_t m = hop_ - n;
    dt_[n] = ca * (2 * dw_[n] * xv_[n] + d2w_[n] * xd_[n]);
    dt_[hop_ + n] = ca * (-2 * dw_[m] * xv_[hop_ + n] + d2w_[m] * xd_[hop_ + n]);
  }
}

// The lines take the phases of xa_'s transform and keep their drawn
// magnitudes; lines outside the band stay empty.
void history_synth::restore_spectrum() {
  std::copy_n(xa_.begin(), frame_, frame_out_);
  fftw_execute(forward_);
  const size_t bins = frame_ / 2 + 1;
  for (size_t k = 0; k < bins; ++k) {
    if (!(sigma_[k] > 0)) continue;
    const double re = scratch_[k][0], im = scratch_[k][1], m = std::hypot(re, im);
    if (!(m > 0)) continue;
    spectrum_[k][0] = magnitude_[k] * re / m;
    spectrum_[k][1] = magnitude_[k] * im / m;
  }
}

// Shapes the frame just drawn so that the history's random acceleration
// has the amplitude law asked for, keeping every line's drawn magnitude
// (the PSD) and leaving only the phases to change. The history's block is
// the previous frame's tail T (fixed) plus this frame's head, y = T +
// wfull_ xa_ + dt_; the frame's tail becomes the next block's T.
//
// Clipping (the controllers' way: clip, restore the spectrum, repeat):
// where the block would pass +-L, xa_ is cut to the values that bring it
// to +-L, and the tail is cut to +-L so that the next frame, whose window
// starts at 0, inherits nothing it cannot hold; then the lines take the
// cut signal's phases and their own magnitudes. Repeated until the block
// stays within L and the tail within L, the cut tightening 2 % every 5
// rounds so that the restoration's regrowth lands inside; at most 100
// rounds (the frame then counts as missed: its spectrum is kept, so the
// history stays consistent, and its peak is reported).
//
// Kurtosis (iterated amplitude-adjusted Fourier transform, Schreiber and
// Schmitz 1996, with a Hermite-model target, Winterstein 1988): each of
// segments_ stretches of the block and of the tail is rank-remapped onto a
// sorted sample of the Hermite model x = u + h (u^3 - 3u) scaled to the
// specified rms, a fresh sample each frame from the history's generator;
// the block's change goes into xa_ through the window (regularised where
// the window is small, which the previous frame governs); then the lines
// take the phases and keep their magnitudes. Ten rounds; the restoration
// takes back part of the excess kurtosis, which the controller after each
// block (make_frame) makes up by drawing the quantiles with more.
void history_synth::shape_frame() {
  const size_t bins = frame_ / 2 + 1;
  for (size_t k = 0; k < bins; ++k) magnitude_[k] = std::hypot(spectrum_[k][0], spectrum_[k][1]);
  const double* prev = tail_[q_accel].data();
  ++shaping_.frames;
  if (clip_level_ > 0) {
    constexpr int rounds = 100;
    const double L = clip_level_;
    for (int round = 0;; ++round) {
      frame_parts();
      double worst = 0;
      for (size_t n = 0; n < hop_; ++n) worst = std::max(worst, std::fabs(prev[n] + wfull_[n] * xa_[n] + dt_[n]));
      for (size_t n = hop_; n < frame_; ++n) worst = std::max(worst, std::fabs(xa_[n]));
      if (worst <= L) return;
      if (round == rounds) {
        ++shaping_.missed;
        shaping_.worst = std::max(shaping_.worst, worst / rms_);
        return;
      }
      const double cut = L * (1 - 0.02 * double(round / 5));
      for (size_t n = 0; n < hop_; ++n) {
        const double w = wfull_[n], base = prev[n] + dt_[n];
        double lo = -cut, hi = cut;
        if (w > 0) {
          hi = std::clamp((cut - base) / w, -cut, cut);
          lo = std::min(std::clamp((-cut - base) / w, -cut, cut), hi);
        }
        xa_[n] = std::clamp(xa_[n], lo, hi);
      }
      for (size_t n = hop_; n < frame_; ++n) xa_[n] = std::clamp(xa_[n], -cut, cut);
      restore_spectrum();
    }
  }
  // Kurtosis: the Hermite sample of every segment, sorted, for this frame.
  const size_t len = hop_ / segments_;
  const double h = hermite_h(3 + hermite_excess_);
  for (size_t i = 0; i < frame_; i += 2) {
    gaussian_pair z = draw_gaussian_pair(rng_);
    unit_draws_[i] = z.a;
    unit_draws_[i + 1] = z.b;
  }
  for (size_t s = 0; s < 2 * segments_; ++s) {
    double* u = unit_draws_.data() + s * len;
    double* q = target_.data() + s * len;
    std::sort(u, u + len);
    double sq = 0;
    for (size_t i = 0; i < len; ++i) {
      q[i] = hermite_value(u[i], h);
      sq += q[i] * q[i];
    }
    const double scale = sq > 0 ? rms_ / std::sqrt(sq / double(len)) : 0;
    for (size_t i = 0; i < len; ++i) q[i] *= scale;
  }
  // Rank remapping of x[0 .. len) onto q (sorted): the i-th smallest value
  // becomes q[i]; ties in the order of the samples.
  auto remap = [&](const double* x, const double* q, double* into) {
    for (size_t i = 0; i < len; ++i) order_[i] = uint32_t(i);
    std::sort(order_.begin(), order_.end(),
              [x](uint32_t a, uint32_t b) { return x[a] < x[b] || (x[a] == x[b] && a < b); });
    for (size_t i = 0; i < len; ++i) into[order_[i]] = q[i];
  };
  constexpr int rounds = 10;
  constexpr double lambda = 0.05;  // the window's regularisation: w / (w^2 + lambda)
  std::vector<double>& y = quantile_;  // one segment of the block
  for (int round = 0; round < rounds; ++round) {
    frame_parts();
    for (size_t s = 0; s < segments_; ++s) {
      const size_t n0 = s * len;
      for (size_t i = 0; i < len; ++i) y[i] = prev[n0 + i] + wfull_[n0 + i] * xa_[n0 + i] + dt_[n0 + i];
      remap(y.data(), target_.data() + n0, frame_out_);
      for (size_t i = 0; i < len; ++i) {
        const double w = wfull_[n0 + i];
        xa_[n0 + i] += w * (frame_out_[i] - y[i]) / (w * w + lambda);
      }
    }
    for (size_t s = 0; s < segments_; ++s) {
      const size_t n0 = hop_ + s * len;
      remap(xa_.data() + n0, target_.data() + n0, frame_out_);
      std::copy_n(frame_out_, len, xa_.begin() + long(n0));
    }
    restore_spectrum();
  }
}

void history_synth::add_frame(int pass) {
  const double* x = frame_out_;
  const double* y = frame_out_ + hop_;
  const double ca = accel_per_integ_;
  double* od = out_[q_disp].data();
  double* ov = out_[q_vel].data();
  double* oa = out_[q_accel].data();
  double* td = tail_[q_disp].data();
  double* tv = tail_[q_vel].data();
  double* ta = tail_[q_accel].data();
  // First half at frame position n, second half at hop + n = N - m with
  // m = hop - n: w(N - m) = w(m), w'(N - m) = -w'(m), w''(N - m) = w''(m).
  if (pass == 0) {
    for (size_t n = 0; n < hop_; ++n) {
      const size_t m = hop_ - n;
      od[n] += w_[n] * x[n];
      ov[n] += dw_[n] * x[n];
      oa[n] += ca * d2w_[n] * x[n];
      td[n] += w_[m] * y[n];
      tv[n] -= dw_[m] * y[n];
      ta[n] += ca * d2w_[m] * y[n];
    }
  } else if (pass == 1) {
    for (size_t n = 0; n < hop_; ++n) {
      const size_t m = hop_ - n;
      ov[n] += w_[n] * x[n];
      oa[n] += 2 * ca * dw_[n] * x[n];
      tv[n] += w_[m] * y[n];
      ta[n] -= 2 * ca * dw_[m] * y[n];
    }
  } else {
    for (size_t n = 0; n < hop_; ++n) {
      oa[n] += w_[n] * x[n];
      ta[n] += w_[hop_ - n] * y[n];
    }
  }
}

size_t history_synth::next() {
  if (next_start_ >= samples_) return 0;
  if (ahead_) add_frame_ahead();
  else make_frame();
  size_t n = size_t(std::min<uint64_t>(hop_, samples_ - next_start_));
  start_ = next_start_;
  next_start_ += n;
  // The narrow bands are random: in the random part too.
  for (narrow_synth& nb : narrow_)
    nb.add(start_, n, out_[q_accel].data(), out_[q_vel].data(), out_[q_disp].data());
  for (int q = 0; q < n_quantities; ++q) std::copy_n(out_[q].begin(), n, random_[q].begin());
  add_tones(tone_f_, tone_a_, tone_v_, tone_d_, rate_, start_, n, out_[q_accel].data(), out_[q_vel].data(),
            out_[q_disp].data());
  for (size_t i = 0; i < swept_.size(); ++i)
    add_swept_tone(swept_[i], accel_scale_, integ_scale_, rate_, start_, n, out_[q_accel].data(), out_[q_vel].data(),
                   out_[q_disp].data(), reached_[i]);
  apply_ramp(out_, n);
  apply_ramp(random_, n);
  return n;
}

// The fade over the first and the last ramp_ samples, e samples from the
// nearer end: g = Q(e / ramp_), applied to the displacement, with the
// velocity and acceleration those of the faded displacement. t runs the
// other way to e at the end, so g' changes sign there.
void history_synth::apply_ramp(std::vector<double>* qs, size_t n) {
  if (ramp_ == 0) return;
  const double per_second = rate_ / double(ramp_), ca = accel_per_integ_;
  double* a = qs[q_accel].data();
  double* v = qs[q_vel].data();
  double* d = qs[q_disp].data();
  for (size_t j = 0; j < n; ++j) {
    uint64_t i = start_ + j;
    uint64_t from_end = samples_ - 1 - i;
    bool at_end = from_end < i;
    uint64_t e = at_end ? from_end : i;
    if (e >= ramp_) continue;
    window_value g = fade(double(e) / double(ramp_));
    double g1 = (at_end ? -g.dw : g.dw) * per_second, g2 = g.d2w * per_second * per_second;
    double d0 = d[j], v0 = v[j], a0 = a[j];
    d[j] = g.w * d0;
    v[j] = g.w * v0 + g1 * d0;
    a[j] = g.w * a0 + ca * (2 * g1 * v0 + g2 * d0);
  }
}

// Frames made on helper threads. Frame s (1, 2, ... for the blocks of the
// history, in order) is drawn from the generator's state after every
// earlier frame's draws: the caller's thread fixes those states in order,
// stepping the generator past each frame's draws (two numbers a drawn line).
// A helper draws the lines, makes the three transforms and keeps, instead
// of adding them to the block, the products add_frame would add to the
// block's first half (the terms) and the second half it would leave as the
// next tail, computed exactly as add_frame computes them; add_frame_ahead
// adds the terms to the tail in add_frame's order.
class frame_ahead {
 public:
  frame_ahead(const history_synth& s, int helpers, uint64_t frames)
      : s_(s), frames_(frames), bins_(s.frame_ / 2 + 1), rng_(s.rng_), own_(bins_, s.frame_) {
    const size_t hop = s.hop_, bins = bins_;
    for (size_t k = 0; k < bins; ++k) draws_ += s.sigma_[k] > 0 ? 2 : 0;
    ring_.resize(size_t(helpers + 2));
    for (slot& r : ring_) {
      for (auto& t : r.tail) t.assign(hop, 0);
      for (auto& t : r.terms) t.assign(hop, 0);
    }
    // Threads the system refuses to start are done without: the caller makes
    // the frames no helper takes.
    start_threads(threads_, helpers, [this, bins] { work(bins); });
  }
  ~frame_ahead() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  // Frame seq (from 1, in order), waiting for it; valid until the call for
  // seq + 1, which may hand its slot to a later frame.
  auto& get(uint64_t seq) {
    std::unique_lock<std::mutex> lock(m_);
    // Fix the states of the frames that have a free slot, in order.
    int fixed_now = 0;
    while (fixed_ < frames_ && fixed_ < seq + ring_.size() - 1) {
      slot& r = ring_[fixed_ % ring_.size()];
      r.rng = rng_;
      r.made = false;
      for (uint64_t i = 0; i < draws_; ++i) rng_.next();
      ++fixed_;
      ++fixed_now;
    }
    // One helper woken a new frame (not all of them each time).
    for (int i = 0; i < fixed_now; ++i) work_.notify_one();
    // While the frame is not made, the caller makes the next waiting one.
    slot& r = ring_[(seq - 1) % ring_.size()];
    while (!r.made) {
      if (claimed_ < fixed_) {
        slot& other = ring_[claimed_++ % ring_.size()];
        lock.unlock();
        make(other, own_.spectrum, own_.scratch, own_.x, bins_);
        lock.lock();
        other.made = true;
      } else {
        made_.wait(lock);
      }
    }
    return r;
  }

 private:
  struct slot {
    xoshiro256ss rng{0};
    bool made = true;
    std::vector<double> tail[n_quantities];  // the next block's start, as tail_
    // The first half's products: displacement w x_d; velocity w' x_d, w x_v;
    // acceleration c w'' x_d, 2 c w' x_v, w x_a (add_frame's order).
    std::vector<double> terms[6];
  };
  // A thread's arrays for make().
  struct buffers {
    buffers(size_t bins, size_t frame)
        : spectrum(fftw_alloc_complex(bins)), scratch(fftw_alloc_complex(bins)), x(fftw_alloc_real(frame)) {
      if (!spectrum || !scratch || !x) {
        fftw_free(spectrum);
        fftw_free(scratch);
        fftw_free(x);
        throw std::bad_alloc();
      }
    }
    ~buffers() {
      fftw_free(spectrum);
      fftw_free(scratch);
      fftw_free(x);
    }
    buffers(const buffers&) = delete;
    buffers& operator=(const buffers&) = delete;
    fftw_complex* spectrum;
    fftw_complex* scratch;
    double* x;
  };
  void work(size_t bins) {
    // A helper without memory for its arrays does nothing: the caller makes
    // the frames it would have made.
    std::unique_ptr<buffers> mine;
    try {
      mine = std::make_unique<buffers>(bins, s_.frame_);
    } catch (const std::bad_alloc&) {
      return;
    }
    buffers& own = *mine;
    for (;;) {
      uint64_t seq;
      {
        std::unique_lock<std::mutex> lock(m_);
        work_.wait(lock, [this] { return stopping_ || claimed_ < fixed_; });
        if (stopping_) break;
        seq = ++claimed_;
      }
      slot& r = ring_[(seq - 1) % ring_.size()];
      make(r, own.spectrum, own.scratch, own.x, bins);
      {
        std::lock_guard<std::mutex> lock(m_);
        r.made = true;
      }
      made_.notify_one();  // only the caller waits for made frames
    }
  }
  // make_frame's draws, transform's spectra and add_frame's products.
  void make(slot& r, fftw_complex* spectrum, fftw_complex* scratch, double* x, size_t bins) const {
    const history_synth& s = s_;
    for (size_t k = 0; k < bins; ++k) {
      if (s.sigma_[k] > 0) {
        gaussian_pair z = draw_gaussian_pair(r.rng);
        spectrum[k][0] = s.sigma_[k] * z.a;
        spectrum[k][1] = s.sigma_[k] * z.b;
      } else {
        spectrum[k][0] = spectrum[k][1] = 0;
      }
    }
    const size_t hop = s.hop_;
    const double ca = s.accel_per_integ_;
    const double* w = s.w_.data();
    const double* dw = s.dw_.data();
    const double* d2w = s.d2w_.data();
    const double* y = x + hop;
    double* td = r.tail[q_disp].data();
    double* tv = r.tail[q_vel].data();
    double* ta = r.tail[q_accel].data();
    for (int pass = 0; pass < 3; ++pass) {
      for (size_t k = 0; k < bins; ++k) {
        const double re = spectrum[k][0], im = spectrum[k][1];
        if (pass == 0) {
          scratch[k][0] = -re * s.disp_factor_[k];
          scratch[k][1] = -im * s.disp_factor_[k];
        } else if (pass == 1) {
          scratch[k][0] = im * s.vel_factor_[k];
          scratch[k][1] = -re * s.vel_factor_[k];
        } else {
          scratch[k][0] = re * s.accel_scale_;
          scratch[k][1] = im * s.accel_scale_;
        }
      }
      // New-array execution of the one plan: thread-safe, and the same
      // arithmetic (fftw_alloc gives every array the plan's alignment).
      fftw_execute_dft_c2r(s.plan_, scratch, x);
      if (pass == 0) {
        double* t0 = r.terms[0].data();
        double* t1 = r.terms[1].data();
        double* t3 = r.terms[3].data();
        for (size_t n = 0; n < hop; ++n) {
          const size_t m = hop - n;
          t0[n] = w[n] * x[n];
          t1[n] = dw[n] * x[n];
          t3[n] = ca * d2w[n] * x[n];
          // The tail starts at zero (make_frame's fill): 0.0 + p, not p,
          // which would keep a negative zero.
          td[n] = 0.0 + w[m] * y[n];
          tv[n] = 0.0 - dw[m] * y[n];
          ta[n] = 0.0 + ca * d2w[m] * y[n];
        }
      } else if (pass == 1) {
        double* t2 = r.terms[2].data();
        double* t4 = r.terms[4].data();
        for (size_t n = 0; n < hop; ++n) {
          const size_t m = hop - n;
          t2[n] = w[n] * x[n];
          t4[n] = 2 * ca * dw[n] * x[n];
          tv[n] += w[m] * y[n];
          ta[n] -= 2 * ca * dw[m] * y[n];
        }
      } else {
        double* t5 = r.terms[5].data();
        for (size_t n = 0; n < hop; ++n) {
          t5[n] = w[n] * x[n];
          ta[n] += w[hop - n] * y[n];
        }
      }
    }
  }

  const history_synth& s_;
  const uint64_t frames_;  // frames the history needs
  const size_t bins_;      // N/2 + 1
  xoshiro256ss rng_;       // the state at frame fixed_ + 1's start
  buffers own_;            // the caller's, for the frames it makes itself
  uint64_t draws_ = 0;     // numbers a frame draws
  std::vector<slot> ring_;  // frame s in ring_[(s - 1) % size]
  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable work_;  // helpers waiting for a frame to make
  std::condition_variable made_;  // the caller waiting for its frame
  uint64_t fixed_ = 0, claimed_ = 0;  // frames whose state is fixed, taken by a helper
  bool stopping_ = false;
};

void history_synth::use_helpers(int helpers) {
  if (helpers < 1 || clip_level_ > 0 || kurtosis_ > 0 || frame_ > max_ahead_frame || next_start_ > 0) return;
  const uint64_t frames = (samples_ + hop_ - 1) / hop_;
  ahead_ = std::make_unique<frame_ahead>(*this, helpers, frames);
}

// make_frame's sums for a frame made ahead: the tail, then the terms in
// add_frame's order (pass 0, 1, 2).
void history_synth::add_frame_ahead() {
  auto& r = ahead_->get(++frames_made_);
  double* od = out_[q_disp].data();
  double* ov = out_[q_vel].data();
  double* oa = out_[q_accel].data();
  const double* td = tail_[q_disp].data();
  const double* tv = tail_[q_vel].data();
  const double* ta = tail_[q_accel].data();
  const double *t0 = r.terms[0].data(), *t1 = r.terms[1].data(), *t2 = r.terms[2].data(), *t3 = r.terms[3].data(),
               *t4 = r.terms[4].data(), *t5 = r.terms[5].data();
  for (size_t n = 0; n < hop_; ++n) {
    od[n] = td[n] + t0[n];
    ov[n] = (tv[n] + t1[n]) + t2[n];
    oa[n] = ((ta[n] + t3[n]) + t4[n]) + t5[n];
  }
  // The slot's tail becomes the next; the slot takes the old one, which its
  // next frame overwrites whole.
  for (int q = 0; q < n_quantities; ++q) std::swap(r.tail[q], tail_[q]);
}
