// Helpers shared by the PSD and sine file readers: the float range check,
// opening the input file, and the messages that end a run on a fault.
#include <limits>
#include <sys/stat.h>

#include "driver/state.h"
#include "input/input_common.h"
#include "platform/console.h"

file_identity psd_identity, sine_identity;

namespace {

// The input file's scanner lives here rather than on the stack: its block
// buffer is large.
text_scanner file_in;

}  // namespace

bool outside_float(double v) {
  double a = v < 0 ? -v : v;
  return a > double(std::numeric_limits<float>::max()) ||
         (a != 0 && a < double(std::numeric_limits<float>::min()));
}

text_scanner& open_input(file_identity& id) {
  if (!con_read_word(st.input_name, name_cap))
    fatal("\n Error:  file names may not exceed 259 characters \n");
  st.input_file = std::fopen(st.input_name, "rb");
  struct stat sb;
  if (st.input_file && (fstat(fileno(st.input_file), &sb) != 0 || S_ISDIR(sb.st_mode))) {
    std::fclose(st.input_file);  // a folder opens but holds no text
    st.input_file = nullptr;
  }
  if (!st.input_file) fatal(" Failed to open file: %s \n", st.input_name);
  id.dev = (unsigned long)sb.st_dev;
  id.ino = (unsigned long)sb.st_ino;
  id.regular = S_ISREG(sb.st_mode);
  kprintf(" File: %s opened. \n", st.input_name);
  file_in.attach_file(st.input_file);
  return file_in;
}

// A read error is not the end of the file: stopping there quietly would
// take a part of the specification for the whole, hence read_error.
void end_on_fault(const pair_scan& r) {
  switch (r.fault) {
    case pair_fault::none:
      return;
    case pair_fault::negative_frequency:
      fatal("\n Error: frequencies must be >0;");
    case pair_fault::negative_value:  // each file has its own message: its reader ends the run
      return;
    case pair_fault::out_of_range:
      fatal("\n Error: number out of range;");
    case pair_fault::descending: {
      int k = st.npsd;
      kprintf("\n k=%d  freq[k]=%14.5g  freq[k-1]=%14.5g \n", k, double(st.freq[k]),
              double(st.freq[k - 1]));
      fatal("\n Error: frequencies must be in ascending order");
    }
    case pair_fault::read_error:
      fatal("\n Error:  failed to read file: %s \n", st.input_name);
  }
}
