// Every check of kestrune-verify: tones, PSD lines, rms, what lies outside
// the specification, the amplitude distribution, steps, velocity and
// displacement, shaker limits.
#include "verify/check.h"

#include <algorithm>
#include <cmath>
#include <fftw3.h>
#include <limits>
#include <numeric>

#include "common/loglog.h"
#include "verify/errors.h"
#include "verify/ratings.h"
#include "verify/stats.h"
#include "verify/strf.h"
#include "verify/tones.h"

namespace {

const double pi = std::acos(-1.0);
// Share of a Gaussian's samples beyond 3 sigma: erfc(3 / sqrt 2).
const double gauss_beyond_3 = std::erfc(3 / std::sqrt(2.0));

// One pass for the sums of x - c, x - c squared, cubed and to the fourth
// (c the first sample, so that an offset costs no precision), the central
// moments from them; with beyond, a second pass counts the samples beyond
// 3 sigma.
template <class T>
moments moments_of_t(const std::vector<T>& x, bool beyond) {
  moments m;
  if (x.empty()) return m;
  const double n = double(x.size()), c = double(x[0]);
  double s1 = 0, s2 = 0, s3 = 0, s4 = 0, peak = 0;
  for (T t : x) {
    double v = double(t), d = v - c, d2 = d * d;
    s1 += d;
    s2 += d2;
    s3 += d2 * d;
    s4 += d2 * d2;
    peak = std::max(peak, std::fabs(v));
  }
  const double mu = s1 / n;  // mean - c
  m.mean = c + mu;
  m.peak = peak;
  double m2 = std::max(s2 / n - mu * mu, 0.0);
  double m3 = s3 / n - 3 * mu * s2 / n + 2 * mu * mu * mu;
  double m4 = s4 / n - 4 * mu * s3 / n + 6 * mu * mu * s2 / n - 3 * mu * mu * mu * mu;
  m.rms = std::sqrt(m2 + m.mean * m.mean);
  if (m.rms > 0) m.crest = m.peak / m.rms;
  m.sigma = std::sqrt(m2);
  if (m2 > 0) {
    m.skewness = m3 / std::pow(m2, 1.5);
    m.kurtosis = m4 / (m2 * m2);
    if (beyond) {
      double count = 0, edge = 3 * m.sigma;
      for (T t : x) count += std::fabs(double(t) - m.mean) > edge ? 1 : 0;
      m.beyond_3sigma = 100 * count / n;
    }
  }
  return m;
}

}  // namespace

moments moments_of(const std::vector<double>& x) { return moments_of_t(x, true); }
moments moments_of(const std::vector<float>& x) { return moments_of_t(x, true); }

const char* outcome_text(outcome o) {
  return o == outcome::pass ? "pass" : o == outcome::fail ? "FAIL" : "UNCERTAIN";
}

// --- Steps ------------------------------------------------------------------------

namespace {

// The autocovariance at lags 0 .. N-1 (circular) of the process whose
// one-sided PSD the Welch estimate gives: the inverse FFT of the line
// powers, split evenly between +f and -f. FFTW's c2r: out[k] = sum over
// the N lines of X[j] e^(+2 pi i j k/N), unscaled.
std::vector<double> autocovariance(const welch_psd& p) {
  const long N = p.frame;
  fftw_complex* in = fftw_alloc_complex(size_t(N / 2 + 1));
  double* out = fftw_alloc_real(size_t(N));
  fftw_plan plan = fftw_plan_dft_c2r_1d(int(N), in, out, FFTW_ESTIMATE);
  for (long j = 0; j <= N / 2; ++j) {
    double power = p.psd[size_t(j)] * p.df;
    in[j][0] = (j == 0 || j == N / 2) ? power : power / 2;
    in[j][1] = 0;
  }
  fftw_execute(plan);
  std::vector<double> r(out, out + N);
  fftw_destroy_plan(plan);
  fftw_free(in);
  fftw_free(out);
  return r;
}

}  // namespace

