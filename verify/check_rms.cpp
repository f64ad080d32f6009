// The overall rms: the random part's against the specification's, and the
// whole history's (tones and mean included) against the specification's
// random part and tones.
//
// Statistics: the mean square of a Gaussian record of length T has the
// relative variance 1/(B_s T), B_s = (integral S)^2 / integral S^2 the
// specification's statistical bandwidth (its width, for a flat band); each
// tone of peak A adds A^2 S(f0) / T to the whole history's. The mean
// square is taken as chi2(nu)/nu with nu = 2 / (relative variance). With
// the rms tolerance tol, the mean square fails above (1 + tol)^2 q(1 - a/2)
// or below (1 - tol)^2 q(a/2), a half the row's share for each quantity:
// no right history inside the tolerance fails with more than a.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "common/loglog.h"
#include "verify/check_api.h"
#include "verify/stats.h"
#include "verify/strf.h"

namespace checks {

bool rms_active(const specification&, const history&, const verify_options&) { return true; }

void rms_run(check_context& c) {
  verification& v = c.v;
  rms_check& r = v.rms;
  const specification& spec = c.spec;
  const double tol = v.options.rms_tolerance / 100;
  std::vector<double> sq(spec.psd.size());
  for (size_t i = 0; i < sq.size(); ++i) sq[i] = spec.psd[i] * spec.psd[i];
  // The narrow bands of random add their power psd w, and to the integral
  // of the PSD's square (psd + S)^2 - S^2 over their width, S the
  // broadband level at their centre's geometric middle.
  double narrow = 0, narrow2 = 0;
  for (const narrow_band& b : spec.narrow) {
    const double S = loglog_at(spec.freq, spec.psd, std::sqrt(b.path.low() * b.path.high()));
    narrow += b.psd * b.width;
    narrow2 += (b.psd * b.psd + 2 * b.psd * S) * b.width;
  }
  const double ms = spec.grms * spec.grms + narrow;
  const double area2 = loglog_area(spec.freq, sq, spec.freq.front(), spec.freq.back()) + narrow2;
  r.bandwidth = area2 > 0 ? ms * ms / area2 : 0;
  const double T = v.duration;
  // Relative variances of the two mean squares.
  const double var_random = r.bandwidth > 0 ? 1 / (r.bandwidth * T) : 0;
  double var_total = ms * ms * var_random;
  for (size_t j = 0; j < spec.tone_freq.size(); ++j) {
    double f = spec.tone_freq[j], A = spec.tone_amp[j];
    if (f >= spec.freq.front() && f <= spec.freq.back()) var_total += A * A * loglog_at(spec.freq, spec.psd, f) / T;
  }
  const double ms_total = v.total_rms_spec * v.total_rms_spec;
  var_total = ms_total > 0 ? var_total / (ms_total * ms_total) : 0;
  const double a = c.alpha / 2;
  // Limits on the rms ratio, percent.
  auto limits = [&](double var, double& low, double& high) {
    double nu = var > 0 ? 2 / var : 1e12;
    high = 100 * (std::sqrt((1 + tol) * (1 + tol) * chi2_ratio_upper(nu, a / 2)) - 1);
    low = 100 * (std::sqrt((1 - tol) * (1 - tol) * chi2_ratio_lower(nu, a / 2)) - 1);
  };
  double low_r, high_r, low_t, high_t;
  limits(var_random, low_r, high_r);
  limits(var_total, low_t, high_t);
  r.random_sd = 100 * std::sqrt(var_random) / 2;
  r.total_sd = 100 * std::sqrt(var_total) / 2;
  r.random_limit = high_r;
  r.total_limit = high_t;
  r.random = v.random.sigma;
  r.random_spec = std::sqrt(ms);
  r.random_error = 100 * (r.random - r.random_spec) / r.random_spec;
  r.random_pass = r.random_error <= high_r && r.random_error >= low_r;
  if (!r.random_pass)
    fail(v, strf("rms: the random part has %.4g G rms against %.4g G specified (%+.1f %%; tolerance %g %%, "
                 "fails outside %+.1f to %+.1f %% at a standard error of %.2f %%)",
                 r.random, r.random_spec, r.random_error, 100 * tol, low_r, high_r, r.random_sd));
  r.total = v.total.rms;
  r.total_spec = v.total_rms_spec;
  r.total_error = 100 * (r.total - r.total_spec) / r.total_spec;
  r.total_pass = r.total_error <= high_t && r.total_error >= low_t;
  if (!r.total_pass)
    fail(v, strf("rms: the whole history has %.4g G rms against %.4g G for the specification's "
                 "random part and tones (%+.1f %%; tolerance %g %%, fails outside %+.1f to %+.1f %%)",
                 r.total, r.total_spec, r.total_error, 100 * tol, low_t, high_t));
}

void rms_text(FILE* out, const report_context& rc) {
  const verification& v = rc.v;
  const rms_check& r = v.rms;
  std::fputs(strf("\nOverall rms (tolerance %g %%; statistical bandwidth %.4g Hz)\n"
                  "                               measured     specified      error  std error  fails beyond\n",
                  v.options.rms_tolerance, r.bandwidth).c_str(), out);
  std::fputs(strf("  random part                %10.4f G  %10.4f G  %+8.2f %%  %6.2f %%  %+8.1f %%   %s\n", r.random,
                  r.random_spec, r.random_error, r.random_sd, r.random_limit, r.random_pass ? "pass" : "FAIL").c_str(), out);
  std::fputs(strf("  whole history (with tones) %10.4f G  %10.4f G  %+8.2f %%  %6.2f %%  %+8.1f %%   %s\n", r.total,
                  r.total_spec, r.total_error, r.total_sd, r.total_limit, r.total_pass ? "pass" : "FAIL").c_str(), out);
}

void rms_json(nlohmann::ordered_json& j, const report_context& rc) {
  const verification& v = rc.v;
  const rms_check& r = v.rms;
  j["rms"] = {{"tolerance_percent", v.options.rms_tolerance}, {"statistical_bandwidth_hz", r.bandwidth},
              {"random_g", r.random}, {"random_specified_g", r.random_spec}, {"random_error_percent", r.random_error},
              {"random_std_error_percent", r.random_sd}, {"random_fail_above_percent", r.random_limit},
              {"random_pass", r.random_pass}, {"total_g", r.total}, {"total_specified_g", r.total_spec},
              {"total_error_percent", r.total_error}, {"total_std_error_percent", r.total_sd},
              {"total_fail_above_percent", r.total_limit}, {"total_pass", r.total_pass}};
}

}  // namespace checks
