// Segment synthesis: generator, Gaussian table and noise, the two FFTs,
// spectrum shaping, scaling and tones.
#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

#include "driver/state.h"
#include "platform/console.h"
#include "platform/format.h"
#include "synth/synth.h"
#include "tests/test_util.h"

namespace {

// A fresh state with an FFT frame of length m and bin spacing df.
void frame(int m, float df = 1) {
  reset_state();
  st.m = st.ns = st.np = m;
  st.nstages = 0;
  while ((1 << st.nstages) < m) ++st.nstages;
  st.df = df;
}

TEST(Rand15, FirstResultsAndTheSequenceAcrossSegments) {
  reset_state();
  const int first[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358};
  for (int v : first) EXPECT_EQ(rand15(), v);

  // white() draws 2 np values per call, and the next call goes on from there.
  in_scratch here;
  reset_state();
  std::vector<int> seq;
  for (int i = 0; i < 17; ++i) seq.push_back(rand15());
  frame(8);
  console_capture quiet;
  white();
  EXPECT_EQ(rand15(), seq[16]);  // the (2 np + 1)-th value
}

TEST(Gauss, TableEndsAndSums) {
  in_scratch here;
  reset_state();
  gauss();
  if (st.gauss_file) std::fclose(st.gauss_file);
  EXPECT_EQ(st.gauss_x[1], 0.01f);
  EXPECT_EQ(st.gauss_x[600], 6.0f);
  EXPECT_NEAR(st.gauss_p[1], 0.0079867, 5e-7);
  EXPECT_NEAR(st.gauss_p[100], 0.68317, 5e-6);
  EXPECT_NEAR(st.gauss_p[196], 0.95, 1e-3);  // the rectangle sum lies just above erf
  for (int k = 1; k <= 300; ++k) ASSERT_LT(st.gauss_p[k], st.gauss_p[k + 1]) << k;
  // The float accumulator: somewhere in the upper table an entry does not rise.
  bool falls = false;
  for (int k = 400; k < 600; ++k) falls = falls || st.gauss_p[k + 1] <= st.gauss_p[k];
  EXPECT_TRUE(falls);
}

TEST(White, SampleFromItsDraws) {
  in_scratch here;
  reset_state();
  gauss();
  std::fclose(st.gauss_file);
  // The first-match rule, as the table gives it, for a draw of 32767 (u = 1).
  float top = 0;
  for (int k = 1; k <= 599; ++k)
    if (1.0f >= st.gauss_p[k] && 1.0f <= st.gauss_p[k + 1]) {
      top = st.gauss_x[k];
      break;
    }
  const struct {
    int mag, sign;
    float expected;
  } cases[] = {
      {261, 20000, 0.0f},   {262, 20000, 0.01f}, {262, 16384, 0.01f}, {262, 16383, -0.01f},
      {0, 0, -0.0f},        {32767, 30000, top}, {41, 18467, 0.0f},   {6334, 26500, 0.24f},
      {19169, 15724, -0.81f}, {11478, 29358, 0.45f},
  };
  for (const auto& c : cases) EXPECT_EQ(noise_sample(c.mag, c.sign), c.expected) << c.mag << "/" << c.sign;
}

TEST(White, NormalisesTheFirstSamples) {
  in_scratch here;
  frame(4);
  console_capture cap;
  white();
  EXPECT_EQ(cap.text(), "\n white 1 np= 4\n gauss \n white 2  np= 4");
  // Before normalisation: 0, 0.24, -0.81, 0.45 from the fresh generator.
  const float x[] = {0, 0.24f, -0.81f, 0.45f};
  float sum = 0, sumsq = 0;
  for (float v : x) {
    sum = float(double(sum) + v);
    sumsq = float(double(sumsq) + double(v) * v);
  }
  const float mean = float(double(sum) / 4), msq = float(double(sumsq) / 4);
  const float sigma = float(std::sqrt(std::fabs(double(msq) - double(mean) * mean)));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(st.noise[i], float((double(x[i]) - mean) * (1.0 / sigma))) << i;
}

TEST(White, FullLengthHasZeroMeanAndUnitDeviation) {
  in_scratch here;
  frame(65536);
  st.ns = 70000;  // np is capped at 65536
  console_capture cap;
  white();
  EXPECT_EQ(st.np, 65536);
  EXPECT_EQ(cap.text().substr(0, 20), "\n white 1 np= 65536\n");
  double sum = 0, sumsq = 0;
  for (int i = 0; i < 65536; ++i) {
    sum += st.noise[i];
    sumsq += double(st.noise[i]) * st.noise[i];
  }
  EXPECT_NEAR(sum / 65536, 0.0, 1e-5);
  EXPECT_NEAR(std::sqrt(sumsq / 65536), 1.0, 1e-4);
  EXPECT_TRUE(here.dir().exists("gauss.out"));
  EXPECT_EQ(here.dir().read("gauss.out"), "");
  EXPECT_EQ(st.gauss_file, nullptr);
}

TEST(White, TwoSamplesOrFewerDoNothingButTheFirstLine) {
  in_scratch here;
  frame(2);
  st.noise[0] = 7;
  console_capture cap;
  white();
  EXPECT_EQ(cap.text(), "\n white 1 np= 2");
  EXPECT_EQ(st.noise[0], 7.0f);
  EXPECT_FALSE(here.dir().exists("gauss.out"));
}

TEST(White, AllSamplesEqualAreLeftMeanRemoved) {
  // No finite 1/sigma: equal samples are only made zero-mean. From this
  // generator state (the first one counting up from 1) the next three
  // magnitude draws are at most 261 (magnitude 0), which a frame of three
  // samples meets.
  constexpr uint32_t three_zero_draws = 260915;
  rand15_state = three_zero_draws;
  for (int i = 0; i < 3; ++i) {
    ASSERT_LE(rand15(), 261) << "magnitude draw " << i;
    rand15();
  }
  in_scratch here;
  frame(3);
  console_capture quiet;
  rand15_state = three_zero_draws;
  white();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(std::fabs(st.noise[i]), 0.0f);
}

// A plain double-precision DFT, sign -1 and scaled by 1/m, for comparison.
std::vector<std::complex<double>> dft(const std::vector<double>& x) {
  const size_t m = x.size();
  std::vector<std::complex<double>> X(m);
  for (size_t k = 0; k < m; ++k) {
    std::complex<double> s = 0;
    for (size_t n = 0; n < m; ++n) s += x[n] * std::polar(1.0, -2 * M_PI * double(k * n % m) / double(m));
    X[k] = s / double(m);
  }
  return X;
}

void run_fft(const std::vector<double>& x) {
  frame(int(x.size()), 0.5f);
  for (int i = 0; i < 65536; ++i) st.cdata[i] = {9, 9};  // stale content
  for (size_t i = 0; i < x.size(); ++i) st.noise[i] = float(x[i]);
  console_capture quiet;
  fft();
}

TEST(Fft, SmallCases) {
  run_fft({3, 1});
  EXPECT_EQ(st.cdata[0].re, 2.0f);
  EXPECT_EQ(st.cdata[1].re, 1.0f);
  EXPECT_EQ(st.cdata[0].im, 0.0f);

  std::vector<double> impulse(16, 0.0);
  impulse[0] = 1;
  run_fft(impulse);
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(st.cdata[k].re, 1.0f / 16) << k;
    EXPECT_EQ(st.cdata[k].im, 0.0f) << k;
  }

