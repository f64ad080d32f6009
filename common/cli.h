// Command-line helpers that kestrune-verify and kestrune-gen share (CLI11,
// header only: kestrune itself does not use them).
#pragma once

#include <CLI/CLI.hpp>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

// A finite number between lo and hi; open ends exclude the bound itself.
// (CLI11's own Range lets NaN through, and its PositiveNumber names the
// largest double in its message.) what completes "must be ...".
inline CLI::Validator number_in(double lo, double hi, bool lo_open, bool hi_open, const std::string& what) {
  return CLI::Validator(
      [=](std::string& text) -> std::string {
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

// Parses the command line. Returns the exit status when the run ends here:
// 0 after --help or --version, usage_status after a usage error (CLI11's
// message on standard error); nothing when the run goes on.
inline std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv, int usage_status) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return usage_status;
  }
  return std::nullopt;
}
