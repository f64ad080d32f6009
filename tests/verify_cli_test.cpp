// kestrune-verify as a program: kestrune's own histories, the fail cases,
// bad input and the command line.
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <matio.h>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "platform/format.h"
#include "verify/strf.h"
#include "verify_standin.h"
#include "verify_test_util.h"

namespace {

using run_result = tool_result;

// Runs kestrune-verify with the arguments in dir.
run_result verify_in(const scratch_dir& dir, const std::string& args) {
  return run_tool_in(dir, VERIFY_EXE, args);
}

// Runs kestrune in dir on the specification given as text; the history goes
// to accel_name.
void synthesise(const scratch_dir& dir, const std::string& psd, const std::string& sine,
                const char* duration, const char* rate, const std::string& accel_name) {
  dir.write("syn_psd.txt", psd);
  dir.write("syn_sine.txt", sine);
  dir.write("answers.txt", "syn_psd.txt\nsyn_sine.txt\n" + accel_name + "\nsyn_vel.txt\nsyn_disp.txt\n" +
                               duration + "\n" + rate + "\n");
  std::string cmd = "cd '" + dir.path() + "' && '" KESTRUNE_EXE "' <answers.txt >kestrune.out 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(dir / "kestrune.out");
}

const std::string example_psd = read_file(KESTRUNE_SOURCE_DIR "/examples/psd.txt");
const std::string example_sine = read_file(KESTRUNE_SOURCE_DIR "/examples/sine.txt");

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The failures the report lists under "Result: FAIL", one per line.
std::vector<std::string> failures_of(const std::string& out) {
  std::vector<std::string> f;
  size_t at = out.find("\nResult: FAIL\n");
  if (at == std::string::npos) return f;
  std::istringstream lines(out.substr(at + 14));
  for (std::string line; std::getline(lines, line) && line.rfind("  ", 0) == 0;) f.push_back(line.substr(2));
  return f;
}

// kestrune's histories pass every check but continuity: its segments are
// made one by one and joined with a step. True when continuity is the only
// failure.
bool only_continuity_fails(const std::string& out) {
  std::vector<std::string> f = failures_of(out);
  for (const std::string& line : f)
    if (line.rfind("continuity: ", 0) != 0) return false;
  return !f.empty();
}

TEST(VerifyProgram, ShippedExamplePassesAndTwiceItFails) {
  scratch_dir dir;
  dir.write("psd.txt", example_psd);
  dir.write("sine.txt", example_sine);
  synthesise(dir, example_psd, example_sine, "10", "20000", "accel.txt");

  run_result r = verify_in(dir, "psd.txt sine.txt accel.txt --velocity syn_vel.txt --displacement syn_disp.txt --plot plot.svg");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // Every check passes but continuity, which finds the joins of kestrune's
  // segments in all three histories.
  EXPECT_TRUE(only_continuity_fails(r.out)) << r.out;
  EXPECT_EQ(failures_of(r.out).size(), 3u) << r.out;
  for (const char* what : {"acceleration", "velocity", "displacement"})
    EXPECT_TRUE(has(r.out, strf("continuity: 3 steps in the %s that the process does not produce", what)) &&
                has(r.out, "at sample 65535 (3.27675 s), 131070 (6.5535 s), 196605 (9.83025 s); every 65535 samples"))
        << what << "\n" << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(has(read_file(dir / "plot.svg"), "<svg"));
  r = verify_in(dir, "psd.txt sine.txt accel.txt --plot plot.PDF");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir / "plot.PDF").rfind("%PDF", 0), 0u);

  // The same history at twice the level: +6 dB.
  std::string doubled, text = read_file(dir / "accel.txt");
  std::istringstream lines(text);
  for (double t, a; lines >> t >> a;) doubled += kformat("%14.7e %14.7e\n", t, 2 * a);
  dir.write("doubled.txt", doubled);
  r = verify_in(dir, "psd.txt sine.txt doubled.txt");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  for (const char* failure : {"\n  tone 100 Hz: ", "\n  tone 250 Hz: ", "\n  tone 500 Hz: ",
                              "\n  random PSD: 1604 of 1604 lines outside the tolerance band",
                              "\n  random PSD: the ", "; also beyond: the octave 20 to 40 Hz (+6.1"})
    EXPECT_TRUE(has(r.out, failure)) << failure << "\n" << r.out;
}

TEST(VerifyProgram, HistoryWithoutOneToneFailsOnThatTone) {
  scratch_dir dir;
  dir.write("psd.txt", example_psd);
  dir.write("sine.txt", example_sine);
  synthesise(dir, example_psd, "100 2.0\n500 1.0\n", "10", "20000", "accel.txt");
  run_result r = verify_in(dir, "psd.txt sine.txt accel.txt");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  std::string verdict = r.out.substr(r.out.find("Result: FAIL"));
  EXPECT_TRUE(has(verdict, "\n  tone 250 Hz: ")) << verdict;
  EXPECT_FALSE(has(verdict, "tone 100 Hz") || has(verdict, "tone 500 Hz") || has(verdict, "random PSD") ||
               has(verdict, "lacks"))
      << verdict;
}