  run_fft(std::vector<double>(16, 1.0));
  EXPECT_EQ(st.cdata[0].re, 1.0f);
  for (int k = 1; k < 16; ++k) {
    EXPECT_NEAR(st.cdata[k].re, 0, 1e-7) << k;
    EXPECT_NEAR(st.cdata[k].im, 0, 1e-7) << k;
  }
  for (int i = 16; i < 65536; ++i) ASSERT_TRUE(st.cdata[i].re == 0 && st.cdata[i].im == 0) << i;
  EXPECT_EQ(st.ig, 16);
  EXPECT_EQ(st.fbin[0], 0.0f);
  EXPECT_EQ(st.fbin[15], 7.5f);
}

TEST(Fft, BitReversedOrder) {
  frame(8);
  for (int i = 0; i < 8; ++i) st.cdata[i] = {float(i), 5};
  console_capture cap;
  bitrev();
  EXPECT_EQ(cap.text(), "\n m=8 nm1= 3  md2=4  ns=8 ");
  const float order[] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(st.cdata[i].re, order[i]);
    EXPECT_EQ(st.cdata[i].im, 0.0f);
  }
}

TEST(Fft, MatchesTheDefinitionAndPrintsItsLines) {
  std::mt19937 gen(20261211);
  std::normal_distribution<double> normal;
  std::vector<double> x(256);
  for (auto& v : x) v = float(normal(gen));
  run_fft(x);
  auto X = dft(x);
  for (int k = 0; k < 256; ++k) {
    EXPECT_NEAR(st.cdata[k].re, X[k].real(), 2e-7) << k;
    EXPECT_NEAR(st.cdata[k].im, X[k].imag(), 2e-7) << k;
  }
  frame(8);
  console_capture cap;
  fft();
  EXPECT_EQ(cap.text(), "\n bitrev \n m=8 nm1= 3  md2=4  ns=8 \n begin ctm\n ctfourier \n m= 8  nstages= 3 \n\n");
}

