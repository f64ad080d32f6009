// The specification loader that kestrune-verify and kestrune-gen share:
// kestrune's readers with refusals as values, and the log-log PSD helpers.
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "common/loglog.h"
#include "common/spec_loader.h"
#include "platform/console.h"
#include "test_util.h"

namespace {

const char* const good_psd = "20 0.01\n80 0.04\n350 0.04\n2000 0.007\n";
const char* const good_sine = "100 2.0\n250 1.5\n500 1.0\n";

TEST(SpecLoader, ReadsTheShippedExample) {
  loaded_specification l = load_specification(KESTRUNE_SOURCE_DIR "/examples/psd.txt",
                                              KESTRUNE_SOURCE_DIR "/examples/sine.txt");
  ASSERT_TRUE(l) << l.error.message();
  const specification& spec = *l.spec;
  EXPECT_EQ(spec.freq, (std::vector<double>{20, 80, 350, 2000}));
  ASSERT_EQ(spec.psd.size(), 4u);
  EXPECT_EQ(spec.psd[1], double(0.04f));  // kestrune's tables are float
  EXPECT_EQ(spec.tone_freq, (std::vector<double>{100, 250, 500}));
  EXPECT_EQ(spec.tone_amp, (std::vector<double>{2, 1.5, 1}));
  EXPECT_NEAR(spec.grms, 6.058, 0.001);  // kestrune reports 6.0581675 for it
  EXPECT_TRUE(spec.warnings.empty());
  EXPECT_EQ(spec.band_low(), 20);
  EXPECT_EQ(spec.band_high(), 2000);
  EXPECT_EQ(spec.highest_tone(), 500);
}

TEST(SpecLoader, TonesAtOneFrequencyAddUpAndZeroTonesAreDropped) {
  scratch_dir dir;
  dir.write("p.txt", good_psd);
  dir.write("s.txt", "250 1.5\n100 1\n100 1\n400 0\n250 0.5\n");
  loaded_specification l = load_specification(dir.file("p.txt"), dir.file("s.txt"));
  ASSERT_TRUE(l);
  EXPECT_EQ(l.spec->tone_freq, (std::vector<double>{100, 250}));
  EXPECT_EQ(l.spec->tone_amp, (std::vector<double>{2, 2}));
  EXPECT_EQ(l.spec->zero_tones, 1);
}

TEST(SpecLoader, AFileReadOnlyInPartIsAWarning) {
  scratch_dir dir;
  dir.write("p.txt", good_psd);
  dir.write("s.txt", "frequency peak\n100 2\n");
  loaded_specification l = load_specification(dir.file("p.txt"), dir.file("s.txt"));
  ASSERT_TRUE(l);
  EXPECT_TRUE(l.spec->tone_freq.empty());  // kestrune reads no tone from it either
  ASSERT_EQ(l.spec->warnings.size(), 1u);
  EXPECT_EQ(l.spec->warnings[0].rfind("sine file " + dir.file("s.txt") + ": reading stopped", 0), 0u);
}

TEST(SpecLoader, RefusalsNameTheFileAndTheReasonAndPrintNothing) {
  struct bad_case {
    const char* psd;
    const char* sine;  // nullptr: no such file
    const char* file;  // the file named in the error
    const char* reason;
  };
  const bad_case cases[] = {
      {"freq psd\n20 0.01\n2000 0.01\n", good_sine, "p.txt", "at least two coordinates"},
      {"20 0.01\n", good_sine, "p.txt", "at least two coordinates are required"},
      {"20 0.01\n10 0.01\n", good_sine, "p.txt",
       "pair 2: the frequency 10 Hz is below the one before it, 20 Hz"},
      {"20 0.01\n0 5\n30 0.01\n25 1\n", good_sine, "p.txt",
       "pair 4: the frequency 25 Hz is below the one before it, 30 Hz"},
      {"20 -0.01\n2000 0.01\n", good_sine, "p.txt", "pair 1: the PSD -0.01 G^2/Hz is below 0"},
      {"20 0.01\n-20 0.01\n", good_sine, "p.txt", "pair 2: the frequency -20 Hz is below 0"},
      {"20 0.01\n1e39 0.01\n", good_sine, "p.txt", "pair 2: the number 1e+39 or 0.01 is out of range"},
      {good_psd, "100 -2\n", "s.txt", "pair 1: the peak -2 G is below 0"},
      {good_psd, "100 1e-40\n", "s.txt", "pair 1: the number 100 or 1e-40 is out of range"},
      {good_psd, nullptr, "s.txt", "cannot open it: No such file or directory"},
  };
  for (const bad_case& c : cases) {
    scratch_dir dir;
    dir.write("p.txt", c.psd);
    if (c.sine) dir.write("s.txt", c.sine);
    console_capture console;
    loaded_specification l = load_specification(dir.file("p.txt"), dir.file("s.txt"));
    EXPECT_EQ(console.text(), "");
    ASSERT_FALSE(l) << c.psd;
    EXPECT_EQ(l.error.file, dir.file(c.file)) << c.psd;
    EXPECT_EQ(l.error.role, c.file[0] == 'p' ? "PSD file" : "sine file");
    EXPECT_EQ(l.error.reason.rfind(c.reason, 0), 0u) << c.psd << " | " << l.error.reason;
  }
  scratch_dir dir;
  loaded_specification l = load_specification(dir.path(), dir.path());
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error.reason, "it is a folder, not a file");
}