TEST(VerifyProgram, HistoryTenDecibelsLowAbove500HzFailsThere) {
  scratch_dir dir;
  dir.write("psd.txt", example_psd);
  dir.write("sine.txt", example_sine);
  // The example's PSD below 500 Hz, a tenth of it above.
  double p500 = 0.04 * std::pow(500 / 350.0, std::log(0.007 / 0.04) / std::log(2000 / 350.0));
  std::string low = kformat("20 0.01\n80 0.04\n350 0.04\n500 %.9g\n500 %.9g\n2000 0.0007\n", p500,
                            p500 / 10);
  synthesise(dir, low, example_sine, "10", "20000", "accel.txt");
  run_result r = verify_in(dir, "psd.txt sine.txt accel.txt");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  std::string verdict = r.out.substr(r.out.find("Result: FAIL"));
  EXPECT_TRUE(has(verdict, "\n  random PSD: ")) << verdict;
  EXPECT_FALSE(has(verdict, "\n  tone ")) << verdict;
  // Every line outside the band lies above 500 Hz, less the window's reach.
  size_t at = r.out.find("lines outside the band lie between ");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_GT(std::stod(r.out.substr(at + 35)), 495) << r.out.substr(at, 60);
}

TEST(VerifyProgram, SteepSpecificationAndTonesAtTheBandEdgesPass) {
  struct spec_case {
    const char* name;
    const char* psd;
    const char* sine;
  };
  // The tones are large enough against the random part around them that a
  // right history meets the 10 % tolerance by more than three of the
  // report's 1-sigma, whatever the realisation.
  const spec_case cases[] = {
      // +12.6 dB/octave up to 60 Hz, -20 dB/octave from 500 Hz.
      {"steep", "20 0.0005\n60 0.05\n500 0.05\n1000 0.0005\n", "150 3.0\n"},
      {"tones at the band edges", "50 0.02\n1000 0.02\n", "52 2.0\n990 2.0\n"},
  };
  for (const spec_case& c : cases) {
    scratch_dir dir;
    dir.write("psd.txt", c.psd);
    dir.write("sine.txt", c.sine);
    synthesise(dir, c.psd, c.sine, "8", "10000", "accel.txt");
    run_result r = verify_in(dir, "psd.txt sine.txt accel.txt --plot plot.svg");
    EXPECT_TRUE(only_continuity_fails(r.out)) << c.name << "\n" << r.out << r.err;
    EXPECT_TRUE(has(read_file(dir / "plot.svg"), "<svg")) << c.name;
  }
}

// A short history of seeded white noise at 0.0005 G^2/Hz up to its Nyquist
// frequency, sampled at 4000 samples/s, and its specification.
void write_noise_case(const scratch_dir& dir, int n) {
  // Flat 20-2000 Hz at 4000 samples/s: 3 s (12288 samples) resolve its
  // lowest octave.
  std::vector<double> x = standin_history({20, 2000}, {0.0005, 0.0005}, {}, 4000, size_t(n), 1234);
  std::string text;
  for (int i = 0; i < n; ++i) text += kformat("%14.7e %14.7e\n", i / 4000.0, x[size_t(i)]);
  dir.write("noise.txt", text);
  dir.write("psd.txt", "20 0.0005\n2000 0.0005\n");
  dir.write("sine.txt", "");
}

