// Continuity: steps the process does not produce, in the acceleration's
// random part and in the velocity and displacement when given; and
// dropouts, spans where the acceleration falls quiet.
//
// Statistics, steps: a linear predictor (order 12, from the record's own
// PSD) leaves a Gaussian error for a Gaussian history; a sample is a step
// when its error lies beyond z robust standard deviations, z the two-sided
// normal quantile of the quantity's share over its samples (Bonferroni),
// widened for the scatter of the scale itself: the median of |e| over N
// samples has the relative standard error 1.166 / sqrt(N_eff) (the
// half-normal's median 0.6745 sigma, its density there 0.6356 / sigma),
// N_eff = N / (1 + 2 sum c(rho_e(tau))) from the error's own
// autocorrelation, c(rho) the correlation of the indicators 1{|e| < m} of
// two samples correlated by rho (its Hermite series: for |e| < m with
// m = 0.6745, c = sum over even k >= 2 of 16 phi(m)^2 He_{k-1}(m)^2 / k!
// rho^k = 0.368 rho^2 + ...; rho^2 alone overstates the scatter by a third).
// A narrow band's error stays correlated: 4 s of 100-120 Hz has a few
// hundred independent samples, and a scale 8 % low would cross its
// threshold fifteen times as often. The scale from the record's own
// predictor scatters a little more than this (about 0.085 against 0.088
// computed on that band, measured over 3000 records), so the figure errs
// on neither side by much. z is the least with
//   E over u ~ N(0,1) of min(1, N 2 Q(z (1 + se u))) <= share.
// Half the row's share, split evenly over the quantities present.
//
// Dropouts: the mean square of the whole history (tones and mean
// included) over short windows. The random part's mean square over a
// window of m samples has the relative variance
// (2/m) sum over |tau| < m of (1 - |tau|/m) rho(tau)^2 (rho from the
// specification's expected lines), taken as chi2(nu)/nu; the tones and the
// mean only shift a Gaussian vector, which makes a small sum of squares no
// likelier (Anderson's inequality: a ball holds most of a symmetric
// unimodal distribution when it is centred on it). A window fails below
// the lower quantile of chi2(nu/2)/(nu/2) (half the degrees of freedom,
// for the tail's approximation) at the other half of the share, split over
// the windows. The window is the shortest with nu >= 20 (about 10 / B_s
// seconds), so a dropout of twice that is found wherever it lies.
#include "verify/check.h"

#include <algorithm>
#include "common/hermite.h"
#include <cmath>
#include <numeric>
#include <nlohmann/json.hpp>

#include "verify/check_api.h"
#include "verify/stats.h"
#include "verify/strf.h"
#include "verify/welch.h"


namespace {

// The threshold z, in estimated standard deviations, that a Gaussian error
// of `samples` samples crosses with probability at most a when the scale is
// off by a factor 1 + se u, u standard normal.
double step_threshold(double samples, double se, double a) {
  auto chance = [&](double z) {
    constexpr double du = 0.01;
    double sum = 0;
    for (double u = -9; u <= 9; u += du) {
      double w = std::exp(-u * u / 2) / std::sqrt(2 * std::acos(-1.0)) * du;
      double scale = 1 + se * u;
      sum += w * (scale <= 0 ? 1.0 : std::min(1.0, samples * std::erfc(z * scale / std::sqrt(2.0))));
    }
    return sum;
  };
  double lo = normal_two_sided(a / samples), hi = 100;
  if (chance(lo) <= a) return lo;
  if (chance(hi) > a) return hi;
  for (int i = 0; i < 60; ++i) {
    double mid = (lo + hi) / 2;
    (chance(mid) > a ? lo : hi) = mid;
  }
  return hi;
}

}  // namespace

