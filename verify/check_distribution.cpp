// The amplitude distribution of the random part: against a Gaussian (the
// share beyond 3 sigma, the skewness and the kurtosis), or against the
// law declared (a clip, a kurtosis), and the peak's level.
//
// Statistics, Gaussian: for a process with correlation rho(k) between
// samples k apart (Hermite expansions of the estimators): var(skewness) =
// 6/n sum rho^3, var(kurtosis) = 24/n sum rho^4, and the share beyond
// 3 sigma, an even function of the sample, has a variance of at most
// p (1 - p)/n sum rho^2 (sums over all lags, |rho| for safety).
//
// The peak: a Gaussian process passes +-m sigma about E(m) = 2 T nu0
// exp(-m^2/2) times in T seconds (Rice; nu0 = sqrt(m2/m0) the rate of zero
// upcrossings from the record's own PSD moments). A narrow band's passes
// come in clumps, one clump each time its envelope rises through m (its
// passes are the carrier's cycles while the envelope stays above): the
// envelope's upcrossings number sqrt(2 pi) m exp(-m^2/2) sigma_f T (Rice,
// sigma_f = sqrt(m2/m0 - (m1/m0)^2) the spectrum's spread in Hz), fewer
// than the passes whenever the band is narrower than about its centre
// frequency. A record sampled at a few times its top frequency misses
// most of its peaks between samples: its own passes are the sample pairs
// that straddle m, 2 n P(x_i < m < x_(i+1)) for n samples whose neighbours
// correlate by rho_1 (the bivariate normal's, integrated numerically), which
// Rice's count bounds from above (at 2.56 samples per cycle of the top
// frequency, half of it). Counted by the least of these, the clumps are nearly
// independent at such levels, so a record stays within +-m with
// probability exp(-E(m)). (Counted by passes alone, a right 20 Hz wide
// band at 110 Hz over 4 s "was clipped" 11 times in 150 records: it
// expects 13 passes of 2.9 sigma but only 2.5 clumps.) A record whose largest |x| is m with exp(-E(m))
// below the test's share was limited there: clipped. Without a declared
// clip it fails as clipped at m sigma (its share beyond 3 sigma and its
// kurtosis, the clip's consequences, are then not judged); with clip = N
// declared it fails when a sample lies beyond N sigma plus 2 % (the
// measured sigma differs from the specified one by the clip's own loss,
// 0.2 % at 3 sigma, and the rms's scatter), or when it is limited below
// N by more than 2 %.
//
// Declared kurtosis K: the sample kurtosis of a non-Gaussian process has no
// simple closed-form scatter (it needs the eighth moment and the
// correlation of the fourth powers), so it is estimated from the record:
// the kurtosis and skewness of each of nb blocks (50, each at least 4096
// samples), whose spread over sqrt(nb) is the standard error of the
// record's values (blocks much longer than the process's correlation are
// nearly independent). The standard deviation is itself estimated with
// nb - 1 degrees of freedom, so the limit is Student's t quantile
// (Cornish-Fisher: t = z + (z^3 + z)/(4 nu) + (5z^5 + 16z^3 + 3z)/(96 nu^2)).
//
// Each of the four tests (share beyond 3 sigma, skewness, kurtosis, peak)
// takes a quarter of the row's share; z the two-sided normal quantile of
// it (or --gauss-sigmas when given).
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "verify/check_api.h"
#include "verify/stats.h"
#include "verify/strf.h"
#include "verify/welch.h"

