// Continuity: steps the process does not produce, in the acceleration's
// random part and in the velocity and displacement when given.
//
// Statistics: a linear predictor (order 12, from the record's own PSD)
// leaves a Gaussian error for a Gaussian history; a sample is a step when
// its error lies beyond z robust standard deviations, z the two-sided
// normal quantile of the quantity's share over its samples (Bonferroni).
// The row's share is split evenly over the quantities present.
#include "verify/check.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <nlohmann/json.hpp>

#include "verify/check_api.h"
#include "verify/stats.h"
#include "verify/strf.h"
#include "verify/welch.h"


step_check find_steps(const std::vector<float>& x, const welch_psd& psd, double false_alarm) {
  step_check s;
  constexpr int order = 12;
  s.order = order;
  const size_t n = x.size();
  if (n <= size_t(4 * order)) return s;

  // Step 1: the predictor. Levinson-Durbin on the autocovariance, with a
  // white floor 60 dB down so that a PSD with empty stretches (nothing
  // below or above the band) keeps the recursion well conditioned.
  std::vector<double> r = autocovariance(psd);
  r.resize(order + 1);
  if (!(r[0] > 0)) return s;
  r[0] *= 1 + 1e-6;
  std::vector<double> a(order + 1, 0.0), prev(order + 1);
  double err = r[0];
  for (int m = 1; m <= order; ++m) {
    double acc = r[size_t(m)];
    for (int k = 1; k < m; ++k) acc -= a[size_t(k)] * r[size_t(m - k)];
    double kappa = acc / err;
    prev = a;
    a[size_t(m)] = kappa;
    for (int k = 1; k < m; ++k) a[size_t(k)] = prev[size_t(k)] - kappa * prev[size_t(m - k)];
    err *= 1 - kappa * kappa;
  }
  auto error_at = [&](size_t i) {
    double e = double(x[i]);
    for (int k = 1; k <= order; ++k) e -= a[size_t(k)] * double(x[i - size_t(k)]);
    return e;
  };

  // Step 2: a robust scale of the prediction error, from its median
  // magnitude (0.6745 sigma for a Gaussian), found in a histogram of log2
  // |e| at 1/64 octave, over at most a million samples spread evenly over
  // the record (the median of a million is within 0.2 % of the true one).
  constexpr int per_octave = 64, lowest = -200, highest = 60;
  std::vector<long> hist(size_t((highest - lowest) * per_octave) + 1, 0);
  const size_t stride = std::max<size_t>(1, (n - order) / 1000000);
  long used = 0;
  for (size_t i = order; i < n; i += stride, ++used) {
    double e = std::fabs(error_at(i));
    int bin = e > 0 ? int(std::floor((std::log2(e) - lowest) * per_octave)) : 0;
    hist[size_t(std::clamp(bin, 0, int(hist.size()) - 1))]++;
  }
  long half = used / 2, seen = 0;
  size_t median_bin = 0;
  for (; median_bin < hist.size(); ++median_bin)
    if ((seen += hist[median_bin]) > half) break;
  double median = std::exp2(lowest + (double(median_bin) + 0.5) / per_octave);
  s.residual = median / 0.6745;
  // A Gaussian error crosses z sigma somewhere in the record with
  // probability false_alarm (Bonferroni over the samples).
  s.threshold = normal_two_sided(false_alarm / double(n - order));
  const double limit = s.threshold * s.residual;

  // Step 3: the steps. A step's error decays over the next samples; errors
  // within the filter's length of the last one belong to it.
  constexpr size_t kept_steps = 200;
  size_t last = 0;
  bool any = false;
  for (size_t i = order; i < n; ++i) {
    double e = error_at(i);
    if (!(std::fabs(e) > limit)) continue;
    if (any && i - last <= size_t(order)) {
      last = i;
      continue;
    }
    any = true;
    last = i;
    ++s.count;
    if (s.at.size() < kept_steps) {
      s.at.push_back(i);
      s.size.push_back(e / s.residual);
    }
  }
  // Step 4: a regular spacing: the greatest common divisor of the gaps,
  // when there are at least three steps and it is longer than the filter.
  if (s.at.size() >= 3) {
    size_t g = 0;
    for (size_t k = 1; k < s.at.size(); ++k) g = std::gcd(g, s.at[k] - s.at[k - 1]);
    if (g > size_t(4 * order)) s.spacing = g;
  }
  s.pass = s.count == 0;
  return s;
}

