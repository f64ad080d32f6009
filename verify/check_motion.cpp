// Velocity and displacement, when given: consistent with the acceleration
// (the gain through the cross-spectrum against one or two integrations,
// per 1/3 octave with its statistics: verify/motion_bands.h) and free of
// drift. The bands take the row's share of the budget; the drift is a
// fixed limit (their steps are judged by the continuity row).
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "verify/check_api.h"
#include "verify/report.h"
#include "verify/strf.h"
#include "verify/welch.h"

namespace {


// A band's gain as the report gives it: dB, or the sign's reversal.
std::string gain_text(double gain) {
  return gain > 0 ? strf("%+.2f dB", 20 * std::log10(gain)) : strf("%.3f, reversed", gain);
}

// The quantity's statistics, drift and bands into its motion_check (the
// verdict's lines: report_one()). Reads c and writes only x and the
// quantity's own motion_check, so the two quantities may run side by side
// once c.psd() has made the spectra.
void check_one(check_context& c, std::vector<float>& x, int power, const char* name, double alpha) {
  verification& v = c.v;
  motion_check& m = power == 2 ? v.velocity : v.displacement;
  m.name = name;
  if (x.empty()) return;
  m.present = true;
  const verify_options& opt = v.options;
  const double g = gravity_in(opt.units);
  moments mo = moments_of(x, false);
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
  m.drift_end = end;
  // Consistency: the gain from the random acceleration to the quantity
  // against one or two integrations, per 1/3 octave over the band's lines
  // away from the tones, through the cross-spectrum (steps and anything
  // else that does not come from the acceleration average away; the
  // continuity check judges those). Each band's limit widens the tolerance
  // by its standard error (Bendat & Piersol) times the quantile of this
  // quantity's share of the row's budget, split among its bands.
  for (float& s : x) s = float(double(s) - mo.mean);
  motion_band_options o;
  o.lo = c.spec.freq.front();
  o.hi = std::min(c.spec.freq.back(), v.fs / 2);
  o.skip = c.spec.tone_freq;
  o.skip_hz = tone_guard_lines * v.fs / double(v.plan.frame);
  o.tolerance_db = opt.integration_db;
  o.false_alarm = alpha;
  o.expected = smeared_integration(c.spec.freq, c.spec.psd, power / 2, v.fs, v.plan.frame);
  // The spectra from the frames the random part's PSD was made of (the
  // mean removed above as they were made).
  const int which = power == 2 ? 0 : 1;
  m.bands = check_motion_bands(*c.motion_cross(which), *c.motion_psd(which), power / 2, g, o);
}

// The quantity's failures, in the order check_one() judges them.
void report_one(check_context& c, int power) {
  verification& v = c.v;
  const motion_check& m = power == 2 ? v.velocity : v.displacement;
  if (!m.present) return;
  const verify_options& opt = v.options;
  const double g = gravity_in(opt.units);
  const char* name = m.name;
  if (!m.drift_pass)
    fail(v, strf("%s: drifts: the straight line fitted to it reaches %.4g %s, %.0f %% of its rms "
                 "(limit %g %%)",
                 name, m.drift_end, power == 2 ? velocity_unit(opt.units) : displacement_unit(opt.units), m.drift,
                 opt.drift_limit));
  if (!m.bands.pass) {
    std::string list;
    int shown = 0;
    for (const motion_band& b : m.bands.bands) {
      if (b.pass || shown == 4) continue;
      list += strf("%s%.4g Hz (gain %s, coherence %.2f, limits %.3f to %.3f)", shown++ ? ", " : "", b.centre,
                   gain_text(b.gain).c_str(), b.coherence, b.low, b.high);
    }
    if (m.bands.failed > 4) list += strf(" and %d more", m.bands.failed - 4);
    fail(v, strf("%s: its gain from the acceleration is not integrating %s (+-%g dB, %g %s per G) in %d of %zu "
                 "1/3-octave bands: %s",
                 name, power == 2 ? "once" : "twice", opt.integration_db, g,
                 opt.units == unit_system::si ? "m/s^2" : "inch/sec^2", m.bands.failed, m.bands.bands.size(),
                 list.c_str()));
  }
}

}  // namespace

