// The verdict's driver: the budget shared among the checks of
// check_table(), the resolution the record allows, the checks run in turn;
// and what they share (moments, the verdicts).
#include "verify/check.h"

#include <algorithm>
#include <cmath>
#include <fftw3.h>
#include <limits>
#include <numeric>

#include "common/loglog.h"
#include "verify/check_api.h"
#include "verify/psd_stats.h"
#include "verify/welch.h"
#include "verify/errors.h"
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
moments moments_of(const std::vector<float>& x, bool beyond) { return moments_of_t(x, beyond); }

const char* outcome_text(outcome o) {
  return o == outcome::pass ? "pass" : o == outcome::fail ? "FAIL" : "UNCERTAIN";
}
const char* outcome_json(outcome o) {
  return o == outcome::pass ? "pass" : o == outcome::fail ? "fail" : "uncertain";
}

outcome verification::result() const {
  outcome r = outcome::pass;
  for (const check_verdict& c : verdicts) {
    if (c.result == outcome::fail) return outcome::fail;
    if (c.result == outcome::uncertain) r = outcome::uncertain;
  }
  return failures.empty() ? r : (r == outcome::pass ? outcome::fail : r);
}

// --- Verdicts -------------------------------------------------------------------

void fail(verification& v, const std::string& why) {
  v.failures.push_back(why);
  if (v.current < v.verdicts.size()) {
    v.verdicts[v.current].result = outcome::fail;
    v.verdicts[v.current].reasons.push_back(why);
  }
}

void uncertain(verification& v, const std::string& why) {
  v.failures.push_back(why);
  if (v.current < v.verdicts.size()) {
    check_verdict& c = v.verdicts[v.current];
    if (c.result == outcome::pass) c.result = outcome::uncertain;
    c.reasons.push_back(why);
  }
}

bool near_a_tone(const verification& v, double f) {
  for (const tone_check& t : v.tones)
    if (std::fabs(f - t.freq) <= tone_guard_lines * v.plan.df) return true;
  // A swept tone's or a narrow band's range: the lines too few frames keep
  // clear of them once the judged PSD is made, else the whole range.
  if (!v.judged.used.empty()) {
    const double k = std::round(f / v.judged.df);
    if (k < 0 || k >= double(v.judged.used.size())) return false;
    return v.judged.used[size_t(k)] < std::max(2L, v.judged.averages / 4);
  }
  const double guard = tone_guard_lines * v.plan.df;
  for (const swept_tone_check& s : v.swept)
    if (f >= s.path.low() - guard && f <= s.path.high() + guard) return true;
  for (const narrow_band_check& b : v.narrow)
    if (f >= b.band.path.low() - b.band.width / 2 - guard && f <= b.band.path.high() + b.band.width / 2 + guard)
      return true;
  return false;
}

const welch_psd& check_context::psd() {
  if (!have_psd_) {
    // The velocity and displacement as the motion check will see them:
    // less their mean, rounded to float.
    std::vector<const std::vector<float>*> x = {&h.accel};
    std::vector<double> offset = {0};
    int which[2] = {-1, -1};
    for (int q = 0; q < 2; ++q) {
      const std::vector<float>& y = q == 0 ? h.vel : h.disp;
      if (y.empty()) continue;
      which[q] = int(x.size()) - 1;
      x.push_back(&y);
      offset.push_back(moments_of(y, false).mean);
    }
    welch_set s = welch_together(x, offset, v.fs, v.plan.frame, v.options.threads);
    v.psd = std::move(s.psd);
    for (int q = 0; q < 2; ++q) {
      if (which[q] < 0) continue;
      motion_psd_[q] = std::move(s.others[size_t(which[q])]);
      motion_cross_[q] = std::move(s.cross[size_t(which[q])]);
      have_motion_[q] = true;
    }
    have_psd_ = true;
  }
  return v.psd;
}

const welch_psd* check_context::motion_psd(int which) {
  psd();
  return have_motion_[which] ? &motion_psd_[which] : nullptr;
}

