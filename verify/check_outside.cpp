// What lies outside the specification: the mean, and the power below the
// band and above it up to the Nyquist frequency.
//
// Statistics: the mean of a right history over T has the variance
// integral S(f) sinc^2(pi f T) df (one-sided S; next to nothing for a
// long record, but a 25 ms record of a band from 20 Hz has a mean of a
// third of a G); it fails beyond the limit by more than z standard
// errors, z from the row's share (interval_z). The power outside the band
// is fixed limits: a right history has the window's leakage alone there.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "common/loglog.h"
#include "verify/check_api.h"
#include "verify/psd_stats.h"
#include "verify/strf.h"

namespace checks {

bool outside_active(const specification&, const history&, const verify_options&) { return true; }

void outside_run(check_context& c) {
  verification& v = c.v;
  outside_check& o = v.outside;
  const verify_options& opt = v.options;
  const specification& spec = c.spec;
  const welch_psd& p = c.judged_psd();
  o.mean = c.fit.mean;
  o.mean_limit = opt.mean_limit / 100 * v.total_rms_spec;
  {
    // The integral in 64 steps an octave, on log-log lines of S.
    const double pi = std::acos(-1.0), T = v.duration, lo = spec.freq.front(), hi = spec.freq.back();
    const int steps = std::max(1, int(std::ceil(64 * std::log2(hi / lo))));
    double var = 0;
    for (int i = 0; i < steps; ++i) {
      double f0 = lo * std::pow(hi / lo, double(i) / steps), f1 = lo * std::pow(hi / lo, double(i + 1) / steps);
      double f = std::sqrt(f0 * f1), x = pi * f * T, sinc = x > 0 ? std::sin(x) / x : 1;
      // |sinc| swings within a step: its mean square there, 1/(2 x^2), once it does.
      double sq = (f1 - f0) * T > 0.5 ? 1 / (2 * x * x) : sinc * sinc;
      var += loglog_at(spec.freq, spec.psd, f) * sq * (f1 - f0);
    }
    o.mean_sd = std::sqrt(var);
  }
  o.mean_fail = o.mean_limit + interval_z(o.mean_limit, o.mean_sd, c.alpha) * o.mean_sd;
  o.mean_pass = std::fabs(o.mean) <= o.mean_fail;
  if (!o.mean_pass)
    fail(v, strf("mean: %.4g G, beyond the limit of %.3g G (%g %% of the specified rms) by more than its "
                 "standard error of %.2g G allows (fails beyond %.3g G)",
                 o.mean, o.mean_limit, opt.mean_limit, o.mean_sd, o.mean_fail));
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
}

void outside_text(FILE* out, const report_context& r) {
  const verification& v = r.v;
  const outside_check& o = v.outside;
  const verify_options& opt = v.options;
  auto ok = [](bool b) { return b ? "pass" : "FAIL"; };
  std::fputs("\nOutside the specification\n", out);
  std::fputs(strf("  mean                        %10.4g G    limit %.3g G (%g %% of the specified rms; std error\n"
                  "                                           %.2g G, fails beyond %.3g G)   %s\n",
                  o.mean, o.mean_limit, opt.mean_limit, o.mean_sd, o.mean_fail, ok(o.mean_pass)).c_str(), out);
  std::fputs(strf("  power below %8.2f Hz      %10.3g G^2  limit %.3g G^2 (%+g dB of the random part's)   %s\n",
                  o.below_to, o.below, o.power_limit, opt.outside_db, ok(o.below_pass)).c_str(), out);
  std::fputs(strf("  power above %8.2f Hz      %10.3g G^2  limit %.3g G^2, up to %g Hz   %s\n", o.above_from, o.above,
                  o.power_limit, v.fs / 2, ok(o.above_pass)).c_str(), out);
}

void outside_json(nlohmann::ordered_json& j, const report_context& r) {
  const outside_check& o = r.v.outside;
  j["outside"] = {{"mean_g", o.mean}, {"mean_limit_g", o.mean_limit}, {"mean_std_error_g", o.mean_sd},
                  {"mean_fail_beyond_g", o.mean_fail}, {"mean_pass", o.mean_pass},
                  {"below_hz", o.below_to}, {"below_g2", o.below}, {"above_hz", o.above_from}, {"above_g2", o.above},
                  {"power_limit_g2", o.power_limit}, {"below_pass", o.below_pass}, {"above_pass", o.above_pass}};
}

}  // namespace checks
