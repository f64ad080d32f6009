// The specification loader: kestrune's pair scanners over the two files,
// their faults turned into reasons a user can act on.
#include "common/spec_loader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sys/stat.h>

#include "common/loglog.h"
#include "driver/state.h"
#include "input/readers.h"

namespace {

std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.8g", v);
  return buf;
}

std::string reason_of(const pair_scan& r, bool is_psd) {
  std::string at = "pair " + std::to_string(r.pair) + ": ";
  switch (r.fault) {
    case pair_fault::none:
      break;
    case pair_fault::negative_frequency:
      return at + "the frequency " + num(r.f) + " Hz is below 0 (frequencies must be > 0)";
    case pair_fault::negative_value:
      return at + (is_psd ? "the PSD " + num(r.v) + " G^2/Hz is below 0 (PSD values must be > 0)"
                          : "the peak " + num(r.v) + " G is below 0 (sine amplitudes must be > 0)");
    case pair_fault::out_of_range:
      return at + "the number " + num(r.f) + " or " + num(r.v) +
             " is out of range (a frequency and a value must lie between 1.2e-38 and 3.4e+38)";
    case pair_fault::descending:
      return at + "the frequency " + num(r.f) + " Hz is below the one before it, " +
             num(st.freq[st.npsd - 1]) + " Hz (frequencies must be in ascending order)";
    case pair_fault::read_error:
      return "the file could not be read to its end (a read error)";
  }
  return "";
}

// Runs a pair scanner over the named file. Returns the reason for a refusal
// ("" when none); whole tells whether the scan reached the end of the file.
std::string scan_file(const std::string& name, bool is_psd, bool& whole) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(name.c_str(), "rb"), std::fclose);
  if (!file) return std::string("cannot open it: ") + std::strerror(errno);
  struct stat sb;
  if (fstat(fileno(file.get()), &sb) == 0 && S_ISDIR(sb.st_mode))
    return "it is a folder, not a file";
  auto in = std::make_unique<text_scanner>();  // its block buffer is large
  in->attach_file(file.get());
  pair_scan r = is_psd ? scan_psd_pairs(*in, false) : scan_sine_pairs(*in, false);
  if (r.fault != pair_fault::none) return reason_of(r, is_psd);
  in->skip_space();
  whole = in->peek() < 0;
  if (in->failed()) return reason_of({pair_fault::read_error, 0, 0, 0}, is_psd);
  return "";
}

const char* const stopped_early =
    "reading stopped before the end of the file, at text that is not a number or after 2500 "
    "pairs; the rest is not part of the specification";

}  // namespace

loaded_specification load_specification(const std::string& psd_name, const std::string& sine_name) {
  loaded_specification out;
  specification spec;
  reset_state();
  bool whole = false;
  if (std::string why = scan_file(psd_name, true, whole); !why.empty()) {
    out.error = {"PSD file", psd_name, why};
    return out;
  }
  if (st.npsd < 2) {
    out.error = {"PSD file", psd_name,
                 "at least two coordinates are required (frequency in Hz and PSD in G^2/Hz, no "
                 "header line)"};
    return out;
  }
  if (!whole) spec.warnings.push_back("PSD file " + psd_name + ": " + stopped_early);
  if (std::string why = scan_file(sine_name, false, whole); !why.empty()) {
    out.error = {"sine file", sine_name, why};
    return out;
  }
  if (!whole) spec.warnings.push_back("sine file " + sine_name + ": " + stopped_early);

  for (int k = 0; k < st.npsd; ++k) {
    spec.freq.push_back(st.freq[k]);
    spec.psd.push_back(st.psd[k]);
  }
  std::map<double, double> tones;  // frequency -> summed peak
  for (int k = 0; k < st.nsine; ++k) {
    if (st.sine_amp[k] == 0) ++spec.zero_tones;
    else tones[st.sine_freq[k]] += st.sine_amp[k];
  }
  for (auto [f, a] : tones) {
    spec.tone_freq.push_back(f);
    spec.tone_amp.push_back(a);
  }
  spec.grms = loglog_rms(spec.freq, spec.psd);
  out.spec = std::move(spec);
  return out;
}
