// The text and JSON reports.
#include "verify/report.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "common/loglog.h"
#include "verify/check_api.h"
#include "verify/errors.h"
#include "verify/strf.h"

namespace {

using json = nlohmann::ordered_json;

void put(FILE* out, const std::string& s) { std::fputs(s.c_str(), out); }

// 20 log10 of the ratio, with what rounds to zero shown as +0.00.
double db_of(double measured, double specified) {
  double db = specified > 0 && measured > 0 ? 20 * std::log10(measured / specified) : 0;
  return std::fabs(db) < 0.005 ? 0.0 : db;
}


// A scalar, an empty container or an array of scalars as JSON text on one
// line. File names come from the command line and need not be UTF-8, which
// JSON requires: a byte that is not becomes U+FFFD. A double that is not
// finite becomes null (nlohmann's rule).
std::string one_line(const json& j) {
  if (!j.is_array()) return j.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string s = "[";
  for (size_t i = 0; i < j.size(); ++i) s += (i ? ", " : "") + one_line(j[i]);
  return s + "]";
}

bool nested(const json& j) {
  if (j.is_object()) return !j.empty();
  if (!j.is_array()) return false;
  for (const json& e : j)
    if (e.is_structured() && !e.empty()) return true;
  return false;
}

// Indented two spaces a level, as nlohmann's dump(2), except that an array
// of numbers (a PSD of thousands of lines) stays on one line.
void pretty(std::string& out, const json& j, size_t indent) {
  if (!nested(j)) {
    out += one_line(j);
    return;
  }
  const bool object = j.is_object();
  out += object ? "{\n" : "[\n";
  size_t i = 0;
  for (auto it = j.begin(); it != j.end(); ++it) {
    out.append(indent + 2, ' ');
    if (object) out += one_line(json(it.key())) + ": ";
    pretty(out, *it, indent + 2);
    out += ++i < j.size() ? ",\n" : "\n";
  }
  out.append(indent, ' ');
  out += object ? '}' : ']';
}

std::string dumped(const json& j) {
  std::string out;
  pretty(out, j, 0);
  return out + "\n";
}

// The run: the tool, the command line, the time, the inputs and the seed.
void put_run(json& j, const report_names& names) {
  j["tool"] = {{"name", "kestrune-verify"}, {"version", names.version}};
  j["command_line"] = names.command_line;
  j["time_utc"] = names.time_utc.empty() ? json(nullptr) : json(names.time_utc);
  json inputs = json::array();
  for (const report_names::input& in : names.inputs)
    inputs.push_back({{"role", in.role}, {"file", in.name}, {"bytes", in.bytes}, {"sha256", in.sha256}});
  j["inputs"] = inputs;
  j["seed"] = names.seed ? json(*names.seed) : json(nullptr);
}

// The random part's PSD line by line (1 .. frame/2), its expected value
// for a right history, the specification at each line, and each side of
// the tolerance band and the abort limits about the expected value within
// the specification's band below Nyquist (null elsewhere, where no line is
// judged against them).
json psd_json(const specification& spec, const verification& v) {
  const welch_psd& p = v.psd;
  if (p.psd.empty() || p.frame < 2) return nullptr;
  const tolerance_band& band = v.options.tolerance;
  const tolerance_band abort = v.options.abort_limits();
  const double lo = spec.freq.front(), hi = std::min(spec.freq.back(), v.fs / 2);
  json f = json::array(), measured = json::array(), expected = json::array(), specified = json::array();
  json up = json::array(), down = json::array(), abort_up = json::array(), abort_down = json::array();
  for (long k = 1; k <= p.frame / 2 && size_t(k) < p.psd.size(); ++k) {
    const double fk = double(k) * p.df;
    f.push_back(fk);
    measured.push_back(p.psd[size_t(k)]);
    const bool have_e = size_t(k) < v.expected.size();
    expected.push_back(have_e ? json(v.expected[size_t(k)]) : json(nullptr));
    const bool in_band = fk >= lo && fk <= hi;
    specified.push_back(in_band ? json(loglog_at(spec.freq, spec.psd, fk)) : json(nullptr));
    if (in_band && have_e && k < p.frame / 2) {  // the Nyquist line is never judged
      const double e = v.expected[size_t(k)];
      up.push_back(e * std::pow(10.0, band.upper(fk) / 10));
      down.push_back(e * std::pow(10.0, -band.lower(fk) / 10));
      abort_up.push_back(e * std::pow(10.0, abort.upper(fk) / 10));
      abort_down.push_back(e * std::pow(10.0, -abort.lower(fk) / 10));
    } else {
      for (json* a : {&up, &down, &abort_up, &abort_down}) a->push_back(nullptr);
    }
  }
  return {{"of", "random part (tones and mean removed)"}, {"unit", "G^2/Hz"},
          {"method", "Welch, Hann window, 50 % overlap, one-sided"},
          {"line_spacing_hz", p.df}, {"degrees_of_freedom", p.dof},
          {"freq_hz", f}, {"measured", measured}, {"expected", expected}, {"specification", specified},
          {"tolerance_upper", up}, {"tolerance_lower", down}, {"abort_upper", abort_up}, {"abort_lower", abort_down}};
}


void put_spec(FILE* out, const report_names& names, const specification& spec) {
  put(out, "Specification\n");
  if (!names.table.empty()) {
    put(out, names.table);
    return;
  }
  if (!names.profile.empty())
    put(out, strf("  profile %s%s\n", names.profile.c_str(), names.level_db != 0 ? strf(", level %+g dB", names.level_db).c_str() : ""));
  else if (names.level_db != 0)
    put(out, strf("  level %+g dB (included below)\n", names.level_db));
  put(out, strf("  PSD   %s: %zu breakpoints, %g to %g Hz, %.4f G rms\n", names.psd.c_str(),
                spec.freq.size(), spec.freq.front(), spec.freq.back(), spec.grms));
  put(out, strf("  sine  %s: %zu tone%s", names.sine.c_str(), spec.tone_freq.size(),
                spec.tone_freq.size() == 1 ? "" : "s"));
  if (spec.zero_tones > 0) put(out, strf(" (and %d of 0 G, not checked)", spec.zero_tones));
  put(out, "\n");
}

json spec_json(const report_names& names, const specification& spec) {
  json s;
  if (!names.profile.empty()) {
    s["profile"] = names.profile;
    s["title"] = names.title;
  } else {
    s["psd_file"] = names.psd;
    s["sine_file"] = names.sine;
  }
  s["level_db"] = names.level_db;
  json breakpoints = json::array();
  for (size_t k = 0; k < spec.freq.size(); ++k) breakpoints.push_back({{"freq_hz", spec.freq[k]}, {"psd_g2_per_hz", spec.psd[k]}});
  s["breakpoints"] = breakpoints;
  s["band_hz"] = {spec.freq.front(), spec.freq.back()};
  s["grms"] = spec.grms;
  json tones = json::array();
  for (size_t j = 0; j < spec.tone_freq.size(); ++j) tones.push_back({{"freq_hz", spec.tone_freq[j]}, {"peak_g", spec.tone_amp[j]}});
  s["tones"] = tones;
  return s;
}

}  // namespace

