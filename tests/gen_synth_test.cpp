// kestrune-gen's pieces in-process: the random numbers, the tones' exact
// phase, the frame choice, the time column's text, and the bin powers.
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <gtest/gtest.h>

#include "common/hermite.h"
#include "common/loglog.h"
#include "common/spec_loader.h"
#include "gen/rng.h"
#include "gen/synth.h"
#include "gen/writers.h"
#include "tests/gen_test_util.h"

namespace {

// The notch specification of notch_psd() with the example's tones.
specification notch_with_tones() {
  specification s;
  s.freq = {20, 80, 300, 320, 340, 2000};
  s.psd = {0.01, 0.04, 0.04, 0.0004, 0.04, 0.007};
  s.tone_freq = {100, 250, 500};
  s.tone_amp = {2.0, 1.5, 1.0};
  s.grms = loglog_rms(s.freq, s.psd);
  return s;
}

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
  // format_time alone, and a time_formatter that keeps its exponent from
  // one time to the next (the writers' way) over each sequence.
  time_formatter column;
  auto same = [&column](double t) {
    char a[64], b[64], c[64];
    std::string fast(a, format_time(a, t)), plain(b, format_time_plain(b, t)), kept(c, column.put(c, t));
    EXPECT_EQ(fast, plain) << "t = " << t;
    EXPECT_EQ(kept, plain) << "t = " << t << " after other times";
    return fast == plain && kept == plain;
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
  for (double t : {1e-15, 1e15, 9.9999999999995e14, 0.1, 1e-300, 5e-324, 1.7976931348623157e308, 999999999999.95,
                   1e-7, 9.99999999999995e-8, 1e12, 999999999999.9999, 0.5, 0.25, 0.125, 1.0 / 1024})
    if (!same(t)) return;
  // An exact half between two 13-digit texts (2^-20 = 9.5367431640625e-7),
  // which printf settles, near-halves, and times either side of the exact
  // path's range, taken in turns so that the kept exponent is stale.
  for (double t : {std::ldexp(1.0, -20), 1.0000000000005, 1.2345678901235, 0.00048828125, 6103515625e-14, 3.0517578125e-5, 1e-8, 1e13,
                   2e-7, 5e11, 1e-5, 3e12, 7e-3})
    if (!same(t)) return;
}

TEST(GenText, SteppedTimeColumnMatchesPrintfByteForByte) {
  // The writers' time column steps x = i 10^(12 - e) / rate from sample to
  // sample; every index of each run must give printf's text of
  // double(i) / rate. Rates whose step is inexact (20000/3, 1000/3,
  // 12345.678), exact in binary (8192, powers of two, where exact halves
  // occur), decimal (44100, 20000, 1e9) and below one sample a second
  // (1e-3); runs from the first sample, across the powers of ten of the
  // time (the exponent changes under the step), deep into a day, near 2^40
  // and across 2^53, where indices stop being doubles.
  struct run {
    double rate;
    uint64_t first, n;
  };
  std::vector<run> runs;
  for (double rate : {20000.0 / 3, 44100.0, 8192.0, 1e-3, 1e9, 20000.0, 200000.0, 1000.0 / 3, 12345.678, 1.0, 2.0,
                      0.3, 51200.0}) {
    runs.push_back({rate, 0, 40000});
    runs.push_back({rate, uint64_t(1) << 40, 40000});
    runs.push_back({rate, (uint64_t(1) << 53) - 20000, 40000});
    if (rate * 86400 > 40000) runs.push_back({rate, uint64_t(rate * 86400) - 40000, 40000});
    // Across each power of ten of the time the run can reach.
    for (double t = 1e-6; t < 1e12; t *= 10) {
      const double at = t * rate;
      if (at < 2e4 || at > 1e15) continue;
      runs.push_back({rate, uint64_t(at) - 20000, 40000});
    }
  }
  size_t checked = 0;
  for (const run& r : runs) {
    time_column column(r.rate);
    for (uint64_t i = r.first; i < r.first + r.n; ++i) {
      char a[64], b[64];
      const std::string stepped(a, column.put(a, i)), plain(b, format_time_plain(b, double(i) / r.rate));
      ASSERT_EQ(stepped, plain) << "rate " << r.rate << ", index " << i;
      ++checked;
    }
  }
  // A column that jumps between indices, as a block's may not: each jump
  // starts the step afresh.
  xoshiro256ss g(22);
  time_column jumping(20000.0 / 3);
  for (int k = 0; k < 200000; ++k) {
    const uint64_t i = k % 7 == 0 ? g.next() % (uint64_t(1) << 45) : uint64_t(k) * 977;
    char a[64], b[64];
    ASSERT_EQ(std::string(a, jumping.put(a, i)), std::string(b, format_time_plain(b, double(i) / (20000.0 / 3))))
        << "index " << i;
  }
  EXPECT_GT(checked, size_t(3000000));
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

// The window: power-complementary at 50 % overlap, zero with its first two
// derivatives at the frame's ends, and its derivatives those of its values
// (central differences over 1e-4 of a half frame: their own error, h^2 / 6
// of the next derivative, is under 1e-7 of the scaled values).
// A measured PSD turned into a specification has thousands of breakpoints
// (an analyser's 6400 lines); the generator takes the area of each of up
// to 2^19 bins. Each area must cost the pieces it overlaps, not a pass
// over all of them: 2^18 bins of a 20000-breakpoint specification took
// seconds of CPU (a minute for a whole run), now milliseconds. 2 s is far
// above what a binary search needs even in a sanitized Debug build. The
// areas stay what the pass over every piece gives, to the bit (a step
// included: two breakpoints at one frequency).
TEST(GenSynth, BinAreasCostOnlyTheirOwnPieces) {
  std::vector<double> f, p;
  for (int i = 0; i < 20000; ++i) {
    f.push_back(20 * std::pow(100.0, i / 19999.0));
    p.push_back(0.01 * (1.5 + std::sin(i / 7.0)));
  }
  f[10001] = f[10000];  // a step
  auto every_piece = [&](double lo, double hi) {
    double area = 0;
    for (size_t j = 0; j + 1 < f.size(); ++j) {
      double f1 = f[j], f2 = f[j + 1];
      double a = std::max(lo, f1), b = std::min(hi, f2);
      if (!(f2 > f1) || !(b > a)) continue;
      double sl = std::log(p[j + 1] / p[j]) / std::log(f2 / f1);
      double pa = p[j] * std::exp(sl * std::log(a / f1));
      double lr = std::log(b / a);
      double e = (sl + 1) * lr;
      area += std::fabs(e) < 1e-9 ? pa * a * lr * (1 + e / 2) : pa * a * std::expm1(e) / (sl + 1);
    }
    return area;
  };
  const size_t bins = size_t(1) << 18;
  const double df = 2100.0 / double(bins);
  double sum = 0;
  const std::clock_t start = std::clock();
  for (size_t k = 1; k < bins; ++k) sum += loglog_area(f, p, (double(k) - 0.5) * df, (double(k) + 0.5) * df);
  const double cpu = double(std::clock() - start) / CLOCKS_PER_SEC;
  std::printf("2^18 bin areas of 20000 breakpoints: %.3f s CPU\n", cpu);
  EXPECT_LT(cpu, 2.0);
  EXPECT_NEAR(sum, loglog_area(f, p, 0, 3000), 1e-9 * sum);
  for (size_t k = 1; k < bins; k += 997) {
    const double lo = (double(k) - 0.5) * df, hi = (double(k) + 0.5) * df;
    ASSERT_EQ(loglog_area(f, p, lo, hi), every_piece(lo, hi)) << k;
  }
  const double edges[][2] = {{0, 1e9}, {f[10000] - 1e-9, f[10000] + 1e-9}, {f[10000], f[10002]}, {5, 20}, {2000, 3000},
                             {f[5], f[5]}, {100, 50}, {-1, 25}};
  for (const auto& e : edges) ASSERT_EQ(loglog_area(f, p, e[0], e[1]), every_piece(e[0], e[1])) << e[0] << " " << e[1];
}

TEST(GenWindow, PowerComplementaryAndSmoothToTheSecondDerivative) {
  for (size_t frame : {size_t(64), size_t(4096), size_t(1) << 20}) {
    const double hop = double(frame / 2);
    for (double t : {0.0, double(frame)}) {
      window_value w = frame_window(t, frame);
      EXPECT_EQ(w.w, 0.0);
      EXPECT_EQ(w.dw, 0.0);
      EXPECT_EQ(w.d2w, 0.0);
    }
    EXPECT_EQ(frame_window(hop, frame).w, 1.0);
    xoshiro256ss g(frame);
    for (int i = 0; i < 2000; ++i) {
      double t = hop * g.uniform();
      double a = frame_window(t, frame).w, b = frame_window(t + hop, frame).w;
      EXPECT_NEAR(a * a + b * b, 1, 1e-15) << frame << " at " << t;
      // Derivatives per sample, in units of the frame: scaled to hop so that
      // one tolerance serves every frame length.
      double u = double(frame) * g.uniform(), h = 1e-4 * hop;
      if (u < h || u > double(frame) - h) continue;
      window_value w = frame_window(u, frame), lo = frame_window(u - h, frame), hi = frame_window(u + h, frame);
      EXPECT_NEAR((hi.w - lo.w) / (2 * h) * hop, w.dw * hop, 1e-6) << frame << " at " << u;
      EXPECT_NEAR((hi.dw - lo.dw) / (2 * h) * hop * hop, w.d2w * hop * hop, 1e-6) << frame << " at " << u;
    }
  }
  for (window_value (*p)(double) : {smootherstep, fade}) {
    window_value p0 = p(0), p1 = p(1);
    EXPECT_EQ(p0.w, 0.0);
    EXPECT_EQ(p0.dw, 0.0);
    EXPECT_EQ(p0.d2w, 0.0);
    EXPECT_EQ(p1.w, 1.0);
    EXPECT_EQ(p1.dw, 0.0);
    EXPECT_EQ(p1.d2w, 0.0);
    for (double x = 0.05; x < 1; x += 0.1) {
      const double h = 1e-5;
      EXPECT_NEAR((p(x + h).w - p(x - h).w) / (2 * h), p(x).dw, 1e-8) << x;
      EXPECT_NEAR((p(x + h).dw - p(x - h).dw) / (2 * h), p(x).d2w, 1e-7) << x;
    }
  }
}

// 300 s at 20 kHz with the default frame: the trapezoid integral of the
// acceleration (in double, from 0) against the velocity, and its trapezoid
// integral against the displacement, once the constants of integration are
// fitted (an offset of the velocity, an offset and a slope of the
// displacement). What is left is the trapezoid rule's own error, predicted
// by trapezoid_prediction(): its rms from the PSD must match (the error is
// a Gaussian process some kHz wide, so over 300 s its rms scatters by well
// under 1 %; 10 % allowed), and at every sample it stays within 6.5 of its
// rms plus the tones' peaks (a Gaussian process of about 10^6 independent
// samples here passes 6.5 sigma with probability about 10^-4). A history
// whose integrals wander (a floor of power below the band, as an
// overlap-add of independently integrated frames leaves, or the sampled
// frames' residual sums of short frames) is off by a fifth of the
// velocity's rms, or by more than the displacement's rms.
//
// The cases: a notch specification with tones (the one long inverse FFT
// of the comparison meets 1 % of the rms here, and so must this), and a
// band of 1000 to 4000 Hz, for which the specification alone would ask
// for 1024-sample frames (its trapezoid error is some % of the rms there,
// the rule's gain near the top of the band).
struct integral_case {
  const char* name;
  specification spec;
  bool one_percent;  // the rms of the errors within 1 % of the quantities'
  double clip = 0, kurtosis = 0;  // the random part's amplitude law
  double seconds = 300;
  // The errors' peaks against the rms the rule predicts: 6.5 for a
  // Gaussian (a peak over some 10^7 samples) or a clipped one; a heavier
  // tail for a kurtosis of 7 (the Hermite model's value at the same
  // probability, 6.5 + h (6.5^3 - 19.5) with h = 0.051).
  double peak_factor = 6.5;
};

specification high_band() {
  specification s;
  s.freq = {1000, 4000};
  s.psd = {0.01, 0.01};
  s.grms = loglog_rms(s.freq, s.psd);
  return s;
}

void check_integrals(const integral_case& c) {
  SCOPED_TRACE(c.name);
  gen_setup s;
  s.spec = c.spec;
  s.rate = 20000;
  s.samples = uint64_t(c.seconds * 20000);
  s.clip = c.clip;
  s.kurtosis = c.kurtosis;
  s.frame = default_frame(s.rate, s.spec);
  const trapezoid_error want = trapezoid_prediction(s.spec, s.rate, s.integ_scale);
  const double dt = 1 / s.rate;
  // Pass 1 fits the constants, pass 2 (the same history again) measures.
  double fit_v = 0, fit_d0 = 0, fit_d1 = 0;
  double sum_ev = 0, sum_ed = 0, sum_ned = 0, sum_n = 0, sum_nn = 0, sum_vv = 0, sum_dd = 0, sum_d = 0;
  double ev_sq = 0, ed_sq = 0, ev_max = 0, ed_max = 0;
  for (int pass = 0; pass < 2; ++pass) {
    history_synth syn(s);
    double vi = 0, di = 0, a_prev = 0, vi_prev = 0;
    uint64_t i = 0;
    for (size_t m; (m = syn.next()) > 0;) {
      const double *a = syn.block(q_accel), *v = syn.block(q_vel), *d = syn.block(q_disp);
      for (size_t j = 0; j < m; ++j, ++i) {
        double ai = a[j] * s.integ_scale;
        if (i > 0) {
          vi += dt / 2 * (ai + a_prev);
          di += dt / 2 * (vi + vi_prev);
        }
        a_prev = ai, vi_prev = vi;
        double ev = vi - v[j], ed = di - d[j], n = double(i);
        if (pass == 0) {
          sum_ev += ev, sum_ed += ed, sum_ned += n * ed, sum_n += n, sum_nn += n * n;
          sum_vv += v[j] * v[j], sum_dd += d[j] * d[j], sum_d += d[j];
        } else {
          ev -= fit_v;
          ed -= fit_d0 + fit_d1 * n;
          ev_sq += ev * ev, ed_sq += ed * ed;
          ev_max = std::max(ev_max, std::fabs(ev));
          ed_max = std::max(ed_max, std::fabs(ed));
        }
      }
    }
    ASSERT_EQ(i, s.samples);
    if (pass == 0) {
      const double N = double(i);
      fit_v = sum_ev / N;
      fit_d1 = (N * sum_ned - sum_n * sum_ed) / (N * sum_nn - sum_n * sum_n);
      fit_d0 = (sum_ed - fit_d1 * sum_n) / N;
    }
  }
  const double N = double(s.samples);
  const double v_rms = std::sqrt(sum_vv / N), d_rms = std::sqrt(sum_dd / N - (sum_d / N) * (sum_d / N));
  const double ev_rms = std::sqrt(ev_sq / N), ed_rms = std::sqrt(ed_sq / N);
  // The tones' errors are sinusoids: their share of the rms is peak / sqrt 2
  // each, bounded by the sum of the peaks over sqrt 2.
  const double ev_want = std::hypot(want.vel_rms, want.vel_tones / std::sqrt(2.0));
  const double ed_want = std::hypot(want.disp_rms, want.disp_tones / std::sqrt(2.0));
  std::printf("velocity: rms %.4g, error rms %.4g (predicted %.4g), peak %.4g\n", v_rms, ev_rms, ev_want, ev_max);
  std::printf("displacement: rms %.4g, error rms %.4g (predicted %.4g), peak %.4g\n", d_rms, ed_rms, ed_want,
              ed_max);
  EXPECT_LT(ev_rms, 1.1 * ev_want);
  EXPECT_LT(ed_rms, 1.1 * ed_want);
  EXPECT_GT(ev_rms, 0.8 * want.vel_rms);
  EXPECT_LT(ev_max, c.peak_factor * want.vel_rms + want.vel_tones);
  EXPECT_LT(ed_max, c.peak_factor * want.disp_rms + want.disp_tones);
  // A small fraction of the rms (1 % of it is what one long inverse FFT
  // meets on the notch).
  if (c.one_percent) {
    EXPECT_LT(ev_rms, 0.01 * v_rms);
    EXPECT_LT(ed_rms, 0.01 * d_rms);
  }
}

TEST(GenIntegrals, AccelerationIntegratesToTheVelocityAndDisplacement) {
  const integral_case cases[] = {
      {"notch with tones", notch_with_tones(), true},
      {"1000 to 4000 Hz", high_band(), false},
      // Clipping and kurtosis change only the lines' phases: the rule holds
      // as for the Gaussian history.
      {"notch with tones, clipped at 3 sigma", notch_with_tones(), true, 3, 0, 30},
      {"notch with tones, kurtosis 7", notch_with_tones(), true, 0, 7, 30, 6.5 + 0.051 * (6.5 * 6.5 * 6.5 - 19.5)},
  };
  for (const integral_case& c : cases) check_integrals(c);
}

// The amplitude laws in-process, on 20 s of the GEVS PSD at 20480
// samples/s (32768-sample frames): a clip at 3 or 2.5 sigma holds at every
// sample of the random part; a kurtosis of 5 or 10 is met by the record as
// a whole (the spread of one-second blocks of kestrune-gen's histories is
// 0.2 at 5 and 1.0 at 10 (GenAmplitude's analysis), so the record's
// kurtosis scatters by 0.05 and 0.22: limits of 0.25 and 1.0 are some
// four and a half of those, with room for the controller's first seconds);
// both keep the rms (the magnitudes are the Gaussian's); the same seed
// gives the same history, and a longer history starts with the shorter
// one (the shaping looks only backwards).
void check_laws(const std::vector<std::array<double, 3>>& cases) {
  specification gevs;
  gevs.freq = {20, 50, 800, 2000};
  gevs.psd = {0.026, 0.026 * std::pow(2.5, 6 / (10 * std::log10(2.0))), 0.16, 0.16 * std::pow(2.5, -6 / (10 * std::log10(2.0)))};
  gevs.grms = loglog_rms(gevs.freq, gevs.psd);
  for (const std::array<double, 3>& law : cases) {
    struct {
      double clip, kurtosis, kurtosis_tolerance;
    } c{law[0], law[1], law[2]};
    SCOPED_TRACE(testing::Message() << "clip " << c.clip << ", kurtosis " << c.kurtosis);
    gen_setup s;
    s.spec = gevs;
    s.rate = 20480;
    s.seed = 11;
    s.clip = c.clip;
    s.kurtosis = c.kurtosis;
    s.frame = default_frame(s.rate, s.spec);
    auto run = [&](double seconds) {
      s.samples = uint64_t(seconds * s.rate);
      history_synth syn(s);
      std::vector<double> r;
      for (size_t m; (m = syn.next()) > 0;) r.insert(r.end(), syn.random(), syn.random() + m);
      if (c.clip > 0) {
        EXPECT_EQ(syn.shaping().missed, 0u);
      }
      return r;
    };
    const std::vector<double> r = run(20);
    double s2 = 0, s4 = 0, peak = 0;
    for (double x : r) {
      s2 += x * x;
      s4 += x * x * x * x;
      peak = std::max(peak, std::fabs(x));
    }
    const double rms = std::sqrt(s2 / double(r.size())), kurtosis = s4 * double(r.size()) / (s2 * s2);
    std::printf("rms %.5g (specified %.5g), peak %.5g, kurtosis %.4f\n", rms, gevs.grms, peak, kurtosis);
    EXPECT_NEAR(rms / gevs.grms, 1, 0.02);
    if (c.clip > 0) {
      EXPECT_LE(peak, c.clip * gevs.grms * (1 + 1e-12));
      EXPECT_GT(peak, 0.99 * c.clip * gevs.grms);  // the limit is reached, not undershot
    } else {
      EXPECT_NEAR(kurtosis, c.kurtosis, c.kurtosis_tolerance);
    }
    const std::vector<double> again = run(20), shorter = run(8);
    EXPECT_TRUE(again == r);
    ASSERT_EQ(shorter.size(), size_t(8 * 20480));
    EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), r.begin()));
  }
}

