// The specified tones: each amplitude from the joint fit over the whole
// record, and again in blocks of the record, against the tolerance.
//
// Statistics: the fitted amplitude has the standard error
// sigma_A = sqrt(S(f0) / T) for one tone (S the specified one-sided PSD of
// the random part at f0, seen through the fit's window for that T: see
// effective_level), and in general the coefficients' covariance
// sigma^2 (M^T M)^-1 with sigma^2 = S(f0) fs / 2, whose larger eigenvalue
// bounds the amplitude's variance whatever the phase. Both come from the
// specification and the record's length and rate, never from the data.
// A tone fails when its error lies beyond the tolerance by more than
// z sigma_A, z the normal quantile of its share (so a right tone anywhere
// inside the tolerance fails with at most that probability); it is
// UNCERTAIN when sigma_A is not below the tolerance (the record cannot
// resolve it: too short, the tone too weak against the random part beside
// it, or tones too close). In time: blocks of the record, for each tone as
// many (up to eight) as still resolve it, each judged the same way; a
// record that resolves the tone only as a whole is judged in two blocks
// with their wider threshold. The share: half for the whole record, half
// for the blocks, each split evenly over the tones (and the blocks).
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "common/loglog.h"
#include "verify/check_api.h"
#include "verify/psd_stats.h"
#include "verify/report.h"
#include "verify/stats.h"
#include "verify/strf.h"

namespace {

constexpr int most_blocks = 8;

// The random part's measured PSD at f: the mean of the Welch lines just
// beside the tone's own (shown in the report; the verdict uses the
// specification's level).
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

// The random level behind a tone's standard error for a fit over T
// seconds: the specified one-sided PSD seen through the fit's own spectral
// window, whose leakage falls only as 1/f, so that random power within a
// few 1/T of the tone enters the fit even where S(f0) itself is 0 (a tone
// just outside the band, or in a notch):
//   S_eff(f0, T) = integral over the band of S(f) T sinc^2(pi (f - f0) T) df,
// both sides of f0 (T sinc^2 has unit area, so a flat S gives S), plus the
// same with f0 -> -f0: the cosine and sine over a finite record also see
// the band through their negative-frequency image (14 % of the variance
// of a tone 5 Hz below a band starting at 20 Hz). Within
// near = 40/T of f0 by Simpson's rule at steps of at most 1/(32 T) on each
// piece between breakpoints; beyond, sinc^2 by its mean, so
// T sinc^2 -> 1 / (2 pi^2 (f - f0)^2 T), integrated in ln|f - f0| (all the
// far part is 1/(pi^2 40) = 0.25 % of a flat band's figure). Inside a flat
// band this is S(f0) less the band's far tails (1e-4 of it at 10 s).
double window_integral(const specification& spec, double f0, double T) {
  const std::vector<double>& fr = spec.freq;
  const double pi = std::acos(-1.0), near = 40 / T;
  auto level = [&](double f) { return loglog_at(fr, spec.psd, f); };
  auto kernel = [&](double f) {
    double x = pi * (f - f0) * T;
    return x == 0 ? T : T * std::pow(std::sin(x) / x, 2);
  };
  // Simpson over [a, b] of g with at least the given intervals per unit.
  auto simpson = [](double a, double b, double per, const auto& g) {
    if (!(b > a)) return 0.0;
    int m = std::max(2, 2 * int(std::ceil((b - a) * per / 2)));
    double h = (b - a) / m, sum = g(a) + g(b);
    for (int i = 1; i < m; ++i) sum += (i % 2 ? 4 : 2) * g(a + i * h);
    return sum * h / 3;
  };
  double total = 0;
  for (size_t i = 0; i + 1 < fr.size(); ++i) {
    const double lo = fr[i], hi = fr[i + 1];
    if (!(hi > lo)) continue;
    // Inside lo..hi the log-log line is smooth; keep off its ends (a step's
    // other side) by evaluating at points strictly inside.
    auto inside = [&](double f) { return level(std::clamp(f, lo * (1 + 1e-12), hi * (1 - 1e-12))); };
    // Near: |f - f0| <= near.
    total += simpson(std::max(lo, f0 - near), std::min(hi, f0 + near), 32 * T,
                     [&](double f) { return inside(f) * kernel(f); });
    // Far, above f0 + near and below f0 - near, in u = ln d, d = |f - f0|:
    // integral S(f0 +- d) / (2 pi^2 d^2 T) dd = integral S / (2 pi^2 d T) du.
    for (int side : {+1, -1}) {
      double dlo = side > 0 ? std::max(lo - f0, near) : std::max(f0 - hi, near);
      double dhi = side > 0 ? hi - f0 : f0 - lo;
      if (!(dhi > dlo)) continue;
      total += simpson(std::log(dlo), std::log(dhi), 16, [&](double u) {
        double d = std::exp(u);
        return inside(f0 + side * d) / (2 * pi * pi * d * T);
      });
    }
  }
  return total;
}

double effective_level(const specification& spec, double f0, double T) {
  return window_integral(spec, f0, T) + window_integral(spec, -f0, T);
}

// Percent standard error of each fitted tone for a record of n samples,
// each from the specified level seen through a fit over those n samples.
std::vector<double> tone_sds(const tone_fit& design, const std::vector<size_t>& fitted, const specification& spec,
                             const verification& v, size_t n) {
  std::vector<double> sd;
  for (size_t k = 0; k < fitted.size(); ++k) {
    const tone_check& t = v.tones[fitted[k]];
    double level = effective_level(spec, t.freq, double(n) / v.fs);
    sd.push_back(100 * amplitude_sd_bound(design, k, level * v.fs / 2) / t.specified);
  }
  return sd;
}

std::vector<double> fitted_freqs(const check_context& c) {
  std::vector<double> f;
  for (size_t j : c.fitted) f.push_back(c.v.tones[j].freq);
  return f;
}

// Whether blocks of n samples resolve tone k (fitted jointly with all).
bool block_resolves(const check_context& c, size_t n, size_t k) {
  if (n < 2) return false;
  tone_fit d = tone_design(n, 1 / c.v.fs, fitted_freqs(c));
  return d.resolved && tone_sds(d, c.fitted, c.spec, c.v, n)[k] < c.v.options.sine_tolerance;
}

}  // namespace