const welch_cross* check_context::motion_cross(int which) {
  psd();
  return have_motion_[which] ? &motion_cross_[which] : nullptr;
}

const std::vector<double>& check_context::expected() {
  if (!have_expected_) {
    v.expected = expected_lines(spec, v.fs, v.plan.frame);
    have_expected_ = true;
  }
  return v.expected;
}

const std::vector<double>& check_context::dof() {
  if (!have_dof_) {
    const welch_psd& p = judged_psd();
    dof_ = line_dof(spec, v.fs, p.frame, p.averages, p.dof);
    // A line of fewer frames: the Welch figure of its own count (its
    // frames are not all neighbours, so fewer pairs correlate: a little
    // low, on the safe side).
    for (size_t k = 0; k < p.used.size() && k < dof_.size(); ++k)
      if (p.used[k] < p.averages) dof_[k] *= p.used[k] > 0 ? welch_dof(p.used[k]) / p.dof : 0;
    have_dof_ = true;
  }
  return dof_;
}

const welch_psd& check_context::judged_psd() {
  if (v.swept.empty() && v.narrow.empty()) return psd();
  if (!have_judged_) {
    const long frame = v.plan.frame, hop = frame / 2;
    const double df = v.fs / double(frame), guard = tone_guard_lines * df;
    v.judged = welch_gated(h.accel, v.fs, frame, [&](long j, std::vector<char>& skip) {
      const double ta = v.t0 + double(j * hop) / v.fs, tb = ta + double(frame - 1) / v.fs;
      auto leave_out = [&](const sweep_path& path, double half_width) {
        // The frequencies the path takes during the frame: 33 points and
        // the guard of a fixed tone beyond them.
        double lo = HUGE_VAL, hi = -HUGE_VAL;
        for (int i = 0; i <= 32; ++i) {
          const double f = path.freq(ta + (tb - ta) * i / 32);
          lo = std::min(lo, f);
          hi = std::max(hi, f);
        }
        const long k0 = std::max(0L, long(std::ceil((lo - half_width - guard) / df)));
        const long k1 = std::min(long(skip.size()) - 1, long(std::floor((hi + half_width + guard) / df)));
        for (long k = k0; k <= k1; ++k) skip[size_t(k)] = 1;
      };
      for (const swept_tone_check& s : v.swept) leave_out(s.path, 0);
      for (const narrow_band_check& b : v.narrow) leave_out(b.band.path, b.band.width / 2);
    });
    have_judged_ = true;
  }
  return v.judged;
}

namespace checks {
bool always(const specification&, const history&, const verify_options&) { return true; }
}  // namespace checks

// --- Resolution -------------------------------------------------------------------

