// kestrune-gen's lab formats and axes: MAT 5 read by SciPy, UFF 58 and 58b
// read by the suite's own reader (tests/uff58_read.py, written from the
// format's published layout), WAV scaled for a drive read by SciPy, and
// several axes, each the one-axis history of its derived seed and
// uncorrelated with the others. The reading is in tests/gen_outputs.py.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

#include "gen/writers.h"
#include "tests/gen_test_util.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool python_ready() {
  static const bool ready =
      std::system("/usr/bin/python3 -c 'import numpy, scipy.io, scipy.signal' >/dev/null 2>&1") == 0;
  return ready;
}

#define SKIP_WITHOUT_PYTHON()                                                                      \
  if (!python_ready())                                                                             \
  GTEST_SKIP() << "/usr/bin/python3 with NumPy and SciPy is missing (Debian: python3-numpy python3-scipy)"

struct folder {
  scratch_dir dir;
  folder() {
    dir.write("psd.txt", example_psd());
    dir.write("sine.txt", example_sine());
    dir.write("none.txt", "");
  }
  // kestrune-gen with the example, 2 s at 20480 samples/s (an increment of
  // 48.828125 us, which no short decimal gives), seed 5.
  gen_result gen(const std::string& args, const std::string& duration = "2") const {
    return run_gen(dir, "psd.txt sine.txt --duration " + duration + " --rate 20480 --seed 5 --force " + args);
  }
  // tests/gen_outputs.py CHECK ARGS in the folder: "" when it passes, else its message.
  std::string check(const std::string& args) const {
    std::string cmd = "cd '" + dir.path() + "' && /usr/bin/python3 '" KESTRUNE_SOURCE_DIR "/tests/gen_outputs.py' " +
                      args + " >py.out 2>&1";
    int rc = std::system(cmd.c_str());
    std::string out = read_file(dir / "py.out");
    return rc == 0 ? "" : "status " + std::to_string(WEXITSTATUS(rc)) + ": " + out;
  }
};

// MAT 5 by default: scipy.io.loadmat reads it (it raises NotImplementedError
// on MAT 7.3), every variable the .npy's, bit for bit, with fs and units;
// several axes as variables of their own (accel_x, accel_y, ...).
TEST(GenMat5, SciPyReadsTheNpysValues) {
  SKIP_WITHOUT_PYTHON();
  folder f;
  for (const char* args : {"--quantities accel,vel,disp", "--quantities accel,disp --units si --axes 3"}) {
    SCOPED_TRACE(args);
    ASSERT_EQ(f.gen(std::string(args) + " --quiet -o h.npy").status, 0);
    gen_result r = f.gen(std::string(args) + " -o h.mat");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "written: h.mat (mat 5: ")) << r.out;
    EXPECT_EQ(f.check("mat5 h.mat h.npy"), "");
  }
}

// kestrune-verify reads kestrune-gen's MAT 5 and passes it, as it does the text.
TEST(GenMat5, KestruneVerifyPassesIt) {
#ifndef VERIFY_EXE
  GTEST_SKIP() << "kestrune-verify is not built here";
#else
  folder f;
  ASSERT_EQ(run_gen(f.dir, "psd.txt sine.txt --duration 20 --rate 20000 --quiet -o h.mat").status, 0);
  gen_result r = run_tool_in(f.dir, VERIFY_EXE, "psd.txt sine.txt h.mat");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Result: PASS")) << r.out;
#endif
}

// Integer WAV files of the three quantities, each at its own full scale,
// judged by kestrune-verify with each scale given: pass; the velocity's
// scale given 25 % high reads +1.9 dB against its integral: fail.
TEST(GenWav, IntegerFilesOfEachQuantityAreVerifiedWithTheirScales) {
#ifndef VERIFY_EXE
  GTEST_SKIP() << "kestrune-verify is not built here";
#else
  folder f;
  ASSERT_EQ(run_gen(f.dir, "psd.txt sine.txt --duration 20 --rate 20000 --quiet -o a.wav --velocity v.wav "
                           "--displacement d.wav --wav-scale 50g,20in/s,0.5in --wav-bits 16")
                .status,
            0);
  const std::string files = "psd.txt sine.txt a.wav --scale 50 --velocity v.wav --displacement d.wav ";
  gen_result r = run_tool_in(f.dir, VERIFY_EXE, files + "--velocity-scale 20 --displacement-scale 0.5");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  r = run_tool_in(f.dir, VERIFY_EXE, files + "--velocity-scale 25 --displacement-scale 0.5");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "velocity: its gain from the acceleration")) << r.out;
  r = run_tool_in(f.dir, VERIFY_EXE, files + "--displacement-scale 0.5");
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_TRUE(has(r.err, "give --velocity-scale")) << r.err;
#endif
}

