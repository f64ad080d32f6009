// Helpers for the kestrune-gen tests: running the program in a scratch
// folder, reading its .npy files back, and listing a folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "verify_test_util.h"

using gen_result = tool_result;

// Runs kestrune-gen with args (shell words) in dir; standard output and
// error go to files (not a terminal).
gen_result run_gen(const scratch_dir& dir, const std::string& args);

// A .npy file of kestrune-gen: field names and the records, row by row.
struct npy_table {
  std::vector<std::string> fields;
  std::vector<double> values;  // rows of fields.size() values
  size_t rows() const { return fields.empty() ? 0 : values.size() / fields.size(); }
  std::vector<double> column(const std::string& name) const;
  std::string header;  // the dict text, padding included
};
// Reads a little-endian structured .npy of <f8 fields; empty fields when
// the file is not one.
npy_table read_npy(const std::string& path);

// Every entry of a folder with its size and a hash of its contents, sorted.
std::vector<std::string> folder_snapshot(const std::string& path);

// The shipped example's files.
std::string example_psd();
std::string example_sine();

// A notch specification with the example's tones: 20-2000 Hz with a notch
// of 20 dB at 320 Hz, tones at 100, 250 and 500 Hz.
std::string notch_psd();

struct specification;
// What the trapezoid rule alone makes of a history whose velocity and
// displacement are exactly the integrals of its acceleration: for a
// component at f the rule's gain is H = (x/2) cot(x/2), x = 2 pi f / rate,
// so the trapezoid integral of the acceleration differs from the velocity
// by (H - 1) of it, and the double integral from the displacement by
// (H^2 - 1). vel_rms and disp_rms: the rms of those differences over the
// random part, from the PSD (times integ_scale^2 / (2 pi f)^2 and ^4);
// vel_tones and disp_tones: the sum of their peaks over the tones.
struct trapezoid_error {
  double vel_rms = 0, vel_tones = 0, disp_rms = 0, disp_tones = 0;
};
trapezoid_error trapezoid_prediction(const specification& spec, double rate, double integ_scale);
