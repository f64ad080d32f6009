// The shaker's limits: stroke, velocity, acceleration and force, from the
// history where it holds them; stroke and velocity that no file gives are
// integrated from the acceleration (verify/shaker_history.h) and reported
// beside the specification's estimate (3 sigma plus the tones' peaks), the
// larger judged. With a moving mass, the force ratings as data sheets give
// them (verify/ratings.h): the tones' peak force against the sine rating,
// the random part's rms force against the random rating. Fixed limits: no
// share of the budget.
#include <algorithm>
#include <cmath>
#include <string>
#include <nlohmann/json.hpp>

#include "common/loglog.h"
#include "verify/check_api.h"
#include "verify/ratings.h"
#include "verify/strf.h"

namespace {
const double pi = std::acos(-1.0);
}  // namespace

shaker_estimate estimate_from_spec(const specification& spec, unit_system units) {
  // The PSD of velocity and displacement is the acceleration's divided by
  // (2 pi f)^2 and (2 pi f)^4 (times g^2): still a power law on each piece,
  // so the log-log area stays exact.
  const double g = gravity_in(units);
  std::vector<double> pv(spec.psd.size()), pd(spec.psd.size());
  for (size_t i = 0; i < spec.psd.size(); ++i) {
    double w = 2 * pi * spec.freq[i];
    pv[i] = spec.psd[i] * (g / w) * (g / w);
    pd[i] = pv[i] / (w * w);
  }
  shaker_estimate e;
  e.accel_peak = 3 * spec.grms;
  e.random_rms = spec.grms;
  e.velocity_peak = 3 * std::sqrt(loglog_area(spec.freq, pv, spec.freq.front(), spec.freq.back()));
  e.displacement_peak = 3 * std::sqrt(loglog_area(spec.freq, pd, spec.freq.front(), spec.freq.back()));
  for (size_t j = 0; j < spec.tone_freq.size(); ++j) {
    double w = 2 * pi * spec.tone_freq[j], A = spec.tone_amp[j];
    e.accel_peak += A;
    e.tones_peak += A;
    e.velocity_peak += A * g / w;
    e.displacement_peak += A * g / (w * w);
  }
  // A swept tone at the low end of its sweep, where its velocity and
  // displacement are largest; a narrow band's 3 sigma at its lowest edge.
  for (const swept_tone& t : spec.swept) {
    double w = 2 * pi * t.path.low(), A = t.amp;
    e.accel_peak += A;
    e.tones_peak += A;
    e.velocity_peak += A * g / w;
    e.displacement_peak += A * g / (w * w);
  }
  for (const narrow_band& b : spec.narrow) {
    double w = 2 * pi * (b.path.low() - b.width / 2), s = 3 * std::sqrt(b.psd * b.width);
    e.accel_peak += s;
    e.velocity_peak += s * g / w;
    e.displacement_peak += s * g / (w * w);
  }
  return e;
}

std::vector<shaker_item> shaker_checks(const verify_options& opt, const shaker_estimate& e,
                                       bool accel_from_history, bool vel_from_history,
                                       bool disp_from_history, double stroke) {
  std::vector<shaker_item> items;
  const bool si = opt.units == unit_system::si;
  auto add = [&](const char* name, double value, double limit, const char* unit, bool from) {
    items.push_back(shaker_row(name, value, limit, unit, from));
  };
  // Every peak, in one order; those without a limit are shown, not judged.
  add("stroke", disp_from_history ? stroke : 2 * e.displacement_peak, opt.max_stroke,
      displacement_unit(opt.units), disp_from_history);
  add("velocity", e.velocity_peak, opt.max_velocity, velocity_unit(opt.units), vel_from_history);
  add("acceleration", e.accel_peak, opt.max_accel, "G", accel_from_history);
  if (opt.moving_mass > 0) {
    // lb times G is lbf; kg times G times 9.80665 is N.
    double force = opt.moving_mass * e.accel_peak * (si ? 9.80665 : 1);
    add("force", force, opt.max_force, si ? "N" : "lbf", accel_from_history);
  }
  add_force_ratings(opt, e, accel_from_history, items);
  return items;
}

