// Swept tones, tracked along the sweep the specification declares.
//
// The tracking: the history (the fixed tones and the mean removed) is
// demodulated by the declared law's phase phi(t) (common/sweep.h): in
// blocks of T seconds, x ~ A_c cos phi + A_s sin phi by least squares, the
// block's amplitude hypot(A_c, A_s); the same in each half block, whose
// phases psi_1, psi_2 give the frequency's offset from the law,
// df = (psi_2 - psi_1) / (2 pi T/2). A tone that follows the law keeps one
// phase: its offset is 0 and its amplitude A in every block. A tone that
// sweeps too fast or stops sweeping drifts from the law: its offset grows,
// and once it passes about 1/T its amplitude along the law collapses.
//
// Statistics: for Gaussian random of one-sided PSD S around the tone (the
// specified level along the block's part of the sweep, averaged), each
// coefficient of a two-term fit over n = T fs samples has variance
// 2 sigma^2 / n with sigma^2 = S fs / 2, so
//   sd(A) = sqrt(S / T)                       (either component),
//   sd(psi_half) = sqrt(2 S / T) / A          (radians, one half),
//   sd(df) = sqrt(2) sd(psi_half) / (pi T) = 2 sqrt(S / T) / (pi A T).
// The row's share of the budget is split in two, half for the amplitudes
// and half for the frequencies, each evenly over the tones and their
// blocks; a block fails when its amplitude error lies beyond the tolerance
// by more than z sd(A), or its frequency offset beyond the law's
// tolerance (0.5 % of the law's frequency) by more than z sd(df), z the
// normal quantile of its share for an interval (interval_z): a right tone
// anywhere inside the tolerance fails a block with at most that share.
// The block is the shortest (at least 1 s and 20 periods of the lowest
// frequency) whose sd(A) is at most a quarter of the tolerance at the
// sweep's highest random level: with some hundred blocks in the record z
// is about 5, so a right tone fails a block beyond about 2.3 times the
// tolerance at the most, and a tone off by twice the tolerance fails; a record with fewer than two such blocks is
// judged in two, UNCERTAIN where sd(A) is not below the tolerance.
//
// The blocks together are judged as one more test at the same share: the
// mean of the blocks' amplitudes (each as a share of its specified one,
// weighted by 1 / sd^2), standard error 1 / sqrt(sum 1 / sd^2), so a tone off
// by a little more than the tolerance over the whole sweep fails even where
// no single block resolves it (the helicopter example's tones all 13 % low
// lie 1.2 block standard errors beyond the tolerance, but 11 of the mean's).
// Not the whole record's coherent fit: a tone whose frequency is a little
// off (a recorder's clock 100 ppm fast) drifts in phase over the record and
// that fit collapses (38 % low for the example's first tone over 300 s),
// while each block, shorter than 1 / offset, holds its amplitude.
//
// Time: the law runs from the history's time 0 (kestrune-gen's first
// sample), so a history's sample i lies at t0 + i / fs (t0 the time of its
// first sample, after any ramp left out).
//
// Removal: the blocks' fits along the law (an amplitude and phase a block,
// joined linearly between block centres) are subtracted; the random part's PSD checks judge each line
// from the frames that no sweep or band comes near
// (check_context::judged_psd), and leave out a line that too few frames
// keep clear of (near_a_tone), as a fixed tone's lines are.
#include <algorithm>
#include <cmath>
#include <fftw3.h>
#include <nlohmann/json.hpp>

#include "common/loglog.h"
#include "verify/check_api.h"
#include "verify/psd_stats.h"
#include "verify/strf.h"