TEST(VerifyProgram, BadInputIsReportedOnStandardErrorWithStatus2) {
  struct bad_case {
    const char* args;
    const char* expected;  // in standard error
  };
  const bad_case cases[] = {
      {"psd.txt sine.txt missing.txt", "cannot open the history file missing.txt"},
      {"psd.txt sine.txt missing.mat", "cannot open the history file missing.mat: No such file or directory"},
      {"psd.txt sine.txt missing.wav", "cannot open the history file missing.wav: No such file or directory"},
      {"psd.txt sine.txt /dev/stdin --format csv", "/dev/stdin is not a regular file (a pipe or a device)"},
      // Options for another format, which would go unused.
      {"psd.txt sine.txt noise.txt --scale 50", "--scale is for a WAV file, and the history file noise.txt is not one"},
      {"psd.txt sine.txt noise.txt --variable accel", "--variable is for a MATLAB file, and the history file noise.txt"},
      {"psd.txt sine.txt noise.txt --velocity-scale 20", "--velocity-scale is for a WAV file of --velocity, and none is given"},
      {"psd.txt sine.txt noise.txt --displacement noise.txt --displacement-scale 2",
       "--displacement-scale is for a WAV file of --displacement, and noise.txt is not one"},
      {"missing.txt sine.txt noise.txt", "PSD file missing.txt: cannot open it"},
      {"psd.txt sine.txt header.txt --column vel", "header.txt: no column is named \"vel\" (\"time\", \"accel\")"},
      {"psd.txt sine.txt header.txt --rate 8000", "--rate 8000 samples/s, but its time steps by 0.00025 s"},
      {"psd.txt sine.txt --rate 8000", "need an ACCEL_FILE"},
      {"psd.txt sine.txt jitter.txt", "jitter.txt:1001: the time step is not uniform"},
      {"psd.txt sine.txt short.txt", "too short for one analysis frame"},
      {"psd.txt sine.txt noise.txt --resolution 0.1", "too short for one analysis frame"},
      {"psd.txt sine.txt noise.txt --plot plot.jpg", "must end in .svg, .pdf"},
      {"psd.txt sine.txt noise.txt --plot no/such/dir/plot.svg", "cannot write the plot file"},
      {"psd.txt sine.txt noise.txt --tolerance -3", "--tolerance -3: \"-3\": the half-width must be a number of dB above 0"},
      {"psd.txt sine.txt noise.txt --abort 2", "--abort 2: the abort limits lie inside the tolerance band of +-3 dB"},
      {"psd.txt sine.txt noise.txt --abort 4 --tolerance 1.5@-1000,4.5", "inside the tolerance band of +-4.5 dB"},
      {"psd.txt sine.txt noise.txt --frobnicate", "frobnicate"},
      {"psd.txt sine.txt --plot p.svg", "need an ACCEL_FILE"},
      // An empty name would leave the check or the output out and pass.
      {"psd.txt sine.txt noise.txt --velocity ''", "--velocity is given an empty name"},
      {"psd.txt sine.txt noise.txt --json ''", "--json is given an empty name"},
      {"psd.txt sine.txt noise.txt --report ''", "--report is given an empty name"},
      {"psd.txt sine.txt noise.txt --plot ''", "--plot is given an empty name"},
      {"psd.txt sine.txt noise.txt --column ''", "--column is given an empty name"},
  };
  scratch_dir dir;
  write_noise_case(dir, 12288);
  std::string noise = read_file(dir / "noise.txt");
  dir.write("header.txt", "time accel\n" + noise);
  auto line_start = [&](int line) {
    size_t at = 0;
    for (int i = 1; i < line; ++i) at = noise.find('\n', at) + 1;
    return at;
  };
  std::string jitter = noise;
  jitter.replace(line_start(1001), 14, kformat("%14.7e", 1000.6 / 4000));
  dir.write("jitter.txt", jitter);
  dir.write("short.txt", noise.substr(0, line_start(41)));
  for (const bad_case& c : cases) {
    run_result r = verify_in(dir, c.args);
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.err;
    EXPECT_TRUE(has(r.err, c.expected)) << c.args << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.args;
  }
  // The history itself is fine, with a header line too.
  for (const char* args : {"psd.txt sine.txt noise.txt", "psd.txt sine.txt header.txt"}) {
    run_result r = verify_in(dir, args);
    EXPECT_EQ(r.status, 0) << args << "\n" << r.out << r.err;
  }
}

// Lines "t a" as kestrune writes them.
std::string kestrune_text(const std::vector<double>& a, double fs, double t0 = 0) {
  std::string s;
  for (size_t i = 0; i < a.size(); ++i) s += kformat("%14.7e %14.7e\n", t0 + double(i) / fs, a[i]);
  return s;
}

