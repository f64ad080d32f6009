// Loading a Sine-on-Random specification for kestrune-verify and
// kestrune-gen: kestrune's own PSD and sine file readers (the same number
// syntax and the same checks), with every refusal returned as a value that
// names the file and the reason.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct specification {
  std::vector<double> freq;  // Hz, breakpoints, positive and non-decreasing
  std::vector<double> psd;   // G^2/Hz at each breakpoint, positive
  // Tones with distinct frequencies and a non-zero peak, ascending: tones
  // given twice at one frequency add up (they are in phase in kestrune's
  // histories), tones of 0 G are dropped.
  std::vector<double> tone_freq;  // Hz
  std::vector<double> tone_amp;   // G peak
  int zero_tones = 0;             // tones of 0 G that were dropped
  double grms = 0;                // G rms of the PSD over its band
  // Files whose reading stopped before their end (text that is not a
  // number, or more than 2500 pairs): kestrune reads them the same way, but
  // the rest of the file was not part of the specification.
  std::vector<std::string> warnings;

  double band_low() const { return freq.front(); }
  double band_high() const { return freq.back(); }
  double highest_tone() const { return tone_freq.empty() ? 0 : tone_freq.back(); }
};

// Why a file was refused: which file it is, its name as given and the
// reason, e.g. {"PSD file", "psd.txt", "pair 2: the frequency 10 Hz is below
// the one before it, 20 Hz (...)"}.
struct load_error {
  std::string role;  // "PSD file" or "sine file"
  std::string file;
  std::string reason;
  // "PSD file psd.txt: pair 2: ..."
  std::string message() const { return role + " " + file + ": " + reason; }
};

// Either the specification or the first refusal.
struct loaded_specification {
  std::optional<specification> spec;
  load_error error;  // meaningful when spec is empty
  explicit operator bool() const { return spec.has_value(); }
};

// Reads both files and requires at least two breakpoints. Uses kestrune's
// process-wide working state while it reads: not for concurrent use, and
// prints nothing.
loaded_specification load_specification(const std::string& psd_name, const std::string& sine_name);
