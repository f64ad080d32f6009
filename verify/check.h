// The verdict: a history checked against its specification, check by
// check, each with its default limit, its measured value and its outcome.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/spec_loader.h"
#include "common/tolerance.h"
#include "verify/history.h"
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
  double false_alarm = 1e-4;    // chance that a right Gaussian history fails a statistical check
  double gauss_sigmas = 5;      // standard errors allowed on the distribution's statistics
  double integration_db = 1;    // dB: velocity and displacement against the acceleration
  double drift_limit = 10;      // percent of the quantity's rms
  double resolution = 0;        // Hz; 0 picks the default frame (see default_frame)
  unit_system units = unit_system::kestrune;
  // Shaker limits; 0 when not given.
  double max_stroke = 0;    // peak-to-peak displacement, displacement unit
  double max_velocity = 0;  // velocity unit
  double max_accel = 0;     // G
  double max_force = 0;     // lbf (kestrune units) or N (SI): the peak of the whole
  double sine_force = 0;    // rating for the tones' peak force, lbf or N
  double random_force = 0;  // rating for the random part's rms force, lbf or N
  double moving_mass = 0;   // lb or kg
};

// Lines this close to a tone (in lines) are left out of the PSD comparison.
constexpr int tone_guard_lines = 3;

enum class outcome { pass, fail, uncertain };
const char* outcome_text(outcome o);  // "pass", "FAIL", "UNCERTAIN"

struct tone_check {
  double freq = 0;        // Hz
  double specified = 0;   // G peak
  double measured = 0;    // G peak; 0 when not measurable
  double error = 0;       // percent: (measured - specified) / specified
  double sd = 0;          // percent of the specified peak: the amplitude's standard error
  double level = 0;       // G^2/Hz, the random part's measured PSD at the tone
  bool measurable = false;  // below the history's Nyquist frequency
  outcome result = outcome::fail;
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
  int beyond_abort = 0;      // lines beyond the abort limits
  double abort_expected = 0; // lines beyond them expected from the chi-square
  long abort_allowed = 0;    // lines beyond them allowed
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

struct rms_check {
  double random = 0, random_spec = 0, random_error = 0;  // G rms, G rms, percent
  double total = 0, total_spec = 0, total_error = 0;     // whole history (mean and tones included)
  bool random_pass = false, total_pass = false;
};

struct extra_tone {
  double freq = 0;   // Hz, the line of the peak
  double amp = 0;    // G peak, estimated from the excess power around it
  double db = 0;     // the line against the specification, dB
};

struct outside_check {
  double mean = 0, mean_limit = 0;        // G
  double below = 0, above = 0;            // G^2: power below the band and above it up to Nyquist
  double power_limit = 0;                 // G^2, each
  double below_to = 0, above_from = 0;    // Hz, the edges of the sums
  double tone_ratio = 0;                  // a line above this many times the specification carries a tone
  std::vector<extra_tone> tones;          // tones the specification lacks
  bool mean_pass = false, below_pass = false, above_pass = false, tones_pass = false;
};

struct distribution_check {
  double beyond = 0, beyond_expected = 0, beyond_sd = 0;  // percent of samples beyond 3 sigma
  double skewness = 0, skewness_sd = 0;
  double kurtosis = 0, kurtosis_sd = 0;
  double independent = 0;  // equivalent independent samples, n / sum rho^2
  bool beyond_pass = false, skewness_pass = false, kurtosis_pass = false;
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
  bool pass = true;
};
// Finds steps in x (mean removed) given its PSD: a linear predictor from
// the autocorrelation (Levinson-Durbin), a robust scale of its error, and a
// threshold that a Gaussian record of this length crosses with probability
// false_alarm.
step_check find_steps(const std::vector<float>& x, const welch_psd& psd, double false_alarm);

struct motion_check {
  const char* name = "";  // "velocity" or "displacement"
  bool present = false;
  double rms = 0, peak = 0, low = 0, high = 0;  // unit of the quantity
  double consistency_db = 0;  // gain from the acceleration (cross-spectrum) against integration, dB
  int lines = 0;              // lines compared for it
  double drift = 0;           // percent of rms: the fitted straight line's largest end value
  step_check steps;
  bool consistency_pass = false, drift_pass = false;
};

// Peaks a shaker must deliver, from the history or estimated from the
// specification (3 sigma plus the tones' peaks).
struct shaker_item {
  const char* name = "";  // "stroke", "velocity", "acceleration", "force"
  double value = 0, limit = 0;
  const char* unit = "";
  bool from_history = false;  // else estimated from the specification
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

struct verification {
  verify_options options;
  double fs = 0;  // samples/s
  size_t samples = 0;
  double duration = 0;  // s
  std::vector<tone_check> tones;
  bool tones_resolved = true;
  welch_psd psd;  // of the random part
  band_check band;
  moments total, random;
  double total_rms_spec = 0;  // G: sqrt(grms^2 + sum of A^2/2)
  rms_check rms;
  outside_check outside;
  distribution_check distribution;
  step_check steps;
  motion_check velocity, displacement;
  std::vector<shaker_item> shaker;
  // The history over time for the plot: the least and largest sample in
  // each of envelope_min.size() equal spans.
  std::vector<float> envelope_min, envelope_max;
  double t0 = 0;
  std::vector<std::string> failures;  // one line per failed check; empty when it passes
  bool pass() const { return failures.empty(); }
};

// Runs every check. h.accel becomes the random part (the fitted tones and
// mean removed) and stays in h for the plot. Throws input_error when the
// record is too short for the frame or no line of the analysis falls
// inside the band.
verification verify(const specification& spec, history& h, const verify_options& opt);
