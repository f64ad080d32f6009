// The test profile reader: toml++ for the syntax, every key checked here.
#include "common/profile.h"

#include <cmath>
#include <limits>
#include <set>
#include <toml++/toml.h>

#include "platform/scanner.h"

namespace {

struct refusal {
  int line;
  std::string key, reason;
};

int line_of(const toml::node& n) { return int(n.source().begin.line); }

// Refuses every key of the table that is not among known.
void known_keys(const toml::table& t, const std::string& where, std::initializer_list<const char*> known) {
  for (auto&& [k, v] : t) {
    bool ok = false;
    for (const char* name : known) ok |= k.str() == name;
    if (!ok) {
      std::string list;
      for (const char* name : known) list += std::string(list.empty() ? "" : ", ") + name;
      throw refusal{int(k.source().begin.line), where + std::string(k.str()),
                    "unknown key (known " + std::string(where.empty() ? "at the top" : "here") + ": " + list + ")"};
    }
  }
}

const char* type_name(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a number";
    case toml::node_type::boolean: return "true or false";
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    default: return "a date or time";
  }
}

double number(const toml::node& n, const std::string& key) {
  double v;
  if (auto i = n.as_integer()) v = double(i->get());
  else if (auto f = n.as_floating_point()) v = f->get();
  else throw refusal{line_of(n), key, std::string("must be a number, not ") + type_name(n)};
  if (!std::isfinite(v)) throw refusal{line_of(n), key, "must be a finite number"};
  return v;
}

double positive(const toml::node& n, const std::string& key) {
  double v = number(n, key);
  if (!(v > 0)) throw refusal{line_of(n), key, "must be above 0"};
  return v;
}

std::string string_of(const toml::node& n, const std::string& key) {
  if (auto s = n.as_string()) return s->get();
  throw refusal{line_of(n), key, std::string("must be a string, not ") + type_name(n)};
}

const toml::table& table_of(const toml::node& n, const std::string& key) {
  if (auto t = n.as_table()) return *t;
  throw refusal{line_of(n), key, std::string("must be a table ([") + key + "]), not " + type_name(n)};
}

// A tolerance given as text or as a plain number.
tolerance_band band_of(const toml::node& n, const std::string& key, double elsewhere = 3) {
  std::string text;
  if (n.is_number()) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", number(n, key));
    text = buf;
  } else {
    text = string_of(n, key);
  }
  tolerance_band b;
  if (std::string bad = parse_tolerance(text, b, elsewhere); !bad.empty()) throw refusal{line_of(n), key, bad};
  return b;
}

// A percent tolerance: "10", 10, or "+10/-10" (the same both ways).
double percent_of(const toml::node& n, const std::string& key) {
  if (n.is_number()) return positive(n, key);
  tolerance_band b = band_of(n, key);
  if (!b.pieces.empty()) throw refusal{line_of(n), key, "a percentage has no frequency range"};
  if (b.upper(0) != b.lower(0))
    throw refusal{line_of(n), key, "kestrune-verify takes the same tolerance both ways: give one percentage"};
  return b.upper(0);
}

// "+6 dB/oct", "-3 dB/octave", "6dB/oct": the slope in dB per octave.
bool slope_of(std::string_view t, double& db) {
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  size_t used = scan_number_at(t, db);
  if (used == 0 || !std::isfinite(db)) return false;
  t.remove_prefix(used);
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return t == "dB/oct" || t == "dB/octave" || t == "db/oct" || t == "dB/Oct";
}

// The rms the profile states, checked once the breakpoints are complete.
struct stated_rms {
  double value = 0;  // 0 when not given
  std::string key;
  int line = 0;
};

