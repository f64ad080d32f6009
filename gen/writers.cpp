// The four output formats over staged files.
#include "gen/writers.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <hdf5.h>
#include <limits>
#include <cmath>
#include <matio.h>
#include <sys/file.h>

#ifdef KESTRUNE_GEN_WAV
#include <sndfile.h>
#endif

#include "common/output_file.h"
#include "platform/format_e.h"

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower((unsigned char)c));
  return s;
}

// Text, CSV and NPY: a staged stdio file with a write buffer of its own.
class stream_writer : public history_writer {
 public:
  using history_writer::history_writer;
  bool open() override {
    if (!file_.open(req_.name, req_.replace)) return fail(file_.error());
    buf_.reserve(buffer_size + 4096);
    return header();
  }
  bool finish() override {
    if (!flush()) return false;
    write_error_ = true;  // what fails from here on is the flush to the disk
    if (!file_.finish()) return fail(file_.error());
    write_error_ = false;
    return true;
  }
 protected:
  // Bytes gathered before one fwrite.
  static constexpr size_t buffer_size = size_t(1) << 18;
  virtual bool header() = 0;
  bool flush() {
    errno = 0;
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), file_.stream()) != buf_.size()) {
      write_error_ = true;
      return fail(errno ? std::strerror(errno) : "write error");
    }
    buf_.clear();
    return true;
  }
  bool maybe_flush() { return buf_.size() < buffer_size || flush(); }
  void put(const char* text, size_t n) { buf_.insert(buf_.end(), text, text + n); }
  void put(const std::string& s) { put(s.data(), s.size()); }
  std::vector<char> buf_;
};

// One "time value" line per sample, a blank between, like kestrune's.
class text_writer : public stream_writer {
 public:
  using stream_writer::stream_writer;
  bool write(uint64_t first, size_t n, const double* const* cols) override {
    const double* v = cols[req_.quantities.front()];
    char line[64];
    for (size_t j = 0; j < n; ++j) {
      char* p = format_time(line, double(first + j) / rate_);
      *p++ = ' ';
      p = format_e14(p, v[j] + 0.0);  // + 0.0: no "-0.0000000e+000" for a negative zero
      *p++ = '\n';
      put(line, size_t(p - line));
      if (!maybe_flush()) return false;
    }
    return true;
  }

 private:
  bool header() override { return true; }
};

// A header line naming each column and its unit, then comma-separated lines.
class csv_writer : public stream_writer {
 public:
  using stream_writer::stream_writer;
  bool write(uint64_t first, size_t n, const double* const* cols) override {
    char line[160];
    for (size_t j = 0; j < n; ++j) {
      char* p = format_time(line, double(first + j) / rate_);
      for (quantity q : req_.quantities) {
        *p++ = ',';
        p = format_e14(p, cols[q][j] + 0.0);
      }
      *p++ = '\n';
      put(line, size_t(p - line));
      if (!maybe_flush()) return false;
    }
    return true;
  }

 private:
  bool header() override {
    std::string h = "time (s)";
    for (quantity q : req_.quantities) {
      h += ',';
      h += quantity_label(q, units_);
    }
    put(h + "\n");
    return true;
  }
};

// NumPy format 1.0: magic, version, a little-endian 16-bit header length, a
// Python dict literal padded with blanks and ended by a newline so that the
// data starts at a multiple of 64 bytes, then the records (time first, then
// each quantity, all <f8) in order.
class npy_writer : public stream_writer {
 public:
  using stream_writer::stream_writer;
  bool write(uint64_t first, size_t n, const double* const* cols) override {
    static_assert(std::endian::native == std::endian::little, "the .npy writer assumes little-endian doubles");
    double rec[1 + n_quantities];
    const size_t width = 1 + req_.quantities.size();
    for (size_t j = 0; j < n; ++j) {
      rec[0] = double(first + j) / rate_;
      for (size_t c = 0; c < req_.quantities.size(); ++c) rec[1 + c] = cols[req_.quantities[c]][j];
      put(reinterpret_cast<const char*>(rec), width * sizeof(double));
      if (!maybe_flush()) return false;
    }
    return true;
  }

