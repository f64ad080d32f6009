// kestrune-gen's histories through kestrune-verify: three specifications,
// twenty seeds each, every check (velocity, displacement and shaker limits
// included) must pass. A false alarm here is a fault of one of the two
// programs. A right history fails the verdict with a probability of at
// most 1e-3, so that 60 right histories should raise none (P(k >= 1) is
// at most 0.06, and far less: the shares are Bonferroni bounds).
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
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

// kestrune-gen's displacement and velocity are the exact integrals of its
// acceleration: the stroke and peak velocity kestrune-verify integrates from
// the acceleration alone must agree with those of kestrune-gen's own files
// (measured in these three seeds: within 0.2 %, the stroke 0.0545, 0.0553
// and 0.0643 inch against the specification's estimate of 0.0504). The 1 %
// allowed is the integration's own error near the record's ends.
TEST(VerifyGen, StrokeIntegratedFromTheAccelerationMatchesTheDisplacementFile) {
  if (!std::filesystem::exists(KESTRUNE_GEN_EXE)) GTEST_SKIP() << "kestrune-gen was not built (" KESTRUNE_GEN_EXE ")";
  scratch_dir dir;
  const std::string spec = "'" KESTRUNE_SOURCE_DIR "/examples/psd.txt' '" KESTRUNE_SOURCE_DIR "/examples/sine.txt' ";
  auto item = [](const nlohmann::json& j, const char* name) {
    for (const auto& i : j["shaker"])
      if (i["name"] == name) return i;
    return nlohmann::json();
  };
  for (int seed = 1; seed <= 3; ++seed) {
    const std::string gen = spec + "--duration 10 --rate 20000 --force --quiet --seed " + std::to_string(seed);
    ASSERT_EQ(run_tool_in(dir, KESTRUNE_GEN_EXE, gen + " -o all.npy --quantities accel,vel,disp").status, 0);
    ASSERT_EQ(run_tool_in(dir, KESTRUNE_GEN_EXE, gen + " -o accel.npy").status, 0);
    const std::string limits = " --max-stroke 1 --max-velocity 100 --json ";
    tool_result files = run_tool_in(dir, VERIFY_EXE, spec + "all.npy" + limits + "files.json");
    tool_result alone = run_tool_in(dir, VERIFY_EXE, spec + "accel.npy" + limits + "alone.json");
    ASSERT_EQ(files.status, 0) << files.out;
    ASSERT_EQ(alone.status, 0) << alone.out;
    const nlohmann::json f = nlohmann::json::parse(read_file(dir / "files.json"));
    const nlohmann::json a = nlohmann::json::parse(read_file(dir / "alone.json"));
    for (const char* name : {"stroke", "velocity"}) {
      ASSERT_EQ(item(f, name)["source"], "history") << name;
      ASSERT_EQ(item(a, name)["source"], "integrated") << name;
      const double from_file = item(f, name)["value"], integrated = item(a, name)["value"];
      EXPECT_NEAR(integrated / from_file, 1, 0.01) << name << ", seed " << seed << ": " << integrated << " against "
                                                   << from_file;
    }
  }
}

}  // namespace