// The histories of the issue that kestrune-verify used to judge wrongly,
// each with the verdict it must reach and the reasons its report must name.
TEST(VerifyProgram, HistoriesAWrongVerdictWasOnceGivenFor) {
  scratch_dir dir;
  dir.write("psd.txt", example_psd);
  dir.write("sine.txt", example_sine);
  synthesise(dir, example_psd, example_sine, "10", "20000", "accel.txt");
  std::vector<double> t, a;
  {
    std::istringstream lines(read_file(dir / "accel.txt"));
    for (double tt, aa; lines >> tt >> aa;) t.push_back(tt), a.push_back(aa);
  }
  auto rewrite = [&](const char* name, auto&& value) {
    std::string s;
    for (size_t i = 0; i < a.size(); ++i) s += kformat("%14.7e %14.7e\n", t[i], value(i));
    dir.write(name, s);
  };
  const double two_pi = 2 * std::acos(-1.0);
  rewrite("shifted.txt", [&](size_t i) { return a[i] + 100; });
  rewrite("extra_tone.txt", [&](size_t i) { return a[i] + 50 * std::sin(two_pi * 1000 * t[i]); });
  rewrite("huge.txt", [&](size_t i) { return i == 5000 ? 1e308 : a[i]; });
  // A PSD with a 2 Hz peak at 101-103 Hz, 4.5 G rms, against 46.5 G rms from
  // 10 Hz to 20 kHz.
  {
    scratch_dir narrow;
    synthesise(narrow, "101 10.125\n103 10.125\n", "", "4", "50000", "narrow.txt");
    std::filesystem::copy_file(narrow / "narrow.txt", dir / "narrow.txt");
  }
  dir.write("wide_psd.txt", kformat("10 %.9g\n20000 %.9g\n", 46.5 * 46.5 / 19990, 46.5 * 46.5 / 19990));
  dir.write("no_sine.txt", "");
  // Two tones 0.01 Hz apart for 10 s: beside a weak random part the joint
  // fit separates them; beside a strong one it cannot, and says so.
  dir.write("close_sine.txt", "100 2.0\n100.01 2.0\n");
  const std::vector<standin_tone> close = {{100, 2, 0.3}, {100.01, 2, 2.2}};
  dir.write("quiet_psd.txt", "20 1e-5\n1000 1e-5\n");
  dir.write("quiet.txt", kestrune_text(standin_history({20, 1000}, {1e-5, 1e-5}, close, 4096, 40960, 11), 4096));
  dir.write("loud_psd.txt", "20 0.1\n1000 0.1\n");
  dir.write("loud.txt", kestrune_text(standin_history({20, 1000}, {0.1, 0.1}, close, 4096, 40960, 12), 4096));
  // Long histories whose %14.7e times repeat: 8192 samples/s past 1000 s,
  // 120000 samples/s past 100 s.
  dir.write("long_psd.txt", "20 0.01\n2000 0.01\n");
  dir.write("slow_late.txt",
            kestrune_text(standin_history({20, 2000}, {0.01, 0.01}, {}, 8192, 65536, 13), 8192, 1000.5));
  dir.write("fast_late.txt",
            kestrune_text(standin_history({20, 2000}, {0.01, 0.01}, {}, 120000, 360000, 14), 120000, 100.5));

  struct verdict_case {
    const char* name;
    const char* args;
    int status;
    std::vector<const char*> reasons;  // in the report (the failures, or the message on standard error)
  };
  const verdict_case cases[] = {
      {"every sample +100 G", "psd.txt sine.txt shifted.txt", 1,
       {"\n  mean: 100 G, beyond the limit of 0.0635 G", "\n  rms: the whole history has 100.2 G rms"}},
      {"an extra 50 G tone at 1000 Hz", "psd.txt sine.txt extra_tone.txt", 1,
       {"\n  a tone the specification lacks: 1 peak above", " Hz (about 50 G, +46."}},
      {"a 2 Hz peak for a 10 Hz-20 kHz band", "wide_psd.txt no_sine.txt narrow.txt", 1,
       {"\n  rms: the random part has 4.5", "\n  random PSD: ", "lines beyond the abort limits"}},
      {"two tones 0.01 Hz apart beside a weak random part", "quiet_psd.txt close_sine.txt quiet.txt", 0,
       // (the seeded history's values; within 0.3 % of 2 G, the fit's standard error;
       // the tones in double precision, as the history was made)
       {"     100.000 Hz      2.0000 G      2.0000 G     -0.00 %     0.28 %",
        "     100.010 Hz      2.0000 G      1.9984 G     -0.08 %     0.28 %", "Result: PASS"}},
      {"the same beside a strong random part", "loud_psd.txt close_sine.txt loud.txt", 1,
       {"\n  tone 100 Hz: UNCERTAIN: ", "\n  tone 100.01 Hz: UNCERTAIN: ", "is not below the tolerance of 10 %"}},
      {"--lines-within nan", "psd.txt sine.txt accel.txt --lines-within nan", 2,
       {"--lines-within: not a finite number: nan"}},
      {"a value of 1e308 G", "psd.txt sine.txt huge.txt", 2,
       {"huge.txt:5001: the acceleration 1e+308 G is beyond 1e+06 G: not a plausible history"}},
      {"8192 samples/s past 1000 s", "long_psd.txt no_sine.txt slow_late.txt", 0,
       {"65536 samples at 8192 samples/s", "Result: PASS"}},
      {"120000 samples/s past 100 s", "long_psd.txt no_sine.txt fast_late.txt", 0,
       {"360000 samples at 120000 samples/s", "Result: PASS"}},
  };
  for (const verdict_case& c : cases) {
    run_result r = verify_in(dir, c.args);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
    for (const char* reason : c.reasons)
      EXPECT_TRUE(has(c.status == 2 ? r.err : r.out, reason)) << c.name << ": " << reason << "\n" << r.out << r.err;
  }
}