stated_rms read_random(const toml::table& r, test_profile& p, const char* unit) {
  known_keys(r, "[random] ", {"breakpoints", "grms", "rms", "clip", "kurtosis"});
  if (const toml::node* c = r.get("clip")) {
    p.clip = number(*c, "[random] clip");
    if (!(*p.clip >= min_clip_sigma))
      throw refusal{line_of(*c), "[random] clip", "must be 2.5 or more (sigma): a tighter limit cannot keep the PSD"};
  }
  if (const toml::node* k = r.get("kurtosis")) {
    p.kurtosis = number(*k, "[random] kurtosis");
    if (!(*p.kurtosis >= min_kurtosis && *p.kurtosis <= max_kurtosis))
      throw refusal{line_of(*k), "[random] kurtosis", "must be from 3 (Gaussian) to 10"};
  }
  if (p.clip && p.kurtosis)
    throw refusal{line_of(*r.get("kurtosis")), "[random] kurtosis",
                  "clip and kurtosis together are not supported: give one of them"};
  const toml::node* bp = r.get("breakpoints");
  if (!bp) throw refusal{line_of(r), "[random] breakpoints", "missing: the PSD's [frequency, value] pairs"};
  const std::string key = "[random] breakpoints";
  const toml::array* a = bp->as_array();
  if (!a) throw refusal{line_of(*bp), key, std::string("must be an array of [frequency, PSD] pairs, not ") + type_name(*bp)};
  for (size_t i = 0; i < a->size(); ++i) {
    const toml::node& e = *a->get(i);
    const std::string at = key + " " + std::to_string(i + 1);
    const toml::array* pair = e.as_array();
    if (!pair || pair->size() != 2)
      throw refusal{line_of(e), at, "must be a pair [frequency Hz, PSD] or [frequency Hz, \"SLOPE dB/oct\"]"};
    double f = positive(*pair->get(0), at + " frequency");
    if (!p.spec.freq.empty() && f < p.spec.freq.back())
      throw refusal{line_of(e), at, "the frequency is below the one before it: breakpoints must be in ascending order"};
    const toml::node& v = *pair->get(1);
    double psd;
    if (v.is_string()) {
      double db;
      if (!slope_of(string_of(v, at), db))
        throw refusal{line_of(v), at, "\"" + string_of(v, at) + "\" is neither a PSD nor a slope such as \"-6 dB/oct\""};
      if (p.spec.freq.empty())
        throw refusal{line_of(v), at, "a slope needs a breakpoint before it: the first breakpoint must give its PSD"};
      if (!(f > p.spec.freq.back()))
        throw refusal{line_of(v), at, "a slope needs a frequency above the breakpoint before it"};
      // PSD ~ f^(SLOPE / (10 log10 2)): SLOPE dB for each doubling.
      psd = p.spec.psd.back() * std::pow(f / p.spec.freq.back(), db / (10 * std::log10(2.0)));
      if (!(psd > 0 && std::isfinite(psd)))
        throw refusal{line_of(v), at, "the slope gives a PSD beyond the range of a double"};
    } else {
      psd = number(v, at + " PSD");
      if (!(psd > 0)) throw refusal{line_of(v), at + " PSD", std::string("must be above 0 (") + unit + ")"};
    }
    p.spec.freq.push_back(f);
    p.spec.psd.push_back(psd);
  }
  if (p.spec.freq.size() < 2) throw refusal{line_of(*bp), key, "at least two breakpoints are required"};
  const toml::node* g = r.get("grms");
  const toml::node* rms = r.get("rms");
  if (g && rms) throw refusal{line_of(*rms), "[random] rms", "give grms or rms, not both"};
  if (!g) g = rms;
  stated_rms s;
  if (g) {
    s.key = rms ? "[random] rms" : "[random] grms";
    s.value = positive(*g, s.key);
    s.line = line_of(*g);
  }
  return s;
}

