// The verdict: a history checked against its specification, check by
// check, each with its default limit, its measured value and its outcome.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/spec_loader.h"
#include "common/tolerance.h"
#include "verify/history.h"
#include "verify/motion_bands.h"
#include "verify/shaker_history.h"
#include "verify/welch.h"

struct verify_options {
  double sine_tolerance = 10;   // percent of the specified peak
  tolerance_band tolerance;     // dB half-width of the PSD band, by frequency
  double lines_within = 90;     // percent of compared lines required inside the band
  double abort_db = 6;          // dB: a line beyond fails unless the chi-square makes that many likely
  // Abort limits that change with frequency or differ above and below;
  // when empty, +-abort_db everywhere. abort_db is then their widest.
  std::optional<tolerance_band> abort_band;
  tolerance_band abort_limits() const { return abort_band ? *abort_band : tolerance_band::flat(abort_db); }
  double rms_tolerance = 10;    // percent, random part and whole history
  double mean_limit = 1;        // percent of the specified overall rms
  double outside_db = -20;      // dB against the specified random power: below and above the band
  double false_alarm = 1e-3;    // chance that a right Gaussian history does not pass, all checks together
  double gauss_sigmas = 0;      // standard errors allowed on the distribution's statistics; 0: from the budget
  double integration_db = 1;    // dB: velocity and displacement against the acceleration
  double drift_limit = 10;      // percent of the quantity's rms
  double resolution = 0;        // Hz; 0 picks the default frame (see plan_resolution)
  // The random part's declared amplitude law (--clip, --kurtosis, or the
  // profile's [random] keys): clipped at +-clip sigma, or of this kurtosis;
  // 0: Gaussian.
  double clip = 0, kurtosis = 0;
  unit_system units = unit_system::kestrune;
  // Shaker limits; 0 when not given.
  double max_stroke = 0;    // peak-to-peak displacement, displacement unit
  double max_velocity = 0;  // velocity unit
  double max_accel = 0;     // G
  double max_force = 0;     // lbf (kestrune units) or N (SI): the peak of the whole
  double sine_force = 0;    // rating for the tones' peak force, lbf or N
  double random_force = 0;  // rating for the random part's rms force, lbf or N
  double moving_mass = 0;   // lb or kg
  // Threads for the work that splits (the Welch frames, the quantities'
  // prediction errors); the results are the same for any count.
  int threads = 1;
  // The acceleration integrated for the shaker's stroke and velocity (when
  // no file gives them) even without a shaker limit, for a record that
  // shows them (the JSON record); false leaves that work out when no
  // limit is given, as nothing then judges or prints it.
  bool integrate_unlimited = true;
};

// Lines this close to a tone (in lines) are left out of the PSD comparison.
constexpr int tone_guard_lines = 3;

enum class outcome { pass, fail, uncertain };
const char* outcome_text(outcome o);  // "pass", "FAIL", "UNCERTAIN"
const char* outcome_json(outcome o);  // "pass", "fail", "uncertain"

// What the record can resolve, decided from the specification, the
// options, the record's length and its rate alone (never from the data).
struct resolution_plan {
  double needed_df = 0;   // Hz: the coarsest line spacing the specification allows
  long frame = 0;         // samples of the analysis frame used
  double df = 0;          // Hz, its line spacing
  long averages = 0;      // frames averaged
  double dof = 0;         // degrees of freedom of one line
  bool asked = false;     // the spacing came from --resolution
  bool resolved = true;   // the record resolves the PSD's tolerance
  bool judged = true;     // the lines have the spacing needed (else the frame is a stand-in for the other checks)
  std::string reason;     // why not, when not
  double shortest = 0;    // s: the shortest record that would resolve it; 0 when none would
};

// One check's verdict and its share of the false-alarm budget.
struct check_verdict {
  const char* key = "";
  const char* title = "";
  bool active = false;
  double alpha = 0;  // its share of the budget (0: fixed limits, no statistics)
  outcome result = outcome::pass;
  std::vector<std::string> reasons;  // one per failed or uncertain test
};

struct tone_check {
  double freq = 0;        // Hz
  double specified = 0;   // G peak
  double measured = 0;    // G peak; 0 when not measurable
  double error = 0;       // percent: (measured - specified) / specified
  double sd = 0;          // percent of the specified peak: the amplitude's standard error
  double level = 0;       // G^2/Hz, the random part's measured PSD beside the tone (shown, not used)
  double spec_level = 0;  // G^2/Hz, the specified PSD at the tone through the whole record's fit window: sets the standard error
  double limit = 0;       // percent: the error beyond which the tone fails (tolerance plus margin)
  bool resolved = false;  // the standard error lies below the tolerance
  bool measurable = false;  // below the history's Nyquist frequency
  // The tone in blocks of the record: each block's amplitude, and the
  // error beyond which a block fails.
  std::vector<double> block_amp;  // G peak
  double block_sd = 0;            // percent, one block's standard error (the largest)
  double block_limit = 0;         // percent
  double worst_block = 0;         // percent, the block error farthest out
  bool block_resolved = true;     // the blocks resolve the tolerance (else two, judged all the same)
  outcome block_result = outcome::pass;
  outcome result = outcome::fail;
};

