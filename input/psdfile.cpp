// The PSD breakpoint file: frequency (Hz) and PSD (G^2/Hz) pairs.
#include "driver/state.h"
#include "input/input_common.h"
#include "platform/console.h"

// Each pair uses one of table_cap scans, but only pairs of positive frequency are stored; a
// zero-frequency pair is skipped yet counted, and a fault reports its pair number from 1.
pair_scan scan_psd_pairs(text_scanner& in, bool echo) {
  double f = 0, p = 0;  // holders keep their values from scan to scan
  int k = 0;
  for (int scans = 0; scans < table_cap;) {
    if (scan_pair(in, f, p) == 0) break;
    pair_scan here{pair_fault::none, scans + 1, f, p};
    if (f < 0) return here.fault = pair_fault::negative_frequency, here;
    if (p < 0) return here.fault = pair_fault::negative_value, here;
    // A zero PSD becomes 1e-30, which a float holds as a normal value, so it passes the range
    // check below.
    if (p == 0) p = 1e-30;
    if (f > 0) {
      if (outside_float(f) || outside_float(p)) return here.fault = pair_fault::out_of_range, here;
      st.freq[k] = float(f);
      st.psd[k] = float(p);
      st.fmax = float(f);
      if (echo) kprintf("%14.5g  %14.5g \n", f, p);
      // Checked after storing, while npsd still excludes this pair, so end_on_fault finds the
      // offender at freq[npsd].
      if (k >= 1 && st.freq[k] < st.freq[k - 1]) return here.fault = pair_fault::descending, here;
      ++k;
      st.npsd = k;
    }
    ++scans;
  }
  if (in.failed()) return {pair_fault::read_error, 0, 0, 0};
  return {};
}

void read_psd_pairs(text_scanner& in) {
  pair_scan r = scan_psd_pairs(in, true);
  // Must come before end_on_fault, which returns on a negative value.
  if (r.fault == pair_fault::negative_value) fatal("\n Error: psd must be > 0;");
  end_on_fault(r);
}

void read_psd_file() {
  kprintf("\n Enter the name of the PSD input file. \n");
  text_scanner& in = open_input(psd_identity);
  st.npsd = 0;
  kprintf("\n\n");
  read_psd_pairs(in);
  if (st.npsd < 2) fatal("\n Error:  at least two coordinates are required.");
  std::fclose(st.input_file);
  st.input_file = nullptr;
  kprintf("\n npsd=%d \n", st.npsd);
}
