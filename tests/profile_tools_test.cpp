// Test profiles through kestrune-gen and kestrune-verify as programs: the
// example as written, the level and SI units on the history itself, the
// shipped profiles, the shaker's force ratings, the ramp, asymmetric
// tolerance and abort bands, --print-spec for kestrune, and the refusals.
// Built into gen_tests when kestrune-verify is built too.
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/spec_loader.h"
#include "common/test_setup.h"
#include "driver/state.h"
#include "input/readers.h"
#include "tests/gen_test_util.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string profiles = KESTRUNE_SOURCE_DIR "/examples/profiles/";
const std::string example_profile = profiles + "gevs_component_qualification.toml";

tool_result verify_in(const scratch_dir& dir, const std::string& args) { return run_tool_in(dir, VERIFY_EXE, args); }

// The example as written: kestrune-gen's history (2 minutes at 20480
// samples/s, ramp 1 s) passes kestrune-verify with the profile's own
// tolerances, and its random part's rms lies within 1 % of the breakpoints'.
TEST(ProfileTools, TheExampleAsWrittenPassesItsOwnTolerances) {
  scratch_dir dir;
  gen_result g = run_gen(dir, "'" + example_profile + "' -o h.npy");
  ASSERT_EQ(g.status, 0) << g.err;
  for (const char* part : {"2457600 samples, 120 s at 20480 samples/s, seed 1", "ramp: 1 s at each end",
                           "(GEVS component qualification, with a 400 Hz tone)", "frequency (Hz)            G^2/Hz",
                           "50          0.161484    -0.01 dB/oct", "20             0.026    +6.00 dB/oct",
                           "overall 14.137 G rms from 20 to 2000 Hz", "400                 3"})
    EXPECT_TRUE(has(g.out, part)) << part << "\n" << g.out;
  tool_result v = verify_in(dir, "'" + example_profile + "' h.npy --json r.json");
  EXPECT_EQ(v.status, 0) << v.out << v.err;
  for (const char* part : {"tolerance band 3@20-1000,+3/-6@1000-2000,3 dB", "abort limits +-6 dB",
                           "ramp: 1 s (20480 samples) at each end left out of every statistic",
                           "sine force", "random force", "sine + random", "Result: PASS"})
    EXPECT_TRUE(has(v.out, part)) << part << "\n" << v.out;
  nlohmann::json j = nlohmann::json::parse(read_file(dir / "r.json"));
  EXPECT_LT(std::fabs(double(j["rms"]["random_error_percent"])), 1.0) << j["rms"];
  EXPECT_EQ(j["specification"]["title"], "GEVS component qualification, with a 400 Hz tone");
  EXPECT_EQ(j["history"]["samples"], 2457600 - 2 * 20480);
  // --quiet leaves the table out of kestrune-verify's report.
  v = verify_in(dir, "'" + example_profile + "' h.npy --quiet");
  EXPECT_EQ(v.status, 0);
  EXPECT_FALSE(has(v.out, "slope to next")) << v.out;
}

