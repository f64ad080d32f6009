// Helpers for the tests that run stages in-process: breakpoints in a fresh
// state, the output streams of integth as temporary files, and the first
// difference of two states.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "driver/state.h"

// A fresh state holding the given (frequency, PSD) breakpoints, as the PSD
// reader leaves them.
void set_breakpoints(const std::vector<std::pair<float, float>>& bp);

// Three temporary files as the state's accel_file, vel_file and disp_file
// while alive.
class output_streams {
 public:
  output_streams();
  ~output_streams();
  output_streams(const output_streams&) = delete;
  output_streams& operator=(const output_streams&) = delete;

  // What stream which (0 acceleration, 1 velocity, 2 displacement) holds.
  std::string text(int which);
  // All three texts, each followed by '|'; the files are emptied.
  std::string take();

 private:
  out_file* file_[3];
  int fd_[3];  // a second descriptor of each file, sharing its offset: to read and empty it
};

// The first byte at which the two records differ in a member that a later
// stage, the report or an output reads, or sizeof(synthesis_state) when
// there is none. Every member is read later; the tables of a run live
// outside the record.
size_t first_difference(const synthesis_state& a, const synthesis_state& b);