// UFF 58, binary by default and ASCII when asked, one record a column, read
// back by the suite's own reader: the values (binary exactly, ASCII to its
// 12 digits), the spacing, the record's data types, units and direction.
TEST(GenUff, TheSuitesReaderGetsValuesSpacingAndUnits) {
  SKIP_WITHOUT_PYTHON();
  struct uff_case {
    const char* args;
    const char* form;   // "" for 58b, " --uff-ascii"
    const char* units;  // a record's units, in order
    const char* duration = "2";
  } cases[] = {
      {"--quantities accel,vel,disp", "", "G inch/sec inch"},
      {"--quantities accel,vel,disp", " --uff-ascii", "G inch/sec inch"},
      {"--quantities vel,disp --units si", " --uff-ascii", "m/s m"},
      {"--quantities accel,disp --axes 2", "", "G G inch inch"},
      {"--quantities accel --axes 3 --ramp 0.1", " --uff-ascii", "G G G"},
      // 1025 and 1027 samples: a last ASCII line of one and of three values.
      {"--quantities accel,vel", " --uff-ascii", "G inch/sec", "0.05005"},
      {"--quantities accel,vel", " --uff-ascii", "G inch/sec", "0.05015"},
  };
  folder f;
  for (const uff_case& c : cases) {
    SCOPED_TRACE(std::string(c.args) + c.form + " --duration " + c.duration);
    ASSERT_EQ(f.gen(std::string(c.args) + " --quiet -o h.npy", c.duration).status, 0);
    gen_result r = f.gen(std::string(c.args) + c.form + " -o h.uff", c.duration);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, *c.form ? "(uff 58 ASCII: " : "(uff 58b: ")) << r.out;
    EXPECT_EQ(f.check(std::string("uff h.uff h.npy 20480 ") + c.units), "");
  }
}

// A record of one column is written in order, so it can go into a pipe
// (the same bytes as the file); several records are written each in its
// place, which a pipe cannot take: refused before anything is written.
TEST(GenUff, OneRecordIntoAPipeSeveralRefused) {
  folder f;
  ASSERT_EQ(f.gen("--quiet -o h.uff").status, 0);
  std::string cmd = "cd '" + f.dir.path() + "' && '" GEN_EXE "' psd.txt sine.txt --duration 2 --rate 20480 --seed 5 "
                    "--quiet -o - --format uff | cat > piped.uff";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_TRUE(read_file(f.dir / "piped.uff") == read_file(f.dir / "h.uff"));
  cmd = "cd '" + f.dir.path() + "' && { '" GEN_EXE "' psd.txt sine.txt --duration 2 --rate 20480 --quiet -o - "
        "--format uff --quantities accel,vel 2>err.txt; echo $? > status.txt; } | cat > two.uff";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(read_file(f.dir / "status.txt"), "2\n");
  EXPECT_TRUE(has(read_file(f.dir / "err.txt"), "a UFF file of several records cannot be written into a pipe"))
      << read_file(f.dir / "err.txt");
  EXPECT_EQ(read_file(f.dir / "two.uff"), "");
}

