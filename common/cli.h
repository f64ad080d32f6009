// Command-line helpers that kestrune-verify and kestrune-gen share (CLI11,
// header only: kestrune itself does not use them).
#pragma once

#include <CLI/CLI.hpp>
#include <cmath>
#include <cctype>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

// True when text is a decimal number: an optional sign, digits with an
// optional point (at least one digit), an optional exponent. Not the hex
// ("0x10"), "inf", "nan" or blanks that strtod also takes.
inline bool decimal_number(const std::string& text) {
  size_t i = 0, n = text.size(), digits = 0;
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  for (; i < n && std::isdigit((unsigned char)text[i]); ++i) ++digits;
  if (i < n && text[i] == '.')
    for (++i; i < n && std::isdigit((unsigned char)text[i]); ++i) ++digits;
  if (digits == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t start = i;
    for (; i < n && std::isdigit((unsigned char)text[i]); ++i) {
    }
    if (i == start) return false;
  }
  return i == n;
}

// Text with its control characters as \xNN, for messages that quote what
// the user typed.
inline std::string without_controls(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\n') || c == 0x7f) {
      const char* hex = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

// A finite decimal number between lo and hi; open ends exclude the bound
// itself. (CLI11's own Range lets NaN through, and its PositiveNumber names
// the largest double in its message.) what completes "must be ...".
inline CLI::Validator number_in(double lo, double hi, bool lo_open, bool hi_open, const std::string& what) {
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        if (!decimal_number(text)) {
          bool finite_word = text.find_first_of("xXpP") != std::string::npos &&
                             text.find_first_of("0123456789") != std::string::npos;
          return (finite_word ? "not a decimal number: " : "not a finite number: ") + text;
        }
        size_t used = 0;
        double v = 0;
        try {
          v = std::stod(text, &used);
        } catch (const std::out_of_range&) {  // beyond a double, or below its normal range
          return "out of range: " + text;
        } catch (const std::exception&) {
          return "not a number: " + text;
        }
        if (used != text.size() || !std::isfinite(v)) return "not a finite number: " + text;
        bool ok = (lo_open ? v > lo : v >= lo) && (hi_open ? v < hi : v <= hi);
        return ok ? "" : "must be " + what + ": " + text;
      },
      "");
}

// --level, the same in both tools: it scales the whole test.
inline CLI::Option* add_level_option(CLI::App& app, std::optional<double>& level) {
  return app
      .add_option("--level", level,
                  "scales the whole test, dB: PSD x 10^(DB/10), tones x 10^(DB/20) (default: the profile's "
                  "[level] db, else 0)")
      ->type_name("DB")
      ->check(number_in(-INFINITY, INFINITY, true, true, "a number"));
}

// --clip and --kurtosis, the same in both tools: the random part's
// amplitude law (the profile's [random] clip and kurtosis).
inline void add_amplitude_options(CLI::App& app, std::optional<double>& clip, std::optional<double>& kurtosis) {
  app.add_option("--clip", clip,
                 "limits the random part to +-SIGMA times its rms, keeping its PSD (at least 2.5; default: the "
                 "profile's [random] clip, else none)")
      ->type_name("SIGMA")
      ->check(number_in(2.5, INFINITY, false, true, "at least 2.5"));
  app.add_option("--kurtosis", kurtosis,
                 "the random part's kurtosis, 3 (Gaussian) to 10, keeping its PSD (default: the profile's "
                 "[random] kurtosis, else 3)")
      ->type_name("K")
      ->check(number_in(3, 10, false, false, "from 3 to 10"));
}

// Parses the command line. Returns the exit status when the run ends here:
// 0 after --help or --version, usage_status after a usage error (CLI11's
// message on standard error, control characters escaped); nothing when the
// run goes on.
inline std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv, int usage_status) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::ostringstream out, err;
    app.exit(e, out, err);
    std::cout << without_controls(out.str()) << std::flush;
    std::cerr << without_controls(err.str()) << std::flush;
    return usage_status;
  }
  return std::nullopt;
}