TEST(GenShaping, ClipHoldsAndHistoriesDependOnlyOnTheSeed) { check_laws({{3, 0, 0}, {2.5, 0, 0}}); }
// Label statistical (with the GenAmplitude analyses): 20 s of rank
// remapping is slow under the sanitizers.
TEST(GenShapingKurtosis, MetAndHistoriesDependOnlyOnTheSeed) { check_laws({{0, 5, 0.25}, {0, 10, 1.0}}); }

// The Hermite model's kurtosis, against moments summed by Gauss-Hermite
// quadrature of the model itself, and its inverse.
TEST(GenShaping, HermiteModelKurtosisAndItsInverse) {
  EXPECT_EQ(hermite_kurtosis(0), 3);
  EXPECT_NEAR(hermite_kurtosis(1.0 / 3), 10395.0 / 225, 1e-9);  // x = u^3 / 3
  // E x^2 and E x^4 of x = u + h (u^3 - 3u) by the trapezoid rule on a fine
  // grid of the normal density (exact to rounding for polynomials).
  for (double h : {0.02, 0.05, 0.1, 0.2}) {
    double m2 = 0, m4 = 0;
    for (double u = -12; u <= 12; u += 1e-3) {
      const double p = std::exp(-u * u / 2) / std::sqrt(2 * M_PI) * 1e-3, x = hermite_value(u, h);
      m2 += p * x * x;
      m4 += p * x * x * x * x;
    }
    EXPECT_NEAR(hermite_kurtosis(h), m4 / (m2 * m2), 1e-6) << h;
  }
  for (double k : {3.5, 5.0, 7.0, 10.0, 40.0}) EXPECT_NEAR(hermite_kurtosis(hermite_h(k)), k, 1e-9) << k;
}