namespace {

const double pi = std::acos(-1.0);

struct sums {
  double cc = 0, cs = 0, ss = 0, xc = 0, xs = 0;
  // The fit's coefficients of cos and sin; false when singular.
  bool solve(double& ac, double& as) const {
    const double det = cc * ss - cs * cs;
    if (!(det > 0)) return false;
    ac = (xc * ss - xs * cs) / det;
    as = (xs * cc - xc * cs) / det;
    return true;
  }
};

// The specified random level along the path between t0 and t1 (mean of 17
// points), the frequency held inside the band.
double level_along(const specification& spec, const sweep_path& p, double t0, double t1) {
  double sum = 0;
  for (int i = 0; i <= 16; ++i) {
    double f = p.freq(t0 + (t1 - t0) * i / 16.0);
    sum += loglog_at(spec.freq, spec.psd, std::clamp(f, spec.band_low(), spec.band_high()));
  }
  return sum / 17;
}

double highest_level(const specification& spec, const sweep_path& p) {
  double most = 0;
  for (int i = 0; i <= 64; ++i) {
    double f = p.low() * std::pow(p.high() / p.low(), i / 64.0);
    most = std::max(most, loglog_at(spec.freq, spec.psd, std::clamp(f, spec.band_low(), spec.band_high())));
  }
  return most;
}

}  // namespace

