// The random part's PSD line by line: the share of lines inside the
// tolerance band, the abort limits, and whether the record resolves the
// PSD at all (the resolution plan).
//
// Statistics: each line P_k against its expected value E_k (the
// specification seen through the window, verify/psd_stats.h) is
// chi2(nu)/nu, nu the line's degrees of freedom (the Welch figure, fewer
// on a band's edge: verify/psd_stats.h). The band and the abort
// limits may differ above and below and with frequency (common/tolerance.h):
// a line of a history at its specified level lies above the upper side
// with probability pu_k = P(chi2/nu > U_k) and below the lower with
// pd_k = P(chi2/nu < L_k). Lines come in clusters of
// c = 1 + 2 (4/9) + 2 (1/36) correlated neighbours, and the clusters are
// rare events, Poisson with mean sum pu_k / c above (sum pd_k / c below).
// The two sides are judged separately, each with a quarter of the row's
// share (the tolerance band half, the abort limits half):
//   - the tolerance band passes when the lines outside are at most
//     (100 - lines_within) % of the lines, or when those above and those
//     below are each at most c times the cluster count a Poisson variable
//     of their mean exceeds with probability share/4;
//   - the abort limits pass when the lines beyond each side are at most
//     c times the cluster count exceeded with probability share/4.
// A right history fails the row with probability at most its share.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "verify/check_api.h"
#include "verify/errors.h"
#include "verify/stats.h"
#include "verify/strf.h"

