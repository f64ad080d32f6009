// The amplitude distribution of the random part against a Gaussian: the
// share beyond 3 sigma, the skewness and the kurtosis.
//
// Statistics: for a Gaussian process with correlation rho(k) between
// samples k apart (Hermite expansions of the estimators): var(skewness) =
// 6/n sum rho^3, var(kurtosis) = 24/n sum rho^4, and the share beyond
// 3 sigma, an even function of the sample, has a variance of at most
// p (1 - p)/n sum rho^2 (sums over all lags, |rho| for safety). Each of the
// three fails beyond z standard errors, z the two-sided normal quantile of
// a third of the row's share (or --gauss-sigmas when given).
#include <cmath>
#include <nlohmann/json.hpp>

#include "verify/check_api.h"
#include "verify/stats.h"
#include "verify/strf.h"
#include "verify/welch.h"

namespace checks {

bool distribution_active(const specification&, const history&, const verify_options&) { return true; }

void distribution_run(check_context& c) {
  verification& v = c.v;
  distribution_check& d = v.distribution;
  const verify_options& opt = v.options;
  const double n = double(v.samples);
  const double gauss_beyond_3 = std::erfc(3 / std::sqrt(2.0));
  std::vector<double> r = autocovariance(c.psd());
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
  const double z = opt.gauss_sigmas > 0 ? opt.gauss_sigmas : normal_two_sided(c.alpha / 3);
  d.sigmas = z;
  d.beyond_pass = std::fabs(d.beyond - d.beyond_expected) <= z * d.beyond_sd;
  d.skewness_pass = std::fabs(d.skewness) <= z * d.skewness_sd;
  d.kurtosis_pass = std::fabs(d.kurtosis - 3) <= z * d.kurtosis_sd;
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
  auto ok = [](bool b) { return b ? "pass" : "FAIL"; };
  std::fputs(strf("\nAmplitude distribution of the random part against a Gaussian (limits %.2f standard errors;\n"
                  "  %.0f independent samples' worth)\n",
                  d.sigmas, d.independent).c_str(), out);
  std::fputs(strf("  beyond 3 sigma   %8.4f %%   Gaussian %.4f %%, limit +-%.4f %%   %s\n", d.beyond, d.beyond_expected,
                  d.sigmas * d.beyond_sd, ok(d.beyond_pass)).c_str(), out);
  std::fputs(strf("  skewness         %8.4f     Gaussian 0, limit +-%.4f   %s\n", d.skewness, d.sigmas * d.skewness_sd,
                  ok(d.skewness_pass)).c_str(), out);
  std::fputs(strf("  kurtosis         %8.4f     Gaussian 3, limit +-%.4f   %s\n", d.kurtosis, d.sigmas * d.kurtosis_sd,
                  ok(d.kurtosis_pass)).c_str(), out);
}

void distribution_json(nlohmann::ordered_json& j, const report_context& r) {
  const distribution_check& d = r.v.distribution;
  j["distribution"] = {{"limit_std_errors", d.sigmas}, {"independent_samples", d.independent},
                       {"beyond_3sigma_percent", d.beyond}, {"beyond_expected_percent", d.beyond_expected},
                       {"beyond_std_error_percent", d.beyond_sd}, {"beyond_pass", d.beyond_pass},
                       {"skewness", d.skewness}, {"skewness_std_error", d.skewness_sd}, {"skewness_pass", d.skewness_pass},
                       {"kurtosis", d.kurtosis}, {"kurtosis_std_error", d.kurtosis_sd}, {"kurtosis_pass", d.kurtosis_pass}};
}

}  // namespace checks