namespace checks {

void fit_swept_tones(check_context& c) {
  verification& v = c.v;
  std::vector<float>& x = c.h.accel;
  const double tol = v.options.sine_tolerance, fs = v.fs;
  for (const swept_tone& st : c.spec.swept) {
    swept_tone_check s;
    s.path = st.path;
    s.specified = st.constant() ? st.amp : std::sqrt(2 * st.mean_power());
    // The block: sd(A) = 100 sqrt(S / T) / A at most tol / 4, A the least
    // along the sweep.
    const double S = highest_level(c.spec, st.path), A_low = st.lowest_amplitude();
    double T = std::max({std::pow(100 * std::sqrt(S) / (A_low * tol / 4), 2), 1.0, 20 / st.path.low()});
    size_t n = size_t(std::ceil(T * fs));
    if (2 * n > v.samples) n = v.samples / 2;
    s.block = double(n) / fs;
    const size_t blocks = n >= 2 ? v.samples / n : 0;
    std::vector<sums> half(2 * blocks);
    sums whole;
    // The regressors carry the specified amplitude along the sweep, so that
    // a fit's (A_c, A_s) is the measured share of it (1 for a right tone).
    auto shape = [&](double t) { return st.amplitude_at(st.path.freq(t)); };
    std::vector<double> a_sum(blocks, 0), a2_sum(blocks, 0), block_c(blocks, 0), block_s(blocks, 0);
    for (size_t i = 0; i < v.samples; ++i) {
      const double t = v.t0 + double(i) / fs, phi = 2 * pi * st.path.cycles(t), w = shape(t);
      const double co = w * std::cos(phi), si = w * std::sin(phi), xi = x[i];
      const size_t b = i / n;
      if (b < blocks) {
        a_sum[b] += w;
        a2_sum[b] += w * w;
        sums& h = half[2 * b + ((i - b * n) * 2 >= n ? 1 : 0)];
        h.cc += co * co;
        h.cs += co * si;
        h.ss += si * si;
        h.xc += xi * co;
        h.xs += xi * si;
      }
      whole.cc += co * co;
      whole.cs += co * si;
      whole.ss += si * si;
      whole.xc += xi * co;
      whole.xs += xi * si;
    }
    for (size_t b = 0; b < blocks; ++b) {
      const double t0 = v.t0 + double(b * n) / fs, t1 = v.t0 + double((b + 1) * n) / fs;
      sums all = half[2 * b];
      const sums& h2 = half[2 * b + 1];
      all.cc += h2.cc;
      all.cs += h2.cs;
      all.ss += h2.ss;
      all.xc += h2.xc;
      all.xs += h2.xs;
      double ac = 0, as = 0, c1 = 0, s1 = 0, c2 = 0, s2 = 0;
      all.solve(ac, as);
      block_c[b] = ac;
      block_s[b] = as;
      half[2 * b].solve(c1, s1);
      h2.solve(c2, s2);
      // x = A sin(phi + psi): A_c = A sin psi, A_s = A cos psi.
      double dpsi = std::atan2(c2, s2) - std::atan2(c1, s1);
      dpsi -= 2 * pi * std::round(dpsi / (2 * pi));
      const double level = level_along(c.spec, st.path, t0, t1);
      // The block's specified amplitude: its mean along the block; and its
      // rms, which sets the standard errors (Sum w^2 = n A_rms^2).
      const double a_mean = a_sum[b] / double(n), a_rms = std::sqrt(a2_sum[b] / double(n));
      s.t.push_back((t0 + t1) / 2);
      s.f.push_back(st.path.freq((t0 + t1) / 2));
      s.spec_amp.push_back(a_mean);
      s.amp.push_back(std::hypot(ac, as) * a_mean);
      s.sd.push_back(100 * std::sqrt(level / s.block) / a_rms);
      s.offset.push_back(dpsi / (pi * s.block));
      s.offset_sd.push_back(2 * std::sqrt(level / s.block) / (pi * a_rms * s.block));
    }
    // Removal: each block's own fit, joined linearly between the blocks'
    // centres (so that the residual has no step at a block's edge), or the
    // whole record's when there are fewer than two blocks. Not the whole
    // record's fit alone: a tone 100 ppm off the law (a recorder's clock)
    // drifts off it and would be left in the random part.
    double ac = 0, as = 0;
    if (whole.solve(ac, as)) {
      s.whole = std::hypot(ac, as) * s.specified;
      for (size_t i = 0; i < v.samples; ++i) {
        const double t = v.t0 + double(i) / fs, phi = 2 * pi * st.path.cycles(t), w = shape(t);
        double fc = ac, fsn = as;
        if (blocks >= 2) {
          const double u = std::clamp((double(i) + 0.5) / double(n) - 0.5, 0.0, double(blocks - 1));
          const size_t b0 = std::min(size_t(u), blocks - 2);
          const double r = u - double(b0);
          fc = (1 - r) * block_c[b0] + r * block_c[b0 + 1];
          fsn = (1 - r) * block_s[b0] + r * block_s[b0 + 1];
        }
        x[i] = float(double(x[i]) - w * (fc * std::cos(phi) + fsn * std::sin(phi)));
      }
    }
    v.swept.push_back(std::move(s));
  }
  // The narrow bands' ranges, left out of the PSD checks from here on.
  for (const narrow_band& b : c.spec.narrow) {
    narrow_band_check nb;
    nb.band = b;
    v.narrow.push_back(std::move(nb));
  }
}

bool sweeps_active(const specification& spec, const history&, const verify_options&) { return !spec.swept.empty(); }

void sweeps_run(check_context& c) {
  verification& v = c.v;
  const double tol = v.options.sine_tolerance;
  size_t all_blocks = 0;
  for (const swept_tone_check& s : v.swept) all_blocks += s.amp.size();
  if (all_blocks == 0) {
    uncertain(v, strf("swept tones: UNCERTAIN: the record of %.4g s is too short for two blocks", v.duration));
    return;
  }
  // Each tone's blocks and its whole record share the amplitudes' half.
  const double share = c.alpha / 2 / double(all_blocks + v.swept.size());
  for (size_t k = 0; k < v.swept.size(); ++k) {
    swept_tone_check& s = v.swept[k];
    long amp_fails = 0, freq_fails = 0;
    double worst_amp_excess = -INFINITY, worst_freq_excess = -INFINITY;
    std::string amp_why, freq_why;
    for (size_t b = 0; b < s.amp.size(); ++b) {
      const double err = 100 * (s.amp[b] - s.spec_amp[b]) / s.spec_amp[b];
      const double limit = tol + interval_z(tol, s.sd[b], share) * s.sd[b];
      s.amp_limit = std::max(s.amp_limit, limit);
      s.resolved = s.resolved && s.sd[b] < tol;
      if (std::fabs(err) > std::fabs(s.worst_amp)) {
        s.worst_amp = err;
        s.worst_amp_t = s.t[b];
      }
      if (std::fabs(err) > limit) {
        ++amp_fails;
        if (std::fabs(err) - limit > worst_amp_excess) {
          worst_amp_excess = std::fabs(err) - limit;
          amp_why = strf("at %.4g s (%.5g Hz on the declared sweep) it measures %.4g G along the law against "
                         "%.4g G specified (%+.1f %%; fails beyond %.1f %% at a standard error of %.2f %%)",
                         s.t[b], s.f[b], s.amp[b], s.spec_amp[b], err, limit, s.sd[b]);
        }
      }
      const double ftol = s.freq_tol / 100 * s.f[b];
      const double flimit = ftol + interval_z(ftol, s.offset_sd[b], share) * s.offset_sd[b];
      const double fpct = 100 * s.offset[b] / s.f[b];
      if (std::fabs(fpct) > std::fabs(s.worst_freq)) {
        s.worst_freq = fpct;
        s.worst_freq_t = s.t[b];
      }
      if (std::fabs(s.offset[b]) > flimit) {
        ++freq_fails;
        if (std::fabs(s.offset[b]) - flimit > worst_freq_excess) {
          worst_freq_excess = std::fabs(s.offset[b]) - flimit;
          freq_why = strf("at %.4g s its frequency lies %+.4g Hz (%+.2f %%) off the declared sweep's %.5g Hz "
                          "(tolerance %g %%, fails beyond %.3g Hz at a standard error of %.3g Hz)",
                          s.t[b], s.offset[b], fpct, s.f[b], s.freq_tol, flimit, s.offset_sd[b]);
        }
      }
    }
    const std::string name = strf("swept tone %zu (%s)", k + 1, s.path.text().c_str());
    const size_t nb = s.amp.size();
    bool whole_fails = false;
    double wsum = 0, wr = 0;
    for (size_t b = 0; b < nb; ++b)
      if (s.sd[b] > 0 && s.spec_amp[b] > 0) {
        const double w = 1 / (s.sd[b] * s.sd[b]);
        wsum += w;
        wr += w * 100 * (s.amp[b] - s.spec_amp[b]) / s.spec_amp[b];
      }
    if (wsum > 0) {
      s.whole_sd = 1 / std::sqrt(wsum);
      s.whole_err = wr / wsum;
    }
    if (s.whole_sd > 0) {
      const double err = s.whole_err;
      s.whole_limit = tol + interval_z(tol, s.whole_sd, share) * s.whole_sd;
      if (std::fabs(err) > s.whole_limit && freq_fails == 0) {
        whole_fails = true;
        s.whole_result = outcome::fail;
        fail(v, strf("%s: amplitude off over the whole record: its %zu blocks measure %+.1f %% of the specified "
                     "amplitude together (fails beyond %.1f %% at a standard error of %.2f %%)",
                     name.c_str(), nb, err, s.whole_limit, s.whole_sd));
      }
    }
    if (freq_fails > 0) {
      s.freq_result = outcome::fail;
      fail(v, strf("%s: does not follow the declared sweep in %ld of %zu blocks of %.3g s: %s", name.c_str(),
                   freq_fails, nb, s.block, freq_why.c_str()));
    }
    if (amp_fails > 0) {
      s.amp_result = outcome::fail;
      fail(v, strf("%s: amplitude off in %ld of %zu blocks of %.3g s%s: %s", name.c_str(), amp_fails, nb, s.block,
                   freq_fails > 0 ? " (a tone off its sweep loses its amplitude along the law)" : "",
                   amp_why.c_str()));
    }
    if (amp_fails == 0 && freq_fails == 0 && !whole_fails && !s.resolved) {
      s.amp_result = outcome::uncertain;
      uncertain(v, strf("%s: UNCERTAIN: blocks of %.3g s leave an amplitude standard error up to %.3g %%, not below "
                        "the tolerance of %g %%; a longer record would resolve it",
                        name.c_str(), s.block, *std::max_element(s.sd.begin(), s.sd.end()), tol));
    }
  }
}

void sweeps_text(FILE* out, const report_context& r) {
  const verification& v = r.v;
  std::fputs(strf("\nSwept tones: tracked along the declared sweep in blocks, amplitude tolerance %g %%, frequency "
                  "0.5 %% of the law's\n",
                  v.options.sine_tolerance).c_str(), out);
  for (size_t k = 0; k < v.swept.size(); ++k) {
    const swept_tone_check& s = v.swept[k];
    std::fputs(strf("  %zu  %.4g G peak, %s\n", k + 1, s.specified, s.path.text().c_str()).c_str(), out);
    double sd = s.sd.empty() ? 0 : *std::max_element(s.sd.begin(), s.sd.end());
    std::fputs(strf("     %zu blocks of %.3g s; whole record %.4g G; amplitude worst %+.1f %% at %.4g s (std error "
                    "up to %.2f %%, fails beyond up to %.1f %%)   %s\n",
                    s.amp.size(), s.block, s.whole, s.worst_amp, s.worst_amp_t, sd, s.amp_limit,
                    outcome_text(s.amp_result)).c_str(), out);
    if (s.whole_sd > 0)
      std::fputs(strf("     the blocks together %+.1f %% (std error %.2f %%, fails beyond %.1f %%)   %s\n",
                      s.whole_err, s.whole_sd, s.whole_limit,
                      outcome_text(s.whole_result)).c_str(), out);
    std::fputs(strf("     frequency against the law: worst %+.3f %% at %.4g s   %s\n", s.worst_freq, s.worst_freq_t,
                    outcome_text(s.freq_result)).c_str(), out);
  }
}

void sweeps_json(nlohmann::ordered_json& j, const report_context& r) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const swept_tone_check& s : r.v.swept) {
    list.push_back({{"sweep", s.path.text()}, {"specified_g", s.specified}, {"block_s", s.block},
                    {"whole_record_g", s.whole}, {"blocks_mean_percent", s.whole_err},
                    {"blocks_mean_std_error_percent", s.whole_sd}, {"blocks_mean_limit_percent", s.whole_limit},
                    {"blocks_mean_result", outcome_json(s.whole_result)},
                    {"block_time_s", s.t}, {"block_freq_hz", s.f},
                    {"block_amplitude_g", s.amp}, {"block_std_error_percent", s.sd},
                    {"block_freq_offset_hz", s.offset}, {"block_freq_std_error_hz", s.offset_sd},
                    {"worst_amplitude_percent", s.worst_amp}, {"worst_freq_percent", s.worst_freq},
                    {"freq_tolerance_percent", s.freq_tol}, {"resolved", s.resolved},
                    {"amplitude_result", outcome_json(s.amp_result)}, {"freq_result", outcome_json(s.freq_result)}});
  }
  j["swept_tones"] = {{"tolerance_percent", r.v.options.sine_tolerance}, {"tones", list}};
}

}  // namespace checks

