// kestrune-gen: makes a continuous, seeded Sine-on-Random history from a PSD
// file and a sine file, for a shaker controller or a simulation. Exit
// status: 0 on success, 1 when the run fails (a write error, a full disk),
// 2 for a usage error or input it cannot use.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/cli.h"
#include "common/output_file.h"
#include "common/spec_loader.h"
#include "common/test_setup.h"
#include "gen/block_pipeline.h"
#include "gen/rng.h"
#include "gen/synth.h"
#include "gen/threads.h"
#include "gen/writers.h"
#include "platform/scanner.h"

namespace {

constexpr int status_ok = 0, status_failed = 1, status_usage = 2;
constexpr double g_inch = 386;        // inch/s^2 per G, as kestrune has it
constexpr double largest_value = 1e300;  // no history value may come near overflow
// Histories longer than this are refused (the time column stays exact).
constexpr uint64_t max_samples = uint64_t(1) << 52;
// Tones below the band's lowest breakpoint divided by this are refused: a
// tone's displacement per G grows as 1/f^2, so at a tenth of the band's
// edge it is 100 times that of a tone at the edge and dwarfs the random
// part's, and far below (0.001 Hz, 1e-38 Hz) it is no drive at all but
// metres or light-years of stroke.
constexpr double lowest_tone_factor = 10;

// Ends a failed run. The staged files are gone by now; the exit skips the
// libraries' exit handlers, because HDF5's crashes on a file it could not
// close (a full disk).
[[noreturn]] void end_failed(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

struct usage_error {
  std::string what;
};

const CLI::Validator above_zero = number_in(0, INFINITY, true, false, "above 0");
const CLI::Validator zero_or_more = number_in(0, INFINITY, false, false, "0 or more");

// duration x rate samples, rounded down; a product within a billionth of a
// whole number counts as that number (0.29 s at 100 samples/s is 29). More
// than max_samples comes back as max_samples + 1, before any conversion
// could overflow.
uint64_t samples_in(double seconds, double rate) {
  double x = seconds * rate;
  if (!(x <= double(max_samples))) return max_samples + 1;
  double r = std::round(x);
  if (std::fabs(x - r) <= 1e-9 * std::max(1.0, x)) return r < 0 ? 0 : uint64_t(r);
  return x < 0 ? 0 : uint64_t(std::floor(x));
}

std::vector<quantity> parse_quantities(const std::string& list) {
  std::vector<quantity> out;
  size_t at = 0;
  while (at <= list.size()) {
    size_t comma = list.find(',', at);
    std::string w = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    quantity q;
    if (w == "accel" || w == "acceleration") q = q_accel;
    else if (w == "vel" || w == "velocity") q = q_vel;
    else if (w == "disp" || w == "displacement") q = q_disp;
    else throw usage_error{"--quantities: unknown quantity \"" + w + "\" (use accel, vel and disp, separated by commas)"};
    if (std::find(out.begin(), out.end(), q) == out.end()) out.push_back(q);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The seed of each axis: X takes --seed itself, so a one-axis run is the
// X axis of a several-axis run; Y and Z take the first and second outputs
// of splitmix64 started at --seed (the generator that spreads every seed
// into xoshiro's state), so each axis is the one-axis history of its own
// seed, and the three are as independent as any two seeds' histories.
std::vector<uint64_t> axis_seeds(uint64_t seed, int axes) {
  std::vector<uint64_t> out{seed};
  uint64_t x = seed;
  while (int(out.size()) < axes) out.push_back(splitmix64(x));
  return out;
}

// The file of one axis when each axis has its own: "_x", "_y" or "_z" before
// the extension ("drive.npy" -> "drive_x.npy", "drive" -> "drive_x").
std::string axis_file_name(const std::string& name, int axis) {
  const std::string suffix = std::string("_") + char(std::tolower((unsigned char)axis_name(axis)[0]));
  size_t slash = name.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot <= base) return name + suffix;
  return name.substr(0, dot) + suffix + name.substr(dot);
}

// --wav-scale: items separated by commas, each a quantity's full scale as
// VALUE UNIT (the value at full scale: "50g", "2 in/s") or VALUE UNIT/V
// (units per volt, times --wav-volts: "10g/V"); the unit names the
// quantity. Fills the full scale of each quantity in the history's units.
void parse_wav_scale(const std::string& list, std::optional<double> volts, unit_system us,
                     double (&full_scale)[n_quantities]) {
  struct unit_name {
    const char* name;
    quantity q;
    double si;  // the unit in m/s^2, m/s or m
  };
  static const unit_name units[] = {
      {"g", q_accel, g_si},   {"G", q_accel, g_si},    {"m/s^2", q_accel, 1},   {"m/s2", q_accel, 1},
      {"in/s", q_vel, 0.0254}, {"inch/s", q_vel, 0.0254}, {"inch/sec", q_vel, 0.0254}, {"ips", q_vel, 0.0254},
      {"m/s", q_vel, 1},      {"mm/s", q_vel, 0.001},  {"in", q_disp, 0.0254}, {"inch", q_disp, 0.0254},
      {"m", q_disp, 1},       {"mm", q_disp, 0.001}};
  // The history's own units in m/s^2, m/s, m.
  const double history_si[n_quantities] = {us == unit_system::g ? g_si : 1, us == unit_system::g ? 0.0254 : 1,
                                           us == unit_system::g ? 0.0254 : 1};
  size_t at = 0;
  bool per_volt_seen = false;
  while (at <= list.size()) {
    size_t comma = list.find(',', at);
    std::string item = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    std::string_view t = item;
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    double value = 0;
    size_t used = scan_number_at(t, value);
    const std::string shown_item = "--wav-scale: \"" + std::string(t) + "\"";
    if (used == 0 || !std::isfinite(value) || !(value > 0))
      throw usage_error{shown_item + ": give a number above 0 and a unit, as 50g (full scale) or 10g/V (per volt)"};
    t.remove_prefix(used);
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    bool per_volt = t.size() > 2 && t.substr(t.size() - 2) == "/V";
    if (per_volt) t.remove_suffix(2);
    const unit_name* u = nullptr;
    for (const unit_name& k : units)
      if (t == k.name) u = &k;
    if (!u)
      throw usage_error{shown_item + ": the unit \"" + std::string(t) + "\" is none of g, m/s^2 (acceleration), " +
                        "in/s, inch/sec, ips, m/s, mm/s (velocity), in, inch, m, mm (displacement)"};
    if (full_scale[u->q] > 0) throw usage_error{shown_item + ": that quantity's scale is given twice"};
    if (per_volt) {
      if (!volts) throw usage_error{shown_item + ": a scale per volt needs --wav-volts, the volts at full scale"};
      value *= *volts;
      per_volt_seen = true;
    }
    full_scale[u->q] = value * u->si / history_si[u->q];
    if (!(std::isfinite(full_scale[u->q]) && full_scale[u->q] > 0))
      throw usage_error{shown_item + ": the full scale is beyond the range of a double"};
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  if (volts && !per_volt_seen) throw usage_error{"--wav-volts is for a --wav-scale given per volt (10g/V)"};
}

// The text with its control characters as \xNN: bytes below 0x20 and 0x7f,
// the C1 controls U+0080 to U+009F in UTF-8 (0xc2 0x80 to 0xc2 0x9f), and
// any byte that is no part of a well-formed UTF-8 character (a lone 0x9b
// is CSI to an 8-bit terminal): a file name or a message goes to the
// terminal as characters, never as cursor movements or a forged line.
// Other UTF-8 characters (accented letters) are shown as they are.
std::string shown(const std::string& text) {
  std::string out;
  auto escape = [&out](unsigned char c) {
    char esc[5];
    std::snprintf(esc, sizeof esc, "\\x%02x", c);
    out += esc;
  };
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f) escape(c);
      else out += char(c);
      ++i;
      continue;
    }
    // The length of a well-formed sequence starting here (RFC 3629: no
    // overlong forms, no surrogates, nothing past U+10FFFF), 0 if none.
    auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xbf) {
      if (i + k >= n) return false;
      const unsigned char b = static_cast<unsigned char>(text[i + k]);
      return b >= lo && b <= hi;
    };
    size_t len = 0;
    if (c >= 0xc2 && c <= 0xdf) len = cont(1) ? 2 : 0;
    else if (c == 0xe0) len = cont(1, 0xa0) && cont(2) ? 3 : 0;
    else if (c == 0xed) len = cont(1, 0x80, 0x9f) && cont(2) ? 3 : 0;
    else if (c >= 0xe1 && c <= 0xef) len = cont(1) && cont(2) ? 3 : 0;
    else if (c == 0xf0) len = cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    else if (c >= 0xf1 && c <= 0xf3) len = cont(1) && cont(2) && cont(3) ? 4 : 0;
    else if (c == 0xf4) len = cont(1, 0x80, 0x8f) && cont(2) && cont(3) ? 4 : 0;
    const bool c1 = len == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
    if (len == 0) {
      escape(c);
      ++i;
    } else if (c1) {
      escape(c);
      escape(static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else {
      out.append(text, i, len);
      i += len;
    }
  }
  return out;
}

std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// The warning for lines coarser than the specification needs, with what
// they cost.
void warn_coarse_lines(const std::string& why, const specification& spec, double rate, size_t frame, double needed) {
  resolution_cost c = cost_of_frame(spec, rate, frame);
  char worst[64];
  if (std::isfinite(c.worst_db)) std::snprintf(worst, sizeof worst, "up to %.2f dB", c.worst_db);
  else std::snprintf(worst, sizeof worst, "with no line wholly inside the band");
  std::fprintf(stderr,
               "kestrune-gen: warning: %s lines every %.6g Hz, coarser than the %.6g Hz the specification needs: "
               "line powers differ from the PSD at their frequencies %s, %.2f %% of its power falls in no line, "
               "and at the lowest breakpoint the variance swings by %.2f %% over each frame\n",
               why.c_str(), rate / double(frame), needed, worst, 100 * c.lost_share, 100 * c.variance_swing);
}

// True when the file is where standard output goes.
bool is_stdout(const std::string& name) {
  struct stat a, b;
  return ::fstat(STDOUT_FILENO, &a) == 0 && ::stat(name.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// The output files' checks, all before anything is written: a folder, an
// input, a name given twice, an existing file without --force, a folder
// that does not exist, a MAT file on a device or a pipe, a WAV file in a
// pipe or whose values could pass a float's range, a WAV file of several
// quantities unasked or without the full scale its samples need, MAT 5 or
// UFF 58 past the sizes they hold, several UFF records into a pipe.
void check_outputs(const std::vector<output_request>& outs, const std::string& psd, const std::string& sine,
                   double rate, uint64_t samples, const history_bounds& bounds, unit_system us, bool force,
                   const format_options& fo, bool wav_mixed) {
  file_place in_psd = locate_file(psd), in_sine = locate_file(sine);
  std::vector<file_place> seen;
  for (const output_request& o : outs) {
    file_place p = locate_file(o.name);
    if (o.name.empty()) throw usage_error{"an output file name is empty"};
    if (p.folder) throw usage_error{"output " + o.name + " is a folder"};
    struct stat sb;
    if (!p.exists && ::stat(o.name.c_str(), &sb) != 0 && errno == ELOOP)
      throw usage_error{"output " + o.name + ": too many levels of symbolic links"};
    if (same_place(p, in_psd) || same_place(p, in_sine))
      throw usage_error{"output " + o.name + " is an input file; choose another name"};
    for (const file_place& s : seen)
      if (same_place(p, s)) throw usage_error{"output " + o.name + " is named twice; give each output its own file"};
    seen.push_back(p);
    if (!p.exists && p.path.empty())
      throw usage_error{"output " + o.name + ": its folder does not exist"};
    if (p.exists && p.regular && !force && !is_stdout(o.name))
      throw usage_error{"output " + o.name + " exists; add --force to replace it"};
    if (o.format == file_format::mat && p.exists && !p.regular)
      throw usage_error{"output " + o.name + ": a MAT file must be a regular file (HDF5 seeks in it and reads it "
                        "back), not a device or a pipe; use .npy or .csv there"};
    if (o.format == file_format::wav && ::stat(o.name.c_str(), &sb) == 0 && (S_ISFIFO(sb.st_mode) || S_ISSOCK(sb.st_mode)))
      throw usage_error{"output " + o.name + ": a WAV file cannot be written into a pipe (its header is completed at "
                        "the end); use .npy, .csv or text there"};
    // Standard output opened for appending (>> file): every write lands at
    // the end, so the WAV header completed at the end of the run is
    // appended after the data, and HDF5 (reopening the file by its name)
    // wrote from the start over what was there.
    if ((o.format == file_format::wav || o.format == file_format::mat) && is_stdout(o.name)) {
      const int fl = ::fcntl(STDOUT_FILENO, F_GETFL);
      if (fl != -1 && (fl & O_APPEND))
        throw usage_error{"output " + o.name + ": a " + (o.format == file_format::wav ? "WAV" : "MAT") +
                          " file cannot be appended to (standard output opened with >>): its header is written "
                          "at its start when the run ends; use > or a file name"};
    }
    if (o.format == file_format::wav && !wav_supported())
      throw usage_error{"output " + o.name + ": this kestrune-gen was built without WAV (libsndfile)"};
    if (o.format == file_format::wav && !(rate == std::floor(rate) && rate <= 2147483647))
      throw usage_error{"output " + o.name + ": a WAV file needs a whole number of samples per second up to " +
                        "2147483647 (libsndfile's limit), not " + num(rate)};
    if (o.format == file_format::wav && o.quantities.size() > 1 && !wav_mixed)
      throw usage_error{"output " + o.name + ": a WAV file holds one quantity (its channels are axes, which a "
                        "multi-channel importer reads as drives); write each quantity to its own file "
                        "(--velocity, --displacement), or add --wav-mixed to put them in one"};
    if (o.format == file_format::wav)
      for (quantity q : o.quantities) {
        if (fo.wav_full_scale[q] > 0) continue;
        if (fo.wav_bits != 0)
          throw usage_error{"output " + o.name + ": " + std::to_string(fo.wav_bits) + "-bit WAV needs the " +
                            quantity_label(q, us) + "'s full scale: give --wav-scale (50g, or 10g/V with --wav-volts)"};
        bool any_scale = false;
        for (double v : fo.wav_full_scale) any_scale |= v > 0;
        if (any_scale)
          throw usage_error{"output " + o.name + ": --wav-scale gives no full scale for the " + quantity_label(q, us) +
                            ", which the file holds"};
        // Unscaled, WAV samples are the values as 32-bit floats: a larger value would be inf there.
        double most = q == q_accel ? bounds.accel : q == q_vel ? bounds.vel : bounds.disp;
        if (!(most < double(std::numeric_limits<float>::max())))
          throw usage_error{"output " + o.name + ": the " + quantity_label(q, us) + " may reach " + num(most) +
                            ", beyond a 32-bit float WAV's " + num(std::numeric_limits<float>::max()) +
                            "; use .npy, .mat or .csv"};
      }
    if (o.format == file_format::text && o.columns().size() != 1)
      throw usage_error{"output " + o.name + " is a text file, which holds one quantity; use .csv, .npy, .mat, .uff or .wav for several"};
    if (o.format == file_format::mat && fo.mat == mat_version::v5 && samples > mat5_max_samples())
      throw usage_error{"output " + o.name + ": " + std::to_string(samples) + " samples make variables over MAT 5's " +
                        "2 GiB (at most " + std::to_string(mat5_max_samples()) + " samples): use --mat-version 7.3"};
    // Record 7 gives the number of values in 10 digits.
    if (o.format == file_format::uff && samples > 9999999999ULL)
      throw usage_error{"output " + o.name + ": UFF 58 counts at most 9999999999 values a record, not " +
                        std::to_string(samples) + "; use .npy or .mat"};
    // Several records are written each in its place; a pipe only takes them in order.
    if (o.format == file_format::uff && o.columns().size() > 1 && ::stat(o.name.c_str(), &sb) == 0 &&
        (S_ISFIFO(sb.st_mode) || S_ISSOCK(sb.st_mode)))
      throw usage_error{"output " + o.name + ": a UFF file of several records cannot be written into a pipe; give "
                        "a file name, or one quantity and one axis"};
  }
}


// Shows the share written, on a terminal, once the run has lasted half a
// second; at most five times a second.
class progress_line {
 public:
  explicit progress_line(bool on) : on_(on), start_(clock::now()), last_(start_) {}
  void show(uint64_t done, uint64_t total, double rate) {
    if (!on_) return;
    auto now = clock::now();
    if (now - start_ < std::chrono::milliseconds(500) || now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    shown_ = true;
    std::fprintf(stderr, "\rkestrune-gen: %3d %% (%.1f of %.1f s)", int(100.0 * double(done) / double(total)),
                 double(done) / rate, double(total) / rate);
    std::fflush(stderr);
  }
  void clear() {
    if (shown_) std::fprintf(stderr, "\r%60s\r", "");
    shown_ = false;
  }

 private:
  using clock = std::chrono::steady_clock;
  bool on_, shown_ = false;
  clock::time_point start_, last_;
};

struct run_stats {
  double random_sq = 0, total_sq = 0;  // sums of squares of the acceleration
  double random_4 = 0, peak_random = 0;  // the random part's sum of fourth powers and its peak
  double peak_a = 0, peak_v = 0, min_d = 0, max_d = 0;
  uint64_t n = 0;
};

void accumulate(run_stats& st, const history_synth& syn, size_t n) {
  const double* a = syn.block(q_accel);
  const double* v = syn.block(q_vel);
  const double* d = syn.block(q_disp);
  const double* r = syn.random();
  double rs = 0, ts = 0, r4 = 0;
  if (st.n == 0) st.min_d = st.max_d = d[0];
  for (size_t j = 0; j < n; ++j) {
    rs += r[j] * r[j];
    r4 += r[j] * r[j] * r[j] * r[j];
    st.peak_random = std::max(st.peak_random, std::fabs(r[j]));
    ts += a[j] * a[j];
    st.peak_a = std::max(st.peak_a, std::fabs(a[j]));
    st.peak_v = std::max(st.peak_v, std::fabs(v[j]));
    st.min_d = std::min(st.min_d, d[j]);
    st.max_d = std::max(st.max_d, d[j]);
  }
  st.random_sq += rs;
  st.random_4 += r4;
  st.total_sq += ts;
  st.n += n;
}

const char* const help_text =
    "kestrune-gen PROFILE.toml [options]  or  kestrune-gen PSD_FILE SINE_FILE [options]\n"
    "\n"
    "Makes a Sine-on-Random history for a shaker controller or a simulation: a stationary\n"
    "Gaussian random part with the PSD of PSD_FILE (frequency in Hz and G^2/Hz pairs, joined\n"
    "by straight lines on log-log axes), plus the tones of SINE_FILE (frequency in Hz and peak\n"
    "in G pairs), with velocity and displacement integrated from it. Any duration, in bounded\n"
    "memory, with no step anywhere.\n"
    "\n"
    "The random part is an overlap-add of frames at 50 % overlap, each an inverse FFT of\n"
    "independent complex Gaussian lines (each line holds the exact power of the PSD over its\n"
    "width) times a smooth power-complementary window. Random numbers: xoshiro256** seeded\n"
    "through splitmix64 from --seed, Gaussians by Box-Muller in double precision; the same\n"
    "inputs and seed give the same bytes. The displacement is made first; velocity and\n"
    "acceleration are its exact derivatives, window included, so the acceleration integrates\n"
    "to the velocity and the displacement (to the trapezoid rule's own error), with nothing\n"
    "below the lowest breakpoint. Tones are exact sines with their exact integrals.\n"
    "\n"
    "Outputs: -o/--output FILE holds the quantities of --quantities (acceleration by default);\n"
    "--velocity and --displacement write a file each. Formats by --format or the extension:\n"
    "kestrune's two-column text (any other extension; one quantity per file), .csv (header\n"
    "line, time and each quantity), .npy (fields time, accel, vel, disp), .mat (MAT 5, or\n"
    "7.3 past 2 GiB a variable or with --mat-version: time, accel, vel, disp, fs, units),\n"
    ".uff/.unv (UFF dataset 58, binary 58b or --uff-ascii: a record per quantity, function\n"
    "type 1), .wav (one quantity, a channel per axis; --wav-scale for a drive's full scale,\n"
    "--wav-bits 16, 24 or 32 float; unscaled 32-bit float in the output units without it).\n"
    "--axes 3 makes independent X, Y, Z drives, X from --seed, Y and Z from seeds derived\n"
    "from it, as columns (accel_x, ...) or with --axis-files a file each. Example, all three\n"
    "quantities in one NumPy file:\n"
    "  kestrune-gen psd.txt sine.txt --duration 600 --rate 20000 -o drive.npy --quantities accel,vel,disp\n"
    "\n"
    "A test profile (TOML) holds the whole test: PSD, tones, level, drive and shaker; an option\n"
    "given here overrides it. --print-spec writes the PSD and sine files kestrune reads for it.\n"
    "\n"
    "Exit status: 0 on success, 1 when writing fails, 2 for a usage error or unusable input.\n";

// Writes the PSD and sine files that kestrune reads for the test into DIR/
// or PREFIX: DIR/psd.txt and DIR/sine.txt, or PREFIXpsd.txt and
// PREFIXsine.txt; both complete before either replaces an older file.
int print_spec(const test_setup& t, const std::string& where, bool force, bool quiet) {
  kestrune_files k = kestrune_files_of(t.spec);
  if (!k.refusal.empty()) throw usage_error{"--print-spec: " + k.refusal};
  file_place dir = locate_file(where);
  std::string base = dir.folder ? where + (where.back() == '/' ? "" : "/") : where;
  const std::string names[2] = {base + "psd.txt", base + "sine.txt"};
  const std::string* texts[2] = {&k.psd, &k.sine};
  for (const std::string& n : names) {
    file_place p = locate_file(n);
    for (const std::string& in : {t.profile, t.psd_file, t.sine_file})
      if (!in.empty() && same_place(p, locate_file(in))) throw usage_error{"--print-spec: " + n + " is an input file; choose another name"};
    if (p.folder) throw usage_error{"--print-spec: " + n + " is a folder"};
    if (!p.exists && p.path.empty()) throw usage_error{"--print-spec: " + n + ": its folder does not exist"};
    if (p.exists && p.regular && !force) throw usage_error{"--print-spec: " + n + " exists; add --force to replace it"};
  }
  staged_file out[2];
  for (int i = 0; i < 2; ++i) {
    if (!out[i].open(names[i])) {
      std::fprintf(stderr, "kestrune-gen: cannot create %s: %s\n", names[i].c_str(), out[i].error().c_str());
      return status_usage;
    }
    std::fputs(texts[i]->c_str(), out[i].stream());
  }
  for (bool rename : {false, true})
    for (int i = 0; i < 2; ++i)
      if (!(rename ? out[i].commit() : out[i].finish())) {
        std::fprintf(stderr, "kestrune-gen: cannot write %s: %s\n", names[i].c_str(), out[i].error().c_str());
        return status_failed;
      }
  // kestrune's histories are Gaussian: its files cannot carry the law.
  if (t.clip > 0 || t.kurtosis > 0)
    std::fprintf(stderr, "kestrune-gen: warning: --print-spec: kestrune's files hold no %s; kestrune makes Gaussian "
                         "histories\n",
                 t.clip > 0 ? "clip" : "kurtosis");
  if (!quiet) {
    std::printf("kestrune-gen: kestrune's files for %s\n  written: %s (%zu breakpoints, G^2/Hz)\n  written: %s (%zu tones, G peak)\n",
                t.source().c_str(), names[0].c_str(), t.spec.freq.size(), names[1].c_str(), t.spec.tone_freq.size());
    std::fputs(specification_table(t, "  ").c_str(), stdout);
    if (std::fflush(stdout) != 0) return status_failed;
  }
  return status_ok;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{help_text, "kestrune-gen"};
  std::vector<std::string> files;
  std::string out_name, vel_name, disp_name, format, units, quantities = "accel", print_dir;
  std::optional<double> duration, rate, ramp, level, clip, kurtosis;
  double resolution = 0;
  std::string seed_text;
  bool force = false, quiet = false;
  std::optional<int> axes;
  // The CPUs the process may use by default, 1 to 64.
  int threads = default_threads();
  bool axis_files = false, uff_ascii = false, wav_clip = false, wav_mixed = false;
  std::string mat_version_text, wav_scale;
  std::optional<double> wav_volts;
  int wav_bits = 32;
  app.add_option("PROFILE_OR_FILES", files,
                 "a test profile (.toml), or the PSD file (frequency in Hz and G^2/Hz pairs) and the sine "
                 "file (frequency in Hz and peak in G pairs)")
      ->required()->expected(1, 2)->type_name("");
  app.add_option("--duration", duration, "length of the history, s (required, unless the profile's [drive] gives it)")
      ->type_name("SECONDS")->check(above_zero);
  app.add_option("--rate", rate,
                 "sample rate, samples/s (required, unless the profile's [drive] gives it): at least twice "
                 "the top of the band and four times the highest tone")
      ->type_name("SAMPLES_PER_SEC")->check(above_zero);
  app.add_option("--seed", seed_text,
                 "seed of the random part, 0 to 18446744073709551615 (default 1); another seed gives an "
                 "independent random part (the tones stay as they are)")
      ->type_name("N")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            bool digits = !text.empty() && text.size() <= 20 &&
                          text.find_first_not_of("0123456789") == std::string::npos;
            errno = 0;
            if (!digits || (std::strtoull(text.c_str(), nullptr, 10), errno == ERANGE))
              return "not a whole number from 0 to 18446744073709551615: " + text;
            return "";
          },
          ""));
  app.add_option("-o,--output", out_name, "file for the quantities of --quantities; - for standard output")
      ->type_name("FILE");
  app.add_option("--quantities", quantities,
                 "what --output holds: accel, vel and/or disp, separated by commas (several need .csv, "
                 ".npy, .mat or .wav)")
      ->type_name("LIST")->capture_default_str();
  app.add_option("--velocity", vel_name, "file for the velocity alone")->type_name("FILE");
  app.add_option("--displacement", disp_name, "file for the displacement alone")->type_name("FILE");
  app.add_option("--format", format,
                 "text, csv, npy, mat or wav, for every output (default: by each file's extension, "
                 "text for any other)")
      ->type_name("FORMAT");
  app.add_option("--ramp", ramp,
                 "fade-in and fade-out of this length, s, of the displacement, with velocity and "
                 "acceleration derived from it, so that the history starts and ends at rest (default: "
                 "the profile's [drive] ramp, else 0)")
      ->type_name("SECONDS")->check(zero_or_more);
  app.add_option("--units", units,
                 "g: G, inch/sec, inch (1 G = 386 inch/sec^2, as kestrune); si: m/s^2, m/s, m "
                 "(1 G = 9.80665 m/s^2, velocity and displacement integrated from that). Default: the "
                 "profile's units, else g")
      ->type_name("g|si");
  add_level_option(app, level);
  add_amplitude_options(app, clip, kurtosis);
  app.add_option("--resolution", resolution,
                 "line spacing of the frames, Hz (at most; frames are powers of two up to 2^24 "
                 "samples). Default: an eighth of the narrowest breakpoint interval and a 32nd of the "
                 "lowest breakpoint, frames from 2^15 up to 2^20 samples. Coarser than the specification needs is "
                 "taken with a warning of what it costs")
      ->type_name("HZ")->check(above_zero);
  app.add_option("--print-spec", print_dir,
                 "write the PSD and sine files that kestrune reads for this test, DIR/psd.txt and "
                 "DIR/sine.txt (or PREFIXpsd.txt and PREFIXsine.txt), and no history")
      ->type_name("DIR|PREFIX");
  app.add_option("--axes", axes,
                 "independent drives for the axes X, Y, Z (1 to 3; default: the profile's [drive] axes, else "
                 "1): X from --seed, Y and Z from seeds derived from it (the summary gives each), as "
                 "columns of each file (accel_x, accel_y, ...) or, with --axis-files, a file each")
      ->type_name("N")->check(CLI::Range(1, max_axes));
  app.add_flag("--axis-files", axis_files,
               "with several axes, a file for each axis, named with _x, _y, _z before the extension (text "
               "files always are)");
  app.add_option("--mat-version", mat_version_text,
                 "5 or 7.3 for .mat files (default: MAT 5, which SciPy and every MATLAB read, unless a "
                 "variable would pass its 2 GiB; MAT 7.3 beyond)")
      ->type_name("5|7.3");
  app.add_flag("--uff-ascii", uff_ascii, "write .uff files as ASCII dataset 58 (default: binary 58b)");
  app.add_option("--wav-scale", wav_scale,
                 "full scale of each quantity in WAV files, separated by commas: the value at full scale "
                 "(50g, 2in/s, 0.5in) or per volt with --wav-volts (10g/V); a sample beyond full scale is "
                 "an error. Default: 32-bit float WAV in the output units, unscaled")
      ->type_name("LIST");
  app.add_option("--wav-volts", wav_volts, "the volts at full scale of the WAV's player, for --wav-scale per volt")
      ->type_name("VOLTS")->check(above_zero);
  app.add_option("--wav-bits", wav_bits, "WAV samples: 16 or 24 (integer, needs --wav-scale) or 32 (float)")
      ->type_name("16|24|32")->check(CLI::IsMember({16, 24, 32}))->capture_default_str();
  app.add_flag("--wav-clip", wav_clip, "clip WAV samples beyond full scale to it, with a warning, instead of failing");
  app.add_flag("--wav-mixed", wav_mixed,
               "let one WAV file hold several quantities as channels (by default a WAV file holds one "
               "quantity, its channels the axes)");
  app.add_option("--threads", threads,
                 "threads the run uses (default: the CPUs it may run on, at most 64): beside the one that makes "
                 "the history, N - 1 make its Gaussian frames ahead (shared among the axes) and N - 1 turn its "
                 "blocks into text, CSV or NPY bytes, written in order. Any count writes the same bytes; 1 does "
                 "everything on one thread")
      ->type_name("N")->check(CLI::Range(1, 64))->capture_default_str();
  app.add_flag("--force", force, "replace output files that exist");
  app.add_flag("--quiet", quiet, "print no summary (nor the specification's table) and no progress");
  app.set_version_flag("--version", "kestrune-gen " KESTRUNE_VERSION);

  // "--seed=" with nothing after the "=": CLI11 would take the next word
  // ("--seed= -o x" made "-o" the seed).
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") break;
    if (a.size() > 3 && a.compare(0, 2, "--") == 0 && a.back() == '=' && a.find('=') == a.size() - 1) {
      std::fprintf(stderr, "kestrune-gen: %s: no value after the \"=\"\n", shown(a).c_str());
      return status_usage;
    }
  }
  if (std::optional<int> status = parse_command_line(app, argc, argv, status_usage)) return *status;
  remove_staged_files_on_signal();

  gen_setup setup;
  test_setup test;
  std::vector<output_request> outs;
  unit_system us = unit_system::g;
  format_options fo;
  std::vector<uint64_t> seeds;
  try {
    // Step 1: the options that need no file.
    test_command_line cl;
    if (files.size() == 1) {
      if (!is_profile_name(files[0]))
        throw usage_error{files[0] + " is not a test profile (.toml); give a profile, or the PSD file and the sine file"};
      cl.profile = files[0];
    } else {
      if (is_profile_name(files[0]))
        throw usage_error{files[0] + " is a test profile: it holds the whole test, so give no PSD or sine file with it"};
      cl.psd = files[0];
      cl.sine = files[1];
    }
    if (app.count("--units")) {
      if (units == "g" || units == "G") cl.units = test_units::g;
      else if (units == "si" || units == "SI") cl.units = test_units::si;
      else throw usage_error{"--units: \"" + units + "\" is neither g nor si"};
    }
    cl.level_db = level;
    cl.rate = rate;
    cl.duration = duration;
    cl.ramp = ramp;
    cl.clip = clip;
    cl.kurtosis = kurtosis;
    if (!seed_text.empty()) cl.seed = std::strtoull(seed_text.c_str(), nullptr, 10);
    cl.axes = axes;
    std::optional<file_format> forced;
    if (!format.empty() && !(forced = format_named(format)))
      throw usage_error{"--format: \"" + format + "\" is not text, csv, npy, mat, wav or uff"};
    // "-" is standard output, as for most programs.
    auto request = [&](const std::string& given, std::vector<quantity> q) {
      const std::string name = given == "-" ? "/dev/stdout" : given;
      outs.push_back({name, forced ? *forced : format_of_file(name), std::move(q), force});
    };
    if (app.count("--output")) request(out_name, parse_quantities(quantities));
    else if (app.count("--quantities")) throw usage_error{"--quantities needs --output"};
    if (app.count("--velocity")) request(vel_name, {q_vel});
    if (app.count("--displacement")) request(disp_name, {q_disp});
    if (app.count("--print-spec")) {
      if (!outs.empty()) throw usage_error{"--print-spec writes the specification's files and no history: give no --output, --velocity or --displacement with it"};
      if (print_dir.empty()) throw usage_error{"--print-spec: the folder or prefix is empty"};
      try {
        test = resolve_test(cl);
      } catch (const setup_error& e) {
        throw usage_error{e.message};
      }
      return print_spec(test, print_dir, force, quiet);
    }
    if (outs.empty()) throw usage_error{"nothing to write: give --output, --velocity or --displacement"};

    try {
      test = resolve_test(cl);
    } catch (const setup_error& e) {
      throw usage_error{e.message};
    }
    auto required = [&](const char* key) {
      return "--" + std::string(key) + " is required" +
             (test.profile.empty() ? "" : " (or [drive] " + std::string(key) + " in the profile)");
    };
    if (!test.duration) throw usage_error{required("duration")};
    if (!test.rate) throw usage_error{required("rate")};
    us = test.units == test_units::si ? unit_system::si : unit_system::g;

    // The axes: each output holds every axis as columns, or is one file an axis.
    seeds = axis_seeds(test.seed, test.axes);
    if (test.axes > 1) {
      std::vector<output_request> split;
      for (const output_request& o : outs) {
        if (axis_files || o.format == file_format::text) {
          if (is_stdout(o.name) || o.name == "/dev/stdout")
            throw usage_error{"output " + o.name + ": standard output cannot be split into a file per axis; give a "
                              "file name, or a format that holds the axes as columns"};
          for (int a = 0; a < test.axes; ++a) {
            output_request r = o;
            r.name = axis_file_name(o.name, a);
            r.axes = {a};
            split.push_back(r);
          }
        } else {
          output_request r = o;
          r.axes.clear();
          for (int a = 0; a < test.axes; ++a) r.axes.push_back(a);
          r.suffixed = true;
          split.push_back(r);
        }
      }
      outs = split;
    } else if (axis_files) {
      throw usage_error{"--axis-files is for several axes (--axes 2 or 3, or the profile's [drive] axes)"};
    }
    for (int a = 0; a < test.axes; ++a) fo.axis_seed[a] = seeds[size_t(a)];

    // The formats' own options, each only with a file it applies to.
    auto any_output = [&](file_format f) {
      return std::any_of(outs.begin(), outs.end(), [f](const output_request& o) { return o.format == f; });
    };
    if (app.count("--mat-version")) {
      if (mat_version_text == "5") fo.mat = mat_version::v5;
      else if (mat_version_text == "7.3") fo.mat = mat_version::v73;
      else throw usage_error{"--mat-version: \"" + mat_version_text + "\" is neither 5 nor 7.3"};
      if (!any_output(file_format::mat)) throw usage_error{"--mat-version is for .mat outputs, and none is asked"};
    }
    if (uff_ascii && !any_output(file_format::uff)) throw usage_error{"--uff-ascii is for .uff outputs, and none is asked"};
    fo.uff_ascii = uff_ascii;
    const bool wav_options = app.count("--wav-scale") || app.count("--wav-volts") || app.count("--wav-bits") ||
                             wav_clip || wav_mixed;
    if (wav_options && !any_output(file_format::wav))
      throw usage_error{"the --wav- options are for .wav outputs, and none is asked"};
    fo.wav_bits = wav_bits == 32 ? 0 : wav_bits;
    fo.wav_clip = wav_clip;
    if (app.count("--wav-scale")) parse_wav_scale(wav_scale, wav_volts, us, fo.wav_full_scale);
    else if (wav_volts) throw usage_error{"--wav-volts is for a --wav-scale given per volt (10g/V)"};
    if (wav_clip && !app.count("--wav-scale")) throw usage_error{"--wav-clip needs --wav-scale: unscaled WAV has no full scale"};
    for (int q = 0; q < n_quantities; ++q) {
      if (!(fo.wav_full_scale[q] > 0)) continue;
      bool held = std::any_of(outs.begin(), outs.end(), [q](const output_request& o) {
        return o.format == file_format::wav &&
               std::find(o.quantities.begin(), o.quantities.end(), quantity(q)) != o.quantities.end();
      });
      if (!held)
        throw usage_error{"--wav-scale gives the " + quantity_label(quantity(q), us) + "'s full scale, but no WAV "
                          "output holds it"};
    }
    const double rate = *test.rate, duration = *test.duration, ramp = test.ramp;
    const std::string psd_name = test.profile.empty() ? test.psd_file : test.profile;
    const std::string sine_name = test.profile.empty() ? test.sine_file : test.profile;
    // Where a value came from, for the messages: the option, or the profile's key.
    const std::string psd_source = test.profile.empty() ? "PSD file " + test.psd_file
                                                        : "profile " + test.profile + ": [random] breakpoints";
    const std::string tone_source = test.profile.empty() ? "sine file " + test.sine_file
                                                         : "profile " + test.profile + ": [[tone]]";
    auto drive_key = [&](const char* key, bool on_command_line) {
      return on_command_line || test.profile.empty() ? "--" + std::string(key)
                                                     : "profile " + test.profile + ": [drive] " + key;
    };
    const std::string rate_key = drive_key("rate", bool(cl.rate)), duration_key = drive_key("duration", bool(cl.duration)),
                      ramp_key = drive_key("ramp", bool(cl.ramp));

    // Step 2: the specification, and what it asks of the rate and frame.
    setup.spec = test.spec;
    const specification& spec = setup.spec;
    // What cannot be a drive (beside one file as both, which the loader
    // refuses): a random part without power, a tone far below the band.
    if (!(spec.grms > 0))
      throw usage_error{psd_source + ": the PSD has no power (its band, " + num(spec.band_low()) + " to " +
                        num(spec.band_high()) + " Hz, has no width): the random part would be all zero"};
    for (double f : spec.tone_freq)
      if (f < spec.band_low() / lowest_tone_factor)
        throw usage_error{tone_source + ": the tone at " + num(f) + " Hz is below a tenth of the band's " +
                          "lowest breakpoint (" + num(spec.band_low()) + " Hz): its displacement per G would be more " +
                          "than 100 times that of a tone at the band's edge"};
    for (const swept_tone& t : spec.swept)
      if (t.path.low() < spec.band_low() / lowest_tone_factor)
        throw usage_error{tone_source + ": the swept tone reaches " + num(t.path.low()) + " Hz, below a tenth of " +
                          "the band's lowest breakpoint (" + num(spec.band_low()) + " Hz): its displacement per G " +
                          "would be more than 100 times that of a tone at the band's edge"};
    for (const narrow_band& b : spec.narrow)
      if (b.path.low() - b.width / 2 < spec.band_low() / lowest_tone_factor)
        throw usage_error{"profile " + test.profile + ": [[narrowband]]: the band reaches " +
                          num(b.path.low() - b.width / 2) + " Hz, below a tenth of the band's lowest breakpoint (" +
                          num(spec.band_low()) + " Hz)"};
    double top_sweep = 0;
    for (const swept_tone& t : spec.swept) top_sweep = std::max(top_sweep, t.path.high());
    if (rate < 4 * top_sweep)
      throw usage_error{rate_key + " " + num(rate) + " is below four times the highest swept tone's top (" +
                        num(top_sweep) + " Hz): use at least " + num(4 * top_sweep)};
    double top_band = 0;
    for (const narrow_band& b : spec.narrow) top_band = std::max(top_band, b.path.high() + b.width / 2);
    if (rate < 2.5 * top_band)
      throw usage_error{rate_key + " " + num(rate) + " is below 2.5 times the top of the highest narrow band (" +
                        num(top_band) + " Hz): use at least " + num(2.5 * top_band)};
    if (rate < 2 * spec.band_high())
      throw usage_error{rate_key + " " + num(rate) + " is below twice the top of the band (" + num(spec.band_high()) +
                        " Hz): use at least " + num(2 * spec.band_high())};
    if (rate < 4 * spec.highest_tone())
      throw usage_error{rate_key + " " + num(rate) + " is below four times the highest tone (" + num(spec.highest_tone()) +
                        " Hz): use at least " + num(4 * spec.highest_tone())};
    setup.rate = rate;
    setup.samples = samples_in(duration, rate);
    if (setup.samples == 0)
      throw usage_error{duration_key + " " + num(duration) + " s at " + num(rate) + " samples/s gives no sample"};
    if (setup.samples > max_samples)
      throw usage_error{duration_key + " " + num(duration) + " s at " + num(rate) + " samples/s is more than 2^52 samples"};
    // A ramp, however short, is at least the one sample that brings each end to rest.
    setup.ramp = ramp > 0 ? std::max<uint64_t>(1, samples_in(ramp, rate)) : 0;
    if (setup.ramp > setup.samples / 2)
      throw usage_error{ramp_key + " " + num(ramp) + " s is more than half the history (" + num(duration) + " s)"};
    setup.seed = test.seed;
    setup.clip = test.clip;
    setup.kurtosis = test.kurtosis;
    const double needed = needed_resolution(spec);
    if (resolution > 0) {
      setup.frame = frame_for(rate, resolution, max_frame);
      if (setup.frame == 0)
        throw usage_error{"--resolution " + num(resolution) + " Hz at " + num(rate) +
                          " samples/s needs a frame longer than 2^24 samples"};
      // Coarser than needed: taken, with a warning of what it costs.
      if (rate / double(setup.frame) > needed)
        warn_coarse_lines("--resolution " + num(resolution) + " Hz gives", spec, rate, setup.frame, needed);
      // Short frames: see min_default_frame.
      if (setup.frame < min_default_frame)
        std::fprintf(stderr,
                     "kestrune-gen: warning: --resolution %s Hz gives frames of %zu samples, under the 32768 "
                     "of the default: each sampled frame's acceleration sums to zero only up to a residual, so "
                     "a trapezoid integral of the acceleration drifts from frame to frame and a displacement "
                     "integrated from it wanders (the velocity and displacement written stay its integrals)\n",
                     num(resolution).c_str(), setup.frame);
    } else {
      setup.frame = default_frame(rate, spec);
      if (setup.frame == 0) {
        setup.frame = max_default_frame;
        warn_coarse_lines("default frames stop at 2^20 samples (--resolution takes them up to 2^24):", spec, rate,
                          setup.frame, needed);
      }
    }
    if (!(cost_of_frame(spec, rate, setup.frame).lost_share < 1))
      throw usage_error{"no line of the frame holds any of the PSD's power (lines every " +
                        num(rate / double(setup.frame)) + " Hz, the band " + num(spec.band_low()) + " to " +
                        num(spec.band_high()) + " Hz): give a finer --resolution"};
    setup.accel_scale = us == unit_system::g ? 1 : g_si;
    setup.integ_scale = us == unit_system::g ? g_inch : g_si;
    history_bounds b = bound_history(setup);
    for (double v : {b.accel, b.vel, b.disp})
      if (!(v < largest_value))
        throw usage_error{"the history's values would be too large to write (a tone or PSD value far too high, "
                          "or a tone frequency far too low)"};

    // Step 3: the files.
    check_outputs(outs, psd_name, sine_name, rate, setup.samples, b, us, force, fo, wav_mixed);
  } catch (const usage_error& e) {
    std::fprintf(stderr, "kestrune-gen: %s\n", shown(e.what).c_str());
    return status_usage;
  }

  // Temporary files an ended run (SIGKILL, a power cut) left beside an
  // output: named, not removed, since only the user knows they are stale.
  for (const output_request& o : outs)
    for (const leftover_file& l : leftover_temporaries(o.name))
      std::fprintf(stderr,
                   "kestrune-gen: warning: %s: a temporary file of an earlier run that did not end is beside it: %s "
                   "(%llu bytes); remove it if no run is writing it\n",
                   shown(o.name).c_str(), shown(l.name).c_str(), l.size);

  bool summary_to_stderr = false;
  for (const output_request& o : outs) summary_to_stderr |= is_stdout(o.name);
  FILE* summary = summary_to_stderr ? stderr : stdout;

  try {
    std::vector<std::unique_ptr<history_writer>> writers;
    for (const output_request& o : outs) {
      writers.push_back(make_writer(o, us, setup.rate, setup.samples, fo));
      if (!writers.back()->open()) {
        const history_writer& w = *writers.back();
        std::fprintf(stderr, "kestrune-gen: cannot %s %s: %s\n", w.write_error() ? "write" : "create",
                     shown(o.name).c_str(), w.error().c_str());
        for (auto& x : writers) x->discard();
        end_failed(w.write_error() ? status_failed : status_usage);
      }
    }
    // One history an axis, each from its own seed, made in step (the same
    // frame, so the same blocks).
    const int n_axes = test.axes;
    std::vector<std::unique_ptr<history_synth>> syn;
    // The threads - 1 frame helpers shared among the axes (an axis with none
    // makes its frames itself): the run's threads follow --threads, not
    // --threads times the axes.
    for (int a = 0; a < n_axes; ++a) {
      gen_setup s = setup;
      s.seed = seeds[size_t(a)];
      syn.push_back(std::make_unique<history_synth>(s));
      const int helpers = (threads - 1) / n_axes + (a < (threads - 1) % n_axes ? 1 : 0);
      if (helpers > 0) syn.back()->use_helpers(helpers);
    }
    std::vector<run_stats> stats(static_cast<size_t>(n_axes));
    progress_line progress(!quiet && ::isatty(STDERR_FILENO));
    const double* cols[max_axes * n_quantities] = {};
    for (int a = 0; a < n_axes; ++a)
      for (int q = 0; q < n_quantities; ++q) cols[a * n_quantities + q] = syn[size_t(a)]->block(quantity(q));
    // With more than one thread, the text, CSV and NPY files are formatted
    // and written by the pipeline's threads; the others here, in turn.
    std::vector<history_writer*> pooled, direct;
    for (auto& w : writers) (threads > 1 && w->formats_blocks() ? pooled : direct).push_back(w.get());
    std::unique_ptr<block_pipeline> pipeline;
    if (!pooled.empty()) pipeline = std::make_unique<block_pipeline>(pooled, threads - 1, size_t(n_axes * n_quantities));
    auto write_failed = [&](history_writer* w) {
      if (pipeline) pipeline->finish();  // its threads stopped before any file is removed
      progress.clear();
      std::fprintf(stderr, "kestrune-gen: %s %s: %s\n", w->refused() ? "cannot put the history into" : "cannot write",
                   shown(w->request().name).c_str(), w->error().c_str());
      for (auto& x : writers) x->discard();
      end_failed(w->refused() ? status_usage : status_failed);
    };
    for (size_t n; (n = syn[0]->next()) > 0;) {
      for (int a = 1; a < n_axes; ++a) syn[size_t(a)]->next();  // the same length: one frame, one history length
      for (int a = 0; a < n_axes; ++a) accumulate(stats[size_t(a)], *syn[size_t(a)], n);
      if (pipeline && !pipeline->submit(syn[0]->block_start(), n, cols)) write_failed(pipeline->failed());
      for (history_writer* w : direct)
        if (!w->write(syn[0]->block_start(), n, cols)) write_failed(w);
      progress.show(stats[0].n, setup.samples, setup.rate);
    }
    if (pipeline && !pipeline->finish()) write_failed(pipeline->failed());
    progress.clear();
    // Every file complete on the disk before any takes its final name: a
    // failure leaves every final name as it was.
    for (bool rename : {false, true}) {
      for (auto& w : writers) {
        if (!(rename ? w->commit() : w->finish())) {
          std::fprintf(stderr, "kestrune-gen: cannot write %s: %s\n", shown(w->request().name).c_str(),
                       w->error().c_str());
          for (auto& x : writers) x->discard();
          end_failed(status_failed);
        }
      }
    }

    for (auto& w : writers)
      if (std::string warn = w->warning(); !warn.empty())
        std::fprintf(stderr, "kestrune-gen: warning: %s: %s\n", shown(w->request().name).c_str(), warn.c_str());

    if (!quiet) {
      const specification& spec = setup.spec;
      const char* ua = us == unit_system::g ? "G" : "m/s^2";
      const char* uv = us == unit_system::g ? "inch/sec" : "m/s";
      const char* ud = us == unit_system::g ? "inch" : "m";
      double scale = setup.accel_scale;
      double narrow_power = 0;
      for (const narrow_band& b : spec.narrow) narrow_power += b.psd * b.width;
      double spec_random = std::sqrt(spec.grms * spec.grms + narrow_power) * scale,
             spec_total_sq = spec.grms * spec.grms + narrow_power;
      for (double a : spec.tone_amp) spec_total_sq += a * a / 2;
      for (const swept_tone& t : spec.swept) spec_total_sq += t.mean_power();
      double spec_total = std::sqrt(spec_total_sq) * scale;
      const run_stats& st0 = stats[0];
      std::string axes_text;
      if (n_axes > 1) {
        axes_text = ", axes ";
        for (int a = 0; a < n_axes; ++a) axes_text += std::string(a ? ", " : "") + axis_name(a);
      }
      std::fprintf(summary, "kestrune-gen: %llu samples, %.10g s at %.10g samples/s, seed %llu%s\n",
                   (unsigned long long)st0.n, double(st0.n) / setup.rate, setup.rate, (unsigned long long)setup.seed,
                   axes_text.c_str());
      for (const output_request& o : outs) {
        std::string q;
        for (column c : o.columns()) q += std::string(q.empty() ? "" : ", ") + column_field(o, c);
        std::string form = format_name(o.format);
        if (o.format == file_format::mat) form += mat_version_for(fo.mat, setup.samples) == mat_version::v5 ? " 5" : " 7.3";
        if (o.format == file_format::uff) form += fo.uff_ascii ? " 58 ASCII" : " 58b";
        if (o.format == file_format::wav)
          form += fo.wav_bits ? " " + std::to_string(fo.wav_bits) + "-bit" : fo.wav_full_scale[o.quantities[0]] > 0 ? " float" : " float, unscaled";
        std::fprintf(summary, "  written: %s (%s: %s)\n", shown(o.name).c_str(), form.c_str(), q.c_str());
      }
      for (int q = 0; q < n_quantities; ++q)
        if (fo.wav_full_scale[q] > 0)
          std::fprintf(summary, "  WAV full scale: %.6g %s (%s)\n", fo.wav_full_scale[q], quantity_unit(quantity(q), us),
                       quantity_field(quantity(q)));
      std::fprintf(summary, "  frame: %zu samples, lines every %.6g Hz, 50 %% overlap, smooth power-complementary window\n", setup.frame,
                   setup.rate / double(setup.frame));
      if (setup.ramp > 0)
        std::fprintf(summary, "  ramp: %.6g s at each end\n", double(setup.ramp) / setup.rate);
      // "(specified 6.05818, +0.52 %)"; no share of a specified 0.
      auto versus = [](double got, double specified) {
        char buf[80];
        if (specified > 0) std::snprintf(buf, sizeof buf, "(specified %.6g, %+.2f %%)", specified, 100 * (got / specified - 1));
        else std::snprintf(buf, sizeof buf, "(specified %.6g)", specified);
        return std::string(buf);
      };
      for (int a = 0; a < n_axes; ++a) {
        const run_stats& st = stats[size_t(a)];
        const char* in = n_axes > 1 ? "    " : "  ";
        if (n_axes > 1)
          std::fprintf(summary, "  axis %s, seed %llu:\n", axis_name(a), (unsigned long long)seeds[size_t(a)]);
        double rms_random = std::sqrt(st.random_sq / double(st.n)), rms_total = std::sqrt(st.total_sq / double(st.n));
        std::fprintf(summary, "%srms of the random part: %.6g %s %s\n", in, rms_random, ua, versus(rms_random, spec_random).c_str());
        std::fprintf(summary, "%srms of the whole:       %.6g %s %s\n", in, rms_total, ua, versus(rms_total, spec_total).c_str());
        // The amplitude law asked for and reached, on the random part: its
        // crest factor (peak over rms) and kurtosis.
        const double crest = rms_random > 0 ? st.peak_random / rms_random : 0;
        const double kurt = st.random_sq > 0 ? st.random_4 * double(st.n) / (st.random_sq * st.random_sq) : 0;
        if (setup.clip > 0) {
          std::fprintf(summary, "%sclip: asked +-%.6g sigma (%.6g %s); reached a crest factor of %.4f (peak %.6g %s over "
                                "the rms), kurtosis %.4f\n",
                       in, setup.clip, setup.clip * spec_random, ua, crest, st.peak_random, ua, kurt);
          if (syn[size_t(a)]->shaping().missed > 0)
            std::fprintf(summary, "%sclip: %llu of %llu frames kept the spectrum but not the limit (worst %.4f sigma)\n",
                         in, (unsigned long long)syn[size_t(a)]->shaping().missed, (unsigned long long)syn[size_t(a)]->shaping().frames,
                         syn[size_t(a)]->shaping().worst);
        } else if (setup.kurtosis > 0) {
          std::fprintf(summary, "%skurtosis: asked %.6g; reached %.4f (crest factor %.4f)\n", in, setup.kurtosis, kurt, crest);
        }
        std::fprintf(summary, "%speak acceleration: %.6g %s\n", in, st.peak_a, ua);
        std::fprintf(summary, "%speak velocity: %.6g %s\n", in, st.peak_v, uv);
        std::fprintf(summary, "%speak-to-peak displacement: %.6g %s\n", in, st.max_d - st.min_d, ud);
        for (size_t i = 0; i < spec.swept.size(); ++i) {
          const swept_tone& t = spec.swept[i];
          const sweep_reached& r = syn[size_t(a)]->swept_reached()[i];
          std::fprintf(summary,
                       "%sswept tone %zu: asked %s peak, %s; reached %.6g to %.6g Hz, amplitude %.6g to %.6g %s "
                       "(the chirp's own terms, before any ramp)\n",
                       in, i + 1, t.amplitude_text(scale, ua).c_str(), t.path.text().c_str(), r.f_min, r.f_max, r.env_min, r.env_max, ua);
        }
        for (size_t i = 0; i < spec.narrow.size(); ++i) {
          const narrow_band& b = spec.narrow[i];
          const double asked = b.psd * b.width * scale * scale, got = syn[size_t(a)]->narrow()[i].mean_square();
          std::fprintf(summary,
                       "%snarrow band %zu: asked %.6g Hz wide at %.6g %s^2/Hz (%.6g %s rms), %s; reached %.6g %s rms "
                       "(%+.2f %%)\n",
                       in, i + 1, b.width, b.psd * scale * scale, ua, std::sqrt(asked), ua, b.path.text().c_str(),
                       std::sqrt(got), ua, 100 * (std::sqrt(got / asked) - 1));
        }
      }
      std::fputs(specification_table(test, "  ").c_str(), summary);
      errno = 0;
      if (std::fflush(summary) != 0 || std::ferror(summary)) {
        std::fprintf(stderr, "kestrune-gen: cannot write the summary: %s\n", errno ? std::strerror(errno) : "write error");
        end_failed(status_failed);
      }
    }
    return status_ok;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "kestrune-gen: out of memory\n");
    end_failed(status_failed);
  }
}