namespace {

// The header: the budget and its shares, the resolution.
void put_header(FILE* out, const verification& v) {
  const resolution_plan& p = v.plan;
  put(out, strf("\nVerdict: a right Gaussian history fails with probability at most %.3g (--false-alarm), shared:\n",
                v.options.false_alarm));
  for (const check_verdict& c : v.verdicts) {
    if (!c.active) continue;
    if (c.alpha > 0)
      put(out, strf("  %-44s %8.2g\n", c.title, c.alpha));
    else
      put(out, strf("  %-44s fixed limits\n", c.title));
  }
  put(out, strf("Resolution: lines %.4g Hz apart (%s %.4g Hz%s), frame %ld samples, %ld averages,\n"
                "  %.1f degrees of freedom a line",
                p.df, p.asked ? "asked for with --resolution; the specification needs" : "the specification needs at most",
                p.needed_df, p.asked && p.df > p.needed_df * (1 + 1e-9) ? ": coarser, as asked" : "", p.frame,
                p.averages, p.dof));
  if (p.resolved)
    put(out, "; the record resolves the specification\n");
  else
    put(out, strf("\n  UNCERTAIN: %s; %s\n", p.reason.c_str(),
                  p.shortest > 0 ? ("a record of at least " + seconds_up(p.shortest) + " s would resolve it").c_str()
                                 : "no record at this rate would"));
}

}  // namespace

