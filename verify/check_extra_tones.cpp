// Tones the specification lacks, anywhere from the second line to the
// Nyquist frequency (lines 0 and 1 carry what removing each frame's mean
// leaves: a constant through the Hann window reaches one line; the power
// below the band judges them).
//
// Statistics: a line of a right history is E chi2(nu)/nu, E its expected
// value and nu its degrees of freedom (verify/psd_stats.h: fewer next to a
// band's sharp edge, where a line sees the spectrum through the window's
// skirt alone). Over the M lines searched, a line above E q_nu(1 - a/M)
// (a the row's share) appears by chance with probability at most a. Inside the band the reference is E. Outside it, where a right
// history holds next to nothing and another generator's may hold a smooth
// roll-off or rounding noise, the reference is the larger of E and twice
// the median of the lines 4 to 12 away on each side: the median of those 16
// lines lies below twice their level with a probability too small to count
// (for nu >= 4), and a tone stands far above it; nor is it below the
// specification's lowest PSD scaled by --outside (-20 dB), so that rounding
// noise and the slow drift of a record's ends, far below anything the
// specification asks for, are not called tones. A peak's amplitude is
// estimated from the excess power of its main lobe.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "verify/check_api.h"
#include "verify/stats.h"
#include "verify/strf.h"

namespace checks {

bool extra_tones_active(const specification&, const history&, const verify_options&) { return true; }

void extra_tones_run(check_context& c) {
  verification& v = c.v;
  outside_check& o = v.outside;
  const welch_psd& p = c.judged_psd();
  const std::vector<double>& e = c.expected();
  const double lo = c.spec.freq.front(), hi = c.spec.freq.back();
  const long half = p.frame / 2;
  const double floor = *std::min_element(c.spec.psd.begin(), c.spec.psd.end()) * std::pow(10.0, v.options.outside_db / 10);
  // The reference of each line.
  std::vector<double> ref(size_t(half), 0.0), near;
  long searched = 0;
  for (long k = 2; k < half; ++k) {
    double f = double(k) * p.df;
    double r = e[size_t(k)];
    if (f < lo || f > hi) {
      near.clear();
      for (long d = 4; d <= 12; ++d)
        for (long j : {k - d, k + d})
          if (j >= 1 && j < half) near.push_back(p.psd[size_t(j)]);
      if (!near.empty()) {
        std::nth_element(near.begin(), near.begin() + long(near.size() / 2), near.end());
        r = std::max(r, 2 * near[near.size() / 2]);
      }
      r = std::max(r, floor);
    }
    ref[size_t(k)] = r;
    if (!near_a_tone(v, f)) ++searched;
  }
  const double line_alpha = c.alpha / double(std::max(searched, 1L));
  o.tone_ratio = chi2_ratio_upper(p.dof, line_alpha);
  // The few lines of fewer degrees of freedom each get their own ratio.
  const std::vector<double>& dof = c.dof();
  std::vector<double> ratio(size_t(half), o.tone_ratio);
  for (long k = 2; k < half; ++k)
    if (dof[size_t(k)] < p.dof) ratio[size_t(k)] = chi2_ratio_upper(dof[size_t(k)], line_alpha);
  auto above = [&](long k) {
    return !near_a_tone(v, double(k) * p.df) && p.psd[size_t(k)] > ratio[size_t(k)] * ref[size_t(k)];
  };
  long k = 2;
  while (k < half) {
    if (!above(k)) {
      ++k;
      continue;
    }
    // The peak line of the group, and the excess power of its main lobe.
    long peak = k, end = k;
    while (end + 1 < half && above(end + 1)) ++end;
    for (long j = k; j <= end; ++j)
      if (p.psd[size_t(j)] > p.psd[size_t(peak)]) peak = j;
    double excess = 0;
    for (long j = std::max(1L, peak - 2); j <= std::min(half - 1, peak + 2); ++j)
      excess += std::max(0.0, p.psd[size_t(j)] - ref[size_t(j)]) * p.df;
    extra_tone t;
    t.freq = double(peak) * p.df;
    t.amp = std::sqrt(2 * excess);
    t.db = 10 * std::log10(p.psd[size_t(peak)] / ref[size_t(peak)]);
    o.tones.push_back(t);
    k = std::max(end, peak + 2) + 1;
  }
  o.tones_pass = o.tones.empty();
  if (!o.tones_pass) {
    std::string list;
    for (size_t i = 0; i < o.tones.size() && i < 5; ++i)
      list += strf("%s%.1f Hz (about %.3g G, %+.1f dB)", i ? ", " : "", o.tones[i].freq, o.tones[i].amp, o.tones[i].db);
    if (o.tones.size() > 5) list += strf(" and %zu more", o.tones.size() - 5);
    fail(v, strf("a tone the specification lacks: %zu peak%s above %.1f times the expected level "
                 "(%+.1f dB, more next to a band's edge; a line of a right history reaches it with "
                 "probability %.2g): %s",
                 o.tones.size(), o.tones.size() == 1 ? "" : "s", o.tone_ratio, 10 * std::log10(o.tone_ratio),
                 line_alpha, list.c_str()));
  }
}

void extra_tones_text(FILE* out, const report_context& r) {
  const outside_check& o = r.v.outside;
  std::fputs(strf("\nTones the specification lacks, line 2 to Nyquist: %zu (a line above %.2f times its expected\n"
                  "  level, %+.1f dB)   %s\n",
                  o.tones.size(), o.tone_ratio, 10 * std::log10(o.tone_ratio), o.tones_pass ? "pass" : "FAIL").c_str(),
             out);
  for (size_t i = 0; i < o.tones.size() && i < 10; ++i)
    std::fputs(strf("    %10.2f Hz  about %.4g G peak  %+.1f dB\n", o.tones[i].freq, o.tones[i].amp, o.tones[i].db).c_str(), out);
}

void extra_tones_json(nlohmann::ordered_json& j, const report_context& r) {
  const outside_check& o = r.v.outside;
  nlohmann::ordered_json extra = nlohmann::ordered_json::array();
  for (const extra_tone& t : o.tones) extra.push_back({{"freq_hz", t.freq}, {"peak_g", t.amp}, {"db", t.db}});
  j["unspecified_tones"] = {{"tone_line_ratio", o.tone_ratio}, {"tones", extra}, {"pass", o.tones_pass}};
}

}  // namespace checks
