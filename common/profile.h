// Test profiles: a whole Sine-on-Random test in one TOML file, as standards
// and test plans write it (toml++, Debian libtomlplusplus-dev). The reader
// checks the file as strictly as the PSD and sine files: an unknown key, a
// wrong type, a value out of its range, a slope at the first breakpoint, an
// rms the breakpoints miss by more than 1 %, units other than "g" and "si"
// are refused with the key's name and line. Values stay in the profile's
// own units here; test_setup converts them.
//
// [[tone]] takes one frequency (a fixed tone) or two with sweep ("log" or
// "linear"), rate (octaves/min or Hz/s) and direction ("up", "down",
// "up-down"), all three required for a sweep and refused without one;
// [[narrowband]] takes frequency (fixed or swept the same way), width (Hz)
// and psd, the band lying inside the random part's band (common/sweep.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/spec_loader.h"
#include "common/tolerance.h"

// The ranges of [random] clip (sigma) and kurtosis, the profile's and the
// command lines' alike.
constexpr double min_clip_sigma = 2.5;
constexpr double min_kurtosis = 3, max_kurtosis = 10;

enum class test_units { g, si };  // g: G, G^2/Hz, lbf, lb, inch; si: m/s^2, (m/s^2)^2/Hz, N, kg, m

// The most axes a run makes: X, Y and Z.
constexpr int max_profile_axes = 3;

struct test_profile {
  std::string title;
  test_units units = test_units::g;
  // Breakpoints (the slopes resolved into PSD values) and tones, in the
  // profile's units, completed by finish_specification: tones at one
  // frequency summed, tones of 0 dropped, rms computed (in the profile's
  // units too).
  specification spec;
  std::optional<double> level_db;
  // [random] clip (sigma, at least 2.5) and kurtosis (3 to 10): a random
  // part limited to +-clip times its rms, or with that kurtosis; both keep
  // the PSD.
  std::optional<double> clip, kurtosis;
  std::optional<tolerance_band> psd_tolerance, abort;
  std::optional<double> rms_tolerance, tone_tolerance;  // percent
  std::optional<double> rate, duration, ramp;            // samples/s, s, s
  std::optional<uint64_t> seed;
  // [drive] axes: independent drives made in one run (1 to max_profile_axes).
  std::optional<int> axes;
  // Shaker ratings in the profile's units: force peak (sine) and rms
  // (random), stroke peak to peak, velocity peak, acceleration peak (G or
  // m/s^2), moving mass.
  std::optional<double> sine_force, random_force, stroke, velocity, acceleration, moving_mass;
};

struct profile_error {
  std::string file;
  int line = 0;     // from 1; 0 when the fault has no line (a key that is missing)
  std::string key;  // "[random] breakpoints", "units"; "" for the file as a whole
  std::string reason;
  // "profile gevs.toml, line 9: [random] breakpoints: ..."
  std::string message() const {
    return "profile " + file + (line > 0 ? ", line " + std::to_string(line) : "") + ": " +
           (key.empty() ? "" : key + ": ") + reason;
  }
};

// Reads a profile's text (name only for messages) or its file.
std::optional<profile_error> read_profile_text(std::string_view text, const std::string& name, test_profile& out);
std::optional<profile_error> read_profile(const std::string& name, test_profile& out);

// True when the name is a profile's (it ends in ".toml"), for the command
// lines that take either a profile or the two files.
bool is_profile_name(const std::string& name);
