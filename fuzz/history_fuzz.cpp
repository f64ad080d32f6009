// Fuzz target: kestrune-verify's history readers. The first byte chooses
// the format and the options of another tool's file (--column, --rate,
// --scale, --variable); the rest is the file. A reader either returns a
// history, which then holds what the analysis relies on, or refuses the file
// with input_error; a crash, a sanitizer report, a hang, an allocation past
// the limit or a broken invariant is a finding.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "fuzz/fuzz_common.h"
#include "verify/errors.h"
#include "verify/history.h"

namespace {

// One scratch file name for every input, written and removed each time:
// in memory (/dev/shm) where there is one, else in /tmp.
char scratch_name[64];

void remove_scratch() { std::remove(scratch_name); }

const char* scratch() {
  if (scratch_name[0]) return scratch_name;
  for (const char* dir : {"/dev/shm", "/tmp"}) {
    std::snprintf(scratch_name, sizeof scratch_name, "%s/kestrune-history-fuzz-XXXXXX", dir);
    int fd = ::mkstemp(scratch_name);
    if (fd < 0) continue;
    ::close(fd);
    std::atexit(remove_scratch);
    return scratch_name;
  }
  std::abort();
}

bool all_finite(const std::vector<float>& x) {
  for (float v : x)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  ++data, --size;
  static const history_format formats[] = {history_format::text, history_format::csv, history_format::npy,
                                           history_format::mat,  history_format::wav, history_format::uff};
  const history_format format = formats[(choice & 7) % 6];
  // MAT 7.3 files are HDF5, read by the HDF5 library: not this program's
  // code to fuzz (its version field, 0x0200 at bytes 124-125).
  if (format == history_format::mat && size >= 128 &&
      ((data[124] == 0x00 && data[125] == 0x02) || (data[124] == 0x02 && data[125] == 0x00)))
    return 0;
  read_options opt;
  if (choice & 8) opt.column = (choice & 16) ? "2" : "accel";
  if (choice & 32) opt.rate = 1000;
  if (choice & 64) opt.scale = 2;
  if (choice & 128) opt.variable = "x";
  const quantity holds = (choice & 16) ? quantity::velocity : quantity::acceleration;

  FILE* f = std::fopen(scratch(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  try {
    history h = read_history(scratch(), format, unit_system::kestrune, holds, opt);
    const size_t n = h.size();
    FUZZ_CHECK(n >= 2);
    for (const std::vector<float>* x : {&h.accel, &h.vel, &h.disp}) {
      FUZZ_CHECK(x->empty() || x->size() == n);
      FUZZ_CHECK(all_finite(*x));
      for (float v : *x) FUZZ_CHECK(std::fabs(v) <= 1e6f);
    }
    FUZZ_CHECK(std::isfinite(h.t0));
    FUZZ_CHECK(std::isfinite(h.dt) && h.dt > 0);
  } catch (const input_error&) {
    // refused with a message: the ordinary outcome of most inputs
  }
  // libFuzzer may end the process without running atexit: nothing stays.
  std::remove(scratch());
  return 0;
}
