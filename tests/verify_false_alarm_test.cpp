// kestrune-verify's false alarms: right histories from a generator must
// pass every check. Three specifications, twenty seeds each, from the
// stand-in generator (a continuous Gaussian process with exact tones, and
// its exact velocity and displacement). Every statistical check is set to
// fail a right history with a probability of at most 1e-4 (the PSD lines,
// unspecified tones, steps) or 5 standard errors (the distribution); the
// tones are strong enough that 10 % is at least four standard errors; so
// 60 histories should not raise one false alarm.
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "verify/check.h"
#include "verify_standin.h"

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

TEST(VerifyFalseAlarms, RightHistoriesPassEveryCheck) {
  const spec_case cases[] = {
      // kestrune's example PSD with stronger tones: 16 s at 8192 samples/s.
      {"example PSD", {20, 80, 350, 2000}, {0.01, 0.04, 0.04, 0.007},
       {{100, 8, 0.1}, {250, 6, 1.2}, {500, 4, 2.3}}, 8192, 1 << 17},
      // Steep slopes, +12.6 and -20 dB/octave: 16 s at 4096 samples/s.
      {"steep", {20, 60, 500, 1000}, {0.0005, 0.05, 0.05, 0.0005}, {{150, 3, 0.7}}, 4096, 1 << 16},
      // A wide band up to 20 kHz with two tones half a hertz apart: 4 s at
      // 50000 samples/s.
      {"wide, close tones", {10, 20000}, {0.01, 0.01}, {{1000, 5, 0.2}, {1000.5, 5, 2.9}}, 50000, 200000},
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
