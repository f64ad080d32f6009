// The tables the fast stages derive from the inputs of a run (the Gaussian
// table, the draw magnitudes, the twiddles, the bin magnitudes), and the one
// rule by which each is kept: it is rebuilt whenever any input it was built
// from differs, byte for byte, from last time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

// One input of a table: a run of bytes in the working state.
struct table_input {
  const void* at;
  size_t bytes;
};

// A single value, or the first n entries of an array (none for n <= 0).
template <class T>
table_input input_of(const T& value) {
  return {&value, sizeof value};
}
template <class T>
table_input input_of(const T* array, int32_t n) {
  return {array, n > 0 ? sizeof(T) * size_t(n) : 0};
}

// The key of one cached table: a copy of the inputs it was built from.
// Every key registers itself, so forget_run_tables() reaches all of them.
class table_key {
 public:
  explicit table_key(const char* name);
  table_key(const table_key&) = delete;
  table_key& operator=(const table_key&) = delete;

  // True when the table must be built: never built, forgotten since, or any
  // of inputs (all of them, listed in a fixed order) differs from the copy.
  // Then the copy is replaced, the build counted, and the caller builds.
  bool stale(std::initializer_list<table_input> inputs);

  const char* name() const { return name_; }
  long builds() const { return builds_; }

 private:
  friend void forget_run_tables();
  friend long run_table_builds(const char* name);
  const char* name_;
  bool valid_ = false;
  long builds_ = 0;
  std::vector<unsigned char> copy_;
  table_key* next_;
};

// Marks every table unbuilt; reset_state() calls it.
void forget_run_tables();

// Tests: how often the named table ("gauss", "draws", "twiddles",
// "magnitudes") has been built since the process started; -1 for no such table.
long run_table_builds(const char* name);
