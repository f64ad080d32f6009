// kestrune-verify's analysis: frame rules, the Welch estimate, the tone
// fit, the statistics and the verdict, on signals built here.
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "verify/check.h"
#include "verify/errors.h"
#include "verify/psd_stats.h"
#include "verify/stats.h"
#include "verify/strf.h"
#include "verify/tones.h"
#include "verify/welch.h"
#include "verify_standin.h"

namespace {

const double two_pi = 2 * std::acos(-1.0);

// Every random input here comes from this generator, seeded per test.
struct white_noise {
  std::mt19937_64 engine;
  std::normal_distribution<double> normal{0, 1};
  explicit white_noise(uint64_t seed) : engine(seed) {}
  std::vector<double> samples(size_t n, double sigma) {
    std::vector<double> x(n);
    for (double& v : x) v = sigma * normal(engine);
    return x;
  }
};

void add_tone(std::vector<double>& x, double fs, double f, double amp, double phase) {
  for (size_t i = 0; i < x.size(); ++i) x[i] += amp * std::sin(two_pi * f * double(i) / fs + phase);
}

// The resolution rule: lines at most a quarter of the lowest breakpoint
// and of the narrowest breakpoint interval (1 Hz or finer while eight
// frames fit), and octave bands whose threshold lies no further beyond the
// tolerance than the tolerance itself; else UNCERTAIN with the shortest
// record that resolves it, which is the shortest: a record 1 % shorter does
// not.
TEST(VerifyFrame, ResolutionRule) {
  specification example;
  example.freq = {20, 80, 350, 2000};
  example.psd = {0.01, 0.04, 0.04, 0.007};
  specification narrow_band;
  narrow_band.freq = {100, 120};
  narrow_band.psd = {0.1, 0.1};
  specification peak;  // a 5 Hz wide interval: 1.25 Hz lines
  peak.freq = {20, 95, 100, 105, 110, 2000};
  peak.psd = {0.01, 0.01, 0.5, 0.5, 0.01, 0.01};
  const double share = 1e-3 * 4 / 12;
  struct plan_case {
    const char* name;
    const specification& spec;
    double fs;
    size_t n;
    double asked;  // --resolution, 0 for none
    long frame;
    bool judged, resolved;
  };
  const plan_case cases[] = {
      {"example, 10 s", example, 20000, 200000, 0, 16384, true, true},          // 1.22 Hz, eight frames
      {"example, 50 s", example, 20000, 1000001, 0, 32768, true, true},         // the 1 Hz bound
      {"example, 2.5 s", example, 20000, 50000, 0, 4096, true, true},           // the 5 Hz the specification needs
      {"example, 0.5 s", example, 20000, 10000, 0, 4096, true, false},          // too few frames for 20-40 Hz
      {"example, 25 ms", example, 20000, 500, 0, 64, false, false},             // no frame of 5 Hz fits
      {"example, 25 ms, 16 Hz asked", example, 20000, 500, 16, 2048, true, false},
      {"narrow band, 4 s", narrow_band, 2048, 8192, 0, 1024, true, true},       // 2 Hz lines
      {"narrow peak, 10 s", peak, 8192, 81920, 0, 8192, true, true},            // 1 Hz lines
      {"narrow peak, 2 s", peak, 8192, 16384, 0, 8192, true, false},            // 1.25 Hz needed: 2 frames
  };
  for (const plan_case& c : cases) {
    verify_options opt;
    opt.resolution = c.asked;
    if (c.asked > 0 && double(c.n) < c.fs / c.asked) {
      EXPECT_THROW(plan_resolution(c.spec, opt, c.fs, c.n, share), input_error) << c.name;
      continue;
    }
    resolution_plan p = plan_resolution(c.spec, opt, c.fs, c.n, share);
    EXPECT_EQ(p.frame, c.frame) << c.name;
    EXPECT_EQ(p.judged, c.judged) << c.name;
    EXPECT_EQ(p.resolved, c.resolved) << c.name << ": " << p.reason;
    EXPECT_EQ(p.asked, c.asked > 0) << c.name;
    if (c.resolved) continue;
    ASSERT_GT(p.shortest, 0) << c.name;
    EXPECT_TRUE(plan_resolution(c.spec, opt, c.fs, size_t(std::ceil(p.shortest * c.fs)), share).resolved) << c.name;
    EXPECT_FALSE(plan_resolution(c.spec, opt, c.fs, size_t(0.99 * p.shortest * c.fs), share).resolved) << c.name;
  }
  EXPECT_THROW(plan_resolution(example, verify_options{}, 20000, 63, share), input_error);
}

// The shortest record is named rounded up: a record of the length printed
// must resolve what it is named for (11.5224 s printed as "11.5" did not).
TEST(VerifyFrame, ShortestRecordIsRoundedUp) {
  struct {
    double s;
    const char* text;
  } cases[] = {{11.5224, "11.6"}, {11.5, "11.5"}, {9.991, "10"},     {0.10001, "0.101"},
               {1233.2, "1.24e+03"}, {3, "3"},     {0.02, "0.02"},   {99.95, "100"}};
  for (const auto& c : cases) EXPECT_EQ(seconds_up(c.s), c.text) << c.s;
}

TEST(VerifyFrame, RequestedSpacing) {
  EXPECT_EQ(frame_for_spacing(20000, 5, 1000000), 4096);      // 4.88 Hz
  EXPECT_EQ(frame_for_spacing(1024, 1, 1000000), 1024);       // exactly 1 Hz
  EXPECT_THROW(frame_for_spacing(20000, 0.1, 100000), input_error);  // 262144 > record
  EXPECT_THROW(frame_for_spacing(20000, 1000, 100000), input_error); // 32 < min_frame
}

TEST(VerifyWelch, SineOnLineCentreGivesItsMeanSquare) {
  const double fs = 1024, A = 2;
  std::vector<double> x(1 << 14, 0.0);
  add_tone(x, fs, 100, A, 0.3);  // line 100 of a 1024-sample frame
  welch_psd p = welch(x, fs, 1024);
  EXPECT_EQ(p.averages, 31);
  double power = 0;
  for (double v : p.psd) power += v * p.df;
  EXPECT_NEAR(power, A * A / 2, 1e-9);
  // The Hann window puts a quarter of the power on each neighbour line.
  EXPECT_NEAR(p.psd[99] / p.psd[100], 0.25, 1e-9);
  EXPECT_NEAR(p.psd[103] / p.psd[100], 0, 1e-12);
}

// The synthetic record of the issue: white noise of known level plus a tone
// of known amplitude, checked against bounds derived from the degrees of
// freedom the analysis reports.
TEST(VerifySynthetic, NoiseLevelAndToneWithinTheirStatisticalError) {
  const double fs = 4096, sigma = 1, A = 3, f_tone = 400.3;
  const size_t n = 1 << 19;  // 128 s
  white_noise gen(20240611);
  std::vector<double> x = gen.samples(n, sigma);
  add_tone(x, fs, f_tone, A, 1.1);

  const double level = 2 * sigma * sigma / fs;  // one-sided, G^2/Hz
  specification spec;
  spec.freq = {1, 2047};  // the whole of the white noise: nothing outside the band
  spec.psd = {level, level};
  spec.grms = std::sqrt(level * 2046);
  spec.tone_freq = {f_tone};
  spec.tone_amp = {A};
  history h;
  h.accel.assign(x.begin(), x.end());
  h.dt = 1 / fs;
  verify_options opt;
  opt.resolution = 2;
  verification v = verify(spec, h, opt);

  // The tone: each fitted coefficient has a standard deviation of
  // sqrt(level / T) = sigma sqrt(2 / n).
  ASSERT_EQ(v.tones.size(), 1u);
  double tone_sd = sigma * std::sqrt(2.0 / double(n));
  EXPECT_NEAR(v.tones[0].measured, A, 5 * tone_sd);

  // The lines: each is level chi2(dof)/dof. Their mean over M lines has a
  // relative standard error of sqrt(2/dof) sqrt(c/M), where c = 1 + 2(4/9)
  // + 2(1/36) counts the correlation of Hann-windowed neighbour lines.
  ASSERT_EQ(v.psd.frame, 2048);
  const double dof = v.psd.dof;
  EXPECT_GT(dof, 2 * double(v.psd.averages) / 1.06);  // 50 % overlap costs about 5 %
  EXPECT_LT(dof, 2 * double(v.psd.averages));
  double sum = 0, sum2 = 0;
  int m = 0;
  for (long k = 1; k < v.psd.frame / 2; ++k) {
    double f = double(k) * v.psd.df;
    if (f < 1 || f > 2047 || std::fabs(f - f_tone) <= tone_guard_lines * v.psd.df) continue;
    double r = v.psd.psd[size_t(k)] / level;
    sum += r;
    sum2 += r * r;
    ++m;
  }
  ASSERT_EQ(m, v.band.compared);
  double mean = sum / m, var = sum2 / m - mean * mean;
  double c = 1 + 2 * 4.0 / 9 + 2 / 36.0;
  EXPECT_NEAR(mean, 1, 5 * std::sqrt(2 / dof) * std::sqrt(c / m));
  // Their scatter is the one the degrees of freedom promise (to the
  // accuracy of a variance from M correlated lines).
  EXPECT_NEAR(var / (2 / dof), 1, 0.2);
  EXPECT_TRUE(v.pass()) << ::testing::PrintToString(v.failures);
  EXPECT_NEAR(v.random.rms, sigma, 0.01);
}

TEST(VerifyTones, CloseTonesAndAnOffsetAreSeparated) {
  // Without noise the fit is exact, even for tones 1.5 lines of the record
  // apart, where fitting each alone is off by a tenth.
  const double fs = 1000;
  std::vector<double> d(8000, 0.25);  // 8 s with an offset
  add_tone(d, fs, 100, 1.0, 0.2);
  add_tone(d, fs, 100.19, 0.5, 2.0);
  add_tone(d, fs, 333, 2.0, -1.0);
  std::vector<float> x(d.begin(), d.end());
  tone_fit fit = fit_and_remove_tones(x, 1 / fs, {100, 100.19, 333});
  ASSERT_EQ(fit.amp.size(), 3u);
  ASSERT_TRUE(fit.resolved);
  // Samples kept as float: errors of a few 1e-7 of the largest sample.
  EXPECT_NEAR(fit.mean, 0.25, 1e-5);
  EXPECT_NEAR(fit.amp[0], 1.0, 1e-4);
  EXPECT_NEAR(fit.amp[1], 0.5, 1e-4);
  EXPECT_NEAR(fit.amp[2], 2.0, 1e-4);
  double left = 0;
  for (float v : x) left = std::max(left, std::fabs(double(v)));
  EXPECT_LT(left, 1e-5);
}

TEST(VerifyMoments, KnownSequences) {
  struct moment_case {
    std::vector<double> x;
    moments m;
  };
  const moment_case cases[] = {
      {{1, -1, 1, -1}, {0, 1, 1, 1, 0, 1}},
      // mean 1, central moments 3, 6 and 21.
      {{0, 0, 0, 4}, {1, 2, 4, 2, 6 / std::pow(3.0, 1.5), 21 / 9.0}},
      {{-2, -2, -2}, {-2, 2, 2, 1, 0, 0}},  // no spread
  };
  for (const moment_case& c : cases) {
    moments m = moments_of(c.x);
    EXPECT_DOUBLE_EQ(m.mean, c.m.mean);
    EXPECT_DOUBLE_EQ(m.rms, c.m.rms);
    EXPECT_DOUBLE_EQ(m.peak, c.m.peak);
    EXPECT_DOUBLE_EQ(m.crest, c.m.crest);
    EXPECT_NEAR(m.skewness, c.m.skewness, 1e-14);
    EXPECT_NEAR(m.kurtosis, c.m.kurtosis, 1e-14);
  }
  white_noise gen(7);
  moments g = moments_of(gen.samples(1 << 18, 2.0));
  EXPECT_NEAR(g.kurtosis, 3, 5 * std::sqrt(24.0 / (1 << 18)));
  EXPECT_NEAR(g.skewness, 0, 5 * std::sqrt(6.0 / (1 << 18)));
}

TEST(VerifyVerdict, NamesWhatTheHistoryCannotShow) {
  // A record sampled too slowly for the top of the band and one tone.
  const double fs = 1000;
  white_noise gen(99);
  history h;
  std::vector<double> noise = gen.samples(1 << 16, 1.0);
  h.accel.assign(noise.begin(), noise.end());
  h.dt = 1 / fs;
  specification spec;
  spec.freq = {10, 800};
  spec.psd = {2.0 / fs, 2.0 / fs};
  spec.tone_freq = {100, 600};
  spec.tone_amp = {1, 1};
  spec.grms = std::sqrt(2.0 / fs * 790);
  verification v = verify(spec, h, verify_options{});
  auto has = [&](const std::string& failure) {
    for (const std::string& f : v.failures)
      if (f.rfind(failure, 0) == 0) return true;
    return false;
  };
  EXPECT_TRUE(has("tone 100 Hz: ")) << ::testing::PrintToString(v.failures);  // not there
  EXPECT_TRUE(has("tone 600 Hz: above the history's Nyquist frequency 500 Hz"));
  EXPECT_TRUE(has("random PSD: the band reaches 800 Hz but the history's Nyquist frequency is 500 Hz"));
  EXPECT_TRUE(v.band.share > 90);  // the lines that exist are right
  EXPECT_EQ(v.band.top, 500);
  // Lines 15.6 Hz apart: none lies two lines below the band's 10 Hz, and
  // the report names no negative frequency for the power below it.
  verify_options coarse;
  coarse.resolution = 16;
  history h2;
  h2.accel.assign(noise.begin(), noise.end());
  h2.dt = 1 / fs;
  verification c = verify(spec, h2, coarse);
  EXPECT_EQ(c.outside.below_to, 0);
  EXPECT_EQ(c.outside.below, 0);
}

// The distribution functions against SciPy's (scipy.stats.chi2, norm;
// values printed with repr) and against closed forms.
TEST(VerifyStats, AgainstReferenceValues) {
  struct chi2_case {
    const char* what;
    double got, expected;
  };
  const chi2_case cases[] = {
      {"chi2.isf(1e-4/1600, 44)/44", chi2_ratio_upper(44, 1e-4 / 1600), 2.559372001438729},
      {"chi2.cdf(15, 30)", chi2_ratio_below(30, 0.5), 0.010260427912342602},
      {"chi2.sf(19.5, 15)", chi2_ratio_above(15, 1.3), 0.19196343173643962},
      {"chi2.sf(43.7 * 10**0.6, 43.7)", chi2_ratio_above(43.7, std::pow(10, 0.6)), 1.854231852345432e-17},
      {"chi2.cdf(43.7 * 10**-0.6, 43.7)", chi2_ratio_below(43.7, std::pow(10, -0.6)), 1.1036435890513964e-07},
      {"chi2.sf(7.7, 3.5)", chi2_ratio_above(3.5, 2.2), 0.0754037029177129},
      {"norm.isf(0.025)", normal_two_sided(0.05), 1.9599639845400545},
  };
  for (const chi2_case& c : cases) EXPECT_NEAR(c.got / c.expected, 1, 1e-9) << c.what;
  // Two degrees of freedom: the ratio is exponential, P(above r) = exp(-r).
  for (double r : {0.01, 0.5, 1.0, 3.0, 20.0}) {
    EXPECT_NEAR(chi2_ratio_above(2, r) / std::exp(-r), 1, 1e-12) << r;
    EXPECT_NEAR(chi2_ratio_below(2, r) + chi2_ratio_above(2, r), 1, 1e-14) << r;
  }
  // Limits at the ends, where a tolerance or abort limit of hundreds of
  // dB puts the ratio (--abort 1e308 once printed "-nan expected").
  const double inf = INFINITY;
  for (double nu : {2.0, 74.0}) {
    EXPECT_EQ(chi2_ratio_above(nu, inf), 0) << nu;
    EXPECT_EQ(chi2_ratio_below(nu, inf), 1) << nu;
    EXPECT_EQ(chi2_ratio_above(nu, 0), 1) << nu;
    EXPECT_EQ(chi2_ratio_below(nu, 0), 0) << nu;
  }
  // Poisson tails: P(N > 3) = 0.019 <= 0.05 < P(N > 2) = 0.080 for a mean of 1.
  EXPECT_EQ(poisson_upper(1, 0.05), 3);
  EXPECT_EQ(poisson_upper(0, 1e-4), 0);
  EXPECT_EQ(poisson_upper(1e-3, 1e-4), 1);  // P(N > 0) = 1e-3, P(N > 1) = 5e-7
  EXPECT_EQ(poisson_upper(1e-6, 1e-4), 0);
}

TEST(VerifyTolerance, BandSyntax) {
  struct band_case {
    const char* text;
    const char* error;  // "" when it parses
    std::vector<std::pair<double, double>> at;  // (frequency, dB) on the parsed band
  };
  const band_case cases[] = {
      {"3", "", {{1, 3}, {1e5, 3}}},
      {"1.5@-1000,3@1000-", "", {{20, 1.5}, {1000, 1.5}, {1000.01, 3}, {20000, 3}}},
      {"1.5@20-1000,4", "", {{10, 4}, {20, 1.5}, {999, 1.5}, {1001, 4}}},
      {"2@100-200,1@200-300", "", {{200, 2}, {250, 1}}},  // at a shared edge the first holds
      {"1@5e-1-2e3,2@2e3-", "", {{0.4, 3}, {0.5, 1}, {2000, 1}, {2001, 2}}},  // exponents, one negative
      {"0", "the half-width must be a number of dB above 0", {}},
      {"nan", "the half-width must be a number of dB above 0", {}},
      {"-3", "the half-width must be a number of dB above 0", {}},
      {"3,4", "only one half-width may stand without a range", {}},
      {"3@1000-100", "the range is empty or inverted", {}},
      {"3@100", "the range must read LO-HI", {}},
      {"3@x-100", "the range's lower end is not a frequency", {}},
      {"3@-100,2@50-", "the range overlaps another", {}},
      {"3@-inf", "the range's upper end is not a frequency", {}},
      {"", "the half-width must be a number", {}},
  };
  for (const band_case& c : cases) {
    tolerance_band band;
    std::string error = parse_tolerance(c.text, band);
    if (*c.error == 0) {
      EXPECT_EQ(error, "") << c.text;
      for (auto [f, db] : c.at) EXPECT_EQ(band.at(f), db) << c.text << " at " << f;
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
    }
  }
  // The widest half-width over a band: what --abort must not fall inside.
  const struct {
    const char* text;
    double lo, hi, widest;
  } widest_cases[] = {
      {"1@-", 20, 2000, 1},         // the plain 3 dB applies nowhere
      {"1.5@-1000", 20, 2000, 3},   // the plain 3 dB above 1000 Hz
      {"1.5@20-1000,4", 20, 1000, 1.5},
      {"1.5@20-1000,4", 20, 1000.1, 4},
      {"2@100-200,1@200-300", 150, 250, 2},
      {"1@100-200,5@300-400", 150, 250, 3},  // the gap between the pieces
  };
  for (const auto& c : widest_cases) {
    tolerance_band band;
    ASSERT_EQ(parse_tolerance(c.text, band), "") << c.text;
    EXPECT_EQ(band.widest(c.lo, c.hi), c.widest) << c.text << " over " << c.lo << " to " << c.hi;
  }
}

// A continuous Gaussian process has no step; steps and a spike put into it
// are found where they are, and a regular spacing is named.
TEST(VerifySteps, FoundWhereTheyAreAndNowhereElse) {
  const double fs = 8192;
  const size_t n = 1 << 17;
  std::vector<double> x = standin_history({20, 2000}, {0.04, 0.04}, {}, fs, n, 21);
  std::vector<float> clean(x.begin(), x.end());
  const long frame = frame_for_spacing(fs, 1, n);  // 1 Hz lines
  step_check none = find_steps(clean, welch(clean, fs, frame), 1e-4);
  EXPECT_EQ(none.count, 0);
  EXPECT_TRUE(none.pass);
  EXPECT_GT(none.threshold, 5);

  // Steps of one rms (8.9 G) every 30000 samples from 20000 on: each the
  // size of a typical sample, invisible in the distribution.
  std::vector<float> stepped = clean;
  for (size_t at : {20000, 50000, 80000, 110000})
    for (size_t i = at; i < n; ++i) stepped[i] += float(std::sqrt(0.04 * 1980) * ((at / 30000) % 2 ? 1 : -1));
  step_check s = find_steps(stepped, welch(stepped, fs, frame), 1e-4);
  EXPECT_EQ(s.count, 4);
  EXPECT_EQ(s.at, (std::vector<size_t>{20000, 50000, 80000, 110000}));
  EXPECT_EQ(s.spacing, 30000u);
  EXPECT_FALSE(s.pass);

  std::vector<float> spiked = clean;
  spiked[77777] += 10.0f;
  step_check p = find_steps(spiked, welch(spiked, fs, frame), 1e-4);
  EXPECT_EQ(p.count, 1);
  ASSERT_EQ(p.at.size(), 1u);
  EXPECT_EQ(p.at[0], 77777u);
  EXPECT_EQ(p.spacing, 0u);
}

// The error's scale is the median of |e| itself, not the centre of the
// 1/64-octave histogram bin it falls in: that bin is 1.09 % wide, so the
// centre could sit up to 0.54 % off, four times the scale's own standard
// error over a million samples (0.12 %), and a scale 0.54 % low makes a
// threshold of 6.9 standard deviations cross 29 % more often than its share
// (exp(6.9^2 0.0054)). The same record scaled by factors that walk the
// median across one bin must give the same scale relative to the factor.
TEST(VerifySteps, ScaleIsTheMedianNotItsHistogramBin) {
  const double fs = 8192;
  const size_t n = 1 << 17;
  std::vector<double> x = standin_history({20, 2000}, {0.04, 0.04}, {}, fs, n, 22);
  const long frame = frame_for_spacing(fs, 1, n);
  double lowest = HUGE_VAL, highest = 0;
  for (int j = 0; j < 16; ++j) {
    const double factor = std::exp2(double(j) / (64 * 16));  // 16 steps across one bin
    std::vector<float> f(n);
    for (size_t i = 0; i < n; ++i) f[i] = float(x[i] * factor);
    step_check s = find_steps(f, welch(f, fs, frame), 1e-4);
    lowest = std::min(lowest, s.residual / factor);
    highest = std::max(highest, s.residual / factor);
  }
  // Float rounding of the scaled copies moves single samples, a few in a
  // hundred thousand of the median; the bin's centre moved it by up to 1 %.
  std::printf("scale over one bin: %.6g to %.6g of the factor\n", lowest, highest);
  EXPECT_LT(highest / lowest - 1, 1e-3) << lowest << " to " << highest;
}

// The threshold holds its rate where the error's scale is itself uncertain:
// a narrow band (100-120 Hz, 4 s at 2048 samples/s) whose correlated
// prediction error gives the median few independent samples (its threshold
// there is 5.44 standard deviations at 0.01 where the plain Bonferroni
// figure is 4.85). At a rate of 0.01 a record, 1000 right records fail
// K ~ Binomial(1000, <= 0.01) times: at most 19 unless the rate is above
// 0.01 (P(K > 19) = 0.003 at 0.01). Measured: 0 of 3000 (Bonferroni over
// correlated samples is conservative: at 0.5, 25 of 400).
TEST(VerifySteps, NarrowBandHoldsItsRate) {
  const double fs = 2048;
  const size_t n = 8192;
  const long frame = 1024;
  int failed = 0;
  const int records = 1000;
  for (int seed = 1; seed <= records; ++seed) {
    std::vector<double> x = standin_history({100, 120}, {0.1, 0.1}, {}, fs, n, uint64_t(seed) + 5000);
    std::vector<float> f(x.begin(), x.end());
    failed += !find_steps(f, welch(f, fs, frame), 0.01).pass;
  }
  std::printf("narrow band: %d of %d records with a step at a rate of 0.01\n", failed, records);
  EXPECT_LE(failed, 19);
}

// The joint fit's standard error is the scatter of the fitted amplitude
// over many records of noise, also for two tones closer than the record
// resolves. 400 records: the sample standard deviation is within
// 4 sqrt(1/(2*400)) = 14 % of the true one unless the fit is wrong.
TEST(VerifyTones, StandardErrorIsTheScatterOverRecords) {
  const double fs = 1024, sigma = 0.5;
  const size_t n = 4096;  // 4 s: 100 and 100.1 Hz are 0.4 cycles apart over it
  const std::vector<double> freq = {100, 100.1, 300};
  white_noise gen(5150);
  std::vector<double> sum(3, 0), sum2(3, 0), predicted(3, 0);
  const int records = 400;
  for (int r = 0; r < records; ++r) {
    std::vector<double> d = gen.samples(n, sigma);
    add_tone(d, fs, 100, 2, 0.4);
    add_tone(d, fs, 100.1, 1, 1.9);
    add_tone(d, fs, 300, 1, -0.7);
    std::vector<float> x(d.begin(), d.end());
    tone_fit fit = fit_and_remove_tones(x, 1 / fs, freq);
    ASSERT_TRUE(fit.resolved);
    for (size_t j = 0; j < 3; ++j) {
      sum[j] += fit.amp[j];
      sum2[j] += fit.amp[j] * fit.amp[j];
      predicted[j] += amplitude_sd(fit, j, sigma * sigma) / records;
    }
  }
  for (size_t j = 0; j < 3; ++j) {
    double mean = sum[j] / records, sd = std::sqrt(sum2[j] / records - mean * mean);
    EXPECT_NEAR(sd / predicted[j], 1, 0.14) << freq[j];
    EXPECT_NEAR(mean, j == 0 ? 2 : 1, 4 * predicted[j] / std::sqrt(double(records))) << freq[j];
  }
  // The close pair's error is an isolated tone's over sqrt(1 - rho^2), rho
  // the correlation of two tones 0.4 cycles apart over the record:
  // sin(0.4 pi) / (0.4 pi) = 0.757, a factor 1.53.
  double rho = std::sin(0.4 * std::acos(-1.0)) / (0.4 * std::acos(-1.0));
  EXPECT_NEAR(predicted[0] / predicted[2], 1 / std::sqrt(1 - rho * rho), 0.03);
}

// Velocity and displacement integrated from the acceleration pass; scaled,
// drifting or stepped they fail, each for its own reason.
TEST(VerifyMotion, ConsistencyDriftAndSteps) {
  const double fs = 8192, g = 386;
  const size_t n = 1 << 17;
  specification spec;
  spec.freq = {20, 2000};
  spec.psd = {0.04, 0.04};
  spec.grms = std::sqrt(0.04 * 1980);
  // The same record three times: acceleration, and its exact velocity and
  // displacement.
  std::vector<double> a = standin_history(spec.freq, spec.psd, {}, fs, n, 31);
  std::vector<double> vel = standin_history(spec.freq, spec.psd, {}, fs, n, 31, 1, g);
  std::vector<double> disp = standin_history(spec.freq, spec.psd, {}, fs, n, 31, 2, g);
  struct motion_case {
    const char* name;
    double vel_scale, disp_ramp;
    size_t vel_step_at;
    std::vector<const char*> failures;  // one failure, or none, with these parts
  };
  const motion_case cases[] = {
      {"integrated", 1, 0, 0, {}},
      {"velocity twice too large", 2, 0, 0,
       {"velocity: its gain from the acceleration is not integrating once (+-1 dB, 386 inch/sec^2 per G) in 21 of "
        "21 1/3-octave bands: 19.95 Hz (gain +6.0", "25.12 Hz (gain +6.02 dB", "and 17 more"}},
      {"displacement drifting", 1, 1, 0, {"displacement: drifts: "}},  // 0.01 inch over the record, rms 0.0126
      {"velocity with a step", 1, 0, 60000, {"continuity: 1 step in the velocity that the process does not produce", "at sample 6000"}},
  };
  for (const motion_case& c : cases) {
    history h;
    h.accel.assign(a.begin(), a.end());
    h.dt = 1 / fs;
    for (size_t i = 0; i < n; ++i) {
      h.vel.push_back(float(c.vel_scale * vel[i] + (c.vel_step_at && i >= c.vel_step_at ? 0.1 : 0)));
      h.disp.push_back(float(disp[i] + c.disp_ramp * 1e-2 * (double(i) / double(n) - 0.5)));
    }
    verification v = verify(spec, h, verify_options{});
    std::string all = ::testing::PrintToString(v.failures);
    EXPECT_EQ(v.failures.size(), c.failures.empty() ? 0u : 1u) << c.name << ": " << all;
    for (const char* f : c.failures) EXPECT_NE(all.find(f), std::string::npos) << c.name << ": " << all;
    EXPECT_TRUE(v.velocity.present && v.displacement.present);
  }
}

// Before any history: the peaks the specification asks of a shaker, from
// closed forms for a flat PSD from f1 to f2 and one tone.
TEST(VerifyShaker, EstimatesFromTheSpecification) {
  specification spec;
  const double S = 0.02, f1 = 20, f2 = 2000, g = 386, A = 3, ft = 50;
  spec.freq = {f1, f2};
  spec.psd = {S, S};
  spec.grms = std::sqrt(S * (f2 - f1));
  spec.tone_freq = {ft};
  spec.tone_amp = {A};
  const double pi = std::acos(-1.0);
  // Velocity PSD S g^2/(2 pi f)^2, displacement S g^2/(2 pi f)^4, integrated.
  double sv = std::sqrt(S * g * g / (4 * pi * pi) * (1 / f1 - 1 / f2));
  double sd = std::sqrt(S * g * g / std::pow(2 * pi, 4) / 3 * (1 / std::pow(f1, 3) - 1 / std::pow(f2, 3)));
  shaker_estimate e = estimate_from_spec(spec, unit_system::kestrune);
  EXPECT_NEAR(e.accel_peak, 3 * spec.grms + A, 1e-12);
  EXPECT_NEAR(e.velocity_peak / (3 * sv + A * g / (2 * pi * ft)), 1, 1e-12);
  EXPECT_NEAR(e.displacement_peak / (3 * sd + A * g / std::pow(2 * pi * ft, 2)), 1, 1e-12);
  shaker_estimate si = estimate_from_spec(spec, unit_system::si);
  EXPECT_NEAR(si.velocity_peak / e.velocity_peak, 9.80665 / 386, 1e-12);

  verify_options opt;
  opt.max_stroke = 2 * e.displacement_peak * 0.99;  // just too short
  opt.max_velocity = e.velocity_peak * 1.01;
  opt.moving_mass = 10;
  opt.max_force = 10 * e.accel_peak * 1.01;
  std::vector<shaker_item> items = shaker_checks(opt, e, false, false, false, 0);
  // With a moving mass, the forces against the ratings too: the tones' peaks
  // summed (sine) and the random part's rms (random), shown without ratings.
  ASSERT_EQ(items.size(), 6u);
  EXPECT_STREQ(items[4].name, "sine force");
  EXPECT_NEAR(items[4].value, 10 * A, 1e-9);
  EXPECT_STREQ(items[5].name, "random force");
  EXPECT_NEAR(items[5].value, 10 * spec.grms, 1e-9);
  EXPECT_TRUE(items[4].pass && items[5].pass && items[5].limit == 0);
  EXPECT_STREQ(items[0].name, "stroke");
  EXPECT_FALSE(items[0].pass);
  EXPECT_TRUE(items[1].pass && items[2].pass && items[3].pass);
  EXPECT_EQ(items[2].limit, 0);  // acceleration: shown, no limit
  EXPECT_NEAR(items[3].value, 10 * e.accel_peak, 1e-9);  // lb times G: lbf
  EXPECT_STREQ(items[3].unit, "lbf");
}

// A tone's verdict: FAIL when its error lies beyond the tolerance by more
// than z standard errors (z from its share of the budget: 3.9 here, so
// beyond 25.6 %), however large they are; else UNCERTAIN when the standard
// error is not below the tolerance; else pass, also when the error lies
// just beyond the tolerance, where a right tone at the tolerance's edge
// often lies. One 2 G tone over a random part that gives it a 4 % standard
// error (sqrt(S / T) / A), and the same over a random part four times
// stronger (16 %). The standard error comes from the specification, so it
// is the same for every draw.
TEST(VerifyTones, VerdictFollowsTheStandardError) {
  const double fs = 4096, T = 8, A = 2;
  const double S = std::pow(0.04 * A, 2) * T;  // G^2/Hz
  struct tone_case {
    double actual;  // G in the history
    double level;   // times S
    outcome result;
  };
  const tone_case cases[] = {
      {2.0, 1, outcome::pass},       // seeded: measured within 1 sd of 2 G
      {2.28, 1, outcome::pass},       // 14 % high: beyond 10 % by one sd, which chance gives
      {2.36, 1, outcome::pass},       // 18 % high: two sd
      {2.7, 1, outcome::fail},        // 35 % high: six sd beyond
      {2.0, 16, outcome::uncertain},  // 16 % standard error: the record cannot tell
      {4.0, 16, outcome::fail},       // 100 % high: the record tells, however noisy
  };
  for (const tone_case& c : cases) {
    specification spec;
    spec.freq = {20, 1000};
    spec.psd = {S * c.level, S * c.level};
    spec.grms = std::sqrt(S * c.level * 980);
    spec.tone_freq = {300};
    spec.tone_amp = {A};
    std::vector<double> x = standin_history(spec.freq, spec.psd, {{300, c.actual, 0.5}}, fs, size_t(fs * T), 77);
    history h;
    h.accel.assign(x.begin(), x.end());
    h.dt = 1 / fs;
    verification v = verify(spec, h, verify_options{});
    ASSERT_EQ(v.tones.size(), 1u);
    const tone_check& t = v.tones[0];
    EXPECT_EQ(int(t.result), int(c.result)) << c.actual << " G, level x" << c.level << ": " << t.error << " % +- " << t.sd;
    EXPECT_NEAR(t.sd, c.level == 1 ? 4 : 16, 0.01) << c.actual;  // from the specification, not the draw
    EXPECT_EQ(v.pass(), c.result == outcome::pass) << ::testing::PrintToString(v.failures);
  }
}

// A tone just outside the band (or beside its edge): a fit over T seconds
// takes in the band's random power within a few 1/T of the tone through its
// own window (sinc^2, leaking as 1/f), so the standard error comes from the
// specified PSD seen through that window, not from the PSD at the tone,
// which is 0 there (then every right history failed: blocks of 1.25 s
// scatter by 20 % or more against a threshold of the bare tolerance).
// Flat 0.01 G^2/Hz, 20-2000 Hz, 10 s at 8192 samples/s, twenty seeds of
// the tests' own generator for each tone. Right tones: none fails,
// and over the seeds the whole record's and the blocks' errors scatter as
// their standard errors say (rms over 20 draws: 1 +- 0.16, so 0.6-1.5 lies
// 2.5-3 sd out; measured 0.88-1.27 whole, 1.01-1.24 blocks; NumPy, 200-800
// fits each of an independent process: 0.94-1.13). Inside the band the
// standard error is the plain sqrt(S / T) / A. A 1 G tone delivered 30 %
// low, which the record resolves, fails at every frequency.
TEST(VerifyTones, ToneOutsideTheBandSeesItThroughTheFitWindow) {
  const double fs = 8192, T = 10, S = 0.01;
  const size_t n = size_t(fs * T);
  specification spec;
  spec.freq = {20, 2000};
  spec.psd = {S, S};
  spec.grms = std::sqrt(S * 1980);
  // The tone inside the band is 1 G, so that 10 s resolve it (0.1 G there
  // has a standard error of 32 %: UNCERTAIN).
  const struct {
    double freq, amp;
  } cases[] = {{19.9, 0.1}, {19.0, 0.1}, {15.0, 0.1}, {2000.1, 0.1}, {100.0, 1.0}};
  for (const auto& [f, amp] : cases) {
    spec.tone_freq = {f};
    spec.tone_amp = {amp};
    int failed = 0, fitted = 0;
    double sum2 = 0, whole2 = 0, sd = 0, whole_sd = 0;
    for (uint64_t seed = 1; seed <= 20; ++seed) {
      const double phase = std::fmod(double(seed) * 2.4, two_pi);
      // The first quarter of a 40 s record: a 10 s record whose random
      // part is not periodic in 10 s (the generator's lines lie 0.025 Hz
      // apart, finer than the blocks' 1/T_b), as a stationary process's.
      std::vector<double> x = standin_history(spec.freq, spec.psd, {{f, amp, phase}}, fs, 4 * n, 4242 * seed);
      x.resize(n);
      history h;
      h.accel.assign(x.begin(), x.end());
      h.dt = 1 / fs;
      verification v = verify(spec, h, verify_options{});
      ASSERT_EQ(v.tones.size(), 1u);
      const tone_check& t = v.tones[0];
      if (t.result == outcome::fail || !v.failures.empty()) {
        ++failed;
        ADD_FAILURE() << f << " Hz, seed " << seed << ": " << ::testing::PrintToString(v.failures);
      }
      for (double a : t.block_amp) {
        double e = 100 * (a - amp) / amp;
        sum2 += e * e;
        ++fitted;
      }
      sd = t.block_sd;
      whole_sd = t.sd;
      whole2 += t.error * t.error;
    }
    const double ratio = std::sqrt(sum2 / fitted) / sd, whole_ratio = std::sqrt(whole2 / 20) / whole_sd;
    std::printf("tone %6.1f Hz: std error %.2f %% (whole), %.2f %% (blocks); rms over 20 records %.2f %% (ratio "
                "%.2f), over %d blocks %.2f %% (ratio %.2f); %d failed\n",
                f, whole_sd, sd, std::sqrt(whole2 / 20), whole_ratio, fitted, std::sqrt(sum2 / fitted), ratio, failed);
    EXPECT_GT(whole_ratio, 0.6) << f << " Hz";
    EXPECT_LT(whole_ratio, 1.5) << f << " Hz";
    EXPECT_GT(whole_sd, 0) << f;
    if (f == 100.0) {  // inside: as before
      EXPECT_NEAR(whole_sd, 100 * std::sqrt(S / T) / amp, 1e-3 * whole_sd);
    }
    EXPECT_GT(ratio, 0.6) << f << " Hz";
    EXPECT_LT(ratio, 1.5) << f << " Hz";

    // 30 % low, resolved: 1 G specified, 0.7 G delivered.
    spec.tone_amp = {1.0};
    std::vector<double> x = standin_history(spec.freq, spec.psd, {{f, 0.7, 0.9}}, fs, n, 99);
    history h;
    h.accel.assign(x.begin(), x.end());
    h.dt = 1 / fs;
    verification v = verify(spec, h, verify_options{});
    ASSERT_EQ(v.tones.size(), 1u);
    EXPECT_TRUE(v.tones[0].resolved) << f << " Hz: " << v.tones[0].sd;
    EXPECT_EQ(int(v.tones[0].result), int(outcome::fail)) << f << " Hz: " << v.tones[0].error << " %";
  }
}

}  // namespace


