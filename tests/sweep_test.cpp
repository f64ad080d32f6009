// Swept tones and narrow bands: the profile keys as the issue writes them
// and their refusals, the sweep's law (phase and frequency continuous at
// the turnarounds, exact over long histories), the derivatives of a swept
// tone and a narrow band in continuous time across the corners, and the
// same bytes however the history is cut into blocks.
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "common/profile.h"
#include "common/sweep.h"
#include "gen/synth.h"

namespace {

const std::string random_part = "[random]\nbreakpoints = [[10, 0.001], [500, 0.001]]\n";

sweep_path path(double f1, double f2, sweep_law law, double rate, sweep_direction dir) {
  sweep_path p;
  p.f1 = f1;
  p.f2 = f2;
  p.law = law;
  p.rate = rate;
  p.direction = dir;
  return p;
}

}  // namespace

TEST(SweepProfile, TheIssuesKeysReadAsWritten) {
  const std::string text = random_part +
                           "[[tone]]\nfrequency = [16.34, 18.06]\namplitude = 1.2\nsweep = \"log\"\nrate = 1.0\n"
                           "direction = \"up-down\"\n"
                           "[[tone]]\nfrequency = 100\namplitude = 0.5\n"
                           "[[tone]]\nfrequency = [200, 150]\namplitude = 0.3\nsweep = \"linear\"\nrate = 2\n"
                           "direction = \"down\"\n"
                           "[[narrowband]]\nfrequency = [100, 400]\nwidth = 10\npsd = 0.05\nsweep = \"log\"\n"
                           "rate = 0.5\ndirection = \"up-down\"\n"
                           "[[narrowband]]\nfrequency = 250\nwidth = 4\npsd = 0.01\n";
  test_profile p;
  ASSERT_FALSE(read_profile_text(text, "t.toml", p)) << read_profile_text(text, "t.toml", p)->message();
  ASSERT_EQ(p.spec.tone_freq, std::vector<double>{100});
  ASSERT_EQ(p.spec.swept.size(), 2u);
  EXPECT_EQ(p.spec.swept[0].path.f1, 16.34);
  EXPECT_EQ(p.spec.swept[0].path.f2, 18.06);
  EXPECT_EQ(p.spec.swept[0].path.law, sweep_law::log);
  EXPECT_EQ(p.spec.swept[0].path.direction, sweep_direction::up_down);
  EXPECT_EQ(p.spec.swept[0].amp, 1.2);
  EXPECT_EQ(p.spec.swept[1].path.law, sweep_law::linear);
  EXPECT_EQ(p.spec.swept[1].path.direction, sweep_direction::down);
  ASSERT_EQ(p.spec.narrow.size(), 2u);
  EXPECT_EQ(p.spec.narrow[0].width, 10);
  EXPECT_EQ(p.spec.narrow[0].psd, 0.05);
  EXPECT_TRUE(p.spec.narrow[0].path.swept());
  EXPECT_FALSE(p.spec.narrow[1].path.swept());
}

