// The specification loader that kestrune-verify and kestrune-gen share: the
// strict reading of PSD and sine files, kestrune's own reading of the same
// files unchanged, and the log-log PSD helpers.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "common/loglog.h"
#include "common/spec_loader.h"
#include "driver/state.h"
#include "input/readers.h"
#include "platform/console.h"
#include "test_util.h"

namespace {

const char* const good_psd = "20 0.01\n80 0.04\n350 0.04\n2000 0.007\n";
const char* const good_sine = "100 2.0\n250 1.5\n500 1.0\n";

TEST(SpecLoader, ReadsTheShippedExampleInDoublePrecision) {
  loaded_specification l = load_specification(KESTRUNE_SOURCE_DIR "/examples/psd.txt",
                                              KESTRUNE_SOURCE_DIR "/examples/sine.txt");
  ASSERT_TRUE(l) << l.error.message();
  const specification& spec = *l.spec;
  EXPECT_EQ(spec.freq, (std::vector<double>{20, 80, 350, 2000}));
  EXPECT_EQ(spec.psd, (std::vector<double>{0.01, 0.04, 0.04, 0.007}));  // not kestrune's floats
  EXPECT_EQ(spec.tone_freq, (std::vector<double>{100, 250, 500}));
  EXPECT_EQ(spec.tone_amp, (std::vector<double>{2, 1.5, 1}));
  EXPECT_NEAR(spec.grms, 6.058, 0.001);  // kestrune reports 6.0581675 for it
  EXPECT_EQ(spec.band_low(), 20);
  EXPECT_EQ(spec.band_high(), 2000);
  EXPECT_EQ(spec.highest_tone(), 500);
}

// A float would make 1234.5670166 Hz of it: +172 degrees of phase after 8 hours.
TEST(SpecLoader, ATonesFrequencyIsTheDoubleNearestItsText) {
  scratch_dir dir;
  dir.write("p.txt", good_psd);
  dir.write("s.txt", "1234.567 0.5\n0.1 1e-3\n");
  loaded_specification l = load_specification(dir.file("p.txt"), dir.file("s.txt"));
  ASSERT_TRUE(l) << l.error.message();
  EXPECT_EQ(l.spec->tone_freq, (std::vector<double>{0.1, 1234.567}));
  EXPECT_NE(l.spec->tone_freq[1], double(1234.567f));
  EXPECT_EQ(l.spec->tone_amp, (std::vector<double>{1e-3, 0.5}));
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

// Files as editors and standards write them, which kestrune reads wrongly or
// not at all (its reading ends at the first text): the tools read them as
// written. A PSD of 0 is kestrune's 1e-30, as before.
TEST(SpecLoader, CommentsByteOrderMarkAndCrlfAreReadAsWritten) {
  struct good_case {
    const char* psd;
    const char* sine;
  };
  const good_case cases[] = {
      {"# GEVS-like, revision A\n20 0.01\n80 0.04 # knee\n\n350 0.04\n  # roll-off\n2000 0.007",
       "# tones\n100 2.0 # first\n250 1.5\n500 1.0\n"},
      {"20 0.01\r\n80 0.04\r\n350 0.04\r\n2000 0.007\r\n", "100 2.0\r\n250 1.5\r\n500 1.0\r\n"},
      {"\xEF\xBB\xBF" "20 0.01\n80 0.04\n350 0.04\n2000 0.007\n", "\xEF\xBB\xBF" "100 2.0\n250 1.5\n500 1.0\n"},
      {"\xEF\xBB\xBF# with a BOM\r\n20\t0.01 80 0.04\r\n350 0.04 2000 0.007 #two pairs a line\r\n",
       "\xEF\xBB\xBF" "100 2.0 250 1.5\r\n500 1.0"},
  };
  for (const good_case& c : cases) {
    scratch_dir dir;
    dir.write("p.txt", c.psd);
    dir.write("s.txt", c.sine);
    loaded_specification l = load_specification(dir.file("p.txt"), dir.file("s.txt"));
    ASSERT_TRUE(l) << c.psd << "\n" << l.error.message();
    EXPECT_EQ(l.spec->freq, (std::vector<double>{20, 80, 350, 2000})) << c.psd;
    EXPECT_EQ(l.spec->psd, (std::vector<double>{0.01, 0.04, 0.04, 0.007})) << c.psd;
    EXPECT_EQ(l.spec->tone_freq, (std::vector<double>{100, 250, 500})) << c.sine;
    EXPECT_EQ(l.spec->tone_amp, (std::vector<double>{2, 1.5, 1})) << c.sine;
  }
  specification spec;
  ASSERT_FALSE(read_psd_text("20 0\n100 0.5\n100 0.1\n2000 -0\n", spec));
  EXPECT_EQ(spec.psd, (std::vector<double>{1e-30, 0.5, 0.1, 1e-30}));  // a step at 100 Hz is kept
  ASSERT_FALSE(read_sine_text("", spec));                               // no tones: random alone
  EXPECT_TRUE(spec.tone_freq.empty());
}

TEST(SpecLoader, NoCapOnThePairs) {
  std::string psd, sine;
  for (int k = 1; k <= 3000; ++k) {
    psd += std::to_string(k) + " 0.01\n";
    sine += std::to_string(k) + ".5 0.001\n";
  }
  specification spec;
  ASSERT_FALSE(read_psd_text(psd, spec));
  ASSERT_FALSE(read_sine_text(sine, spec));
  EXPECT_EQ(finish_specification(spec), "");
  EXPECT_EQ(spec.freq.size(), 3000u);
  EXPECT_EQ(spec.tone_freq.size(), 3000u);
  EXPECT_EQ(spec.tone_freq.back(), 3000.5);
}

// Every damaged file is refused with its line and what was found there;
// nothing is printed. Each first group is a case that kestrune, and these
// tools before, read silently as something else.
TEST(SpecLoader, DamagedFilesAreRefusedWithLineAndWhatWasFound) {
  struct bad_case {
    const char* psd;
    const char* sine;  // nullptr: no such file
    const char* file;  // the file named in the error
    int line;
    const char* reason;  // the reason's start
  };
  const bad_case cases[] = {
      // A missing number took the previous one.
      {"20 0.01\n80 0.04\n350 0.04\n2000\n", good_sine, "p.txt", 4,
       "found \"2000\" alone: a frequency (Hz) needs its PSD (G^2/Hz) after it"},
      {"20 0.01\n80 0.04\n350 0.04\n2000 0.007\n3000\n", good_sine, "p.txt", 5, "found \"3000\" alone"},
      {good_psd, "100 2.0\n250\n", "s.txt", 2, "found \"250\" alone: a frequency (Hz) needs its peak (G) after it"},
      {"20 0.01\n80 0.04\n350 0.04\n2000 inf\n", good_sine, "p.txt", 4, "found \"inf\", which is not a finite number"},
      {good_psd, "100 2.0\n250 nan\n", "s.txt", 2, "found \"nan\", which is not a finite number"},
      {good_psd, "100 2.0\n250 -INF\n", "s.txt", 2, "found \"-INF\", which is not a finite number"},
      // Text ended the reading with status 0.
      {good_psd, "freq amp\n100 2.0\n", "s.txt", 1, "found \"freq\", which is not a number (a comment starts with #)"},
      {good_psd, "\xFF\xFE" "1\0" "0\0", "s.txt", 1, "the text is UTF-16 (its byte order mark is \"\\xFF\\xFE\")"},
      {"20 0.01\n1000 0.04 knee\n2000 0.01\n", good_sine, "p.txt", 2, "found \"knee\", which is not a number"},
      {"20 0.01 30\n2000 0.01\n", good_sine, "p.txt", 1,
       "found 3 numbers, not whole pairs: each frequency (Hz) needs its PSD (G^2/Hz) after it"},
      {"20 0.01\n1000 0.04 // knee\n2000 0.01\n", good_sine, "p.txt", 2, "found \"//\", which is not a number"},
      {"20,0.01\n2000,0.01\n", good_sine, "p.txt", 1, "found \"20,0.01\", which is not a number"},
      {"20 0.01\n2000 1.5x\n", good_sine, "p.txt", 2, "found \"1.5x\", which is not a number"},
      {"20 0.01\n2000 0x10\n", good_sine, "p.txt", 2, "found \"0x10\", which is not a number"},
      {"20 0.01\n2000 1e999\n", good_sine, "p.txt", 2, "found \"1e999\", beyond the range of a double"},
      {"20 0.01\n2000 1e-400\n", good_sine, "p.txt", 2, "found \"1e-400\", too small for a double's normal range"},
      {"20 0.01\n2000 \x01\n", good_sine, "p.txt", 2, "found \"\\x01\", which is not a number"},
      // What kestrune refuses too, now with the line.
      {"20 0.01\n10 0.01\n", good_sine, "p.txt", 2,
       "the frequency 10 Hz is below the one before it, 20 Hz (line 1): breakpoints must be in ascending order"},
      {"20 -0.01\n2000 0.01\n", good_sine, "p.txt", 1, "the PSD -0.01 G^2/Hz is below 0"},
      {"20 0.01\n-20 0.01\n", good_sine, "p.txt", 2, "the frequency -20 Hz is not above 0"},
      {"20 0.01\n0 5\n2000 0.01\n", good_sine, "p.txt", 2, "the frequency 0 Hz is not above 0"},  // kestrune skips it
      {good_psd, "100 -2\n", "s.txt", 1, "the peak -2 G is below 0"},
      {good_psd, "0 2\n", "s.txt", 1, "the frequency 0 Hz is not above 0"},
      // The file as a whole.
      {"# only a comment\n20 0.01\n", good_sine, "p.txt", 0, "at least two breakpoints are required"},
      {"", good_sine, "p.txt", 0, "at least two breakpoints are required"},
      {"1e300 1e300\n1e301 1e300\n", good_sine, "p.txt", 0, "the PSD's overall rms is beyond the range of a double"},
      {good_psd, nullptr, "s.txt", 0, "cannot open it: No such file or directory"},
  };
  for (const bad_case& c : cases) {
    scratch_dir dir;
    dir.write("p.txt", c.psd);
    if (c.sine) write_file(dir.file("s.txt"), std::string(c.sine, c.sine[0] == '\xFF' ? 6 : std::strlen(c.sine)));
    console_capture console;
    loaded_specification l = load_specification(dir.file("p.txt"), dir.file("s.txt"));
    EXPECT_EQ(console.text(), "");
    ASSERT_FALSE(l) << c.psd;
    EXPECT_EQ(l.error.file, dir.file(c.file)) << c.psd;
    EXPECT_EQ(l.error.role, c.file[0] == 'p' ? "PSD file" : "sine file");
    EXPECT_EQ(l.error.line, c.line) << c.psd << " | " << l.error.reason;
    EXPECT_EQ(l.error.reason.rfind(c.reason, 0), 0u) << c.psd << " | " << l.error.reason;
  }
  scratch_dir dir;
  loaded_specification l = load_specification(dir.path(), dir.path());
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error.reason, "it is a folder, not a file");
  EXPECT_EQ(l.error.message(), "PSD file " + dir.path() + ": it is a folder, not a file");
  // A device without end is refused after 64 MiB, not read into all memory.
  if (std::filesystem::exists("/dev/zero")) {
    l = load_specification("/dev/zero", dir.file("s.txt"));
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error.message(), "PSD file /dev/zero: it is larger than 64 MiB, which no specification needs (a device or the wrong file?)");
  }
}

