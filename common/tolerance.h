// A tolerance band about a PSD, in dB, which may change with frequency and
// differ above and below: pieces "DB@LO-HI" or "+UP/-DOWN@LO-HI" (Hz; either
// end may be left open) and one plain "DB" or "+UP/-DOWN" for everywhere
// else. The PSD tolerance and the abort limits of kestrune-verify, from its
// command line or a test profile, share it.
#pragma once

#include <string>

#include <vector>

struct tolerance_band {
  struct piece {
    double db = 0, lo = 0, hi = 0;  // dB half-width over lo .. hi Hz (hi may be infinite)
    // dB above and below the specification; 0 when the piece is symmetric
    // (db on both sides). db is then the wider of the two.
    double up = 0, down = 0;
    double upper() const { return up > 0 ? up : db; }
    double lower() const { return down > 0 ? down : db; }
  };
  std::vector<piece> pieces;  // in the order given; at a shared edge the first holds
  double elsewhere = 3;       // dB, the wider side where no piece holds
  double elsewhere_up = 0, elsewhere_down = 0;  // 0: elsewhere on that side

  // A band of +-db everywhere.
  static tolerance_band flat(double db) {
    tolerance_band b;
    b.elsewhere = db;
    return b;
  }
  double at(double f) const;     // the wider side's half-width at f
  double upper(double f) const;  // dB allowed above the specification at f
  double lower(double f) const;  // dB allowed below it at f
  double widest(double lo, double hi) const;  // the largest of at() over lo .. hi Hz
  // Where over lo .. hi Hz this band is narrower than inner on either side:
  // "" when nowhere, else e.g. "below 1000 Hz" text naming a frequency.
  std::string narrower_than(const tolerance_band& inner, double lo, double hi) const;
  bool symmetric() const;
  // As the option would give it, e.g. "1.5@-1000,+3/-6@1000-,3".
  std::string text() const;
};

// Parses a band such as "3", "1.5@-1000,3@1000-", "+3/-3@20-1000, +3/-6@1000-2000"
// (blanks are allowed anywhere) or "1.5@20-1000,3". Returns "" or what is
// wrong: a half-width that is not a number above 0, an empty or inverted
// range, ranges that overlap, two plain values.
std::string parse_tolerance(const std::string& text, tolerance_band& band);
// The same with the half-width where neither a piece nor a plain value is
// given: 3 dB for the tolerance band, 6 for the abort limits.
std::string parse_tolerance(const std::string& text, tolerance_band& band, double elsewhere);
