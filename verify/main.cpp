// kestrune-verify: checks an acceleration history against the Sine-on-Random
// specification it was made for (or, with no history, the shaker peaks the
// specification asks for), prints a report and optionally writes it as
// JSON (the test record), draws the figure and writes a one-page PDF
// report. Exit status: 0 when every check passes, 1 when one fails, 2 for a
// usage error or input it cannot use.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "common/cli.h"
#include "common/output_file.h"
#include "common/spec_loader.h"
#include "common/test_setup.h"
#include "verify/check.h"
#include "verify/errors.h"
#include "verify/history.h"
#include "verify/plot.h"
#include "verify/report.h"
#include "verify/strf.h"

namespace {

// The exit statuses main returns. parse_command_line is given status_error as well, so a bad
// command line also ends with 2.
constexpr int status_pass = 0, status_fail = 1, status_error = 2;

// Validators shared by the options below. above_zero serves the rates, scales, tolerances and
// shaker ratings; percent serves --lines-within. The last argument is the wording a refused value
// is reported with.
const CLI::Validator above_zero = number_in(0, INFINITY, true, false, "above 0");
const CLI::Validator percent = number_in(0, 100, false, false, "between 0 and 100");

// An output file named by an option: never one of the inputs, staged
// beside its final name from the start so that a name that cannot be
// written fails before the work, and a failed run leaves the old file.
void stage(staged_file& out, const std::string& name, const char* what,
           const std::vector<std::string>& inputs) {
  // Each input is compared by place, not by spelling. Inputs that were not given are empty strings
  // in the list and are skipped. A JSON, plot or report name that reaches an input file is refused
  // before anything is written.
  file_place place = locate_file(name);
  for (const std::string& in : inputs)
    if (!in.empty() && same_place(place, locate_file(in)))
      throw input_error(std::string("the ") + what + " file " + name + " is the input file " + in +
                        "; choose another name");
  // Opening stages the file at once, so a name that cannot be written throws here, before the
  // history is read or checked.
  if (!out.open(name)) throw input_error(std::string("cannot write the ") + what + " file " + name + ": " + out.error());
}

// Moves the staged file to its final name. A failure here throws input_error, so the run ends with
// status 2 even after every check has passed.
void commit(staged_file& out, const char* what) {
  if (!out.commit())
    throw input_error(std::string("cannot write the ") + what + " file " + out.final_name() + ": " + out.error());
}

// The velocity or displacement, from its own file or the history's columns.
void take_motion(history& h, const std::string& file, quantity q, history_format format, unit_system units,
                 const read_options& read) {
  const char* what = q == quantity::velocity ? "velocity" : "displacement";
  // With no file of its own, the history keeps whatever velocity or displacement its own file
  // held, such as a CSV or .mat file in kestrune-gen's layout.
  if (file.empty()) return;
  // The file is read with q as the quantity a one-column file holds, so a plain text or table file
  // lands in m.vel or m.disp.
  history m = read_history(file, format, units, q, read);
  std::vector<float>& from = q == quantity::velocity ? m.vel : m.disp;
  if (from.empty()) throw input_error(std::string("the ") + what + " file " + file + " holds no " + what);
  // The motion must share the acceleration's time grid: the same sample count, a step within a
  // relative 1e-6, and a start within half a step. For example, with dt 0.001 s and t0 0, a file
  // starting at 0.0004 s passes and one starting at 0.0006 s is refused. A file given with its own
  // name replaces any column the acceleration file held.
  if (from.size() != h.accel.size() || std::fabs(m.dt / h.dt - 1) > 1e-6 || std::fabs(m.t0 - h.t0) > h.dt / 2)
    throw input_error(strf("the %s file %s does not share the acceleration's time: %zu samples from %.9g s "
                           "every %.9g s against %zu from %.9g s every %.9g s",
                           what, file.c_str(), from.size(), m.t0, m.dt, h.accel.size(), h.t0, h.dt));
  (q == quantity::velocity ? h.vel : h.disp) = std::move(from);
}

// The samples of a ramp of seconds at each end, as kestrune-gen counts
// them: seconds x rate rounded down (a product within a billionth of a whole
// number counts as it), at least one.
size_t ramp_samples(double seconds, double fs) {
  // The rounding tolerance is needed because a decimal product can land just below a whole number.
  // For example, 0.29 s at 100 Hz gives 28.999999999999996, which is within 1e-9 × 29 of 29 and so
  // counts as 29, where floor alone would give 28.
  double x = seconds * fs, r = std::round(x);
  double n = std::fabs(x - r) <= 1e-9 * std::max(1.0, x) ? r : std::floor(x);
  // A ramp shorter than one sample still removes one sample at each end. The cap keeps a huge
  // product from overflowing the size_t conversion.
  return n < 1 ? 1 : n > 1e18 ? size_t(1e18) : size_t(n);
}

// The fades of a ramp are not part of the test: they are left out of every
// statistic, and the history must start and end at rest (each quantity
// given within a thousandth of its rms of zero at its first and last
// sample, where a raised-cosine fade puts exactly zero). Adds the report's
// lines to notes and a failure for each end that is not at rest.
void take_out_ramp(history& h, double seconds, unit_system units, std::vector<std::string>& notes,
                   std::vector<std::string>& failures) {
  // ramp_samples takes a rate, so the step is turned back into one. The ramp thus counts in the
  // same samples kestrune-gen used.
  const double fs = 1 / h.dt;
  const size_t n = ramp_samples(seconds, fs), size = h.accel.size();
  // At least one sample must remain between the two fades. For example, 100 samples with a
  // 50-sample ramp are refused.
  if (2 * n >= size)
    throw input_error(strf("the ramp of %g s (%zu samples at each end) leaves nothing of the history's %zu samples", seconds, n, size));
  notes.push_back(strf("ramp: %g s (%zu samples) at each end left out of every statistic; the %zu samples between are checked",
                       seconds, n, size - 2 * n));
  // Pairs each quantity with its name and unit for the report lines. The pointer lets the loop
  // trim the history's own vectors.
  struct named {
    const char* name;
    std::vector<float>* x;
    const char* unit;
  };
  // Acceleration, then velocity, then displacement. Every present quantity is trimmed by the same
  // n, so they stay on one grid.
  for (named q : {named{"acceleration", &h.accel, "G"}, named{"velocity", &h.vel, velocity_unit(units)},
                  named{"displacement", &h.disp, displacement_unit(units)}}) {
    std::vector<float>& x = *q.x;
    // A quantity the history does not hold is neither checked nor trimmed.
    if (x.empty()) continue;
    double sum = 0;
    // The rms is summed in double over the whole vector, fades included, so a long float history
    // loses no precision in the sum.
    for (float v : x) sum += double(v) * v;
    // The rest limit scales with each quantity's own rms. For example, an rms of 2 G gives 0.002
    // G, so a first sample of 0.001 G is at rest. An all-zero quantity has a limit of 0 and
    // passes, since its ends are exactly 0.
    const double rms = std::sqrt(sum / double(x.size())), limit = 1e-3 * rms;
    const double first = std::fabs(x.front()), last = std::fabs(x.back());
    const bool rest = first <= limit && last <= limit;
    notes.push_back(strf("  %-13s first sample %-11.4g last %-11.4g at rest within %.3g %s (0.1 %% of its rms)   %s",
                         q.name, double(x.front()), double(x.back()), limit, q.unit, rest ? "pass" : "FAIL"));
    // Gives one failure per quantity. When both ends are off, only the start is named.
    if (!rest)
      failures.push_back(strf("ramp: the %s does not %s at rest (%s %.4g, beyond 0.1 %% of its rms, %.3g)", q.name,
                              first > limit ? "start" : "end", first > limit ? "first sample" : "last sample",
                              first > limit ? double(x.front()) : double(x.back()), limit));
    // The tail is erased first, so its samples are not shifted by erasing the front.
    x.erase(x.end() - long(n), x.end());
    x.erase(x.begin(), x.begin() + long(n));
  }
  // The first kept sample keeps its true time: t0 advances by the n samples taken from the front.
  h.t0 += double(n) * h.dt;
}

// For the test record: each input file with its size and SHA-256, and the
// seed when the profile gives one (a history from plain files does not say
// its seed).
void record_inputs(report_names& names, const test_setup& test) {
  // Roles that were not given are skipped. sha256_of_file also fills in the byte count through
  // in.bytes.
  auto add = [&](const char* role, const std::string& file) {
    if (file.empty()) return;
    report_names::input in;
    in.role = role;
    in.name = file;
    in.sha256 = sha256_of_file(file, in.bytes);
    names.inputs.push_back(in);
  };
  // The record lists the inputs in this fixed order of roles. An acceleration, velocity or
  // displacement name is present only when that file was given.
  add("profile", test.profile);
  add("psd", test.psd_file);
  add("sine", test.sine_file);
  add("acceleration", names.accel);
  add("velocity", names.velocity);
  add("displacement", names.displacement);
  // The seed is known only from a profile, so the profile is read again for it. A profile that
  // fails to read becomes input_error and status 2.
  if (!test.profile.empty()) {
    test_profile p;
    if (std::optional<profile_error> e = read_profile(test.profile, p)) throw input_error(e->message());
    names.seed = p.seed;
  }
}

}  // namespace