// --level -3 is the same history with every value times 10^(-3/20) = 0.708
// (the PSD halved, the tones times 0.708); units = "si" with the values in
// (m/s^2)^2/Hz and m/s^2 is the G history times 9.80665.
TEST(ProfileTools, LevelAndSiUnitsScaleTheHistory) {
  scratch_dir dir;
  const double g = 9.80665, g2 = g * g;
  dir.write("g.toml", "[random]\nbreakpoints = [[20, 0.026], [50, \"+6 dB/oct\"], [800, 0.16], [2000, \"-6 dB/oct\"]]\n"
                      "grms = 14.1\n[[tone]]\nfrequency = 400.0\namplitude = 3.0\n[drive]\nrate = 8192\nduration = 10\nseed = 7\n");
  char si[512];
  std::snprintf(si, sizeof si,
                "units = \"si\"\n[random]\nbreakpoints = [[20, %.17g], [50, \"+6 dB/oct\"], [800, %.17g], [2000, \"-6 dB/oct\"]]\n"
                "rms = %.17g\n[[tone]]\nfrequency = 400.0\namplitude = %.17g\n[drive]\nrate = 8192\nduration = 10\nseed = 7\n",
                0.026 * g2, 0.16 * g2, 14.1 * g, 3 * g);
  dir.write("si.toml", si);
  ASSERT_EQ(run_gen(dir, "g.toml -o g.npy").status, 0);
  gen_result l = run_gen(dir, "g.toml -o low.npy --level -3");
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_TRUE(has(l.out, "level: -3 dB (PSD x 0.5012, tones x 0.7079), included below")) << l.out;
  gen_result s = run_gen(dir, "si.toml -o si.npy");
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_TRUE(has(s.out, "(m/s^2)^2/Hz")) << s.out;
  EXPECT_TRUE(has(s.out, "rms of the random part:")) << s.out;
  std::vector<double> a = read_npy(dir / "g.npy").column("accel"), low = read_npy(dir / "low.npy").column("accel"),
                      b = read_npy(dir / "si.npy").column("accel");
  ASSERT_EQ(a.size(), 81920u);
  ASSERT_EQ(low.size(), a.size());
  ASSERT_EQ(b.size(), a.size());
  const double amp = std::pow(10.0, -3 / 20.0);
  double peak = 0, worst_low = 0, worst_si = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    peak = std::max(peak, std::fabs(a[i]));
    worst_low = std::max(worst_low, std::fabs(low[i] - amp * a[i]));
    worst_si = std::max(worst_si, std::fabs(b[i] - g * a[i]));
  }
  EXPECT_LT(worst_low, 1e-12 * peak);
  EXPECT_LT(worst_si, 1e-12 * g * peak);
  // kestrune-verify checks the low history at the same level, and says so;
  // at level 0 its random part and tone are 3 dB and 29 % low.
  tool_result v = verify_in(dir, "g.toml low.npy --level -3");
  EXPECT_EQ(v.status, 0) << v.out << v.err;
  EXPECT_TRUE(has(v.out, "  level: -3 dB (PSD x 0.5012, tones x 0.7079), included below\n")) << v.out;
  v = verify_in(dir, "g.toml low.npy");
  EXPECT_EQ(v.status, 1) << v.out;
  EXPECT_TRUE(has(v.out, "\n  tone 400 Hz: ")) << v.out;
  // The SI history checked in SI units, the profile's.
  v = verify_in(dir, "si.toml si.npy");
  EXPECT_EQ(v.status, 0) << v.out << v.err;
  EXPECT_TRUE(has(v.out, "read in SI units")) << v.out;
}

// Every shipped profile runs through both programs: a minute of history
// (the command line overriding the profile's duration) passes its checks.
TEST(ProfileTools, ShippedProfilesPassThroughBothPrograms) {
  int seen = 0;
  for (const auto& e : std::filesystem::directory_iterator(profiles)) {
    if (e.path().extension() != ".toml") continue;
    ++seen;
    scratch_dir dir;
    std::string p = "'";
    p += e.path().string();
    p += "'";
    gen_result g = run_gen(dir, p + " --duration 60 -o h.npy");
    ASSERT_EQ(g.status, 0) << e.path() << g.err;
    EXPECT_TRUE(has(g.out, "specification: ")) << g.out;
    tool_result v = verify_in(dir, p + " h.npy");
    EXPECT_EQ(v.status, 0) << e.path() << "\n" << v.out << v.err;
    // Without a history: the shaker estimates from the profile alone.
    v = verify_in(dir, p);
    EXPECT_EQ(v.status, 0) << e.path() << "\n" << v.out << v.err;
  }
  EXPECT_EQ(seen, 5);
}