step_check find_steps(const std::vector<float>& x, const welch_psd& psd, double false_alarm) {
  step_check s;
  constexpr int order = 12;
  s.order = order;
  const size_t n = x.size();
  if (n <= size_t(4 * order)) return s;

  // Step 1: the predictor. Levinson-Durbin on the autocovariance, with a
  // white floor 60 dB down so that a PSD with empty stretches (nothing
  // below or above the band) keeps the recursion well conditioned.
  std::vector<double> r = autocovariance(psd);
  r.resize(order + 1);
  if (!(r[0] > 0)) return s;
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
  double median = std::exp2(lowest + (double(median_bin) + 0.5) / per_octave);
  s.residual = median / 0.6745;
  // A Gaussian error crosses z sigma somewhere in the record with
  // probability false_alarm (Bonferroni over the samples).
  s.threshold = normal_two_sided(false_alarm / double(n - order));
  const double limit = s.threshold * s.residual;

  // Step 3: the steps. A step's error decays over the next samples; errors
  // within the filter's length of the last one belong to it.
  constexpr size_t kept_steps = 200;
  size_t last = 0;
  bool any = false;
  for (size_t i = order; i < n; ++i) {
    double e = error_at(i);
    if (!(std::fabs(e) > limit)) continue;
    if (any && i - last <= size_t(order)) {
      last = i;
      continue;
    }
    any = true;
    last = i;
    ++s.count;
    if (s.at.size() < kept_steps) {
      s.at.push_back(i);
      s.size.push_back(e / s.residual);
    }
  }
  // Step 4: a regular spacing: the greatest common divisor of the gaps,
  // when there are at least three steps and it is longer than the filter.
  if (s.at.size() >= 3) {
    size_t g = 0;
    for (size_t k = 1; k < s.at.size(); ++k) g = std::gcd(g, s.at[k] - s.at[k - 1]);
    if (g > size_t(4 * order)) s.spacing = g;
  }
  s.pass = s.count == 0;
  return s;
}

// --- Shaker -------------------------------------------------------------------

shaker_estimate estimate_from_spec(const specification& spec, unit_system units) {
  // The PSD of velocity and displacement is the acceleration's divided by
  // (2 pi f)^2 and (2 pi f)^4 (times g^2): still a power law on each piece,
  // so the log-log area stays exact.
  const double g = gravity_in(units);
  std::vector<double> pv(spec.psd.size()), pd(spec.psd.size());
  for (size_t i = 0; i < spec.psd.size(); ++i) {
    double w = 2 * pi * spec.freq[i];
    pv[i] = spec.psd[i] * (g / w) * (g / w);
    pd[i] = pv[i] / (w * w);
  }
  shaker_estimate e;
  e.accel_peak = 3 * spec.grms;
  e.random_rms = spec.grms;
  e.velocity_peak = 3 * std::sqrt(loglog_area(spec.freq, pv, spec.freq.front(), spec.freq.back()));
  e.displacement_peak = 3 * std::sqrt(loglog_area(spec.freq, pd, spec.freq.front(), spec.freq.back()));
  for (size_t j = 0; j < spec.tone_freq.size(); ++j) {
    double w = 2 * pi * spec.tone_freq[j], A = spec.tone_amp[j];
    e.accel_peak += A;
    e.tones_peak += A;
    e.velocity_peak += A * g / w;
    e.displacement_peak += A * g / (w * w);
  }
  return e;
}

std::vector<shaker_item> shaker_checks(const verify_options& opt, const shaker_estimate& e,
                                       bool accel_from_history, bool vel_from_history,
                                       bool disp_from_history, double stroke) {
  std::vector<shaker_item> items;
  const bool si = opt.units == unit_system::si;
  auto add = [&](const char* name, double value, double limit, const char* unit, bool from) {
    shaker_item s;
    s.name = name;
    s.value = value;
    s.limit = limit;
    s.unit = unit;
    s.from_history = from;
    s.pass = !(limit > 0) || value <= limit;
    items.push_back(s);
  };
  // Every peak, in one order; those without a limit are shown, not judged.
  add("stroke", disp_from_history ? stroke : 2 * e.displacement_peak, opt.max_stroke,
      displacement_unit(opt.units), disp_from_history);
  add("velocity", e.velocity_peak, opt.max_velocity, velocity_unit(opt.units), vel_from_history);
  add("acceleration", e.accel_peak, opt.max_accel, "G", accel_from_history);
  if (opt.moving_mass > 0) {
    // lb times G is lbf; kg times G times 9.80665 is N.
    double force = opt.moving_mass * e.accel_peak * (si ? 9.80665 : 1);
    add("force", force, opt.max_force, si ? "N" : "lbf", accel_from_history);
  }
  add_force_ratings(opt, e, accel_from_history, items);
  return items;
}

