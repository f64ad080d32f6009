// The PSD and sine files as kestrune-gen and kestrune-verify read them: the
// damaged files that were once read silently as something else are refused
// by both with status 2, the file, the line and what was found, before
// anything is written; the files editors and standards write (comments, a
// byte order mark, CRLF) are read as written.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/gen_test_util.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char* const psd_text = "20 0.01\n80 0.04\n350 0.04\n2000 0.007\n";
const char* const sine_text = "100 2.0\n250 1.5\n500 1.0\n";

struct damaged {
  const char* psd;
  const char* sine;
  const char* message;  // in standard error, after "kestrune-gen: " or "kestrune-verify: "
};

const damaged damaged_files[] = {
    {"20 0.01\n80 0.04\n350 0.04\n2000\n", sine_text, "PSD file p.txt, line 4: found \"2000\" alone"},
    {"20 0.01\n80 0.04\n350 0.04\n2000 0.007\n3000\n", sine_text, "PSD file p.txt, line 5: found \"3000\" alone"},
    {psd_text, "100 2.0\n250\n", "sine file s.txt, line 2: found \"250\" alone"},
    {"20 0.01\n80 0.04\n350 0.04\n2000 inf\n", sine_text, "PSD file p.txt, line 4: found \"inf\", which is not a finite number"},
    {psd_text, "100 2.0\n250 nan\n", "sine file s.txt, line 2: found \"nan\", which is not a finite number"},
    {psd_text, "freq amp\n100 2.0\n", "sine file s.txt, line 1: found \"freq\", which is not a number"},
    {"20 0.01\n1000 0.04 knee\n2000 0.007\n", sine_text, "PSD file p.txt, line 2: found \"knee\""},
    {"20 0.01\n10 0.04\n", sine_text, "PSD file p.txt, line 2: the frequency 10 Hz is below the one before it"},
    {"# GEVS\n20 0.01\n", sine_text, "PSD file p.txt: at least two breakpoints are required"},
    // Breakpoints at one frequency: no band, no power (kestrune-verify passed it without a history).
    {"20 0.01\n20 0.04\n", sine_text, "PSD file p.txt: the PSD has no power (its band, 20 to 20 Hz, has no width)"},
};

TEST(SpecFiles, DamagedFilesAreRefusedByBothToolsAndNothingIsWritten) {
  for (const damaged& c : damaged_files) {
    scratch_dir dir;
    dir.write("p.txt", c.psd);
    dir.write("s.txt", c.sine);
    dir.write("old.npy", "old contents\n");
    const std::vector<std::string> before = folder_snapshot(dir.path());
    gen_result g = run_gen(dir, "p.txt s.txt --duration 1 --rate 20000 -o old.npy --force");
    EXPECT_EQ(g.status, 2) << c.psd << c.sine << g.err;
    EXPECT_EQ(g.err.rfind("kestrune-gen: ", 0), 0u) << g.err;
    EXPECT_TRUE(has(g.err, c.message)) << "expected: " << c.message << "\ngot: " << g.err;
    EXPECT_EQ(g.out, "");
    EXPECT_EQ(folder_snapshot(dir.path()), before) << c.message;
#ifdef VERIFY_EXE
    tool_result v = run_tool_in(dir, VERIFY_EXE, "p.txt s.txt --json old.npy");
    EXPECT_EQ(v.status, 2) << c.psd << c.sine << v.err;
    EXPECT_TRUE(has(v.err, "kestrune-verify: " + std::string(c.message))) << "expected: " << c.message << "\ngot: " << v.err;
    EXPECT_EQ(v.out, "");
    EXPECT_EQ(folder_snapshot(dir.path()), before) << c.message;
#endif
  }
  // One file given as both.
  scratch_dir dir;
  dir.write("p.txt", psd_text);
  gen_result g = run_gen(dir, "p.txt ./p.txt --duration 1 --rate 20000 -o a.npy");
  EXPECT_EQ(g.status, 2);
  EXPECT_TRUE(has(g.err, "sine file ./p.txt: it is the PSD file p.txt as well")) << g.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "a.npy"));
}