// Parses the command line, merges it with the profile through resolve_test, stages every output,
// reads and trims the history, runs the checks, and writes the report, JSON, plot and PDF page in
// that order.
int main(int argc, char** argv) {
  // Set up before any output file is staged, so it applies to every staged_file opened below.
  remove_staged_files_on_signal();
  CLI::App app{
      "kestrune-verify PROFILE.toml [ACCEL_FILE] [options]  or  kestrune-verify PSD_FILE SINE_FILE [ACCEL_FILE] [options]\n"
      "\n"
      "Checks an acceleration history against a Sine-on-Random specification: each tone by one\n"
      "joint least-squares fit, over the record and in blocks of it; the random part's PSD line by\n"
      "line within a tolerance band and abort limits, and in octave and 1/3-octave bands; the\n"
      "overall rms; the mean and the power outside the band or in tones the specification lacks;\n"
      "the amplitude distribution; steps in the history; velocity and displacement when given;\n"
      "shaker limits. A right Gaussian history fails with probability at most --false-alarm, all\n"
      "checks together. Without ACCEL_FILE it estimates the shaker peaks\n"
      "from the specification alone (3 sigma plus the tones) and checks them against the limits.\n"
      "A test profile (TOML) gives the specification, level, tolerances, ramp and shaker ratings;\n"
      "an option given here overrides it.\n"
      "History files: text or CSV of any tool (any header, delimiter and line end), NumPy .npy,\n"
      "MATLAB .mat (5 or 7.3), WAV, or UFF dataset 58 (ASCII or binary), by extension (.uff, .unv\n"
      "for UFF) or --format; --column, --variable, --rate and --scale pick and scale what another\n"
      "tool's file holds.\n"
      "Exit status: 0 when every check passes, 1 when one fails or is UNCERTAIN (the record cannot\n"
      "resolve it; the report names each), 2 for a usage error or input it cannot use.\n",
      "kestrune-verify"};
  // Records the report's file names, version, time, command line, inputs and notes. It is filled
  // step by step and handed to every writer.
  report_names names;
  verify_options opt;
  read_options read;
  // Holds one to three positional files. Their meaning depends on whether the first is a test
  // profile; see the branch after parsing.
  std::vector<std::string> files;
  // "auto" is not one of the named formats, so it maps to history_format::by_name below and the
  // extension decides.
  std::string plot_file, json_file, report_file, units_text, format_text = "auto";
  std::optional<std::string> tolerance_text, abort_text;
  // These stay empty when not given, so resolve_test can tell them apart from a value and fall
  // back to the profile or its default.
  std::optional<double> level, ramp, sine_tolerance, rms_tolerance, sine_force, random_force, max_force, max_stroke,
      max_velocity, max_accel, moving_mass, clip, kurtosis;
  bool quiet = false;
  // Expects one to three files. The split into profile, PSD, sine and history is checked after
  // parsing, with messages of its own.
  app.add_option("FILES", files,
                 "a test profile (.toml) or the PSD file (frequency in Hz and G^2/Hz pairs) and the sine file "
                 "(frequency in Hz and peak in G pairs); then the acceleration history (or a CSV, .npy or .mat "
                 "file with more quantities), left out to check the shaker limits from the specification alone")
      ->required()->expected(1, 3)->type_name("");
  app.add_option("--velocity", names.velocity, "velocity history to check against the acceleration")->type_name("FILE");
  app.add_option("--displacement", names.displacement, "displacement history to check against the acceleration")->type_name("FILE");
  app.add_option("--units", units_text,
                 "G: acceleration G, velocity inch/sec, displacement inch (386 inch/sec^2 per G); si: m/s^2, "
                 "m/s, m (9.80665 m/s^2 per G); shaker force in lbf or N, moving mass in lb or kg. Default: "
                 "the profile's units, else G")
      ->type_name("G|si")
      ->transform(CLI::IsMember({"G", "si"}, CLI::ignore_case));  // g and SI too, as kestrune-gen takes them
  app.add_option("--format", format_text,
                 "history file format: auto (by extension: .csv, .npy, .mat, .wav, .uff or .unv, else text), text, "
                 "csv, npy, mat, wav, uff")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"auto", "text", "csv", "npy", "mat", "wav", "uff"}))
      ->capture_default_str();
  app.add_option("--column", read.column,
                 "the acceleration in a file of another tool: a table's column, a structured .npy's field, a 2-D "
                 "array's or MAT matrix's column, a WAV channel, a UFF record; by number from 1 (counting a time "
                 "column) or by name (a header, field, or a UFF record's ID line or ordinate label; case ignored, "
                 "the unit in brackets may be left out). Default: the file's only one besides the time")
      ->type_name("NAME|N");
  app.add_option("--variable", read.variable,
                 "MAT file: the variable holding the acceleration (default: kestrune-gen's accel, else the only "
                 "vector or matrix besides time and fs)")
      ->type_name("NAME");
  app.add_option("--rate", read.rate,
                 "samples per second of a history file that holds no time (a table without a time column, a "
                 "plain .npy array, a MAT variable without time or fs); a file's own time must agree with it")
      ->type_name("HZ")->check(above_zero);
  app.add_option("--scale", read.scale,
                 "WAV: the acceleration (G, or m/s^2 with --units si) at full scale of an integer file, or per "
                 "unit of a float file (default 1; an integer file needs it)")
      ->type_name("UNITS")->check(above_zero);
  // Zero means not given. The validator makes any given value positive, so "> 0" tests below mean
  // "was given".
  double velocity_scale = 0, displacement_scale = 0;
  app.add_option("--velocity-scale", velocity_scale,
                 "WAV: the velocity (inch/sec, or m/s with --units si) at full scale of an integer --velocity "
                 "file, or per unit of a float one")
      ->type_name("UNITS")->check(above_zero);
  app.add_option("--displacement-scale", displacement_scale,
                 "WAV: the displacement (inch, or m with --units si) at full scale of an integer --displacement "
                 "file, or per unit of a float one")
      ->type_name("UNITS")->check(above_zero);
  add_level_option(app, level);
  add_amplitude_options(app, clip, kurtosis);
  app.add_option("--ramp", ramp,
                 "the history fades in and out over this many seconds at each end: the fades are left out of "
                 "every statistic, and the history must start and end at rest (default: the profile's [drive] "
                 "ramp, else 0)")
      ->type_name("SECONDS")->check(number_in(0, INFINITY, false, false, "0 or more"));
  app.add_option("--sine-tolerance", sine_tolerance,
                 "largest error of a tone's amplitude, percent of its peak (default 10, or the profile's [tolerance] tone)")
      ->type_name("PERCENT")->check(above_zero);
  app.add_option("--tolerance", tolerance_text,
                 "PSD tolerance band about each line's expected value, dB (default 3, or the profile's [tolerance] "
                 "psd): one value, or pieces DB@LO-HI or +UP/-DOWN@LO-HI (Hz; an end may be left open) and one "
                 "plain DB or +UP/-DOWN for the rest, e.g. 1.5@-1000,3@1000- for +-1.5 dB up to 1000 Hz and +-3 dB "
                 "above, or +3/-6@1000-2000,3; at a shared edge the first piece holds. The lines and the "
                 "fractional-octave bands are judged against it, each side on its own")
      ->type_name("BAND");
  // capture_default_str shows opt's built-in default in the help, so these opt fields must be set
  // before this point.
  app.add_option("--lines-within", opt.lines_within,
                 "share of PSD lines that must lie inside the tolerance band about their expected value, percent "
                 "(more may lie outside where chance puts more there)")
      ->type_name("PERCENT")->check(percent)->capture_default_str();
  app.add_option("--abort", abort_text,
                 "abort limits, dB (default 6), in --tolerance's syntax and at least as wide as the tolerance "
                 "band everywhere: a line beyond fails unless the chi-square of the degrees of freedom makes "
                 "that many likely")
      ->type_name("BAND");
  app.add_option("--rms-tolerance", rms_tolerance,
                 "largest error of the random part's rms and of the whole history's, percent (default 10)")
      ->type_name("PERCENT")->check(above_zero);
  app.add_option("--mean-limit", opt.mean_limit, "largest mean, percent of the specified overall rms")
      ->type_name("PERCENT")->check(above_zero)->capture_default_str();
  // The validator's message reads "below 0": the limit is a level in dB below the specified random
  // power.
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
  app.add_option("--max-stroke", max_stroke,
                 "shaker: largest peak-to-peak displacement (without a displacement file: the acceleration "
                 "integrated, and the specification's estimate)")
      ->type_name("DISP")->check(above_zero);
  app.add_option("--max-velocity", max_velocity,
                 "shaker: largest velocity (without a velocity file: as for --max-stroke)")
      ->type_name("VEL")->check(above_zero);
  app.add_option("--max-accel", max_accel, "shaker: largest acceleration, G")->type_name("G")->check(above_zero);
  app.add_option("--sine-force", sine_force,
                 "shaker: sine force rating, a peak (lbf, or N with --units si), against the tones' peaks summed")
      ->type_name("FORCE")->check(above_zero);
  app.add_option("--random-force", random_force,
                 "shaker: random force rating, rms (lbf, or N with --units si), against the random part's rms")
      ->type_name("FORCE")->check(above_zero);
  app.add_option("--max-force", max_force, "shaker: largest peak force of the whole history (lbf, or N with --units si)")
      ->type_name("FORCE")->check(above_zero);
  app.add_option("--moving-mass", moving_mass,
                 "shaker: moving mass (armature, fixture and load; lb, or kg with --units si) for the force")
      ->type_name("MASS")->check(above_zero);
  app.add_option("--plot", plot_file,
                 "draw the PSD, each line's deviation in dB against the band, the history over time and the "
                 "amplitude distribution into FILE: .svg, .pdf, .png, .ps or .eps")
      ->type_name("FILE");
  app.add_option("--json", json_file,
                 "write the whole report as JSON into FILE: the test record, with the tool's version, the command "
                 "line, the time, each input's SHA-256 and the PSD line by line (schema: "
                 "docs/verify-report.schema.json)")
      ->type_name("FILE");
  app.add_option("--report", report_file,
                 "write a one-page test report into FILE.pdf: the verdict, the specification, the tolerances, the "
                 "table of checks and the figure")
      ->type_name("FILE.pdf");
  app.add_flag("--quiet", quiet, "leave the table of the specification that was read out of the report");
  // hardware_concurrency may return 0 when the count is unknown, which gives 1 thread. Larger
  // counts are capped at 64, the most --threads accepts.
  const unsigned cores = std::thread::hardware_concurrency();
  opt.threads = cores >= 1 ? int(std::min(cores, 64u)) : 1;
  app.add_option("--threads", opt.threads,
                 "threads for reading the history and for the analysis that splits (the Welch frames, each "
                 "quantity's prediction errors); the report is the same for any count (default: the machine's "
                 "cores)")
      ->type_name("N")->check(number_in(1, 64, false, false, "from 1 to 64"))->capture_default_str();
  app.set_version_flag("--version", "kestrune-verify " KESTRUNE_VERSION);

  // Returns a status when the program should stop here: for help, version, or a parse error
  // (status_error).
  if (std::optional<int> status = parse_command_line(app, argc, argv, status_error)) return *status;
  names.version = KESTRUNE_VERSION;
  names.time_utc = utc_now();
  // The command line is kept as given, for the test record.
  names.command_line.assign(argv, argv + argc);

  try {
    // An option given with an empty value would silently do nothing: a check
    // or an output the user asked for left out, and the status saying all passed.
    const std::pair<const std::string&, const char*> named[] = {
        {names.velocity, "--velocity"}, {names.displacement, "--displacement"}, {plot_file, "--plot"},
        {json_file, "--json"},          {report_file, "--report"},             {read.column, "--column"},
        {read.variable, "--variable"}};
    // app.count tells an option given with an empty value apart from one not given at all. Both
    // leave the string empty.
    for (const auto& [value, option] : named)
      if (app.count(option) && value.empty()) throw input_error(std::string(option) + " is given an empty name");
    test_command_line cl;
    // With a profile: profile alone (specification only) or profile plus history. Without one: PSD
    // plus sine, with an optional history third. Any other count is refused here or by the parser.
    if (is_profile_name(files[0])) {
      if (files.size() == 3)
        throw input_error(files[0] + " is a test profile: it holds the whole test, so give no PSD or sine file with it");
      cl.profile = files[0];
      if (files.size() == 2) names.accel = files[1];
    } else {
      if (files.size() == 1)
        throw input_error(files[0] + " is not a test profile (.toml); give a profile, or the PSD file and the sine file");
      cl.psd = files[0];
      cl.sine = files[1];
      if (files.size() == 3) names.accel = files[2];
    }
    // Without --units, cl.units is left unset, so the profile's units hold, else G.
    if (!units_text.empty()) cl.units = units_text == "si" ? test_units::si : test_units::g;
    cl.level_db = level;
    cl.clip = clip;
    cl.kurtosis = kurtosis;
    cl.ramp = ramp;
    cl.tolerance = tolerance_text;
    cl.abort = abort_text;
    cl.rms_tolerance = rms_tolerance;
    cl.tone_tolerance = sine_tolerance;
    cl.sine_force = sine_force;
    cl.random_force = random_force;
    cl.max_force = max_force;
    cl.stroke = max_stroke;
    cl.velocity = max_velocity;
    cl.acceleration = max_accel;
    cl.moving_mass = moving_mass;
    // An unknown text cannot arrive here, since the parser checked it. "auto" falls through to
    // by_name.
    history_format format = format_text == "text" ? history_format::text
                            : format_text == "csv" ? history_format::csv
                            : format_text == "npy" ? history_format::npy
                            : format_text == "mat" ? history_format::mat
                            : format_text == "wav" ? history_format::wav
                            : format_text == "uff" ? history_format::uff
                                                   : history_format::by_name;
    // Spec mode checks the shaker peaks from the specification alone, with no history read.
    const bool spec_mode = names.accel.empty();
    // These outputs draw or compare a history, so each needs one. --json stays allowed, since spec
    // mode writes its own JSON record.
    if (spec_mode && (!names.velocity.empty() || !names.displacement.empty() || !plot_file.empty() ||
                      !report_file.empty()))
      throw input_error("--velocity, --displacement, --plot and --report need an ACCEL_FILE");
    if (spec_mode && (!read.column.empty() || !read.variable.empty() || read.rate > 0 || read.scale > 0))
      throw input_error("--column, --variable, --rate and --scale need an ACCEL_FILE");

    // The outputs first: a bad name fails before the work.
    const std::vector<std::string> inputs = {cl.profile, cl.psd, cl.sine, names.accel, names.velocity, names.displacement};
    staged_file plot_out, json_out, report_out;
    std::string device;
    if (!report_file.empty()) {
      // A name of exactly four characters, ".pdf" itself, yields an empty extension and is
      // refused. Case is ignored, so "X.PDF" passes.
      std::string ext = report_file.size() > 4 ? report_file.substr(report_file.size() - 4) : "";
      for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
      if (ext != ".pdf") throw input_error("the report file " + report_file + " must end in .pdf");
      // The report's device is tested before staging, so a missing driver fails before any file is
      // touched.
      if (plot_device(report_file) != "pdfcairo")
        throw input_error("the report needs PLplot's pdfcairo device; on Debian, install plplot-driver-cairo");
    }
    struct named_output {
      const std::string& file;
      const char* option;
    };
    const named_output outputs[] = {{plot_file, "--plot"}, {json_file, "--json"}, {report_file, "--report"}};
    // Checks the three pairs among the three outputs by place, so that two of them never write the
    // same file.
    for (size_t i = 0; i < 3; ++i)
      for (size_t k = i + 1; k < 3; ++k)
        if (!outputs[i].file.empty() && !outputs[k].file.empty() &&
            same_place(locate_file(outputs[i].file), locate_file(outputs[k].file)))
          throw input_error(std::string(outputs[i].option) + " and " + outputs[k].option + " name the same file " +
                            outputs[k].file);
    if (!plot_file.empty()) {
      // The plot's device follows from its name and is later handed to write_plot.
      device = plot_device(plot_file);
      stage(plot_out, plot_file, "plot", inputs);
    }
    if (!json_file.empty()) stage(json_out, json_file, "JSON", inputs);
    if (!report_file.empty()) stage(report_out, report_file, "report", inputs);

    test_setup test;
    try {
      // Merges the command line over the profile. A setup_error becomes input_error, so it shares
      // status 2 and the same message format.
      test = resolve_test(cl);
    } catch (const setup_error& e) {
      throw input_error(e.message);
    }
    const specification& spec = test.spec;
    opt.units = test.units == test_units::si ? unit_system::si : unit_system::kestrune;
    opt.tolerance = test.tolerance;
    opt.abort_band = test.abort;
    // Takes the widest abort limit over the specification's band, alongside the full abort band
    // kept above.
    opt.abort_db = test.abort.widest(spec.band_low(), spec.band_high());
    opt.rms_tolerance = test.rms_tolerance;
    opt.sine_tolerance = test.tone_tolerance;
    opt.sine_force = test.sine_force;
    opt.random_force = test.random_force;
    opt.max_force = test.max_force;
    opt.max_stroke = test.stroke;
    opt.max_velocity = test.velocity;
    opt.max_accel = test.acceleration;
    opt.moving_mass = test.moving_mass;
    // Without a limit only the JSON record shows the integrated stroke and
    // velocity.
    opt.integrate_unlimited = !json_file.empty();
    opt.clip = test.clip;
    opt.kurtosis = test.kurtosis;
    // With a profile, the profile is what the report names as the PSD and sine source.
    names.psd = test.profile.empty() ? test.psd_file : test.profile;
    names.sine = test.profile.empty() ? test.sine_file : test.profile;
    names.profile = test.profile;
    names.title = test.title;
    names.level_db = test.level_db;
    // Without --quiet, the specification table is printed as part of the report.
    if (!quiet) names.table = specification_table(test, "  ");

    // The inputs' hashes once they have been read (a file that cannot be
    // read is reported by its reader first).
    const bool record = !json_file.empty() || !report_file.empty();
    if (spec_mode) {
      // In spec mode no history is read, so the input hashes are taken before the check.
      if (record) record_inputs(names, test);
      spec_only s = check_spec_only(spec, opt);
      write_spec_report(stdout, names, spec, opt, s);
      std::fflush(stdout);
      if (!json_file.empty()) {
        std::fputs(spec_report_json(names, spec, opt, s).c_str(), json_out.stream());
        commit(json_out, "JSON");
      }
      // In spec mode a plot or report cannot be requested, so only the JSON output needs
      // committing.
      return s.failures.empty() ? status_pass : status_fail;
    }

    // An option for another format would be left unused, and the history
    // judged as if it had not been given.
    const history_format accel_format = format_of(names.accel, format);
    if (read.scale > 0 && accel_format != history_format::wav)
      throw input_error("--scale is for a WAV file, and the history file " + names.accel + " is not one");
    if (!read.variable.empty() && accel_format != history_format::mat)
      throw input_error("--variable is for a MATLAB file, and the history file " + names.accel + " is not one");
    // The same thread count serves both reading and analysis. The read is the same for any count.
    read.threads = opt.threads;
    history h = read_history(names.accel, format, opt.units, quantity::acceleration, read);
    if (h.accel.empty()) throw input_error("the history file " + names.accel + " holds no acceleration");
    // The velocity and displacement files: the rate as the acceleration's;
    // each holds its quantity as its only column, or as kestrune-gen's
    // layouts name it (a WAV file of them must hold floats in their units).
    read_options motion;
    // The motion files take the acceleration's --rate and threads, but not its --column or
    // --variable, which name the acceleration only.
    motion.rate = read.rate;
    motion.threads = read.threads;
    // Refuses a motion scale given without its file or with a file that is not WAV. option[2]
    // tells "--velocity-scale" from "--displacement-scale".
    for (auto [scale, file, option] : {std::tuple{velocity_scale, names.velocity, "--velocity-scale"},
                                       std::tuple{displacement_scale, names.displacement, "--displacement-scale"}})
      if (scale > 0 && (file.empty() || format_of(file, format) != history_format::wav))
        throw input_error(std::string(option) + " is for a WAV file of " +
                          (option[2] == 'v' ? "--velocity" : "--displacement") +
                          (file.empty() ? ", and none is given" : ", and " + file + " is not one"));
    // The scale is set before each read, so each motion file gets only its own.
    motion.scale = velocity_scale;
    take_motion(h, names.velocity, quantity::velocity, format, opt.units, motion);
    motion.scale = displacement_scale;
    take_motion(h, names.displacement, quantity::displacement, format, opt.units, motion);
    // Hashes are taken after reading, so an unreadable file is reported by its reader first.
    if (record) record_inputs(names, test);
    std::vector<std::string> ramp_failures;
    // The ramp is taken out after the motion files are matched, so they are compared against the
    // full-length acceleration's time.
    if (test.ramp > 0) take_out_ramp(h, test.ramp, opt.units, names.notes, ramp_failures);
    verification v = verify(spec, h, opt);
    if (test.ramp > 0) {
      // The ends at rest: a fixed limit, no share of the budget; a failure
      // fails the verdict whatever the checks found.
      check_verdict r;
      r.key = "ramp";
      r.title = "ramp (the ends at rest)";
      r.active = true;
      // The ramp verdict uses a fixed limit, with no share of the false-alarm budget.
      r.result = ramp_failures.empty() ? outcome::pass : outcome::fail;
      r.reasons = ramp_failures;
      v.verdicts.push_back(r);
      // Ramp failures are put first in the failure list, ahead of those verify found.
      v.failures.insert(v.failures.begin(), ramp_failures.begin(), ramp_failures.end());
    }
    write_report(stdout, names, spec, v);
    std::fflush(stdout);
    if (!json_file.empty()) {
      std::fputs(report_json(names, spec, v).c_str(), json_out.stream());
      commit(json_out, "JSON");
      std::printf("\nJSON: %s\n", json_file.c_str());
    }
    if (!plot_file.empty()) {
      // The staged stream is flushed before the plot is drawn by file name, to its temporary name
      // when one exists, else to the final name.
      std::fflush(plot_out.stream());
      const bool temporary = !plot_out.temp_name().empty();
      write_plot(temporary ? plot_out.temp_name() : plot_file, temporary, device, names, spec, v, h.accel);
      commit(plot_out, "plot");
      std::printf("\nPlot: %s\n", plot_file.c_str());
    }
    if (!report_file.empty()) {
      std::fflush(report_out.stream());
      const bool temporary = !report_out.temp_name().empty();
      write_report_page(temporary ? report_out.temp_name() : report_file, temporary, names, spec, v, h.accel);
      commit(report_out, "report");
      std::printf("\nReport: %s\n", report_file.c_str());
    }
    // Returns 1 when any check fails, including the ramp and the UNCERTAIN results.
    return v.pass() ? status_pass : status_fail;
  } catch (const input_error& e) {
    // Flushes the partial report on stdout, so it appears before the error on stderr.
    std::fflush(stdout);
    std::fprintf(stderr, "kestrune-verify: %s\n", e.what());
    return status_error;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "kestrune-verify: out of memory\n");
    return status_error;
  }
}