// --- The checks on a history ----------------------------------------------------

namespace {

void fail(verification& v, const std::string& why) { v.failures.push_back(why); }

// Joint tone fit; h.accel becomes the random part.
void check_tones(const specification& spec, std::vector<float>& x, verification& v, tone_fit& fit,
                 std::vector<size_t>& fitted) {
  const double nyquist = v.fs / 2;
  std::vector<double> freq;
  for (size_t j = 0; j < spec.tone_freq.size(); ++j) {
    tone_check t;
    t.freq = spec.tone_freq[j];
    t.specified = spec.tone_amp[j];
    t.measurable = t.freq < nyquist * (1 - 1e-9);
    if (t.measurable) {
      freq.push_back(t.freq);
      fitted.push_back(j);
    }
    v.tones.push_back(t);
  }
  fit = fit_and_remove_tones(x, 1 / v.fs, freq);
  v.tones_resolved = fit.resolved;
}

// The random part's measured PSD at f: the mean of the Welch lines just
// beside the tone's own (its own carry what the fit left).
double level_near(const welch_psd& p, double f) {
  long k = long(std::lround(f / p.df));
  double sum = 0;
  int count = 0;
  for (long d = tone_guard_lines + 1; d <= tone_guard_lines + 4; ++d)
    for (long kk : {k - d, k + d})
      if (kk >= 1 && kk < p.frame / 2) {
        sum += p.psd[size_t(kk)];
        ++count;
      }
  return count ? sum / count : 0;
}

void judge_tones(const tone_fit& fit, const std::vector<size_t>& fitted, verification& v) {
  const double tol = v.options.sine_tolerance;
  for (tone_check& t : v.tones)
    if (!t.measurable) fail(v, strf("tone %g Hz: above the history's Nyquist frequency %g Hz", t.freq, v.fs / 2));
  for (size_t k = 0; k < fitted.size(); ++k) {
    tone_check& t = v.tones[fitted[k]];
    t.level = level_near(v.psd, t.freq);
    t.measured = fit.amp[k];
    t.error = 100 * (t.measured - t.specified) / t.specified;
    t.sd = 100 * amplitude_sd(fit, k, t.level * v.fs / 2) / t.specified;
    // The verdict must not be a guess. When the amplitude's standard error
    // is as large as the tolerance, the record cannot tell a right tone from
    // a wrong one; when the error lies beyond the tolerance by less than two
    // standard errors, the random part around the tone may have put it
    // there. Both are UNCERTAIN, and neither passes. An error beyond the
    // tolerance by more than two standard errors fails however large they
    // are: a tone ten times too strong is no question of resolution.
    const bool resolvable = fit.resolved && t.sd < tol;
    const double beyond = std::fabs(t.error) - tol;
    t.result = fit.resolved && beyond > 2 * t.sd ? outcome::fail
               : !resolvable                     ? outcome::uncertain
               : beyond <= 0                     ? outcome::pass
                                                 : outcome::uncertain;
    if (t.result == outcome::uncertain && !resolvable) {
      if (!fit.resolved) t.measured = 0;
      fail(v, strf("tone %g Hz: UNCERTAIN: %.4g G measured +- %.3g %% (one standard error) against "
                   "%.4g G specified; the record cannot resolve a tolerance of %g %% here (tones "
                   "too close for its length, or too weak against the random part)",
                   t.freq, t.measured, t.sd, t.specified, tol));
    } else if (t.result == outcome::uncertain) {
      fail(v, strf("tone %g Hz: UNCERTAIN: %.4g G measured against %.4g G specified (%+.1f %%, "
                   "tolerance %g %%), but the standard error of %.3g %% from the random part "
                   "around it could account for the excess",
                   t.freq, t.measured, t.specified, t.error, tol, t.sd));
    } else if (t.result == outcome::fail) {
      fail(v, strf("tone %g Hz: %.4g G measured against %.4g G specified (%+.1f %%, tolerance %g %%)",
                   t.freq, t.measured, t.specified, t.error, tol));
    }
  }
}

bool near_a_tone(const verification& v, double f) {
  for (const tone_check& t : v.tones)
    if (std::fabs(f - t.freq) <= tone_guard_lines * v.psd.df) return true;
  return false;
}

void check_band(const specification& spec, verification& v) {
  band_check& b = v.band;
  const verify_options& opt = v.options;
  const welch_psd& p = v.psd;
  b.lo = spec.freq.front();
  b.hi = spec.freq.back();
  const double nyquist = v.fs / 2;
  b.top = std::min(b.hi, nyquist);
  const double nu = p.dof;
  const tolerance_band abort = opt.abort_limits();
  double worst_abs = -1, expected = 0, p_beyond = 0;
  for (long k = 1; k < p.frame / 2; ++k) {
    double f = double(k) * p.df;
    if (f < b.lo || f > b.top) continue;
    if (near_a_tone(v, f)) {
      ++b.near_tones;
      continue;
    }
    double ratio = std::max(p.psd[size_t(k)], 1e-300) / loglog_at(spec.freq, spec.psd, f);
    double db = 10 * std::log10(ratio);
    // The band and the abort limits may differ above and below.
    double up = std::pow(10.0, opt.tolerance.upper(f) / 10), down = std::pow(10.0, -opt.tolerance.lower(f) / 10);
    expected += chi2_ratio_below(nu, up) - chi2_ratio_below(nu, down);
    const double abort_hi = std::pow(10.0, abort.upper(f) / 10), abort_lo = std::pow(10.0, -abort.lower(f) / 10);
    p_beyond += chi2_ratio_above(nu, abort_hi) + chi2_ratio_below(nu, abort_lo);
    ++b.compared;
    if (db <= opt.tolerance.upper(f) && db >= -opt.tolerance.lower(f)) {
      ++b.within;
    } else {
      if (b.outside_lo == 0) b.outside_lo = f;
      b.outside_hi = f;
    }
    if (ratio > abort_hi || ratio < abort_lo) {
      if (b.beyond_abort == 0) b.abort_lo = f;
      b.abort_hi = f;
      ++b.beyond_abort;
    }
    if (std::fabs(db) > worst_abs) {
      worst_abs = std::fabs(db);
      b.worst_db = db;
      b.worst_freq = f;
    }
  }
  if (b.compared == 0)
    throw input_error(strf("no analysis line of %.4g Hz spacing falls inside the band %g to %g Hz "
                           "away from the tones; choose a finer --resolution",
                           p.df, b.lo, b.top));
  b.share = 100.0 * b.within / b.compared;
  b.expected = 100 * expected / b.compared;
  b.share_pass = b.share >= opt.lines_within;
  if (!b.share_pass)
    fail(v, strf("random PSD: %.1f %% of %d lines within the tolerance band %s dB (%g %% required, "
                 "%.1f %% expected of a right history), the others between %.1f and %.1f Hz; "
                 "worst %+.1f dB at %.1f Hz",
                 b.share, b.compared, opt.tolerance.text().c_str(), opt.lines_within, b.expected,
                 b.outside_lo, b.outside_hi, b.worst_db, b.worst_freq));
  // The abort limits. Each line is the specification times chi2(nu)/nu, so
  // a right history has M p lines beyond them on average. Lines of a Hann
  // window at 50 % overlap are correlated (power correlation 4/9 with the
  // next line, 1/36 with the one after), so lines beyond come in clusters
  // of c = 1 + 2 (4/9) + 2 (1/36) lines; the clusters are rare events,
  // Poisson with mean M p / c. Allowed: c times the cluster count that a
  // Poisson variable exceeds with probability false_alarm.
  const double c = 1 + 2 * 4.0 / 9 + 2 / 36.0;
  b.abort_expected = p_beyond;  // the sum over the lines of each one's chance
  b.abort_allowed = long(std::floor(c * double(poisson_upper(b.abort_expected / c, opt.false_alarm))));
  b.abort_pass = b.beyond_abort <= b.abort_allowed;
  if (!b.abort_pass)
    fail(v, strf("random PSD: %d lines beyond the abort limits %s dB, between %.1f and %.1f Hz "
                 "(%.2g expected of a right history at %.1f degrees of freedom, %ld allowed); "
                 "worst %+.1f dB at %.1f Hz",
                 b.beyond_abort, abort.symmetric() && abort.pieces.empty() ? ("+-" + abort.text()).c_str() : abort.text().c_str(), b.abort_lo, b.abort_hi, b.abort_expected, nu,
                 b.abort_allowed, b.worst_db, b.worst_freq));
  b.nyquist_pass = b.hi <= nyquist;
  if (!b.nyquist_pass)
    fail(v, strf("random PSD: the band reaches %g Hz but the history's Nyquist frequency is %g Hz",
                 b.hi, nyquist));
}

void check_rms(const specification& spec, verification& v) {
  rms_check& r = v.rms;
  const double tol = v.options.rms_tolerance;
  r.random = v.random.sigma;
  r.random_spec = spec.grms;
  r.random_error = 100 * (r.random - r.random_spec) / r.random_spec;
  r.random_pass = std::fabs(r.random_error) <= tol;
  if (!r.random_pass)
    fail(v, strf("rms: the random part has %.4g G rms against %.4g G specified (%+.1f %%, tolerance %g %%)",
                 r.random, r.random_spec, r.random_error, tol));
  r.total = v.total.rms;
  r.total_spec = v.total_rms_spec;
  r.total_error = 100 * (r.total - r.total_spec) / r.total_spec;
  r.total_pass = std::fabs(r.total_error) <= tol;
  if (!r.total_pass)
    fail(v, strf("rms: the whole history has %.4g G rms against %.4g G for the specification's "
                 "random part and tones (%+.1f %%, tolerance %g %%)",
                 r.total, r.total_spec, r.total_error, tol));
}

void check_outside(const specification& spec, double mean, verification& v) {
  outside_check& o = v.outside;
  const verify_options& opt = v.options;
  const welch_psd& p = v.psd;
  o.mean = mean;
  o.mean_limit = opt.mean_limit / 100 * v.total_rms_spec;
  o.mean_pass = std::fabs(mean) <= o.mean_limit;
  if (!o.mean_pass)
    fail(v, strf("mean: %.4g G, beyond the limit of %.3g G (%g %% of the specified rms)", mean,
                 o.mean_limit, opt.mean_limit));

  // Power below and above the band, two lines clear of its edges (the
  // window's main lobe reaches two lines).
  o.power_limit = std::pow(10.0, opt.outside_db / 10) * spec.grms * spec.grms;
  o.below_to = std::max(0.0, spec.freq.front() - 2 * p.df);  // no line lies below 0 Hz
  o.above_from = spec.freq.back() + 2 * p.df;
  for (long k = 1; k < p.frame / 2; ++k) {
    double f = double(k) * p.df, power = p.psd[size_t(k)] * p.df;
    if (f < o.below_to) o.below += power;
    if (f > o.above_from) o.above += power;
  }
  o.below_pass = o.below <= o.power_limit;
  o.above_pass = o.above <= o.power_limit;
  if (!o.below_pass)
    fail(v, strf("below the band: %.3g G^2 (%.4g G rms) under %.4g Hz, beyond the limit of %.3g G^2 "
                 "(%+g dB of the specified random power)",
                 o.below, std::sqrt(o.below), o.below_to, o.power_limit, opt.outside_db));
  if (!o.above_pass)
    fail(v, strf("above the band: %.3g G^2 (%.4g G rms) from %.4g Hz to Nyquist, beyond the limit of "
                 "%.3g G^2 (%+g dB of the specified random power)",
                 o.above, std::sqrt(o.above), o.above_from, o.power_limit, opt.outside_db));

  // Tones the specification lacks: a line that a Gaussian history reaches
  // with probability false_alarm / M over the M lines compared.
  const int M = std::max(v.band.compared, 1);
  o.tone_ratio = chi2_ratio_upper(p.dof, opt.false_alarm / M);
  long k = 1;
  while (k < p.frame / 2) {
    double f = double(k) * p.df;
    if (f < spec.freq.front() || f > v.band.top || near_a_tone(v, f)) {
      ++k;
      continue;
    }
    double ratio = p.psd[size_t(k)] / loglog_at(spec.freq, spec.psd, f);
    if (ratio <= o.tone_ratio) {
      ++k;
      continue;
    }
    // The peak line of the group, and the excess power of its main lobe.
    long peak = k, end = k;
    while (end + 1 < p.frame / 2 &&
           p.psd[size_t(end + 1)] / loglog_at(spec.freq, spec.psd, double(end + 1) * p.df) > o.tone_ratio)
      ++end;
    for (long j = k; j <= end; ++j)
      if (p.psd[size_t(j)] > p.psd[size_t(peak)]) peak = j;
    double excess = 0;
    for (long j = std::max(1L, peak - 2); j <= std::min(p.frame / 2 - 1, peak + 2); ++j)
      excess += std::max(0.0, p.psd[size_t(j)] - loglog_at(spec.freq, spec.psd, double(j) * p.df)) * p.df;
    extra_tone t;
    t.freq = double(peak) * p.df;
    t.amp = std::sqrt(2 * excess);
    t.db = 10 * std::log10(p.psd[size_t(peak)] / loglog_at(spec.freq, spec.psd, t.freq));
    o.tones.push_back(t);
    k = std::max(end, peak + 2) + 1;
  }
  o.tones_pass = o.tones.empty();
  if (!o.tones_pass) {
    std::string list;
    for (size_t i = 0; i < o.tones.size() && i < 5; ++i)
      list += strf("%s%.1f Hz (about %.3g G, %+.1f dB)", i ? ", " : "", o.tones[i].freq, o.tones[i].amp, o.tones[i].db);
    if (o.tones.size() > 5) list += strf(" and %zu more", o.tones.size() - 5);
    fail(v, strf("a tone the specification lacks: %zu peak%s above %.1f times the specification "
                 "(%+.1f dB, which a line of a right history reaches with probability %g): %s",
                 o.tones.size(), o.tones.size() == 1 ? "" : "s", o.tone_ratio,
                 10 * std::log10(o.tone_ratio), opt.false_alarm, list.c_str()));
  }
}

void check_distribution(verification& v) {
  distribution_check& d = v.distribution;
  const verify_options& opt = v.options;
  const double n = double(v.samples);
  // For a Gaussian process with correlation rho(k) between samples k
  // apart (Hermite expansions of the estimators): var(skewness) = 6/n sum
  // rho^3, var(kurtosis) = 24/n sum rho^4, and the share beyond 3 sigma,
  // an even function of the sample, has a variance of at most
  // p (1 - p)/n sum rho^2. Sums over all lags, |rho| for safety.
  std::vector<double> r = autocovariance(v.psd);
  double s2 = 0, s3 = 0, s4 = 0;
  if (r[0] > 0)
    for (double c : r) {
      double rho = std::fabs(c / r[0]);
      s2 += rho * rho;
      s3 += rho * rho * rho;
      s4 += rho * rho * rho * rho;
    }
  else
    s2 = s3 = s4 = 1;
  d.independent = n / s2;
  d.beyond = v.random.beyond_3sigma;
  d.beyond_expected = 100 * gauss_beyond_3;
  d.beyond_sd = 100 * std::sqrt(gauss_beyond_3 * (1 - gauss_beyond_3) * s2 / n);
  d.skewness = v.random.skewness;
  d.skewness_sd = std::sqrt(6 * s3 / n);
  d.kurtosis = v.random.kurtosis;
  d.kurtosis_sd = std::sqrt(24 * s4 / n);
  const double z = opt.gauss_sigmas;
  d.beyond_pass = std::fabs(d.beyond - d.beyond_expected) <= z * d.beyond_sd;
  d.skewness_pass = std::fabs(d.skewness) <= z * d.skewness_sd;
  d.kurtosis_pass = std::fabs(d.kurtosis - 3) <= z * d.kurtosis_sd;
  if (!d.beyond_pass)
    fail(v, strf("distribution: %.3f %% of the random part beyond 3 sigma against %.3f %% for a "
                 "Gaussian (limit +-%.3f %%, %g standard errors)",
                 d.beyond, d.beyond_expected, z * d.beyond_sd, z));
  if (!d.skewness_pass)
    fail(v, strf("distribution: skewness %.3f, beyond +-%.3f (%g standard errors of a Gaussian history)",
                 d.skewness, z * d.skewness_sd, z));
  if (!d.kurtosis_pass)
    fail(v, strf("distribution: kurtosis %.3f against 3, beyond +-%.3f (%g standard errors of a "
                 "Gaussian history)",
                 d.kurtosis, z * d.kurtosis_sd, z));
}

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

// Velocity or displacement: consistent with the acceleration, no drift, no
// steps.
void check_motion(std::vector<float>& x, const std::vector<float>& accel, int power, const char* name,
                  verification& v, long frame) {
  motion_check& m = power == 2 ? v.velocity : v.displacement;
  m.name = name;
  if (x.empty()) return;
  m.present = true;
  const verify_options& opt = v.options;
  const double g = gravity_in(opt.units);
  if (x.size() != v.samples)
    throw input_error(strf("the %s holds %zu samples and the acceleration %zu", name, x.size(), v.samples));
  moments mo = moments_of_t(x, false);
  m.rms = mo.sigma;
  m.peak = mo.peak;
  m.low = *std::min_element(x.begin(), x.end());
  m.high = *std::max_element(x.begin(), x.end());
  // Drift: the straight line fitted over the record, at its ends.
  const double n = double(x.size()), ic = (n - 1) / 2;
  double sxy = 0, sxx = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    double d = double(i) - ic;
    sxy += d * double(x[i]);
    sxx += d * d;
  }
  double slope = sxy / sxx;
  double end = std::max(std::fabs(mo.mean - slope * ic), std::fabs(mo.mean + slope * ic));
  m.drift = m.rms > 0 ? 100 * end / m.rms : 0;
  m.drift_pass = m.drift <= opt.drift_limit;
  if (!m.drift_pass)
    fail(v, strf("%s: drifts: the straight line fitted to it reaches %.4g %s, %.0f %% of its rms "
                 "(limit %g %%)",
                 name, end, power == 2 ? velocity_unit(opt.units) : displacement_unit(opt.units), m.drift,
                 opt.drift_limit));
  // Consistency: the gain from the random acceleration to the quantity,
  // measured through the cross-spectrum (steps and anything else that does
  // not come from the acceleration average away; the continuity check
  // judges those), against g / (2 pi f) once integrated, g / (2 pi f)^2
  // twice, over the band's lines away from the tones. Summed as powers:
  // |csd| (2 pi f)^(power/2) / g against the acceleration's PSD.
  for (float& s : x) s = float(double(s) - mo.mean);
  welch_cross p = cross_spectrum(accel, x, v.fs, frame);
  double sum_x = 0, sum_a = 0;
  for (long k = 1; k < p.frame / 2; ++k) {
    double f = double(k) * p.df;
    if (f < v.band.lo || f > v.band.top || near_a_tone(v, f)) continue;
    sum_x += std::hypot(p.csd_re[size_t(k)], p.csd_im[size_t(k)]) * std::pow(2 * pi * f, power / 2) / g;
    sum_a += p.pxx[size_t(k)];
    ++m.lines;
  }
  m.consistency_db = sum_x > 0 && sum_a > 0 ? 20 * std::log10(sum_x / sum_a) : -999;
  m.consistency_pass = std::fabs(m.consistency_db) <= opt.integration_db;
  if (!m.consistency_pass)
    fail(v, strf("%s: its gain from the acceleration in the band is %+.2f dB from integrating %s "
                 "(tolerance +-%g dB, %g %s per G)",
                 name, m.consistency_db, power == 2 ? "once" : "twice", opt.integration_db, g,
                 opt.units == unit_system::si ? "m/s^2" : "inch/sec^2"));
  m.steps = find_steps(x, welch(x, v.fs, frame), opt.false_alarm);
  report_steps(v, m.steps, name, 1 / v.fs);
}