TEST(SweepProfile, RefusalsNameTheKeyAndItsLine) {
  const std::string tone = "[[tone]]\namplitude = 1\n";  // lines 3 and 4
  struct bad_case {
    std::string text;
    int line;
    const char* key;
    const char* reason;  // the reason's start
  };
  const bad_case cases[] = {
      {random_part + tone + "frequency = [20, 30]\nrate = 1\ndirection = \"up\"\n", 3, "[[tone]] 1 sweep",
       "missing: two frequencies sweep"},
      {random_part + tone + "frequency = [20, 30]\nsweep = \"log\"\ndirection = \"up\"\n", 3, "[[tone]] 1 rate",
       "missing: the sweep's rate, octaves/min"},
      {random_part + tone + "frequency = [20, 30]\nsweep = \"linear\"\nrate = 1\n", 3, "[[tone]] 1 direction",
       "missing"},
      {random_part + tone + "frequency = [20, 30]\nsweep = \"exp\"\nrate = 1\ndirection = \"up\"\n", 6,
       "[[tone]] 1 sweep", "\"exp\" is neither \"log\""},
      {random_part + tone + "frequency = [20, 30]\nsweep = \"log\"\nrate = 0\ndirection = \"up\"\n", 7,
       "[[tone]] 1 rate", "must be above 0"},
      {random_part + tone + "frequency = [20, 30]\nsweep = \"log\"\nrate = \"1\"\ndirection = \"up\"\n", 7,
       "[[tone]] 1 rate", "must be a number, not a string"},
      {random_part + tone + "frequency = [20, 30]\nsweep = \"log\"\nrate = 1\ndirection = \"sideways\"\n", 8,
       "[[tone]] 1 direction", "\"sideways\" is not"},
      {random_part + tone + "frequency = [30, 20]\nsweep = \"log\"\nrate = 1\ndirection = \"up-down\"\n", 8,
       "[[tone]] 1 direction", "\"up-down\" starts at the first frequency and goes up"},
      {random_part + tone + "frequency = [20, 30]\nsweep = \"log\"\nrate = 1\ndirection = \"down\"\n", 8,
       "[[tone]] 1 direction", "\"down\" starts at the first frequency and goes down"},
      {random_part + tone + "frequency = [20, 20]\nsweep = \"log\"\nrate = 1\ndirection = \"up\"\n", 5,
       "[[tone]] 1 frequency", "the two frequencies of a sweep must differ"},
      {random_part + tone + "frequency = [20, 30, 40]\n", 5, "[[tone]] 1 frequency", "must be one frequency"},
      {random_part + tone + "frequency = [20, -30]\n", 5, "[[tone]] 1 frequency", "must be above 0"},
      {random_part + tone + "frequency = 20\nrate = 1\n", 6, "[[tone]] 1 rate", "a sweep needs two frequencies"},
      {random_part + tone + "frequency = [20, 30]\nsweep = \"linear\"\nrate = 100\ndirection = \"up\"\n", 7,
       "[[tone]] 1 rate", "the sweep from one frequency to the other would last 0.1"},
      {random_part + tone + "frequency = 20\nspeed = 1\n", 6, "[[tone]] 1 speed", "unknown key"},
      {random_part + "[[narrowband]]\nfrequency = 100\npsd = 0.1\n", 3, "[[narrowband]] 1 width", "missing (Hz)"},
      {random_part + "[[narrowband]]\nfrequency = 100\nwidth = 10\n", 3, "[[narrowband]] 1 psd", "missing (G^2/Hz)"},
      {random_part + "[[narrowband]]\nfrequency = 100\nwidth = 0\npsd = 0.1\n", 5, "[[narrowband]] 1 width",
       "must be above 0"},
      {random_part + "[[narrowband]]\nfrequency = 100\nwidth = 10\npsd = -1\n", 6, "[[narrowband]] 1 psd",
       "must be above 0"},
      {random_part + "[[narrowband]]\nfrequency = [100, 498]\nwidth = 10\npsd = 0.1\nsweep = \"log\"\nrate = 1\n"
                     "direction = \"up\"\n",
       4, "[[narrowband]] 1 frequency", "the band reaches 95 to 503 Hz, outside the random part's 10 to 500 Hz"},
      {random_part + "[[narrowband]]\nfrequency = 4\nwidth = 10\npsd = 0.1\n", 5, "[[narrowband]] 1 width",
       "the band would reach 0 Hz"},
      {random_part + "[[narrowband]]\nfrequency = 100\nwidth = 10\npsd = 0.1\namplitude = 1\n", 7,
       "[[narrowband]] 1 amplitude", "unknown key"},
      {random_part + "narrowband = 3\n", 3, "[random] narrowband", "unknown key"},
      {random_part + tone + "frequency = 20\ndisplacement = 0.1\n", 6, "[[tone]] 1 displacement",
       "a limit along the sweep"},
      {random_part + "[[tone]]\namplitude = [[10, 1], [20, 2]]\nfrequency = 15\n", 4, "[[tone]] 1 amplitude",
       "a fixed tone's amplitude is one number"},
      {random_part + "[[tone]]\namplitude = [[10, 1], [20, 2]]\nfrequency = [15, 30]\nsweep = \"log\"\n"
                     "rate = 1\ndirection = \"up\"\n",
       4, "[[tone]] 1 amplitude", "the breakpoints must span the sweep"},
      {random_part + "[[tone]]\namplitude = [[10, 1], [10, 2]]\nfrequency = [10, 20]\nsweep = \"log\"\n"
                     "rate = 1\ndirection = \"up\"\n",
       4, "[[tone]] 1 amplitude 2", "frequencies must ascend"},
      {random_part + "[[tone]]\namplitude = [[10, 0], [20, 2]]\nfrequency = [10, 20]\nsweep = \"log\"\n"
                     "rate = 1\ndirection = \"up\"\n",
       4, "[[tone]] 1 amplitude 1 peak", "must be above 0"},
  };
  for (const bad_case& c : cases) {
    test_profile p;
    std::optional<profile_error> e = read_profile_text(c.text, "t.toml", p);
    ASSERT_TRUE(e) << c.text;
    EXPECT_EQ(e->line, c.line) << c.text << "\n" << e->message();
    EXPECT_EQ(e->key, c.key) << c.text << "\n" << e->message();
    EXPECT_EQ(e->reason.rfind(c.reason, 0), 0u) << c.text << "\n" << e->message();
  }
}

