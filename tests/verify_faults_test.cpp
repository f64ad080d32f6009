// Plainly wrong histories that kestrune-verify once passed, each planted in
// ten seeds of the tests' own generator (verify_standin.h): each must reach
// its verdict, with its reason, in at least nine of the ten. And the
// verdict UNCERTAIN: a property of the specification, the options, the
// record's length and its rate, the same for every draw.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "common/loglog.h"
#include "verify/check.h"
#include "verify_standin.h"

namespace {

const double two_pi = 2 * std::acos(-1.0);

// The shipped example's specification.
const std::vector<double> ex_freq = {20, 80, 350, 2000}, ex_psd = {0.01, 0.04, 0.04, 0.007};
const std::vector<standin_tone> ex_tones = {{100, 2, 0.4}, {250, 1.5, 1.9}, {500, 1, 4.1}};

specification example_spec(bool tones = true) {
  specification s;
  s.freq = ex_freq;
  s.psd = ex_psd;
  s.grms = loglog_rms(ex_freq, ex_psd);
  if (tones)
    for (const standin_tone& t : ex_tones) {
      s.tone_freq.push_back(t.freq);
      s.tone_amp.push_back(t.amp);
    }
  return s;
}

// The PSD times a factor over lo .. hi Hz.
std::function<double(double)> band_gain(double lo, double hi, double db) {
  return [=](double f) { return f >= lo && f <= hi ? std::pow(10.0, db / 10) : 1.0; };
}

struct fault_case {
  const char* name;
  double fs, seconds;
  std::function<double(double)> gain;  // on the example's random part; empty: none
  // Changes the history after it is made (tones that come and go, extra
  // tones); may be empty.
  std::function<void(std::vector<double>&, double fs)> plant;
  outcome expected;    // fail, or uncertain for what the record cannot resolve
  const char* reason;  // the start of a line of the report's verdict
  int at_least = 9;    // of ten seeds
};

// The example's tones, with the 100 Hz tone's amplitude a(t) in place of 2 G.
std::function<void(std::vector<double>&, double)> reshape_100(std::function<double(double)> a) {
  return [a](std::vector<double>& x, double fs) {
    for (size_t i = 0; i < x.size(); ++i) {
      double t = double(i) / fs;
      x[i] += (a(t) - 2) * std::sin(two_pi * 100 * t + 0.4);
    }
  };
}

std::function<void(std::vector<double>&, double)> add_tone(double f, double amp) {
  return [f, amp](std::vector<double>& x, double fs) {
    for (size_t i = 0; i < x.size(); ++i) x[i] += amp * std::sin(two_pi * f * double(i) / fs + 1.1);
  };
}

bool has_reason(const verification& v, const char* reason) {
  for (const std::string& f : v.failures)
    if (f.find(reason) != std::string::npos) return true;
  return false;
}

TEST(VerifyFaults, PlantedFaultsAreCaught) {
  const fault_case cases[] = {
      // Records too short to give the lines the specification needs: the
      // frame is not shortened to fit.
      {"25 ms", 20000, 0.025, {}, {}, outcome::uncertain, "random PSD: UNCERTAIN: the record of 0.025 s"},
      {"0.1 s, 20-80 Hz 10 dB low", 20000, 0.1, band_gain(20, 80, -10), {}, outcome::uncertain,
       "random PSD: UNCERTAIN: the record of 0.1 s"},
      {"0.5 s, 20-40 Hz 6 dB low", 20000, 0.5, band_gain(20, 40, -6), {}, outcome::uncertain,
       "random PSD: UNCERTAIN: the record of 0.5 s"},
      // An octave 3.5 dB low on a +-3 dB band: 0.5 dB beyond the tolerance.
      // Its band mean reads about -3.41 dB (the lines at its edges see
      // both sides through the window) with a standard error of 0.089 dB
      // at 60 s (4700 degrees of freedom), and fails below -3.38 dB (the
      // band's share, 8.8e-6, puts the threshold 4.3 standard errors
      // beyond the tolerance): caught with probability near 0.63, which no
      // test of this record at this budget can much improve (2BT = 4800 is
      // all the record holds). 120 s halve the variance: caught with
      // probability above 0.99.
      {"60 s, 40-80 Hz 3.5 dB low", 5120, 60, band_gain(40, 80, -3.5), {}, outcome::fail,
       "random PSD: the octave 40 to 80 Hz lies -3.", 3},
      {"120 s, 40-80 Hz 3.5 dB low", 5120, 120, band_gain(40, 80, -3.5), {}, outcome::fail,
       "random PSD: the octave 40 to 80 Hz lies -3."},
      {"60 s, 100-200 Hz 3.5 dB low", 5120, 60, band_gain(100, 200, -3.5), {}, outcome::fail,
       "the octave 100.8 to 201.6 Hz"},
      // Tones that come and go.
      {"tone 0 G for 4.75 s, then 4 G", 5120, 10, {}, reshape_100([](double t) { return t < 4.75 ? 0.0 : 4.0; }),
       outcome::fail, "tone 100 Hz: not steady"},
      {"tone modulated 90 % at 0.2 Hz", 5120, 10, {},
       reshape_100([](double t) { return 2 * (1 + 0.9 * std::sin(two_pi * 0.2 * t)); }), outcome::fail,
       "tone 100 Hz: not steady"},
      {"tone modulated 90 % at 5 Hz", 5120, 10, {},
       reshape_100([](double t) { return 2 * (1 + 0.9 * std::sin(two_pi * 5 * t)); }), outcome::fail,
       "a tone the specification lacks"},
      // A dropout: 10 ms of nothing at 4100 samples/s.
      {"10 ms dropout at 4100 samples/s", 4100, 10, {},
       [](std::vector<double>& x, double) { std::fill(x.begin() + 20500, x.begin() + 20541, 0.0); }, outcome::fail,
       "continuity: 1 dropout"},
      // Tones the specification lacks, below and above the band.
      {"0.8 G at 10 Hz", 20000, 10, {}, add_tone(10, 0.8), outcome::fail, "a tone the specification lacks"},
      {"0.8 G at 5 kHz", 20000, 10, {}, add_tone(5000, 0.8), outcome::fail, "a tone the specification lacks"},
  };
  const specification spec = example_spec();
  for (const fault_case& c : cases) {
    int caught = 0;
    std::string missed;
    for (uint64_t seed = 1; seed <= 10; ++seed) {
      const size_t n = size_t(std::lround(c.fs * c.seconds));
      std::vector<double> x = standin_history(ex_freq, ex_psd, ex_tones, c.fs, n, 7777 * seed, 0, 386, c.gain);
      if (c.plant) c.plant(x, c.fs);
      history h;
      h.accel.assign(x.begin(), x.end());
      h.dt = 1 / c.fs;
      verification v = verify(spec, h, verify_options{});
      if (v.result() == c.expected && has_reason(v, c.reason))
        ++caught;
      else
        missed += "\n  seed " + std::to_string(seed) + ": " + outcome_text(v.result()) + " " +
                  ::testing::PrintToString(v.failures);
    }
    std::printf("%-34s %2d of 10 %s\n", c.name, caught, outcome_text(c.expected));
    EXPECT_GE(caught, c.at_least) << c.name << missed;
  }
}

// Clipped histories and declared amplitude laws, on the example's random
// part alone (10 s at 5120 samples/s), ten seeds each: a record clipped by
// hand is reported as clipped (never as steps, which its flat tops cause in
// the prediction error), and passes when the clip is declared; a clip
// below the declared one, a Gaussian record declared clipped or declared of
// kurtosis 5, each fail with their reason.
TEST(VerifyFaults, ClippedAndNonGaussianRecordsAgainstTheirDeclaredLaw) {
  struct law_case {
    const char* name;
    double clip_at;  // sigma of the record, 0: none
    double clip, kurtosis;  // declared
    outcome expected;
    const char* reason;  // a failure's text; nullptr when it passes
  };
  const law_case cases[] = {
      {"clipped at 3, not declared", 3, 0, 0, outcome::fail, "distribution: the random part is clipped at 3.0"},
      {"clipped at 3, declared 3", 3, 3, 0, outcome::pass, nullptr},
      {"clipped at 2.5, declared 3", 2.5, 3, 0, outcome::fail, "below the declared 3 sigma"},
      {"Gaussian, declared clip 3", 0, 3, 0, outcome::fail, "beyond the declared clip of 3 sigma"},
      {"Gaussian, declared kurtosis 5", 0, 0, 5, outcome::fail, "against the declared 5"},
  };
  const specification spec = example_spec(false);
  for (const law_case& c : cases) {
    int right = 0;
    std::string missed;
    for (uint64_t seed = 1; seed <= 10; ++seed) {
      const double fs = 5120;
      std::vector<double> x = standin_history(ex_freq, ex_psd, {}, fs, size_t(fs * 10), 313 * seed);
      if (c.clip_at > 0) {
        double s2 = 0;
        for (double e : x) s2 += e * e;
        const double level = c.clip_at * std::sqrt(s2 / double(x.size()));
        for (double& e : x) e = std::clamp(e, -level, level);
      }
      history h;
      h.accel.assign(x.begin(), x.end());
      h.dt = 1 / fs;
      verify_options opt;
      opt.clip = c.clip;
      opt.kurtosis = c.kurtosis;
      verification v = verify(spec, h, opt);
      bool steps = false;
      for (const std::string& f : v.failures) steps |= f.find("step") != std::string::npos;
      if (v.result() == c.expected && (!c.reason || has_reason(v, c.reason)) && !steps)
        ++right;
      else
        missed += "\n  seed " + std::to_string(seed) + ": " + outcome_text(v.result()) + " " +
                  ::testing::PrintToString(v.failures);
    }
    std::printf("%-34s %2d of 10 %s\n", c.name, right, outcome_text(c.expected));
    EXPECT_GE(right, 9) << c.name << missed;
  }
}

// A level 0.5 dB beyond the tolerance over an octave is beyond what 10 s
// can resolve (the band's margin is 1 to 1.5 dB there): the record must
// never make it easier to pass as it grows, and at 60 s it fails (above).
// Shown here: at 10 s it may pass, and the band's threshold lies beyond
// the tolerance by less at 60 s than at 10 s.
TEST(VerifyFaults, LongerRecordsResolveFinerFaults) {
  const specification spec = example_spec();
  double margin[2];
  int i = 0;
  for (double seconds : {10.0, 60.0}) {
    const double fs = 5120;
    std::vector<double> x =
        standin_history(ex_freq, ex_psd, ex_tones, fs, size_t(fs * seconds), 99, 0, 386, band_gain(40, 80, -3.5));
    history h;
    h.accel.assign(x.begin(), x.end());
    h.dt = 1 / fs;
    verification v = verify(spec, h, verify_options{});
    for (const band_level& b : v.bands)
      if (b.per_octave == 1 && std::fabs(b.lo - 40) < 1e-6) margin[i] = -10 * std::log10(b.low) - 3;
    ++i;
  }
  EXPECT_GT(margin[0], 0.9);  // dB beyond the tolerance at 10 s
  EXPECT_LT(margin[1], 0.5);  // at 60 s
}

// UNCERTAIN depends on the specification, the options, the record's length
// and its rate only: the same checks are UNCERTAIN, with the same reasons
// (numbers included), for every seed; and a record that resolves its
// specification is never UNCERTAIN.
TEST(VerifyFaults, UncertainIsAPropertyOfTheRecordNotTheDraw) {
  struct length_case {
    const char* name;
    specification spec;
    std::vector<standin_tone> tones;
    double fs, seconds;
    bool uncertain;
  };
  specification weak = example_spec(false);
  weak.tone_freq = {500};
  weak.tone_amp = {0.6};
  const length_case cases[] = {
      {"example, 0.5 s", example_spec(), ex_tones, 20000, 0.5, true},
      {"example, 2 s", example_spec(), ex_tones, 20000, 2, true},
      {"example, 10 s", example_spec(), ex_tones, 20000, 10, false},
      {"weak tone, 10 s (its halves judged, not resolved)", weak, {{500, 0.6, 0.3}}, 5120, 10, false},
      {"weak tone, 20 s", weak, {{500, 0.6, 0.3}}, 5120, 20, false},
      {"weak tone, 4 s (whole record)", weak, {{500, 0.6, 0.3}}, 5120, 4, true},
  };
  for (const length_case& c : cases) {
    std::string first;
    for (uint64_t seed = 1; seed <= 12; ++seed) {
      std::vector<double> x = standin_history(c.spec.freq, c.spec.psd, c.tones, c.fs,
                                              size_t(std::lround(c.fs * c.seconds)), 31 * seed);
      history h;
      h.accel.assign(x.begin(), x.end());
      h.dt = 1 / c.fs;
      verification v = verify(c.spec, h, verify_options{});
      std::string uncertain;
      for (const check_verdict& cv : v.verdicts)
        if (cv.result == outcome::uncertain)
          for (const std::string& r : cv.reasons)
            if (r.find("UNCERTAIN") != std::string::npos) uncertain += r + "\n";
      EXPECT_EQ(!uncertain.empty(), c.uncertain) << c.name << ", seed " << seed << ":\n" << uncertain;
      EXPECT_NE(v.result(), outcome::fail) << c.name << ", seed " << seed << ": " << ::testing::PrintToString(v.failures);
      if (seed == 1)
        first = uncertain;
      else
        EXPECT_EQ(uncertain, first) << c.name << ", seed " << seed;
    }
  }
}

}  // namespace
