// What lies outside the specification: the mean, and the power below the
// band and above it up to the Nyquist frequency. Fixed limits, far above
// what a right history shows (its mean has the variance S(0)/T = 0 and its
// power outside the band is the window's leakage alone): no share of the
// budget.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "verify/check_api.h"
#include "verify/strf.h"

namespace checks {

bool outside_active(const specification&, const history&, const verify_options&) { return true; }

void outside_run(check_context& c) {
  verification& v = c.v;
  outside_check& o = v.outside;
  const verify_options& opt = v.options;
  const specification& spec = c.spec;
  const welch_psd& p = c.psd();
  o.mean = c.fit.mean;
  o.mean_limit = opt.mean_limit / 100 * v.total_rms_spec;
  o.mean_pass = std::fabs(o.mean) <= o.mean_limit;
  if (!o.mean_pass)
    fail(v, strf("mean: %.4g G, beyond the limit of %.3g G (%g %% of the specified rms)", o.mean, o.mean_limit,
                 opt.mean_limit));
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
  std::fputs(strf("  mean                        %10.4g G    limit %.3g G (%g %% of the specified rms)   %s\n", o.mean,
                  o.mean_limit, opt.mean_limit, ok(o.mean_pass)).c_str(), out);
  std::fputs(strf("  power below %8.2f Hz      %10.3g G^2  limit %.3g G^2 (%+g dB of the random part's)   %s\n",
                  o.below_to, o.below, o.power_limit, opt.outside_db, ok(o.below_pass)).c_str(), out);
  std::fputs(strf("  power above %8.2f Hz      %10.3g G^2  limit %.3g G^2, up to %g Hz   %s\n", o.above_from, o.above,
                  o.power_limit, v.fs / 2, ok(o.above_pass)).c_str(), out);
}

void outside_json(nlohmann::ordered_json& j, const report_context& r) {
  const outside_check& o = r.v.outside;
  j["outside"] = {{"mean_g", o.mean}, {"mean_limit_g", o.mean_limit}, {"mean_pass", o.mean_pass},
                  {"below_hz", o.below_to}, {"below_g2", o.below}, {"above_hz", o.above_from}, {"above_g2", o.above},
                  {"power_limit_g2", o.power_limit}, {"below_pass", o.below_pass}, {"above_pass", o.above_pass}};
}

}  // namespace checks
