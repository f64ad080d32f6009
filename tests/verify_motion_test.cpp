// kestrune-verify's motion checks on histories built here: the stroke and
// velocity a history asks of a shaker (integrated from the acceleration),
// and velocity and displacement against the acceleration per 1/3 octave.
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "common/loglog.h"
#include "verify/check.h"
#include "verify/motion_bands.h"
#include "verify/shaker_history.h"
#include "verify/strf.h"
#include "verify/welch.h"
#include "verify_standin.h"

namespace {

const double two_pi = 2 * std::acos(-1.0);

// The shipped example: 20 to 2000 Hz, 6.06 G rms, tones at 100, 250 and
// 500 Hz.
const std::vector<double> example_freq = {20, 80, 350, 2000};
const std::vector<double> example_psd = {0.01, 0.04, 0.04, 0.007};
const std::vector<standin_tone> example_tones = {{100, 2, 0.3}, {250, 1.5, 1.1}, {500, 1, 2.0}};

std::vector<float> as_float(const std::vector<double>& x) { return std::vector<float>(x.begin(), x.end()); }

std::vector<double> slice(const std::vector<double>& x, size_t from, size_t n) {
  return std::vector<double>(x.begin() + long(from), x.begin() + long(from + n));
}

// The velocity's peak with its mean removed, and the displacement's range
// with its least-squares straight line removed: the integration constants
// motion_from_accel chooses.
double peak_of(std::vector<double> x) {
  double mean = 0, p = 0;
  for (double v : x) mean += v / double(x.size());
  for (double v : x) p = std::max(p, std::fabs(v - mean));
  return p;
}

double range_of(const std::vector<double>& x) {
  const double n = double(x.size()), c = (n - 1) / 2;
  double sy = 0, sxy = 0, sxx = 0;
  for (size_t i = 0; i < x.size(); ++i) sy += x[i], sxy += (double(i) - c) * x[i], sxx += (double(i) - c) * (double(i) - c);
  double lo = 1e300, hi = -1e300;
  for (size_t i = 0; i < x.size(); ++i) {
    double r = x[i] - sy / n - sxy / sxx * (double(i) - c);
    lo = std::min(lo, r);
    hi = std::max(hi, r);
  }
  return hi - lo;
}

// ---------------------------------------------------------------------------
// Stroke and velocity from the acceleration

// A tone whose record holds no whole number of cycles: the frequency-domain
// integral of a non-periodic record, once its straight lines are removed,
// gives the tone's own velocity and stroke.
TEST(VerifyShakerHistory, TonesOnRecordsThatAreNotPeriodic) {
  struct tone_case {
    double f, amp, phase, fs, seconds;
  };
  const tone_case cases[] = {
      {7.3, 1, 0.4, 1000, 10},     // 73 cycles
      {2.45, 0.5, 1.9, 2000, 10},  // 24.5 cycles: the record ends half a cycle off
      {333.3, 3, 0, 20000, 1.01},  // high, short
      {7.3, 1, 0.4, 1000, 10.007}, // 10007 samples, a prime: padded to 10080
  };
  for (const tone_case& c : cases) {
    const size_t n = size_t(c.fs * c.seconds);
    const double w = two_pi * c.f;
    std::vector<float> a(n);
    std::vector<double> v(n), d(n);
    for (size_t i = 0; i < n; ++i) {
      double p = w * double(i) / c.fs + c.phase;
      a[i] = float(c.amp * std::sin(p));
      v[i] = -c.amp * 386 / w * std::cos(p);
      d[i] = -c.amp * 386 / (w * w) * std::sin(p);
    }
    history_motion m = motion_from_accel(a, c.fs, 386);
    // The same tone put back into an empty record, as the shaker check puts
    // back the tones the fit removed.
    added_tones t;
    t.freq = {c.f};
    t.a = {c.amp * std::sin(c.phase)};
    t.b = {c.amp * std::cos(c.phase)};
    history_motion back = motion_from_accel(std::vector<float>(n, 0.0f), c.fs, 386, t);
    EXPECT_NEAR(back.stroke / m.stroke, 1, 1e-4) << c.f;  // a holds floats
    EXPECT_NEAR(back.velocity_peak / m.velocity_peak, 1, 1e-4) << c.f;
    // The FFT integrates the jump from the last sample back to the first
    // as well: within a few samples of the ends the velocity rings by up
    // to g |a(T) - a(0)| / (2 pi fs), 1.2 % of the peak in the last case.
    EXPECT_NEAR(m.velocity_peak / peak_of(v), 1, 5e-3) << c.f;
    EXPECT_NEAR(m.stroke / range_of(d), 1, 1e-3) << c.f;
    EXPECT_GE(m.fft_size, n);  // padded to a fast size
    EXPECT_DOUBLE_EQ(m.lowest_hz, c.fs / double(n));
  }
}

// Ten seconds cut from the middle of a 30 s Gaussian history of the shipped
// example (so the record's ends do not meet), against the exact integrals
// of the same record: without the mean's ramp and parabola added back the
// stroke comes out inches instead of hundredths.
TEST(VerifyShakerHistory, RightHistoriesMatchTheirExactIntegrals) {
  const double fs = 8192;
  const size_t whole = size_t(30 * fs), n = size_t(10 * fs), from = size_t(11 * fs);
  for (uint64_t seed = 1; seed <= 5; ++seed) {
    auto a = slice(standin_history(example_freq, example_psd, example_tones, fs, whole, seed), from, n);
    auto v = slice(standin_history(example_freq, example_psd, example_tones, fs, whole, seed, 1), from, n);
    auto d = slice(standin_history(example_freq, example_psd, example_tones, fs, whole, seed, 2), from, n);
    history_motion m = motion_from_accel(as_float(a), fs, 386);
    EXPECT_NEAR(m.velocity_peak / peak_of(v), 1, 1e-3) << seed;
    EXPECT_NEAR(m.stroke / range_of(d), 1, 1e-3) << seed;
  }
}

// The planted fault: 0.55 G rms added at 2 to 5 Hz to a right history of the
// shipped example, 10 s at 20 kHz: the stroke is inches (the specification
// alone estimates 0.05 inch), in every seed; the right history stays below
// a tenth of an inch.
TEST(VerifyShakerHistory, SlowContentBelowTheBandShowsInTheStroke) {
  const double fs = 20000;
  const size_t n = size_t(10 * fs);
  const double level = 0.55 * 0.55 / 3;  // G^2/Hz over 3 Hz
  int failed = 0;
  for (uint64_t seed = 1; seed <= 10; ++seed) {
    auto a = standin_history(example_freq, example_psd, example_tones, fs, n, seed);
    history_motion right = motion_from_accel(as_float(a), fs, 386);
    EXPECT_LT(right.stroke, 0.1) << seed;
    auto slow = standin_history({2, 5}, {level, level}, {}, fs, n, seed + 100);
    for (size_t i = 0; i < n; ++i) a[i] += slow[i];
    history_motion wrong = motion_from_accel(as_float(a), fs, 386);
    if (wrong.stroke > 1) ++failed;
    EXPECT_GT(wrong.velocity_peak, 2 * right.velocity_peak) << seed;
  }
  EXPECT_GE(failed, 9);
}

// ---------------------------------------------------------------------------
// Velocity and displacement per 1/3 octave

struct triple {
  std::vector<float> a, v, d;
};

// A right triple of the shipped example, or one whose velocity and
// displacement below split_hz come from another seed (each line of the
// stand-in is drawn in order whatever its level, so the parts of one seed
// add up to its whole).
triple example_triple(double fs, size_t n, uint64_t seed, double split_hz = 0) {
  triple t;
  t.a = as_float(standin_history(example_freq, example_psd, example_tones, fs, n, seed));
  for (int q = 1; q <= 2; ++q) {
    std::vector<double> x;
    if (split_hz <= 0) {
      x = standin_history(example_freq, example_psd, example_tones, fs, n, seed, q);
    } else {
      double at = loglog_at(example_freq, example_psd, split_hz);
      std::vector<double> hi_f = {split_hz}, hi_p = {at};
      for (size_t i = 0; i < example_freq.size(); ++i)
        if (example_freq[i] > split_hz) hi_f.push_back(example_freq[i]), hi_p.push_back(example_psd[i]);
      std::vector<double> lo_f = {example_freq[0], split_hz}, lo_p = {example_psd[0], at};
      x = standin_history(hi_f, hi_p, example_tones, fs, n, seed, q);
      auto other = standin_history(lo_f, lo_p, {}, fs, n, seed + 1000, q);
      for (size_t i = 0; i < n; ++i) x[i] += other[i];
    }
    (q == 1 ? t.v : t.d) = as_float(x);
  }
  return t;
}

motion_band_options example_options(double fs, long frame) {
  motion_band_options o;
  o.lo = 20;
  o.hi = 2000;
  for (const standin_tone& t : example_tones) o.skip.push_back(t.freq);
  o.skip_hz = 3 * fs / double(frame);
  o.tolerance_db = 1;
  o.false_alarm = 1e-4;
  return o;
}

// Right triples pass in every band; a velocity or displacement whose
// content below 60 Hz belongs to another seed fails there, in every seed.
TEST(VerifyMotionBands, AnotherSeedBelow60HzFails) {
  const double fs = 8192;
  const size_t n = size_t(10 * fs);
  const long frame = 8192;  // 1 Hz lines, the verdict's own frame for 10 s here
  const motion_band_options opt = example_options(fs, frame);
  int velocity_failed = 0, displacement_failed = 0;
  for (uint64_t seed = 1; seed <= 10; ++seed) {
    triple right = example_triple(fs, n, seed);
    for (int q = 1; q <= 2; ++q) {
      motion_band_check c = check_motion_bands(right.a, q == 1 ? right.v : right.d, q, 386, fs, frame, opt);
      EXPECT_TRUE(c.pass) << "seed " << seed << " quantity " << q;
      ASSERT_GE(c.bands.size(), 20u);  // 20 Hz to 2 kHz
      for (const motion_band& b : c.bands) EXPECT_NEAR(b.gain, 1, 0.03) << seed << " " << b.centre;
    }
    triple wrong = example_triple(fs, n, seed, 60);
    for (int q = 1; q <= 2; ++q) {
      motion_band_check c = check_motion_bands(wrong.a, q == 1 ? wrong.v : wrong.d, q, 386, fs, frame, opt);
      int below = 0, above = 0;
      for (const motion_band& b : c.bands)
        if (!b.pass) ++(b.hi <= 60 ? below : b.lo >= 60 ? above : below);
      EXPECT_EQ(above, 0) << seed;  // the bands wholly above 60 Hz are right
      if (below > 0) ++(q == 1 ? velocity_failed : displacement_failed);
    }
  }
  EXPECT_GE(velocity_failed, 9);
  EXPECT_GE(displacement_failed, 9);
}

// Lines 4 Hz apart (what the resolution rule allows at a 20 Hz breakpoint):
// each line's window reaches from 12 to 28 Hz, where S is zero below 20 Hz,
// so an exact displacement reads about 1.1 dB low in the lowest band. The
// expected reading through the window takes that out; without it, right
// displacements would fail.
TEST(VerifyMotionBands, CoarseLinesAtTheLowestBreakpoint) {
  const double fs = 8192;
  const size_t n = size_t(10 * fs);
  const long frame = 2048;
  motion_band_options opt = example_options(fs, frame);
  for (uint64_t seed = 1; seed <= 10; ++seed) {
    triple t = example_triple(fs, n, seed);
    opt.expected.clear();
    motion_band_check raw = check_motion_bands(t.a, t.d, 2, 386, fs, frame, opt);
    ASSERT_FALSE(raw.bands.empty());
    EXPECT_LT(20 * std::log10(raw.bands[0].gain), -0.9) << seed;
    for (int q = 1; q <= 2; ++q) {
      opt.expected = smeared_integration(example_freq, example_psd, q, fs, frame);
      motion_band_check c = check_motion_bands(t.a, q == 1 ? t.v : t.d, q, 386, fs, frame, opt);
      EXPECT_TRUE(c.pass) << seed << " " << q;
      // Within a band of two or three such lines the realisation's own
      // spectrum across each window weights H: a few per cent either way.
      for (const motion_band& b : c.bands) EXPECT_NEAR(b.gain, 1, 0.06) << seed << " " << q << " " << b.centre;
    }
  }
}

// The gain against the tolerance: scaled by 0.5 dB it passes, by 1.5 dB or
// with the sign turned it fails in every band; noise added to the velocity
// widens the limits by its standard error, which follows Bendat & Piersol.
TEST(VerifyMotionBands, GainScaleSignAndNoise) {
  const double fs = 8192;
  const size_t n = size_t(10 * fs);
  const long frame = 8192;  // 1 Hz lines, the verdict's own frame for 10 s here
  const motion_band_options opt = example_options(fs, frame);
  triple t = example_triple(fs, n, 7);
  struct scale_case {
    double factor;
    bool pass;
  };
  for (scale_case c : {scale_case{std::pow(10.0, 0.5 / 20), true}, scale_case{std::pow(10.0, -0.5 / 20), true},
                       scale_case{std::pow(10.0, 1.5 / 20), false}, scale_case{std::pow(10.0, -1.5 / 20), false},
                       scale_case{-1, false}}) {
    std::vector<float> v = t.v;
    for (float& x : v) x = float(x * c.factor);
    motion_band_check r = check_motion_bands(t.a, v, 1, 386, fs, frame, opt);
    EXPECT_EQ(r.pass, c.pass) << c.factor;
    if (!c.pass) {
      EXPECT_EQ(r.failed, int(r.bands.size())) << c.factor;
    }
  }
  // Noise as strong as the velocity itself in every band (coherence near
  // 1/2): the gain still reads one, now with a standard error near
  // 1 / sqrt(dof), and a right velocity still passes.
  std::vector<float> noisy = t.v;
  auto noise = standin_history(example_freq, example_psd, {}, fs, n, 4242, 1);
  for (size_t i = 0; i < n; ++i) noisy[i] = float(double(noisy[i]) + noise[i]);
  motion_band_check r = check_motion_bands(t.a, noisy, 1, 386, fs, frame, opt);
  EXPECT_TRUE(r.pass);
  for (const motion_band& b : r.bands) {
    EXPECT_NEAR(b.coherence, 0.5, 0.25) << b.centre;
    EXPECT_NEAR(b.sd * std::sqrt(b.dof), 1, 0.5) << b.centre;
    EXPECT_GT(b.low, 0) << b.centre;
  }
}

// ---------------------------------------------------------------------------
// Planted faults through the whole verdict

specification example_spec() {
  specification s;
  s.freq = example_freq;
  s.psd = example_psd;
  s.grms = loglog_rms(example_freq, example_psd);
  for (const standin_tone& t : example_tones) {
    s.tone_freq.push_back(t.freq);
    s.tone_amp.push_back(t.amp);
  }
  return s;
}

// The failures of one check, by the start of their reason.
std::vector<std::string> failures_of(const verification& v, const std::string& start) {
  std::vector<std::string> out;
  for (const std::string& f : v.failures)
    if (f.rfind(start, 0) == 0) out.push_back(f);
  return out;
}

// Faults below the band in a right history of the shipped example, 10 s at
// 20 kHz, acceleration alone: 0.55 G rms added at 2 to 5 Hz asks inches of
// stroke, an unspecified 0.8 G tone at 10 Hz 0.16 inch more; each fails
// its stroke limit on the history's stroke though the specification's
// estimate is 0.05 inch, and the right history passes the same limit.
TEST(VerifyPlantedFaults, SlowContentFailsTheStrokeLimit) {
  const double fs = 20000;
  const size_t n = size_t(10 * fs);
  const specification spec = example_spec();
  struct fault {
    const char* name;
    double limit;  // inch
    std::vector<double> (*add)(uint64_t seed, double fs, size_t n);
  };
  const fault faults[] = {
      {"0.55 G rms at 2 to 5 Hz", 1,
       [](uint64_t seed, double fs, size_t n) {
         const double level = 0.55 * 0.55 / 3;
         return standin_history({2, 5}, {level, level}, {}, fs, n, seed + 100);
       }},
      {"a 0.8 G tone at 10 Hz", 0.15,
       [](uint64_t seed, double fs, size_t n) {
         std::vector<double> x(n);
         for (size_t i = 0; i < n; ++i) x[i] = 0.8 * std::sin(two_pi * 10 * double(i) / fs + 0.1 * double(seed));
         return x;
       }},
  };
  for (const fault& f : faults) {
    verify_options opt;
    opt.max_stroke = f.limit;
    int failed = 0;
    for (uint64_t seed = 1; seed <= 10; ++seed) {
      std::vector<double> a = standin_history(example_freq, example_psd, example_tones, fs, n, seed);
      for (bool wrong : {false, true}) {
        if (wrong) {
          auto part = f.add(seed, fs, n);
          for (size_t i = 0; i < n; ++i) a[i] += part[i];
        }
        history h;
        h.accel = as_float(a);
        h.dt = 1 / fs;
        verification v = verify(spec, h, opt);
        std::vector<std::string> shaker = failures_of(v, "shaker: ");
        ASSERT_FALSE(v.shaker.empty());
        EXPECT_TRUE(v.shaker[0].integrated);
        EXPECT_NEAR(v.shaker[0].estimate, 0.05035, 5e-5);  // the specification's 3 sigma plus tones
        const std::string why = strf(" inch integrated from the acceleration, 0.05035 inch estimated from the "
                                     "specification (3 sigma plus tones): the history's beyond the limit of %g inch",
                                     f.limit);
        if (!wrong) {
          EXPECT_TRUE(shaker.empty()) << f.name << ", seed " << seed << ": " << ::testing::PrintToString(shaker);
          EXPECT_LT(v.shaker[0].value, 0.1) << f.name << ", seed " << seed;
        } else if (shaker.size() == 1 && shaker[0].find("shaker: stroke ") == 0 &&
                   shaker[0].find(why) != std::string::npos) {
          ++failed;
        } else {
          ADD_FAILURE() << f.name << ", seed " << seed << ": " << ::testing::PrintToString(shaker);
        }
      }
    }
    EXPECT_GE(failed, 9) << f.name;
  }
}

// A displacement whose content below 60 Hz belongs to another seed fails
// the motion check, a right triple passes it; through the whole verdict,
// ten seeds.
TEST(VerifyPlantedFaults, DisplacementFromAnotherSeedBelow60Hz) {
  const double fs = 8192;
  const size_t n = size_t(10 * fs);
  const specification spec = example_spec();
  int failed = 0;
  for (uint64_t seed = 1; seed <= 10; ++seed) {
    for (bool wrong : {false, true}) {
      triple t = example_triple(fs, n, seed, wrong ? 60 : 0);
      history h;
      h.accel = t.a;
      h.vel = as_float(standin_history(example_freq, example_psd, example_tones, fs, n, seed, 1));
      h.disp = t.d;
      h.dt = 1 / fs;
      verification v = verify(spec, h, verify_options{});
      std::vector<std::string> motion = failures_of(v, "displacement: ");
      EXPECT_TRUE(failures_of(v, "velocity: ").empty()) << seed;
      if (!wrong) {
        EXPECT_TRUE(motion.empty()) << seed << ": " << ::testing::PrintToString(motion);
      } else if (motion.size() == 1 &&
                 motion[0].find("displacement: its gain from the acceleration is not integrating twice") == 0 &&
                 motion[0].find(" 19.95 Hz (gain ") != std::string::npos) {
        ++failed;
      } else {
        ADD_FAILURE() << seed << ": " << ::testing::PrintToString(motion);
      }
    }
  }
  EXPECT_GE(failed, 9);
}

}  // namespace