TEST(LogLog, AreaMatchesClosedForms) {
  struct area_case {
    std::vector<double> f, p;
    double lo, hi;
    double area;  // G^2
  };
  const double ln10 = std::log(10.0);
  const area_case cases[] = {
      {{20, 2000}, {0.04, 0.04}, 20, 2000, 0.04 * 1980},                       // flat
      {{10, 100}, {0.1, 0.01}, 10, 100, 0.1 * 10 * ln10},                      // slope -1: logarithmic
      {{10, 100}, {0.01, 1}, 10, 100, 0.01 / (10.0 * 10) * (1e6 - 1e3) / 3},   // P = c f^2
      {{10, 100, 100, 200}, {0.1, 0.1, 0.01, 0.01}, 10, 200, 0.1 * 90 + 0.01 * 100},  // a step
      {{10, 100}, {0.01, 1}, 20, 30, 0.01 / 100 * (27000 - 8000) / 3},        // inside one piece
      {{10, 100}, {0.1, 0.01}, 20, 40, 0.1 * 10 * std::log(2.0)},             // slope -1, inside
      {{10, 100}, {0.04, 0.04}, 1, 50, 0.04 * 40},                            // clipped below
      {{10, 100}, {0.04, 0.04}, 90, 500, 0.04 * 10},                          // clipped above
      {{10, 100}, {0.04, 0.04}, 200, 500, 0},                                 // outside
  };
  for (const area_case& c : cases)
    EXPECT_NEAR(loglog_area(c.f, c.p, c.lo, c.hi), c.area, 1e-12 * c.area + 1e-300)
        << c.lo << ".." << c.hi;
  std::vector<double> f = {20, 80, 350, 2000}, p = {0.01, 0.04, 0.04, 0.007};
  // Areas over adjacent bands add up to the whole.
  double sum = 0;
  for (double a = 20; a < 2000; a += 0.37) sum += loglog_area(f, p, a, std::min(a + 0.37, 2000.0));
  EXPECT_NEAR(sum, loglog_area(f, p, 20, 2000), 1e-10 * sum);
  EXPECT_NEAR(loglog_rms(f, p), std::sqrt(loglog_area(f, p, 20, 2000)), 1e-15);
}

TEST(LogLog, Interpolation) {
  std::vector<double> f = {10, 100, 100, 1000}, p = {0.01, 1, 0.1, 0.001};
  EXPECT_DOUBLE_EQ(loglog_at(f, p, 10), 0.01);
  EXPECT_NEAR(loglog_at(f, p, std::sqrt(1000.0)), 0.1, 1e-15);  // geometric means
  EXPECT_DOUBLE_EQ(loglog_at(f, p, 100), 0.1);                  // the later side of a step
  EXPECT_NEAR(loglog_at(f, p, std::sqrt(1e5)), 0.01, 1e-15);
  EXPECT_DOUBLE_EQ(loglog_at(f, p, 1000), 0.001);
}

}  // namespace