namespace checks {

bool distribution_active(const specification&, const history&, const verify_options&) { return true; }

namespace {

// Student's t quantile for nu degrees of freedom at the normal quantile z.
double student_t(double z, double nu) {
  const double z3 = z * z * z, z5 = z3 * z * z;
  return z + (z3 + z) / (4 * nu) + (5 * z5 + 16 * z3 + 3 * z) / (96 * nu * nu);
}

}  // namespace

void distribution_run(check_context& c) {
  verification& v = c.v;
  distribution_check& d = v.distribution;
  const verify_options& opt = v.options;
  const double n = double(v.samples);
  const double gauss_beyond_3 = std::erfc(3 / std::sqrt(2.0));
  const welch_psd& psd = c.psd();
  std::vector<double> r = autocovariance(psd);
  double s2 = 0, s3 = 0, s4 = 0;
  if (r[0] > 0)
    for (double x : r) {
      double rho = std::fabs(x / r[0]);
      s2 += rho * rho;
      s3 += rho * rho * rho;
      s4 += rho * rho * rho * rho;
    }
  else
    s2 = s3 = s4 = 1;
  d.independent = n / s2;
  d.beyond = v.random.beyond_3sigma;
  d.beyond_expected = 100 * gauss_beyond_3;
  d.beyond_sd = 100 * std::sqrt(gauss_beyond_3 * (1 - gauss_beyond_3) * s2 / n);
  d.skewness = v.random.skewness;
  d.skewness_sd = std::sqrt(6 * s3 / n);
  d.kurtosis = v.random.kurtosis;
  d.kurtosis_sd = std::sqrt(24 * s4 / n);
  const double share = c.alpha / 4;
  const double z = opt.gauss_sigmas > 0 ? opt.gauss_sigmas : normal_two_sided(share);
  d.sigmas = z;

  // The peak against Rice's count of a Gaussian's passes.
  double m0 = 0, m1 = 0, m2 = 0;
  for (size_t k = 1; k < psd.psd.size(); ++k) {
    const double f = double(k) * psd.df;
    m0 += psd.psd[k];
    m1 += f * psd.psd[k];
    m2 += f * f * psd.psd[k];
  }
  const double nu0 = m0 > 0 ? std::sqrt(m2 / m0) : 0;
  const double spread = m0 > 0 ? std::sqrt(std::max(0.0, m2 / m0 - (m1 / m0) * (m1 / m0))) : 0;
  const double sigma = v.random.sigma;
  d.peak_sigmas = sigma > 0 ? v.random.peak / sigma : 0;
  const double tail = std::exp(-0.5 * d.peak_sigmas * d.peak_sigmas);
  d.excursions = std::min(2 * v.duration * nu0 * tail,
                          std::sqrt(2 * std::acos(-1.0)) * d.peak_sigmas * tail * spread * v.duration);
  // The sampled record's own passes: rho_1 from the PSD's lines.
  double r1 = 0;
  for (size_t k = 1; k < psd.psd.size(); ++k) r1 += psd.psd[k] * std::cos(2 * std::acos(-1.0) * double(k) * psd.df / v.fs);
  const double rho = m0 > 0 ? r1 / m0 : 1;
  if (rho < 1 - 1e-4 && d.peak_sigmas > 0) {
    // P(x < m < y) = integral over y > m of phi(y) P(x < m | y), x | y
    // normal with mean rho y and standard deviation sqrt(1 - rho^2).
    const double m = d.peak_sigmas, sd = std::sqrt(1 - rho * rho), dy = 1e-3;
    double straddle = 0;
    for (double y = m + dy / 2; y < m + 12; y += dy)
      straddle += std::exp(-y * y / 2) / std::sqrt(2 * std::acos(-1.0)) * 0.5 *
                  std::erfc(-(m - rho * y) / (sd * std::sqrt(2.0))) * dy;
    d.excursions = std::min(d.excursions, 2 * double(c.h.accel.size()) * straddle);
  }
  // An absurd rate (a --rate of 1e300) makes the count overflow: a bound
  // that still says "limited" and keeps the report's numbers finite.
  if (!std::isfinite(d.excursions)) d.excursions = std::numeric_limits<double>::max();
  const bool limited = sigma > 0 && d.excursions > -std::log(share);
  constexpr double clip_tolerance = 0.02;
  if (opt.clip > 0) {
    d.clip_found = d.peak_sigmas;
    d.clip_limit = opt.clip * (1 + clip_tolerance);
    const double limit = d.clip_limit * sigma;
    for (float x : c.h.accel) d.beyond_clip += std::fabs(double(x) - v.random.mean) > limit;
    if (d.beyond_clip > 0) {
      d.clip_pass = false;
      fail(v, strf("distribution: %ld sample%s of the random part beyond the declared clip of %g sigma (+%.0f %%: "
                   "%.4g); the peak is %.3f sigma",
                   d.beyond_clip, d.beyond_clip == 1 ? "" : "s", opt.clip, 100 * clip_tolerance, limit, d.peak_sigmas));
    } else if (limited && d.peak_sigmas < opt.clip * (1 - clip_tolerance)) {
      d.clip_pass = false;
      fail(v, strf("distribution: the random part is clipped at %.3f sigma, below the declared %g sigma (-%.0f %%): a "
                   "Gaussian clipped at %g sigma would pass %.3f sigma about %.3g times in this record",
                   d.peak_sigmas, opt.clip, 100 * clip_tolerance, opt.clip, d.peak_sigmas, d.excursions));
    }
  } else if (limited) {
    d.clip_found = d.peak_sigmas;
    d.clip_pass = false;
    fail(v, strf("distribution: the random part is clipped at %.3f sigma: no sample beyond it, where a Gaussian "
                 "record of this PSD and length passes it about %.3g times (chance %.2g); declare clip = %.3g if "
                 "the clipping is meant",
                 d.peak_sigmas, d.excursions, std::exp(-d.excursions), std::floor(d.peak_sigmas * 100) / 100));
  }
  d.beyond_judged = d.kurtosis_judged = d.clip_found == 0 && opt.kurtosis == 0;
  d.beyond_pass = d.kurtosis_pass = d.skewness_pass = true;

  if (opt.kurtosis > 0) {
    // The declared law's kurtosis and skewness against their scatter
    // between blocks.
    d.kurtosis_expected = opt.kurtosis;
    const std::vector<float>& x = c.h.accel;
    const size_t nb = std::min<size_t>(50, x.size() / 4096);
    d.blocks = long(nb);
    if (nb < 10) {
      d.kurtosis_pass = false;
      uncertain(v, strf("distribution: the record is too short to judge the kurtosis against %g (%zu blocks of 4096 "
                        "samples, 10 needed for their scatter)",
                        opt.kurtosis, nb));
      return;
    }
    std::vector<double> kb(nb), sb(nb);
    for (size_t b = 0; b < nb; ++b) {
      const size_t i0 = b * x.size() / nb, i1 = (b + 1) * x.size() / nb;
      double mean = 0;
      for (size_t i = i0; i < i1; ++i) mean += double(x[i]);
      mean /= double(i1 - i0);
      double q2 = 0, q3 = 0, q4 = 0;
      for (size_t i = i0; i < i1; ++i) {
        const double e = double(x[i]) - mean, e2 = e * e;
        q2 += e2;
        q3 += e2 * e;
        q4 += e2 * e2;
      }
      const double m = double(i1 - i0);
      q2 /= m;
      kb[b] = q2 > 0 ? q4 / m / (q2 * q2) : 0;
      sb[b] = q2 > 0 ? q3 / m / std::pow(q2, 1.5) : 0;
    }
    auto spread = [&](const std::vector<double>& y) {
      double mean = 0, ss = 0;
      for (double e : y) mean += e / double(nb);
      for (double e : y) ss += (e - mean) * (e - mean);
      return std::sqrt(ss / double(nb - 1) / double(nb));
    };
    d.kurtosis_sd = spread(kb);
    d.skewness_sd = spread(sb);
    d.sigmas = opt.gauss_sigmas > 0 ? opt.gauss_sigmas : student_t(z, double(nb - 1));
    d.kurtosis_judged = true;
    d.kurtosis_pass = std::fabs(d.kurtosis - opt.kurtosis) <= d.sigmas * d.kurtosis_sd;
    d.skewness_pass = std::fabs(d.skewness) <= d.sigmas * d.skewness_sd;
    if (!d.kurtosis_pass)
      fail(v, strf("distribution: kurtosis %.3f against the declared %g, beyond +-%.3f (%.2f standard errors, from "
                   "the scatter of %zu blocks)",
                   d.kurtosis, opt.kurtosis, d.sigmas * d.kurtosis_sd, d.sigmas, nb));
    if (!d.skewness_pass)
      fail(v, strf("distribution: skewness %.3f, beyond +-%.3f (%.2f standard errors, from the scatter of %zu blocks)",
                   d.skewness, d.sigmas * d.skewness_sd, d.sigmas, nb));
    return;
  }
  if (d.beyond_judged) d.beyond_pass = std::fabs(d.beyond - d.beyond_expected) <= z * d.beyond_sd;
  d.skewness_pass = std::fabs(d.skewness) <= z * d.skewness_sd;
  if (d.kurtosis_judged) d.kurtosis_pass = std::fabs(d.kurtosis - 3) <= z * d.kurtosis_sd;
  if (!d.beyond_pass)
    fail(v, strf("distribution: %.3f %% of the random part beyond 3 sigma against %.3f %% for a "
                 "Gaussian (limit +-%.3f %%, %.2f standard errors)",
                 d.beyond, d.beyond_expected, z * d.beyond_sd, z));
  if (!d.skewness_pass)
    fail(v, strf("distribution: skewness %.3f, beyond +-%.3f (%.2f standard errors of a Gaussian history)",
                 d.skewness, z * d.skewness_sd, z));
  if (!d.kurtosis_pass)
    fail(v, strf("distribution: kurtosis %.3f against 3, beyond +-%.3f (%.2f standard errors of a "
                 "Gaussian history)",
                 d.kurtosis, z * d.kurtosis_sd, z));
}

void distribution_text(FILE* out, const report_context& r) {
  const distribution_check& d = r.v.distribution;
  const verify_options& opt = r.v.options;
  auto ok = [](bool b) { return b ? "pass" : "FAIL"; };
  if (opt.kurtosis > 0)
    std::fputs(strf("\nAmplitude distribution of the random part against the declared kurtosis %g (limits %.2f\n"
                    "  standard errors, from the scatter of %ld blocks)\n",
                    opt.kurtosis, d.sigmas, d.blocks).c_str(), out);
  else
    std::fputs(strf("\nAmplitude distribution of the random part against a %s (limits %.2f standard errors;\n"
                    "  %.0f independent samples' worth)\n",
                    opt.clip > 0 ? "clipped Gaussian" : "Gaussian", d.sigmas, d.independent).c_str(), out);
  if (d.beyond_judged)
    std::fputs(strf("  beyond 3 sigma   %8.4f %%   Gaussian %.4f %%, limit +-%.4f %%   %s\n", d.beyond, d.beyond_expected,
                    d.sigmas * d.beyond_sd, ok(d.beyond_pass)).c_str(), out);
  else
    std::fputs(strf("  beyond 3 sigma   %8.4f %%   not judged: %s\n", d.beyond,
                    opt.kurtosis > 0 ? "the declared law is not a Gaussian" : "the clip sets it").c_str(), out);
  std::fputs(strf("  skewness         %8.4f     expected 0, limit +-%.4f   %s\n", d.skewness, d.sigmas * d.skewness_sd,
                  ok(d.skewness_pass)).c_str(), out);
  if (d.kurtosis_judged)
    std::fputs(strf("  kurtosis         %8.4f     expected %g, limit +-%.4f   %s\n", d.kurtosis, d.kurtosis_expected,
                    d.sigmas * d.kurtosis_sd, ok(d.kurtosis_pass)).c_str(), out);
  else
    std::fputs(strf("  kurtosis         %8.4f     not judged: the clip sets it\n", d.kurtosis).c_str(), out);
  std::string peak = strf("  peak             %8.4f sigma   a Gaussian record passes it about %.3g times", d.peak_sigmas,
                          d.excursions);
  if (opt.clip > 0)
    peak += strf("; declared clip %g sigma (at most %.4g): %ld beyond   %s", opt.clip, d.clip_limit, d.beyond_clip,
                 ok(d.clip_pass));
  else if (d.clip_found > 0)
    peak += strf(": clipped at %.3f sigma   FAIL", d.clip_found);
  else
    peak += "   pass";
  std::fputs((peak + "\n").c_str(), out);
}


void distribution_json(nlohmann::ordered_json& j, const report_context& r) {
  const distribution_check& d = r.v.distribution;
  j["distribution"] = {{"limit_std_errors", d.sigmas}, {"independent_samples", d.independent},
                       {"beyond_3sigma_percent", d.beyond}, {"beyond_expected_percent", d.beyond_expected},
                       {"beyond_std_error_percent", d.beyond_sd}, {"beyond_pass", d.beyond_pass},
                       {"skewness", d.skewness}, {"skewness_std_error", d.skewness_sd}, {"skewness_pass", d.skewness_pass},
                       {"kurtosis", d.kurtosis}, {"kurtosis_std_error", d.kurtosis_sd}, {"kurtosis_pass", d.kurtosis_pass},
                       {"beyond_judged", d.beyond_judged}, {"kurtosis_judged", d.kurtosis_judged},
                       {"kurtosis_expected", d.kurtosis_expected}, {"blocks", d.blocks},
                       {"peak_sigmas", d.peak_sigmas}, {"gaussian_excursions", d.excursions},
                       {"clip_declared", r.v.options.clip}, {"clipped_at_sigmas", d.clip_found},
                       {"beyond_clip", d.beyond_clip}, {"clip_pass", d.clip_pass}};
}

}  // namespace checks