TEST(Fft, FullLengthTone) {
  const int m = 65536;
  std::vector<double> x(m);
  for (int n = 0; n < m; ++n) x[n] = std::cos(2 * M_PI * 5 * n / m);
  run_fft(x);
  EXPECT_NEAR(st.cdata[5].re, 0.5, 1e-5);
  EXPECT_NEAR(st.cdata[m - 5].re, 0.5, 1e-5);
  double rest = 0;
  for (int k = 0; k < m; ++k)
    if (k != 5 && k != m - 5) rest = std::max(rest, double(std::hypot(st.cdata[k].re, st.cdata[k].im)));
  EXPECT_LT(rest, 1e-5);
  EXPECT_EQ(st.ig, m);
}

// A fine grid of three points with slopes, as the analysis leaves it.
void grid(std::vector<float> f, std::vector<float> p, float df, int m) {
  frame(m, df);
  for (size_t i = 0; i < f.size(); ++i) {
    st.freq[i] = f[i];
    st.psd[i] = p[i];
  }
  st.npsd = int(f.size());
  for (size_t j = 0; j + 1 < f.size(); ++j)
    st.slope[j] = float(std::log(double(p[j + 1]) / p[j]) / std::log(double(f[j + 1]) / f[j]));
  st.ig = m;
  for (int k = 0; k < m; ++k) st.fbin[k] = float(double(k) * df);
}

TEST(Scalefft, KeepsThePhaseAndTakesThePsd) {
  grid({10, 20, 40}, {1, 4, 16}, 10, 8);
  for (int k = 0; k < 8; ++k) st.cdata[k] = {3, 4};  // phase of (0.6, 0.8)
  console_capture cap;
  scalefft();
  EXPECT_EQ(cap.text(), "\n ig = 8 \n");
  const double psd_at[] = {0, 1, 4, 9, 0, 0, 0, 0};  // 30 Hz: 4 (30/20)^2
  for (int k = 0; k < 8; ++k) {
    const double mag = std::sqrt(psd_at[k] * 10);
    EXPECT_NEAR(st.cdata[k].re, 0.6 * mag, 1e-5 * (1 + mag)) << k;
    EXPECT_NEAR(st.cdata[k].im, 0.8 * mag, 1e-5 * (1 + mag)) << k;
  }
  EXPECT_EQ(st.cdata[0].re, 0.0f);
  EXPECT_EQ(st.cdata[2].im, float(std::sin(double(float(std::atan2(4.0, 3.0)))) * double(float(std::sqrt(40.0)))));
}