namespace {

// A quantity's steps in the making: the filter and the limit (steps 1 and
// 2 of find_steps), then the scan of its errors (step 3), whole or in
// stretches, and the spacing (step 4).
struct step_work {
  step_check s;
  std::vector<double> a;  // the predictor: a[1 .. order]
  double limit = 0;       // |error| beyond which a sample is a step's
  bool clipped = false;
  bool scan = false;      // false: too short, or no scale; s is final
};

// Steps 1 and 2.
step_work plan_steps(const std::vector<float>& x, const welch_psd& psd, double false_alarm, double kurtosis,
                     bool clipped) {
  step_work work;
  step_check& s = work.s;
  work.clipped = clipped;
  s.kurtosis = kurtosis > 3 ? kurtosis : 0;
  constexpr int order = 12;
  s.order = order;
  const size_t n = x.size();
  if (n <= size_t(4 * order)) return work;

  // Step 1: the predictor. Levinson-Durbin on the autocovariance, with a
  // white floor 60 dB down so that a PSD with empty stretches (nothing
  // below or above the band) keeps the recursion well conditioned.
  const std::vector<double> full = autocovariance(psd);
  std::vector<double> r(full.begin(), full.begin() + std::min<long>(long(full.size()), order + 1));
  r.resize(order + 1);
  if (!(r[0] > 0)) return work;
  r[0] *= 1 + 1e-6;
  std::vector<double> a(order + 1, 0.0), prev(order + 1);
  double err = r[0];
  for (int m = 1; m <= order; ++m) {
    double acc = r[size_t(m)];
    for (int k = 1; k < m; ++k) acc -= a[size_t(k)] * r[size_t(m - k)];
    double kappa = acc / err;
    prev = a;
    a[size_t(m)] = kappa;
    for (int k = 1; k < m; ++k) a[size_t(k)] = prev[size_t(k)] - kappa * prev[size_t(m - k)];
    err *= 1 - kappa * kappa;
  }
  auto error_at = [&](size_t i) {
    double e = double(x[i]);
    for (int k = 1; k <= order; ++k) e -= a[size_t(k)] * double(x[i - size_t(k)]);
    return e;
  };

  // Step 2: a robust scale of the prediction error, from its median
  // magnitude (0.6745 sigma for a Gaussian), found in a histogram of log2
  // |e| at 1/64 octave, over at most a million samples spread evenly over
  // the record (the median of a million is within 0.2 % of the true one).
  constexpr int per_octave = 64, lowest = -200, highest = 60;
  std::vector<long> hist(size_t((highest - lowest) * per_octave) + 1, 0);
  const size_t stride = std::max<size_t>(1, (n - order) / 1000000);
  long used = 0;
  for (size_t i = order; i < n; i += stride, ++used) {
    double e = std::fabs(error_at(i));
    int bin = e > 0 ? int(std::floor((std::log2(e) - lowest) * per_octave)) : 0;
    hist[size_t(std::clamp(bin, 0, int(hist.size()) - 1))]++;
  }
  long half = used / 2, seen = 0;
  size_t median_bin = 0;
  for (; median_bin < hist.size(); ++median_bin)
    if ((seen += hist[median_bin]) > half) break;
  // Within its bin (1.09 % wide, four times the scale's own standard error
  // over a million samples) the median lies where its rank does: the
  // samples of so narrow a bin spread evenly over it in log2 |e|.
  const long before = seen - hist[median_bin];
  const double within = (double(half - before) + 0.5) / double(hist[median_bin]);
  double median = std::exp2(lowest + (double(median_bin) + within) / per_octave);
  s.residual = median / 0.6745;
  // The error's autocorrelation, from the process's: e = b * x with
  // b = (1, -a_1, .., -a_12), r_e(tau) = sum_jk b_j b_k r(tau + j - k)
  // = sum_d c_d r(tau + d), c_d = sum_k b_(k+d) b_k for |d| <= 12 (r is
  // circular over the frame), over the first half frame of lags.
  const long frame = long(full.size());
  std::vector<double> b(order + 1);
  b[0] = 1;
  for (int k = 1; k <= order; ++k) b[size_t(k)] = -a[size_t(k)];
  std::vector<double> c(2 * order + 1, 0.0);  // c_d at index d + order
  for (int d = -order; d <= order; ++d)
    for (int k = std::max(0, -d); k <= order && k + d <= order; ++k)
      c[size_t(d + order)] += b[size_t(k + d)] * b[size_t(k)];
  auto re = [&](long tau) {
    double sum = 0;
    for (int d = -order; d <= order; ++d) {
      long t = tau + d;
      if (t < 0 || t >= frame) t = ((t % frame) + frame) % frame;
      sum += c[size_t(d + order)] * full[size_t(t)];
    }
    return sum;
  };
  // The indicator correlation's series: w_k = 16 phi(m)^2 h_{k-1}^2 / k,
  // h_n = He_n(m) / sqrt(n!) by the recurrence
  // h_{n+1} = (m h_n - sqrt(n) h_{n-1}) / sqrt(n + 1).
  constexpr int terms = 120;
  const double m = 0.6744897501960817, phi = std::exp(-m * m / 2) / std::sqrt(2 * std::acos(-1.0));
  std::vector<double> w(terms + 1, 0.0);
  {
    double h0 = 1, h1 = m;  // h_0, h_1
    for (int n = 1; n < terms; ++n) {
      if (n % 2 == 1) w[size_t(n + 1)] = 16 * phi * phi * h1 * h1 / double(n + 1);
      const double h2 = (m * h1 - std::sqrt(double(n)) * h0) / std::sqrt(double(n + 1));
      h0 = h1;
      h1 = h2;
    }
  }
  auto indicator = [&](double rho) {
    double sum = 0, r2 = rho * rho, p = r2;
    for (int k = 2; k <= terms && p > 1e-18; k += 2, p *= r2) sum += w[size_t(k)] * p;
    return sum;
  };
  const double re0 = re(0);
  double spread = 1;
  for (long tau = 1; tau < frame / 2 && re0 > 0; ++tau) spread += 2 * indicator(std::clamp(re(tau) / re0, -1.0, 1.0));
  const double n_eff = std::min(double(used), double(n - order) / spread);
  const double se = 1.166 / std::sqrt(n_eff);
  // A Gaussian error crosses z sigma somewhere in the record with
  // probability false_alarm (Bonferroni over the samples).
  s.threshold = step_threshold(double(n - order), se, false_alarm);
  if (s.kurtosis > 0) {
    // A declared kurtosis: the error's tails are the Hermite model's of that
    // kurtosis, x = g(u), scaled so that its median |x| is the record's:
    // the threshold is g(z) at the same probability, in units of the
    // Gaussian scale median / 0.6745. The prediction error of such a
    // process is nearer a Gaussian than the process itself (measured on
    // kestrune-gen's histories: kurtosis 4.0, 4.9, 6.2 for 5, 7, 10), so
    // the model's tails are the heavier and the threshold errs on the
    // safe side.
    const double h = hermite_h(s.kurtosis);
    s.threshold = hermite_value(s.threshold, h) / hermite_value(0.6745, h) * 0.6745;
  }
  work.a = a;
  work.limit = s.threshold * s.residual;
  work.scan = true;
  return work;
}

// The errors of samples from .. to - 1 (from >= order) a block at a time:
// each the same sum in the same order as the filter's definition, taken
// over the block's samples side by side (a loop the compiler vectorizes
// without reordering any sum); calls f(i, e) for each.
template <class F>
void for_errors(const std::vector<float>& x, const std::vector<double>& a, size_t from, size_t to, F&& f) {
  constexpr size_t block = 4096;
  const int order = int(a.size()) - 1;
  std::vector<double> errors(block);
  for (size_t i0 = from; i0 < to; i0 += block) {
    const size_t count = std::min(block, to - i0);
    double* eb = errors.data();
    const float* xb = x.data() + i0;
    for (size_t j = 0; j < count; ++j) eb[j] = double(xb[j]);
    for (int k = 1; k <= order; ++k) {
      const double ak = a[size_t(k)];
      const float* xk = xb - k;
      for (size_t j = 0; j < count; ++j) eb[j] -= ak * double(xk[j]);
    }
    for (size_t j = 0; j < count; ++j) f(i0 + j, eb[j]);
  }
}

constexpr size_t kept_steps = 200;

// Step 3 without a clip, over a stretch: the errors beyond the limit
// grouped as the whole scan groups them (an error within the filter's
// length of the one before belongs to its step), so that the stretches
// join exactly: a stretch whose first error lies within the filter's
// length of the last error before it continues that step.
struct step_stretch {
  bool any = false;
  size_t first = 0, last = 0;  // the first and last error beyond the limit
  long count = 0;              // steps begun in the stretch
  std::vector<size_t> at;      // where, the first kept_steps + 1
  std::vector<double> size;    // the error there
};

step_stretch scan_stretch(const std::vector<float>& x, const step_work& w, size_t from, size_t to) {
  step_stretch r;
  const size_t order = w.a.size() - 1;
  for_errors(x, w.a, from, to, [&](size_t i, double e) {
    if (!(std::fabs(e) > w.limit)) return;
    if (!r.any) r.first = i;
    if (r.any && i - r.last <= order) {
      r.last = i;
      return;
    }
    r.any = true;
    r.last = i;
    ++r.count;
    if (r.at.size() <= kept_steps) {
      r.at.push_back(i);
      r.size.push_back(e);
    }
  });
  return r;
}

// The stretches' steps, joined in order, into w.s.
void join_stretches(step_work& w, const std::vector<step_stretch>& parts) {
  step_check& s = w.s;
  const size_t order = w.a.size() - 1;
  bool any = false;
  size_t last = 0;
  for (const step_stretch& p : parts) {
    if (!p.any) continue;
    const bool continues = any && p.first - last <= order;
    s.count += p.count - (continues ? 1 : 0);
    for (size_t k = continues ? 1 : 0; k < p.at.size() && s.at.size() < kept_steps; ++k) {
      s.at.push_back(p.at[k]);
      s.size.push_back(p.size[k] / s.residual);
    }
    any = true;
    last = p.last;
  }
}

// Step 4: a regular spacing: the greatest common divisor of the gaps,
// when there are at least three steps and it is longer than the filter.
void finish_steps(step_check& s) {
  if (s.at.size() >= 3) {
    size_t g = 0;
    for (size_t k = 1; k < s.at.size(); ++k) g = std::gcd(g, s.at[k] - s.at[k - 1]);
    if (g > size_t(4 * s.order)) s.spacing = g;
  }
  s.pass = s.count == 0;
}

// Step 3 over the whole record, one sample after another: the samples at a
// clip own the errors that follow them.
void scan_whole(const std::vector<float>& x, step_work& w) {
  step_check& s = w.s;
  const int order = s.order;
  const size_t n = x.size();
  const double limit = w.limit;
  const bool clipped = w.clipped;
  // Samples at a clip (within 1e-4 of the span of the values from either
  // extreme): the excursions of the error they cause, up to the filter's
  // length after the last of them, are the clipping's.
  double top = INFINITY, bottom = -INFINITY;
  if (clipped) {
    auto [lo, hi] = std::minmax_element(x.begin(), x.end());
    const double span = double(*hi) - double(*lo);
    top = double(*hi) - 1e-4 * span;
    bottom = double(*lo) + 1e-4 * span;
  }
  auto at_clip = [&](size_t i) { return double(x[i]) >= top || double(x[i]) <= bottom; };
  size_t last_clipped = 0;
  bool any_clipped = false;

  // Step 3: the steps. A step's error decays over the next samples; errors
  // within the filter's length of the last one belong to it.
  size_t last = 0;
  bool any = false;
  for_errors(x, w.a, size_t(order), n, [&](size_t i, double e) {
    if (at_clip(i) || (i + 1 < n && at_clip(i + 1))) {
      last_clipped = i;
      any_clipped = true;
    }
    if (!(std::fabs(e) > limit)) return;
    if (any_clipped && i - last_clipped <= size_t(order) + 1) {
      ++s.at_clip;
      return;
    }
    if (any && i - last <= size_t(order)) {
      last = i;
      return;
    }
    any = true;
    last = i;
    ++s.count;
    if (s.at.size() < kept_steps) {
      s.at.push_back(i);
      s.size.push_back(e / s.residual);
    }
  });
}

// The stretches a record's scan is split into: fixed, so that the steps do
// not depend on the thread count.
constexpr size_t step_stretch_samples = size_t(1) << 22;

// Steps 3 and 4 for several quantities at once: each quantity's record in
// stretches, all of them spread over the threads.
void scan_all(const std::vector<const std::vector<float>*>& xs, std::vector<step_work>& works, int threads) {
  struct job {
    size_t q, from, to;
  };
  std::vector<job> jobs;
  std::vector<std::vector<step_stretch>> parts(works.size());
  for (size_t q = 0; q < works.size(); ++q) {
    if (!works[q].scan) continue;
    if (works[q].clipped) {
      jobs.push_back({q, 0, 0});  // one sample after another
      continue;
    }
    const size_t n = xs[q]->size(), order = size_t(works[q].s.order);
    for (size_t from = order; from < n; from += step_stretch_samples)
      jobs.push_back({q, from, std::min(n, from + step_stretch_samples)});
    parts[q].resize((n - order + step_stretch_samples - 1) / step_stretch_samples);
  }
  run_parallel(threads, jobs.size(), [&](size_t k) {
    const job& j = jobs[k];
    if (works[j.q].clipped) {
      scan_whole(*xs[j.q], works[j.q]);
      return;
    }
    parts[j.q][(j.from - size_t(works[j.q].s.order)) / step_stretch_samples] =
        scan_stretch(*xs[j.q], works[j.q], j.from, j.to);
  });
  for (size_t q = 0; q < works.size(); ++q) {
    if (!works[q].scan) continue;
    if (!works[q].clipped) join_stretches(works[q], parts[q]);
    finish_steps(works[q].s);
  }
}

}  // namespace

