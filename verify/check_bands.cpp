// The random part's level in fractional-octave bands: octaves sliding by a
// third and 1/3 octaves, counted from the specification's lowest
// frequency (verify/psd_stats.h), each the mean of its lines' ratios P/E.
//
// Statistics: the mean of M ratios has nu_M degrees of freedom (mean_dof:
// nu M^2 / (M + 2 sum of the neighbours' power correlations), each line
// with its own nu, fewer on a band's edge: line_dof) and is taken
// as chi2(nu_M)/nu_M. A band fails when its mean lies beyond the
// tolerance by more than the quantile of its share (the row's share split
// evenly over the bands, half each side): fail if mean > U q(1 - a/2) or
// mean < L q(a/2), U and L the mean of the tolerance's ratios over its
// lines. So a right history anywhere inside the tolerance fails a band
// with probability at most a, while a level beyond the tolerance fails
// once the record resolves it, and more surely the longer the record.
// Whether the record resolves the octaves is the resolution plan's
// decision (check.cpp); a third whose margin exceeds its tolerance is
// judged all the same and marked as not resolved.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "verify/check_api.h"
#include "verify/psd_stats.h"
#include "verify/strf.h"

namespace checks {

bool bands_active(const specification&, const history&, const verify_options&) { return true; }

void bands_run(check_context& c) {
  verification& v = c.v;
  if (!v.plan.judged) return;
  const welch_psd& p = c.judged_psd();
  const std::vector<double>& e = c.expected();
  const double lo = c.spec.freq.front(), top = std::min(c.spec.freq.back(), v.fs / 2);
  std::vector<octave_band> bands = octave_bands(lo, top);
  const double share = c.alpha / double(std::max<size_t>(bands.size(), 1));
  for (const octave_band& ob : bands) {
    band_level bl;
    bl.lo = ob.lo;
    bl.hi = ob.hi;
    bl.per_octave = ob.per_octave;
    std::vector<long> lines;
    double sum = 0, up = 0, down = 0;
    double tmin_up = 1e300, tmin_down = 1e300;  // dB, the narrowest of each side over the band
    for (long k = std::max(1L, long(std::ceil(std::max(ob.lo, lo) / p.df - 1e-9)));
         k < p.frame / 2 && double(k) * p.df <= std::min(ob.hi, top) * (1 + 1e-12); ++k) {
      double f = double(k) * p.df;
      if (near_a_tone(v, f) || !(e[size_t(k)] > 0)) continue;
      lines.push_back(k);
      sum += p.psd[size_t(k)] / e[size_t(k)];
      // Each side of the band as given at f (it may differ above and below).
      double tu = v.options.tolerance.upper(f), td = v.options.tolerance.lower(f);
      up += std::pow(10.0, tu / 10);
      down += std::pow(10.0, -td / 10);
      tmin_up = std::min(tmin_up, tu);
      tmin_down = std::min(tmin_down, td);
    }
    bl.lines = int(lines.size());
    if (lines.empty()) {
      bl.resolved = false;
      v.bands.push_back(bl);
      continue;
    }
    const double M = double(lines.size());
    bl.ratio = sum / M;
    bl.dof = mean_dof(c.dof(), lines);
    band_limits(bl.dof, down / M, up / M, share, bl.low, bl.high);
    bl.tol_lo = -10 * std::log10(down / M);
    bl.tol_hi = 10 * std::log10(up / M);
    // Resolved when each side's margin beyond the tolerance is at most
    // that side's tolerance.
    bl.resolved = 10 * std::log10(bl.high * M / up) <= tmin_up && -10 * std::log10(bl.low * M / down) <= tmin_down;
    if (bl.ratio > bl.high || bl.ratio < bl.low) bl.result = outcome::fail;
    v.bands.push_back(bl);
  }
  // One line for the verdict: the band farthest beyond its threshold (in
  // its own standard errors), and the others by name.
  const band_level* worst = nullptr;
  double worst_z = 0;
  std::string others;
  int failed = 0;
  auto kind = [](const band_level& b) { return b.per_octave == 1 ? "octave" : b.per_octave == 3 ? "1/3 octave" : "band"; };
  for (const band_level& b : v.bands) {
    if (b.result != outcome::fail) continue;
    ++failed;
    double z = std::fabs(std::log(b.ratio / (b.ratio > b.high ? b.high : b.low))) * std::sqrt(b.dof / 2);
    if (!worst || z > worst_z) {
      worst = &b;
      worst_z = z;
    }
  }
  if (!worst) return;
  int named = 0;
  for (const band_level& b : v.bands)
    if (b.result == outcome::fail && &b != worst && named++ < 5)
      others += strf("%sthe %s %.4g to %.4g Hz (%+.2f dB)", named > 1 ? ", " : "", kind(b), b.lo, b.hi,
                     10 * std::log10(b.ratio));
  if (failed - 1 > 5) others += strf(" and %d more", failed - 1 - 5);
  fail(v, strf("random PSD: the %s %.4g to %.4g Hz lies %+.2f dB from its expected level (%d lines, %.0f "
               "degrees of freedom; tolerance %+.2f/%+.2f dB, fails beyond %+.2f/%+.2f dB)%s%s",
               kind(*worst), worst->lo, worst->hi, 10 * std::log10(worst->ratio), worst->lines, worst->dof,
               -worst->tol_lo, worst->tol_hi, 10 * std::log10(worst->low), 10 * std::log10(worst->high),
               failed > 1 ? "; also beyond: " : "", others.c_str()));
}

void bands_text(FILE* out, const report_context& r) {
  const verification& v = r.v;
  if (v.bands.empty()) return;
  auto put = [&](const std::string& s) { std::fputs(s.c_str(), out); };
  int failed = 0, unresolved = 0;
  for (const band_level& b : v.bands) {
    failed += b.result == outcome::fail;
    unresolved += !b.resolved && b.per_octave == 3;
  }
  put(strf("\nRandom part in fractional-octave bands from %g Hz (mean of the lines' P/E; each band fails\n"
           "  beyond its tolerance by more than its share of the budget allows): %zu bands, %d failed\n",
           v.bands.front().lo, v.bands.size(), failed));
  put("      band (Hz)           lines    dof     level    fails below/above\n");
  for (const band_level& b : v.bands) {
    if (b.per_octave == 3 && b.result == outcome::pass) continue;  // the thirds: only those that fail
    put(strf("  %s %8.2f - %8.2f  %5d  %6.0f  %+7.2f dB  %+6.2f/%+5.2f dB%s   %s\n",
             b.per_octave == 3 ? "1/3" : b.per_octave == 1 ? "oct" : "all", b.lo, b.hi, b.lines, b.dof,
             b.lines ? 10 * std::log10(b.ratio) : 0.0, b.lines ? 10 * std::log10(b.low) : 0.0,
             b.lines ? 10 * std::log10(b.high) : 0.0, b.resolved ? "" : " (not resolved)",
             outcome_text(b.result)));
  }
  int thirds = 0;
  for (const band_level& b : v.bands) thirds += b.per_octave == 3;
  if (thirds) put(strf("  and %d 1/3-octave bands, %d of them not resolved by this record, each listed when it fails\n",
                       thirds, unresolved));
}

void bands_json(nlohmann::ordered_json& j, const report_context& r) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const band_level& b : r.v.bands)
    a.push_back({{"lo_hz", b.lo}, {"hi_hz", b.hi}, {"per_octave", b.per_octave}, {"lines", b.lines},
                 {"dof", b.dof}, {"level_ratio", b.ratio}, {"fail_below_ratio", b.low},
                 {"fail_above_ratio", b.high}, {"resolved", b.resolved}, {"result", outcome_json(b.result)}});
  j["psd_bands"] = a;
}

}  // namespace checks