// The budget and the resolution in the report's header and its JSON: the
// shares add up to --false-alarm; a record too short to resolve the
// specification is UNCERTAIN (status 1) with the shortest record that would
// do, whatever else it shows.
TEST(VerifyProgram, BudgetAndResolutionAreStated) {
  scratch_dir dir;
  write_noise_case(dir, 12288);
  run_result r = verify_in(dir, "psd.txt sine.txt noise.txt --false-alarm 0.01 --json r.json");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "fails with probability at most 0.01 (--false-alarm)")) << r.out;
  EXPECT_TRUE(has(r.out, "the record resolves the specification")) << r.out;
  nlohmann::json j = nlohmann::json::parse(read_file(dir / "r.json"));
  EXPECT_EQ(j["result"], "pass");
  EXPECT_EQ(j["budget"]["false_alarm"], 0.01);
  double sum = 0;
  for (const auto& c : j["budget"]["checks"]) sum += c["share"].get<double>();
  EXPECT_NEAR(sum, 0.01, 1e-12);
  EXPECT_EQ(j["resolution"]["resolved"], true);
  EXPECT_NEAR(j["resolution"]["needed_spacing_hz"].get<double>(), 5, 1e-12);  // a quarter of 20 Hz
  EXPECT_TRUE(j["psd_bands"].is_array() && !j["psd_bands"].empty());

  // The first second alone: its lowest octave is not resolved.
  std::string noise = read_file(dir / "noise.txt");
  size_t cut = 0;
  for (int i = 0; i < 4096; ++i) cut = noise.find('\n', cut) + 1;
  dir.write("short.txt", noise.substr(0, cut));
  r = verify_in(dir, "psd.txt sine.txt short.txt --json s.json");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "\nResult: UNCERTAIN\n  random PSD: UNCERTAIN: the record of 1.024 s cannot resolve")) << r.out;
  j = nlohmann::json::parse(read_file(dir / "s.json"));
  EXPECT_EQ(j["result"], "uncertain");
  EXPECT_EQ(j["resolution"]["resolved"], false);
  EXPECT_GT(j["resolution"]["shortest_record_s"].get<double>(), 1.024);
  EXPECT_LT(j["resolution"]["shortest_record_s"].get<double>(), 3.072);  // the whole record resolves it
}