TEST(Scalefft, PurelyImaginaryBin) {
  grid({1, 100}, {1, 1}, 10, 4);
  st.cdata[1] = {0, 2};
  console_capture quiet;
  scalefft();
  const float mag = float(std::sqrt(10.0));
  EXPECT_NEAR(st.cdata[1].re / mag, -4.37e-8, 0.01e-8);
  EXPECT_EQ(st.cdata[1].im, mag);
}

TEST(Scalefft, PsdLimit) {
  grid({1, 100}, {1000000, 1000000}, 10, 4);
  console_capture quiet;
  scalefft();  // exactly the limit passes
  EXPECT_EQ(st.cdata[1].re, float(std::sqrt(1e7)));
  EXPECT_EXIT(
      {
        grid({1, 100}, {1000000, 2000000}, 10, 4);
        con_out = stderr;
        scalefft();
      },
      testing::ExitedWithCode(1), "\n spec =   1.414e\\+006 \n");
}

TEST(Scalefft, NoBinsPrintsOnlyItsLine) {
  grid({1, 100}, {1, 1}, 10, 4);
  st.ig = 0;
  st.cdata[1] = {3, 4};
  console_capture cap;
  scalefft();
  EXPECT_EQ(cap.text(), "\n ig = 0 \n");
  EXPECT_EQ(st.cdata[1].re, 3.0f);
}

TEST(Ifft, RoundTripAndSingleBins) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> x(1024);
  for (auto& v : x) v = u(gen);
  run_fft(x);
  ifft();
  for (int n = 0; n < 1024; ++n) {
    ASSERT_NEAR(st.cdata[n].re, x[n], 2e-6) << n;
    ASSERT_NEAR(st.cdata[n].im, 0, 2e-6) << n;
  }

  const int m = 64;
  auto single = [&](int k, cpx v) {
    frame(m);
    st.cdata[k] = v;
    ifft();
  };
  single(1, {0.5f, 0});
  for (int n = 0; n < m; ++n) EXPECT_NEAR(st.cdata[n].re, std::cos(2 * M_PI * n / m), 1e-6) << n;
  single(0, {1, 0});
  for (int n = 0; n < m; ++n) EXPECT_EQ(st.cdata[n].re, 1.0f) << n;
  single(m / 2, {1, 0});
  for (int n = 0; n < m; ++n) EXPECT_NEAR(st.cdata[n].re, n % 2 ? -1 : 1, 1e-6) << n;
  EXPECT_EQ(st.ig, 0);  // untouched
}

TEST(Ifft, Mirror) {
  frame(8);
  for (int k = 0; k < 8; ++k) st.cdata[k] = {float(k), float(10 + k)};
  mirror();
  const cpx expected[] = {{0, 10}, {1, 11}, {2, 12}, {3, 13}, {4, 14}, {3, -13}, {2, -12}, {1, -11}};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(st.cdata[k].re, expected[k].re) << k;
    EXPECT_EQ(st.cdata[k].im, expected[k].im) << k;
  }
}

TEST(Scaleth, MakesTheRmsGrmsAndKeepsTheMean) {
  frame(16);
  st.nt = 10;
  st.grms = 3;
  for (int i = 0; i < 16; ++i) st.cdata[i] = {float(1 + 0.1 * i), float(i)};
  console_capture cap;
  scaleth();
  double sumsq = 0, mean = 0;
  for (int i = 0; i < 10; ++i) {
    sumsq += double(st.cdata[i].re) * st.cdata[i].re;
    mean += st.cdata[i].re;
  }
  EXPECT_NEAR(std::sqrt(sumsq / 10), 3.0, 3e-6);
  EXPECT_NEAR(mean / 10, 1.45 * st.ratio, 1e-5);  // the mean 1.45, scaled
  for (int i = 10; i < 16; ++i) EXPECT_EQ(st.cdata[i].re, float(1 + 0.1 * i)) << i;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(st.cdata[i].im, float(i)) << i;
  EXPECT_NEAR(st.grmsout, std::sqrt(2.185), 1e-6);
  EXPECT_EQ(st.ratio, float(3.0 / double(st.grmsout)));
  EXPECT_EQ(cap.text(), "\n grms = 3.0000000e+000   grmsout = " + kformat("%14.7e", double(st.grmsout)) +
                            "\n\n ratio = " + kformat("%14.7e", double(st.ratio)) + " \n");
}

