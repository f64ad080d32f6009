// kestrune-gen's output files: kestrune's two-column text, CSV, NumPy .npy,
// MATLAB .mat (MAT 5 or 7.3), WAV and Universal File Format 58, each
// written block by block into a staged file that is renamed into place only
// when complete.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/output_file.h"
#include "gen/synth.h"

enum class file_format { text, csv, npy, mat, wav, uff };

// Bytes of a file's text, grown without setting the new bytes (the
// formatters write them at once): no zero fill before every block.
template <class T>
struct unset_allocator : std::allocator<T> {
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};
using byte_buffer = std::vector<char, unset_allocator<char>>;

// Whether this build writes WAV (libsndfile was found).
bool wav_supported();

// "text", "csv", "npy", "mat", "wav", "uff"; nothing for another name.
std::optional<file_format> format_named(const std::string& name);
const char* format_name(file_format f);
// By the extension, case ignored: .csv, .npy, .mat, .wav, .uff or .unv; text
// for any other.
file_format format_of_file(const std::string& name);

enum class unit_system { g, si };

// The axes of a run: X, Y and Z, each an independent drive.
constexpr int max_axes = 3;
const char* axis_name(int axis);  // "X", "Y", "Z"

// MAT file versions: MAT 5 whenever every variable fits in it (under 2 GiB),
// else MAT 7.3 (HDF5); or the one asked for.
enum class mat_version { automatic, v5, v73 };

// How the formats that take choices are written, the same for every output
// of a run.
struct format_options {
  mat_version mat = mat_version::automatic;
  bool uff_ascii = false;  // UFF 58 as ASCII; binary (58b) otherwise
  // WAV: 0 for 32-bit float, else 16 or 24 (integer PCM).
  int wav_bits = 0;
  // WAV: the value of each quantity (in the history's units) that maps to
  // full scale; 0 when not scaled (32-bit float only: the values as they are).
  double wav_full_scale[n_quantities] = {0, 0, 0};
  // WAV: clip a sample beyond full scale to it (counted in a warning)
  // instead of failing the run.
  bool wav_clip = false;
  // The seed of each axis, for the files that record it (UFF).
  uint64_t axis_seed[max_axes] = {1, 1, 1};
};

// The MAT version a file of this many samples and columns is written in.
mat_version mat_version_for(mat_version asked, uint64_t samples);
// The most samples a MAT 5 variable of doubles holds (its size under 2 GiB).
uint64_t mat5_max_samples();

// One column of an output file: a quantity of an axis.
struct column {
  quantity q;
  int axis;  // 0 .. max_axes - 1
};

// One output file: its name, format and the quantities and axes it holds
// (ascending, non-empty; exactly one column for text).
struct output_request {
  std::string name;
  file_format format = file_format::text;
  std::vector<quantity> quantities;
  // Whether the file may replace one of its name (--force); without, a file
  // that appears under the name while the run writes is left as it is and
  // the run fails.
  bool replace = true;
  // The axes it holds; suffixed: the columns are named for their axis
  // ("accel_x"), as when one file holds several axes of a run.
  std::vector<int> axes = {0};
  bool suffixed = false;
  // The columns in file order: each quantity over every axis, then the
  // next quantity (accel_x, accel_y, vel_x, vel_y).
  std::vector<column> columns() const;
};

// The column names and units of the formats.
const char* quantity_field(quantity q);  // "accel", "vel", "disp"
std::string quantity_label(quantity q, unit_system u);  // "acceleration (G)"
const char* units_text(unit_system u);   // "G, inch/sec, inch" or "m/s^2, m/s, m"
const char* quantity_unit(quantity q, unit_system u);  // "G", "inch/sec", "inch"; "m/s^2", "m/s", "m"
// "accel" or, suffixed, "accel_x".
std::string column_field(const output_request& r, column c);
// "acceleration" or, suffixed, "acceleration X".
std::string column_title(const output_request& r, column c);
// "acceleration (G)" or, suffixed, "acceleration X (G)".
std::string column_label(const output_request& r, column c, unit_system u);

