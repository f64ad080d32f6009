// The interface every check of kestrune-verify implements, and the table
// that lists them. A check is one file (verify/check_*.cpp) and one row of
// check_table(): its share of the verdict's false-alarm budget, the work
// that computes its statistic and threshold and decides its verdict, its
// lines in the text report and its member of the JSON report.
//
// The budget: a right Gaussian history that meets its specification is
// judged "not pass" with probability at most verify_options::false_alarm
// (default 1e-3), all checks together. Each active row with a weight gets
// alpha_i = false_alarm * weight / (sum of the active rows' weights), so
// that the alpha_i add up to the budget (Bonferroni: valid however
// correlated the checks are). A row of weight 0 judges fixed limits that a
// right history meets with certainty (the mean, the power outside the
// band, the shaker's limits) and takes no share. Within its share a check
// divides further among its own tests (each tone, each band) and says so.
//
// Order: the rows run in the table's order. The first, "tones", fits the
// specified tones and the mean and removes them from the acceleration; every
// later row sees the random part. The random part's Welch PSD and its
// expected value line by line are computed once, on first use
// (check_context::psd(), expected()).
#pragma once

#include <cstdio>
#include <future>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "common/spec_loader.h"
#include "verify/check.h"
#include "verify/history.h"
#include "verify/shaker_history.h"
#include "verify/tones.h"
#include "verify/welch.h"

struct report_names;

// What a check works with while it runs.
struct check_context {
  check_context(const specification& s, history& hist, verification& ver) : spec(s), h(hist), v(ver) {}
  const specification& spec;
  history& h;       // h.accel is the random part once "tones" has run
  verification& v;  // the results, the verdicts, the plan
  tone_fit fit;                  // the whole-record fit of the tones and the mean ("tones" fills it)
  std::vector<size_t> fitted;    // v.tones index of each fitted tone
  std::vector<int> blocks;       // each fitted tone's number of blocks (0: none resolve it)
  std::vector<block_fit> block_fits;  // the amplitudes in blocks, one partition per count in use
  double alpha = 0;              // this row's share of the budget
  // The acceleration integrated for the shaker check, started on a thread
  // of its own once the tones are fitted (checks::start_integration) when
  // the options allow two threads; the shaker check takes it.
  std::future<history_motion> integrated;
  // The random part's PSD (h.accel after "tones"), computed once, from the
  // same frames as the velocity's and displacement's spectra below.
  const welch_psd& psd();
  // The velocity's (0) or displacement's (1) PSD and its cross-spectrum
  // with the random part, its mean removed as the motion check removes it;
  // null when the history has none. Computed with psd(), each frame of each
  // quantity transformed once.
  const welch_psd* motion_psd(int which);
  const welch_cross* motion_cross(int which);
  // Each line's expected value for a right history: the specification seen
  // through the Hann window (verify/psd_stats.h), computed once.
  const std::vector<double>& expected();
  // The PSD the random part's own checks judge: psd(), or with swept tones
  // or narrow bands the lines from the frames that no sweep or band comes
  // near (verification::judged); computed once.
  const welch_psd& judged_psd();
  // Each line's degrees of freedom (verify/psd_stats.h, line_dof): the
  // Welch figure, less near a band's edge or a narrow peak; computed once.
  const std::vector<double>& dof();

 private:
  bool have_psd_ = false, have_expected_ = false, have_dof_ = false, have_judged_ = false;
  std::vector<double> dof_;
  welch_psd motion_psd_[2];
  welch_cross motion_cross_[2];
  bool have_motion_[2] = {false, false};
};

// What the report needs besides the verification.
struct report_context {
  const report_names& names;
  const specification& spec;
  const verification& v;
};

struct check_row {
  const char* key;    // JSON member and short name ("tones", "psd_bands", ...)
  const char* title;  // the report header's name for it
  double weight;      // share of the budget, relative to the other active rows
  // Whether the row takes part for this specification and history (the
  // tones when the specification has any; velocity and displacement when
  // given). An inactive row neither runs nor takes a share.
  bool (*active)(const specification& spec, const history& h, const verify_options& opt);
  // Computes the statistic and threshold and records the verdict through
  // fail() / uncertain() (verify/check.h). May throw input_error for input
  // it cannot use.
  void (*run)(check_context& c);
  // Its section of the text report (starting with a blank line).
  void (*text)(FILE* out, const report_context& r);
  // Its member of the JSON report: j[key] = ...
  void (*json)(nlohmann::ordered_json& j, const report_context& r);
};

// Every check, in the order they run and are reported.
const std::vector<check_row>& check_table();

// The row functions, one file each.
namespace checks {
#define KESTRUNE_CHECK(name)                                                        \
  bool name##_active(const specification&, const history&, const verify_options&); \
  void name##_run(check_context&);                                                  \
  void name##_text(FILE*, const report_context&);                                   \
  void name##_json(nlohmann::ordered_json&, const report_context&);
KESTRUNE_CHECK(tones)
KESTRUNE_CHECK(lines)
KESTRUNE_CHECK(bands)
KESTRUNE_CHECK(rms)
KESTRUNE_CHECK(outside)
KESTRUNE_CHECK(extra_tones)
KESTRUNE_CHECK(distribution)
KESTRUNE_CHECK(steps)
KESTRUNE_CHECK(motion)
KESTRUNE_CHECK(shaker)
KESTRUNE_CHECK(sweeps)
KESTRUNE_CHECK(narrow)
#undef KESTRUNE_CHECK
bool always(const specification&, const history&, const verify_options&);
// Before the fit: each fitted tone's specified random level beside it and
// its number of blocks (as many, up to eight, as still resolve it; 0 when
// not two do), into c.v.tones and c.blocks, and the partitions to fit.
void plan_tone_blocks(check_context& c);
// After the fixed tones' fit: each swept tone's fits in blocks along its
// declared sweep into c.v.swept, and the whole record's fit removed from
// c.h.accel (verify/check_sweeps.cpp).
void fit_swept_tones(check_context& c);
// After the fit, with two threads or more: the acceleration's integral for
// the shaker check, when a quantity is missing, started in c.integrated
// (it reads c.h.accel, which no check changes after the fit).
void start_integration(check_context& c);
// Before the fit: the dropout windows and the whole history's sums of
// squares over each half window, into c.v.dropouts.
void plan_dropouts(check_context& c);
// The abort limits as the reports show them ("+-6" when symmetric and flat).
std::string abort_text(const verify_options& opt);
// A tolerance band as JSON numbers: {"up": dB, "down": dB} where no piece
// holds, and "pieces", each {"from_hz", "to_hz" (null when open above),
// "up", "down"} in the order given (at a shared edge the first holds).
nlohmann::ordered_json band_json(const tolerance_band& band);
// The shaker's lines and JSON, shared with the report of a specification alone.
void put_shaker(FILE* out, const std::vector<shaker_item>& items);
nlohmann::ordered_json shaker_items_json(const std::vector<shaker_item>& items);
}  // namespace checks

// Records a failed test of the running check, and one it cannot judge
// (UNCERTAIN: the record cannot resolve it). A check that records neither
// passes. Every reason also joins verification::failures.
void fail(verification& v, const std::string& why);
void uncertain(verification& v, const std::string& why);

// True when f lies within tone_guard_lines lines of a specified tone, or
// of the range a swept tone or a narrow band covers.
bool near_a_tone(const verification& v, double f);
