// kestrune-verify: checks an acceleration history against the Sine-on-Random
// specification it was made for (or, with no history, the shaker peaks the
// specification asks for), prints a report and optionally writes it as
// JSON and draws a plot. Exit status: 0 when every check passes, 1 when one
// fails, 2 for a usage error or input it cannot use.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "common/cli.h"
#include "common/output_file.h"
#include "common/spec_loader.h"
#include "verify/check.h"
#include "verify/errors.h"
#include "verify/history.h"
#include "verify/plot.h"
#include "verify/report.h"
#include "verify/strf.h"

namespace {

constexpr int status_pass = 0, status_fail = 1, status_error = 2;

const CLI::Validator above_zero = number_in(0, INFINITY, true, false, "above 0");
const CLI::Validator percent = number_in(0, 100, false, false, "between 0 and 100");

// An output file named by an option: never one of the inputs, staged
// beside its final name from the start so that a name that cannot be
// written fails before the work, and a failed run leaves the old file.
void stage(staged_file& out, const std::string& name, const char* what,
           const std::vector<std::string>& inputs) {
  file_place place = locate_file(name);
  for (const std::string& in : inputs)
    if (!in.empty() && same_place(place, locate_file(in)))
      throw input_error(std::string("the ") + what + " file " + name + " is the input file " + in +
                        "; choose another name");
  if (!out.open(name)) throw input_error(std::string("cannot write the ") + what + " file " + name + ": " + out.error());
}

void commit(staged_file& out, const char* what) {
  if (!out.commit())
    throw input_error(std::string("cannot write the ") + what + " file " + out.final_name() + ": " + out.error());
}

// The velocity or displacement, from its own file or the history's columns.
void take_motion(history& h, const std::string& file, quantity q, history_format format, unit_system units) {
  const char* what = q == quantity::velocity ? "velocity" : "displacement";
  if (file.empty()) return;
  history m = read_history(file, format, units, q);
  std::vector<float>& from = q == quantity::velocity ? m.vel : m.disp;
  if (from.empty()) throw input_error(std::string("the ") + what + " file " + file + " holds no " + what);
  if (from.size() != h.accel.size() || std::fabs(m.dt / h.dt - 1) > 1e-6 || std::fabs(m.t0 - h.t0) > h.dt / 2)
    throw input_error(strf("the %s file %s does not share the acceleration's time: %zu samples from %.9g s "
                           "every %.9g s against %zu from %.9g s every %.9g s",
                           what, file.c_str(), from.size(), m.t0, m.dt, h.accel.size(), h.t0, h.dt));
  (q == quantity::velocity ? h.vel : h.disp) = std::move(from);
}

}  // namespace