namespace checks {

bool motion_active(const specification&, const history& h, const verify_options&) {
  return !h.vel.empty() || !h.disp.empty();
}

void motion_run(check_context& c) {
  // The row's share of the budget, halved when both quantities are given.
  const double alpha = c.alpha / double((c.h.vel.empty() ? 0 : 1) + (c.h.disp.empty() ? 0 : 1));
  c.psd();  // the spectra, before the means are taken out
  run_parallel(c.v.options.threads, 2, [&](size_t k) {
    if (k == 0) check_one(c, c.h.vel, 2, "velocity", alpha);
    else check_one(c, c.h.disp, 4, "displacement", alpha);
  });
  report_one(c, 2);
  report_one(c, 4);
}

void motion_text(FILE* out, const report_context& r) {
  const verification& v = r.v;
  const verify_options& opt = v.options;
  const bool si = opt.units == unit_system::si;
  for (const motion_check* m : {&v.velocity, &v.displacement}) {
    if (!m->present) continue;
    const char* unit = m == &v.velocity ? velocity_unit(opt.units) : displacement_unit(opt.units);
    const std::string& file = m == &v.velocity ? r.names.velocity : r.names.displacement;
    std::fputs(strf("\n%c%s %s: rms %.4g %s, peak %.4g %s, from %.4g to %.4g %s\n", m->name[0] - 32, m->name + 1,
                    file.empty() ? ("(columns of " + r.names.accel + ")").c_str() : file.c_str(), m->rms, unit,
                    m->peak, unit, m->low, m->high, unit).c_str(), out);
    const motion_band_check& b = m->bands;
    const motion_band* worst = nullptr;  // the band with the least margin to its limits
    double margin = 1e300;
    for (const motion_band& x : b.bands) {
      double d = std::min(x.gain - x.low, x.high - x.gain);
      if (d < margin) margin = d, worst = &x;
    }
    std::fputs(strf("  gain from the acceleration against integrating %s (%g %s per G), per 1/3 octave through the\n"
                    "    cross-spectrum: %zu bands, tolerance +-%g dB widened by %.2f standard errors (share %.2g)   %s\n",
                    m == &v.velocity ? "once" : "twice", gravity_in(opt.units), si ? "m/s^2" : "inch/sec^2",
                    b.bands.size(), opt.integration_db, b.z, b.false_alarm, b.pass ? "pass" : "FAIL").c_str(), out);
    if (worst)
      std::fputs(strf("    closest to its limits: %.4g Hz, gain %s, coherence %.3f, %.0f degrees of freedom,\n"
                      "    limits %.4f to %.4f\n",
                      worst->centre, gain_text(worst->gain).c_str(), worst->coherence, worst->dof, worst->low, worst->high)
                     .c_str(), out);
    for (const motion_band& x : b.bands)
      if (!x.pass)
        std::fputs(strf("    %8.4g Hz  gain %-16s phase %+6.1f deg  coherence %.3f  limits %.4f to %.4f   FAIL\n", x.centre,
                        gain_text(x.gain).c_str(), x.phase, x.coherence, x.low, x.high).c_str(), out);
    std::fputs(strf("  drift: the fitted straight line reaches %.1f %% of the rms, limit %g %%   %s\n", m->drift,
                    opt.drift_limit, m->drift_pass ? "pass" : "FAIL").c_str(), out);
  }
}

void motion_json(nlohmann::ordered_json& j, const report_context& r) {
  const verification& v = r.v;
  const verify_options& opt = v.options;
  auto num = [](double x) { return std::isfinite(x) ? nlohmann::ordered_json(x) : nlohmann::ordered_json(nullptr); };
  for (const motion_check* m : {&v.velocity, &v.displacement}) {
    if (!m->present) continue;
    j[m->name] = {{"file", m == &v.velocity ? r.names.velocity : r.names.displacement}, {"rms", m->rms},
                  {"peak", m->peak}, {"min", m->low}, {"max", m->high},
                  {"unit", m == &v.velocity ? velocity_unit(opt.units) : displacement_unit(opt.units)},
                  {"drift_percent", m->drift}, {"drift_limit_percent", opt.drift_limit}, {"drift_pass", m->drift_pass}};
    nlohmann::ordered_json bands = nlohmann::ordered_json::array();
    for (const motion_band& b : m->bands.bands)
      bands.push_back({{"centre_hz", b.centre}, {"lo_hz", b.lo}, {"hi_hz", b.hi}, {"lines", b.lines}, {"dof", b.dof},
                       {"gain", num(b.gain)}, {"phase_deg", num(b.phase)}, {"coherence", num(b.coherence)},
                       {"std_error", num(b.sd)}, {"low", num(b.low)}, {"high", num(b.high)}, {"pass", b.pass}});
    j[m->name]["gain_per_third_octave"] = {{"tolerance_db", opt.integration_db}, {"false_alarm", m->bands.false_alarm},
                                           {"std_errors", m->bands.z}, {"bands", bands}, {"pass", m->bands.pass}};
  }
}

}  // namespace checks
