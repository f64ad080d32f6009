// kestrune-verify's false alarms: right histories from a generator of the
// tests' own (verify_standin.h: one long inverse FFT of complex Gaussian
// lines and exact tones with random phases; no code shared with kestrune or
// kestrune-gen) and from kestrune-gen, judged with the default budget: a
// right history does not pass with probability at most 1e-3, all checks
// together.
//
// The campaign (VerifyFalseAlarms.Campaign): seven specifications, each at
// a length the record resolves. KESTRUNE_CAMPAIGN=full runs 150 seeds of
// each (1050 histories) and 200 of kestrune-gen's (seeds 1-200 of the shipped
// example at 10 s, 20000 samples/s): n = 1250. With the claimed rate
// p = 1e-3, the count k of histories that do not pass is binomial; P(k >= 5)
// = 0.0089 for n = 1250, so five or more refute the claim and the test
// allows at most four (binomial_allowed). (Bonferroni makes the true rate
// lower than the budget: none at all is the likely outcome.) Measured:
// 0 of 1250. KESTRUNE_CAMPAIGN_ALPHA=0.1 runs the same at a budget of 0.1,
// to see the thresholds follow the budget; KESTRUNE_CAMPAIGN_SEEDS=N runs N
// seeds of each specification instead of 150 (450 give n = 3350 with
// kestrune-gen's: with none failing, p <= 1e-3 at 95 % confidence,
// Clopper-Pearson, the count that shows the rate); measured: 2 of 3350 (the
// shipped example, seed 362: one continuity step at its threshold; close
// tones, seed 264: a peak the distribution check calls clipped). Without
// KESTRUNE_CAMPAIGN, ten seeds of each and ten of kestrune-gen's (80 histories: P(k >= 2) = 0.003, at most one
// allowed) run in CI.
//
// RightHistoriesPassEveryCheck: three specifications with velocity,
// displacement and the shaker's limits, twenty seeds each.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "common/loglog.h"
#include "verify/check.h"
#include "verify_standin.h"
#include "verify_test_util.h"

