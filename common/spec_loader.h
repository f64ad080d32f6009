// The Sine-on-Random specification of kestrune-verify and kestrune-gen, in
// double precision, and its strict reading from PSD and sine files.
//
// The files hold kestrune's number syntax (platform/scanner.h) but are read
// more strictly than kestrune reads them: every line is blank, a comment
// (from '#' to the line's end) or whole pairs of finite numbers, optionally
// followed by a comment; a leading UTF-8 byte order mark and CRLF line ends
// are taken as the editors that write them mean. Anything else (a number
// without its partner, text, "inf", "nan", a number beyond a double's
// range) is refused with the line and what was found there. There is no cap
// on the number of pairs. kestrune itself keeps its own reading
// (input/readers.h); this one shares its number syntax, not its state.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sweep.h"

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
  // Test profiles only: tones that sweep (G peak) and narrow bands of
  // random on the random part (G^2/Hz), in the order given.
  std::vector<swept_tone> swept;
  std::vector<narrow_band> narrow;

  double band_low() const { return freq.front(); }
  double band_high() const { return freq.back(); }
  double highest_tone() const { return tone_freq.empty() ? 0 : tone_freq.back(); }
};

// Why a file was refused: which file it is, its name as given, the line
// (from 1; 0 when the fault is the file's as a whole) and the reason, e.g.
// {"PSD file", "psd.txt", 3, "found \"2000\" alone: ..."}.
struct load_error {
  std::string role;  // "PSD file" or "sine file"
  std::string file;
  std::string reason;
  int line = 0;
  // "PSD file psd.txt, line 3: found ..." ("PSD file psd.txt: ..." without a line)
  std::string message() const {
    return role + " " + file + (line > 0 ? ", line " + std::to_string(line) : "") + ": " + reason;
  }
};

// Either the specification or the first refusal.
struct loaded_specification {
  std::optional<specification> spec;
  load_error error;  // meaningful when spec is empty
  explicit operator bool() const { return spec.has_value(); }
};

// Reads both files strictly and requires at least two breakpoints. The two names must not lead to the same file (by
// device and inode, however spelt). Prints nothing; safe to call from any
// thread.
loaded_specification load_specification(const std::string& psd_name, const std::string& sine_name);

// The strict reading of a file's text, for the loader, the tests and the
// fuzz target: psd_text fills spec.freq and spec.psd, sine_text spec's
// tones and zero_tones; grms is completed by finish_specification. On a
// refusal the error's role is set, its file left empty, and spec is not
// usable.
std::optional<load_error> read_psd_text(std::string_view text, specification& spec);
std::optional<load_error> read_sine_text(std::string_view text, specification& spec);

// Checks a breakpoint table (at least two breakpoints, ascending, positive,
// spanning a band of some width) and tones (positive frequencies, peaks of 0 or
// more), then sums tones at one frequency, drops those of 0 G, sorts them
// and computes grms. Returns the reason for a refusal, "" when none: the
// profile reader builds its tables by other means and shares these rules.
std::string finish_specification(specification& spec);

// Reads a whole specification or profile file into text, refusing one larger
// than max_specification_bytes (a device such as /dev/zero would otherwise
// fill the memory). Returns the reason for a refusal, "" when none.
constexpr size_t max_specification_bytes = size_t(64) << 20;
std::string read_specification_file(const std::string& name, std::string& text);
