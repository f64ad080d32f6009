// kestrune-gen's output files: kestrune's two-column text, CSV, NumPy .npy
// and MATLAB .mat, each written block by block into a staged file that is
// renamed into place only when complete.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "gen/synth.h"

enum class file_format { text, csv, npy, mat, wav };

// Whether this build writes WAV (libsndfile was found).
bool wav_supported();

// "text", "csv", "npy", "mat", "wav"; nothing for another name.
std::optional<file_format> format_named(const std::string& name);
const char* format_name(file_format f);
// By the extension, case ignored: .csv, .npy, .mat, .wav; text for any other.
file_format format_of_file(const std::string& name);

enum class unit_system { g, si };

// One output file: its name, format and the quantities it holds (ascending,
// non-empty; exactly one for text).
struct output_request {
  std::string name;
  file_format format = file_format::text;
  std::vector<quantity> quantities;
  // Whether the file may replace one of its name (--force); without, a file
  // that appears under the name while the run writes is left as it is and
  // the run fails.
  bool replace = true;
};

// The column names and units of the formats.
const char* quantity_field(quantity q);  // "accel", "vel", "disp"
std::string quantity_label(quantity q, unit_system u);  // "acceleration (G)"
const char* units_text(unit_system u);   // "G, inch/sec, inch" or "m/s^2, m/s, m"

class history_writer {
 public:
  virtual ~history_writer() = default;
  // Creates the staged file; false with error() set when it cannot.
  virtual bool open() = 0;
  // Appends n samples from sample index first; cols[q] holds quantity q.
  virtual bool write(uint64_t first, size_t n, const double* const* cols) = 0;
  // Completes the file under its temporary name (the last writes, the
  // flush to the disk).
  virtual bool finish() = 0;
  // Renames the finished file into place.
  bool commit() {
    if (file_.commit()) return true;
    write_error_ = true;
    return fail(file_.error());
  }
  // Removes what was written (the final name keeps what it had); a writer
  // with a library handle on the file closes it first.
  virtual void discard() { file_.discard(); }
  const std::string& error() const { return error_; }
  // True when the failure was in writing (a full disk), not in creating.
  bool write_error() const { return write_error_; }
  const output_request& request() const { return req_; }

  history_writer(output_request req, unit_system u, double rate, uint64_t samples)
      : req_(std::move(req)), units_(u), rate_(rate), samples_(samples) {}

 protected:
  // Keeps the first failure's reason, removes what was written, returns false.
  bool fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    discard();
    return false;
  }
  staged_file file_;
  output_request req_;
  unit_system units_;
  double rate_;
  uint64_t samples_;
  std::string error_;
  bool write_error_ = false;
};

std::unique_ptr<history_writer> make_writer(const output_request& req, unit_system u, double rate,
                                            uint64_t samples);

// The time column's text: 13 significant digits and a three-digit exponent
// ("1.234500000000e-004"), enough to stay strictly increasing and uniform
// for 24 hours at 200 kHz. Returns the end of the text. The same text as
// format_time_plain (printf's "%.12e", its exponent widened to three
// digits), without printf for all but near-ties and extreme values.
char* format_time(char* out, double t);
char* format_time_plain(char* out, double t);
