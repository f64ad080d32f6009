// The table of kestrune-verify's checks: the order they run and are
// reported in, and each one's weight in the false-alarm budget. A new
// check is one file (verify/check_NAME.cpp, declared in check_api.h) and
// one row here.
#include "verify/check_api.h"

const std::vector<check_row>& check_table() {
  using namespace checks;
  // Weights: each statistical check 1, the tones 2 (the whole record and
  // the blocks), the fractional-octave bands 4 (some 40 tests, and the
  // ones a slightly wrong level shows in); fixed limits 0. With every row
  // active but velocity and displacement, 12 units share the budget: the
  // default 1e-3 gives 8.3e-5 a unit. Swept tones, like the fixed ones, 2
  // (amplitudes and frequencies along the sweep), and narrow bands of random 1,
  // when the profile has any. Velocity and displacement, judged
  // per 1/3 octave with their statistics, 1 when either is given.
  static const std::vector<check_row> table = {
      {"tones", "tones (whole record and blocks)", 2, tones_active, tones_run, tones_text, tones_json},
      {"swept_tones", "swept tones (tracked along the sweep)", 2, sweeps_active, sweeps_run, sweeps_text, sweeps_json},
      {"narrow_bands", "narrow bands of random (along the sweep)", 1, narrow_active, narrow_run, narrow_text,
       narrow_json},
      {"psd_lines", "PSD lines (tolerance band, abort limits)", 1, lines_active, lines_run, lines_text, lines_json},
      {"psd_bands", "PSD in octave and 1/3-octave bands", 4, bands_active, bands_run, bands_text, bands_json},
      {"rms", "overall rms", 1, rms_active, rms_run, rms_text, rms_json},
      {"outside", "mean (and power outside the band: fixed)", 1, outside_active, outside_run, outside_text, outside_json},
      {"unspecified_tones", "tones the specification lacks", 1, extra_tones_active, extra_tones_run,
       extra_tones_text, extra_tones_json},
      {"distribution", "amplitude distribution", 1, distribution_active, distribution_run, distribution_text,
       distribution_json},
      {"motion", "velocity and displacement", 1, motion_active, motion_run, motion_text, motion_json},
      {"continuity", "continuity (steps, dropouts)", 1, steps_active, steps_run, steps_text, steps_json},
      {"shaker", "shaker limits", 0, shaker_active, shaker_run, shaker_text, shaker_json},
  };
  return table;
}
