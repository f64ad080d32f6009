// The text and JSON reports.
#include "verify/report.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "verify/strf.h"

namespace {

using json = nlohmann::ordered_json;

void put(FILE* out, const std::string& s) { std::fputs(s.c_str(), out); }

// 20 log10 of the ratio, with what rounds to zero shown as +0.00.
double db_of(double measured, double specified) {
  double db = specified > 0 && measured > 0 ? 20 * std::log10(measured / specified) : 0;
  return std::fabs(db) < 0.005 ? 0.0 : db;
}

const char* ok(bool pass) { return pass ? "pass" : "FAIL"; }

// The report as JSON text. File names come from the command line and need
// not be UTF-8, which JSON requires: a byte that is not becomes U+FFFD.
std::string dumped(const json& j) { return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n"; }

// JSON has no infinity or NaN: those become null.
json num(double x) { return std::isfinite(x) ? json(x) : json(nullptr); }

void put_spec(FILE* out, const report_names& names, const specification& spec) {
  put(out, "Specification\n");
  if (!names.table.empty()) {
    put(out, names.table);
    return;
  }
  if (!names.profile.empty())
    put(out, strf("  profile %s%s\n", names.profile.c_str(), names.level_db != 0 ? strf(", level %+g dB", names.level_db).c_str() : ""));
  else if (names.level_db != 0)
    put(out, strf("  level %+g dB (included below)\n", names.level_db));
  put(out, strf("  PSD   %s: %zu breakpoints, %g to %g Hz, %.4f G rms\n", names.psd.c_str(),
                spec.freq.size(), spec.freq.front(), spec.freq.back(), spec.grms));
  put(out, strf("  sine  %s: %zu tone%s", names.sine.c_str(), spec.tone_freq.size(),
                spec.tone_freq.size() == 1 ? "" : "s"));
  if (spec.zero_tones > 0) put(out, strf(" (and %d of 0 G, not checked)", spec.zero_tones));
  put(out, "\n");
}

json spec_json(const report_names& names, const specification& spec) {
  json s;
  if (!names.profile.empty()) {
    s["profile"] = names.profile;
    s["title"] = names.title;
  } else {
    s["psd_file"] = names.psd;
    s["sine_file"] = names.sine;
  }
  s["level_db"] = names.level_db;
  json breakpoints = json::array();
  for (size_t k = 0; k < spec.freq.size(); ++k) breakpoints.push_back({{"freq_hz", spec.freq[k]}, {"psd_g2_per_hz", spec.psd[k]}});
  s["breakpoints"] = breakpoints;
  s["band_hz"] = {spec.freq.front(), spec.freq.back()};
  s["grms"] = spec.grms;
  json tones = json::array();
  for (size_t j = 0; j < spec.tone_freq.size(); ++j) tones.push_back({{"freq_hz", spec.tone_freq[j]}, {"peak_g", spec.tone_amp[j]}});
  s["tones"] = tones;
  return s;
}

void put_shaker(FILE* out, const std::vector<shaker_item>& items) {
  bool ratings = false;
  for (const shaker_item& s : items) {
    ratings |= s.basis != nullptr && s.limit > 0;
    if (s.limit > 0)
      put(out, strf("  %-13s %10.4g %-8s limit %-10.4g %-34s %s\n", s.name, s.value, s.unit, s.limit,
                    s.basis ? s.basis : s.from_history ? "(from the history)" : "(3 sigma plus tones, from the specification)",
                    ok(s.pass)));
    else
      put(out, strf("  %-13s %10.4g %-8s no limit given\n", s.name, s.value, s.unit));
  }
  if (ratings)
    put(out, "  (force ratings: the tones' peaks summed against the sine rating, a peak; the random part's rms\n"
             "   against the random rating, rms; a test with both against both by the sum of the two shares,\n"
             "   at most 100 %)\n");
}

json shaker_json(const std::vector<shaker_item>& items) {
  json a = json::array();
  for (const shaker_item& s : items)
    a.push_back({{"name", s.name}, {"value", num(s.value)}, {"unit", s.unit},
                 {"limit", s.limit > 0 ? json(s.limit) : json(nullptr)},
                 {"source", s.from_history ? "history" : "specification"}, {"pass", s.pass}});
  return a;
}

void put_steps(FILE* out, const char* what, const step_check& s, double fs, double t0) {
  put(out, strf("  %-13s prediction error %.3g, threshold %.1f standard deviations: ", what, s.residual, s.threshold));
  if (s.count == 0) {
    put(out, "no step   pass\n");
    return;
  }
  put(out, strf("%ld step%s   FAIL\n", s.count, s.count == 1 ? "" : "s"));
  std::string list;
  for (size_t i = 0; i < s.at.size() && i < 8; ++i)
    list += strf("%s%zu (%.6g s, %+.0f sd)", i ? ", " : "", s.at[i], t0 + double(s.at[i]) / fs, s.size[i]);
  if (s.count > 8) list += strf(", and %ld more", s.count - 8);
  put(out, "                at sample " + list + "\n");
  if (s.spacing) put(out, strf("                at a regular spacing of %zu samples (%.6g s)\n", s.spacing, double(s.spacing) / fs));
}

json steps_json(const step_check& s, double fs, double t0) {
  json at = json::array();
  for (size_t i = 0; i < s.at.size(); ++i)
    at.push_back({{"sample", s.at[i]}, {"time_s", t0 + double(s.at[i]) / fs}, {"size_sd", s.size[i]}});
  return {{"filter_order", s.order}, {"residual_sd", num(s.residual)}, {"threshold_sd", num(s.threshold)},
          {"count", s.count}, {"steps", at}, {"spacing_samples", s.spacing}, {"pass", s.pass}};
}

}  // namespace

void write_report(FILE* out, const report_names& names, const specification& spec,
                  const verification& v) {
  const verify_options& opt = v.options;
  const bool si = opt.units == unit_system::si;
  put_spec(out, names, spec);
  put(out, "History\n");
  put(out, strf("  %s: %zu samples at %.6g samples/s (step %.7g s), %.6g s from %.6g s%s\n",
                names.accel.c_str(), v.samples, v.fs, 1 / v.fs, double(v.samples - 1) / v.fs, v.t0,
                si ? ", read in SI units (9.80665 m/s^2 per G)" : ""));
  for (const std::string& n : names.notes) put(out, "  " + n + "\n");

  if (!v.tones.empty()) {
    put(out, strf("\nSine tones: one joint least-squares fit of all tones and the mean, tolerance %g %%\n",
                  opt.sine_tolerance));
    put(out, "      frequency     specified      measured      error  std error\n");
    for (const tone_check& t : v.tones) {
      if (!t.measurable)
        put(out, strf("  %10.3f Hz  %10.4f G   above the Nyquist frequency              FAIL\n", t.freq, t.specified));
      else
        put(out, strf("  %10.3f Hz  %10.4f G  %10.4f G  %+8.2f %%  %7.2f %%   %s\n", t.freq, t.specified,
                      t.measured, t.error, t.sd, outcome_text(t.result)));
    }
    put(out, "  (std error: from the fit's covariance and the random part's level beside each tone;\n"
             "   a tone is UNCERTAIN, and does not pass, when it is as large as the tolerance or could\n"
             "   account for an error beyond the tolerance)\n");
  }

  const welch_psd& p = v.psd;
  const band_check& b = v.band;
  put(out, "\nRandom part (tones and mean removed): Welch PSD, Hann window, 50 % overlap\n");
  put(out, strf("  frame %ld samples, line spacing %.4g Hz, %ld averages, %.1f degrees of freedom\n",
                p.frame, p.df, p.averages, p.dof));
  put(out, strf("  band %g to %g Hz: %d lines compared", b.lo, b.top, b.compared));
  if (b.near_tones > 0) put(out, strf(", %d within %d lines of a tone left out", b.near_tones, tone_guard_lines));
  put(out, "\n");
  put(out, strf("  tolerance band %s dB: %d lines within, %.1f %% (%g %% required; %.1f %% expected\n"
                "    of a Gaussian history that meets the PSD exactly)   %s\n",
                opt.tolerance.text().c_str(), b.within, b.share, opt.lines_within, b.expected, ok(b.share_pass)));
  put(out, strf("  worst deviation %+.2f dB at %.2f Hz\n", b.worst_db, b.worst_freq));
  if (b.within < b.compared)
    put(out, strf("  lines outside the band lie between %.2f and %.2f Hz\n", b.outside_lo, b.outside_hi));
  const tolerance_band abort = opt.abort_limits();
  const std::string abort_text = abort.pieces.empty() && abort.symmetric() ? "+-" + abort.text() : abort.text();
  put(out, strf("  abort limits %s dB: %d lines beyond (%.2g expected, %ld allowed)   %s\n", abort_text.c_str(),
                b.beyond_abort, b.abort_expected, b.abort_allowed, ok(b.abort_pass)));
  if (!b.nyquist_pass) put(out, strf("  the band above %g Hz lies beyond the Nyquist frequency   FAIL\n", b.top));

  const rms_check& r = v.rms;
  put(out, strf("\nOverall rms (tolerance %g %%)    measured     specified      error\n", opt.rms_tolerance));
  put(out, strf("  random part                %10.4f G  %10.4f G  %+8.2f %%   %s\n", r.random, r.random_spec,
                r.random_error, ok(r.random_pass)));
  put(out, strf("  whole history (with tones) %10.4f G  %10.4f G  %+8.2f %%   %s\n", r.total, r.total_spec,
                r.total_error, ok(r.total_pass)));

  const outside_check& o = v.outside;
  put(out, "\nOutside the specification\n");
  put(out, strf("  mean                        %10.4g G    limit %.3g G (%g %% of the specified rms)   %s\n",
                o.mean, o.mean_limit, opt.mean_limit, ok(o.mean_pass)));
  put(out, strf("  power below %8.2f Hz      %10.3g G^2  limit %.3g G^2 (%+g dB of the random part's)   %s\n",
                o.below_to, o.below, o.power_limit, opt.outside_db, ok(o.below_pass)));
  put(out, strf("  power above %8.2f Hz      %10.3g G^2  limit %.3g G^2, up to %g Hz   %s\n", o.above_from,
                o.above, o.power_limit, v.fs / 2, ok(o.above_pass)));
  put(out, strf("  tones the specification lacks: %zu (a peak above %.2f times the specification,\n"
                "    %+.1f dB, which a right history reaches with probability %g)   %s\n",
                o.tones.size(), o.tone_ratio, 10 * std::log10(o.tone_ratio), opt.false_alarm, ok(o.tones_pass)));
  for (size_t i = 0; i < o.tones.size() && i < 10; ++i)
    put(out, strf("    %10.2f Hz  about %.4g G peak  %+.1f dB\n", o.tones[i].freq, o.tones[i].amp, o.tones[i].db));

  const distribution_check& d = v.distribution;
  put(out, strf("\nAmplitude distribution of the random part against a Gaussian (limits %g standard errors;\n"
                "  %.0f independent samples' worth)\n",
                opt.gauss_sigmas, d.independent));
  put(out, strf("  beyond 3 sigma   %8.4f %%   Gaussian %.4f %%, limit +-%.4f %%   %s\n", d.beyond,
                d.beyond_expected, opt.gauss_sigmas * d.beyond_sd, ok(d.beyond_pass)));
  put(out, strf("  skewness         %8.4f     Gaussian 0, limit +-%.4f   %s\n", d.skewness,
                opt.gauss_sigmas * d.skewness_sd, ok(d.skewness_pass)));
  put(out, strf("  kurtosis         %8.4f     Gaussian 3, limit +-%.4f   %s\n", d.kurtosis,
                opt.gauss_sigmas * d.kurtosis_sd, ok(d.kurtosis_pass)));

  put(out, strf("\nContinuity: steps that the process does not produce (prediction-error filter of order %d;\n"
                "  a right history crosses the threshold with probability %g)\n",
                v.steps.order, opt.false_alarm));
  put_steps(out, "acceleration", v.steps, v.fs, v.t0);
  for (const motion_check* m : {&v.velocity, &v.displacement})
    if (m->present) put_steps(out, m->name, m->steps, v.fs, v.t0);

  for (const motion_check* m : {&v.velocity, &v.displacement}) {
    if (!m->present) continue;
    const char* unit = m == &v.velocity ? velocity_unit(opt.units) : displacement_unit(opt.units);
    const std::string& file = m == &v.velocity ? names.velocity : names.displacement;
    put(out, strf("\n%c%s %s: rms %.4g %s, peak %.4g %s, from %.4g to %.4g %s\n", m->name[0] - 32, m->name + 1,
                  file.empty() ? ("(columns of " + names.accel + ")").c_str() : file.c_str(), m->rms, unit,
                  m->peak, unit, m->low, m->high, unit));
    put(out, strf("  gain from the acceleration (cross-spectrum) against integrating %s (%g %s per G): %+.2f dB over %d lines,\n"
                  "    tolerance +-%g dB   %s\n",
                  m == &v.velocity ? "once" : "twice", gravity_in(opt.units), si ? "m/s^2" : "inch/sec^2",
                  m->consistency_db, m->lines, opt.integration_db, ok(m->consistency_pass)));
    put(out, strf("  drift: the fitted straight line reaches %.1f %% of the rms, limit %g %%   %s\n", m->drift,
                  opt.drift_limit, ok(m->drift_pass)));
  }

  const bool limits = opt.max_stroke > 0 || opt.max_velocity > 0 || opt.max_accel > 0 || opt.moving_mass > 0;
  if (limits) {
    put(out, "\nShaker limits\n");
    put_shaker(out, v.shaker);
  }

  const moments& a = v.total;
  const moments& rp = v.random;
  double tones_rms = 0, tones_spec = 0;
  for (const tone_check& t : v.tones) {
    tones_rms += t.measured * t.measured / 2;
    tones_spec += t.specified * t.specified / 2;
  }
  tones_rms = std::sqrt(tones_rms);
  tones_spec = std::sqrt(tones_spec);
  put(out, "\nStatistics            acceleration   random part         tones\n");
  put(out, strf("  mean (G)            %12.4f  %12.4f\n", a.mean, o.mean));
  put(out, strf("  rms (G)             %12.4f  %12.4f  %12.4f\n", a.rms, rp.rms, tones_rms));
  put(out, strf("  specified rms (G)   %12.4f  %12.4f  %12.4f\n", v.total_rms_spec, spec.grms, tones_spec));
  put(out, strf("  rms against spec    %+9.2f dB  %+9.2f dB  %+9.2f dB\n", db_of(a.rms, v.total_rms_spec),
                db_of(rp.rms, spec.grms), db_of(tones_rms, tones_spec)));
  put(out, strf("  peak (G)            %12.4f  %12.4f\n", a.peak, rp.peak));
  put(out, strf("  crest factor        %12.3f  %12.3f\n", a.crest, rp.crest));
  put(out, strf("  skewness            %12.3f  %12.3f\n", a.skewness, rp.skewness));
  put(out, strf("  kurtosis (normal 3) %12.3f  %12.3f\n", a.kurtosis, rp.kurtosis));

  if (v.pass()) {
    put(out, "\nResult: PASS\n");
  } else {
    put(out, "\nResult: FAIL\n");
    for (const std::string& f : v.failures) put(out, "  " + f + "\n");
  }
}

std::string report_json(const report_names& names, const specification& spec, const verification& v) {
  const verify_options& opt = v.options;
  json j;
  j["result"] = v.pass() ? "pass" : "fail";
  j["failures"] = v.failures;
  j["specification"] = spec_json(names, spec);
  j["history"] = {{"file", names.accel}, {"samples", v.samples}, {"sample_rate_hz", v.fs},
                  {"start_s", v.t0}, {"duration_s", v.duration},
                  {"units", opt.units == unit_system::si ? "si" : "G"}, {"notes", names.notes}};
  json tones = json::array();
  for (const tone_check& t : v.tones)
    tones.push_back({{"freq_hz", t.freq}, {"specified_g", t.specified}, {"measured_g", num(t.measured)},
                     {"error_percent", num(t.error)}, {"std_error_percent", num(t.sd)},
                     {"random_level_g2_per_hz", num(t.level)}, {"measurable", t.measurable},
                     {"result", t.measurable ? (t.result == outcome::pass ? "pass" : t.result == outcome::fail ? "fail" : "uncertain") : "fail"}});
  j["tones"] = {{"tolerance_percent", opt.sine_tolerance}, {"tones", tones}};
  const welch_psd& p = v.psd;
  const band_check& b = v.band;
  j["random_psd"] = {{"frame", p.frame}, {"line_spacing_hz", p.df}, {"averages", p.averages},
                     {"degrees_of_freedom", p.dof}, {"band_hz", {b.lo, b.top}}, {"lines_compared", b.compared},
                     {"lines_near_tones", b.near_tones}, {"tolerance_db", opt.tolerance.text()},
                     {"lines_within", b.within}, {"share_within_percent", b.share},
                     {"share_required_percent", opt.lines_within}, {"share_expected_percent", b.expected},
                     {"worst_db", b.worst_db}, {"worst_hz", b.worst_freq}, {"share_pass", b.share_pass},
                     {"abort_db", opt.abort_db}, {"abort_limits_db", opt.abort_limits().text()}, {"lines_beyond_abort", b.beyond_abort},
                     {"abort_expected", b.abort_expected}, {"abort_allowed", b.abort_allowed},
                     {"abort_pass", b.abort_pass}, {"nyquist_pass", b.nyquist_pass}};
  const rms_check& r = v.rms;
  j["rms"] = {{"tolerance_percent", opt.rms_tolerance}, {"random_g", r.random}, {"random_specified_g", r.random_spec},
              {"random_error_percent", r.random_error}, {"random_pass", r.random_pass}, {"total_g", r.total},
              {"total_specified_g", r.total_spec}, {"total_error_percent", r.total_error}, {"total_pass", r.total_pass}};
  const outside_check& o = v.outside;
  json extra = json::array();
  for (const extra_tone& t : o.tones) extra.push_back({{"freq_hz", t.freq}, {"peak_g", t.amp}, {"db", t.db}});
  j["outside"] = {{"mean_g", o.mean}, {"mean_limit_g", o.mean_limit}, {"mean_pass", o.mean_pass},
                  {"below_hz", o.below_to}, {"below_g2", o.below}, {"above_hz", o.above_from}, {"above_g2", o.above},
                  {"power_limit_g2", o.power_limit}, {"below_pass", o.below_pass}, {"above_pass", o.above_pass},
                  {"tone_line_ratio", o.tone_ratio}, {"unspecified_tones", extra}, {"tones_pass", o.tones_pass}};
  const distribution_check& d = v.distribution;
  j["distribution"] = {{"limit_std_errors", opt.gauss_sigmas}, {"independent_samples", d.independent},
                       {"beyond_3sigma_percent", d.beyond}, {"beyond_expected_percent", d.beyond_expected},
                       {"beyond_std_error_percent", d.beyond_sd}, {"beyond_pass", d.beyond_pass},
                       {"skewness", d.skewness}, {"skewness_std_error", d.skewness_sd}, {"skewness_pass", d.skewness_pass},
                       {"kurtosis", d.kurtosis}, {"kurtosis_std_error", d.kurtosis_sd}, {"kurtosis_pass", d.kurtosis_pass}};
  j["continuity"] = {{"acceleration", steps_json(v.steps, v.fs, v.t0)}};
  for (const motion_check* m : {&v.velocity, &v.displacement}) {
    if (!m->present) continue;
    j["continuity"][m->name] = steps_json(m->steps, v.fs, v.t0);
    j[m->name] = {{"file", m == &v.velocity ? names.velocity : names.displacement}, {"rms", m->rms},
                  {"peak", m->peak}, {"min", m->low}, {"max", m->high},
                  {"unit", m == &v.velocity ? velocity_unit(opt.units) : displacement_unit(opt.units)},
                  {"consistency_db", num(m->consistency_db)}, {"consistency_tolerance_db", opt.integration_db},
                  {"consistency_pass", m->consistency_pass}, {"drift_percent", m->drift},
                  {"drift_limit_percent", opt.drift_limit}, {"drift_pass", m->drift_pass}};
  }
  j["shaker"] = shaker_json(v.shaker);
  const moments& a = v.total;
  j["statistics"] = {{"mean_g", a.mean}, {"rms_g", a.rms}, {"peak_g", a.peak}, {"crest", a.crest},
                     {"random_rms_g", v.random.rms}, {"random_peak_g", v.random.peak},
                     {"random_crest", v.random.crest}};
  return dumped(j);
}

spec_only check_spec_only(const specification& spec, const verify_options& opt) {
  spec_only s;
  s.estimate = estimate_from_spec(spec, opt.units);
  // Every peak is shown; those without a limit are only estimates.
  s.items = shaker_checks(opt, s.estimate, false, false, false, 0);
  for (const shaker_item& i : s.items)
    if (!i.pass)
      s.failures.push_back(strf("shaker: %s %.4g %s beyond the limit of %.4g %s (estimated from the specification)",
                                i.name, i.value, i.unit, i.limit, i.unit));
  return s;
}

void write_spec_report(FILE* out, const report_names& names, const specification& spec,
                       const verify_options& opt, const spec_only& s) {
  put_spec(out, names, spec);
  put(out, strf("\nShaker limits, before any history: each peak estimated as 3 sigma of the random part\n"
                "plus the sum of the tones' peaks (%g %s per G)\n",
                gravity_in(opt.units), opt.units == unit_system::si ? "m/s^2" : "inch/sec^2"));
  put_shaker(out, s.items);
  if (s.failures.empty()) {
    put(out, "\nResult: PASS\n");
  } else {
    put(out, "\nResult: FAIL\n");
    for (const std::string& f : s.failures) put(out, "  " + f + "\n");
  }
}

std::string spec_report_json(const report_names& names, const specification& spec,
                             const verify_options& opt, const spec_only& s) {
  json j;
  j["result"] = s.failures.empty() ? "pass" : "fail";
  j["failures"] = s.failures;
  j["specification"] = spec_json(names, spec);
  j["units"] = opt.units == unit_system::si ? "si" : "G";
  j["shaker"] = shaker_json(s.items);
  return dumped(j);
}
