// The key that decides when a table derived from the inputs of a run is
// rebuilt, and the list of every such key.
#include "synth/run_tables.h"

#include <cstring>

namespace {

// Zero-initialised before any constructor runs, so keys of any file may
// register in any order.
table_key* first_key = nullptr;

size_t total_bytes(std::initializer_list<table_input> inputs) {
  size_t n = 0;
  for (const table_input& in : inputs) n += in.bytes;
  return n;
}

}  // namespace

table_key::table_key(const char* name) : name_(name), next_(first_key) { first_key = this; }

bool table_key::stale(std::initializer_list<table_input> inputs) {
  if (valid_ && copy_.size() == total_bytes(inputs)) {
    const unsigned char* at = copy_.data();
    bool same = true;
    for (const table_input& in : inputs) {
      same = same && (in.bytes == 0 || std::memcmp(at, in.at, in.bytes) == 0);
      at += in.bytes;
    }
    if (same) return false;
  }
  copy_.resize(total_bytes(inputs));
  unsigned char* at = copy_.data();
  for (const table_input& in : inputs) {
    if (in.bytes > 0) std::memcpy(at, in.at, in.bytes);
    at += in.bytes;
  }
  valid_ = true;
  ++builds_;
  return true;
}

void forget_run_tables() {
  for (table_key* k = first_key; k; k = k->next_) k->valid_ = false;
}

long run_table_builds(const char* name) {
  for (table_key* k = first_key; k; k = k->next_)
    if (std::strcmp(k->name_, name) == 0) return k->builds_;
  return -1;
}
