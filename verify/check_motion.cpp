// Velocity and displacement, when given: consistent with the acceleration
// (the gain through the cross-spectrum against one or two integrations)
// and free of drift. Fixed limits for now: no share of the budget (their
// steps are judged by the continuity row).
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "verify/check_api.h"
#include "verify/report.h"
#include "verify/strf.h"
#include "verify/welch.h"

namespace {

const double pi = std::acos(-1.0);

void check_one(check_context& c, std::vector<float>& x, int power, const char* name) {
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
  if (!m.drift_pass)
    fail(v, strf("%s: drifts: the straight line fitted to it reaches %.4g %s, %.0f %% of its rms "
                 "(limit %g %%)",
                 name, end, power == 2 ? velocity_unit(opt.units) : displacement_unit(opt.units), m.drift,
                 opt.drift_limit));
  // Consistency: the gain from the random acceleration to the quantity,
  // measured through the cross-spectrum (steps and anything else that does
  // not come from the acceleration average away; the continuity check
  // judges those), against g / (2 pi f) once integrated, g / (2 pi f)^2
  // twice, over the band's lines away from the tones. Summed as powers:
  // |csd| (2 pi f)^(power/2) / g against the acceleration's PSD.
  for (float& s : x) s = float(double(s) - mo.mean);
  welch_cross p = cross_spectrum(c.h.accel, x, v.fs, v.plan.frame);
  double sum_x = 0, sum_a = 0;
  const double lo = c.spec.freq.front(), top = std::min(c.spec.freq.back(), v.fs / 2);
  for (long k = 1; k < p.frame / 2; ++k) {
    double f = double(k) * p.df;
    if (f < lo || f > top || near_a_tone(v, f)) continue;
    sum_x += std::hypot(p.csd_re[size_t(k)], p.csd_im[size_t(k)]) * std::pow(2 * pi * f, power / 2) / g;
    sum_a += p.pxx[size_t(k)];
    ++m.lines;
  }
  m.consistency_db = sum_x > 0 && sum_a > 0 ? 20 * std::log10(sum_x / sum_a) : -999;
  m.consistency_pass = std::fabs(m.consistency_db) <= opt.integration_db;
  if (!m.consistency_pass)
    fail(v, strf("%s: its gain from the acceleration in the band is %+.2f dB from integrating %s "
                 "(tolerance +-%g dB, %g %s per G)",
                 name, m.consistency_db, power == 2 ? "once" : "twice", opt.integration_db, g,
                 opt.units == unit_system::si ? "m/s^2" : "inch/sec^2"));
}

}  // namespace

namespace checks {

bool motion_active(const specification&, const history& h, const verify_options&) {
  return !h.vel.empty() || !h.disp.empty();
}

void motion_run(check_context& c) {
  check_one(c, c.h.vel, 2, "velocity");
  check_one(c, c.h.disp, 4, "displacement");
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
    std::fputs(strf("  gain from the acceleration (cross-spectrum) against integrating %s (%g %s per G): %+.2f dB over %d lines,\n"
                    "    tolerance +-%g dB   %s\n",
                    m == &v.velocity ? "once" : "twice", gravity_in(opt.units), si ? "m/s^2" : "inch/sec^2",
                    m->consistency_db, m->lines, opt.integration_db, m->consistency_pass ? "pass" : "FAIL").c_str(), out);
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
                  {"consistency_db", num(m->consistency_db)}, {"consistency_tolerance_db", opt.integration_db},
                  {"consistency_pass", m->consistency_pass}, {"drift_percent", m->drift},
                  {"drift_limit_percent", opt.drift_limit}, {"drift_pass", m->drift_pass}};
  }
}

}  // namespace checks