step_check find_steps(const std::vector<float>& x, const welch_psd& psd, double false_alarm, double kurtosis,
                      bool clipped) {
  std::vector<step_work> works = {plan_steps(x, psd, false_alarm, kurtosis, clipped)};
  scan_all({&x}, works, 1);
  return works[0].s;
}

namespace {

std::string step_list(const step_check& s, double dt, double t0) {
  std::string list;
  for (size_t i = 0; i < s.at.size() && i < 6; ++i)
    list += strf("%s%zu (%.6g s)", i ? ", " : "", s.at[i], t0 + double(s.at[i]) * dt);
  if (s.count > 6) list += strf(" and %ld more", s.count - 6);
  if (s.spacing) list += strf("; every %zu samples (%.6g s)", s.spacing, double(s.spacing) * dt);
  return list;
}

void report_steps(verification& v, const step_check& s, const char* what, double dt) {
  if (s.pass) return;
  fail(v, strf("continuity: %ld step%s in the %s that the process does not produce (prediction "
               "error beyond %.1f standard deviations), at sample %s",
               s.count, s.count == 1 ? "" : "s", what, s.threshold, step_list(s, dt, v.t0).c_str()));
}

void put_steps(FILE* out, const char* what, const step_check& s, double fs, double t0) {
  std::fputs(strf("  %-13s prediction error %.3g, threshold %.1f standard deviations%s: ", what, s.residual, s.threshold,
                  s.kurtosis > 0 ? strf(" (kurtosis %g)", s.kurtosis).c_str() : "").c_str(), out);
  const std::string clip_note =
      s.at_clip > 0 ? strf("                %ld excursion%s at the clipped peaks (the clip's, judged with the distribution)\n",
                           s.at_clip, s.at_clip == 1 ? "" : "s")
                    : "";
  if (s.count == 0) {
    std::fputs("no step   pass\n", out);
    std::fputs(clip_note.c_str(), out);
    return;
  }
  std::fputs(strf("%ld step%s   FAIL\n", s.count, s.count == 1 ? "" : "s").c_str(), out);
  std::string list;
  for (size_t i = 0; i < s.at.size() && i < 8; ++i)
    list += strf("%s%zu (%.6g s, %+.0f sd)", i ? ", " : "", s.at[i], t0 + double(s.at[i]) / fs, s.size[i]);
  if (s.count > 8) list += strf(", and %ld more", s.count - 8);
  std::fputs(("                at sample " + list + "\n").c_str(), out);
  if (s.spacing)
    std::fputs(strf("                at a regular spacing of %zu samples (%.6g s)\n", s.spacing, double(s.spacing) / fs).c_str(), out);
  std::fputs(clip_note.c_str(), out);
}

nlohmann::ordered_json step_json(const step_check& s, double fs, double t0) {
  nlohmann::ordered_json at = nlohmann::ordered_json::array();
  for (size_t i = 0; i < s.at.size(); ++i)
    at.push_back({{"sample", s.at[i]}, {"time_s", t0 + double(s.at[i]) / fs}, {"size_sd", s.size[i]}});
  auto num = [](double x) { return std::isfinite(x) ? nlohmann::ordered_json(x) : nlohmann::ordered_json(nullptr); };
  return {{"filter_order", s.order}, {"residual_sd", num(s.residual)}, {"threshold_sd", num(s.threshold)},
          {"count", s.count}, {"steps", at}, {"spacing_samples", s.spacing}, {"at_clipped_peaks", s.at_clip},
          {"pass", s.pass}};
}

}  // namespace