namespace {

long pow2_frame(double fs, double df) {
  long frame = min_frame;
  while (fs / double(frame) > df * (1 + 1e-12) && frame < (1L << 40)) frame *= 2;
  return frame;
}

// The coarsest spacing the specification allows: a quarter of its lowest
// breakpoint and of its narrowest breakpoint interval.
double needed_spacing(const specification& spec) {
  double df = spec.freq.front() / 4;
  for (size_t i = 1; i < spec.freq.size(); ++i)
    if (spec.freq[i] > spec.freq[i - 1]) df = std::min(df, (spec.freq[i] - spec.freq[i - 1]) / 4);
  return df;
}

// The bands' share of the budget, before any check has run.
double bands_alpha(const verification& v) {
  for (const check_verdict& c : v.verdicts)
    if (std::string(c.key) == "psd_bands") return c.alpha;
  return 0;
}

// Whether a record of n samples with frame `frame` resolves every octave
// band: each one's margins beyond the tolerance (the quantiles of its mean
// ratio at its share of the budget) are at most the tolerance itself.
// Empty when it does; else the reason.
std::string octaves_unresolved(const specification& spec, const verify_options& opt, double fs, size_t n,
                               long frame, double alpha) {
  if (double(frame) > double(n)) return "no frame";
  const double df = fs / double(frame), lo = spec.freq.front(), top = std::min(spec.freq.back(), fs / 2);
  const long K = (long(n) - frame) / (frame / 2) + 1;
  const double nu = welch_dof(K);
  std::vector<octave_band> bands = octave_bands(lo, top);
  const double share = alpha / double(std::max<size_t>(bands.size(), 1));
  for (const octave_band& b : bands) {
    if (b.per_octave == 3) continue;
    std::vector<long> lines;
    for (long k = long(std::ceil(std::max(b.lo, lo) / df - 1e-9)); double(k) * df <= std::min(b.hi, top) * (1 + 1e-12); ++k)
      if (k >= 1) lines.push_back(k);
    // The tolerance at the band's centre, each side as given.
    const double fc = std::sqrt(b.lo * b.hi);
    const double tu = opt.tolerance.upper(fc), td = opt.tolerance.lower(fc);
    if (lines.empty()) return strf("no line of %.4g Hz spacing falls in %g to %g Hz", df, b.lo, b.hi);
    double low, high, ru = std::pow(10.0, tu / 10), rd = std::pow(10.0, -td / 10);
    band_limits(mean_dof(nu, lines), rd, ru, share, low, high);
    const double above = 10 * std::log10(high / ru), below = -10 * std::log10(low / rd);
    if (above > tu || below > td) {
      const bool up = above - tu >= below - td;
      return strf("the level from %.4g to %.4g Hz (%zu lines at %.1f degrees of freedom) could fail only "
                  "%.1f dB %s the %s%g dB tolerance, more than the tolerance itself",
                  b.lo, b.hi, lines.size(), nu, up ? above : below, up ? "above" : "below",
                  tu == td ? "+-" : up ? "+" : "-", up ? tu : td);
    }
  }
  return "";
}

// The frame for n samples: the finest spacing wanted (at most 1 Hz and
// what the specification needs), coarser while fewer than eight frames
// fit, but never coarser than needed.
long default_frame_for(double fs, double needed, size_t n) {
  long frame = pow2_frame(fs, std::min(1.0, needed));
  const long need = pow2_frame(fs, needed);
  while (double(frame) > double(n) / 8 && frame > need) frame /= 2;
  return frame;
}

}  // namespace

resolution_plan plan_resolution(const specification& spec, const verify_options& opt, double fs, size_t n,
                                double bands_share) {
  resolution_plan p;
  if (n < size_t(min_frame))
    throw input_error(strf("the record of %zu samples is too short for one analysis frame of %ld samples", n, min_frame));
  p.asked = opt.resolution > 0;
  p.needed_df = needed_spacing(spec);
  if (p.asked) {
    p.frame = frame_for_spacing(fs, opt.resolution, n);
  } else {
    p.frame = default_frame_for(fs, p.needed_df, n);
  }
  auto frame_for_n = [&](size_t m) { return p.asked ? p.frame : default_frame_for(fs, p.needed_df, m); };
  std::string why;
  if (double(p.frame) > double(n)) {
    why = strf("lines %.4g Hz apart (a quarter of the lowest breakpoint or of the narrowest breakpoint "
               "interval) need frames of %ld samples; the record holds %zu",
               p.needed_df, p.frame, n);
    // The other checks use the longest frame with eight in the record.
    p.judged = false;
    p.frame = min_frame;
    while (double(p.frame) * 2 <= double(n) / 8) p.frame *= 2;
  } else {
    why = octaves_unresolved(spec, opt, fs, n, p.frame, bands_share);
  }
  p.df = fs / double(p.frame);
  p.averages = (long(n) - p.frame) / (p.frame / 2) + 1;
  p.dof = welch_dof(p.averages);
  if (!why.empty()) {
    p.resolved = false;
    p.reason = why;
    // The shortest record that resolves it: doubling, then bisection.
    auto ok = [&](size_t m) { return octaves_unresolved(spec, opt, fs, m, frame_for_n(m), bands_share).empty(); };
    size_t hi = std::max<size_t>(n, size_t(min_frame)) * 2;
    while (!ok(hi) && hi < (size_t(1) << 40)) hi *= 2;
    if (ok(hi)) {
      size_t lo = n;
      while (hi - lo > std::max<size_t>(1, lo / 1000)) {
        size_t mid = lo + (hi - lo) / 2;
        (ok(mid) ? hi : lo) = mid;
      }
      p.shortest = double(hi) / fs;
    }
  }
  return p;
}