// Plot and JSON files: never written over an input, and a run that fails
// leaves the earlier file as it was.
TEST(VerifyProgram, OutputsNeverReplaceInputsOrAGoodFile) {
  scratch_dir dir;
  write_noise_case(dir, 12288);
  run_result r = verify_in(dir, "psd.txt sine.txt noise.txt --plot good.png --json good.json");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string png = read_file(dir / "good.png"), json = read_file(dir / "good.json");
  ASSERT_EQ(png.substr(1, 3), "PNG");
  ASSERT_TRUE(has(json, "\"result\": \"pass\"")) << json;
  const std::string psd = read_file(dir / "psd.txt");
  std::filesystem::create_symlink("psd.txt", dir / "link.svg");

  struct output_case {
    const char* args;
    const char* message;
  };
  const output_case cases[] = {
      {"psd.txt sine.txt nosie.txt --plot good.png --json good.json", "cannot open the history file nosie.txt"},
      {"psd.txt sine.txt noise.txt --plot psd.txt", "must end in .svg"},
      {"psd.txt sine.txt noise.txt --plot link.svg", "the plot file link.svg is the input file psd.txt"},
      {"psd.txt sine.txt noise.txt --json psd.txt", "the JSON file psd.txt is the input file psd.txt"},
      {"psd.txt sine.txt noise.txt --json ./noise.txt", "the JSON file ./noise.txt is the input file noise.txt"},
      {"psd.txt sine.txt noise.txt --plot good.png --json good.png", "--plot and --json name the same file"},
      {"psd.txt sine.txt noise.txt --plot good.png --json good.json --resolution 0.01", "too short"},
  };
  for (const output_case& c : cases) {
    run_result r = verify_in(dir, c.args);
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.err;
    EXPECT_TRUE(has(r.err, c.message)) << c.args << "\n" << r.err;
    EXPECT_EQ(read_file(dir / "good.png"), png) << c.args;
    EXPECT_EQ(read_file(dir / "good.json"), json) << c.args;
    EXPECT_EQ(read_file(dir / "psd.txt"), psd) << c.args;
  }
  // Nothing left behind: no temporary file beside the outputs.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

// Before any history: the shaker peaks from the specification alone, and
// the JSON report of a whole run says what the text report says.
TEST(VerifyProgram, ShakerFromTheSpecificationAndTheJsonReport) {
  scratch_dir dir;
  dir.write("psd.txt", example_psd);
  dir.write("sine.txt", example_sine);
  run_result r = verify_in(dir, "psd.txt sine.txt --moving-mass 50 --json spec.json");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const char* part : {"  stroke ", "  velocity ", "  acceleration       22.67 G        no limit given", "  force ",
                           "Result: PASS"})
    EXPECT_TRUE(has(r.out, part)) << part << "\n" << r.out;
  nlohmann::json spec = nlohmann::json::parse(read_file(dir / "spec.json"));
  EXPECT_EQ(spec["result"], "pass");
  ASSERT_EQ(spec["shaker"].size(), 6u);  // stroke .. force, then sine and random force
  double stroke = spec["shaker"][0]["value"];
  // A file name that is not UTF-8 (a Latin-1 e acute) cannot stand in JSON
  // as it is: the byte is replaced, and the run does not abort.
  dir.write("psd\xe9.txt", example_psd);
  r = verify_in(dir, "'psd\xe9.txt' sine.txt --json latin.json");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(nlohmann::json::parse(read_file(dir / "latin.json"))["specification"]["psd_file"], "psd\xEF\xBF\xBD.txt");

  r = verify_in(dir, "psd.txt sine.txt --units si --max-stroke 0.001 --max-accel 30");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "\n  shaker: stroke ")) << r.out;
  EXPECT_TRUE(has(r.out, " m beyond the limit of 0.001 m (estimated from the specification)")) << r.out;
  EXPECT_FALSE(has(r.out, "shaker: acceleration")) << r.out;
  // The units as kestrune-gen spells them, g or SI, as well.
  r = verify_in(dir, "psd.txt sine.txt --units g --max-stroke 0.001");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(has(r.out, " inch beyond the limit of 0.001 inch")) << r.out;
  r = verify_in(dir, "psd.txt sine.txt --units SI --max-stroke 0.001");
  EXPECT_TRUE(has(r.out, " m beyond the limit of 0.001 m")) << r.out << r.err;
  r = verify_in(dir, kformat("psd.txt sine.txt --max-stroke %.9g", stroke * 1.01).c_str());
  EXPECT_EQ(r.status, 0) << r.out;
  r = verify_in(dir, "psd.txt sine.txt --max-force 100");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(has(r.err, "--max-force needs --moving-mass")) << r.err;

  synthesise(dir, example_psd, example_sine, "4", "20000", "accel.txt");
  r = verify_in(dir, "psd.txt sine.txt accel.txt --json run.json --max-accel 1000");
  EXPECT_EQ(r.status, 1) << r.err;
  nlohmann::json run = nlohmann::json::parse(read_file(dir / "run.json"));
  EXPECT_EQ(run["result"], "fail");
  std::vector<std::string> failures = failures_of(r.out);
  EXPECT_EQ(run["failures"].get<std::vector<std::string>>(), failures);
  EXPECT_EQ(run["history"]["samples"], 80001);
  EXPECT_EQ(run["tones"]["tones"].size(), 3u);
  EXPECT_EQ(run["continuity"]["acceleration"]["count"], 1);
  EXPECT_EQ(run["continuity"]["acceleration"]["steps"][0]["sample"], 65535);
  EXPECT_EQ(run["shaker"][2]["name"], "acceleration");
  EXPECT_EQ(run["shaker"][2]["source"], "history");
  // Stroke and velocity, with no velocity or displacement given: the
  // acceleration integrated, and the specification's estimate beside it.
  for (int i : {0, 1}) {
    EXPECT_EQ(run["shaker"][i]["source"], "integrated");
    EXPECT_GT(run["shaker"][i]["specification_estimate"].get<double>(), 0);
  }
  EXPECT_GT(run["shaker_integration"]["fft_size"].get<double>(), 80000);
}