int main(int argc, char** argv) {
  remove_staged_files_on_signal();
  CLI::App app{
      "Checks an acceleration history against a Sine-on-Random specification: each tone by one\n"
      "joint least-squares fit, over the record and in blocks of it; the random part's PSD line by\n"
      "line within a tolerance band and abort limits, and in octave and 1/3-octave bands; the\n"
      "overall rms; the mean and the power outside the band or in tones the specification lacks;\n"
      "the amplitude distribution; steps in the history; velocity and displacement when given;\n"
      "shaker limits. A right Gaussian history fails with probability at most --false-alarm, all\n"
      "checks together. Without ACCEL_FILE it estimates the shaker peaks\n"
      "from the specification alone (3 sigma plus the tones) and checks them against the limits.\n"
      "History files: kestrune's text (time and value per line), CSV, NumPy .npy or MATLAB .mat\n"
      "(by extension, or --format).\n"
      "Exit status: 0 when every check passes, 1 when one fails or is UNCERTAIN (the record cannot\n"
      "resolve it; the report names each), 2 for a usage error or input it cannot use.\n",
      "kestrune-verify"};
  report_names names;
  verify_options opt;
  std::string plot_file, json_file, tolerance_text = "3", units_text = "G", format_text = "auto";
  app.add_option("PSD_FILE", names.psd, "PSD breakpoints: frequency (Hz) and PSD (G^2/Hz) pairs")->required()->type_name("");
  app.add_option("SINE_FILE", names.sine, "sine tones: frequency (Hz) and peak (G) pairs")->required()->type_name("");
  app.add_option("ACCEL_FILE", names.accel,
                 "acceleration history (or a CSV, .npy or .mat file with more quantities); leave out to "
                 "check the shaker limits from the specification alone")
      ->type_name("");
  app.add_option("--velocity", names.velocity, "velocity history to check against the acceleration")->type_name("FILE");
  app.add_option("--displacement", names.displacement, "displacement history to check against the acceleration")->type_name("FILE");
  app.add_option("--units", units_text,
                 "G: acceleration G, velocity inch/sec, displacement inch (386 inch/sec^2 per G); si: m/s^2, "
                 "m/s, m (9.80665 m/s^2 per G); shaker force in lbf or N, moving mass in lb or kg")
      ->type_name("G|si")
      ->transform(CLI::IsMember({"G", "si"}, CLI::ignore_case))  // g and SI too, as kestrune-gen takes them
      ->capture_default_str();
  app.add_option("--format", format_text, "history file format: auto (by extension), text, csv, npy, mat")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"auto", "text", "csv", "npy", "mat"}))
      ->capture_default_str();
  app.add_option("--sine-tolerance", opt.sine_tolerance, "largest error of a tone's amplitude, percent of its peak")
      ->type_name("PERCENT")->check(above_zero)->capture_default_str();
  app.add_option("--tolerance", tolerance_text,
                 "PSD tolerance band, dB half-width: one value, or pieces DB@LO-HI (Hz; an end may be left "
                 "open) and one plain DB for the rest, e.g. 1.5@-1000,3@1000- for +-1.5 dB up to 1000 Hz and "
                 "+-3 dB above; at a shared edge the first piece holds")
      ->type_name("BAND")->capture_default_str();
  app.add_option("--lines-within", opt.lines_within,
                 "share of PSD lines that must lie inside the tolerance band about their expected value, percent "
                 "(more may lie outside where chance puts more there)")
      ->type_name("PERCENT")->check(percent)->capture_default_str();
  app.add_option("--abort", opt.abort_db,
                 "abort limits, dB, at least the tolerance band's half-width: a line beyond fails unless the "
                 "chi-square of the degrees of freedom makes that many likely")
      ->type_name("DB")->check(above_zero)->capture_default_str();
  app.add_option("--rms-tolerance", opt.rms_tolerance,
                 "largest error of the random part's rms and of the whole history's, percent")
      ->type_name("PERCENT")->check(above_zero)->capture_default_str();
  app.add_option("--mean-limit", opt.mean_limit, "largest mean, percent of the specified overall rms")
      ->type_name("PERCENT")->check(above_zero)->capture_default_str();
  app.add_option("--outside", opt.outside_db,
                 "largest power below the band, and above it up to Nyquist, each in dB against the "
                 "specified random power")
      ->type_name("DB")->check(number_in(-INFINITY, 0, true, true, "below 0"))->capture_default_str();
  app.add_option("--false-alarm", opt.false_alarm,
                 "chance that a right Gaussian history does not pass, all checks together; shared among the "
                 "statistical checks (the report lists each share)")
      ->type_name("P")->check(number_in(0, 1, true, true, "between 0 and 1"))->capture_default_str();
  app.add_option("--gauss-sigmas", opt.gauss_sigmas,
                 "standard errors allowed on the share beyond 3 sigma, skewness and kurtosis (default: from the "
                 "distribution check's share of --false-alarm)")
      ->type_name("Z")->check(above_zero);
  app.add_option("--integration-tolerance", opt.integration_db,
                 "largest difference of velocity and displacement from the integrated acceleration in any 1/3 octave, dB")
      ->type_name("DB")->check(above_zero)->capture_default_str();
  app.add_option("--drift-limit", opt.drift_limit,
                 "largest end value of the straight line fitted to velocity or displacement, percent of its rms")
      ->type_name("PERCENT")->check(above_zero)->capture_default_str();
  app.add_option("--resolution", opt.resolution,
                 "PSD line spacing, Hz (at most; frames are powers of two), coarser than the specification needs "
                 "if asked. Default: at most 1 Hz, coarser while fewer than eight frames fit, but never coarser "
                 "than a quarter of the lowest breakpoint and of the narrowest breakpoint interval: a record too "
                 "short for that is UNCERTAIN, with the shortest record that would do")
      ->type_name("HZ")->check(above_zero);
  app.add_option("--max-stroke", opt.max_stroke, "shaker: largest peak-to-peak displacement (without a displacement file: the acceleration integrated, and the specification's estimate)")->type_name("DISP")->check(above_zero);
  app.add_option("--max-velocity", opt.max_velocity, "shaker: largest velocity (without a velocity file: as for --max-stroke)")->type_name("VEL")->check(above_zero);
  app.add_option("--max-accel", opt.max_accel, "shaker: largest acceleration, G")->type_name("G")->check(above_zero);
  app.add_option("--max-force", opt.max_force, "shaker: largest force (lbf, or N with --units si)")->type_name("FORCE")->check(above_zero);
  app.add_option("--moving-mass", opt.moving_mass,
                 "shaker: moving mass (armature, fixture and load; lb, or kg with --units si) for the force")
      ->type_name("MASS")->check(above_zero);
  app.add_option("--plot", plot_file,
                 "draw the PSD, the history over time and the amplitude distribution into FILE: .svg, .pdf, "
                 ".png, .ps or .eps")
      ->type_name("FILE");
  app.add_option("--json", json_file, "write the whole report as JSON into FILE")->type_name("FILE");
  app.set_version_flag("--version", "kestrune-verify " KESTRUNE_VERSION);

  if (std::optional<int> status = parse_command_line(app, argc, argv, status_error)) return *status;

  try {
    std::string bad = parse_tolerance(tolerance_text, opt.tolerance);
    if (!bad.empty()) throw input_error("--tolerance " + tolerance_text + ": " + bad);
    if (opt.max_force > 0 && !(opt.moving_mass > 0)) throw input_error("--max-force needs --moving-mass");
    opt.units = units_text == "si" ? unit_system::si : unit_system::kestrune;
    history_format format = format_text == "text" ? history_format::text
                            : format_text == "csv" ? history_format::csv
                            : format_text == "npy" ? history_format::npy
                            : format_text == "mat" ? history_format::mat
                                                   : history_format::by_name;
    const bool spec_mode = names.accel.empty();
    if (spec_mode && (!names.velocity.empty() || !names.displacement.empty() || !plot_file.empty()))
      throw input_error("--velocity, --displacement and --plot need an ACCEL_FILE");

    // The outputs first: a bad name fails before the work.
    const std::vector<std::string> inputs = {names.psd, names.sine, names.accel, names.velocity, names.displacement};
    staged_file plot_out, json_out;
    std::string device;
    if (!plot_file.empty()) {
      device = plot_device(plot_file);
      stage(plot_out, plot_file, "plot", inputs);
    }
    if (!json_file.empty()) {
      if (!plot_file.empty() && same_place(locate_file(plot_file), locate_file(json_file)))
        throw input_error("--plot and --json name the same file " + json_file);
      stage(json_out, json_file, "JSON", inputs);
    }

    loaded_specification loaded = load_specification(names.psd, names.sine);
    if (!loaded) throw input_error(loaded.error.message());
    const specification& spec = *loaded.spec;
    // A line between the abort limits and the tolerance band's edge would
    // abort a run that the band still accepts.
    const double widest = opt.tolerance.widest(spec.freq.front(), spec.freq.back());
    if (opt.abort_db < widest)
      throw input_error(strf("--abort %g: the abort limits lie inside the tolerance band of +-%g dB; they must "
                             "be at least as wide",
                             opt.abort_db, widest));
    for (const std::string& w : spec.warnings) std::fprintf(stderr, "kestrune-verify: warning: %s\n", w.c_str());

    if (spec_mode) {
      spec_only s = check_spec_only(spec, opt);
      write_spec_report(stdout, names, spec, opt, s);
      std::fflush(stdout);
      if (!json_file.empty()) {
        std::fputs(spec_report_json(names, spec, opt, s).c_str(), json_out.stream());
        commit(json_out, "JSON");
      }
      return s.failures.empty() ? status_pass : status_fail;
    }

    history h = read_history(names.accel, format, opt.units, quantity::acceleration);
    if (h.accel.empty()) throw input_error("the history file " + names.accel + " holds no acceleration");
    take_motion(h, names.velocity, quantity::velocity, format, opt.units);
    take_motion(h, names.displacement, quantity::displacement, format, opt.units);
    verification v = verify(spec, h, opt);
    write_report(stdout, names, spec, v);
    std::fflush(stdout);
    if (!json_file.empty()) {
      std::fputs(report_json(names, spec, v).c_str(), json_out.stream());
      commit(json_out, "JSON");
      std::printf("\nJSON: %s\n", json_file.c_str());
    }
    if (!plot_file.empty()) {
      std::fflush(plot_out.stream());
      const bool temporary = !plot_out.temp_name().empty();
      write_plot(temporary ? plot_out.temp_name() : plot_file, temporary, device, names, spec, v, h.accel);
      commit(plot_out, "plot");
      std::printf("\nPlot: %s\n", plot_file.c_str());
    }
    return v.pass() ? status_pass : status_fail;
  } catch (const input_error& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "kestrune-verify: %s\n", e.what());
    return status_error;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "kestrune-verify: out of memory\n");
    return status_error;
  }
}