// The default frame never below min_default_frame, whatever the
// specification asks for.
TEST(GenFrame, DefaultFrameIsLongEnoughForTheIntegrals) {
  EXPECT_EQ(default_frame(20000, high_band()), min_default_frame);
  EXPECT_EQ(frame_for(20000, needed_resolution(high_band()), max_default_frame), 1024u);
}

// A tone of 1234.567 Hz 8 hours into a history at 20 kHz: sample
// 576000000 is 28800 s in, 35555529.6 cycles, so its phase is 0.6 of a
// cycle (the double nearest 1234.567 is within 1.2e-13 Hz of it: 3.3e-9
// cycles after 8 hours). Its acceleration and velocity give the phase back
// to within 0.01 degree. And through the synthesis itself, the tone's
// samples (the whole less the random part) at their exact phase.
TEST(GenTones, ExactFrequencyEightHoursIn) {
  // From the file: the loader gives the frequency as written, in double.
  scratch_dir dir;
  dir.write("psd.txt", "20 0.01\n2000 0.01\n");
  dir.write("sine.txt", "1234.567 1\n");
  loaded_specification loaded = load_specification(dir / "psd.txt", dir / "sine.txt");
  ASSERT_TRUE(loaded) << loaded.error.message();
  ASSERT_EQ(loaded.spec->tone_freq.size(), 1u);
  EXPECT_EQ(loaded.spec->tone_freq[0], 1234.567);
  const std::vector<double> f = loaded.spec->tone_freq, amp_a = {1.0}, amp_v = {1.0}, amp_d = {1.0};
  const uint64_t at = uint64_t(8) * 3600 * 20000;
  double a = 0, v = 0, d = 0;
  add_tones(f, amp_a, amp_v, amp_d, 20000, at, 1, &a, &v, &d);
  // a = sin(phase), v = -cos(phase).
  double phase = std::atan2(a, -v) * 180 / M_PI;
  if (phase < 0) phase += 360;
  std::printf("phase 8 h in: %.9f degrees, exact 216\n", phase);
  EXPECT_NEAR(phase, 0.6 * 360, 0.01);
  EXPECT_DOUBLE_EQ(d, -a);
  // Through history_synth: the first 20000 samples, each at the phase
  // frac(n f / rate) computed here in long double.
  gen_setup s;
  s.spec = notch_with_tones();
  s.spec.tone_freq = {1234.567};
  s.spec.tone_amp = {1.0};
  s.rate = 20000;
  s.samples = 20000;
  s.frame = 4096;
  history_synth syn(s);
  double worst = 0;
  for (size_t m; (m = syn.next()) > 0;)
    for (size_t j = 0; j < m; ++j) {
      long double cycles = (long double)(syn.block_start() + j) * 1234.567L / 20000.0L;
      double want = std::sin(double(2 * M_PIl * (cycles - std::floor(cycles))));
      worst = std::max(worst, std::fabs(syn.block(q_accel)[j] - syn.random()[j] - want));
    }
  EXPECT_LT(worst, 1e-9);
}

}  // namespace
