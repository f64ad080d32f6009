// The frame sizing: FFT length, bin spacing and the input summary.
#include <cmath>
#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "driver/run.h"
#include "driver/state.h"
#include "tests/stage_util.h"
#include "tests/test_util.h"

namespace {

// One row per dialogue frame: the test turns dur into T = 2.1·dur and dt = 1/sr. m is the expected
// FFT length, also expected in np and ns. T is the frame length m·dt, df is 1/T and fmax is sr/2.
struct frame_case {
  double dur;  // capped duration, as the dialogue leaves it
  float sr;
  int m, nstages;
  double T, df, fmax;
  const char* lines;
};

// Sets a flat 20–200 Hz PSD, runs intlog under its own capture and then fftsize. It returns
// fftsize's console text cut before the input summary.
std::string run_fftsize(float T, float dt, float sr) {
  set_breakpoints({{20, 0.01f}, {200, 0.01f}});
  {
    console_capture quiet;
    intlog();
  }
  st.T = T;
  st.dt = dt;
  st.sr = sr;
  console_capture cap;
  fftsize();
  std::string out = cap.text();
  return out.substr(0, out.find("\n Input PSD"));
}

TEST(Fftsize, FramesOfTheDialogue) {
  const frame_case cases[] = {
      {10, 1000, 16384, 14, 16.384, 0.06103515625, 500,
       "\n df   =        0.06104 Hz\n fmax =            500 Hz\n dur  =          16.38 sec\n\n\n ns = 16384 \n"},
      {32.768f, 2000, 65536, 16, 32.768, 0.030517578125, 1000,
       "\n df   =        0.03052 Hz\n fmax =           1000 Hz\n dur  =          32.77 sec\n\n\n ns = 65536 \n"},
      {0.5, 2048, 2048, 11, 1, 1, 1024,
       "\n df   =              1 Hz\n fmax =           1024 Hz\n dur  =              1 sec\n\n\n ns = 2048 \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dur);
    const float dur = float(c.dur);
    // For the first row, T = 21 s and dt = 0.001 s span 21000 samples. The largest power of two
    // not above that is 16384, so T becomes 16.384 s. The second row spans 137625 samples and is
    // capped at 65536.
    std::string out = run_fftsize(float(double(dur) * 2.1), float(1.0 / double(c.sr)), c.sr);
    EXPECT_EQ(st.m, c.m);
    EXPECT_EQ(st.np, c.m);
    EXPECT_EQ(st.ns, c.m);
    EXPECT_EQ(st.nstages, c.nstages);
    EXPECT_EQ(st.T, float(c.T));
    EXPECT_EQ(double(st.df), c.df);
    EXPECT_EQ(double(st.fmax), c.fmax);
    EXPECT_EQ(out, c.lines);
  }
}

TEST(Fftsize, ExactPowersOfTwoGiveTheirExponent) {
  const float dt = 1.0f / 1024;
  for (int k = 1; k <= 18; ++k) {
    run_fftsize(std::ldexp(1.0f, k) * dt, dt, 1024);
    // Above 2^16 the length stays at 65536 with 16 stages.
    const int m = k > 16 ? 65536 : 1 << k;
    EXPECT_EQ(st.m, m) << k;
    EXPECT_EQ(st.nstages, k > 16 ? 16 : k) << k;
    // Just below 2^k the exponent is one less.
    if (k >= 2 && k <= 16) {
      // One float step below 2^k·dt halves the length, so the exponent rounds down.
      run_fftsize(std::nextafter(std::ldexp(1.0f, k) * dt, 0.0f), dt, 1024);
      EXPECT_EQ(st.m, m / 2) << k;
    }
  }
  // Ratios that are powers of two with other time steps too.
  for (float sr : {1000.0f, 3000.0f, 44100.0f}) {
    const float dt = float(1.0 / double(sr));
    for (int k = 1; k <= 16; ++k) {
      run_fftsize(float(std::ldexp(double(dt), k)), dt, sr);
      EXPECT_EQ(st.m, 1 << k) << sr << " " << k;
    }
  }
}

TEST(Fftsize, RatioBelowTwoIsALengthOfOne) {
  // A ratio of 1.5 gives a length of 1 and no stages, so T = dt, df = 1/dt = 1000 and fmax = sr/2.
  run_fftsize(1.5f * 0.001f, 0.001f, 1000);
  EXPECT_EQ(st.m, 1);
  EXPECT_EQ(st.nstages, 0);
  EXPECT_EQ(st.T, 0.001f);
  EXPECT_EQ(st.df, 1000.0f);
  EXPECT_EQ(st.fmax, 500.0f);
}

TEST(Fftsize, InputSummaryFormats) {
  set_breakpoints({{20, 0.04f}, {2000, 0.04f}});
  {
    console_capture quiet;
    intlog();
  }
  st.T = 21;
  st.dt = 0.001f;
  st.sr = 1000;
  console_capture cap;
  fftsize();
  std::string out = cap.text();
  // 8.8994 is sqrt(0.04 × (2000 − 20)), the rms of the flat 0.04 band.
  EXPECT_EQ(out.substr(out.find("\n Input PSD")),
            "\n Input PSD \n\n"
            "   acceleration = 8.8994e+000 grms\n"
            "   velocity     = 2.7336e+000 inch/sec rms\n"
            "   displacement = 1.2623e-002 inch rms\n");
}

}  // namespace
