// The random part's PSD line by line: the share of lines inside the
// tolerance band, the abort limits, and whether the record resolves the
// PSD at all (the resolution plan).
//
// Statistics: each line P_k against its expected value E_k (the
// specification seen through the window, verify/psd_stats.h) is
// chi2(nu)/nu, nu the Welch degrees of freedom. A line of a history at its
// specified level lies outside +-tol dB with probability p_k; lines come
// in clusters of c = 1 + 2 (4/9) + 2 (1/36) correlated neighbours, and the
// clusters are rare events, Poisson with mean sum p_k / c. The count
// allowed outside is the larger of (100 - lines_within) % of the lines and
// c times the cluster count a Poisson variable exceeds with half the
// share; the abort limits allow c times the count exceeded with the other
// half.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "verify/check_api.h"
#include "verify/errors.h"
#include "verify/stats.h"
#include "verify/strf.h"

namespace checks {

bool lines_active(const specification&, const history&, const verify_options&) { return true; }

void lines_run(check_context& c) {
  verification& v = c.v;
  band_check& b = v.band;
  const verify_options& opt = v.options;
  const resolution_plan& plan = v.plan;
  b.lo = c.spec.freq.front();
  b.hi = c.spec.freq.back();
  const double nyquist = v.fs / 2;
  b.top = std::min(b.hi, nyquist);
  b.nyquist_pass = b.hi <= nyquist;
  if (!b.nyquist_pass)
    fail(v, strf("random PSD: the band reaches %g Hz but the history's Nyquist frequency is %g Hz", b.hi, nyquist));
  if (!plan.resolved) {
    std::string need = plan.shortest > 0 ? strf("a record of at least %.3g s would resolve it", plan.shortest)
                                         : std::string("no record at this rate would");
    uncertain(v, strf("random PSD: UNCERTAIN: the record of %.4g s cannot resolve the specification: %s; %s",
                      v.duration, plan.reason.c_str(), need.c_str()));
    if (!plan.judged) return;  // lines coarser than the specification needs are not judged
  }
  const welch_psd& p = c.psd();
  const std::vector<double>& e = c.expected();
  const double nu = p.dof;
  const double abort_hi = std::pow(10.0, opt.abort_db / 10), abort_lo = 1 / abort_hi;
  double worst_abs = -1, expected_out = 0, expected_within = 0;
  for (long k = 1; k < p.frame / 2; ++k) {
    double f = double(k) * p.df;
    if (f < b.lo || f > b.top) continue;
    if (near_a_tone(v, f)) {
      ++b.near_tones;
      continue;
    }
    double ratio = std::max(p.psd[size_t(k)], 1e-300) / std::max(e[size_t(k)], 1e-300);
    double db = 10 * std::log10(ratio);
    double tol = opt.tolerance.at(f);
    double up = std::pow(10.0, tol / 10);
    double within = chi2_ratio_below(nu, up) - chi2_ratio_below(nu, 1 / up);
    expected_within += within;
    expected_out += 1 - within;
    ++b.compared;
    if (std::fabs(db) <= tol) {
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
  if (b.compared == 0) {
    uncertain(v, strf("random PSD: UNCERTAIN: no analysis line of %.4g Hz spacing falls inside the band %g to "
                      "%g Hz away from the tones",
                      p.df, b.lo, b.top));
    return;
  }
  const double cluster = 1 + 2 * 4.0 / 9 + 2 / 36.0;
  b.share = 100.0 * b.within / b.compared;
  b.expected = 100 * expected_within / b.compared;
  long by_share = long(std::floor((100 - opt.lines_within) / 100 * b.compared + 1e-9));
  long by_chance = long(std::floor(cluster * double(poisson_upper(expected_out / cluster, c.alpha / 2))));
  b.lines_allowed = std::max(by_share, by_chance);
  b.share_pass = b.compared - b.within <= b.lines_allowed;
  if (!b.share_pass)
    fail(v, strf("random PSD: %d of %d lines outside the tolerance band %s dB of their expected value "
                 "(%ld allowed: %g %% must lie within, and %.2g lie outside by chance), between %.1f and "
                 "%.1f Hz; worst %+.1f dB at %.1f Hz",
                 b.compared - b.within, b.compared, opt.tolerance.text().c_str(), b.lines_allowed, opt.lines_within,
                 expected_out, b.outside_lo, b.outside_hi, b.worst_db, b.worst_freq));
  double p_beyond = chi2_ratio_above(nu, abort_hi) + chi2_ratio_below(nu, abort_lo);
  b.abort_expected = b.compared * p_beyond;
  b.abort_allowed = long(std::floor(cluster * double(poisson_upper(b.abort_expected / cluster, c.alpha / 2))));
  b.abort_pass = b.beyond_abort <= b.abort_allowed;
  if (!b.abort_pass)
    fail(v, strf("random PSD: %d lines beyond the abort limits +-%g dB, between %.1f and %.1f Hz "
                 "(%.2g expected of a right history at %.1f degrees of freedom, %ld allowed); "
                 "worst %+.1f dB at %.1f Hz",
                 b.beyond_abort, opt.abort_db, b.abort_lo, b.abort_hi, b.abort_expected, nu,
                 b.abort_allowed, b.worst_db, b.worst_freq));
}

void lines_text(FILE* out, const report_context& r) {
  const verification& v = r.v;
  const verify_options& opt = v.options;
  const welch_psd& p = v.psd;
  const band_check& b = v.band;
  auto put = [&](const std::string& s) { std::fputs(s.c_str(), out); };
  put("\nRandom part (tones and mean removed): Welch PSD, Hann window, 50 % overlap, each line against\n"
      "its expected value (the specification seen through the window)\n");
  if (!v.plan.judged) {
    put("  not judged: the record cannot give the lines the specification needs\n");
    return;
  }
  put(strf("  frame %ld samples, line spacing %.4g Hz, %ld averages, %.1f degrees of freedom\n", p.frame, p.df,
           p.averages, p.dof));
  put(strf("  band %g to %g Hz: %d lines compared", b.lo, b.top, b.compared));
  if (b.near_tones > 0) put(strf(", %d within %d lines of a tone left out", b.near_tones, tone_guard_lines));
  put("\n");
  put(strf("  tolerance band %s dB: %d lines within, %.1f %% (%ld outside allowed; %.1f %% expected\n"
           "    within of a Gaussian history that meets the PSD exactly)   %s\n",
           opt.tolerance.text().c_str(), b.within, b.share, b.lines_allowed, b.expected, b.share_pass ? "pass" : "FAIL"));
  put(strf("  worst deviation %+.2f dB at %.2f Hz\n", b.worst_db, b.worst_freq));
  if (b.within < b.compared)
    put(strf("  lines outside the band lie between %.2f and %.2f Hz\n", b.outside_lo, b.outside_hi));
  put(strf("  abort limits +-%g dB: %d lines beyond (%.2g expected, %ld allowed)   %s\n", opt.abort_db,
           b.beyond_abort, b.abort_expected, b.abort_allowed, b.abort_pass ? "pass" : "FAIL"));
  if (!b.nyquist_pass) put(strf("  the band above %g Hz lies beyond the Nyquist frequency   FAIL\n", b.top));
}

void lines_json(nlohmann::ordered_json& j, const report_context& r) {
  const verification& v = r.v;
  const verify_options& opt = v.options;
  const welch_psd& p = v.psd;
  const band_check& b = v.band;
  j["random_psd"] = {{"frame", p.frame}, {"line_spacing_hz", p.df}, {"averages", p.averages},
                     {"degrees_of_freedom", p.dof}, {"band_hz", {b.lo, b.top}}, {"lines_compared", b.compared},
                     {"lines_near_tones", b.near_tones}, {"tolerance_db", opt.tolerance.text()},
                     {"lines_within", b.within}, {"share_within_percent", b.share},
                     {"share_required_percent", opt.lines_within}, {"share_expected_percent", b.expected},
                     {"lines_outside_allowed", b.lines_allowed},
                     {"worst_db", b.worst_db}, {"worst_hz", b.worst_freq}, {"share_pass", b.share_pass},
                     {"abort_db", opt.abort_db}, {"lines_beyond_abort", b.beyond_abort},
                     {"abort_expected", b.abort_expected}, {"abort_allowed", b.abort_allowed},
                     {"abort_pass", b.abort_pass}, {"nyquist_pass", b.nyquist_pass}};
}

}  // namespace checks