// The shaker from an acceleration file alone: 0.55 G rms added at 2 to 5 Hz
// to a right history of the shipped example (10 s at 20 kHz) asks inches of
// stroke, which the history shows and the specification cannot.
TEST(VerifyProgram, StrokeIntegratedFromTheAccelerationAlone) {
  scratch_dir dir;
  dir.write("psd.txt", example_psd);
  dir.write("sine.txt", example_sine);
  const double fs = 20000, level = 0.55 * 0.55 / 3;
  const size_t n = 200000;
  std::vector<double> a = standin_history({20, 80, 350, 2000}, {0.01, 0.04, 0.04, 0.007},
                                          {{100, 2, 0.4}, {250, 1.5, 1.3}, {500, 1, 2.2}}, fs, n, 5);
  auto slow = standin_history({2, 5}, {level, level}, {}, fs, n, 105);
  std::string right, wrong;
  for (size_t i = 0; i < n; ++i) {
    right += kformat("%.10g %14.7e\n", double(i) / fs, a[i]);
    wrong += kformat("%.10g %14.7e\n", double(i) / fs, a[i] + slow[i]);
  }
  dir.write("right.txt", right);
  dir.write("wrong.txt", wrong);
  run_result r = verify_in(dir, "psd.txt sine.txt wrong.txt --max-stroke 1 --json wrong.json");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  for (const char* part : {"\nShaker limits\n  integrated: the acceleration over everything it holds, 0.1 Hz to 10000 Hz",
                           "\n                   0.05035 inch     (3 sigma plus tones, from the specification)\n",
                           " inch integrated from the acceleration, 0.05035 inch estimated from the specification "
                           "(3 sigma plus tones): the history's beyond the limit of 1 inch"})
    EXPECT_TRUE(has(r.out, part)) << part << "\n" << r.out;
  nlohmann::json j = nlohmann::json::parse(read_file(dir / "wrong.json"));
  EXPECT_EQ(j["shaker"][0]["name"], "stroke");
  EXPECT_GT(j["shaker"][0]["value"].get<double>(), 1);
  EXPECT_FALSE(j["shaker"][0]["pass"].get<bool>());
  r = verify_in(dir, "psd.txt sine.txt right.txt --max-stroke 1");
  EXPECT_FALSE(has(r.out, "shaker: ")) << r.out;
}

// A compressed MAT file cut short: status 2 and the reason, not a verdict
// on a history whose tail reads as zeros.
TEST(VerifyProgram, DamagedMatFileIsUnusableInput) {
  scratch_dir dir;
  dir.write("psd.txt", example_psd);
  dir.write("sine.txt", example_sine);
  const size_t n = 40000;
  std::vector<double> t(n), a = standin_history({20, 80, 350, 2000}, {0.01, 0.04, 0.04, 0.007}, {}, 20000, n, 3);
  for (size_t i = 0; i < n; ++i) t[i] = double(i) / 20000;
  for (size_t i = n - 2000; i < n; ++i) a[i] = 100;
  mat_t* mat = Mat_CreateVer((dir / "h.mat").c_str(), nullptr, MAT_FT_MAT5);
  ASSERT_NE(mat, nullptr);
  for (auto [name, data] : {std::pair{"time", &t}, std::pair{"accel", &a}}) {
    size_t dims[2] = {n, 1};
    matvar_t* v = Mat_VarCreate(name, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, data->data(), 0);
    Mat_VarWrite(mat, v, MAT_COMPRESSION_ZLIB);
    Mat_VarFree(v);
  }
  Mat_Close(mat);
  std::string whole = read_file(dir / "h.mat");
  dir.write("cut.mat", whole.substr(0, whole.size() - 100));
  run_result r = verify_in(dir, "psd.txt sine.txt cut.mat");
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_TRUE(has(r.err, "the MATLAB file cut.mat is damaged: element 2 claims ")) << r.err;
  EXPECT_EQ(r.out, "");
  // A MAT 7.3 (HDF5) file cut short, and a MAT 5 file of its header alone:
  // one line saying so, not HDF5's error stack nor a plea to choose a variable.
  mat = Mat_CreateVer((dir / "h73.mat").c_str(), nullptr, MAT_FT_MAT73);
  ASSERT_NE(mat, nullptr);
  for (auto [name, data] : {std::pair{"time", &t}, std::pair{"accel", &a}}) {
    size_t dims[2] = {n, 1};
    matvar_t* v = Mat_VarCreate(name, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, data->data(), 0);
    Mat_VarWrite(mat, v, MAT_COMPRESSION_NONE);
    Mat_VarFree(v);
  }
  Mat_Close(mat);
  whole = read_file(dir / "h73.mat");
  dir.write("cut73.mat", whole.substr(0, whole.size() * 2 / 3));
  dir.write("header.mat", read_file(dir / "h.mat").substr(0, 128));
  for (const char* file : {"cut73.mat", "header.mat"}) {
    r = verify_in(dir, std::string("psd.txt sine.txt ") + file);
    EXPECT_EQ(r.status, 2) << file << "\n" << r.out << r.err;
    EXPECT_TRUE(has(r.err, "no variable that can be read: it is empty, or damaged")) << file << "\n" << r.err;
    EXPECT_FALSE(has(r.err, "HDF5")) << file << "\n" << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << file << "\n" << r.err;
  }
}