// The same test written with comments, a byte order mark and CRLF line ends
// gives the same bytes as the plain files, and kestrune-verify passes it.
TEST(SpecFiles, CommentsByteOrderMarkAndCrlfGiveTheSameHistory) {
  scratch_dir dir;
  dir.write("p.txt", psd_text);
  dir.write("s.txt", sine_text);
  dir.write("pc.txt", "\xEF\xBB\xBF# example PSD, rev. A\r\n20 0.01\r\n80 0.04 # knee\r\n\r\n350 0.04\r\n2000 0.007");
  dir.write("sc.txt", "\xEF\xBB\xBF# tones\r\n100 2.0 # first\r\n250 1.5\r\n500 1.0\r\n");
  ASSERT_EQ(run_gen(dir, "p.txt s.txt --duration 10 --rate 8192 -o a.csv").status, 0);
  gen_result g = run_gen(dir, "pc.txt sc.txt --duration 10 --rate 8192 -o b.csv");
  ASSERT_EQ(g.status, 0) << g.err;
  EXPECT_EQ(read_file(dir / "a.csv"), read_file(dir / "b.csv"));
#ifdef VERIFY_EXE
  tool_result v = run_tool_in(dir, VERIFY_EXE, "pc.txt sc.txt b.csv");
  EXPECT_EQ(v.status, 0) << v.out << v.err;
#endif
}

// A tone's frequency reaches the history as the double nearest its text:
// at 1234.567 Hz kestrune's float (1234.5670166 Hz) would be 4e-4 of the
// peak away after 4 s, 172 degrees after 8 hours. The random part here is
// a billionth of the tone.
TEST(SpecFiles, ATonesFrequencyStaysInDoublePrecisionToTheHistory) {
  scratch_dir dir;
  dir.write("p.txt", "20 1e-20\n2000 1e-20\n");
  dir.write("s.txt", "1234.567 1.0\n");
  ASSERT_EQ(run_gen(dir, "p.txt s.txt --duration 4 --rate 8192 -o h.npy").status, 0);
  npy_table h = read_npy(dir / "h.npy");
  std::vector<double> a = h.column("accel");
  ASSERT_EQ(a.size(), 32768u);
  const double f = 1234.567, pi = std::acos(-1.0);
  double worst = 0, worst_float = 0;
  for (size_t n = 0; n < a.size(); n += 7) {
    // The phase reduced exactly: n f / rate in whole cycles and a fraction.
    long double cycles = (long double)n * (long double)f / 8192.0L;
    cycles -= std::floor(cycles);
    worst = std::max(worst, std::fabs(a[n] - std::sin(2 * pi * double(cycles))));
    long double cf = (long double)n * (long double)1234.567f / 8192.0L;
    cf -= std::floor(cf);
    worst_float = std::max(worst_float, std::fabs(a[n] - std::sin(2 * pi * double(cf))));
  }
  EXPECT_LT(worst, 1e-7);
  EXPECT_GT(worst_float, 1e-4);  // what a float frequency would have given
}

}  // namespace

namespace {

// With no cap on the pairs, a measured PSD of tens of thousands of lines is
// a specification like any other: each analysis line's power costs a search
// among the breakpoints, not a walk over all of them (30000 breakpoints on
// the 2^19 lines of the largest default frame took over two minutes for a
// one-second history; now about a second in a Release build). The limit
// leaves room for a sanitizer build.
TEST(SpecFiles, ManyBreakpointsCostASearchPerLineNotAWalk) {
  scratch_dir dir;
  std::string psd;
  const int n = 30000;
  for (int k = 0; k < n; ++k) {
    char line[64];
    std::snprintf(line, sizeof line, "%.17g %.17g\n", 20 * std::pow(100.0, k / double(n - 1)), 0.01 + 0.03 * (k % 2));
    psd += line;
  }
  dir.write("p.txt", psd);
  dir.write("s.txt", "");
  const auto start = std::chrono::steady_clock::now();
  gen_result g = run_gen(dir, "p.txt s.txt --duration 1 --rate 8192 -o h.npy");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(g.status, 0) << g.err;
  EXPECT_LT(seconds, 30) << "kestrune-gen took " << seconds << " s for 30000 breakpoints";
}

}  // namespace