// GEVS qualification on 90 kg of moving mass: 12.4 kN rms of random force,
// well inside a 30 kN random rating (the peak force, 5 to 6 sigma, is far
// above it and is not what the rating limits), and beyond a 10 kN one.
TEST(ProfileTools, ShakerRatingsForSineAndRandomForce) {
  scratch_dir dir;
  const double g2 = 9.80665 * 9.80665;
  char si[600];
  std::snprintf(si, sizeof si,
                "# GEVS component qualification in SI units, 90 kg moving mass\nunits = \"si\"\n"
                "[random]\nbreakpoints = [[20, %.17g], [50, \"+6 dB/oct\"], [800, %.17g], [2000, \"-6 dB/oct\"]]\n"
                "[drive]\nrate = 8192\nduration = 30\n[shaker]\nsine_force = 30000\nrandom_force = 30000\nmoving_mass = 90\n",
                0.026 * g2, 0.16 * g2);
  dir.write("gevs_si.toml", si);
  ASSERT_EQ(run_gen(dir, "gevs_si.toml -o h.npy").status, 0);
  tool_result v = verify_in(dir, "gevs_si.toml h.npy --json r.json");
  EXPECT_EQ(v.status, 0) << v.out << v.err;
  nlohmann::json j = nlohmann::json::parse(read_file(dir / "r.json"));
  double random_force = 0, peak_force = 0;
  for (const auto& item : j["shaker"]) {
    if (item["name"] == "random force") random_force = item["value"];
    if (item["name"] == "force") peak_force = item["value"];
  }
  // 90 kg x 14.14 G x 9.80665 m/s^2 = 12.48 kN; the record's own rms within 2 %.
  EXPECT_NEAR(random_force / (90 * 14.137 * 9.80665), 1, 0.02) << random_force;
  EXPECT_GT(peak_force, 30000);
  EXPECT_TRUE(has(v.out, "random force   1.2")) << v.out;
  EXPECT_TRUE(has(v.out, " N        limit 3e+04      (rms of the random part, from the history) pass")) << v.out;
  EXPECT_FALSE(has(v.out, "sine + random")) << v.out;  // no tones: the random rating alone

  v = verify_in(dir, "gevs_si.toml h.npy --random-force 10000");
  EXPECT_EQ(v.status, 1) << v.out << v.err;
  EXPECT_TRUE(has(v.out, " N        limit 1e+04      (rms of the random part, from the history) FAIL")) << v.out;
  EXPECT_TRUE(has(v.out, "\n  shaker: random force 1.2")) << v.out;
  EXPECT_TRUE(has(v.out, " N beyond the limit of 1e+04 N")) << v.out;
  EXPECT_TRUE(has(v.out, "(force ratings: the tones' peaks summed against the sine rating, a peak; the random part's rms"))
      << v.out;
  // The peak of the whole against --max-force, as before.
  v = verify_in(dir, "gevs_si.toml h.npy --max-force 30000");
  EXPECT_EQ(v.status, 1);
  EXPECT_TRUE(has(v.out, "\n  shaker: force ")) << v.out;
  // Sine and random together: the sum of the shares. A 10 G tone on 90 kg
  // is 8.8 kN peak: 29 % of a 30 kN sine rating, plus 42 % of the random
  // rating, passes; against a 12 kN sine rating (74 % + 42 %) it fails.
  dir.write("tone.txt", "");
  std::string with_tone = si;
  with_tone += "[[tone]]\nfrequency = 300\namplitude = 98.0665\n";
  dir.write("tone.toml", with_tone);
  ASSERT_EQ(run_gen(dir, "tone.toml -o t.npy").status, 0);
  v = verify_in(dir, "tone.toml t.npy");
  EXPECT_EQ(v.status, 0) << v.out;
  EXPECT_TRUE(has(v.out, "  sine + random      7")) << v.out;
  v = verify_in(dir, "tone.toml t.npy --sine-force 12000");
  EXPECT_EQ(v.status, 1) << v.out;
  EXPECT_TRUE(has(v.out, "\n  shaker: sine + random 1")) << v.out;
  EXPECT_FALSE(has(v.out, "\n  shaker: sine force")) << v.out;
}