void write_report(FILE* out, const report_names& names, const specification& spec,
                  const verification& v) {
  const verify_options& opt = v.options;
  const bool si = opt.units == unit_system::si;
  put_spec(out, names, spec);
  put(out, "History\n");
  put(out, strf("  %s: %zu samples at %.6g samples/s (step %.7g s), %.6g s from %.6g s%s\n",
                names.accel.c_str(), v.samples, v.fs, 1 / v.fs, double(v.samples - 1) / v.fs, v.t0,
                si ? ", read in SI units (9.80665 m/s^2 per G)" : ""));
  for (const std::string& n : names.notes) put(out, "  " + n + "\n");
  put_header(out, v);
  const report_context rc{names, spec, v};
  const std::vector<check_row>& table = check_table();
  for (size_t i = 0; i < table.size() && i < v.verdicts.size(); ++i)
    if (v.verdicts[i].active) table[i].text(out, rc);

  const moments& a = v.total;
  const moments& rp = v.random;
  double tones_rms = 0, tones_spec = 0;
  for (const tone_check& t : v.tones) {
    tones_rms += t.measured * t.measured / 2;
    tones_spec += t.specified * t.specified / 2;
  }
  for (const swept_tone_check& s : v.swept) {
    tones_rms += s.whole * s.whole / 2;
    tones_spec += s.specified * s.specified / 2;
  }
  tones_rms = std::sqrt(tones_rms);
  tones_spec = std::sqrt(tones_spec);
  // The random part with its narrow bands.
  double random_spec = spec.grms;
  for (const narrow_band& b : spec.narrow) random_spec = std::sqrt(random_spec * random_spec + b.psd * b.width);
  put(out, "\nStatistics            acceleration   random part         tones\n");
  put(out, strf("  mean (G)            %12.4f  %12.4f\n", a.mean, v.outside.mean));
  put(out, strf("  rms (G)             %12.4f  %12.4f  %12.4f\n", a.rms, rp.rms, tones_rms));
  put(out, strf("  specified rms (G)   %12.4f  %12.4f  %12.4f\n", v.total_rms_spec, random_spec, tones_spec));
  put(out, strf("  rms against spec    %+9.2f dB  %+9.2f dB  %+9.2f dB\n", db_of(a.rms, v.total_rms_spec),
                db_of(rp.rms, random_spec), db_of(tones_rms, tones_spec)));
  put(out, strf("  peak (G)            %12.4f  %12.4f\n", a.peak, rp.peak));
  put(out, strf("  crest factor        %12.3f  %12.3f\n", a.crest, rp.crest));
  put(out, strf("  skewness            %12.3f  %12.3f\n", a.skewness, rp.skewness));
  put(out, strf("  kurtosis (normal 3) %12.3f  %12.3f\n", a.kurtosis, rp.kurtosis));

  const outcome result = v.result();
  put(out, strf("\nResult: %s\n", result == outcome::pass ? "PASS" : result == outcome::fail ? "FAIL" : "UNCERTAIN"));
  for (const std::string& f : v.failures) put(out, "  " + f + "\n");
}