// The least and largest sample in each of up to 2000 spans, for the plot.
void envelope(const std::vector<float>& x, verification& v) {
  const size_t spans = std::min<size_t>(2000, x.size());
  v.envelope_min.assign(spans, 0);
  v.envelope_max.assign(spans, 0);
  for (size_t s = 0; s < spans; ++s) {
    size_t b = s * x.size() / spans, e = (s + 1) * x.size() / spans;
    auto [lo, hi] = std::minmax_element(x.begin() + long(b), x.begin() + long(e));
    v.envelope_min[s] = *lo;
    v.envelope_max[s] = *hi;
  }
}

}  // namespace

verification verify(const specification& spec, history& h, const verify_options& opt) {
  verification v;
  v.options = opt;
  v.fs = 1 / h.dt;
  v.t0 = h.t0;
  v.samples = h.accel.size();
  v.duration = double(v.samples) * h.dt;
  double tone_power = 0;
  for (double a : spec.tone_amp) tone_power += a * a / 2;
  v.total_rms_spec = std::sqrt(spec.grms * spec.grms + tone_power);

  // Step 1: frame length first, so that a record too short fails before
  // any work.
  long frame = opt.resolution > 0 ? frame_for_spacing(v.fs, opt.resolution, v.samples)
                                  : default_frame(v.fs, spec.freq.front(), v.samples);
  // Step 2: the whole history, then the tones and mean fitted and removed.
  v.total = moments_of_t(h.accel, false);
  envelope(h.accel, v);
  tone_fit fit;
  std::vector<size_t> fitted;
  check_tones(spec, h.accel, v, fit, fitted);
  v.random = moments_of(h.accel);
  // The whole history's expected rms: the specified random part, and the
  // specified tones with the phases the fit found, over this record (close
  // tones beat).
  if (fit.resolved && !fitted.empty()) {
    std::vector<double> coef;
    double unfitted = 0;
    for (size_t k = 0; k < fitted.size(); ++k) {
      double scale = fit.amp[k] > 0 ? v.tones[fitted[k]].specified / fit.amp[k] : 0;
      coef.push_back(fit.a[k] * scale);
      coef.push_back(fit.b[k] * scale);
    }
    for (const tone_check& t : v.tones)
      if (!t.measurable) unfitted += t.specified * t.specified / 2;
    v.total_rms_spec = std::sqrt(spec.grms * spec.grms + fit.power_of(coef) + unfitted);
  }
  // Step 3: the random part's PSD, then each check on it.
  v.psd = welch(h.accel, v.fs, frame);
  judge_tones(fit, fitted, v);
  check_band(spec, v);
  check_rms(spec, v);
  check_outside(spec, fit.mean, v);
  check_distribution(v);
  v.steps = find_steps(h.accel, v.psd, opt.false_alarm);
  report_steps(v, v.steps, "acceleration", h.dt);
  // Step 4: velocity and displacement, when given.
  check_motion(h.vel, h.accel, 2, "velocity", v, frame);
  check_motion(h.disp, h.accel, 4, "displacement", v, frame);
  // Step 5: the shaker.
  shaker_estimate e = estimate_from_spec(spec, opt.units);
  e.accel_peak = v.total.peak;
  e.random_rms = v.random.rms;
  e.tones_peak = 0;
  for (const tone_check& t : v.tones) e.tones_peak += t.measurable ? t.measured : t.specified;
  if (v.velocity.present) e.velocity_peak = v.velocity.peak;
  double stroke = v.displacement.present ? v.displacement.high - v.displacement.low : 0;
  v.shaker = shaker_checks(opt, e, true, v.velocity.present, v.displacement.present, stroke);
  for (const shaker_item& s : v.shaker)
    if (!s.pass)
      fail(v, strf("shaker: %s %.4g %s beyond the limit of %.4g %s (%s)", s.name, s.value, s.unit,
                   s.limit, s.unit, s.from_history ? "from the history" : "estimated from the specification"));
  return v;
}