namespace checks {

void plan_tone_blocks(check_context& c) {
  verification& v = c.v;
  const size_t n = v.samples;
  c.blocks.assign(c.fitted.size(), 0);
  for (size_t k = 0; k < c.fitted.size(); ++k) {
    tone_check& t = v.tones[c.fitted[k]];
    t.spec_level = effective_level(c.spec, t.freq, double(n) / v.fs);
  }
  std::vector<bool> used(most_blocks + 1, false);
  const std::vector<double> whole = tone_sds(tone_design(n, 1 / v.fs, fitted_freqs(c)), c.fitted, c.spec, v, n);
  for (size_t k = 0; k < c.fitted.size(); ++k) {
    for (int b = most_blocks; b >= 2 && !c.blocks[k]; --b)
      if (block_resolves(c, n / size_t(b), k)) c.blocks[k] = b;
    // A record that resolves the tone as a whole but not in halves: its
    // halves are judged all the same, with their wider threshold.
    if (!c.blocks[k] && whole[k] < v.options.sine_tolerance) {
      c.blocks[k] = 2;
      v.tones[c.fitted[k]].block_resolved = false;
    }
    used[size_t(c.blocks[k])] = true;
  }
  for (int b = 2; b <= most_blocks; ++b)
    if (used[size_t(b)]) c.block_fits.push_back({size_t(b), {}});
}

bool tones_active(const specification& spec, const history&, const verify_options&) { return !spec.tone_freq.empty(); }

void tones_run(check_context& c) {
  verification& v = c.v;
  const double tol = v.options.sine_tolerance;
  const tone_fit& fit = c.fit;
  const welch_psd& psd = c.psd();
  for (tone_check& t : v.tones)
    if (!t.measurable) fail(v, strf("tone %g Hz: above the history's Nyquist frequency %g Hz", t.freq, v.fs / 2));
  if (c.fitted.empty()) return;
  const size_t ntones = c.fitted.size();

  // Step 1: the whole record.
  std::vector<double> sd = tone_sds(fit, c.fitted, c.spec, v, v.samples);
  for (size_t k = 0; k < ntones; ++k) {
    tone_check& t = v.tones[c.fitted[k]];
    t.level = level_near(psd, t.freq);
    t.measured = fit.resolved ? fit.amp[k] : 0;
    t.error = 100 * (t.measured - t.specified) / t.specified;
    t.sd = sd[k];
    t.resolved = fit.resolved && t.sd < tol;
    t.limit = tol + interval_z(tol, t.sd, c.alpha / 2 / double(ntones)) * t.sd;
    if (!fit.resolved) {
      t.result = outcome::uncertain;
      uncertain(v, strf("tone %g Hz: UNCERTAIN: the record of %.4g s cannot separate it from the tones "
                        "beside it",
                        t.freq, v.duration));
    } else if (std::fabs(t.error) > t.limit) {
      t.result = outcome::fail;
      fail(v, strf("tone %g Hz: %.4g G measured against %.4g G specified (%+.1f %%; tolerance %g %%, "
                   "fails beyond %.1f %% at a standard error of %.2f %%)",
                   t.freq, t.measured, t.specified, t.error, tol, t.limit, t.sd));
    } else if (!t.resolved) {
      t.result = outcome::uncertain;
      // sigma_A falls as 1/sqrt(T).
      double need = v.duration * std::pow(t.sd / tol, 2) * 1.01;
      uncertain(v, strf("tone %g Hz: UNCERTAIN: its standard error of %.3g %% (from the specified %.3g "
                        "G^2/Hz beside it over %.4g s) is not below the tolerance of %g %%; a record of "
                        "about %.3g s would resolve it",
                        t.freq, t.sd, t.spec_level, v.duration, tol, need));
    } else {
      t.result = outcome::pass;
    }
  }
  if (!fit.resolved) return;
  // Step 2: blocks. For each tone, as many blocks (up to eight) as still
  // resolve it, else two when the whole record does (plan_tone_blocks);
  // the amplitudes come from the same pass over the data as the whole
  // record's fit.
  const size_t n = v.samples;
  const std::vector<double> freq = fitted_freqs(c);
  const std::vector<int>& blocks = c.blocks;
  for (size_t k = 0; k < ntones; ++k) {
    tone_check& t = v.tones[c.fitted[k]];
    v.tone_blocks = std::max(v.tone_blocks, blocks[k]);
    // No blocks: the whole record does not resolve the tone (UNCERTAIN above).
    if (!blocks[k]) t.block_result = outcome::uncertain;
  }
  for (const block_fit& bf : c.block_fits) {
    const int b = int(bf.blocks);
    std::vector<size_t> these;
    for (size_t k = 0; k < ntones; ++k)
      if (blocks[k] == b) these.push_back(k);
    if (these.empty()) continue;
    const size_t len = n / size_t(b);
    std::vector<double> bsd = tone_sds(tone_design(len, 1 / v.fs, freq), c.fitted, c.spec, v, len);
    for (size_t k : these) {
      tone_check& t = v.tones[c.fitted[k]];
      t.block_sd = bsd[k];
      t.block_limit = tol + interval_z(tol, t.block_sd, c.alpha / 2 / double(ntones * size_t(b))) * t.block_sd;
    }
    for (int j = 0; j < b; ++j) {
      for (size_t k : these) {
        tone_check& t = v.tones[c.fitted[k]];
        double amp = bf.amp[size_t(j) * ntones + k];
        t.block_amp.push_back(amp);
        double err = 100 * (amp - t.specified) / t.specified;
        if (std::fabs(err) > std::fabs(t.worst_block)) t.worst_block = err;
      }
    }
    for (size_t k : these) {
      tone_check& t = v.tones[c.fitted[k]];
      if (std::fabs(t.worst_block) <= t.block_limit) continue;
      t.block_result = outcome::fail;
      t.result = outcome::fail;
      std::string list;
      for (size_t i = 0; i < t.block_amp.size(); ++i) list += strf("%s%.3g", i ? ", " : "", t.block_amp[i]);
      fail(v, strf("tone %g Hz: not steady: in %d blocks of %.4g s it measures %s G against %.4g G "
                   "specified (worst %+.1f %%; each block fails beyond %.1f %% at a standard error of %.2f %%)",
                   t.freq, b, double(len) / v.fs, list.c_str(), t.specified, t.worst_block, t.block_limit,
                   t.block_sd));
    }
  }
}

void tones_text(FILE* out, const report_context& r) {
  const verification& v = r.v;
  const verify_options& opt = v.options;
  std::fputs(strf("\nSine tones: one joint least-squares fit of all tones and the mean, tolerance %g %%\n",
                  opt.sine_tolerance).c_str(), out);
  std::fputs("      frequency     specified      measured      error  std error    fails beyond\n", out);
  for (const tone_check& t : v.tones) {
    if (!t.measurable)
      std::fputs(strf("  %10.3f Hz  %10.4f G   above the Nyquist frequency              FAIL\n", t.freq, t.specified).c_str(), out);
    else
      std::fputs(strf("  %10.3f Hz  %10.4f G  %10.4f G  %+8.2f %%  %7.2f %%  %9.1f %%   %s\n", t.freq, t.specified,
                      t.measured, t.error, t.sd, t.limit, outcome_text(t.result)).c_str(), out);
  }
  if (v.tone_blocks > 0) {
    std::fputs("  in blocks of the record (as many as resolve the tone, up to eight):\n", out);
    for (const tone_check& t : v.tones) {
      if (t.block_amp.empty()) continue;
      std::string list;
      for (double a : t.block_amp) list += strf(" %.4g", a);
      std::fputs(strf("  %10.3f Hz  %zu x %.3g s, G:%s\n                worst %+.1f %%, std error %.2f %%, fails beyond %.1f %%%s   %s\n",
                      t.freq, t.block_amp.size(), v.duration / double(t.block_amp.size()), list.c_str(),
                      t.worst_block, t.block_sd, t.block_limit, t.block_resolved ? "" : " (not resolved)",
                      outcome_text(t.block_result)).c_str(), out);
    }
  }
  std::fputs("  (std error: from the specified random level at each tone and the fit's covariance, for\n"
             "   this record's length; a tone is UNCERTAIN when it is not below the tolerance; blocks\n"
             "   that do not resolve it are judged with their wider threshold)\n", out);
}

void tones_json(nlohmann::ordered_json& j, const report_context& r) {
  const verification& v = r.v;
  nlohmann::ordered_json tones = nlohmann::ordered_json::array();
  auto num = [](double x) { return std::isfinite(x) ? nlohmann::ordered_json(x) : nlohmann::ordered_json(nullptr); };
  for (const tone_check& t : v.tones)
    tones.push_back({{"freq_hz", t.freq}, {"specified_g", t.specified}, {"measured_g", num(t.measured)},
                     {"error_percent", num(t.error)}, {"std_error_percent", num(t.sd)},
                     {"fail_beyond_percent", num(t.limit)}, {"resolved", t.resolved},
                     {"specified_level_g2_per_hz", num(t.spec_level)}, {"random_level_g2_per_hz", num(t.level)},
                     {"measurable", t.measurable}, {"blocks_g", t.block_amp},
                     {"block_std_error_percent", num(t.block_sd)}, {"block_fail_beyond_percent", num(t.block_limit)},
                     {"blocks_resolved", t.block_resolved},
                     {"result", t.measurable ? outcome_json(t.result) : "fail"}});
  j["tones"] = {{"tolerance_percent", v.options.sine_tolerance}, {"most_blocks", v.tone_blocks}, {"tones", tones}};
}

}  // namespace checks