namespace {

// The PSD's statistics: each line's expected value through the window, the
// degrees of freedom of a band, the bands themselves.
TEST(VerifyPsdStats, ExpectedLinesBandsAndDegreesOfFreedom) {
  // Flat 20-2000 Hz at 0.625 Hz lines (10240 samples/s, frame 16384): the
  // edges fall on lines 32 and 3200, which read half; a line two away from
  // an edge reads the level within the window's leakage; outside, nothing.
  specification flat;
  flat.freq = {20, 2000};
  flat.psd = {0.01, 0.01};
  std::vector<double> e = expected_lines(flat, 10240, 16384);
  EXPECT_NEAR(e[32] / 0.01, 0.5, 0.002);
  EXPECT_NEAR(e[3200] / 0.01, 0.5, 0.002);
  EXPECT_NEAR(e[34] / 0.01, 1, 0.002);
  EXPECT_NEAR(e[1000] / 0.01, 1, 1e-6);
  EXPECT_LT(e[20] / 0.01, 1e-5);
  EXPECT_EQ(e[5000], 0);
  // A peak one line wide (1 Hz lines) reads lower and spreads: the
  // integral of the window's power response (sinc(v) / (1 - v^2))^2 / 4
  // over the line's own width, over its whole integral 3/8 (SciPy's quad:
  // 0.22533 / 0.375 = 0.60088), then the neighbour's (0.19766 with the
  // floor).
  specification peak;
  peak.freq = {20, 99.5, 99.5, 100.5, 100.5, 2000};
  peak.psd = {1e-3, 1e-3, 1, 1, 1e-3, 1e-3};
  e = expected_lines(peak, 1024, 1024);
  EXPECT_NEAR(e[100], 0.60088 * (1 - 1e-3) + 1e-3, 0.002);
  EXPECT_NEAR(e[101], 0.19766, 0.002);
  // A mean of M adjacent lines: nu M^2 / (M + 2 (M - 1) 4/9 + 2 (M - 2) / 36),
  // about nu M / 1.94 for a wide band; a lone line keeps nu.
  std::vector<long> sixteen;
  for (long k = 100; k < 116; ++k) sixteen.push_back(k);
  EXPECT_NEAR(mean_dof(188, sixteen), 188.0 * 256 / (16 + 2 * 15 * 4.0 / 9 + 2 * 14 / 36.0), 1e-9);
  EXPECT_NEAR(mean_dof(188, {7}), 188, 1e-12);
  EXPECT_NEAR(mean_dof(188, {7, 10}), 376, 1e-9);  // three lines apart: independent
  // Bands from 20 Hz: octaves sliding by a third up to 2000 Hz, and thirds;
  // a band narrower than an octave stands for the octaves.
  std::vector<octave_band> b = octave_bands(20, 2000);
  int octaves = 0, thirds = 0;
  for (const octave_band& o : b) {
    octaves += o.per_octave == 1;
    thirds += o.per_octave == 3;
    EXPECT_GE(o.lo, 20 * (1 - 1e-12));
    EXPECT_LE(o.hi, 2000 * (1 + 1e-12));
  }
  EXPECT_EQ(octaves, 18);  // 20-40, 25.2-50.4, ..., and 1000-2000 ending at the top
  EXPECT_EQ(thirds, 20);
  EXPECT_NEAR(b[3].lo, 40, 1e-9);
  EXPECT_NEAR(b[3].hi, 80, 1e-9);
  b = octave_bands(100, 120);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].per_octave, 0);
  // A band's limits: a right history anywhere inside the tolerance falls
  // outside with at most alpha; the limits widen as nu falls.
  double low, high, low2, high2;
  band_limits(1600, 0.5, 2, 1e-5, low, high);
  band_limits(160, 0.5, 2, 1e-5, low2, high2);
  EXPECT_LE(chi2_ratio_below(1600, low / 0.5) + chi2_ratio_above(1600, high / 0.5), 1e-5 * (1 + 1e-9));
  EXPECT_LT(low2, low);
  EXPECT_GT(high2, high);
}

