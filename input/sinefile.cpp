// The sine tone file: frequency (Hz) and peak (G) pairs.
#include "driver/state.h"
#include "input/input_common.h"
#include "platform/console.h"

pair_scan scan_sine_pairs(text_scanner& in, bool echo) {
  double f = 0, a = 0;  // holders keep their values from scan to scan
  int k = 0;
  for (int scans = 0; scans < table_cap;) {
    if (scan_pair(in, f, a) == 0) break;
    pair_scan here{pair_fault::none, scans + 1, f, a};
    if (f < 0) return here.fault = pair_fault::negative_frequency, here;
    if (a < 0) return here.fault = pair_fault::negative_value, here;
    if (f > 0) {
      if (outside_float(f) || outside_float(a)) return here.fault = pair_fault::out_of_range, here;
      st.sine_freq[k] = float(f);
      st.sine_amp[k] = float(a);
      if (st.fsine_max < st.sine_freq[k]) st.fsine_max = st.sine_freq[k];
      if (echo) kprintf("%14.5g  %14.5g \n", f, a);
      ++k;
      st.nsine = k;
    }
    ++scans;
  }
  if (in.failed()) return {pair_fault::read_error, 0, 0, 0};
  return {};
}

void read_sine_pairs(text_scanner& in) {
  pair_scan r = scan_sine_pairs(in, true);
  if (r.fault == pair_fault::negative_value) fatal("\n Error: sine amplitude must be > 0;");
  end_on_fault(r);
}

void read_sine_file() {
  kprintf("\n Enter the name of the Sine input file. \n");
  text_scanner& in = open_input(sine_identity);
  st.nsine = 0;
  kprintf("\n\n");
  read_sine_pairs(in);
  // Closed as soon as it is read: nothing reads it again.
  std::fclose(st.input_file);
  st.input_file = nullptr;
}