// WAV scaled for a drive: SciPy reads each sample as the value over its
// full scale (a volt of the player is full scale / --wav-volts), to half a
// step of the integer codes or a float's precision; a WAV file holds one
// quantity, its channels the axes, with the channel mask of as many
// positions (0x4 for one channel, 0x7 for three).
TEST(GenWav, ScaledSamplesReadBySciPy) {
  if (!wav_supported()) GTEST_SKIP() << "built without libsndfile (Debian: libsndfile1-dev)";
  SKIP_WITHOUT_PYTHON();
  struct wav_case {
    const char* args;
    const char* reference;  // the .npy run's arguments
    double full_scale;      // in the history's units
    int bits;
    const char* fields;
    uint32_t mask;
  } cases[] = {
      // 10 G per volt on a player of 5 V full scale: 50 G.
      {"--wav-scale 10g/V --wav-volts 5 --wav-bits 16", "", 50, 16, "accel", 0x4},
      {"--wav-scale 50g --wav-bits 24", "", 50, 24, "accel", 0x4},
      {"--wav-scale 40g", "", 40, 32, "accel", 0x4},
      // In SI units a scale in G is converted: 5 G is 49.03325 m/s^2.
      {"--units si --wav-scale 10g/V --wav-volts 4 --wav-bits 24", "--units si", 4 * 10 * 9.80665, 24, "accel", 0x4},
      // Three axes of displacement, 2 mm full scale in inch.
      {"--quantities disp --axes 3 --wav-scale 2mm --wav-bits 16", "--quantities disp --axes 3", 2 / 25.4, 16,
       "disp_x disp_y disp_z", 0x7},
  };
  folder f;
  for (const wav_case& c : cases) {
    SCOPED_TRACE(c.args);
    ASSERT_EQ(f.gen(std::string(c.reference) + " --quiet -o h.npy").status, 0);
    gen_result r = f.gen(std::string(c.args) + " -o h.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    char scale[64];
    std::snprintf(scale, sizeof scale, "%.17g", c.full_scale);
    EXPECT_EQ(f.check("wav h.wav h.npy " + std::string(scale) + " " + std::to_string(c.bits) + " " + c.fields), "");
    std::string bytes = read_file(f.dir / "h.wav");
    size_t fmt = bytes.find("fmt ");
    ASSERT_NE(fmt, std::string::npos);
    ASSERT_GE(bytes.size(), fmt + 8 + 24);
    auto le = [&](size_t at, int n) {
      uint32_t v = 0;
      for (int i = n - 1; i >= 0; --i) v = v << 8 | (unsigned char)bytes[at + size_t(i)];
      return v;
    };
    EXPECT_EQ(le(fmt + 8, 2), 0xfffeu) << "WAVE_FORMAT_EXTENSIBLE";
    EXPECT_EQ(le(fmt + 8 + 14, 2), uint32_t(c.bits)) << "bits per sample";
    EXPECT_EQ(le(fmt + 8 + 20, 4), c.mask);
  }
}

// A sample beyond full scale fails the run (status 2, the quantity, the
// value and the time named, no file); --wav-clip clips it to full scale and
// says how many were.
TEST(GenWav, BeyondFullScaleIsAnErrorUnlessClipped) {
  if (!wav_supported()) GTEST_SKIP() << "built without libsndfile (Debian: libsndfile1-dev)";
  folder f;
  f.dir.write("h.wav", "the file that was there\n");
  const std::vector<std::string> before = folder_snapshot(f.dir.path());
  gen_result r = f.gen("--wav-scale 10g --wav-bits 16 -o h.wav");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(std::regex_search(r.err, std::regex("the acceleration reaches -?[0-9.]+ G at [0-9.e-]+ s, beyond the WAV "
                                                  "file's full scale of 10 G \\(--wav-scale\\)")))
      << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(folder_snapshot(f.dir.path()), before);
  r = f.gen("--wav-scale 10g --wav-bits 16 --wav-clip -o h.wav");
  EXPECT_EQ(r.status, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m, std::regex("warning: h.wav: ([0-9]+) samples clipped to full scale"))) << r.err;
  const long clipped = std::stol(m[1]);
  // Count the codes at full scale: every clipped sample is one, and a
  // sample rounds to 32767 only within half a step of full scale.
  const std::string bytes = read_file(f.dir / "h.wav");
  const size_t data = bytes.find("data") + 8;
  long at_full = 0;
  for (size_t i = data; i + 1 < bytes.size(); i += 2) {
    const int16_t code = int16_t(uint16_t((unsigned char)bytes[i]) | uint16_t((unsigned char)bytes[i + 1]) << 8);
    ASSERT_GE(code, -32767) << "a code below -full scale";
    at_full += code == 32767 || code == -32767;
  }
  EXPECT_GT(clipped, 0);
  EXPECT_GE(at_full, clipped);
  EXPECT_LE(at_full, clipped + 5);
}