// Each line's degrees of freedom where the spectrum changes across the
// window: a flat band of 100-120 Hz at 2 Hz lines and 15 frames (2048
// samples/s, 4 s), against the variance of each line over 1200 records of
// the tests' own generator. The estimate 2 mean^2 / var of nu from n
// records scatters by sqrt((2 + 12 / nu) / n) in relative terms (the
// sample variance of chi2(nu)/nu, whose kurtosis is 3 + 12 / nu), 5.4 % at
// nu = 8 and n = 1200; the limits allow 20 %, over three of that. Measured:
// 7.9 against 8.4 at 98 Hz, 16.7 against 17.7 at 100 Hz, 28.5 against 29.5
// at 110 Hz. The Welch figure
// alone (28.5) puts the line next to the edge at over three times its
// value (SciPy's welch over 3000 records of NumPy's own: 7.2 at 98 Hz, 16.3
// at 100 Hz, 28.2 at 110 Hz).
TEST(VerifyPsdStats, LineDegreesOfFreedomNearAnEdge) {
  specification band;
  band.freq = {100, 120};
  band.psd = {0.1, 0.1};
  const double fs = 2048;
  const long frame = 1024;
  const size_t n = 8192;
  const std::vector<long> lines = {48, 49, 50, 55, 60, 61, 62};  // 96 .. 124 Hz
  std::vector<double> sum(lines.size()), sum2(lines.size());
  const int records = 1200;
  long averages = 0;
  double nu = 0;
  for (int seed = 1; seed <= records; ++seed) {
    std::vector<double> x = standin_history(band.freq, band.psd, {}, fs, n, uint64_t(seed));
    welch_psd p = welch(x, fs, frame);
    averages = p.averages;
    nu = p.dof;
    for (size_t i = 0; i < lines.size(); ++i) {
      sum[i] += p.psd[size_t(lines[i])];
      sum2[i] += p.psd[size_t(lines[i])] * p.psd[size_t(lines[i])];
    }
  }
  ASSERT_EQ(averages, 15);
  std::vector<double> dof = line_dof(band, fs, frame, averages, nu);
  for (size_t i = 0; i < lines.size(); ++i) {
    double m = sum[i] / records, var = sum2[i] / records - m * m;
    double measured = 2 * m * m / var;
    EXPECT_NEAR(dof[size_t(lines[i])] / measured, 1, 0.2)
        << lines[i] * 2 << " Hz: " << dof[size_t(lines[i])] << " against " << measured << " measured";
  }
  EXPECT_EQ(dof[55], nu);   // the band's middle: the Welch figure
  EXPECT_LT(dof[49], 10);   // 98 Hz, next to the edge
  EXPECT_EQ(dof[300], nu);  // nothing there
}