// kestrune-gen's ramp: the fades are left out of every statistic when
// kestrune-verify is told of them, and a history that does not start and
// end at rest fails the ramp check.
TEST(ProfileTools, RampIsLeftOutAndTheEndsMustBeAtRest) {
  scratch_dir dir;
  dir.write("psd.txt", example_psd());
  dir.write("sine.txt", example_sine());
  ASSERT_EQ(run_gen(dir, "psd.txt sine.txt --duration 20 --rate 8192 --ramp 2 -o r.npy").status, 0);
  ASSERT_EQ(run_gen(dir, "psd.txt sine.txt --duration 20 --rate 8192 -o n.npy").status, 0);
  tool_result v = verify_in(dir, "psd.txt sine.txt r.npy --ramp 2");
  EXPECT_EQ(v.status, 0) << v.out << v.err;
  EXPECT_TRUE(has(v.out, "ramp: 2 s (16384 samples) at each end left out of every statistic; the 131072 samples between"))
      << v.out;
  EXPECT_TRUE(has(v.out, "(0.1 % of its rms)   pass")) << v.out;
  v = verify_in(dir, "psd.txt sine.txt n.npy --ramp 2");
  EXPECT_EQ(v.status, 1) << v.out;
  EXPECT_TRUE(has(v.out, "\n  ramp: the acceleration does not start at rest (first sample ")) << v.out;
  v = verify_in(dir, "psd.txt sine.txt r.npy --ramp 10");
  EXPECT_EQ(v.status, 2);
  EXPECT_TRUE(has(v.err, "the ramp of 10 s (81920 samples at each end) leaves nothing")) << v.err;
}

// Asymmetric, frequency-dependent bands: a history 3.5 dB low above 1000 Hz
// (each line scatters by 0.58 dB at its 112 degrees of freedom) fails
// +-3 dB, passes +3/-6 dB there, and fails abort limits of -4 dB there. Its
// rms is 15 % low: the rms tolerance is widened to see the band alone.
TEST(ProfileTools, AsymmetricToleranceAndAbortBands) {
  scratch_dir dir;
  dir.write("psd.txt", "20 0.04\n2000 0.04\n");
  dir.write("low.txt", "20 0.04\n1000 0.04\n1000 0.0178694\n2000 0.0178694\n");  // -3.5 dB above 1000 Hz
  dir.write("none.txt", "");
  ASSERT_EQ(run_gen(dir, "low.txt none.txt --duration 30 --rate 8192 -o h.npy").status, 0);
  const std::string run = "psd.txt none.txt h.npy --rms-tolerance 30 ";
  tool_result v = verify_in(dir, run);
  EXPECT_EQ(v.status, 1) << v.out;
  EXPECT_TRUE(has(v.out, "\n  random PSD: ")) << v.out;
  v = verify_in(dir, run + "--tolerance '+3/-3@20-1000, +3/-6@1000-2000'");
  EXPECT_EQ(v.status, 0) << v.out;
  v = verify_in(dir, run + "--tolerance 3@-1000,+3/-4@1000- --abort 6@-1000,+6/-4@1000-");
  EXPECT_EQ(v.status, 1) << v.out;
  EXPECT_TRUE(has(v.out, "lines beyond the abort limits 6@-1000,+6/-4@1000-,6 dB")) << v.out;
  v = verify_in(dir, run + "--tolerance +3/-6@1000- --abort 5");
  EXPECT_EQ(v.status, 2);
  EXPECT_TRUE(has(v.err, "--abort 5: the abort limits lie inside the tolerance band of +3/-6@1000-,3 dB (at ")) << v.err;
}