// A tone's or narrow band's frequency: one number (fixed) or two (a sweep
// between them, with sweep, rate and direction).
sweep_path read_path(const toml::table& t, const std::string& at, const char* what) {
  sweep_path p;
  const toml::node* f = t.get("frequency");
  if (!f) throw refusal{line_of(t), at + "frequency", std::string("missing (Hz") + (what[0] == 'b' ? ", the centre)" : ")")};
  const toml::node* sw = t.get("sweep");
  const toml::node* rate = t.get("rate");
  const toml::node* dir = t.get("direction");
  if (const toml::array* a = f->as_array()) {
    if (a->size() != 2)
      throw refusal{line_of(*f), at + "frequency",
                    "must be one frequency (fixed) or two, [from, to], for a sweep between them"};
    p.f1 = positive(*a->get(0), at + "frequency");
    p.f2 = positive(*a->get(1), at + "frequency");
    if (p.f1 == p.f2)
      throw refusal{line_of(*f), at + "frequency", "the two frequencies of a sweep must differ (one number is a fixed " +
                                                       std::string(what) + ")"};
    if (!sw) throw refusal{line_of(t), at + "sweep", "missing: two frequencies sweep, \"log\" or \"linear\""};
    std::string law = string_of(*sw, at + "sweep");
    if (law == "log") p.law = sweep_law::log;
    else if (law == "linear") p.law = sweep_law::linear;
    else throw refusal{line_of(*sw), at + "sweep", "\"" + law + "\" is neither \"log\" (octaves/min) nor \"linear\" (Hz/s)"};
    if (!rate)
      throw refusal{line_of(t), at + "rate",
                    std::string("missing: the sweep's rate, ") + (p.law == sweep_law::log ? "octaves/min" : "Hz/s")};
    p.rate = positive(*rate, at + "rate");
    if (!dir) throw refusal{line_of(t), at + "direction", "missing: \"up\", \"down\" or \"up-down\""};
    std::string d = string_of(*dir, at + "direction");
    if (d == "up") p.direction = sweep_direction::up;
    else if (d == "down") p.direction = sweep_direction::down;
    else if (d == "up-down") p.direction = sweep_direction::up_down;
    else throw refusal{line_of(*dir), at + "direction", "\"" + d + "\" is not \"up\", \"down\" or \"up-down\""};
    // A sweep starts at its first frequency.
    const bool rising = p.f2 > p.f1;
    if (p.direction == sweep_direction::down ? rising : !rising)
      throw refusal{line_of(*dir), at + "direction",
                    "\"" + d + "\" starts at the first frequency and goes " + (rising ? "down" : "up") +
                        ", but the second frequency lies " + (rising ? "above" : "below") + " it: give them the other way round"};
    // Legs of under ten periods at the lowest frequency are no sweep a test
    // can follow (and leave the displacement's corners no room).
    if (!(p.leg() * p.low() >= 10))
      throw refusal{line_of(*rate), at + "rate",
                    "the sweep from one frequency to the other would last " + std::to_string(p.leg()) +
                        " s, under ten periods of its lowest frequency: too fast"};
  } else {
    p.f1 = p.f2 = positive(*f, at + "frequency");
    for (auto [n, k] : {std::pair{sw, "sweep"}, std::pair{rate, "rate"}, std::pair{dir, "direction"}})
      if (n) throw refusal{line_of(*n), at + k, "a sweep needs two frequencies: frequency = [from, to]"};
  }
  return p;
}

void read_tones(const toml::node& n, test_profile& p) {
  const toml::array* a = n.as_array();
  if (!a || !a->is_array_of_tables())
    throw refusal{line_of(n), "tone", "must be [[tone]] tables with frequency and amplitude"};
  for (size_t i = 0; i < a->size(); ++i) {
    const toml::table& t = *a->get(i)->as_table();
    const std::string at = "[[tone]] " + std::to_string(i + 1) + " ";
    known_keys(t, at, {"frequency", "amplitude", "phase", "sweep", "rate", "direction", "displacement", "velocity"});
    const sweep_path path = read_path(t, at, "tone");
    const toml::node* amp = t.get("amplitude");
    if (!amp) throw refusal{line_of(t), at + "amplitude", "missing (peak)"};
    const toml::node* disp = t.get("displacement");
    const toml::node* vel = t.get("velocity");
    if (!path.swept())
      for (const toml::node* n : {disp, vel})
        if (n) throw refusal{line_of(*n), at + (n == disp ? "displacement" : "velocity"),
                             "a limit along the sweep: a fixed tone gives its amplitude alone"};
    if (const toml::array* bp = amp->as_array()) {
      // A swept tone's peak against frequency: [frequency, peak] pairs.
      if (!path.swept())
        throw refusal{line_of(*amp), at + "amplitude", "a fixed tone's amplitude is one number (peak)"};
      swept_tone st;
      st.path = path;
      for (size_t j = 0; j < bp->size(); ++j) {
        const toml::node& e = *bp->get(j);
        const std::string key = at + "amplitude " + std::to_string(j + 1);
        const toml::array* pair = e.as_array();
        if (!pair || pair->size() != 2) throw refusal{line_of(e), key, "must be a pair [frequency Hz, peak]"};
        const double f = positive(*pair->get(0), key + " frequency"), a = positive(*pair->get(1), key + " peak");
        if (!st.amp_f.empty() && !(f > st.amp_f.back()))
          throw refusal{line_of(e), key, "frequencies must ascend"};
        st.amp_f.push_back(f);
        st.amp_a.push_back(a);
        st.amp = std::max(st.amp, a);
      }
      if (st.amp_f.size() < 2) throw refusal{line_of(*amp), at + "amplitude", "at least two [frequency, peak] pairs"};
      if (st.amp_f.front() > path.low() * (1 + 1e-12) || st.amp_f.back() < path.high() * (1 - 1e-12))
        throw refusal{line_of(*amp), at + "amplitude",
                      "the breakpoints must span the sweep, " + std::to_string(path.low()) + " to " +
                          std::to_string(path.high()) + " Hz"};
      if (disp) st.disp_pp = positive(*disp, at + "displacement");
      if (vel) st.vel_peak = positive(*vel, at + "velocity");
      p.spec.swept.push_back(st);
      continue;
    }
    double a_peak = number(*amp, at + "amplitude");
    if (a_peak < 0) throw refusal{line_of(*amp), at + "amplitude", "must be 0 or more"};
    if (const toml::node* ph = t.get("phase"); ph && number(*ph, at + "phase") != 0)
      throw refusal{line_of(*ph), at + "phase",
                    "kestrune-gen starts every tone as A sin(2 pi f t) at t = 0: only phase = 0 is taken"};
    if (!path.swept()) {
      p.spec.tone_freq.push_back(path.f1);
      p.spec.tone_amp.push_back(a_peak);
    } else if (a_peak > 0) {
      swept_tone st;
      st.path = path;
      st.amp = a_peak;
      if (disp) st.disp_pp = positive(*disp, at + "displacement");
      if (vel) st.vel_peak = positive(*vel, at + "velocity");
      p.spec.swept.push_back(st);
    } else {
      ++p.spec.zero_tones;
    }
  }
}