// The phase is continuous everywhere: its change over +-h around any time
// (turnarounds and the start of a dwell included) is 2 h f to the
// curvature's h^2 term; the frequency does not step; and after many
// periods the reduced phase still matches one computed in long double
// from the leg's closed form.
TEST(SweepLaw, PhaseAndFrequencyContinuousAndExactOverLongHistories) {
  const sweep_path paths[] = {
      path(16.34, 18.06, sweep_law::log, 1.0, sweep_direction::up_down),
      path(100, 500, sweep_law::log, 0.5, sweep_direction::up_down),
      path(20, 80, sweep_law::linear, 3, sweep_direction::up_down),
      path(80, 20, sweep_law::linear, 3, sweep_direction::down),
      path(20, 80, sweep_law::log, 2, sweep_direction::up),
  };
  for (const sweep_path& p : paths) {
    const double L = p.leg();
    for (double t : {L, 2 * L, 3 * L, 0.37 * L, 7 * L + 0.01}) {
      const double h = 1e-6;
      double dc = p.cycles(t + h) - p.cycles(t - h);
      dc -= std::round(dc);
      EXPECT_NEAR(dc, 2 * h * p.freq(t), 1e-9) << p.text() << " t " << t;
      EXPECT_NEAR(p.freq(t + h), p.freq(t - h), 1e-3 * p.freq(t) * 1e-3) << p.text() << " t " << t;
    }
    EXPECT_NEAR(p.freq(0), p.f1, 1e-12 * p.f1);
  }
  // Long: a log up-down sweep 1000 periods in, against long double.
  const sweep_path& p = paths[0];
  const long double k = 1.0L / 60, c = k * std::log(2.0L), L = std::log2(18.06L / 16.34L) / k;
  const long double C = (18.06L - 16.34L) / c;
  for (double tau : {0.1, 3.0, 8.0}) {
    const long double t = 2 * L * 1000 + tau;
    long double ph = 2 * C * 1000 + 16.34L * std::expm1(c * (long double)tau) / c;
    ph -= std::floor(ph);
    double got = p.cycles(double(t));
    double diff = double(ph) - got;
    diff -= std::round(diff);
    EXPECT_NEAR(diff, 0, 1e-7) << tau;  // t itself rounded to a double: 1e-12 s at 17 Hz
  }
  // "up" holds its last frequency.
  EXPECT_EQ(paths[4].freq(paths[4].leg() * 3), 80);
}

// The largest difference between y - y[0] and the trapezoid integral of
// x times scale, over the largest |y - y[0]|.
double integral_error(const std::vector<double>& x, const std::vector<double>& y, double rate, double scale) {
  double sum = 0, worst = 0, peak = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    sum += (x[i] + x[i - 1]) / 2 / rate * scale;
    worst = std::max(worst, std::fabs(sum - (y[i] - y[0])));
    peak = std::max(peak, std::fabs(y[i] - y[0]));
  }
  return worst / peak;
}

// In continuous time the velocity is the acceleration's integral and the
// displacement the velocity's, across the corners too: at 1 MHz the
// trapezoid integrals over the corner's blend and beyond match to the
// rule's (w h)^2 / 12 (1e-8) and to the acceleration's own step at a
// turnaround (its chirp term 2 |w'| / w^2 of the amplitude, 0.3 % here,
// costs half a sample of it: under 1e-6). A velocity that stepped at the
// corner (an amplitude following the frequency's corner) would miss by
// 4 |w'| / w^2, 0.7 % here.
TEST(SweepSynth, DerivativesHoldAcrossTheCorners) {
  struct row {
    sweep_path p;
    double corner;  // s
  };
  const sweep_path fast_log = path(16, 32, sweep_law::log, 30, sweep_direction::up_down);
  const sweep_path fast_lin = path(20, 60, sweep_law::linear, 20, sweep_direction::up_down);
  const sweep_path up = path(20, 60, sweep_law::linear, 20, sweep_direction::up);
  const row rows[] = {{fast_log, fast_log.leg()}, {fast_log, 2 * fast_log.leg()}, {fast_lin, fast_lin.leg()},
                      {up, up.leg()}};
  const double rate = 1 << 20, g = 386;
  for (const row& r : rows) {
    swept_tone tone;
    tone.path = r.p;
    tone.amp = 1.0;
    const double blend = sweep_blend(r.p);
    const uint64_t first = uint64_t((r.corner - blend) * rate);
    const size_t n = size_t(2 * blend * rate);
    std::vector<double> a(n, 0), v(n, 0), d(n, 0);
    sweep_reached env;
    add_swept_tone(tone, 1, g, rate, first, n, a.data(), v.data(), d.data(), env);
    EXPECT_LT(integral_error(a, v, rate, g), 1e-5) << r.p.text();
    EXPECT_LT(integral_error(v, d, rate, 1), 1e-6) << r.p.text();
    // The amplitude stays the asked one to the chirp's terms and the
    // corner's rounding.
    EXPECT_NEAR(env.env_min, 1, 0.02) << r.p.text();
    EXPECT_NEAR(env.env_max, 1, 0.02) << r.p.text();
  }
}