// --print-spec writes the files kestrune reads for the profile (G^2/Hz and
// G, the level applied), read by kestrune's own pair scanners.
TEST(ProfileTools, PrintSpecWritesKestrunesFiles) {
  scratch_dir dir;
  std::filesystem::create_directory(dir / "out");
  gen_result g = run_gen(dir, "'" + example_profile + "' --print-spec out --level -3");
  ASSERT_EQ(g.status, 0) << g.err;
  EXPECT_TRUE(has(g.out, "written: out/psd.txt (4 breakpoints, G^2/Hz)")) << g.out;
  const double power = std::pow(10.0, -0.3), amp = std::pow(10.0, -0.15);
  auto in = std::make_unique<text_scanner>();
  std::string psd = read_file(dir / "out/psd.txt"), sine = read_file(dir / "out/sine.txt");
  reset_state();
  in->attach_memory(psd.data(), psd.size());
  ASSERT_EQ(scan_psd_pairs(*in, false).fault, pair_fault::none);
  ASSERT_EQ(st.npsd, 4);
  EXPECT_EQ(st.freq[1], 50.0f);
  EXPECT_FLOAT_EQ(st.psd[1], float(0.026 * std::pow(2.5, 6 / (10 * std::log10(2.0))) * power));
  EXPECT_FLOAT_EQ(st.psd[2], float(0.16 * power));
  in->attach_memory(sine.data(), sine.size());
  ASSERT_EQ(scan_sine_pairs(*in, false).fault, pair_fault::none);
  ASSERT_EQ(st.nsine, 1);
  EXPECT_EQ(st.sine_freq[0], 400.0f);
  EXPECT_FLOAT_EQ(st.sine_amp[0], float(3 * amp));
  reset_state();
  // A prefix; an existing file needs --force; history options do not mix with it.
  EXPECT_EQ(run_gen(dir, "'" + example_profile + "' --print-spec out/gevs_").status, 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "out/gevs_psd.txt") && std::filesystem::exists(dir / "out/gevs_sine.txt"));
  const std::vector<std::string> before = folder_snapshot(dir.path());
  g = run_gen(dir, "'" + example_profile + "' --print-spec out");
  EXPECT_EQ(g.status, 2);
  EXPECT_TRUE(has(g.err, "--print-spec: out/psd.txt exists; add --force to replace it")) << g.err;
  g = run_gen(dir, "'" + example_profile + "' --print-spec out -o h.npy --force");
  EXPECT_EQ(g.status, 2);
  EXPECT_TRUE(has(g.err, "--print-spec writes the specification's files and no history")) << g.err;
  EXPECT_EQ(folder_snapshot(dir.path()), before);
  // kestrune-gen from kestrune's files makes the profile's test too.
  g = run_gen(dir, "out/gevs_psd.txt out/gevs_sine.txt --duration 1 --rate 8192 -o x.npy");
  EXPECT_EQ(g.status, 0) << g.err;
}

// kestrune's files keep every value of the profile: kestrune-gen and
// kestrune-verify read back the very doubles, kestrune (which rounds the
// text straight to float) the float nearest each. The values are ones that
// nine significant digits would move: the PSD to the neighbouring float,
// the tone's frequency by 4.5e-6 Hz (13 degrees of phase after 8 hours).
TEST(ProfileTools, PrintSpecKeepsEveryValueExactly) {
  specification spec;
  spec.freq = {20, 2000};
  spec.psd = {0.02648086383379711, 0.01};
  spec.tone_freq = {1234.5678912345};
  spec.tone_amp = {0.123456789012345};
  ASSERT_EQ(finish_specification(spec), "");
  const kestrune_files k = kestrune_files_of(spec);
  ASSERT_EQ(k.refusal, "");
  specification back;
  ASSERT_FALSE(read_psd_text(k.psd, back));
  ASSERT_FALSE(read_sine_text(k.sine, back));
  EXPECT_EQ(back.freq, spec.freq);
  EXPECT_EQ(back.psd, spec.psd) << k.psd;
  EXPECT_EQ(back.tone_freq, spec.tone_freq) << k.sine;
  EXPECT_EQ(back.tone_amp, spec.tone_amp) << k.sine;
  auto in = std::make_unique<text_scanner>();
  reset_state();
  in->attach_memory(k.psd.data(), k.psd.size());
  ASSERT_EQ(scan_psd_pairs(*in, false).fault, pair_fault::none);
  ASSERT_EQ(st.npsd, 2);
  EXPECT_EQ(st.psd[0], float(spec.psd[0])) << k.psd;
  in->attach_memory(k.sine.data(), k.sine.size());
  ASSERT_EQ(scan_sine_pairs(*in, false).fault, pair_fault::none);
  ASSERT_EQ(st.nsine, 1);
  EXPECT_EQ(st.sine_freq[0], float(spec.tone_freq[0]));
  EXPECT_EQ(st.sine_amp[0], float(spec.tone_amp[0]));
  reset_state();
}