namespace {

struct spec_case {
  const char* name;
  std::vector<double> freq, psd;
  std::vector<standin_tone> tones;
  double fs;
  size_t n;
};

specification spec_of(const spec_case& c) {
  specification s;
  s.freq = c.freq;
  s.psd = c.psd;
  s.grms = loglog_rms(c.freq, c.psd);
  for (const standin_tone& t : c.tones) {
    s.tone_freq.push_back(t.freq);
    s.tone_amp.push_back(t.amp);
  }
  return s;
}

bool full_campaign() {
  const char* e = std::getenv("KESTRUNE_CAMPAIGN");
  return e && std::string(e) == "full";
}

// The budget: 1e-3 unless KESTRUNE_CAMPAIGN_ALPHA sets another (to see the
// thresholds move with it).
double campaign_alpha() {
  const char* e = std::getenv("KESTRUNE_CAMPAIGN_ALPHA");
  return e ? std::atof(e) : 1e-3;
}

// The largest count of not passing that the claimed rate p explains: the
// smallest k with P(K > k) <= 0.01 for K binomial(n, p).
int binomial_allowed(int n, double p) {
  double term = std::pow(1 - p, n), below = term;  // P(K = 0)
  int k = 0;
  while (1 - below > 0.01 && k < n) {
    term *= double(n - k) / double(k + 1) * p / (1 - p);
    below += term;
    ++k;
  }
  return k;
}

// A random phase for each tone, from the seed.
std::vector<standin_tone> with_phases(std::vector<standin_tone> tones, uint64_t seed) {
  standin_normal u(seed * 7919 + 1);
  for (standin_tone& t : tones) t.phase = std::fmod(std::fabs(u.next()) * 10, 2 * std::acos(-1.0));
  return tones;
}

TEST(VerifyFalseAlarms, Campaign) {
  // The shipped example, as files.
  loaded_specification example =
      load_specification(KESTRUNE_SOURCE_DIR "/examples/psd.txt", KESTRUNE_SOURCE_DIR "/examples/sine.txt");
  ASSERT_TRUE(example) << example.error.message();
  std::vector<standin_tone> example_tones;
  for (size_t j = 0; j < example.spec->tone_freq.size(); ++j)
    example_tones.push_back({example.spec->tone_freq[j], example.spec->tone_amp[j], 0});
  const spec_case cases[] = {
      // The shipped example: 10 s at 20000 samples/s.
      {"shipped example", example.spec->freq, example.spec->psd, example_tones, 20000, 200000},
      // Band edges on analysis lines: 0.625 Hz lines put 20 and 2000 Hz on
      // lines 32 and 3200, which read half the level.
      {"band edges on lines", {20, 2000}, {0.01, 0.01}, {}, 10240, 102400},
      // A narrow band, 100-120 Hz, 4 s: eleven 2 Hz lines, two on its edges.
      {"narrow band", {100, 120}, {0.1, 0.1}, {}, 2048, 8192},
      // A weak tone: 0.6 G at 500 Hz on the example's random part, 10 s: a
      // standard error of 8.8 %, just below the 10 % tolerance (its halves,
      // 12.5 % each, are judged with their wider threshold).
      {"weak tone", example.spec->freq, example.spec->psd, {{500, 0.6, 0}}, 5120, 51200},
      // Close tones: 0.5 Hz apart over 8 s, fitted jointly.
      {"close tones", {20, 2000}, {0.01, 0.01}, {{300, 3, 0}, {300.5, 3, 0}}, 5120, 40960},
      // Steep slopes, +12.6 and -20 dB/octave, and a tone: 16 s.
      {"steep", {20, 60, 500, 1000}, {0.0005, 0.05, 0.05, 0.0005}, {{150, 3, 0}}, 4096, 65536},
      // A narrow peak, 5 Hz wide and 17 dB up, seen wider and lower through
      // the window: 10 s.
      {"narrow peak", {20, 95, 100, 105, 110, 2000}, {0.01, 0.01, 0.5, 0.5, 0.01, 0.01}, {}, 8192, 81920},
  };
  const bool full = full_campaign();
  const char* more = std::getenv("KESTRUNE_CAMPAIGN_SEEDS");
  const int seeds = full ? (more ? std::max(1, std::atoi(more)) : 150) : 10, gen_seeds = full ? 200 : 10;
  int histories = 0, not_passing = 0;
  std::map<std::string, int> reasons;
  for (const spec_case& c : cases) {
    const specification spec = spec_of(c);
    int bad = 0;
    for (int seed = 1; seed <= seeds; ++seed) {
      std::vector<double> a =
          standin_history(c.freq, c.psd, with_phases(c.tones, uint64_t(seed)), c.fs, c.n, 1000003 * uint64_t(seed));
      history h;
      h.accel.assign(a.begin(), a.end());
      h.dt = 1 / c.fs;
      verify_options opt;
      opt.false_alarm = campaign_alpha();
      verification r = verify(spec, h, opt);
      ++histories;
      if (r.pass()) continue;
      ++bad;
      for (const std::string& f : r.failures) ++reasons[std::string(c.name) + ": " + f.substr(0, f.find(':'))];
      std::printf("not passing: %s, seed %d: %s\n", c.name, seed, ::testing::PrintToString(r.failures).c_str());
    }
    not_passing += bad;
    std::printf("%-20s %4d histories, %d not passing\n", c.name, seeds, bad);
  }
  // kestrune-gen's, through the program.
  int gen_bad = 0, gen_run = 0;
  if (std::filesystem::exists(KESTRUNE_GEN_EXE)) {
    scratch_dir dir;
    for (int seed = 1; seed <= gen_seeds; ++seed) {
      tool_result g = run_tool_in(dir, KESTRUNE_GEN_EXE,
                                  "'" KESTRUNE_SOURCE_DIR "/examples/psd.txt' '" KESTRUNE_SOURCE_DIR
                                  "/examples/sine.txt' --duration 10 --rate 20000 -o drive.npy --force --quiet --seed " +
                                      std::to_string(seed));
      ASSERT_EQ(g.status, 0) << g.err;
      tool_result v = run_tool_in(dir, VERIFY_EXE,
                                  "'" KESTRUNE_SOURCE_DIR "/examples/psd.txt' '" KESTRUNE_SOURCE_DIR
                                  "/examples/sine.txt' drive.npy --false-alarm " + std::to_string(campaign_alpha()));
      ++gen_run;
      if (v.status == 0) continue;
      ++gen_bad;
      size_t at = v.out.find("\nResult");
      std::printf("not passing: kestrune-gen seed %d (status %d):%s%s\n", seed, v.status,
                  at == std::string::npos ? "" : v.out.substr(at).c_str(), v.err.c_str());
    }
    std::printf("%-20s %4d histories, %d not passing\n", "kestrune-gen", gen_run, gen_bad);
  } else {
    std::printf("kestrune-gen was not built (" KESTRUNE_GEN_EXE "): its histories are left out\n");
  }
  histories += gen_run;
  not_passing += gen_bad;
  std::printf("all                  %4d histories, %d not passing\n", histories, not_passing);
  for (const auto& [why, count] : reasons) std::printf("  %d x %s\n", count, why.c_str());
  // The binomial bounds of the header (p = 1e-3): at most 4 of 1250, 1 of 80.
  const int allowed = binomial_allowed(histories, campaign_alpha());
  std::printf("budget %g: at most %d of %d explained by it\n", campaign_alpha(), allowed, histories);
  EXPECT_LE(not_passing, allowed);
}

TEST(VerifyFalseAlarms, RightHistoriesPassEveryCheck) {
  const spec_case cases[] = {
      // kestrune's example PSD with stronger tones: 16 s at 8192 samples/s.
      {"example PSD", {20, 80, 350, 2000}, {0.01, 0.04, 0.04, 0.007},
       {{100, 8, 0.1}, {250, 6, 1.2}, {500, 4, 2.3}}, 8192, 1 << 17},
      // Steep slopes, +12.6 and -20 dB/octave: 16 s at 4096 samples/s.
      {"steep", {20, 60, 500, 1000}, {0.0005, 0.05, 0.05, 0.0005}, {{150, 3, 0.7}}, 4096, 1 << 16},
      // A wide band up to 20 kHz with two tones half a hertz apart: 6 s at
      // 50000 samples/s (its lowest octave, 10-20 Hz, needs 5.6 s).
      {"wide, close tones", {10, 20000}, {0.01, 0.01}, {{1000, 5, 0.2}, {1000.5, 5, 2.9}}, 50000, 300000},
  };
  verify_options opt;
  opt.max_stroke = 100;  // and the shaker, far from its limits
  opt.max_velocity = 1000;
  opt.max_accel = 1000;
  opt.moving_mass = 10;
  opt.max_force = 10000;
  int false_alarms = 0;
  for (const spec_case& c : cases) {
    const specification spec = spec_of(c);
    for (uint64_t seed = 1; seed <= 20; ++seed) {
      std::vector<double> a = standin_history(c.freq, c.psd, c.tones, c.fs, c.n, 1000 * seed);
      std::vector<double> v = standin_history(c.freq, c.psd, c.tones, c.fs, c.n, 1000 * seed, 1);
      std::vector<double> d = standin_history(c.freq, c.psd, c.tones, c.fs, c.n, 1000 * seed, 2);
      history h;
      h.accel.assign(a.begin(), a.end());
      h.vel.assign(v.begin(), v.end());
      h.disp.assign(d.begin(), d.end());
      h.dt = 1 / c.fs;
      verification r = verify(spec, h, opt);
      if (!r.pass()) ++false_alarms;
      EXPECT_TRUE(r.pass()) << c.name << ", seed " << seed << ": " << ::testing::PrintToString(r.failures);
      EXPECT_EQ(r.shaker.size(), c.tones.empty() ? 5u : 6u);  // with the sine and random force
    }
  }
  EXPECT_EQ(false_alarms, 0);
}

}  // namespace