// The mean of a band's ratios P/E, as the fractional-octave check takes it,
// has fewer degrees of freedom where the band holds edge lines: the narrow
// band of 100-120 Hz (11 lines at 2 Hz, 15 frames) against the variance of
// that mean over 3000 records of the tests' own generator (relative
// standard error of the measured figure sqrt(2 / 3000) = 2.6 %; the limit
// allows three of it). Measured: 150 (SciPy's welch over 3000 records of
// NumPy's own: 143); the per-line figure 153, the Welch figure for every
// line 169 (13 % high, which puts a right history at the tolerance's edge
// beyond the band's limits twice as often as its share: 7.1e-4 a side
// where 3.6e-4 was meant).
TEST(VerifyPsdStats, BandMeanWithEdgeLines) {
  specification band;
  band.freq = {100, 120};
  band.psd = {0.1, 0.1};
  const double fs = 2048;
  const long frame = 1024;
  const size_t n = 8192;
  std::vector<long> lines;
  for (long k = 50; k <= 60; ++k) lines.push_back(k);
  const std::vector<double> e = expected_lines(band, fs, frame);
  double sum = 0, sum2 = 0, nu = 0;
  long averages = 0;
  const int records = 3000;
  for (int seed = 1; seed <= records; ++seed) {
    std::vector<double> x = standin_history(band.freq, band.psd, {}, fs, n, uint64_t(seed) + 70000);
    welch_psd p = welch(x, fs, frame);
    averages = p.averages;
    nu = p.dof;
    double m = 0;
    for (long k : lines) m += p.psd[size_t(k)] / e[size_t(k)];
    m /= double(lines.size());
    sum += m;
    sum2 += m * m;
  }
  const double mean = sum / records, measured = 2 * mean * mean / (sum2 / records - mean * mean);
  const double per_line = mean_dof(line_dof(band, fs, frame, averages, nu), lines);
  std::printf("band mean of 11 lines: %.1f degrees of freedom measured, %.1f per line, %.1f Welch\n", measured,
              per_line, mean_dof(nu, lines));
  EXPECT_NEAR(per_line / measured, 1, 3 * std::sqrt(2.0 / records));
  // Equal degrees of freedom give the Welch figure.
  EXPECT_NEAR(mean_dof(std::vector<double>(100, 188.0), lines), mean_dof(188, lines), 1e-9);
}

}  // namespace