// One file given as both is a slip of the command line, however it is spelt.
TEST(SpecLoader, TheSameFileAsPsdAndSineFileIsRefused) {
  scratch_dir dir;
  dir.write("p.txt", good_psd);
  std::filesystem::create_symlink("p.txt", dir.file("link.txt"));
  std::filesystem::create_hard_link(dir.file("p.txt"), dir.file("hard.txt"));
  std::filesystem::create_directory(dir.file("sub"));
  for (const std::string& other : {dir.file("p.txt"), dir.path() + "/./p.txt", dir.path() + "/sub/../p.txt",
                                   dir.file("link.txt"), dir.file("hard.txt")}) {
    loaded_specification l = load_specification(dir.file("p.txt"), other);
    ASSERT_FALSE(l) << other;
    EXPECT_EQ(l.error.message(), "sine file " + other + ": it is the PSD file " + dir.file("p.txt") +
                                     " as well; give the tones their own file (an empty one for a test without "
                                     "tones)");
  }
}

// kestrune keeps its own reading of the same files: the pair scanners stop
// at text, keep the previous value for a missing one and cap at 2500 pairs.
TEST(SpecLoader, KestruneReadsTheSameFilesAsBefore) {
  struct kestrune_case {
    const char* text;
    bool psd;
    int pairs;         // npsd or nsine
    float last_f, last_v;  // the last pair taken
  };
  const kestrune_case cases[] = {
      {"20 0.01\n80 0.04\n350 0.04\n2000\n", true, 4, 2000, 0.04f},
      {"20 0.01\n80 0.04\n350 0.04\n2000 0.007\n3000\n", true, 5, 3000, 0.007f},
      {"20 0.01\n80 0.04\n350 0.04\n2000 inf\n", true, 4, 2000, 0.04f},
      {"20 0.01\n1000 0.04 # knee\n2000 0.01\n", true, 2, 1000, 0.04f},
      {"# GEVS\n20 0.01\n2000 0.01\n", true, 0, 0, 0},
      {"\xEF\xBB\xBF" "20 0.01\n2000 0.01\n", true, 0, 0, 0},
      {"20 0.01\r\n80 0.04\r\n", true, 2, 80, 0.04f},
      {"100 2.0\n250\n", false, 2, 250, 2.0f},
      {"100 2.0\n250 nan\n", false, 2, 250, 2.0f},
      {"freq amp\n100 2.0\n", false, 0, 0, 0},
      {"1234.567 0.5\n", false, 1, 1234.567f, 0.5f},
  };
  auto in = std::make_unique<text_scanner>();
  for (const kestrune_case& c : cases) {
    reset_state();
    in->attach_memory(c.text, std::strlen(c.text));
    pair_scan r = c.psd ? scan_psd_pairs(*in, false) : scan_sine_pairs(*in, false);
    EXPECT_EQ(r.fault, pair_fault::none) << c.text;
    int n = c.psd ? st.npsd : st.nsine;
    ASSERT_EQ(n, c.pairs) << c.text;
    if (n == 0) continue;
    EXPECT_EQ(c.psd ? st.freq[n - 1] : st.sine_freq[n - 1], c.last_f) << c.text;
    EXPECT_EQ(c.psd ? st.psd[n - 1] : st.sine_amp[n - 1], c.last_v) << c.text;
  }
  std::string many;
  for (int k = 1; k <= 3000; ++k) many += std::to_string(k) + " 0.01\n";
  reset_state();
  in->attach_memory(many.data(), many.size());
  scan_psd_pairs(*in, false);
  EXPECT_EQ(st.npsd, 2500);
  reset_state();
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
