// The fine grid and the log-log integration.
#include <cmath>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "driver/state.h"
#include "tests/stage_util.h"
#include "tests/test_util.h"

namespace {

const double K = 386.0 * 386.0;

std::string run_intlog(const std::vector<std::pair<float, float>>& bp) {
  set_breakpoints(bp);
  console_capture cap;
  intlog();
  return cap.text();
}

int index_of(float f) {
  for (int n = 0; n < st.npsd; ++n)
    if (st.freq[n] == f) return n;
  return -1;
}

TEST(Intlog, FlatBandWithItsVelocityAndDisplacement) {
  std::string out = run_intlog({{10, 0.01f}, {1000, 0.01f}});
  EXPECT_EQ(out, "\n intlog \n\n  df=       0.495  fmax=        1000  npsd=2001 \n");
  EXPECT_EQ(st.df, 0.495f);
  ASSERT_EQ(st.npsd, 2001);
  EXPECT_EQ(st.freq[0], 10.0f);
  float g = 10;
  for (int n = 0; n < st.npsd; ++n) {
    EXPECT_EQ(st.psd[n], 0.01f) << n;
    EXPECT_EQ(st.freq[n], g) << n;
    g = float(double(g) + double(st.df));
    const double w2 = std::pow(double(st.two_pi) * double(st.freq[n]), 2);
    EXPECT_EQ(st.vpsd[n], float(double(0.01f) * K / w2)) << n;
    EXPECT_EQ(st.dpsd[n], float(double(0.01f) * K / w2 / w2)) << n;
  }
  // 1/f^2 and 1/f^4 against the closed forms, to float accuracy.
  for (int n : {0, 1000, 2000}) {
    const double f = st.freq[n];
    EXPECT_NEAR(st.vpsd[n], 0.01 * K / std::pow(2 * M_PI * f, 2), 1e-6 * st.vpsd[n]);
    EXPECT_NEAR(st.dpsd[n], 0.01 * K / std::pow(2 * M_PI * f, 4), 1e-6 * st.dpsd[n]);
  }
}

TEST(Intlog, SummaryLineOfAWideBand) {
  std::string out = run_intlog({{20, 0.04f}, {2000, 0.04f}});
  EXPECT_EQ(out, "\n intlog \n\n  df=        0.99  fmax=        2000  npsd=2001 \n");
}

TEST(Intlog, InnerBreakpointsAndSteps) {
  // Grid step 1 Hz: every grid frequency is a whole number, exact in float.
  run_intlog({{1, 1}, {2, 4}, {1001, 4}, {1001, 9}, {2001, 9}});
  EXPECT_EQ(st.df, 1.0f);
  EXPECT_EQ(st.psd[index_of(2)], 4.0f);      // on an inner breakpoint: its value
  EXPECT_EQ(st.psd[index_of(3)], 4.0f);      // inside a flat segment
  EXPECT_EQ(st.psd[index_of(1001)], 4.0f);   // a step: the first breakpoint's value
  EXPECT_EQ(st.psd[index_of(1002)], 9.0f);
  EXPECT_EQ(st.npsd, 2000);                  // the last breakpoint is no grid point
  EXPECT_EQ(st.freq[st.npsd - 1], 2000.0f);
}

TEST(Intlog, ThreeDecibelsPerOctaveIsProportionalToF) {
  run_intlog({{100, 0.01f}, {200, 0.02f}, {2100, 0.21f}});
  for (int n = 0; n < st.npsd; ++n)
    EXPECT_NEAR(st.psd[n] / st.freq[n], 1e-4, 1e-4 * 2e-6) << st.freq[n];
}

TEST(Intlog, BandTooNarrowForTheGridEndsTheRun) {
  for (const char* psd : {"1000 0.01\n1000.0001 0.01\n", "100 0.01\n100 0.02\n", "5 1\n5 1\n5 1\n"}) {
    scratch_dir d;
    d.write("psd.txt", psd);
    run_result r = run_kestrune(d.path(), answers({"psd.txt"}));
    EXPECT_EQ(r.status, 1) << psd;
    EXPECT_TRUE(r.out.ends_with("\n intlog \n\n Error:  the PSD band is too narrow for the fine grid \n"))
        << psd << r.out.substr(r.out.size() > 200 ? r.out.size() - 200 : 0);
  }
}

TEST(Rms, FlatPsdTelescopes) {
  run_intlog({{20, 0.04f}, {2000, 0.04f}});
  rms_accel();
  for (int j = 0; j < st.npsd - 1; ++j) ASSERT_EQ(st.slope[j], 0.0f) << j;
  const double last = st.freq[st.npsd - 1];
  EXPECT_NEAR(st.grms, std::sqrt(double(0.04f) * (last - 20)), 1e-5);
  EXPECT_NEAR(st.grms, 8.899, 1e-3);
}

TEST(Rms, SlopeOfMinusOneUsesTheLogarithm) {
  // Exactly 1/f, an octave per segment: each area is 8 ln 2, where the
  // general form would divide by zero.
  set_breakpoints({{1, 8}, {2, 4}, {4, 2}, {8, 1}});
  rms_accel();
  EXPECT_EQ(st.slope[0], -1.0f);
  EXPECT_FLOAT_EQ(st.grms, float(std::sqrt(24 * std::log(2.0))));
  // On the fine grid the slopes of a 1/f band come out near -1, some just
  // outside the band of the logarithmic form; the total stays right.
  run_intlog({{10, 1}, {1000, 0.01f}});
  rms_accel();
  const double last = st.freq[st.npsd - 1];
  EXPECT_NEAR(st.grms, std::sqrt(10 * std::log(last / 10)), 1e-4);
}

TEST(Rms, VelocityAndDisplacementOfRisingSlopes) {
  // Acceleration rising as f: velocity falls as 1/f (logarithmic form).
  run_intlog({{10, 0.001f}, {1000, 0.1f}});
  rms_vel();
  const double c = 1e-4 * K / std::pow(2 * M_PI, 2);  // vpsd = c / f
  double last = st.freq[st.npsd - 1];
  EXPECT_NEAR(st.vrms, std::sqrt(c * std::log(last / 10)), 1e-5 * st.vrms);
  // Acceleration rising as f^3: displacement falls as 1/f.
  run_intlog({{10, 0.001f}, {100, 1}});
  rms_disp();
  const double c3 = 1e-6 * K / std::pow(2 * M_PI, 4);
  last = st.freq[st.npsd - 1];
  EXPECT_NEAR(st.drms, std::sqrt(c3 * std::log(last / 10)), 1e-4 * st.drms);
}

TEST(Rms, FirstFrequencyAtOrBelowTheThresholdHasSlopeZero) {
  set_breakpoints({{1e-13f, 1}, {1, 4}, {2, 8}});
  for (int i = 0; i < 3; ++i) st.vpsd[i] = st.dpsd[i] = st.psd[i];
  rms_accel();
  rms_vel();
  rms_disp();
  EXPECT_EQ(st.slope[0], 0.0f);
  EXPECT_EQ(st.vslope[0], 0.0f);
  EXPECT_EQ(st.dslope[0], 0.0f);
  EXPECT_EQ(st.slope[1], 1.0f);
}

TEST(Rms, AmplitudeErrorLeavesLaterSlopesZero) {
  set_breakpoints({{10, 1}, {20, 2}, {40, 0}, {80, 8}});
  console_capture cap;
  rms_accel();
  EXPECT_EQ(cap.text(), "\n amplitude error:            0            2 \n");
  EXPECT_EQ(st.slope[0], 1.0f);
  EXPECT_EQ(st.slope[1], 0.0f);
  EXPECT_EQ(st.slope[2], 0.0f);
  // Areas with those slopes: (2*20-10)/2, then (0-40)/1, then (640-0)/1.
  EXPECT_FLOAT_EQ(st.grms, float(std::sqrt(15.0 - 40.0 + 640.0)));
}

}  // namespace
