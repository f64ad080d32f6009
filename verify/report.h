// The report of a verification: text for the console, JSON for scripts.
#pragma once

#include <cstdio>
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
};

// Writes the text report: the specification and history read, each check
// with its limit, its value and its outcome, the statistics, and the
// verdict with every failed check.
void write_report(FILE* out, const report_names& names, const specification& spec,
                  const verification& v);

// The same report as a JSON document.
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
