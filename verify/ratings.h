// A shaker's force ratings against a Sine-on-Random test. Shaker data sheets
// rate sine force as a peak and random force as rms: the tones' peak force
// is compared with the sine rating, the random part's rms force with the
// random rating, and the two together by the sum of their shares (the
// mixed-mode rule: sine share + random share at most 100 %).
#pragma once

#include <vector>

#include "verify/check.h"

// One row of the shaker check: judged against its limit when one is given
// (limit > 0), else only shown.
shaker_item shaker_row(const char* name, double value, double limit, const char* unit, bool from_history,
                       const char* basis = nullptr);

// Appends "sine force", "random force" and, when the test has both parts and
// both ratings are given, "sine + random" (percent of the ratings) to items.
// Needs opt.moving_mass; does nothing without it.
void add_force_ratings(const verify_options& opt, const shaker_estimate& e, bool from_history,
                       std::vector<shaker_item>& items);