// Fractional-octave bands of the random part: the mean of the ratios
// P/E of their lines.
struct band_level {
  double lo = 0, hi = 0;  // Hz
  int per_octave = 1;     // 1 for an octave, 3 for a third (0: the whole band, narrower than an octave)
  int lines = 0;
  double dof = 0;         // of the mean
  double ratio = 0;       // mean of P/E
  double low = 0, high = 0;  // fail below / above these ratios (tolerance and margin)
  double tol_lo = 0, tol_hi = 0;  // dB, the tolerance
  bool resolved = true;   // the margins are at most the tolerance
  outcome result = outcome::pass;
};

struct band_check {
  double lo = 0, hi = 0;  // Hz, the specification's band
  double top = 0;         // Hz, the highest frequency compared: hi or the Nyquist frequency
  int compared = 0;       // lines compared
  int near_tones = 0;     // lines in the band left out near tones
  int within = 0;         // compared lines within the tolerance band
  double share = 0;       // percent within
  double expected = 0;    // percent within expected for a Gaussian history that meets the PSD exactly
  double worst_db = 0;    // largest deviation from the specification, signed dB
  double worst_freq = 0;  // Hz, where it is
  double outside_lo = 0, outside_hi = 0;  // Hz, lowest and highest line outside; 0 when none
  long lines_allowed = 0;    // lines outside the tolerance band allowed by lines_within
  int above = 0, below = 0;  // lines above and below the tolerance band
  long above_allowed = 0, below_allowed = 0;  // allowed on each side by chance (either side's share)
  int beyond_abort = 0;      // lines beyond the abort limits
  int abort_above = 0, abort_below = 0;  // of them above the upper limit and below the lower
  double abort_expected = 0; // lines beyond them expected from the chi-square
  double abort_expected_above = 0, abort_expected_below = 0;
  long abort_allowed = 0;    // lines beyond them allowed (the sum of both sides')
  long abort_allowed_above = 0, abort_allowed_below = 0;
  double abort_lo = 0, abort_hi = 0;  // Hz, lowest and highest such line
  bool share_pass = false, abort_pass = false, nyquist_pass = false;
};

struct moments {
  double mean = 0, rms = 0, peak = 0;  // G; peak is the largest |x|
  double crest = 0;                    // peak / rms
  double skewness = 0;                 // third central moment / sigma^3
  double kurtosis = 0;                 // fourth central moment / sigma^4 (3 for a Gaussian)
  double sigma = 0;                    // standard deviation
  double beyond_3sigma = 0;            // share of samples beyond mean +- 3 sigma, percent
};
moments moments_of(const std::vector<double>& x);
moments moments_of(const std::vector<float>& x);
moments moments_of(const std::vector<float>& x, bool beyond);  // without the count beyond 3 sigma when false

struct rms_check {
  double random = 0, random_spec = 0, random_error = 0;  // G rms, G rms, percent
  double total = 0, total_spec = 0, total_error = 0;     // whole history (mean and tones included)
  double random_sd = 0, total_sd = 0;  // percent: the rms's relative standard error
  double random_limit = 0, total_limit = 0;  // percent: the error beyond which it fails (upper side)
  double bandwidth = 0;                // Hz: the specification's statistical bandwidth
  bool random_pass = false, total_pass = false;
};

struct extra_tone {
  double freq = 0;   // Hz, the line of the peak
  double amp = 0;    // G peak, estimated from the excess power around it
  double db = 0;     // the line against the specification, dB
};

struct outside_check {
  double mean = 0, mean_limit = 0;        // G
  double mean_sd = 0, mean_fail = 0;      // G: the mean's standard error for a right history, and where it fails
  double below = 0, above = 0;            // G^2: power below the band and above it up to Nyquist
  double power_limit = 0;                 // G^2, each
  double below_to = 0, above_from = 0;    // Hz, the edges of the sums
  double tone_ratio = 0;                  // a line above this many times its expected value carries a tone
  std::vector<extra_tone> tones;          // tones the specification lacks
  bool mean_pass = false, below_pass = false, above_pass = false, tones_pass = false;
};