// --- The run ----------------------------------------------------------------------

namespace {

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
  // The swept tones and the narrow bands add their mean power whatever
  // their phases.
  double swept_power = 0;
  for (const swept_tone& t : spec.swept) swept_power += t.mean_power();
  for (const narrow_band& b : spec.narrow) swept_power += b.psd * b.width;
  tone_power += swept_power;
  v.total_rms_spec = std::sqrt(spec.grms * spec.grms + tone_power);
  if (!h.vel.empty() && h.vel.size() != v.samples)
    throw input_error(strf("the velocity holds %zu samples and the acceleration %zu", h.vel.size(), v.samples));
  if (!h.disp.empty() && h.disp.size() != v.samples)
    throw input_error(strf("the displacement holds %zu samples and the acceleration %zu", h.disp.size(), v.samples));

  // Step 1: the budget's shares, from the rows that take part.
  const std::vector<check_row>& table = check_table();
  double weights = 0;
  for (const check_row& r : table)
    if (r.active(spec, h, opt)) weights += r.weight;
  for (const check_row& r : table) {
    check_verdict c;
    c.key = r.key;
    c.title = r.title;
    c.active = r.active(spec, h, opt);
    c.alpha = c.active && weights > 0 ? opt.false_alarm * r.weight / weights : 0;
    v.verdicts.push_back(c);
  }
  // Step 2: the resolution, before any work on the data.
  v.plan = plan_resolution(spec, opt, v.fs, v.samples, bands_alpha(v));
  // Step 3: the whole history, then each check in turn.
  v.total = moments_of_t(h.accel, false);
  envelope(h.accel, v);
  check_context c(spec, h, v);
  // The tones and the mean, fitted jointly over the whole record and
  // removed: the random part, which every check after the tones' sees.
  const double nyquist = v.fs / 2;
  std::vector<double> freq;
  for (size_t j = 0; j < spec.tone_freq.size(); ++j) {
    tone_check t;
    t.freq = spec.tone_freq[j];
    t.specified = spec.tone_amp[j];
    t.measurable = t.freq < nyquist * (1 - 1e-9);
    if (t.measurable) {
      freq.push_back(t.freq);
      c.fitted.push_back(j);
    }
    v.tones.push_back(t);
  }
  checks::plan_tone_blocks(c);
  checks::plan_dropouts(c);
  c.fit = fit_and_remove_tones(h.accel, h.dt, freq, &c.block_fits, opt.threads);
  v.tones_resolved = c.fit.resolved;
  checks::fit_swept_tones(c);
  v.random = moments_of(h.accel);
  // The whole history's expected rms: the specified random part, and the
  // specified tones with the phases the fit found, over this record (close
  // tones beat).
  if (c.fit.resolved && !c.fitted.empty()) {
    std::vector<double> coef;
    double unfitted = 0;
    for (size_t k = 0; k < c.fitted.size(); ++k) {
      double scale = c.fit.amp[k] > 0 ? v.tones[c.fitted[k]].specified / c.fit.amp[k] : 0;
      coef.push_back(c.fit.a[k] * scale);
      coef.push_back(c.fit.b[k] * scale);
    }
    for (const tone_check& t : v.tones)
      if (!t.measurable) unfitted += t.specified * t.specified / 2;
    v.total_rms_spec = std::sqrt(spec.grms * spec.grms + c.fit.power_of(coef) + unfitted + swept_power);
  }
  checks::start_integration(c);
  for (size_t i = 0; i < table.size(); ++i) {
    if (!v.verdicts[i].active) continue;
    v.current = i;
    c.alpha = v.verdicts[i].alpha;
    table[i].run(c);
  }
  v.current = table.size();
  return v;
}
