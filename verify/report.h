// The report of a verification: text for the console, JSON for scripts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "verify/check.h"

struct report_names {
  std::string psd, sine, accel;  // the files as named on the command line
  std::string velocity, displacement;  // "" when not given
  std::string profile, title;  // the test profile, when the test came from one, and its title
  double level_db = 0;         // the level applied to the specification
  std::string table;           // the specification as read (test_setup's table); "" for the short form
  std::vector<std::string> notes;  // lines about the history before its checks (a ramp left out)

  // The run, for the JSON record and the PDF report.
  std::string version;                    // the tool's version ("1.2.0")
  std::vector<std::string> command_line;  // the arguments as given, the program's name first
  std::string time_utc;                   // when the run began, ISO 8601 in UTC ("2026-12-13T06:39:42Z")
  std::optional<uint64_t> seed;           // the drive's seed when known (a profile's [drive] seed)
  struct input {
    std::string role;    // "profile", "psd", "sine", "acceleration", "velocity", "displacement"
    std::string name;    // as named on the command line (or in the profile)
    uintmax_t bytes = 0;
    std::string sha256;  // 64 lowercase hex digits
  };
  std::vector<input> inputs;
};

// The SHA-256 of a file's bytes (OpenSSL's EVP interface) as 64 lowercase
// hex digits, and its size. Throws input_error when the file cannot be read.
std::string sha256_of_file(const std::string& name, uintmax_t& bytes);

// The time now as ISO 8601 in UTC to the second: "2026-12-13T06:39:42Z".
std::string utc_now();

// Writes the text report: the specification and history read, each check
// with its limit, its value and its outcome, the statistics, and the
// verdict with every failed check.
void write_report(FILE* out, const report_names& names, const specification& spec,
                  const verification& v);

// The same report as a JSON document (the test record; its schema is
// docs/verify-report.schema.json): the run (tool, version, command line,
// time, inputs with their SHA-256, seed), the verdict, the specification,
// every check's member, and the random part's PSD line by line with its
// expected value, the tolerance band and the abort limits as arrays. Every
// number is a JSON number; one that is not finite is null.
std::string report_json(const report_names& names, const specification& spec, const verification& v);

// With no history: the peaks the specification asks of a shaker (3 sigma
// plus the tones) against the limits given. failures lists the ones beyond.
struct spec_only {
  shaker_estimate estimate;
  std::vector<shaker_item> items;
  std::vector<std::string> failures;
};
spec_only check_spec_only(const specification& spec, const verify_options& opt);
void write_spec_report(FILE* out, const report_names& names, const specification& spec,
                       const verify_options& opt, const spec_only& s);
std::string spec_report_json(const report_names& names, const specification& spec,
                             const verify_options& opt, const spec_only& s);
