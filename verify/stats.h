// Distribution functions the verdicts are derived from: chi-square (the PSD
// lines), normal (outlier thresholds) and Poisson (counts of rare lines).
#pragma once

// Regularized lower incomplete gamma function P(a, x), a > 0, x >= 0;
// q_gamma is 1 - P, computed without cancellation.
double p_gamma(double a, double x);
double q_gamma(double a, double x);

// A PSD line estimated with nu degrees of freedom is the true level times
// chi2(nu)/nu. Probability that this ratio lies below r, and above r.
double chi2_ratio_below(double nu, double r);
double chi2_ratio_above(double nu, double r);
// The ratio r with chi2_ratio_above(nu, r) = p (0 < p < 1).
double chi2_ratio_upper(double nu, double p);
// The ratio r with chi2_ratio_below(nu, r) = p (0 < p < 1).
double chi2_ratio_lower(double nu, double p);

// The z with P(|Z| > z) = p for a standard normal Z (0 < p < 1).
double normal_two_sided(double p);

// The smallest count k with P(N > k) <= alpha for N ~ Poisson(lambda).
long poisson_upper(double lambda, double alpha);
