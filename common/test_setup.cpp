// Resolving a test: the profile or the files, then the command line.
#include "common/test_setup.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

constexpr double lbf_n = 4.4482216152605;  // N per lbf
constexpr double lb_kg = 0.45359237;       // kg per lb
constexpr double inch_m = 0.0254;          // m per inch

std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// The shortest text that reads back as exactly this double ("0.026", not
// "0.026000000000000002"): kestrune-gen and kestrune-verify then read the
// profile's own values from kestrune's files, and kestrune, which rounds
// the text straight to float, the float nearest the value. Nine significant
// digits would do for a float alone, but rounding to them first moves about
// one value in a hundred to the neighbouring float, and a tone's frequency
// off its double by up to 5e-10 relative.
std::string exact_text(double v) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Text from a file as the summaries show it: control characters (a title
// holding "\u001b[2J" would reach the terminal) as \xNN, the rest as it is.
std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out;
}

// A shaker value of a profile, in the histories' units.
double convert(double v, test_units from, test_units to, double si_per_g_unit) {
  if (from == to) return v;
  return from == test_units::si ? v / si_per_g_unit : v * si_per_g_unit;
}

}  // namespace

std::string test_setup::source() const { return profile.empty() ? psd_file + " and " + sine_file : profile; }

test_setup resolve_test(const test_command_line& cl) {
  test_setup s;
  test_profile p;
  if (!cl.profile.empty()) {
    s.profile = cl.profile;
    if (std::optional<profile_error> e = read_profile(cl.profile, p)) throw setup_error{e->message()};
    s.title = p.title;
    s.spec_units = p.units;
    s.spec = p.spec;
    if (p.units == test_units::si) {
      // The specification itself in G: (m/s^2)^2/Hz over 9.80665^2, m/s^2 over 9.80665.
      for (double& v : s.spec.psd) v /= g_si * g_si;
      for (double& a : s.spec.tone_amp) a /= g_si;
      for (swept_tone& t : s.spec.swept) {
        t.amp /= g_si;
        for (double& a : t.amp_a) a /= g_si;
      }
      for (narrow_band& b : s.spec.narrow) b.psd /= g_si * g_si;
      s.spec.grms /= g_si;
    }
  } else {
    s.psd_file = cl.psd;
    s.sine_file = cl.sine;
    loaded_specification l = load_specification(cl.psd, cl.sine);
    if (!l) throw setup_error{l.error.message()};
    s.spec = *l.spec;
  }
  s.units = cl.units ? *cl.units : s.spec_units;
  // A swept tone's displacement (peak to peak) and velocity limits as G at
  // 1 Hz: A <= (D/2) (2 pi f)^2 / g and A <= V 2 pi f / g, g 386 inch/s^2
  // or 9.80665 m/s^2 per G in the profile's own units.
  for (swept_tone& t : s.spec.swept) {
    const double g = s.spec_units == test_units::si ? g_si : 386.0, two_pi = 2 * std::acos(-1.0);
    if (t.disp_pp > 0) t.disp_c = t.disp_pp / 2 * two_pi * two_pi / g;
    if (t.vel_peak > 0) t.vel_c = t.vel_peak * two_pi / g;
  }

  // The level scales the whole test.
  s.level_db = cl.level_db ? *cl.level_db : p.level_db.value_or(0);
  if (s.level_db != 0) {
    const double power = std::pow(10.0, s.level_db / 10), amplitude = std::pow(10.0, s.level_db / 20);
    for (double& v : s.spec.psd) v *= power;
    for (double& a : s.spec.tone_amp) a *= amplitude;
    for (swept_tone& t : s.spec.swept) {
      t.amp *= amplitude;
      for (double& a : t.amp_a) a *= amplitude;
      t.disp_c *= amplitude;
      t.vel_c *= amplitude;
    }
    for (narrow_band& b : s.spec.narrow) b.psd *= power;
    const std::string what = cl.level_db ? "--level" : "profile " + s.profile + ": [level] db";
    const int zero_tones = s.spec.zero_tones;  // dropped already: the second pass finds none
    std::string why = finish_specification(s.spec);
    s.spec.zero_tones += zero_tones;
    bool tiny = false;
    for (double v : s.spec.psd) tiny |= !(v >= DBL_MIN);
    for (double a : s.spec.tone_amp) tiny |= !(a >= DBL_MIN);
    for (const swept_tone& t : s.spec.swept) tiny |= !(t.amp >= DBL_MIN && std::isfinite(t.amp));
    for (const narrow_band& b : s.spec.narrow) tiny |= !(b.psd >= DBL_MIN && std::isfinite(b.psd));
    if (!why.empty() || tiny || !(s.spec.grms > 0))
      throw setup_error{what + " " + fmt("%g", s.level_db) + " dB takes the specification beyond the range of a double"};
  }

  // The drive.
  s.rate = cl.rate ? cl.rate : p.rate;
  s.duration = cl.duration ? cl.duration : p.duration;
  s.ramp = cl.ramp ? *cl.ramp : p.ramp.value_or(0);
  s.seed = cl.seed ? *cl.seed : p.seed.value_or(1);
  s.axes = cl.axes ? *cl.axes : p.axes.value_or(1);
  // The amplitude law: an option replaces the profile's key of the same
  // name; the other key stays.
  s.clip = cl.clip ? *cl.clip : p.clip.value_or(0);
  s.kurtosis = cl.kurtosis ? *cl.kurtosis : p.kurtosis.value_or(0);
  if (s.clip > 0 && s.kurtosis > 0)
    throw setup_error{std::string(cl.clip ? "--clip" : "profile " + s.profile + ": [random] clip") + " with " +
                      (cl.kurtosis ? "--kurtosis" : "profile " + s.profile + ": [random] kurtosis") +
                      ": clip and kurtosis together are not supported: give one of them"};
  // The clip and the kurtosis shape the broadband random part; a narrow
  // band is a Gaussian process added to it afterwards, so the sum would pass
  // the clip (a 10 Hz band at 0.5 G^2/Hz on 0.01 G^2/Hz took a history
  // clipped at 3 sigma to 4.2) and dilute the kurtosis (6 asked, 4.25
  // reached), and kestrune-verify would reject the history with its own
  // profile.
  if (!s.spec.narrow.empty() && (s.clip > 0 || s.kurtosis > 3))
    throw setup_error{std::string(s.clip > 0 ? (cl.clip ? "--clip" : "profile " + s.profile + ": [random] clip")
                                             : (cl.kurtosis ? "--kurtosis" : "profile " + s.profile + ": [random] kurtosis")) +
                      " with the profile's [[narrowband]]: not supported (a narrow band is Gaussian random added to "
                      "the random part after its " + (s.clip > 0 ? "clip" : "kurtosis") +
                      ", which the sum would not keep): give one of them"};

  // The tolerances: the option's text, else the profile's band.
  if (cl.tolerance) {
    if (std::string bad = parse_tolerance(*cl.tolerance, s.tolerance); !bad.empty())
      throw setup_error{"--tolerance " + *cl.tolerance + ": " + bad};
  } else if (p.psd_tolerance) {
    s.tolerance = *p.psd_tolerance;
  }
  if (cl.abort) {
    if (std::string bad = parse_tolerance(*cl.abort, s.abort, 6); !bad.empty())
      throw setup_error{"--abort " + *cl.abort + ": " + bad};
  } else if (p.abort) {
    s.abort = *p.abort;
  }
  // A line between the abort limits and the tolerance band's edge would
  // abort a run that the band still accepts.
  if (std::string where = s.abort.narrower_than(s.tolerance, s.spec.band_low(), s.spec.band_high()); !where.empty()) {
    std::string from = cl.abort ? "--abort " + *cl.abort : p.abort ? "profile " + s.profile + ": [tolerance] abort" : "--abort 6";
    std::string band = s.tolerance.symmetric() ? "+-" + fmt("%g", s.tolerance.widest(s.spec.band_low(), s.spec.band_high()))
                                               : s.tolerance.text();
    throw setup_error{from + ": the abort limits lie inside the tolerance band of " + band + " dB (" + where +
                      "); they must be at least as wide"};
  }
  s.rms_tolerance = cl.rms_tolerance ? *cl.rms_tolerance : p.rms_tolerance.value_or(10);
  s.tone_tolerance = cl.tone_tolerance ? *cl.tone_tolerance : p.tone_tolerance.value_or(10);

  // The shaker, in the histories' units.
  auto rating = [&](const std::optional<double>& given, const std::optional<double>& profiled, double si_per_unit) {
    if (given) return *given;
    return profiled ? convert(*profiled, s.spec_units, s.units, si_per_unit) : 0.0;
  };
  s.sine_force = rating(cl.sine_force, p.sine_force, lbf_n);
  s.random_force = rating(cl.random_force, p.random_force, lbf_n);
  s.max_force = cl.max_force.value_or(0);
  s.stroke = rating(cl.stroke, p.stroke, inch_m);
  s.velocity = rating(cl.velocity, p.velocity, inch_m);
  s.moving_mass = rating(cl.moving_mass, p.moving_mass, lb_kg);
  if (cl.acceleration) s.acceleration = *cl.acceleration;
  else if (p.acceleration) s.acceleration = s.spec_units == test_units::si ? *p.acceleration / g_si : *p.acceleration;
  if ((s.sine_force > 0 || s.random_force > 0 || s.max_force > 0) && !(s.moving_mass > 0)) {
    const char* what = cl.max_force ? "--max-force" : cl.sine_force ? "--sine-force" : cl.random_force ? "--random-force"
                       : p.sine_force ? "[shaker] sine_force" : "[shaker] random_force";
    throw setup_error{std::string(what) + " needs --moving-mass" +
                      (s.profile.empty() ? "" : " (or [shaker] moving_mass in the profile)")};
  }
  return s;
}

