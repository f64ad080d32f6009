// The force ratings: sine peak, random rms, and the mixed-mode sum.
#include "verify/ratings.h"

shaker_item shaker_row(const char* name, double value, double limit, const char* unit, bool from_history,
                       const char* basis) {
  shaker_item s;
  s.name = name;
  s.value = value;
  s.limit = limit;
  s.unit = unit;
  s.from_history = from_history;
  s.basis = basis;
  s.pass = !(limit > 0) || value <= limit;
  return s;
}

void add_force_ratings(const verify_options& opt, const shaker_estimate& e, bool from_history,
                       std::vector<shaker_item>& items) {
  if (!(opt.moving_mass > 0)) return;
  const bool si = opt.units == unit_system::si;
  // lb times G is lbf; kg times G times 9.80665 is N.
  const double per_g = opt.moving_mass * (si ? 9.80665 : 1);
  const double sine = per_g * e.tones_peak, random = per_g * e.random_rms;
  auto add = [&](const char* name, double value, double limit, const char* unit, const char* basis) {
    items.push_back(shaker_row(name, value, limit, unit, from_history, basis));
  };
  const char* force_unit = si ? "N" : "lbf";
  if (e.tones_peak > 0 || opt.sine_force > 0)
    add("sine force", sine, opt.sine_force, force_unit,
        from_history ? "(tones' peaks summed, from the history)" : "(tones' peaks summed, specified)");
  add("random force", random, opt.random_force, force_unit,
      from_history ? "(rms of the random part, from the history)" : "(rms of the random part, specified)");
  if (e.tones_peak > 0 && e.random_rms > 0 && opt.sine_force > 0 && opt.random_force > 0)
    add("sine + random", 100 * (sine / opt.sine_force + random / opt.random_force), 100, "%",
        "(sine share + random share of the ratings)");
}