// Narrow bands of random, judged by their power along the sweep.
//
// Each block of T seconds is demodulated by the centre's phase,
// z = x e^(-i phi), and transformed (FFTW, rectangular window): line k of
// the block holds P_k = 2 |Z_k|^2 / n^2 of the power, at k / T Hz from the
// centre. The lines within the band and a margin of ten lines each side
// are summed, P = sum P_k, against what a right history puts there,
//   E = psd w + sum over those lines of S(f_c + k / T) / T,
// the band's whole power and the broadband random part's under the lines
// (S averaged over the block's part of the sweep; the rectangular window's
// leakage of the broadband part into and out of the lines cancels where S
// is smooth, and the band's own beyond ten lines is under 2 % of one
// line's). The ratio P / E of a Gaussian history is chi2(nu) / nu with
// the lines' Satterthwaite degrees of freedom nu = 2 (sum E_k)^2 / sum E_k^2
// (two a line, 2 w T for the band alone). Half the row's share goes to the
// blocks, split evenly over the bands and their blocks; half to each
// band's whole record (the blocks' sums, nu_w = (sum E_b)^2 / sum E_b^2 / nu_b);
// each fails beyond the PSD tolerance at the centre by more than the
// chi-square quantile of its share (band_limits, as the octave bands).
// The block is the shortest of 1, 2, 4 ... s whose margins stay within
// the tolerance, at most half the record.
namespace checks {

bool narrow_active(const specification& spec, const history&, const verify_options&) { return !spec.narrow.empty(); }

void narrow_run(check_context& c) {
  verification& v = c.v;
  const std::vector<float>& x = c.h.accel;
  const double fs = v.fs;
  const int margin = 10;
  size_t total_blocks = 0;
  std::vector<size_t> block_n;
  for (narrow_band_check& nb : v.narrow) {
    // The block: the shortest whose limits lie within the tolerance.
    const double fc = std::sqrt(nb.band.path.low() * nb.band.path.high());
    const double tu = v.options.tolerance.upper(fc), td = v.options.tolerance.lower(fc);
    const double ru = std::pow(10.0, tu / 10), rd = std::pow(10.0, -td / 10);
    double T = 1;
    for (; T * 2 <= v.duration / 2; T *= 2) {
      // Rough dof of the band alone; the share as if 100 blocks.
      double low, high;
      band_limits(2 * nb.band.width * T, rd, ru, c.alpha / 2 / 100, low, high);
      if (10 * std::log10(high / ru) <= tu && -10 * std::log10(low / rd) <= td) break;
    }
    size_t n = size_t(std::llround(T * fs));
    if (2 * n > v.samples) n = v.samples / 2;
    block_n.push_back(n);
    total_blocks += n >= 2 ? v.samples / n : 0;
  }
  if (total_blocks == 0) {
    uncertain(v, strf("narrow bands: UNCERTAIN: the record of %.4g s is too short for two blocks", v.duration));
    return;
  }
  const double block_share = c.alpha / 2 / double(total_blocks), whole_share = c.alpha / 2 / double(v.narrow.size());
  for (size_t j = 0; j < v.narrow.size(); ++j) {
    narrow_band_check& nb = v.narrow[j];
    const sweep_path& p = nb.band.path;
    const size_t n = block_n[j];
    if (n < 2) continue;
    nb.block = double(n) / fs;
    const double dfl = 1 / nb.block;
    const long K = long(std::ceil(nb.band.width / 2 / dfl)) + margin;
    nb.margin = double(K) * dfl - nb.band.width / 2;
    const double fc = std::sqrt(p.low() * p.high());
    const double tu = v.options.tolerance.upper(fc), td = v.options.tolerance.lower(fc);
    const double ru = std::pow(10.0, tu / 10), rd = std::pow(10.0, -td / 10);
    fftw_complex* buf = fftw_alloc_complex(n);
    fftw_plan plan;
    {
      std::lock_guard<std::mutex> g(fftw_planner_lock());
      plan = fftw_plan_dft_1d(int(n), buf, buf, FFTW_FORWARD, FFTW_ESTIMATE);
    }
    const size_t blocks = v.samples / n;
    double sum_p = 0, sum_e = 0, sum_var = 0;
    nb.dof = INFINITY;
    double low = 0, high = 0;
    for (size_t b = 0; b < blocks; ++b) {
      for (size_t i = 0; i < n; ++i) {
        const size_t m = b * n + i;
        const double phi = 2 * pi * p.cycles(v.t0 + double(m) / fs);
        buf[i][0] = double(x[m]) * std::cos(phi);
        buf[i][1] = -double(x[m]) * std::sin(phi);
      }
      fftw_execute(plan);
      const double t0 = v.t0 + double(b * n) / fs, t1 = v.t0 + double((b + 1) * n) / fs;
      double P = 0, E = nb.band.psd * nb.band.width, e_lines = 0, e2 = 0;
      for (long k = -K; k <= K; ++k) {
        const fftw_complex& z = buf[size_t(k < 0 ? long(n) + k : k)];
        P += 2 * (z[0] * z[0] + z[1] * z[1]) / (double(n) * double(n));
        // The broadband level under line k, averaged along the block.
        double s = 0;
        for (int q = 0; q <= 8; ++q) {
          const double f = p.freq(t0 + (t1 - t0) * q / 8.0) + double(k) * dfl;
          if (f >= c.spec.band_low() && f <= c.spec.band_high()) s += loglog_at(c.spec.freq, c.spec.psd, f) / 9;
        }
        const double inside = std::fabs(double(k) * dfl) <= nb.band.width / 2 ? nb.band.psd : 0;
        const double ek = (s + inside) * dfl;
        E += s * dfl;
        e_lines += ek;
        e2 += ek * ek;
      }
      const double nu = e2 > 0 ? 2 * e_lines * e_lines / e2 : 0;
      nb.dof = std::min(nb.dof, nu);
      nb.t.push_back((t0 + t1) / 2);
      nb.f.push_back(p.freq((t0 + t1) / 2));
      nb.ratio.push_back(P / E);
      band_limits(nu, rd, ru, block_share, low, high);
      nb.low = std::max(nb.low, low);
      nb.high = nb.high > 0 ? std::min(nb.high, high) : high;
      const double r = P / E;
      if (std::fabs(std::log(r)) > std::fabs(std::log(nb.worst))) {
        nb.worst = r;
        nb.worst_t = (t0 + t1) / 2;
      }
      if (r < low || r > high) {
        if (nb.result != outcome::fail)
          fail(v, strf("narrow band %zu (%.4g Hz wide at %.4g G^2/Hz, %s): at %.4g s (centre %.5g Hz) the band "
                       "holds %+.2f dB of what it should (fails outside %+.2f to %+.2f dB at %.0f degrees of "
                       "freedom)",
                       j + 1, nb.band.width, nb.band.psd, p.text().c_str(), (t0 + t1) / 2, nb.f.back(),
                       10 * std::log10(r), 10 * std::log10(low), 10 * std::log10(high), nu));
        nb.result = outcome::fail;
      }
      sum_p += P;
      sum_e += E;
      sum_var += E * E * 2 / nu;
    }
    {
      std::lock_guard<std::mutex> g(fftw_planner_lock());
      fftw_destroy_plan(plan);
    }
    fftw_free(buf);
    nb.whole = sum_p / sum_e;
    nb.whole_dof = 2 * sum_e * sum_e / sum_var;
    band_limits(nb.whole_dof, rd, ru, whole_share, nb.whole_low, nb.whole_high);
    if (nb.whole < nb.whole_low || nb.whole > nb.whole_high) {
      nb.result = outcome::fail;
      fail(v, strf("narrow band %zu (%.4g Hz wide at %.4g G^2/Hz, %s): over the whole record it holds %+.2f dB of "
                   "what it should (fails outside %+.2f to %+.2f dB at %.0f degrees of freedom)",
                   j + 1, nb.band.width, nb.band.psd, p.text().c_str(), 10 * std::log10(nb.whole),
                   10 * std::log10(nb.whole_low), 10 * std::log10(nb.whole_high), nb.whole_dof));
    }
  }
}

void narrow_text(FILE* out, const report_context& r) {
  std::fputs("\nNarrow bands of random: the band's power in blocks along its sweep (the band's lines and ten\n"
             "  lines each side, against the band's power and the broadband random part's under them)\n", out);
  for (size_t j = 0; j < r.v.narrow.size(); ++j) {
    const narrow_band_check& nb = r.v.narrow[j];
    std::fputs(strf("  %zu  %.4g Hz wide at %.4g G^2/Hz, %s\n", j + 1, nb.band.width, nb.band.psd,
                    nb.band.path.text().c_str()).c_str(), out);
    std::fputs(strf("     %zu blocks of %.3g s, at least %.0f degrees of freedom each: worst %+.2f dB at %.4g s "
                    "(fail outside about %+.2f to %+.2f dB); whole record %+.2f dB (fails outside %+.2f to %+.2f "
                    "dB)   %s\n",
                    nb.ratio.size(), nb.block, nb.dof, 10 * std::log10(nb.worst), nb.worst_t,
                    nb.low > 0 ? 10 * std::log10(nb.low) : 0.0, nb.high > 0 ? 10 * std::log10(nb.high) : 0.0,
                    nb.whole > 0 ? 10 * std::log10(nb.whole) : 0.0,
                    nb.whole_low > 0 ? 10 * std::log10(nb.whole_low) : 0.0,
                    nb.whole_high > 0 ? 10 * std::log10(nb.whole_high) : 0.0, outcome_text(nb.result)).c_str(),
               out);
  }
}

void narrow_json(nlohmann::ordered_json& j, const report_context& r) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const narrow_band_check& nb : r.v.narrow)
    list.push_back({{"sweep", nb.band.path.text()}, {"width_hz", nb.band.width}, {"psd_g2_per_hz", nb.band.psd},
                    {"block_s", nb.block}, {"block_time_s", nb.t}, {"block_centre_hz", nb.f},
                    {"block_ratio", nb.ratio}, {"block_dof", nb.dof}, {"whole_ratio", nb.whole},
                    {"whole_dof", nb.whole_dof}, {"result", outcome_json(nb.result)}});
  j["narrow_bands"] = {{"bands", list}};
}

}  // namespace checks
