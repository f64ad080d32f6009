// Test profiles: the reader (the example as written, and every refusal with
// its key and line), the tolerance syntax, and the resolution of a test
// (level, SI units, the command line over the profile).
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "common/profile.h"
#include "common/test_setup.h"
#include "common/tolerance.h"
#include "tests/gen_test_util.h"

namespace {

const std::string example_profile = KESTRUNE_SOURCE_DIR "/examples/profiles/gevs_component_qualification.toml";

// The slope's PSD: from the breakpoint before, PSD ~ f^(SLOPE / (10 log10 2)).
double sloped(double p0, double f0, double f1, double db) { return p0 * std::pow(f1 / f0, db / (10 * std::log10(2.0))); }

TEST(Profile, TheExampleReadsAsWritten) {
  test_profile p;
  std::optional<profile_error> e = read_profile(example_profile, p);
  ASSERT_FALSE(e) << e->message();
  EXPECT_EQ(p.title, "GEVS component qualification, with a 400 Hz tone");
  EXPECT_EQ(p.units, test_units::g);
  EXPECT_EQ(p.spec.freq, (std::vector<double>{20, 50, 800, 2000}));
  ASSERT_EQ(p.spec.psd.size(), 4u);
  EXPECT_EQ(p.spec.psd[0], 0.026);
  EXPECT_NEAR(p.spec.psd[1], 0.1615, 5e-5);  // 0.026 x 2.5^(6/3.0103)
  EXPECT_DOUBLE_EQ(p.spec.psd[1], sloped(0.026, 20, 50, 6));
  EXPECT_EQ(p.spec.psd[2], 0.16);
  EXPECT_DOUBLE_EQ(p.spec.psd[3], sloped(0.16, 800, 2000, -6));
  EXPECT_NEAR(p.spec.grms / 14.1, 1, 0.01);
  EXPECT_EQ(p.spec.tone_freq, (std::vector<double>{400}));
  EXPECT_EQ(p.spec.tone_amp, (std::vector<double>{3}));
  EXPECT_EQ(p.level_db, 0);
  ASSERT_TRUE(p.psd_tolerance && p.abort);
  EXPECT_EQ(p.psd_tolerance->text(), "3@20-1000,+3/-6@1000-2000,3");
  EXPECT_EQ(p.psd_tolerance->lower(1500), 6);
  EXPECT_EQ(p.psd_tolerance->upper(1500), 3);
  EXPECT_EQ(p.abort->text(), "6");
  EXPECT_EQ(p.rms_tolerance, 10);
  EXPECT_EQ(p.tone_tolerance, 10);
  EXPECT_EQ(p.rate, 20480);
  EXPECT_EQ(p.duration, 120);
  EXPECT_EQ(p.seed, 1u);
  EXPECT_EQ(p.ramp, 1);
  EXPECT_EQ(p.sine_force, 6700);
  EXPECT_EQ(p.random_force, 6700);
  EXPECT_EQ(p.stroke, 2);
  EXPECT_EQ(p.velocity, 70);
  EXPECT_EQ(p.acceleration, 100);
  EXPECT_EQ(p.moving_mass, 44);
}

// Every fault of a profile is refused with the key and its line.
TEST(Profile, RefusalsNameTheKeyAndItsLine) {
  const std::string random = "[random]\nbreakpoints = [[20, 0.026], [50, \"+6 dB/oct\"], [800, 0.16], [2000, \"-6 dB/oct\"]]\n";
  struct bad_case {
    std::string text;
    int line;
    const char* key;
    const char* reason;  // the reason's start
  };
  const bad_case cases[] = {
      {"colour = \"red\"\n" + random, 1, "colour", "unknown key (known at the top: title, units, random, tone"},
      {random + "grm = 14.1\n", 3, "[random] grm", "unknown key (known here: breakpoints, grms, rms, clip, kurtosis)"},
      {random + "clip = 2.4\n", 3, "[random] clip", "must be 2.5 or more (sigma)"},
      {random + "clip = \"3\"\n", 3, "[random] clip", "must be a number, not a string"},
      {random + "kurtosis = 2.9\n", 3, "[random] kurtosis", "must be from 3 (Gaussian) to 10"},
      {random + "kurtosis = 10.5\n", 3, "[random] kurtosis", "must be from 3 (Gaussian) to 10"},
      {random + "clip = 3\nkurtosis = 5\n", 4, "[random] kurtosis", "clip and kurtosis together are not supported"},
      {"units = \"imperial\"\n" + random, 1, "units", "\"imperial\" is neither \"g\""},
      {"units = 1\n" + random, 1, "units", "must be a string, not an integer"},
      {"title = \"x\"\n", 0, "[random]", "missing"},
      {"[random]\nbreakpoints = [[20, \"+6 dB/oct\"], [50, 0.1]]\n", 2, "[random] breakpoints 1",
       "a slope needs a breakpoint before it"},
      {"[random]\nbreakpoints = [[20, 0.1],\n  [10, 0.1]]\n", 3, "[random] breakpoints 2",
       "the frequency is below the one before it"},
      {"[random]\nbreakpoints = [[20, 0.1], [50, \"+6 dB/decade\"]]\n", 2, "[random] breakpoints 2",
       "\"+6 dB/decade\" is neither a PSD nor a slope"},
      {"[random]\nbreakpoints = [[20, 0.1], [20, \"+6 dB/oct\"]]\n", 2, "[random] breakpoints 2",
       "a slope needs a frequency above"},
      {"[random]\nbreakpoints = [[20, 0.1], [50, 0]]\n", 2, "[random] breakpoints 2 PSD", "must be above 0 (G^2/Hz)"},
      {"[random]\nbreakpoints = [[20, 0.1], [50]]\n", 2, "[random] breakpoints 2", "must be a pair"},
      {"[random]\nbreakpoints = [[20, 0.1]]\n", 2, "[random] breakpoints", "at least two breakpoints"},
      {"[random]\nbreakpoints = [[20, 0.1], [50, nan]]\n", 2, "[random] breakpoints 2 PSD", "must be a finite number"},
      {random + "grms = 14.4\n", 3, "[random] grms",
       "14.4, but the breakpoints give 14.137 (-1.83 %); they must agree within 1 %"},
      {random + "grms = 14.1\nrms = 14.1\n", 4, "[random] rms", "give grms or rms, not both"},
      {random + "[[tone]]\nfrequency = 400\n", 3, "[[tone]] 1 amplitude", "missing"},
      {random + "[[tone]]\nfrequency = 400\namplitude = 3\nphase = 90\n", 6, "[[tone]] 1 phase",
       "kestrune-gen starts every tone as A sin(2 pi f t) at t = 0: only phase = 0 is taken"},
      {random + "[[tone]]\nfrequency = -400\namplitude = 3\n", 4, "[[tone]] 1 frequency", "must be above 0"},
      {random + "[[tone]]\nfrequency = 400\nfreq = 3\n", 5, "[[tone]] 1 freq", "unknown key"},
      {random + "[level]\ndb = \"-3\"\n", 4, "[level] db", "must be a number, not a string"},
      {random + "[tolerance]\npsd = \"3@1000-20\"\n", 4, "[tolerance] psd", "\"3@1000-20\": the range is empty"},
      {random + "[tolerance]\nabort = \"+6/\"\n", 4, "[tolerance] abort", "\"+6/\": the half-width must be"},
      {random + "[tolerance]\nrms = \"+10/-5\"\n", 4, "[tolerance] rms", "kestrune-verify takes the same tolerance both ways"},
      {random + "[drive]\nrate = \"fast\"\n", 4, "[drive] rate", "must be a number, not a string"},
      {random + "[drive]\nseed = -1\n", 4, "[drive] seed", "must be a whole number"},
      {random + "[drive]\nseed = 1.5\n", 4, "[drive] seed", "must be a whole number"},
      {random + "[drive]\nramp = -1\n", 4, "[drive] ramp", "must be 0 or more"},
      {random + "[drive]\naxes = 4\n", 4, "[drive] axes", "must be a whole number from 1 to 3"},
      {random + "[drive]\naxes = 0\n", 4, "[drive] axes", "must be a whole number from 1 to 3"},
      {random + "[drive]\naxes = 2.0\n", 4, "[drive] axes", "must be a whole number from 1 to 3"},
      {random + "[drive]\nduration = inf\n", 4, "[drive] duration", "must be a finite number"},
      {random + "[shaker]\nmoving_mass = -44\n", 4, "[shaker] moving_mass", "must be above 0"},
      {random + "[shaker]\nforce = 6700\n", 4, "[shaker] force", "unknown key (known here: sine_force, random_force"},
      {random + "shaker = 3\n", 3, "[random] shaker", "unknown key"},
      {random + "[drive]\nrate = 20480\nrate = 1\n", 5, "", "not TOML: "},
      {"[random\n", 1, "", "not TOML: "},
  };
  for (const bad_case& c : cases) {
    test_profile p;
    std::optional<profile_error> e = read_profile_text(c.text, "t.toml", p);
    ASSERT_TRUE(e) << c.text;
    EXPECT_EQ(e->line, c.line) << c.text << "\n" << e->message();
    EXPECT_EQ(e->key, c.key) << c.text << "\n" << e->message();
    EXPECT_EQ(e->reason.rfind(c.reason, 0), 0u) << c.text << "\n" << e->message();
  }
  test_profile p;
  std::optional<profile_error> e = read_profile_text(random + "[drive]\nrate = \"fast\"\n", "t.toml", p);
  EXPECT_EQ(e->message(), "profile t.toml, line 4: [drive] rate: must be a number, not a string");
}

// [random] clip and kurtosis as the issue writes them, and the command
// line's --clip and --kurtosis over them: an option replaces its own key,
// and a clip and a kurtosis from either side together are refused.
TEST(Setup, ClipAndKurtosisFromTheProfileAndTheCommandLine) {
  scratch_dir dir;
  const std::string random = "[random]\nbreakpoints = [[10, 0.001], [500, 0.001]]\n";
  dir.write("clip.toml", random + "clip = 3.0                 # optional: sigma\n");
  dir.write("kurt.toml", random + "kurtosis = 5.0             # optional: target kurtosis of the random part\n");
  dir.write("plain.toml", random);
  const std::string band = "[[narrowband]]\nfrequency = 100\nwidth = 10\npsd = 0.05\n";
  dir.write("clip_band.toml", random + "clip = 3\n" + band);
  dir.write("kurt_band.toml", random + "kurtosis = 5\n" + band);
  dir.write("band.toml", random + band);
  struct law_case {
    const char* profile;
    std::optional<double> clip, kurtosis;  // on the command line
    double want_clip, want_kurtosis;
    const char* refusal;  // the message's start; nullptr when taken
  };
  const law_case cases[] = {
      {"plain.toml", {}, {}, 0, 0, nullptr},
      {"clip.toml", {}, {}, 3, 0, nullptr},
      {"kurt.toml", {}, {}, 0, 5, nullptr},
      {"clip.toml", 4.5, {}, 4.5, 0, nullptr},
      {"kurt.toml", {}, 7, 0, 7, nullptr},
      {"plain.toml", 2.5, {}, 2.5, 0, nullptr},
      {"clip.toml", {}, 5, 0, 0, "profile "},
      {"kurt.toml", 3, {}, 0, 0, "--clip with profile "},
      {"plain.toml", 3, 5, 0, 0, "--clip with --kurtosis: clip and kurtosis together are not supported"},
      // A narrow band is added after the clip or the kurtosis, so neither would hold for the sum.
      {"clip_band.toml", {}, {}, 0, 0, "profile "},
      {"kurt_band.toml", {}, {}, 0, 0, "profile "},
      {"band.toml", 3, {}, 0, 0, "--clip with the profile's [[narrowband]]: not supported"},
      {"band.toml", {}, 6, 0, 0, "--kurtosis with the profile's [[narrowband]]: not supported"},
      {"band.toml", {}, 3, 0, 3, nullptr},
  };
  for (const law_case& c : cases) {
    test_command_line cl;
    cl.profile = dir / c.profile;
    cl.clip = c.clip;
    cl.kurtosis = c.kurtosis;
    SCOPED_TRACE(c.profile);
    if (c.refusal) {
      try {
        resolve_test(cl);
        ADD_FAILURE() << "taken";
      } catch (const setup_error& e) {
        EXPECT_EQ(e.message.rfind(c.refusal, 0), 0u) << e.message;
        EXPECT_NE(e.message.find("not supported"), std::string::npos) << e.message;
      }
      continue;
    }
    test_setup s = resolve_test(cl);
    EXPECT_EQ(s.clip, c.want_clip);
    EXPECT_EQ(s.kurtosis, c.want_kurtosis);
  }
}

TEST(Tolerance, AsymmetricPiecesJoinTheOldSyntax) {
  struct good_case {
    const char* text;
    double f, up, down;  // at f
    const char* normal;  // text()
  };
  const good_case cases[] = {
      {"3", 500, 3, 3, "3"},
      {"+3/-6", 500, 3, 6, "+3/-6"},
      {"-6/+3", 500, 3, 6, "+3/-6"},
      {"1.5@-1000,3@1000-", 1500, 3, 3, "1.5@-1000,3@1000-,3"},
      {"+3/-3@20-1000, +3/-6@1000-2000", 1500, 3, 6, "3@20-1000,+3/-6@1000-2000,3"},
      {" +3/-3 @ 20 - 1000 ,+3/-6@1000-2000 ", 1000, 3, 3, "3@20-1000,+3/-6@1000-2000,3"},  // the first holds
      {"2.5e0@1e1-2E3", 100, 2.5, 2.5, "2.5@10-2000,3"},
      {"+2/-4@100-200,+1/-5", 50, 1, 5, "+2/-4@100-200,+1/-5"},
  };
  for (const good_case& c : cases) {
    tolerance_band b;
    EXPECT_EQ(parse_tolerance(c.text, b), "") << c.text;
    EXPECT_EQ(b.upper(c.f), c.up) << c.text;
    EXPECT_EQ(b.lower(c.f), c.down) << c.text;
    EXPECT_EQ(b.at(c.f), std::max(c.up, c.down)) << c.text;
    EXPECT_EQ(b.text(), c.normal) << c.text;
    tolerance_band again;
    EXPECT_EQ(parse_tolerance(b.text(), again), "");
    EXPECT_EQ(again.text(), b.text());
  }
  for (const char* bad : {"+3/", "+3/+6", "3/6", "+3/-0", "+3/-x", "+3/-6@", "+3/-6@2000-1000", "3,4", "+3/-6@-1000,2@500-600",
                          // decimal numbers only, as every option of the two tools
                          "0x3", "0x1p2", "+0x3/-6", "3@0x14-1000", "infinity", "3@20-inf", "1e400", "nan@20-30"}) {
    tolerance_band b;
    EXPECT_NE(parse_tolerance(bad, b), "") << bad;
  }
  // Abort limits must hold the tolerance band on each side.
  tolerance_band tol, abort;
  ASSERT_EQ(parse_tolerance("+3/-3@20-1000,+3/-6@1000-2000", tol), "");
  ASSERT_EQ(parse_tolerance("6", abort), "");
  EXPECT_EQ(abort.narrower_than(tol, 20, 2000), "");
  ASSERT_EQ(parse_tolerance("+6/-5", abort), "");
  EXPECT_NE(abort.narrower_than(tol, 20, 2000).find("Hz, -5 dB against the tolerance band's -6"), std::string::npos)
      << abort.narrower_than(tol, 20, 2000);
  EXPECT_EQ(abort.narrower_than(tol, 20, 900), "");  // the band that matters is the specification's
}

// The summaries' table shows a title's control characters escaped, never
// raw to the terminal; other text (UTF-8 included) as written.
TEST(Setup, TheTableEscapesControlCharactersOfTheTitle) {
  scratch_dir dir;
  dir.write("t.toml", "title = \"GEVS \\u001b[2J\\u0007 \u00b1 3 dB\"\n[random]\nbreakpoints = [[20, 0.1], [2000, 0.1]]\n");
  test_command_line cl;
  cl.profile = dir / "t.toml";
  const std::string table = specification_table(resolve_test(cl), "  ");
  EXPECT_NE(table.find("(GEVS \\x1B[2J\\x07 \u00b1 3 dB)\n"), std::string::npos) << table;
  for (char c : table) EXPECT_TRUE(c == '\n' || (unsigned char)c >= 0x20) << table;
}

// A level keeps the count of the tones of 0 that were left out, which the
// summaries report.
TEST(Setup, ALevelKeepsTheCountOfTonesLeftOut) {
  scratch_dir dir;
  dir.write("t.toml", "[random]\nbreakpoints = [[20, 0.1], [2000, 0.1]]\n[[tone]]\nfrequency = 100\namplitude = 0\n"
                      "[[tone]]\nfrequency = 200\namplitude = 1\n");
  for (double db : {0.0, -3.0}) {
    test_command_line cl;
    cl.profile = dir / "t.toml";
    cl.level_db = db;
    const test_setup s = resolve_test(cl);
    EXPECT_EQ(s.spec.zero_tones, 1) << db;
    EXPECT_EQ(s.spec.tone_freq, std::vector<double>{200}) << db;
    EXPECT_NE(specification_table(s, "").find("tones of 0 left out: 1"), std::string::npos) << db;
  }
}

// The level scales the PSD by 10^(dB/10) and the tones by 10^(dB/20); SI
// units convert the specification itself; the command line overrides.
TEST(Setup, LevelUnitsAndTheCommandLine) {
  scratch_dir dir;
  const std::string g_text =
      "[random]\nbreakpoints = [[20, 0.026], [50, \"+6 dB/oct\"], [800, 0.16], [2000, \"-6 dB/oct\"]]\n"
      "[[tone]]\nfrequency = 400.0\namplitude = 3.0\n[level]\ndb = -3\n[drive]\nrate = 20480\nramp = 1\naxes = 3\n"
      "[shaker]\nsine_force = 6700\nrandom_force = 6700\nmoving_mass = 44\nstroke = 2\nacceleration = 100\n";
  const double g2 = 9.80665 * 9.80665;
  char si_text[1024];
  std::snprintf(si_text, sizeof si_text,
                "units = \"si\"\n[random]\nbreakpoints = [[20, %.17g], [50, \"+6 dB/oct\"], [800, %.17g], [2000, \"-6 dB/oct\"]]\n"
                "[[tone]]\nfrequency = 400.0\namplitude = %.17g\n[level]\ndb = -3\n",
                0.026 * g2, 0.16 * g2, 3 * 9.80665);
  dir.write("g.toml", g_text);
  dir.write("si.toml", si_text);
  test_command_line cl;
  cl.profile = dir / "g.toml";
  test_setup g = resolve_test(cl);
  EXPECT_EQ(g.level_db, -3);
  EXPECT_NEAR(g.spec.psd[2], 0.16 * 0.501187, 1e-6);  // half the power
  EXPECT_NEAR(g.spec.tone_amp[0], 3 * 0.707946, 1e-6);
  EXPECT_NEAR(g.spec.grms, 14.137 * 0.707946, 1e-3);
  EXPECT_EQ(g.rate, 20480);
  EXPECT_FALSE(g.duration);
  EXPECT_EQ(g.ramp, 1);
  EXPECT_EQ(g.axes, 3);
  EXPECT_EQ(g.units, test_units::g);
  cl.profile = dir / "si.toml";
  test_setup si = resolve_test(cl);
  EXPECT_EQ(si.units, test_units::si);
  ASSERT_EQ(si.spec.psd.size(), g.spec.psd.size());
  for (size_t k = 0; k < g.spec.psd.size(); ++k) EXPECT_NEAR(si.spec.psd[k] / g.spec.psd[k], 1, 1e-14);
  EXPECT_NEAR(si.spec.tone_amp[0] / g.spec.tone_amp[0], 1, 1e-15);
  // The command line over the profile; shaker values converted into the
  // histories' units (lbf and lb into N and kg, inch into m, G stays G).
  cl.profile = dir / "g.toml";
  cl.level_db = 0;
  cl.ramp = 0;
  cl.duration = 10;
  cl.units = test_units::si;
  cl.sine_force = 30000;
  cl.axes = 1;
  test_setup o = resolve_test(cl);
  EXPECT_EQ(o.axes, 1);
  EXPECT_EQ(o.level_db, 0);
  EXPECT_EQ(o.spec.tone_amp[0], 3);
  EXPECT_EQ(o.ramp, 0);
  EXPECT_EQ(o.duration, 10);
  EXPECT_EQ(o.units, test_units::si);
  EXPECT_EQ(o.sine_force, 30000);
  EXPECT_NEAR(o.random_force, 6700 * 4.4482216152605, 1e-6);
  EXPECT_NEAR(o.moving_mass, 44 * 0.45359237, 1e-9);
  EXPECT_NEAR(o.stroke, 2 * 0.0254, 1e-12);
  EXPECT_EQ(o.acceleration, 100);
  // Refusals of the resolution itself.
  struct bad_case {
    test_command_line cl;
    const char* message;
  };
  test_command_line narrow;
  narrow.profile = dir / "g.toml";
  narrow.tolerance = "+3/-6";
  narrow.abort = "5";
  test_command_line massless;
  massless.profile = dir / "g.toml";
  massless.moving_mass = std::nullopt;
  dir.write("nomass.toml", "[random]\nbreakpoints = [[20, 0.1], [50, 0.1]]\n[shaker]\nrandom_force = 10\n");
  massless.profile = dir / "nomass.toml";
  test_command_line missing;
  missing.profile = dir / "none.toml";
  test_command_line loud;
  loud.profile = dir / "g.toml";
  loud.level_db = 1e4;
  for (const bad_case& c : {bad_case{narrow, "--abort 5: the abort limits lie inside the tolerance band of +3/-6 dB (at 20 Hz, -5 dB"},
                            bad_case{massless, "[shaker] random_force needs --moving-mass (or [shaker] moving_mass in the profile)"},
                            bad_case{missing, "cannot open it: No such file or directory"},
                            bad_case{loud, "--level 10000 dB takes the specification beyond the range of a double"}}) {
    try {
      resolve_test(c.cl);
      ADD_FAILURE() << c.message;
    } catch (const setup_error& e) {
      EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
    }
  }
}

}  // namespace