void read_narrow_bands(const toml::node& n, test_profile& p, const char* unit) {
  const toml::array* a = n.as_array();
  if (!a || !a->is_array_of_tables())
    throw refusal{line_of(n), "narrowband", "must be [[narrowband]] tables with frequency, width and psd"};
  for (size_t i = 0; i < a->size(); ++i) {
    const toml::table& t = *a->get(i)->as_table();
    const std::string at = "[[narrowband]] " + std::to_string(i + 1) + " ";
    known_keys(t, at, {"frequency", "width", "psd", "sweep", "rate", "direction"});
    narrow_band b;
    b.path = read_path(t, at, "band");
    const toml::node* w = t.get("width");
    const toml::node* psd = t.get("psd");
    if (!w) throw refusal{line_of(t), at + "width", "missing (Hz)"};
    if (!psd) throw refusal{line_of(t), at + "psd", std::string("missing (") + unit + ")"};
    b.width = positive(*w, at + "width");
    b.psd = positive(*psd, at + "psd");
    if (!(b.width / 2 < b.path.low()))
      throw refusal{line_of(*w), at + "width", "the band would reach 0 Hz: its width must be under twice its lowest centre"};
    p.spec.narrow.push_back(b);
  }
}

void read(const toml::table& root, test_profile& p) {
  known_keys(root, "", {"title", "units", "random", "tone", "narrowband", "level", "tolerance", "drive", "shaker"});
  if (const toml::node* n = root.get("title")) p.title = string_of(*n, "title");
  if (const toml::node* n = root.get("units")) {
    std::string u = string_of(*n, "units");
    if (u == "g") p.units = test_units::g;
    else if (u == "si") p.units = test_units::si;
    else throw refusal{line_of(*n), "units", "\"" + u + "\" is neither \"g\" (G^2/Hz, G) nor \"si\" ((m/s^2)^2/Hz, m/s^2)"};
  }
  const char* psd_unit = p.units == test_units::g ? "G^2/Hz" : "(m/s^2)^2/Hz";
  const toml::node* r = root.get("random");
  if (!r) throw refusal{0, "[random]", "missing: the profile's PSD (breakpoints = [[frequency, PSD], ...])"};
  const stated_rms want = read_random(table_of(*r, "random"), p, psd_unit);
  if (const toml::node* n = root.get("tone")) read_tones(*n, p);
  if (const toml::node* n = root.get("narrowband")) read_narrow_bands(*n, p, psd_unit);
  // The rms check, on the breakpoints as given.
  if (std::string why = finish_specification(p.spec); !why.empty()) throw refusal{line_of(*r), "[random]", why};
  // Random on random: each narrow band inside the broadband part's band.
  for (size_t i = 0; i < p.spec.narrow.size(); ++i) {
    const narrow_band& b = p.spec.narrow[i];
    if (b.path.low() - b.width / 2 < p.spec.band_low() || b.path.high() + b.width / 2 > p.spec.band_high()) {
      const toml::node* f = root.get("narrowband")->as_array()->get(i)->as_table()->get("frequency");
      char buf[200];
      std::snprintf(buf, sizeof buf, "the band reaches %.6g to %.6g Hz, outside the random part's %.6g to %.6g Hz: "
                    "a narrow band lies on the broadband random", b.path.low() - b.width / 2,
                    b.path.high() + b.width / 2, p.spec.band_low(), p.spec.band_high());
      throw refusal{line_of(*f), "[[narrowband]] " + std::to_string(i + 1) + " frequency", buf};
    }
  }
  if (want.value > 0 && std::fabs(p.spec.grms / want.value - 1) > 0.01) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "%.6g, but the breakpoints give %.6g (%+.2f %%); they must agree within 1 %%",
                  want.value, p.spec.grms, 100 * (p.spec.grms / want.value - 1));
    throw refusal{want.line, want.key, buf};
  }
  if (const toml::node* n = root.get("level")) {
    const toml::table& t = table_of(*n, "level");
    known_keys(t, "[level] ", {"db"});
    if (const toml::node* d = t.get("db")) p.level_db = number(*d, "[level] db");
  }
  if (const toml::node* n = root.get("tolerance")) {
    const toml::table& t = table_of(*n, "tolerance");
    known_keys(t, "[tolerance] ", {"psd", "abort", "rms", "tone"});
    if (const toml::node* v = t.get("psd")) p.psd_tolerance = band_of(*v, "[tolerance] psd");
    if (const toml::node* v = t.get("abort")) p.abort = band_of(*v, "[tolerance] abort", 6);
    if (const toml::node* v = t.get("rms")) p.rms_tolerance = percent_of(*v, "[tolerance] rms");
    if (const toml::node* v = t.get("tone")) p.tone_tolerance = percent_of(*v, "[tolerance] tone");
  }
  if (const toml::node* n = root.get("drive")) {
    const toml::table& t = table_of(*n, "drive");
    known_keys(t, "[drive] ", {"rate", "duration", "seed", "ramp", "axes"});
    if (const toml::node* v = t.get("rate")) p.rate = positive(*v, "[drive] rate");
    if (const toml::node* v = t.get("duration")) p.duration = positive(*v, "[drive] duration");
    if (const toml::node* v = t.get("ramp")) {
      p.ramp = number(*v, "[drive] ramp");
      if (*p.ramp < 0) throw refusal{line_of(*v), "[drive] ramp", "must be 0 or more"};
    }
    if (const toml::node* v = t.get("seed")) {
      auto i = v->as_integer();
      if (!i || i->get() < 0)
        throw refusal{line_of(*v), "[drive] seed", "must be a whole number from 0 to 9223372036854775807"};
      p.seed = uint64_t(i->get());
    }
    if (const toml::node* v = t.get("axes")) {
      auto i = v->as_integer();
      if (!i || i->get() < 1 || i->get() > max_profile_axes)
        throw refusal{line_of(*v), "[drive] axes", "must be a whole number from 1 to 3 (X, Y, Z)"};
      p.axes = int(i->get());
    }
  }
  if (const toml::node* n = root.get("shaker")) {
    const toml::table& t = table_of(*n, "shaker");
    known_keys(t, "[shaker] ", {"sine_force", "random_force", "stroke", "velocity", "acceleration", "moving_mass"});
    auto take = [&](const char* k, std::optional<double>& into) {
      if (const toml::node* v = t.get(k)) into = positive(*v, std::string("[shaker] ") + k);
    };
    take("sine_force", p.sine_force);
    take("random_force", p.random_force);
    take("stroke", p.stroke);
    take("velocity", p.velocity);
    take("acceleration", p.acceleration);
    take("moving_mass", p.moving_mass);
  }
}

}  // namespace

std::optional<profile_error> read_profile_text(std::string_view text, const std::string& name, test_profile& out) {
  out = test_profile{};
  try {
    toml::table root = toml::parse(text, name);
    read(root, out);
  } catch (const toml::parse_error& e) {
    return profile_error{name, int(e.source().begin.line), "", "not TOML: " + std::string(e.description())};
  } catch (const refusal& r) {
    return profile_error{name, r.line, r.key, r.reason};
  }
  return std::nullopt;
}

std::optional<profile_error> read_profile(const std::string& name, test_profile& out) {
  std::string text;
  if (std::string why = read_specification_file(name, text); !why.empty()) return profile_error{name, 0, "", why};
  return read_profile_text(text, name, out);
}

bool is_profile_name(const std::string& name) {
  return name.size() > 5 && name.compare(name.size() - 5, 5, ".toml") == 0;
}