struct distribution_check {
  double beyond = 0, beyond_expected = 0, beyond_sd = 0;  // percent of samples beyond 3 sigma
  double skewness = 0, skewness_sd = 0;
  double kurtosis = 0, kurtosis_sd = 0;
  double kurtosis_expected = 3;
  double independent = 0;  // equivalent independent samples, n / sum rho^2
  double sigmas = 0;       // standard errors allowed
  bool beyond_pass = false, skewness_pass = false, kurtosis_pass = false;
  // Which of the three are judged: the share beyond 3 sigma and the
  // kurtosis are a Gaussian's only when no clip is declared or found, and
  // no kurtosis is declared.
  bool beyond_judged = true, kurtosis_judged = true;
  // The kurtosis (and skewness) of a declared non-Gaussian law, judged by
  // the scatter between blocks of the record: their number and the
  // quantile of Student's t allowed.
  long blocks = 0;
  // The peak: the random part's largest |x| over its sigma, the number of
  // times a Gaussian record of this PSD and length passes that level
  // (Rice), and the level a clip holds it at (sigma; 0 when none is
  // declared or found: the continuity check leaves a clip's peaks to this
  // one).
  double peak_sigmas = 0, excursions = 0, clip_found = 0;
  double clip_limit = 0;  // sigma: the declared clip plus its tolerance
  long beyond_clip = 0;   // samples beyond it
  bool clip_pass = true;
};

// Steps the process does not produce: outliers of its prediction error.
struct step_check {
  int order = 0;           // of the prediction-error filter
  double residual = 0;     // robust standard deviation of the prediction error, unit of the quantity
  double threshold = 0;    // standard deviations beyond which a sample is a step
  long count = 0;          // steps found
  std::vector<size_t> at;  // sample index of the first ones (the step lies just before it)
  std::vector<double> size;  // the prediction error there, in residual standard deviations
  size_t spacing = 0;      // samples between them when they recur regularly; else 0
  long at_clip = 0;        // excursions at clipped peaks, left to the distribution check
  double kurtosis = 0;     // the declared kurtosis the threshold follows (0: Gaussian)
  bool pass = true;
};
// Finds steps in x (mean removed) given its PSD: a linear predictor from
// the autocorrelation (Levinson-Durbin), a robust scale of its error, and a
// threshold that a Gaussian record of this length crosses with probability
// false_alarm. With kurtosis > 3 (declared) the threshold is the Hermite
// model's of that kurtosis (common/hermite.h) at the same probability. When
// clipped, an excursion within the filter's length after a sample at the
// record's largest or least value (within 1e-4 of their span: the flat top
// of a clip, on either side of a mean taken out) is the clipping's, counted
// in at_clip and not as a step.
step_check find_steps(const std::vector<float>& x, const welch_psd& psd, double false_alarm, double kurtosis = 0,
                      bool clipped = false);

// Dropouts: spans where the whole history (tones included) falls quiet.
struct dropout_check {
  size_t window = 0;       // samples a window (windows overlap by half)
  double dof = 0;          // of a window's mean square of the random part
  double threshold = 0;    // a window fails below this share of the specified mean square
  long count = 0;          // windows below it
  std::vector<size_t> at;  // first sample of the first ones
  bool judged = false;     // the record is long enough for several windows
  double level = 0;        // the specified mean square (through the window)
  bool pass = true;
};

struct motion_check {
  const char* name = "";  // "velocity" or "displacement"
  bool present = false;
  double rms = 0, peak = 0, low = 0, high = 0;  // unit of the quantity
  // Its gain from the acceleration against one or two integrations, per
  // 1/3 octave through the cross-spectrum (verify/motion_bands.h).
  motion_band_check bands;
  double drift = 0;           // percent of rms: the fitted straight line's largest end value
  double drift_end = 0;       // that end value, unit of the quantity
  step_check steps;
  bool drift_pass = false;
};

// Peaks a shaker must deliver, from the history or estimated from the
// specification (3 sigma plus the tones' peaks).
struct shaker_item {
  const char* name = "";  // "stroke", "velocity", "acceleration", "force"
  double value = 0, limit = 0;
  const char* unit = "";
  bool from_history = false;  // else estimated from the specification
  // From the acceleration integrated (no velocity or displacement file
  // gives it): value is the history's, estimate the specification's, and
  // the larger of the two is judged.
  bool integrated = false;
  double estimate = 0;
  bool pass = true;
  const char* basis = nullptr;  // how the value was found, when not a peak ("(rms of ...)")
};
struct shaker_estimate {
  double accel_peak = 0, velocity_peak = 0, displacement_peak = 0;  // G, velocity and displacement units
  double random_rms = 0, tones_peak = 0;  // G: the random part's rms, the tones' peaks summed
};
shaker_estimate estimate_from_spec(const specification& spec, unit_system units);
// Stroke, velocity, acceleration and (with a moving mass) force, each
// judged against its limit when one is given.
std::vector<shaker_item> shaker_checks(const verify_options& opt, const shaker_estimate& e,
                                       bool accel_from_history, bool vel_from_history,
                                       bool disp_from_history, double stroke);

