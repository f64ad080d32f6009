// kestrune-gen's pieces in-process: the random numbers, the tones' exact
// phase, the frame choice, the time column's text, and the bin powers.
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>

#include "common/loglog.h"
#include "gen/rng.h"
#include "gen/synth.h"
#include "gen/writers.h"

namespace {

// The generator's first outputs for seed 1, fixed: a change here changes
// every history made with any seed.
TEST(GenRandom, FirstDrawsOfSeedOneArePinned) {
  xoshiro256ss g(1);
  const uint64_t want[] = {0xb3f2af6d0fc710c5ULL, 0x853b559647364ceaULL, 0x92f89756082a4514ULL, 0x642e1c7bc266a3a7ULL};
  for (uint64_t w : want) EXPECT_EQ(g.next(), w);
  xoshiro256ss h(1);
  gaussian_pair z = draw_gaussian_pair(h);
  char text[64];
  std::snprintf(text, sizeof text, "%.17g %.17g", z.a, z.b);
  EXPECT_STREQ(text, "-0.83274143446567062 -0.10752148995724745");
}

TEST(GenRandom, GaussianMoments) {
  // n = 2e6 standard normal draws: the mean scatters by 1/sqrt(n) = 7e-4,
  // the variance by sqrt(2/n) = 1e-3, the fourth moment (3) by sqrt(96/n)
  // = 7e-3; each is allowed five of those.
  xoshiro256ss g(12345);
  const int pairs = 1000000;
  double s1 = 0, s2 = 0, s4 = 0, peak = 0;
  for (int i = 0; i < pairs; ++i) {
    gaussian_pair z = draw_gaussian_pair(g);
    for (double x : {z.a, z.b}) {
      s1 += x;
      s2 += x * x;
      s4 += x * x * x * x;
      peak = std::max(peak, std::fabs(x));
    }
  }
  double n = 2.0 * pairs;
  EXPECT_NEAR(s1 / n, 0, 5 / std::sqrt(n));
  EXPECT_NEAR(s2 / n, 1, 5 * std::sqrt(2 / n));
  EXPECT_NEAR(s4 / n, 3, 5 * std::sqrt(96 / n));
  EXPECT_LT(peak, gaussian_bound);
}

TEST(GenTones, CycleFractionIsExactForAnyIndex) {
  // r = k / 2^m is exact in binary, so frac(n r) = (n k mod 2^m) / 2^m exactly.
  struct dyadic {
    uint64_t k;
    int m;
  } rs[] = {{251, 10}, {1, 2}, {12345677, 26}, {3, 60}};
  const uint64_t ns[] = {0, 1, 999, 17280000000ULL /* 24 h at 200 kHz */, (1ULL << 52) - 3, ~0ULL};
  for (dyadic r : rs)
    for (uint64_t n : ns) {
      double rr = std::ldexp(double(r.k), -r.m);
      __extension__ typedef unsigned __int128 u128;
      u128 p = u128(n) * r.k;
      double want = std::ldexp(double(uint64_t(p & ((u128(1) << r.m) - 1))), -r.m);
      EXPECT_EQ(cycle_fraction(n, rr), want) << r.k << "/2^" << r.m << " at " << n;
    }
  // Any r: one step further is r further round the circle, to a few ulp,
  // even 2^40 samples in.
  for (double r : {4900.0 / 20000, 0.1, 1.0 / 3, 1e-7})
    for (uint64_t n : {uint64_t(0), uint64_t(1) << 40, uint64_t(17280000000ULL)}) {
      double step = cycle_fraction(n + 1, r) - cycle_fraction(n, r);
      step -= std::floor(step);
      EXPECT_NEAR(step, r, 1e-15) << r << " at " << n;
    }
}

TEST(GenFrame, ChosenFromTheNarrowestIntervalAndTheLowestBreakpoint) {
  specification example;
  example.freq = {20, 80, 350, 2000};
  example.psd = {0.01, 0.04, 0.04, 0.007};
  EXPECT_DOUBLE_EQ(needed_resolution(example), 20.0 / 32);
  EXPECT_EQ(frame_for(20000, needed_resolution(example), max_default_frame), 32768u);
  specification peak;
  peak.freq = {10, 100, 101, 103, 104, 10000};
  peak.psd = {0.01, 0.01, 10, 10, 0.01, 0.01};
  EXPECT_DOUBLE_EQ(needed_resolution(peak), 1.0 / 8);
  EXPECT_EQ(frame_for(20000, 0.125, max_default_frame), 262144u);
  // A step (two breakpoints at one frequency) is no interval.
  specification step;
  step.freq = {100, 200, 200, 400};
  step.psd = {1, 1, 2, 2};
  EXPECT_DOUBLE_EQ(needed_resolution(step), 100.0 / 32);
  EXPECT_EQ(frame_for(1000, 1000, max_frame), min_frame);
  EXPECT_EQ(frame_for(20000, 20000.0 / (1 << 24), max_frame), size_t(1) << 24);
  EXPECT_EQ(frame_for(20000, 20000.0 / (1 << 24) / 2, max_frame), 0u);
}

TEST(GenText, TimeColumnStaysUniformForADayAt200kHz) {
  EXPECT_EQ([] { char b[40]; return std::string(b, format_time(b, 0)); }(), "0.000000000000e+000");
  EXPECT_EQ([] { char b[40]; return std::string(b, format_time(b, 5e-5)); }(), "5.000000000000e-005");
  EXPECT_EQ([] { char b[40]; return std::string(b, format_time(b, 86399.999995)); }(), "8.639999999500e+004");
  EXPECT_EQ([] { char b[40]; return std::string(b, format_time(b, 1e300)); }(), "1.000000000000e+300");
  // The last samples of 24 hours at 200 kHz, read back: strictly increasing,
  // every step 5 us to within the 1e-8 s the text holds there.
  const double rate = 200000;
  const uint64_t last = 17280000000ULL;
  double before = -1;
  for (uint64_t i = last - 100000; i < last; ++i) {
    char b[40];
    *format_time(b, double(i) / rate) = 0;
    double t = std::strtod(b, nullptr);
    if (before >= 0) {
      ASSERT_GT(t, before) << b;
      ASSERT_NEAR(t - before, 5e-6, 1.01e-8) << b;
    }
    before = t;
  }
}

TEST(GenText, FastTimeTextMatchesPrintfByteForByte) {
  // Sample times of every rate a user might choose, at the start of a record
  // and deep into a day, and seeded random doubles over the whole range the
  // fast path takes, against printf's own digits.
  auto same = [](double t) {
    char a[64], b[64];
    std::string fast(a, format_time(a, t)), plain(b, format_time_plain(b, t));
    EXPECT_EQ(fast, plain) << "t = " << t;
    return fast == plain;
  };
  for (double rate : {20000.0, 200000.0, 44100.0, 51200.0, 1000.0 / 3, 12345.678})
    for (uint64_t start : {uint64_t(0), uint64_t(rate * 86400) - 200000})
      for (uint64_t i = start; i < start + 200000; ++i)
        if (!same(double(i) / rate)) return;
  xoshiro256ss g(2024);
  for (int i = 0; i < 1000000; ++i) {
    double t = std::ldexp(1.0 + g.uniform(), int(g.next() % 100) - 50);
    if (!same(t)) return;
  }
  for (double t : {1e-15, 1e15, 9.9999999999995e14, 0.1, 1e-300, 5e-324, 1.7976931348623157e308, 999999999999.95})
    if (!same(t)) return;
}

TEST(GenSynth, BinPowersAddUpToTheSpecificationAndNarrowPeaksKeepTheirs) {
  // The lines' powers are the exact integrals over their widths, so they add
  // up to the specification's area, however narrow a piece is; checked
  // through the ensemble variance the synthesis is built on.
  gen_setup s;
  s.spec.freq = {10, 100, 101, 103, 104, 10000};
  s.spec.psd = {0.01, 0.01, 10, 10, 0.01, 0.01};
  s.rate = 20000;
  s.frame = 4096;  // lines every 4.9 Hz: the 2 Hz plateau lies inside one line
  double df = s.rate / double(s.frame), total = 0, peak = 0, total_sq = 0;
  for (size_t k = 1; k < s.frame / 2; ++k) {
    double a = loglog_area(s.spec.freq, s.spec.psd, (double(k) - 0.5) * df, (double(k) + 0.5) * df);
    total += a;
    total_sq += a * a / df;
    if (std::fabs(double(k) * df - 102) < df / 2) peak = a;
  }
  // The band reaches the Nyquist frequency, whose bin stays empty: its half
  // bin is the only power left out.
  double spec_area = loglog_area(s.spec.freq, s.spec.psd, 10, 10000);
  double nyquist_half = loglog_area(s.spec.freq, s.spec.psd, 10000 - df / 2, 10000);
  EXPECT_NEAR(total + nyquist_half, spec_area, 1e-12 * spec_area);
  EXPECT_GT(peak, loglog_area(s.spec.freq, s.spec.psd, 101, 103));
  // And the history itself: 200 s of it. The variance of a Gaussian process
  // estimated over T scatters by sqrt(1 / (B T)), B the effective bandwidth
  // (sum of powers)^2 / (sum of power^2 / df), here about 140 Hz because the
  // peak's line dominates: 0.6 %, allowed five times that. Losing the peak
  // would take 19 %.
  const double bandwidth = total * total / total_sq;
  s.samples = 4000000;
  history_synth syn(s);
  double sq = 0;
  uint64_t n = 0;
  for (size_t m; (m = syn.next()) > 0; n += m)
    for (size_t j = 0; j < m; ++j) sq += syn.random()[j] * syn.random()[j];
  EXPECT_EQ(n, s.samples);
  EXPECT_NEAR(sq / double(n) / spec_area, 1, 5 * std::sqrt(1.0 / (bandwidth * 200)));
}

}  // namespace