// splitmix64 (Steele, Lea and Flood), written here from its published
// constants: the axes' seeds are its first and second outputs from --seed.
uint64_t splitmix64(uint64_t& x) {
  uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Each axis is the one-axis history of its seed, byte for byte: X of
// --seed itself, Y and Z of the derived seeds the summary gives; as
// columns of one file the same values; text always a file an axis; the
// profile's axes key the same as --axes.
TEST(GenAxes, EachAxisIsTheOneAxisRunOfItsSeed) {
  folder f;
  uint64_t x = 7;
  const uint64_t seeds[3] = {7, splitmix64(x), splitmix64(x)};
  const char* const base = "psd.txt sine.txt --duration 1 --rate 20000 --force --quantities accel,vel,disp ";
  gen_result r = run_gen(f.dir, std::string(base) + "--seed 7 --axes 3 --axis-files -o d.npy");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "seed 7, axes X, Y, Z")) << r.out;
  ASSERT_EQ(run_gen(f.dir, std::string(base) + "--seed 7 --axes 3 -o c.npy --quiet").status, 0);
  const npy_table columns = read_npy(f.dir / "c.npy");
  ASSERT_EQ(columns.fields, (std::vector<std::string>{"time", "accel_x", "accel_y", "accel_z", "vel_x", "vel_y",
                                                      "vel_z", "disp_x", "disp_y", "disp_z"}));
  const char* const names[] = {"x", "y", "z"};
  for (int a = 0; a < 3; ++a) {
    SCOPED_TRACE(names[a]);
    EXPECT_TRUE(has(r.out, std::string("axis ") + char('X' + a) + ", seed " + std::to_string(seeds[a]) + ":")) << r.out;
    ASSERT_EQ(run_gen(f.dir, std::string(base) + "--quiet -o one.npy --seed " + std::to_string(seeds[a])).status, 0);
    const std::string one = read_file(f.dir / "one.npy");
    EXPECT_TRUE(read_file(f.dir / ("d_" + std::string(names[a]) + ".npy")) == one);
    const npy_table t = read_npy(f.dir / "one.npy");
    for (const char* q : {"accel", "vel", "disp"})
      EXPECT_EQ(columns.column(q + std::string("_") + names[a]), t.column(q)) << q;
  }
  // --axes 1 is the run without it; text holds one column, so a file an axis.
  ASSERT_EQ(run_gen(f.dir, std::string(base) + "--seed 7 --axes 1 -o a1.npy --quiet").status, 0);
  ASSERT_EQ(run_gen(f.dir, std::string(base) + "--seed 7 -o a0.npy --quiet").status, 0);
  EXPECT_TRUE(read_file(f.dir / "a1.npy") == read_file(f.dir / "a0.npy"));
  r = run_gen(f.dir, "psd.txt sine.txt --duration 0.1 --rate 20000 --seed 7 --axes 2 -o h.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "written: h_x.txt (text: accel)") && has(r.out, "written: h_y.txt (text: accel)")) << r.out;
  // A profile's [drive] axes.
  f.dir.write("p.toml", "[random]\nbreakpoints = [[20, 0.01], [80, 0.04], [350, 0.04], [2000, 0.007]]\n"
                        "[drive]\nrate = 20000\nduration = 1\nseed = 7\naxes = 3\n");
  ASSERT_EQ(run_gen(f.dir, "p.toml --quiet -o prof.npy").status, 0);
  ASSERT_EQ(run_gen(f.dir, "psd.txt none.txt --duration 1 --rate 20000 --seed 7 --axes 3 --quiet -o cli.npy").status, 0);
  EXPECT_TRUE(read_file(f.dir / "prof.npy") == read_file(f.dir / "cli.npy"));
}

// The axes' random parts are independent: every pair's coherence (SciPy,
// Welch with 4096-sample Hann segments, 20 s at 20 kHz) stays at the floor
// that independent records reach, in each bin and over the band. The tones
// are the specification's on every axis (the same sines, in phase), so
// this history has none. Limits and their derivation: tests/gen_outputs.py.
TEST(GenAxes, AxesAreUncorrelated) {
  SKIP_WITHOUT_PYTHON();
  folder f;
  ASSERT_EQ(run_gen(f.dir, "psd.txt none.txt --duration 20 --rate 20000 --axes 3 --quiet -o h.npy").status, 0);
  EXPECT_EQ(f.check("coherence h.npy"), "");
  // The check sees a fault: one seed on two axes is coherence 1.
  ASSERT_EQ(run_gen(f.dir, "psd.txt none.txt --duration 20 --rate 20000 --quiet -o one.npy").status, 0);
  std::string cmd = "cd '" + f.dir.path() + "' && /usr/bin/python3 -c \"import numpy as np; a = np.load('h.npy'); "
                    "a['accel_y'] = np.load('one.npy')['accel']; np.save('same.npy', a)\"";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_TRUE(has(f.check("coherence same.npy"), "above the floor")) << f.check("coherence same.npy");
}

}  // namespace