std::string report_json(const report_names& names, const specification& spec, const verification& v) {
  const verify_options& opt = v.options;
  json j;
  put_run(j, names);
  j["result"] = outcome_json(v.result());
  j["failures"] = v.failures;
  j["specification"] = spec_json(names, spec);
  j["history"] = {{"file", names.accel}, {"samples", v.samples}, {"sample_rate_hz", v.fs},
                  {"start_s", v.t0}, {"duration_s", v.duration},
                  {"units", opt.units == unit_system::si ? "si" : "G"}, {"notes", names.notes}};
  json budget = json::array();
  for (const check_verdict& c : v.verdicts)
    if (c.active)
      budget.push_back({{"check", c.key}, {"title", c.title}, {"share", c.alpha}, {"result", outcome_json(c.result)},
                        {"reasons", c.reasons}});
  const resolution_plan& p = v.plan;
  j["budget"] = {{"false_alarm", opt.false_alarm}, {"checks", budget}};
  j["resolution"] = {{"line_spacing_hz", p.df}, {"needed_spacing_hz", p.needed_df}, {"asked", p.asked},
                     {"frame", p.frame}, {"averages", p.averages}, {"degrees_of_freedom", p.dof},
                     {"resolved", p.resolved}, {"reason", p.reason},
                     {"shortest_record_s", p.shortest > 0 ? json(p.shortest) : json(nullptr)}};
  const report_context rc{names, spec, v};
  const std::vector<check_row>& table = check_table();
  for (size_t i = 0; i < table.size() && i < v.verdicts.size(); ++i)
    if (v.verdicts[i].active) table[i].json(j, rc);
  const moments& a = v.total;
  j["statistics"] = {{"mean_g", a.mean}, {"rms_g", a.rms}, {"peak_g", a.peak}, {"crest", a.crest},
                     {"random_rms_g", v.random.rms}, {"random_peak_g", v.random.peak},
                     {"random_crest", v.random.crest}};
  j["psd"] = psd_json(spec, v);
  return dumped(j);
}

spec_only check_spec_only(const specification& spec, const verify_options& opt) {
  spec_only s;
  s.estimate = estimate_from_spec(spec, opt.units);
  // Every peak is shown; those without a limit are only estimates.
  s.items = shaker_checks(opt, s.estimate, false, false, false, 0);
  for (const shaker_item& i : s.items)
    if (!i.pass)
      s.failures.push_back(strf("shaker: %s %.4g %s beyond the limit of %.4g %s %s", i.name, i.value, i.unit,
                                i.limit, i.unit, i.basis ? i.basis : "(estimated from the specification)"));
  return s;
}

void write_spec_report(FILE* out, const report_names& names, const specification& spec,
                       const verify_options& opt, const spec_only& s) {
  put_spec(out, names, spec);
  put(out, strf("\nShaker limits, before any history: each peak estimated as 3 sigma of the random part\n"
                "plus the sum of the tones' peaks (%g %s per G)\n",
                gravity_in(opt.units), opt.units == unit_system::si ? "m/s^2" : "inch/sec^2"));
  checks::put_shaker(out, s.items);
  if (s.failures.empty()) {
    put(out, "\nResult: PASS\n");
  } else {
    put(out, "\nResult: FAIL\n");
    for (const std::string& f : s.failures) put(out, "  " + f + "\n");
  }
}

std::string spec_report_json(const report_names& names, const specification& spec,
                             const verify_options& opt, const spec_only& s) {
  json j;
  put_run(j, names);
  j["result"] = s.failures.empty() ? "pass" : "fail";
  j["failures"] = s.failures;
  j["specification"] = spec_json(names, spec);
  j["units"] = opt.units == unit_system::si ? "si" : "G";
  j["shaker"] = checks::shaker_items_json(s.items);
  return dumped(j);
}

std::string sha256_of_file(const std::string& name, uintmax_t& bytes) {
  std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(name.c_str(), "rb"), std::fclose);
  if (!in) throw input_error("cannot read " + name + " for its SHA-256: " + std::strerror(errno));
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    throw input_error("OpenSSL cannot compute a SHA-256");
  std::vector<unsigned char> buffer(size_t(1) << 16);
  bytes = 0;
  for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0; bytes += n)
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), n) != 1) throw input_error("OpenSSL cannot compute a SHA-256");
  if (std::ferror(in.get())) throw input_error("cannot read " + name + " for its SHA-256: " + std::strerror(errno));
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md, &length) != 1 || length != 32)
    throw input_error("OpenSSL cannot compute a SHA-256");
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += strf("%02x", md[i]);
  return hex;
}

std::string utc_now() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  char text[32];
  if (now == std::time_t(-1) || !gmtime_r(&now, &t) || !std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &t))
    return "";
  return text;
}