 private:
  bool header() override {
    std::string dict = "{'descr': [('time', '<f8')";
    for (quantity q : req_.quantities) dict += std::string(", ('") + quantity_field(q) + "', '<f8')";
    dict += "], 'fortran_order': False, 'shape': (" + std::to_string(samples_) + ",), }";
    size_t total = 10 + dict.size() + 1;
    dict.append((64 - total % 64) % 64, ' ');
    dict += '\n';
    std::string h("\x93NUMPY\x01\x00", 8);
    h += char(dict.size() & 0xff);
    h += char(dict.size() >> 8);
    put(h + dict);
    return true;
  }
};

// Set by HDF5 whenever one of its calls fails, whether or not matio looks
// at what the call returned (it does not, for the writes HDF5 makes when
// it evicts a chunk or closes the file).
std::atomic<bool> hdf5_failed{false};
herr_t note_hdf5_failure(hid_t, void*) {
  hdf5_failed = true;
  return 0;
}

// MAT 7.3 (HDF5): every column appended block by block along its rows, so
// that the file never has to be held in memory; fs and units as they are.
// Every matio call is checked, and so is every HDF5 call under it (an
// error handler that notes each failure): a full disk anywhere, even in a
// write HDF5 makes at the close, fails the file.
class mat_writer : public history_writer {
 public:
  using history_writer::history_writer;
  ~mat_writer() override { discard(); }
  bool open() override {
    // HDF5's failures are noted, not printed.
    H5Eset_auto2(H5E_DEFAULT, note_hdf5_failure, nullptr);
    hdf5_failed = false;
    if (!file_.open(req_.name, req_.replace)) return fail(file_.error());
    // HDF5 takes its own lock on the file it writes: the staged file's
    // lock would keep it out (HDF5's lock then marks the file as in use).
    if (file_.descriptor() >= 0) ::flock(file_.descriptor(), LOCK_UN);
    // matio writes through its own handle on the staged file's name (or the
    // device itself); file_ keeps the name staged until commit.
    const std::string& path = file_.temp_name().empty() ? req_.name : file_.temp_name();
    mat_ = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT73);
    if (!mat_ || hdf5_failed) {
      write_error_ = true;  // the file is there: HDF5 could not write its start
      return fail("the MAT file could not be started (the disk may be full)");
    }
    double fs = rate_;
    size_t one[2] = {1, 1};
    if (!put_var("fs", MAT_C_DOUBLE, MAT_T_DOUBLE, one, &fs)) return false;
    // Characters as 16-bit codes, as MATLAB itself stores char arrays.
    std::string units = units_text(units_);
    std::vector<uint16_t> chars(units.begin(), units.end());
    size_t row[2] = {1, chars.size()};
    if (!put_var("units", MAT_C_CHAR, MAT_T_UINT16, row, chars.data())) return false;
    for (auto& c : cols_) c.reserve(block);
    return true;
  }
  bool write(uint64_t first, size_t n, const double* const* cols) override {
    for (size_t j = 0; j < n; ++j) {
      cols_[0].push_back(double(first + j) / rate_);
      for (size_t c = 0; c < req_.quantities.size(); ++c) cols_[1 + c].push_back(cols[req_.quantities[c]][j]);
      if (cols_[0].size() == block && !flush()) return false;
    }
    return true;
  }
  bool finish() override {
    if (!mat_ || !flush()) return false;
    int rc = Mat_Close(mat_);
    mat_ = nullptr;
    write_error_ = true;
    if (rc != 0 || hdf5_failed) return fail("the MAT file could not be completed (the disk may be full)");
    if (!file_.finish()) return fail(file_.error());
    write_error_ = false;
    return true;
  }
  void discard() override {
    if (mat_) Mat_Close(mat_);
    mat_ = nullptr;
    file_.discard();
  }

 private:
  // Samples per appended piece of each column.
  static constexpr size_t block = size_t(1) << 16;
  bool put_var(const char* name, matio_classes cls, matio_types type, size_t* dims, void* data, bool append = false) {
    matvar_t* v = Mat_VarCreate(name, cls, type, 2, dims, data, MAT_F_DONT_COPY_DATA);
    if (!v) return fail("out of memory");
    int rc = append ? Mat_VarWriteAppend(mat_, v, MAT_COMPRESSION_NONE, 1) : Mat_VarWrite(mat_, v, MAT_COMPRESSION_NONE);
    Mat_VarFree(v);
    if (rc != 0 || hdf5_failed) {
      write_error_ = true;
      return fail(std::string("the variable ") + name + " could not be written (the disk may be full)");
    }
    return true;
  }
  bool flush() {
    size_t n = cols_[0].size();
    if (n == 0) return true;
    size_t dims[2] = {n, 1};
    if (!put_var("time", MAT_C_DOUBLE, MAT_T_DOUBLE, dims, cols_[0].data(), true)) return false;
    for (size_t c = 0; c < req_.quantities.size(); ++c)
      if (!put_var(quantity_field(req_.quantities[c]), MAT_C_DOUBLE, MAT_T_DOUBLE, dims, cols_[1 + c].data(), true))
        return false;
    for (auto& c : cols_) c.clear();
    return true;
  }
  mat_t* mat_ = nullptr;
  std::vector<double> cols_[1 + n_quantities];
};

