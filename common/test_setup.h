// One test, resolved: a profile or the PSD and sine files, and the command
// line over them, become one value that kestrune-gen and kestrune-verify
// each take whole. Precedence: the command line, then the profile, then the
// tools' defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/profile.h"
#include "common/spec_loader.h"
#include "common/tolerance.h"

constexpr double g_si = 9.80665;  // m/s^2 per G

// What a tool's command line gave: the test's source (a profile, or the two
// files) and every option that can override the profile; empty when not
// given. Shaker values are in the units of --units (or the profile's),
// acceleration in G.
struct test_command_line {
  std::string profile;    // a profile's name, or
  std::string psd, sine;  // the two files
  std::optional<test_units> units;
  std::optional<double> level_db, rate, duration, ramp;
  std::optional<double> clip, kurtosis;
  std::optional<uint64_t> seed;
  std::optional<int> axes;
  std::optional<std::string> tolerance, abort;
  std::optional<double> rms_tolerance, tone_tolerance;
  std::optional<double> sine_force, random_force, max_force, stroke, velocity, acceleration, moving_mass;
};

struct test_setup {
  std::string profile;           // "" with plain files
  std::string psd_file, sine_file;  // "" with a profile
  std::string title;
  test_units spec_units = test_units::g;  // how the specification was written
  test_units units = test_units::g;       // the histories' units: --units, else the profile's
  double level_db = 0;
  specification spec;  // G^2/Hz and G peak, the level applied
  // The drive: rate and duration when given, ramp in s (0: none), seed.
  std::optional<double> rate, duration;
  double ramp = 0;
  uint64_t seed = 1;
  int axes = 1;  // independent drives (X, Y, Z), 1 to max_profile_axes
  // The random part's amplitude law: clip > 0 limits it to +-clip times its
  // rms; kurtosis > 0 sets its kurtosis (3 is Gaussian). 0: not given, a
  // Gaussian random part. Never both.
  double clip = 0, kurtosis = 0;
  // kestrune-verify's limits; given says which came from the profile or the
  // command line (the others are kestrune-verify's defaults).
  tolerance_band tolerance = tolerance_band::flat(3), abort = tolerance_band::flat(6);
  double rms_tolerance = 10, tone_tolerance = 10;  // percent
  // Shaker ratings (0: none) in the histories' units: force lbf or N (sine:
  // peak, random: rms, max: the peak of the whole), stroke inch or m peak
  // to peak, velocity inch/sec or m/s, acceleration G, moving mass lb or kg.
  double sine_force = 0, random_force = 0, max_force = 0, stroke = 0, velocity = 0, acceleration = 0,
         moving_mass = 0;

  // "gevs.toml" or "psd.txt and sine.txt": what the test was read from.
  std::string source() const;
};

struct setup_error {
  std::string message;
};

// Reads the profile or the files and applies the command line; throws
// setup_error with a message naming the file and line, or the option.
test_setup resolve_test(const test_command_line& cl);

// The specification as it was read, for the tools' summaries: title, units
// and level, each breakpoint with the slope to the next in dB/octave, the
// overall rms and each tone, in the units it was written in. Lines start
// with indent.
std::string specification_table(const test_setup& s, const std::string& indent);

// The PSD and sine files that kestrune reads for the same test (G^2/Hz and
// G, the level applied), or the reason kestrune could not read them (more
// than 2500 pairs, a value beyond a 32-bit float's normal range).
struct kestrune_files {
  std::string psd, sine, refusal;
};
kestrune_files kestrune_files_of(const specification& spec);