namespace checks {

bool steps_active(const specification&, const history&, const verify_options&) { return true; }

void plan_dropouts(check_context& c) {
  verification& v = c.v;
  dropout_check& d = v.dropouts;
  welch_psd e;
  e.frame = v.plan.frame;
  e.df = v.plan.df;
  e.psd = c.expected();
  const std::vector<double> r = autocovariance(e);
  const size_t n = v.samples;
  if (!(r[0] > 0)) return;
  // The shortest window with 20 degrees of freedom.
  auto dof = [&](size_t m) {
    double sum = 1;
    for (size_t t = 1; t < m && t < r.size() / 2; ++t) sum += 2 * (1 - double(t) / double(m)) * (r[t] / r[0]) * (r[t] / r[0]);
    return double(m) / sum;  // 2 / ((2/m) sum)
  };
  size_t m = 8;
  while (m < n / 4 && m < r.size() / 2 && dof(m) < 20) m += std::max<size_t>(2, m / 8);
  m += m % 2;  // two halves of m/2 samples
  if (m >= n / 4 || dof(m) < 20) return;  // too short to judge: each window resolved, and several of them
  d.window = m;
  d.dof = dof(m);
  d.judged = true;
  d.level = r[0];
  // The windows judged as the whole history's sums of squares over each
  // half window are made, before the tones and the mean are taken out: two
  // neighbouring halves at a time, so that no sum is kept for later. The
  // check's share of the budget is the continuity row's, halved as
  // steps_run() halves it; the message waits for steps_run().
  double alpha = 0;
  for (const check_verdict& cv : v.verdicts)
    if (std::string(cv.key) == "continuity") alpha = cv.alpha;
  const size_t hop = m / 2, chunks = n / hop, windows = chunks - 1;
  d.threshold = chi2_ratio_lower(d.dof / 2, alpha / 2 / double(windows));
  const double limit = d.threshold * d.level * double(m);
  const std::vector<float>& x = c.h.accel;
  double previous = 0;
  for (size_t j = 0; j < chunks; ++j) {
    double sum = 0;
    for (size_t i = j * hop; i < (j + 1) * hop; ++i) sum += double(x[i]) * double(x[i]);
    if (j > 0) {
      const size_t i0 = (j - 1) * hop;
      if (previous + sum < limit && (d.count == 0 || i0 > d.at.back() + m)) {
        ++d.count;  // overlapping windows count once
        if (d.at.size() < 20) d.at.push_back(i0);
      }
    }
    previous = sum;
  }
  d.pass = d.count == 0;
}

namespace {

void find_dropouts(check_context& c) {
  verification& v = c.v;
  dropout_check& d = v.dropouts;
  if (!d.judged) return;
  const size_t m = d.window;
  if (!d.pass) {
    std::string list;
    for (size_t i = 0; i < d.at.size() && i < 6; ++i) list += strf("%s%.6g s", i ? ", " : "", v.t0 + double(d.at[i]) / v.fs);
    if (d.count > 6) list += strf(" and %ld more", d.count - 6);
    fail(v, strf("continuity: %ld dropout%s: the whole history's mean square over %zu samples (%.3g s) below "
                 "%.3g of the specified (%.0f degrees of freedom), from %s",
                 d.count, d.count == 1 ? "" : "s", m, double(m) / v.fs, d.threshold, d.dof, list.c_str()));
  }
}

}  // namespace

void steps_run(check_context& c) {
  verification& v = c.v;
  find_dropouts(c);
  const double share = c.alpha / 2 / double(1 + !c.h.vel.empty() + !c.h.disp.empty());
  // The random part's declared kurtosis sets the threshold, and a clip,
  // declared or found by the distribution check, owns its peaks.
  const welch_psd& psd = c.psd();
  struct job {
    std::vector<float>* x;
    const welch_psd* psd;
    step_check* out;
    bool clipped;
  };
  std::vector<job> jobs = {{&c.h.accel, &psd, &v.steps, v.distribution.clip_found > 0}};
  for (motion_check* m : {&v.velocity, &v.displacement}) {
    std::vector<float>& x = m == &v.velocity ? c.h.vel : c.h.disp;
    if (x.empty()) continue;
    double mean = moments_of(x, false).mean;
    if (mean != 0)
      for (float& s : x) s = float(double(s) - mean);
    // Its PSD from the shared frames, made before this second mean removal
    // (a shift of the order of float rounding, which each frame's own mean
    // removal takes out again).
    jobs.push_back({&x, c.motion_psd(m == &v.velocity ? 0 : 1), &m->steps, false});
  }
  // Linear filters of the acceleration: their kurtosis lies nearer 3 than
  // its, so its declared kurtosis is the safe side for their tails too.
  // Each quantity's filter and limit on a thread of its own, then every
  // quantity's errors in stretches spread over the threads.
  std::vector<step_work> works(jobs.size());
  std::vector<const std::vector<float>*> xs;
  for (const job& j : jobs) xs.push_back(j.x);
  run_parallel(v.options.threads, jobs.size(), [&](size_t k) {
    works[k] = plan_steps(*jobs[k].x, *jobs[k].psd, share, v.options.kurtosis, jobs[k].clipped);
  });
  scan_all(xs, works, v.options.threads);
  for (size_t k = 0; k < jobs.size(); ++k) *jobs[k].out = works[k].s;
  report_steps(v, v.steps, "acceleration", 1 / v.fs);
  for (motion_check* m : {&v.velocity, &v.displacement})
    if (!(m == &v.velocity ? c.h.vel : c.h.disp).empty())
      report_steps(v, m->steps, m == &v.velocity ? "velocity" : "displacement", 1 / v.fs);
}

void steps_text(FILE* out, const report_context& r) {
  const verification& v = r.v;
  std::fputs(strf("\nContinuity: steps that the process does not produce (prediction-error filter of order %d;\n"
                  "  a right history crosses a threshold with probability %.2g)\n",
                  v.steps.order, v.verdicts.empty() ? 0.0 : [&] {
                    for (const check_verdict& c : v.verdicts)
                      if (std::string(c.key) == "continuity") return c.alpha;
                    return 0.0;
                  }()).c_str(), out);
  put_steps(out, "acceleration", v.steps, v.fs, v.t0);
  for (const motion_check* m : {&v.velocity, &v.displacement})
    if (m->present) put_steps(out, m->name, m->steps, v.fs, v.t0);
  const dropout_check& d = v.dropouts;
  if (!d.judged) {
    std::fputs("  dropouts      not judged: a window of 20 degrees of freedom would be longer than a quarter of\n"
               "                the record or half the analysis frame (a narrow band needs long windows)\n", out);
    return;
  }
  std::fputs(strf("  dropouts      windows of %zu samples (%.3g s, %.0f degrees of freedom), threshold %.3g of the\n"
                  "                specified mean square: %ld   %s\n",
                  d.window, double(d.window) / v.fs, d.dof, d.threshold, d.count, d.pass ? "pass" : "FAIL").c_str(), out);
}

void steps_json(nlohmann::ordered_json& j, const report_context& r) {
  const verification& v = r.v;
  j["continuity"] = {{"acceleration", step_json(v.steps, v.fs, v.t0)}};
  const dropout_check& d = v.dropouts;
  nlohmann::ordered_json at = nlohmann::ordered_json::array();
  for (size_t i : d.at) at.push_back(v.t0 + double(i) / v.fs);
  j["continuity"]["dropouts"] = {{"judged", d.judged}, {"window_samples", d.window}, {"dof", d.dof},
                                 {"threshold", d.threshold}, {"count", d.count}, {"from_s", at}, {"pass", d.pass}};
  for (const motion_check* m : {&v.velocity, &v.displacement})
    if (m->present) j["continuity"][m->name] = step_json(m->steps, v.fs, v.t0);
}

}  // namespace checks