#ifdef KESTRUNE_GEN_WAV
// WAV (RF64 past 4 GiB) through libsndfile: one 32-bit float channel per
// quantity, in the output units as they are (not scaled to +-1), at the
// sample rate; no time column.
class wav_writer : public history_writer {
 public:
  using history_writer::history_writer;
  ~wav_writer() override { discard(); }
  bool open() override {
    if (!file_.open(req_.name, req_.replace)) return fail(file_.error());
    SF_INFO info{};
    info.samplerate = int(rate_);
    info.channels = int(req_.quantities.size());
    info.format = SF_FORMAT_RF64 | SF_FORMAT_FLOAT;
    // libsndfile writes through the staged file's descriptor, which stays open.
    snd_ = sf_open_fd(fileno(file_.stream()), SFM_WRITE, &info, SF_FALSE);
    if (!snd_) {
      write_error_ = true;  // the file is there: its header could not be written
      return fail(std::string("the WAV file could not be started: ") + sf_strerror(nullptr));
    }
    sf_command(snd_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    // The channel mask of WAVE_FORMAT_EXTENSIBLE: the first speaker positions
    // in order, as for any data that has none of its own (front left, front
    // right, front centre); 0 makes readers complain.
    static const int positions[] = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER};
    int map[n_quantities];
    if (info.channels == 1) map[0] = SF_CHANNEL_MAP_CENTER;
    else std::copy_n(positions, info.channels, map);
    if (sf_command(snd_, SFC_SET_CHANNEL_MAP_INFO, map, int(sizeof(int)) * info.channels) != SF_TRUE) {
      write_error_ = true;
      return fail("the WAV file's channel map could not be set");
    }
    return true;
  }
  bool write(uint64_t, size_t n, const double* const* cols) override {
    const size_t ch = req_.quantities.size();
    frames_.resize(n * ch);
    for (size_t j = 0; j < n; ++j)
      for (size_t c = 0; c < ch; ++c) frames_[j * ch + c] = float(cols[req_.quantities[c]][j]);
    if (sf_writef_float(snd_, frames_.data(), sf_count_t(n)) != sf_count_t(n)) {
      write_error_ = true;
      return fail(sf_strerror(snd_));
    }
    return true;
  }
  bool finish() override {
    if (!snd_) return false;
    write_error_ = true;
    int rc = sf_close(snd_);
    snd_ = nullptr;
    if (rc != 0) return fail(sf_error_number(rc));
    if (!file_.finish()) return fail(file_.error());
    write_error_ = false;
    return true;
  }
  void discard() override {
    if (snd_) sf_close(snd_);
    snd_ = nullptr;
    file_.discard();
  }

 private:
  SNDFILE* snd_ = nullptr;
  std::vector<float> frames_;
};
#endif

}  // namespace

bool wav_supported() {
#ifdef KESTRUNE_GEN_WAV
  return true;
#else
  return false;
#endif
}

std::optional<file_format> format_named(const std::string& name) {
  std::string n = lower(name);
  if (n == "text" || n == "txt") return file_format::text;
  if (n == "csv") return file_format::csv;
  if (n == "npy") return file_format::npy;
  if (n == "mat") return file_format::mat;
  if (n == "wav") return file_format::wav;
  return std::nullopt;
}

const char* format_name(file_format f) {
  switch (f) {
    case file_format::text: return "text";
    case file_format::csv: return "csv";
    case file_format::npy: return "npy";
    case file_format::mat: return "mat";
    case file_format::wav: return "wav";
  }
  return "";
}

file_format format_of_file(const std::string& name) {
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return file_format::text;
  std::string ext = lower(name.substr(dot + 1));
  if (ext == "csv") return file_format::csv;
  if (ext == "npy") return file_format::npy;
  if (ext == "mat") return file_format::mat;
  if (ext == "wav") return file_format::wav;
  return file_format::text;
}

