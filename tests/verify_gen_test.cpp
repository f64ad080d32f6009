// kestrune-gen's histories through kestrune-verify: three specifications,
// twenty seeds each, every check (velocity, displacement and shaker limits
// included) must pass. A false alarm here is a fault of one of the two
// programs. A right history fails the verdict with a probability of at
// most 1e-3, so that 60 right histories should raise none (P(k >= 1) is
// at most 0.06, and far less: the shares are Bonferroni bounds).
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

#include "verify_test_util.h"

namespace {

int run(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(VerifyGen, SixtyHistoriesPassEveryCheck) {
  if (!std::filesystem::exists(KESTRUNE_GEN_EXE)) GTEST_SKIP() << "kestrune-gen was not built (" KESTRUNE_GEN_EXE ")";
  struct spec_case {
    const char* name;
    const char* psd;
    const char* sine;
    const char* duration;
    const char* rate;
  };
  const spec_case cases[] = {
      // The example PSD with stronger tones: 500 Hz has 1.5 % standard error.
      {"example PSD", "20 0.01\n80 0.04\n350 0.04\n2000 0.007\n", "100 8\n250 6\n500 4\n", "8", "8192"},
      // Slopes of +12.6 and -20 dB/octave; the tone's standard error 1.9 %.
      {"steep", "20 0.0005\n60 0.05\n500 0.05\n1000 0.0005\n", "150 3\n", "16", "4096"},
      // Up to 20 kHz, two tones half a hertz apart (three cycles over the
      // record; 6 s resolve the lowest octave, 10-20 Hz).
      {"wide, close tones", "10 0.01\n20000 0.01\n", "1000 5\n1000.5 5\n", "6", "50000"},
  };
  scratch_dir dir;
  int false_alarms = 0;
  for (const spec_case& c : cases) {
    dir.write("psd.txt", c.psd);
    dir.write("sine.txt", c.sine);
    for (int seed = 1; seed <= 20; ++seed) {
      std::string gen = std::string("cd '") + dir.path() + "' && '" KESTRUNE_GEN_EXE "' psd.txt sine.txt --duration " +
                        c.duration + " --rate " + c.rate + " --seed " + std::to_string(seed) +
                        " -o drive.npy --quantities accel,vel,disp --force --quiet >gen.out 2>&1";
      ASSERT_EQ(run(gen), 0) << c.name << " " << seed << "\n" << read_file(dir / "gen.out");
      std::string verify = std::string("cd '") + dir.path() + "' && '" VERIFY_EXE
                           "' psd.txt sine.txt drive.npy --max-stroke 100 --max-velocity 1000 "
                           "--max-accel 1000 --moving-mass 10 --max-force 100000 >verify.out 2>&1";
      int status = run(verify);
      if (status != 0) ++false_alarms;
      std::string out = read_file(dir / "verify.out");
      EXPECT_EQ(status, 0) << c.name << ", seed " << seed << ":\n" << out.substr(out.find("\nResult"));
    }
  }
  EXPECT_EQ(false_alarms, 0);
}

}  // namespace