TEST(Scaleth, AllZeroSegmentEndsTheRun) {
  EXPECT_EXIT(
      {
        frame(16);
        st.nt = 10;
        st.grms = 3;
        con_out = stderr;
        scaleth();
      },
      testing::ExitedWithCode(1), "^\n Error:  no FFT bin falls inside the PSD band \n$");
}

TEST(Addsine, NoTonesStillAdvanceTheTime) {
  frame(8);
  st.nt = 8;
  st.dt = 0.25f;
  st.tsine = 1.5;
  for (int i = 0; i < 8; ++i) st.cdata[i].re = float(i);
  addsine();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(st.cdata[i].re, float(i));
  EXPECT_EQ(st.tsine, 3.5);
}

TEST(Addsine, OneToneWithTheFloatTime) {
  frame(4096);
  st.nt = 3000;
  st.dt = float(1.0 / 3000);
  st.nsine = 1;
  st.sine_freq[0] = 50;
  st.sine_amp[0] = 2;
  addsine();
  EXPECT_EQ(st.cdata[0].re, 0.0f);  // sin 0: the first sample gets no tone
  for (int j = 0; j < 3000; ++j) {
    const float t = float(j * double(st.dt));
    ASSERT_EQ(st.cdata[j].re, float(std::sin(double(st.two_pi) * 50.0 * double(t)) * 2.0)) << j;
  }
  EXPECT_DOUBLE_EQ(st.tsine, 3000 * double(st.dt));
}

TEST(Addsine, RunsOnAcrossSegmentsAndEqualTonesAdd) {
  // Two segments of 500 against one of 1000.
  frame(1024);
  st.dt = 0.001f;
  st.nsine = 2;
  st.sine_freq[0] = st.sine_freq[1] = 7;
  st.sine_amp[0] = 1.5f;
  st.sine_amp[1] = 0.5f;
  st.nt = 1000;
  addsine();
  std::vector<float> whole(1000);
  for (int j = 0; j < 1000; ++j) whole[j] = st.cdata[j].re;

  st.tsine = 0;
  st.nt = 500;
  for (int j = 0; j < 1024; ++j) st.cdata[j].re = 0;
  addsine();
  for (int j = 0; j < 500; ++j) ASSERT_EQ(st.cdata[j].re, whole[j]) << j;
  for (int j = 0; j < 1024; ++j) st.cdata[j].re = 0;
  addsine();
  for (int j = 0; j < 500; ++j) ASSERT_NEAR(st.cdata[j].re, whole[500 + j], 2e-5) << j;
  // Amplitudes 1.5 and 0.5 at one frequency: one tone of 2.
  for (int j = 0; j < 1000; ++j) ASSERT_NEAR(whole[j], 2 * std::sin(2 * M_PI * 7 * j * 0.001), 1e-5) << j;
}

// What the stages require of the state, asserted: a broken caller stops at
// once in a build with assertions (the sanitized Debug build of CI).
TEST(Stages, PreconditionsAreAsserted) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out of this build";
#else
  const struct {
    const char* what;
    void (*run)();
  } cases[] = {
      {"m not a power of two", [] { frame(8); st.m = 12; fft(); }},
      {"m above 65536", [] { frame(8); st.m = 131072; st.nstages = 17; ifft(); }},
      {"nt above m", [] { frame(8); st.nt = 9; scaleth(); }},
      {"nt above m for the tones", [] { frame(8); st.nt = 9; addsine(); }},
      {"npsd above 2500", [] { grid({1, 100}, {1, 1}, 10, 4); st.npsd = 2501; scalefft(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DEATH({ con_out = stderr; c.run(); }, "Assertion");
  }
#endif
}

}  // namespace