// The command lines that take a profile or the two files, and a damaged
// profile: status 2, the key and the line, nothing written.
TEST(ProfileTools, RefusalsOfTheCommandLineAndTheProfile) {
  scratch_dir dir;
  dir.write("psd.txt", example_psd());
  dir.write("sine.txt", example_sine());
  dir.write("bad.toml", "title = \"x\"\n[random]\nbreakpoints = [[20, 0.1], [2000, 0.1]]\n[drive]\nrate = \"fast\"\n");
  dir.write("nodrive.toml", "[random]\nbreakpoints = [[20, 0.1], [2000, 0.1]]\n");
  // Values the profile gave are named as its keys, not as options the command line lacks.
  dir.write("drive.toml", "[random]\nbreakpoints = [[20, 0.1], [2000, 0.1]]\n[drive]\nrate = 1000\nduration = 1\nramp = 0.7\n");
  dir.write("lowtone.toml", "[random]\nbreakpoints = [[20, 0.1], [2000, 0.1]]\n[[tone]]\nfrequency = 0.5\namplitude = 1\n");
  dir.write("nopower.toml", "[random]\nbreakpoints = [[20, 0.1], [20, 0.2]]\n");
  const std::vector<std::string> before = folder_snapshot(dir.path());
  struct refusal {
    const char* args;
    const char* message;
  };
  for (const refusal& c : {refusal{"bad.toml -o h.npy", "kestrune-gen: profile bad.toml, line 5: [drive] rate: must be a number, not a string"},
                           refusal{"nodrive.toml -o h.npy", "--duration is required (or [drive] duration in the profile)"},
                           refusal{"nodrive.toml --duration 1 -o h.npy", "--rate is required (or [drive] rate in the profile)"},
                           refusal{"psd.txt -o h.npy", "psd.txt is not a test profile (.toml)"},
                           refusal{"nodrive.toml sine.txt -o h.npy", "nodrive.toml is a test profile"},
                           refusal{"missing.toml -o h.npy", "profile missing.toml: cannot open it"},
                           refusal{"nodrive.toml --duration 1 --rate 8192 -o nodrive.toml --force", "is an input file"},
                           refusal{"psd.txt sine.txt --duration 1 --rate 8192 --level x -o h.npy", "--level"},
                           refusal{"drive.toml -o h.npy", "kestrune-gen: profile drive.toml: [drive] rate 1000 is below twice the top of the band (2000 Hz)"},
                           refusal{"drive.toml --rate 8192 -o h.npy", "kestrune-gen: profile drive.toml: [drive] ramp 0.7 s is more than half the history (1 s)"},
                           refusal{"drive.toml --rate 8192 --ramp 0.1 --duration 1e300 -o h.npy", "kestrune-gen: --duration 1e+300 s at 8192 samples/s is more than 2^52"},
                           refusal{"lowtone.toml --duration 1 --rate 8192 -o h.npy", "kestrune-gen: profile lowtone.toml: [[tone]]: the tone at 0.5 Hz is below a tenth"},
                           refusal{"nopower.toml --duration 1 --rate 8192 -o h.npy", "kestrune-gen: profile nopower.toml, line 1: [random]: the PSD has no power (its band, 20 to 20 Hz, has no width)"},
                           refusal{"psd.txt sine.txt --duration 1 --rate 1000 -o h.npy", "kestrune-gen: --rate 1000 is below twice the top of the band"}}) {
    gen_result g = run_gen(dir, c.args);
    EXPECT_EQ(g.status, 2) << c.args << g.err;
    EXPECT_TRUE(has(g.err, c.message)) << c.args << "\n" << g.err;
  }
  EXPECT_EQ(folder_snapshot(dir.path()), before);
  for (const refusal& c : {refusal{"bad.toml", "kestrune-verify: profile bad.toml, line 5: [drive] rate: must be a number"},
                           refusal{"nodrive.toml psd.txt sine.txt", "nodrive.toml is a test profile"},
                           refusal{"psd.txt", "psd.txt is not a test profile (.toml)"},
                           refusal{"nodrive.toml --random-force 100", "--random-force needs --moving-mass"},
                           refusal{"nodrive.toml --json nodrive.toml", "is the input file"}}) {
    tool_result v = verify_in(dir, c.args);
    EXPECT_EQ(v.status, 2) << c.args << v.err;
    EXPECT_TRUE(has(v.err, c.message)) << c.args << "\n" << v.err;
  }
  EXPECT_EQ(folder_snapshot(dir.path()), before);
}

}  // namespace