// A tone whose amplitude is given against frequency, under a displacement
// and a velocity limit: the law's rounded corners follow the breakpoints
// and limits away from the corners, and the quantities stay each other's
// integrals over a whole fast sweep (5 to 200 Hz in 5.3 s) through every
// corner.
TEST(SweepSynth, AmplitudeAgainstFrequencyWithLimits) {
  swept_tone t;
  t.path = path(5, 200, sweep_law::log, 60, sweep_direction::up_down);
  t.amp_f = {5, 50, 200};
  t.amp_a = {2, 2, 1};
  t.amp = 2;
  t.disp_c = 0.05 * 4 * M_PI * M_PI / 386;  // 0.1 inch peak to peak
  t.vel_c = 5 * 2 * M_PI / 386;            // 5 inch/s
  const amplitude_law law = amplitude_law_of(t);
  // displacement to velocity, velocity to flat, the breakpoints at 50 Hz
  // and at 200 Hz, beyond which the last peak holds
  EXPECT_EQ(law.knot.size(), 4u);
  for (double f : {5.0, 8.0, 30.0, 70.0, 150.0, 190.0})
    EXPECT_NEAR(std::exp(law.at(std::log(f)).f) / t.amplitude_at(f), 1, 1e-12) << f;
  EXPECT_NEAR(t.amplitude_at(5), 0.05 * 4 * M_PI * M_PI / 386 * 25, 1e-15);
  const double rate = 1 << 17, g = 386;
  const size_t n = size_t(t.path.leg() * 1.1 * rate);
  std::vector<double> a(n, 0), v(n, 0), d(n, 0);
  sweep_reached env;
  add_swept_tone(t, 1, g, rate, 0, n, a.data(), v.data(), d.data(), env);
  EXPECT_LT(integral_error(a, v, rate, g), 1e-5);
  EXPECT_LT(integral_error(v, d, rate, 1), 1e-6);
  EXPECT_NEAR(env.env_min / t.lowest_amplitude(), 1, 0.01);
  EXPECT_NEAR(env.env_max / t.highest_amplitude(), 1, 0.01);
}

// A narrow band: the same derivatives in continuous time, and the same
// bytes whether made in one call or in pieces of any length.
TEST(SweepSynth, NarrowBandDerivativesAndTheSameBytesInAnyBlocks) {
  narrow_band b;
  b.path = path(100, 140, sweep_law::linear, 20, sweep_direction::up_down);
  b.width = 10;
  b.psd = 0.05;
  const double rate = 1 << 18, g = 386;
  const size_t n = size_t(rate * 2.5);  // the turnaround at 2 s included
  std::vector<double> a(n, 0), v(n, 0), d(n, 0);
  narrow_synth one(b, 7, 0, rate, 1, g);
  one.add(0, n, a.data(), v.data(), d.data());
  EXPECT_LT(integral_error(a, v, rate, g), 1e-5);
  EXPECT_LT(integral_error(v, d, rate, 1), 1e-6);
  std::vector<double> a2(n, 0), v2(n, 0), d2(n, 0);
  narrow_synth pieces(b, 7, 0, rate, 1, g);
  for (size_t at = 0, len = 1; at < n; at += len, len = len * 3 + 7) {
    const size_t m = std::min(len, n - at);
    pieces.add(at, m, a2.data() + at, v2.data() + at, d2.data() + at);
  }
  EXPECT_EQ(a, a2);
  EXPECT_EQ(v, v2);
  EXPECT_EQ(d, d2);
  // Another band number draws other lines.
  std::vector<double> a3(1000, 0), v3(1000, 0), d3(1000, 0);
  narrow_synth other(b, 7, 1, rate, 1, g);
  other.add(0, 1000, a3.data(), v3.data(), d3.data());
  EXPECT_NE(a3[500], a[500]);
}
