// Fuzz target: the bytes are a test profile, and the same bytes a PSD file
// and a sine file for the tools' strict reader. Each reader either refuses
// with a message naming a line of the text, or gives a specification that
// satisfies what kestrune-gen and kestrune-verify rely on: positive finite
// breakpoints in ascending order, positive finite tones, a finite rms. A
// profile that is accepted is resolved as the tools show it (its table and
// kestrune's files); kestrune's files, when it can read them, are read back
// by kestrune's own scanner and by the strict reader to the same values.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/profile.h"
#include "common/spec_loader.h"
#include "common/test_setup.h"
#include "driver/state.h"
#include "fuzz/fuzz_common.h"
#include "input/readers.h"

namespace {

text_scanner in;  // static: its block buffer is large

void check_spec(const specification& s) {
  FUZZ_CHECK(s.freq.size() >= 2 && s.freq.size() == s.psd.size());
  for (size_t k = 0; k < s.freq.size(); ++k) {
    FUZZ_CHECK(std::isfinite(s.freq[k]) && s.freq[k] > 0);
    FUZZ_CHECK(std::isfinite(s.psd[k]) && s.psd[k] > 0);
    if (k > 0) FUZZ_CHECK(s.freq[k] >= s.freq[k - 1]);
  }
  FUZZ_CHECK(std::isfinite(s.grms) && s.grms >= 0);
  FUZZ_CHECK(s.tone_freq.size() == s.tone_amp.size());
  for (size_t k = 0; k < s.tone_freq.size(); ++k) {
    FUZZ_CHECK(std::isfinite(s.tone_freq[k]) && s.tone_freq[k] > 0);
    FUZZ_CHECK(std::isfinite(s.tone_amp[k]) && s.tone_amp[k] > 0);
    if (k > 0) FUZZ_CHECK(s.tone_freq[k] > s.tone_freq[k - 1]);
  }
}

int lines_in(std::string_view t) {
  int n = 1;
  for (char c : t) n += c == '\n';
  return n;
}

void check_band(const tolerance_band& b) {
  for (double f : {0.0, 1.0, 1e3, 1e9}) {
    FUZZ_CHECK(std::isfinite(b.upper(f)) && b.upper(f) > 0);
    FUZZ_CHECK(std::isfinite(b.lower(f)) && b.lower(f) > 0);
  }
  tolerance_band again;
  FUZZ_CHECK(parse_tolerance(b.text(), again, b.upper(-1)) == "");
}

// kestrune's files of an accepted specification, read back.
void check_kestrune_files(const specification& s) {
  kestrune_files k = kestrune_files_of(s);
  if (!k.refusal.empty()) return;
  reset_state();
  in.attach_memory(k.psd.data(), k.psd.size());
  FUZZ_CHECK(scan_psd_pairs(in, false).fault == pair_fault::none);
  FUZZ_CHECK(size_t(st.npsd) == s.freq.size());
  in.attach_memory(k.sine.data(), k.sine.size());
  FUZZ_CHECK(scan_sine_pairs(in, false).fault == pair_fault::none);
  FUZZ_CHECK(size_t(st.nsine) == s.tone_freq.size());
  specification back;
  FUZZ_CHECK(!read_psd_text(k.psd, back));
  FUZZ_CHECK(!read_sine_text(k.sine, back));
  // Every value written as the shortest text of its double: read back exactly.
  FUZZ_CHECK(back.freq == s.freq && back.psd == s.psd);
  FUZZ_CHECK(back.tone_freq == s.tone_freq && back.tone_amp == s.tone_amp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_setup_console();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const int lines = lines_in(text);

  // The strict reader: the bytes as a PSD file and as a sine file.
  specification spec;
  std::optional<load_error> psd = read_psd_text(text, spec);
  std::optional<load_error> sine = read_sine_text(text, spec);
  for (const std::optional<load_error>& e : {psd, sine})
    if (e) FUZZ_CHECK(!e->reason.empty() && e->line >= 1 && e->line <= lines);
  if (!psd && !sine) {
    if (finish_specification(spec).empty()) {
      check_spec(spec);
      check_kestrune_files(spec);
    }
  }

  // The profile reader.
  test_profile p;
  if (std::optional<profile_error> e = read_profile_text(text, "fuzz.toml", p)) {
    FUZZ_CHECK(!e->reason.empty() && e->line >= 0 && e->line <= lines + 1);
    return 0;
  }
  check_spec(p.spec);
  // Swept tones and narrow bands: finite laws, legs and peaks.
  for (const swept_tone& s : p.spec.swept) {
    FUZZ_CHECK(s.path.swept() && std::isfinite(s.path.leg()) && s.path.leg() > 0);
    FUZZ_CHECK(std::isfinite(s.highest_amplitude()) && s.lowest_amplitude() >= 0);
    FUZZ_CHECK(std::isfinite(s.path.cycles(12.5)) && std::isfinite(s.path.freq(12.5)));
  }
  for (const narrow_band& b : p.spec.narrow)
    FUZZ_CHECK(b.width > 0 && b.psd > 0 && b.path.low() - b.width / 2 >= p.spec.band_low());
  if (p.psd_tolerance) check_band(*p.psd_tolerance);
  if (p.abort) check_band(*p.abort);
  for (const std::optional<double>& v : {p.level_db, p.rms_tolerance, p.tone_tolerance, p.rate, p.duration, p.ramp,
                                         p.sine_force, p.random_force, p.stroke, p.velocity, p.acceleration,
                                         p.moving_mass})
    if (v) FUZZ_CHECK(std::isfinite(*v));
  test_setup t;
  t.profile = "fuzz.toml";
  t.spec = p.spec;
  t.spec_units = p.units;
  FUZZ_CHECK(!specification_table(t, "  ").empty());
  check_kestrune_files(p.spec);
  return 0;
}