std::string specification_table(const test_setup& s, const std::string& in) {
  const bool si = s.spec_units == test_units::si;
  const double a = si ? g_si : 1;  // written units per G
  const char* ua = si ? "m/s^2" : "G";
  const char* up = si ? "(m/s^2)^2/Hz" : "G^2/Hz";
  std::string t;
  t += in + "specification: " + printable(s.source());
  if (!s.title.empty()) t += " (" + printable(s.title) + ")";
  t += "\n";
  if (s.level_db != 0)
    t += in + "level: " + fmt("%+g", s.level_db) + " dB (PSD x " + fmt("%.4g", std::pow(10.0, s.level_db / 10)) +
         ", tones x " + fmt("%.4g", std::pow(10.0, s.level_db / 20)) + "), included below\n";
  char line[200];
  std::snprintf(line, sizeof line, "%s  %14s  %16s  %14s\n", in.c_str(), "frequency (Hz)", up, "slope to next");
  t += line;
  const specification& sp = s.spec;
  for (size_t k = 0; k < sp.freq.size(); ++k) {
    std::string slope;
    if (k + 1 < sp.freq.size()) {
      if (sp.freq[k + 1] == sp.freq[k]) slope = "step";
      else slope = fmt("%+.2f dB/oct", 10 * std::log10(sp.psd[k + 1] / sp.psd[k]) / std::log2(sp.freq[k + 1] / sp.freq[k]));
    }
    if (slope.empty())
      std::snprintf(line, sizeof line, "%s  %14.6g  %16.6g\n", in.c_str(), sp.freq[k], sp.psd[k] * a * a);
    else
      std::snprintf(line, sizeof line, "%s  %14.6g  %16.6g  %14s\n", in.c_str(), sp.freq[k], sp.psd[k] * a * a,
                    slope.c_str());
    t += line;
  }
  std::snprintf(line, sizeof line, "%s  overall %.6g %s rms from %g to %g Hz\n", in.c_str(), sp.grms * a, ua,
                sp.band_low(), sp.band_high());
  t += line;
  if (s.clip > 0) t += in + "  random part clipped at +-" + fmt("%g", s.clip) + " sigma, its PSD kept\n";
  if (s.kurtosis > 0) t += in + "  random part of kurtosis " + fmt("%g", s.kurtosis) + ", its PSD kept\n";
  if (sp.tone_freq.empty()) {
    t += in + (sp.swept.empty() ? "  no tones\n" : "  no fixed tones\n");
  } else {
    std::snprintf(line, sizeof line, "%s  %14s  %16s\n", in.c_str(), "tone (Hz)", si ? "peak (m/s^2)" : "peak (G)");
    t += line;
    for (size_t k = 0; k < sp.tone_freq.size(); ++k) {
      std::snprintf(line, sizeof line, "%s  %14.10g  %16.6g\n", in.c_str(), sp.tone_freq[k], sp.tone_amp[k] * a);
      t += line;
    }
  }
  for (const swept_tone& w : sp.swept) {
    std::snprintf(line, sizeof line, "%s  swept tone ", in.c_str());
    t += line + w.amplitude_text(a, ua) + " peak: " + w.path.text() + "\n";
  }
  for (const narrow_band& b : sp.narrow) {
    std::snprintf(line, sizeof line, "%s  narrow band %.6g Hz wide at %.6g %s: ", in.c_str(), b.width, b.psd * a * a, up);
    t += line + b.path.text() + "\n";
  }
  if (sp.zero_tones > 0) t += in + "  tones of 0 left out: " + std::to_string(sp.zero_tones) + "\n";
  return t;
}

