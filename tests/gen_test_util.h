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