// A swept tone tracked along its declared sweep: blocks of the record, in
// each the least-squares fit of A_c cos phi + A_s sin phi with phi the
// declared law's phase (whole and in each half, whose phase difference
// gives the frequency's offset from the law).
struct swept_tone_check {
  sweep_path path;
  double specified = 0;    // G peak (the rms along the sweep times sqrt 2 when it varies)
  double block = 0;        // s, one block
  double freq_tol = 0.5;   // percent of the frequency: the law's tolerance
  std::vector<double> t, f;        // each block's centre (s) and the law's frequency there (Hz)
  std::vector<double> spec_amp;    // G peak specified, the mean along each block
  std::vector<double> amp, sd;     // G peak, and its standard error (percent of the specified)
  std::vector<double> offset, offset_sd;  // Hz: frequency against the law, and its standard error
  double whole = 0;        // G peak, the whole record's fit along the law (removed from the random part)
  double whole_err = 0;    // percent: the blocks' amplitudes together against the specified (weighted mean)
  double whole_sd = 0;     // its standard error, percent
  double whole_limit = 0;  // percent: the blocks together fail beyond it
  outcome whole_result = outcome::pass;
  double worst_amp = 0, worst_amp_t = 0;     // percent, at s
  double worst_freq = 0, worst_freq_t = 0;   // percent of the law's frequency, at s
  double amp_limit = 0;    // percent: the widest block's failure limit
  bool resolved = true;    // every block's standard error is below the tolerance
  outcome amp_result = outcome::pass, freq_result = outcome::pass;
};

// A narrow band of random judged by its power in blocks along its sweep:
// the record demodulated by the centre's phase, each block's lines within
// the band (and a margin of lines each side) summed against what the band
// and the broadband random part under it give.
struct narrow_band_check {
  narrow_band band;
  double block = 0;        // s
  double margin = 0;       // Hz each side of the band added to the sum
  std::vector<double> t, f, ratio;  // each block's centre, the centre frequency there, measured / expected
  double dof = 0;          // of one block's ratio (the least over the blocks)
  double low = 0, high = 0;  // a block fails outside these ratios
  double whole = 0, whole_low = 0, whole_high = 0, whole_dof = 0;  // all blocks together
  double worst = 1, worst_t = 0;
  outcome result = outcome::pass;
};

struct verification {
  verify_options options;
  double fs = 0;  // samples/s
  size_t samples = 0;
  double duration = 0;  // s
  std::vector<tone_check> tones;
  bool tones_resolved = true;
  std::vector<swept_tone_check> swept;
  std::vector<narrow_band_check> narrow;
  int tone_blocks = 0;  // the most blocks a tone is judged in (0: none)
  resolution_plan plan;
  welch_psd psd;  // of the random part
  // With swept tones or narrow bands: the random part's PSD for its own
  // checks, each line from the frames in which no sweep or band comes near
  // it (used: the frames of each line); else empty.
  welch_psd judged;
  std::vector<double> expected;  // each line's expected value for a right history
  band_check band;
  std::vector<band_level> bands;
  moments total, random;
  double total_rms_spec = 0;  // G: sqrt(grms^2 + sum of A^2/2)
  rms_check rms;
  outside_check outside;
  distribution_check distribution;
  step_check steps;
  dropout_check dropouts;
  motion_check velocity, displacement;
  std::vector<shaker_item> shaker;
  history_motion integrated;  // the acceleration integrated, when a velocity or displacement file is missing
  // The history over time for the plot: the least and largest sample in
  // each of envelope_min.size() equal spans.
  std::vector<float> envelope_min, envelope_max;
  double t0 = 0;
  std::vector<check_verdict> verdicts;  // one per row of check_table()
  size_t current = 0;                   // the running check
  std::vector<std::string> failures;  // one line per failed or uncertain test; empty when it passes
  bool pass() const { return failures.empty(); }
  // FAIL when a check fails; else UNCERTAIN when one is; else pass.
  outcome result() const;
};

// Decides the analysis frame and whether the record resolves the PSD's
// tolerance, from the specification, the options, the rate and the length
// alone. Throws input_error when the record is shorter than the shortest
// frame, or --resolution asks for what the record cannot give.
// bands_share is the PSD bands' share of the budget (their thresholds set
// the degrees of freedom the record needs).
resolution_plan plan_resolution(const specification& spec, const verify_options& opt, double fs, size_t n,
                                double bands_share);

// Runs every check of check_table(). h.accel becomes the random part (the
// fitted tones and mean removed) and stays in h for the plot. Throws
// input_error when the record is too short for the shortest frame.
verification verify(const specification& spec, history& h, const verify_options& opt);