const char* quantity_field(quantity q) {
  static const char* const names[] = {"accel", "vel", "disp"};
  return names[q];
}

std::string quantity_label(quantity q, unit_system u) {
  static const char* const g[] = {"acceleration (G)", "velocity (inch/sec)", "displacement (inch)"};
  static const char* const si[] = {"acceleration (m/s^2)", "velocity (m/s)", "displacement (m)"};
  return u == unit_system::g ? g[q] : si[q];
}

const char* units_text(unit_system u) {
  return u == unit_system::g ? "G, inch/sec, inch" : "m/s^2, m/s, m";
}

char* format_time_plain(char* out, double t) {
  char buf[40];
  int n = std::snprintf(buf, sizeof buf, "%.12e", t);
  // The C library gives at least two exponent digits; kestrune's files have three.
  const char* e = std::strchr(buf, 'e');
  if (!e || n <= 0) {
    std::memcpy(out, buf, size_t(n));
    return out + n;
  }
  size_t mant = size_t(e - buf) + 2;  // through the exponent's sign
  std::memcpy(out, buf, mant);
  size_t digits = size_t(n) - mant;
  for (size_t k = digits; k < 3; ++k) out[mant++] = '0';
  std::memcpy(out + mant, e + 2, digits);
  return out + mant + digits;
}

char* format_time(char* out, double t) {
  // Step 1: x = t 10^k in [1e12, 1e13), in long double (64-bit significand,
  // x86): 10^k is exact there for |k| <= 27 and the product or quotient is
  // rounded once, so x is within 2^-63 relative, 2e-6 absolute, of the
  // exact value.
  static_assert(std::numeric_limits<long double>::digits >= 64, "needs x87 extended precision");
  if (!(t >= 1e-15 && t < 1e15)) return format_time_plain(out, t);
  int e = int(std::floor(std::log10(t)));
  long double x = 0;
  for (int tries = 0; tries < 3; ++tries) {
    int k = 12 - e;
    long double p = 1;
    for (int i = 0; i < (k < 0 ? -k : k); ++i) p *= 10;  // exact: 10^27 < 2^64 * 2^27
    x = k >= 0 ? (long double)t * p : (long double)t / p;
    if (x >= 1e13L) ++e;
    else if (x < 1e12L) --e;
    else break;
  }
  if (!(x >= 1e12L && x < 1e13L)) return format_time_plain(out, t);
  // Step 2: round to the nearest integer. Within 1e-4 of a half the error
  // bound could decide the tie the wrong way: printf settles those.
  long double whole = std::floor(x), frac = x - whole;
  if (std::fabs(frac - 0.5L) < 1e-4L) return format_time_plain(out, t);
  uint64_t m = uint64_t(whole) + (frac > 0.5L ? 1 : 0);
  if (m == 10000000000000ULL) {
    m = 1000000000000ULL;
    ++e;
  }
  // Step 3: d.dddddddddddde+XXX
  char digits[13];
  for (int i = 12; i >= 0; --i, m /= 10) digits[i] = char('0' + m % 10);
  char* p = out;
  *p++ = digits[0];
  *p++ = '.';
  std::memcpy(p, digits + 1, 12);
  p += 12;
  *p++ = 'e';
  *p++ = e < 0 ? '-' : '+';
  int ae = e < 0 ? -e : e;
  *p++ = char('0' + ae / 100);
  *p++ = char('0' + ae / 10 % 10);
  *p++ = char('0' + ae % 10);
  return p;
}

std::unique_ptr<history_writer> make_writer(const output_request& req, unit_system u, double rate,
                                            uint64_t samples) {
  switch (req.format) {
    case file_format::text: return std::unique_ptr<history_writer>(new text_writer(req, u, rate, samples));
    case file_format::csv: return std::unique_ptr<history_writer>(new csv_writer(req, u, rate, samples));
    case file_format::npy: return std::unique_ptr<history_writer>(new npy_writer(req, u, rate, samples));
    case file_format::mat: return std::unique_ptr<history_writer>(new mat_writer(req, u, rate, samples));
    case file_format::wav:
#ifdef KESTRUNE_GEN_WAV
      return std::unique_ptr<history_writer>(new wav_writer(req, u, rate, samples));
#else
      break;
#endif
  }
  return nullptr;
}