namespace checks {

std::string abort_text(const verify_options& opt) {
  const tolerance_band abort = opt.abort_limits();
  return abort.pieces.empty() && abort.symmetric() ? "+-" + abort.text() : abort.text();
}

nlohmann::ordered_json band_json(const tolerance_band& band) {
  auto edge = [](double hz) { return std::isfinite(hz) ? nlohmann::ordered_json(hz) : nlohmann::ordered_json(nullptr); };
  nlohmann::ordered_json pieces = nlohmann::ordered_json::array();
  for (const tolerance_band::piece& p : band.pieces)
    pieces.push_back({{"from_hz", edge(p.lo)}, {"to_hz", edge(p.hi)}, {"up", p.upper()}, {"down", p.lower()}});
  return {{"up", band.elsewhere_up > 0 ? band.elsewhere_up : band.elsewhere},
          {"down", band.elsewhere_down > 0 ? band.elsewhere_down : band.elsewhere},
          {"pieces", pieces}};
}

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
    std::string need = plan.shortest > 0 ? "a record of at least " + seconds_up(plan.shortest) + " s would resolve it"
                                         : std::string("no record at this rate would");
    uncertain(v, strf("random PSD: UNCERTAIN: the record of %.4g s cannot resolve the specification: %s; %s",
                      v.duration, plan.reason.c_str(), need.c_str()));
    if (!plan.judged) return;  // lines coarser than the specification needs are not judged
  }
  const welch_psd& p = c.judged_psd();
  const std::vector<double>& e = c.expected();
  const std::vector<double>& dof = c.dof();
  const tolerance_band abort = opt.abort_limits();
  double worst_abs = -1, expected_above = 0, expected_below = 0, expected_within = 0;
  double abort_above = 0, abort_below = 0;  // lines expected beyond each side of the abort limits
  for (long k = 1; k < p.frame / 2; ++k) {
    double f = double(k) * p.df;
    if (f < b.lo || f > b.top) continue;
    if (near_a_tone(v, f)) {
      ++b.near_tones;
      continue;
    }
    const double nu = dof[size_t(k)];
    double ratio = std::max(p.psd[size_t(k)], 1e-300) / std::max(e[size_t(k)], 1e-300);
    double db = 10 * std::log10(ratio);
    // The band and the abort limits, each side as given at f.
    const double up_db = opt.tolerance.upper(f), down_db = opt.tolerance.lower(f);
    const double up = std::pow(10.0, up_db / 10), down = std::pow(10.0, -down_db / 10);
    const double above = chi2_ratio_above(nu, up), below = chi2_ratio_below(nu, down);
    expected_above += above;
    expected_below += below;
    expected_within += 1 - above - below;
    const double abort_up = std::pow(10.0, abort.upper(f) / 10), abort_down = std::pow(10.0, -abort.lower(f) / 10);
    abort_above += chi2_ratio_above(nu, abort_up);
    abort_below += chi2_ratio_below(nu, abort_down);
    ++b.compared;
    if (db <= up_db && db >= -down_db) {
      ++b.within;
    } else {
      ++(db > up_db ? b.above : b.below);
      if (b.outside_lo == 0) b.outside_lo = f;
      b.outside_hi = f;
    }
    if (ratio > abort_up || ratio < abort_down) {
      if (b.beyond_abort == 0) b.abort_lo = f;
      b.abort_hi = f;
      ++b.beyond_abort;
      ++(ratio > abort_up ? b.abort_above : b.abort_below);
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
  // Lines allowed beyond one side whose expected count is mean, at the
  // chance a of exceeding it.
  auto allowed = [&](double mean, double a) {
    return long(std::floor(cluster * double(poisson_upper(mean / cluster, a))));
  };
  b.share = 100.0 * b.within / b.compared;
  b.expected = 100 * expected_within / b.compared;
  b.lines_allowed = long(std::floor((100 - opt.lines_within) / 100 * b.compared + 1e-9));
  b.above_allowed = allowed(expected_above, c.alpha / 4);
  b.below_allowed = allowed(expected_below, c.alpha / 4);
  b.share_pass = b.compared - b.within <= b.lines_allowed || (b.above <= b.above_allowed && b.below <= b.below_allowed);
  if (!b.share_pass)
    fail(v, strf("random PSD: %d of %d lines outside the tolerance band %s dB of their expected value, %d above "
                 "and %d below (allowed: %ld in all, as %g %% must lie within, or by chance %ld above and %ld "
                 "below, of %.2g and %.2g expected), between %.1f and %.1f Hz; worst %+.1f dB at %.1f Hz",
                 b.compared - b.within, b.compared, opt.tolerance.text().c_str(), b.above, b.below,
                 b.lines_allowed, opt.lines_within, b.above_allowed, b.below_allowed, expected_above,
                 expected_below, b.outside_lo, b.outside_hi, b.worst_db, b.worst_freq));
  b.abort_expected_above = abort_above;
  b.abort_expected_below = abort_below;
  b.abort_expected = abort_above + abort_below;
  b.abort_allowed_above = allowed(abort_above, c.alpha / 4);
  b.abort_allowed_below = allowed(abort_below, c.alpha / 4);
  b.abort_allowed = b.abort_allowed_above + b.abort_allowed_below;
  b.abort_pass = b.abort_above <= b.abort_allowed_above && b.abort_below <= b.abort_allowed_below;
  if (!b.abort_pass)
    fail(v, strf("random PSD: %d lines beyond the abort limits %s dB, between %.1f and %.1f Hz: %d above "
                 "(%.2g expected of a right history, %ld allowed) and %d below (%.2g expected, %ld allowed) "
                 "at %.1f degrees of freedom; worst %+.1f dB at %.1f Hz",
                 b.beyond_abort, abort_text(opt).c_str(), b.abort_lo, b.abort_hi, b.abort_above,
                 abort_above, b.abort_allowed_above, b.abort_below, abort_below, b.abort_allowed_below, p.dof,
                 b.worst_db, b.worst_freq));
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
  if (b.within < b.compared)
    put(strf("    %d above and %d below (by chance %ld above and %ld below allowed)\n", b.above, b.below,
             b.above_allowed, b.below_allowed));
  put(strf("  worst deviation %+.2f dB at %.2f Hz\n", b.worst_db, b.worst_freq));
  if (b.within < b.compared)
    put(strf("  lines outside the band lie between %.2f and %.2f Hz\n", b.outside_lo, b.outside_hi));
  put(strf("  abort limits %s dB: %d lines beyond (%d above: %.2g expected, %ld allowed; %d below: %.2g\n"
           "    expected, %ld allowed)   %s\n",
           abort_text(opt).c_str(), b.beyond_abort, b.abort_above, b.abort_expected_above, b.abort_allowed_above,
           b.abort_below, b.abort_expected_below, b.abort_allowed_below, b.abort_pass ? "pass" : "FAIL"));
  if (!b.nyquist_pass) put(strf("  the band above %g Hz lies beyond the Nyquist frequency   FAIL\n", b.top));
}

void lines_json(nlohmann::ordered_json& j, const report_context& r) {
  const verification& v = r.v;
  const verify_options& opt = v.options;
  const welch_psd& p = v.psd;
  const band_check& b = v.band;
  j["random_psd"] = {{"frame", p.frame}, {"line_spacing_hz", p.df}, {"averages", p.averages},
                     {"degrees_of_freedom", p.dof}, {"band_hz", {b.lo, b.top}}, {"lines_compared", b.compared},
                     {"lines_near_tones", b.near_tones}, {"tolerance_db", band_json(opt.tolerance)},
                     {"lines_within", b.within}, {"share_within_percent", b.share},
                     {"share_required_percent", opt.lines_within}, {"share_expected_percent", b.expected},
                     {"lines_outside_allowed", b.lines_allowed}, {"lines_above", b.above},
                     {"lines_below", b.below}, {"lines_above_allowed", b.above_allowed},
                     {"lines_below_allowed", b.below_allowed},
                     {"worst_db", b.worst_db}, {"worst_hz", b.worst_freq}, {"share_pass", b.share_pass},
                     {"abort_db", opt.abort_db}, {"abort_limits_db", band_json(opt.abort_limits())},
                     {"lines_beyond_abort", b.beyond_abort}, {"abort_expected", b.abort_expected},
                     {"abort_allowed", b.abort_allowed}, {"lines_above_abort", b.abort_above},
                     {"lines_below_abort", b.abort_below}, {"abort_expected_above", b.abort_expected_above},
                     {"abort_expected_below", b.abort_expected_below}, {"abort_allowed_above", b.abort_allowed_above},
                     {"abort_allowed_below", b.abort_allowed_below},
                     {"abort_pass", b.abort_pass}, {"nyquist_pass", b.nyquist_pass}};
}

}  // namespace checks