kestrune_files kestrune_files_of(const specification& spec) {
  kestrune_files k;
  const double fmin = std::numeric_limits<float>::min(), fmax = std::numeric_limits<float>::max();
  auto fits = [&](double v) { return v >= fmin && v <= fmax; };
  if (!spec.swept.empty() || !spec.narrow.empty()) {
    k.refusal = "kestrune's files hold fixed tones only, not the profile's swept tones or narrow bands";
    return k;
  }
  if (spec.freq.size() > 2500 || spec.tone_freq.size() > 2500) {
    k.refusal = "kestrune reads at most 2500 pairs a file";
    return k;
  }
  for (size_t i = 0; i < spec.freq.size(); ++i) {
    if (!fits(spec.freq[i]) || !fits(spec.psd[i])) {
      k.refusal = "breakpoint " + fmt("%g", spec.freq[i]) + " Hz lies beyond a 32-bit float's normal range, which kestrune reads";
      return k;
    }
    k.psd += exact_text(spec.freq[i]) + " " + exact_text(spec.psd[i]) + "\n";
  }
  for (size_t i = 0; i < spec.tone_freq.size(); ++i) {
    if (!fits(spec.tone_freq[i]) || !fits(spec.tone_amp[i])) {
      k.refusal = "the tone at " + fmt("%g", spec.tone_freq[i]) + " Hz lies beyond a 32-bit float's normal range, which kestrune reads";
      return k;
    }
    k.sine += exact_text(spec.tone_freq[i]) + " " + exact_text(spec.tone_amp[i]) + "\n";
  }
  return k;
}