class history_writer {
 public:
  virtual ~history_writer() = default;
  // Creates the staged file; false with error() set when it cannot.
  virtual bool open() = 0;
  // Appends n samples from sample index first; cols[axis * n_quantities + q]
  // holds quantity q of the axis.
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
  // True when the history cannot go into the file as asked (a WAV sample
  // beyond full scale): a usage error, not a write error.
  bool refused() const { return refused_; }
  // A warning for the run's end (WAV samples clipped), or "".
  virtual std::string warning() const { return ""; }

  // Text, CSV and NPY split write() in two, so that blocks can be turned
  // into bytes on several threads and written in order (block_pipeline):
  // format_block appends the bytes of n samples from sample index first to
  // into, reading nothing the other calls change (any thread, several blocks
  // at once); put_bytes writes such bytes after everything written so far.
  // write() is the two in one. Writers that place their data themselves
  // (MAT, UFF, WAV) format nothing and are written through write() only.
  virtual bool formats_blocks() const { return false; }
  virtual void format_block(uint64_t first, size_t n, const double* const* cols, byte_buffer& into) const {
    (void)first, (void)n, (void)cols, (void)into;
  }
  virtual bool put_bytes(const byte_buffer& bytes) {
    (void)bytes;
    return false;
  }
  const output_request& request() const { return req_; }

  history_writer(output_request req, unit_system u, double rate, uint64_t samples, const format_options& o)
      : req_(std::move(req)), units_(u), rate_(rate), samples_(samples), opt_(o), cols_(req_.columns()) {}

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
  format_options opt_;
  std::vector<column> cols_;  // req_.columns()
  std::string error_;
  bool write_error_ = false, refused_ = false;
  // The samples of a column among the write() arguments.
  static const double* of(const double* const* cols, column c) { return cols[c.axis * n_quantities + c.q]; }
};

std::unique_ptr<history_writer> make_writer(const output_request& req, unit_system u, double rate,
                                            uint64_t samples, const format_options& o = {});

// The time column's text: 13 significant digits and a three-digit exponent
// ("1.234500000000e-004"), enough to stay strictly increasing and uniform
// for 24 hours at 200 kHz. Returns the end of the text. The same text as
// format_time_plain (printf's "%.12e", its exponent widened to three
// digits), without printf for all but near-ties and extreme values.
char* format_time(char* out, double t);
char* format_time_plain(char* out, double t);
// format_time for a column of times: the same text, with the power of ten
// of the last decimal exponent kept, so that the next time of a run of
// similar ones needs no logarithm. One per thread.
class time_formatter {
 public:
  char* put(char* out, double t);

 private:
  char* put_exact(char* out, double t);
  static char* digits(char* out, uint64_t m, int e);
  friend class time_column;
  int e_ = 0;            // the decimal exponent of the last time
  long double p_ = 0;    // 10^|12 - e_|, exact; 0 until a time sets it
};

// The time column of a block: put(out, i) writes the text of
// format_time(double(i) / rate), the same bytes, for ascending indices.
// Consecutive indices step x = i 10^(12 - e) / rate exactly (an integer and
// a remainder over the rate's odd significand, with carry) instead of
// dividing and scaling each time. The double time is within 2^-53 relative
// (1.2e-3 in x) of that exact x, so both round to the same 13 digits unless
// x lies within 1/64 of a half or of the exponent's range: such samples,
// indices of 2^53 and beyond and rates the 128-bit step cannot hold go the
// time_formatter's way. One per thread.
class time_column {
 public:
  explicit time_column(double rate);
  char* put(char* out, uint64_t i);

 private:
  bool start(uint64_t i);           // sets the step state for index i
  bool step_for(int e);             // q_, qr_ for exponent e
  double rate_;
  time_formatter plain_;
  bool steps_ = false;              // the rate admits stepping
  uint64_t mul_ = 0;                // i / rate = i mul_ / den_ (mul_ a power of two)
  uint64_t den_ = 0;                // < 2^62
  uint64_t tie_ = 0;                // |2 rest_ - den_| below it: within 1/64 of a half
  int e_ = 0, step_e_ = 1000;       // the exponent of the state and of q_, qr_
  uint64_t q_ = 0, qr_ = 0;         // x's step per sample: q_ + qr_ / den_
  bool live_ = false;               // whole_, rest_ hold x for index next_
  uint64_t next_ = 0, retry_ = 0;   // no start before index retry_
  uint64_t whole_ = 0, rest_ = 0;   // x = whole_ + rest_ / den_
};