namespace {

// The fitted tones and mean, to put back into the random part.
added_tones tones_back(const check_context& c) {
  added_tones back;
  back.mean = c.fit.mean;
  if (c.fit.resolved)
    for (size_t k = 0; k < c.fitted.size(); ++k) {
      back.freq.push_back(c.v.tones[c.fitted[k]].freq);
      back.a.push_back(c.fit.a[k]);
      back.b.push_back(c.fit.b[k]);
    }
  return back;
}

// Whether the acceleration is integrated for the stroke and velocity no
// file gives: a limit to judge or print them against, or a record that
// shows them.
bool integration_wanted(const verify_options& opt) {
  return opt.integrate_unlimited || opt.max_stroke > 0 || opt.max_velocity > 0 || opt.max_accel > 0 ||
         opt.max_force > 0 || opt.moving_mass > 0 || opt.sine_force > 0 || opt.random_force > 0;
}

}  // namespace

namespace checks {

bool shaker_active(const specification&, const history&, const verify_options&) { return true; }

void start_integration(check_context& c) {
  if (c.v.options.threads < 2 || (!c.h.vel.empty() && !c.h.disp.empty()) || !integration_wanted(c.v.options)) return;
  const std::vector<float>& accel = c.h.accel;
  const double fs = c.v.fs, g = gravity_in(c.v.options.units);
  c.integrated = std::async(std::launch::async, [&accel, fs, g, back = tones_back(c)] {
    return motion_from_accel(accel, fs, g, back);
  });
}

void shaker_run(check_context& c) {
  verification& v = c.v;
  const verify_options& opt = v.options;
  shaker_estimate e = estimate_from_spec(c.spec, opt.units);
  e.accel_peak = v.total.peak;
  // The force ratings: the random part's rms and the tones' peaks as the
  // history holds them (a tone beyond the Nyquist frequency as specified).
  e.random_rms = v.random.rms;
  e.tones_peak = 0;
  for (const tone_check& t : v.tones) e.tones_peak += t.measurable ? t.measured : t.specified;
  if (v.velocity.present) e.velocity_peak = v.velocity.peak;
  double stroke = v.displacement.present ? v.displacement.high - v.displacement.low : 0;
  v.shaker = shaker_checks(opt, e, true, v.velocity.present, v.displacement.present, stroke);
  // Stroke and velocity that no file gives: the acceleration integrated,
  // the whole history (the random part with the fitted tones and mean put
  // back), besides the specification's estimate. The larger is judged.
  if ((!v.velocity.present || !v.displacement.present) && integration_wanted(opt)) {
    v.integrated = c.integrated.valid() ? c.integrated.get()
                                        : motion_from_accel(c.h.accel, v.fs, gravity_in(opt.units), tones_back(c));
    for (shaker_item& s : v.shaker) {
      const bool stroke_item = std::string(s.name) == "stroke", velocity_item = std::string(s.name) == "velocity";
      if (!(stroke_item && !v.displacement.present) && !(velocity_item && !v.velocity.present)) continue;
      s.integrated = s.from_history = true;
      s.estimate = s.value;
      s.value = stroke_item ? v.integrated.stroke : v.integrated.velocity_peak;
      s.pass = !(s.limit > 0) || std::max(s.value, s.estimate) <= s.limit;
    }
  }
  for (const shaker_item& s : v.shaker) {
    if (s.pass) continue;
    if (s.integrated)
      fail(v, strf("shaker: %s %.4g %s integrated from the acceleration, %.4g %s estimated from the "
                   "specification (3 sigma plus tones): %s beyond the limit of %.4g %s",
                   s.name, s.value, s.unit, s.estimate, s.unit,
                   s.value > s.limit && s.estimate > s.limit ? "both"
                   : s.value > s.limit                       ? "the history's"
                                                             : "the specification's",
                   s.limit, s.unit));
    else
      fail(v, strf("shaker: %s %.4g %s beyond the limit of %.4g %s %s", s.name, s.value, s.unit, s.limit, s.unit,
                   s.basis                ? s.basis
                   : s.from_history       ? "(from the history)"
                                          : "(estimated from the specification)"));
  }
}

void put_shaker(FILE* out, const std::vector<shaker_item>& items) {
  bool ratings = false;
  for (const shaker_item& s : items) {
    ratings |= s.basis != nullptr && s.limit > 0;
    const char* source = s.basis          ? s.basis
                         : s.integrated   ? "(integrated from the acceleration)"
                         : s.from_history ? "(from the history)"
                                          : "(3 sigma plus tones, from the specification)";
    if (s.limit > 0)
      std::fputs(strf("  %-13s %10.4g %-8s limit %-10.4g %-34s %s\n", s.name, s.value, s.unit, s.limit, source,
                      s.pass ? "pass" : "FAIL").c_str(), out);
    else
      std::fputs(strf("  %-13s %10.4g %-8s no limit given%s%s\n", s.name, s.value, s.unit, s.integrated ? " " : "",
                      s.integrated ? source : "")
                     .c_str(), out);
    if (s.integrated)
      std::fputs(strf("  %-13s %10.4g %-8s (3 sigma plus tones, from the specification)\n", "", s.estimate, s.unit)
                     .c_str(), out);
  }
  if (ratings)
    std::fputs("  (force ratings: the tones' peaks summed against the sine rating, a peak; the random part's rms\n"
               "   against the random rating, rms; a test with both against both by the sum of the two shares,\n"
               "   at most 100 %)\n",
               out);
}

nlohmann::ordered_json shaker_items_json(const std::vector<shaker_item>& items) {
  auto num = [](double x) { return std::isfinite(x) ? nlohmann::ordered_json(x) : nlohmann::ordered_json(nullptr); };
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const shaker_item& s : items) {
    nlohmann::ordered_json i = {{"name", s.name}, {"value", num(s.value)}, {"unit", s.unit},
                                {"limit", s.limit > 0 ? nlohmann::ordered_json(s.limit) : nlohmann::ordered_json(nullptr)},
                                {"source", s.integrated ? "integrated" : s.from_history ? "history" : "specification"}};
    if (s.integrated) i["specification_estimate"] = num(s.estimate);
    if (s.basis) i["basis"] = s.basis;
    i["pass"] = s.pass;
    a.push_back(i);
  }
  return a;
}

void shaker_text(FILE* out, const report_context& r) {
  const verify_options& opt = r.v.options;
  const bool limits = opt.max_stroke > 0 || opt.max_velocity > 0 || opt.max_accel > 0 || opt.moving_mass > 0 ||
                      opt.sine_force > 0 || opt.random_force > 0;
  if (!limits) return;
  std::fputs("\nShaker limits\n", out);
  const history_motion& m = r.v.integrated;
  if (m.fft_size > 0)
    std::fputs(strf("  integrated: the acceleration over everything it holds, %.3g Hz to %g Hz, in one FFT of %zu\n"
                    "  samples, each integration's constants chosen to keep the table centred; the larger of it\n"
                    "  and the specification's estimate is judged\n",
                    m.lowest_hz, r.v.fs / 2, m.fft_size)
                   .c_str(),
               out);
  put_shaker(out, r.v.shaker);
}

void shaker_json(nlohmann::ordered_json& j, const report_context& r) {
  j["shaker"] = shaker_items_json(r.v.shaker);
  if (r.v.integrated.fft_size > 0)
    j["shaker_integration"] = {{"lowest_hz", r.v.integrated.lowest_hz}, {"fft_size", r.v.integrated.fft_size}};
}

}  // namespace checks