TEST(VerifyProgram, HelpAndVersion) {
  scratch_dir dir;
  run_result r = verify_in(dir, "--help");
  EXPECT_EQ(r.status, 0);
  for (const char* part : {"PSD_FILE", "SINE_FILE", "ACCEL_FILE", "--sine-tolerance", "--tolerance",
                           "1.5@-1000,3@1000-", "--lines-within", "--abort", "--rms-tolerance",
                           "--mean-limit", "--outside", "--false-alarm", "--gauss-sigmas",
                           "--integration-tolerance", "--drift-limit", "--resolution", "--velocity",
                           "--displacement", "--units", "--format", "--max-stroke", "--max-velocity",
                           "--max-accel", "--max-force", "--moving-mass", "--plot", "--json", "--report", "--version"})
    EXPECT_TRUE(has(r.out, part)) << part;
  EXPECT_TRUE(has(r.out, "names each), 2 for a usage error")) << r.out;
  r = verify_in(dir, "--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("kestrune-verify ", 0), 0u) << r.out;
}

}  // namespace

namespace {

// The report without what names the run (the command line, the time, the
// JSON file's name).
std::string without_run(std::string out) {
  size_t at = out.find("\nJSON: ");
  if (at != std::string::npos) out.erase(at);
  return out;
}

std::string json_without_run(const std::string& file) {
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(read_file(file));
  j.erase("command_line");
  j.erase("time_utc");
  return j.dump(1);
}

}  // namespace

// --threads: the report, the JSON record and the status are the same with
// one thread and two, over records that take each threaded path: kestrune's text
// (failing on its joins, the integral for the shaker beside the checks),
// an .npy of three quantities over two stretches of the tones' sums (2^20
// samples each), CSV, a
// profile of swept tones, and a record at twice its level (failing).
TEST(VerifyProgram, ThreadCountChangesNothing) {
  if (!std::filesystem::exists(KESTRUNE_GEN_EXE)) GTEST_SKIP() << "kestrune-gen was not built (" KESTRUNE_GEN_EXE ")";
  scratch_dir dir;
  synthesise(dir, example_psd, example_sine, "4", "20000", "accel.txt");
  dir.write("psd.txt", example_psd);
  dir.write("sine.txt", example_sine);
  dir.write("half.txt", "20 0.0065\n80 0.02\n350 0.02\n2000 0.0035\n");
  for (const std::string& args :
       {std::string("psd.txt sine.txt --duration 53 --rate 20000 --seed 5 -o three.npy --quantities accel,vel,disp"),
        std::string("psd.txt sine.txt --duration 10 --rate 8192 --seed 6 -o three.csv --quantities accel,vel,disp"),
        std::string("'" KESTRUNE_SOURCE_DIR "/examples/profiles/helicopter_swept_rotor.toml' --duration 30 --rate "
                    "4096 --seed 7 -o swept.npy")}) {
    const run_result r = run_tool_in(dir, KESTRUNE_GEN_EXE, args + " --force --quiet");
    ASSERT_EQ(r.status, 0) << args << "\n" << r.err;
  }
  const struct {
    const char* what;
    std::string args;
    int status;
  } cases[] = {
      {"kestrune's text", "psd.txt sine.txt accel.txt", 1},
      {"kestrune's text with a stroke limit", "psd.txt sine.txt accel.txt --max-stroke 1", 1},
      {".npy of three quantities", "psd.txt sine.txt three.npy --max-stroke 1 --moving-mass 40 --max-force 2000", 0},
      {"CSV of three quantities", "psd.txt sine.txt three.csv", 0},
      {"swept tones", "'" KESTRUNE_SOURCE_DIR "/examples/profiles/helicopter_swept_rotor.toml' swept.npy", 0},
      {"twice the specified level", "half.txt sine.txt three.npy", 1},
  };
  for (const auto& c : cases) {
    std::string report, json;
    for (int threads : {1, 2}) {
      const std::string name = kformat("t%d.json", threads);
      const run_result r = verify_in(dir, c.args + kformat(" --threads %d --json ", threads) + name);
      ASSERT_EQ(r.status, c.status) << c.what << ", " << threads << " threads:\n" << r.out << r.err;
      if (threads == 1) {
        report = without_run(r.out);
        json = json_without_run(dir / name);
        continue;
      }
      EXPECT_EQ(without_run(r.out), report) << c.what << ", " << threads << " threads";
      EXPECT_EQ(json_without_run(dir / name), json) << c.what << ", " << threads << " threads";
    }
    // Without the JSON record (the acceleration then integrated only for
    // a shaker limit): the same report and status.
    for (int threads : {1, 2}) {
      const run_result r = verify_in(dir, c.args + kformat(" --threads %d", threads));
      EXPECT_EQ(r.status, c.status) << c.what << ", no JSON, " << threads << " threads:\n" << r.out << r.err;
      EXPECT_EQ(r.out, report) << c.what << ", no JSON, " << threads << " threads";
    }
  }
  EXPECT_EQ(verify_in(dir, "psd.txt sine.txt accel.txt --threads 0").status, 2);
}
