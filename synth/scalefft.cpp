// The scalefft stage: every bin keeps its phase and takes the magnitude
// sqrt(PSD(f) df) of its frequency f.
#include <cassert>
#include <cmath>

#include "driver/stage_steps.h"
#include "driver/state.h"
#include "platform/console.h"
#include "synth/run_tables.h"
#include "synth/synth.h"

namespace {

// The new magnitude of every bin depends on the bin frequencies, the fine
// grid and df alone, not on the noise.
struct magnitude_table {
  table_key key{"magnitudes"};
  float mag[sample_cap];
  int32_t over = -1;     // the first bin whose PSD exceeds the limit, or -1
  double over_spec = 0;  // its PSD, G^2/Hz
};
magnitude_table table;

// The PSD at bin k: the power-law segment j with freq[j] <= f < freq[j+1].
// With a grid that never decreases at most one segment qualifies, and it is
// found by a pointer j that advances with the bins and starts again when a
// bin frequency falls back (or is NaN). Otherwise the first segment that
// qualifies, by a scan.
void build_table() {
  const int n = st.npsd;
  bool rising = true;
  for (int j = 0; j + 1 < n; ++j) rising = rising && st.freq[j] <= st.freq[j + 1];
  table.over = -1;
  int j = -1;
  double f_prev = 0;
  for (int k = 0; k < st.ig; ++k) {
    const double f = st.fbin[k];
    int seg = -1;
    if (rising) {
      if (!(f >= f_prev)) j = -1;
      while (j + 1 < n && double(st.freq[j + 1]) <= f) ++j;
      f_prev = f;
      if (j >= 0 && j <= n - 2) seg = j;
    } else {
      for (int i = 0; i <= n - 2; ++i) {
        if (double(st.freq[i]) <= f && f < double(st.freq[i + 1])) {
          seg = i;
          break;
        }
      }
    }
    const double spec = seg >= 0 ? psd_on_segment(seg, f) : 0;
    if (std::fabs(spec) > psd_limit) {
      table.over = k;
      table.over_spec = spec;
      break;
    }
    table.mag[k] = float(std::sqrt(spec * double(st.df)));
  }
}

// A bin of magnitude +0 keeps only the signs of cos(a) and sin(a), with a
// its float phase: those of re and im whenever the bin lies well inside a
// quadrant (neither part below 1e-6 of the other), where a cannot round
// onto an axis or past pi. Other bins go the whole way.
inline bool clear_quadrant(float re, float im) {
  const double x = std::fabs(double(re)), y = std::fabs(double(im));
  return x > 0 && y > 0 && std::isfinite(x) && std::isfinite(y) && y <= x * 1e6 && x <= y * 1e6;
}

}  // namespace

double psd_on_segment(int j, double f) {
  return double(st.psd[j]) * std::pow(f / double(st.freq[j]), double(st.slope[j]));
}

void give_magnitude(cpx& bin, float mag) {
  float a = float(std::atan2(double(bin.im), double(bin.re)));
  bin.re = float(std::cos(double(a)) * double(mag));
  bin.im = float(std::sin(double(a)) * double(mag));
}

void scalefft() {
  kprintf("\n ig = %d \n", st.ig);
  if (st.ig <= 0) return;
  assert(st.ig <= sample_cap && st.npsd <= table_cap);
  if (table.key.stale({input_of(st.ig), input_of(st.npsd), input_of(st.df), input_of(st.fbin, st.ig),
                       input_of(st.freq, st.npsd), input_of(st.psd, st.npsd), input_of(st.slope, st.npsd)}))
    build_table();
  const int shaped = table.over >= 0 ? table.over : st.ig;
  for (int k = 0; k < shaped; ++k) {
    cpx& bin = st.cdata[k];
    const float mag = table.mag[k];
    if (mag == 0 && !std::signbit(mag) && clear_quadrant(bin.re, bin.im)) {
      bin.re = bin.re < 0 ? -0.0f : 0.0f;
      bin.im = bin.im < 0 ? -0.0f : 0.0f;
      continue;
    }
    give_magnitude(bin, mag);
  }
  if (table.over >= 0) fatal("\n spec = %12.4g \n", table.over_spec);
}