namespace {

std::string step_list(const step_check& s, double dt, double t0) {
  std::string list;
  for (size_t i = 0; i < s.at.size() && i < 6; ++i)
    list += strf("%s%zu (%.6g s)", i ? ", " : "", s.at[i], t0 + double(s.at[i]) * dt);
  if (s.count > 6) list += strf(" and %ld more", s.count - 6);
  if (s.spacing) list += strf("; every %zu samples (%.6g s)", s.spacing, double(s.spacing) * dt);
  return list;
}

void report_steps(verification& v, const step_check& s, const char* what, double dt) {
  if (s.pass) return;
  fail(v, strf("continuity: %ld step%s in the %s that the process does not produce (prediction "
               "error beyond %.1f standard deviations), at sample %s",
               s.count, s.count == 1 ? "" : "s", what, s.threshold, step_list(s, dt, v.t0).c_str()));
}

void put_steps(FILE* out, const char* what, const step_check& s, double fs, double t0) {
  std::fputs(strf("  %-13s prediction error %.3g, threshold %.1f standard deviations: ", what, s.residual, s.threshold).c_str(), out);
  if (s.count == 0) {
    std::fputs("no step   pass\n", out);
    return;
  }
  std::fputs(strf("%ld step%s   FAIL\n", s.count, s.count == 1 ? "" : "s").c_str(), out);
  std::string list;
  for (size_t i = 0; i < s.at.size() && i < 8; ++i)
    list += strf("%s%zu (%.6g s, %+.0f sd)", i ? ", " : "", s.at[i], t0 + double(s.at[i]) / fs, s.size[i]);
  if (s.count > 8) list += strf(", and %ld more", s.count - 8);
  std::fputs(("                at sample " + list + "\n").c_str(), out);
  if (s.spacing)
    std::fputs(strf("                at a regular spacing of %zu samples (%.6g s)\n", s.spacing, double(s.spacing) / fs).c_str(), out);
}

nlohmann::ordered_json step_json(const step_check& s, double fs, double t0) {
  nlohmann::ordered_json at = nlohmann::ordered_json::array();
  for (size_t i = 0; i < s.at.size(); ++i)
    at.push_back({{"sample", s.at[i]}, {"time_s", t0 + double(s.at[i]) / fs}, {"size_sd", s.size[i]}});
  auto num = [](double x) { return std::isfinite(x) ? nlohmann::ordered_json(x) : nlohmann::ordered_json(nullptr); };
  return {{"filter_order", s.order}, {"residual_sd", num(s.residual)}, {"threshold_sd", num(s.threshold)},
          {"count", s.count}, {"steps", at}, {"spacing_samples", s.spacing}, {"pass", s.pass}};
}

}  // namespace

namespace checks {

bool steps_active(const specification&, const history&, const verify_options&) { return true; }

void steps_run(check_context& c) {
  verification& v = c.v;
  const double share = c.alpha / double(1 + !c.h.vel.empty() + !c.h.disp.empty());
  v.steps = find_steps(c.h.accel, c.psd(), share);
  report_steps(v, v.steps, "acceleration", 1 / v.fs);
  for (motion_check* m : {&v.velocity, &v.displacement}) {
    std::vector<float>& x = m == &v.velocity ? c.h.vel : c.h.disp;
    if (x.empty()) continue;
    double mean = moments_of(x, false).mean;
    if (mean != 0)
      for (float& s : x) s = float(double(s) - mean);
    m->steps = find_steps(x, welch(x, v.fs, v.plan.frame), share);
    report_steps(v, m->steps, m == &v.velocity ? "velocity" : "displacement", 1 / v.fs);
  }
}

void steps_text(FILE* out, const report_context& r) {
  const verification& v = r.v;
  std::fputs(strf("\nContinuity: steps that the process does not produce (prediction-error filter of order %d;\n"
                  "  a right history crosses a threshold with probability %.2g)\n",
                  v.steps.order, v.verdicts.empty() ? 0.0 : [&] {
                    for (const check_verdict& c : v.verdicts)
                      if (std::string(c.key) == "continuity") return c.alpha;
                    return 0.0;
                  }()).c_str(), out);
  put_steps(out, "acceleration", v.steps, v.fs, v.t0);
  for (const motion_check* m : {&v.velocity, &v.displacement})
    if (m->present) put_steps(out, m->name, m->steps, v.fs, v.t0);
}

void steps_json(nlohmann::ordered_json& j, const report_context& r) {
  const verification& v = r.v;
  j["continuity"] = {{"acceleration", step_json(v.steps, v.fs, v.t0)}};
  for (const motion_check* m : {&v.velocity, &v.displacement})
    if (m->present) j["continuity"][m->name] = step_json(m->steps, v.fs, v.t0);
}

}  // namespace checks
