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
#include <cstdarg>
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
// Each turns a block into bytes by format_block; write() formats pieces of
// at most piece samples into the buffer, handing it to the file whenever it
// holds buffer_size bytes.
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
  bool write(uint64_t first, size_t n, const double* const* cols) override {
    for (size_t j = 0; j < n; j += piece) {
      format_block(first + j, std::min(piece, n - j), cols_at(cols, j), buf_);
      if (!maybe_flush()) return false;
    }
    return true;
  }
  bool formats_blocks() const override { return true; }
  bool put_bytes(const byte_buffer& bytes) override {
    if (!flush()) return false;  // the header, before the first block
    return put_now(bytes.data(), bytes.size());
  }

 protected:
  // Bytes gathered before one fwrite.
  static constexpr size_t buffer_size = size_t(1) << 18;
  // Samples formatted at once by write() (a few hundred kilobytes of CSV).
  static constexpr size_t piece = 4096;
  virtual bool header() = 0;
  bool put_now(const char* data, size_t n) {
    errno = 0;
    if (n > 0 && std::fwrite(data, 1, n, file_.stream()) != n) {
      write_error_ = true;
      return fail(errno ? std::strerror(errno) : "write error");
    }
    // The disk takes the file while the rest is made, not all at the fsync.
    if ((unhanded_ += n) >= writeback_step) {
      unhanded_ = 0;
      if (!file_.start_writeback()) {
        write_error_ = true;
        return fail(file_.error());
      }
    }
    return true;
  }
  // Bytes between two starts of the writeback.
  static constexpr size_t writeback_step = size_t(32) << 20;
  size_t unhanded_ = 0;
  bool flush() {
    if (!put_now(buf_.data(), buf_.size())) return false;
    buf_.clear();
    return true;
  }
  bool maybe_flush() { return buf_.size() < buffer_size || flush(); }
  void put(const char* text, size_t n) { buf_.insert(buf_.end(), text, text + n); }
  void put(const std::string& s) { put(s.data(), s.size()); }
  // The columns from sample j on.
  struct column_set {
    const double* p[max_axes * n_quantities];
  };
  const double* const* cols_at(const double* const* cols, size_t j) {
    for (size_t i = 0; i < max_axes * n_quantities; ++i) shifted_.p[i] = cols[i] ? cols[i] + j : nullptr;
    return shifted_.p;
  }
  // Room for n lines of at most line bytes at the end of into; returns where
  // they start. The caller gives back what it did not use (shrink).
  static char* room(byte_buffer& into, size_t n, size_t line) {
    const size_t at = into.size();
    into.resize(at + n * line);
    return into.data() + at;
  }
  static void shrink(byte_buffer& into, const char* end) { into.resize(size_t(end - into.data())); }
  byte_buffer buf_;
  column_set shifted_{};
};

// The longest time text: format_time_plain's "%.12e" of any double with a
// three-digit exponent, 1 + 1 + 12 + 5 characters.
constexpr size_t time_text_max = 19;

// One "time value" line per sample, a blank between, like kestrune's.
class text_writer : public stream_writer {
 public:
  using stream_writer::stream_writer;
  void format_block(uint64_t first, size_t n, const double* const* cols, byte_buffer& into) const override {
    const double* v = of(cols, cols_.front());
    time_column times(rate_);
    char* p = room(into, n, time_text_max + 1 + e14_max + 1);
    for (size_t j = 0; j < n; ++j) {
      p = times.put(p, first + j);
      *p++ = ' ';
      p = format_e14(p, v[j] + 0.0);  // + 0.0: no "-0.0000000e+000" for a negative zero
      *p++ = '\n';
    }
    shrink(into, p);
  }

 private:
  bool header() override { return true; }
};

// A header line naming each column and its unit, then comma-separated lines.
class csv_writer : public stream_writer {
 public:
  using stream_writer::stream_writer;
  void format_block(uint64_t first, size_t n, const double* const* cols, byte_buffer& into) const override {
    const double* c[max_axes * n_quantities];
    const size_t width = cols_.size();
    for (size_t i = 0; i < width; ++i) c[i] = of(cols, cols_[i]);
    time_column times(rate_);
    char* p = room(into, n, time_text_max + (1 + e14_max) * width + 1);
    for (size_t j = 0; j < n; ++j) {
      p = times.put(p, first + j);
      for (size_t i = 0; i < width; ++i) {
        *p++ = ',';
        p = format_e14(p, c[i][j] + 0.0);
      }
      *p++ = '\n';
    }
    shrink(into, p);
  }

 private:
  bool header() override {
    std::string h = "time (s)";
    for (column c : cols_) {
      h += ',';
      h += column_label(req_, c, units_);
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
  void format_block(uint64_t first, size_t n, const double* const* cols, byte_buffer& into) const override {
    static_assert(std::endian::native == std::endian::little, "the .npy writer assumes little-endian doubles");
    const double* c[max_axes * n_quantities];
    const size_t width = cols_.size();
    for (size_t i = 0; i < width; ++i) c[i] = of(cols, cols_[i]);
    char* p = room(into, n, (1 + width) * sizeof(double));
    for (size_t j = 0; j < n; ++j) {
      const double t = double(first + j) / rate_;
      std::memcpy(p, &t, sizeof t);
      p += sizeof t;
      for (size_t i = 0; i < width; ++i, p += sizeof(double)) std::memcpy(p, c[i] + j, sizeof(double));
    }
  }

 private:
  bool header() override {
    std::string dict = "{'descr': [('time', '<f8')";
    for (column c : cols_) dict += ", ('" + column_field(req_, c) + "', '<f8')";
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

// MAT 7.3 (HDF5), for data past MAT 5's 2 GiB a variable or when asked: every column appended block by block along its rows, so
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
    data_.resize(1 + cols_.size());
    for (auto& c : data_) c.reserve(block);
    return true;
  }
  bool write(uint64_t first, size_t n, const double* const* cols) override {
    for (size_t j = 0; j < n; ++j) {
      data_[0].push_back(double(first + j) / rate_);
      for (size_t c = 0; c < cols_.size(); ++c) data_[1 + c].push_back(of(cols, cols_[c])[j]);
      if (data_[0].size() == block && !flush()) return false;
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
    size_t n = data_[0].size();
    if (n == 0) return true;
    size_t dims[2] = {n, 1};
    if (!put_var("time", MAT_C_DOUBLE, MAT_T_DOUBLE, dims, data_[0].data(), true)) return false;
    for (size_t c = 0; c < cols_.size(); ++c)
      if (!put_var(column_field(req_, cols_[c]).c_str(), MAT_C_DOUBLE, MAT_T_DOUBLE, dims, data_[1 + c].data(), true))
        return false;
    for (auto& c : data_) c.clear();
    return true;
  }
  mat_t* mat_ = nullptr;
  std::vector<std::vector<double>> data_;  // time, then each column
};


// MAT 5 and UFF 58: files whose layout is known from the start (every
// column's length is), each column a contiguous run of bytes, written at
// its place block by block: the memory stays bounded however long the
// history. Every seek and write is checked.
class placed_writer : public history_writer {
 public:
  using history_writer::history_writer;
  bool finish() override {
    write_error_ = true;  // what fails from here on is the flush to the disk
    if (!file_.finish()) return fail(file_.error());
    write_error_ = false;
    return true;
  }

 protected:
  // Writes n bytes at offset; seeks only when the file is not there already
  // (a file of one column is written in order, so it may be a pipe).
  bool put_at(uint64_t offset, const void* data, size_t n) {
    FILE* f = file_.stream();
    errno = 0;
    if (offset != pos_ && ::fseeko(f, off_t(offset), SEEK_SET) != 0) {
      write_error_ = true;
      return fail(std::string("cannot seek in the file: ") + (errno ? std::strerror(errno) : "error"));
    }
    if (n > 0 && std::fwrite(data, 1, n, f) != n) {
      write_error_ = true;
      return fail(errno ? std::strerror(errno) : "write error");
    }
    pos_ = offset + n;
    return true;
  }
  bool put_at(uint64_t offset, const std::string& s) { return put_at(offset, s.data(), s.size()); }
  uint64_t pos_ = 0;
};

// MAT 5 (Level 5 MAT-file, uncompressed, little-endian), as MathWorks
// publishes it: a 128-byte header (text, subsystem offset, version 0x0100,
// "IM"), then one miMATRIX element a variable, each holding its array flags
// (miUINT32: class, no complex/global/logical bits), dimensions (miINT32),
// name (miINT8, the small-element form for up to 4 characters) and real part
// (miDOUBLE, or miUINT16 for characters), every element padded to 8 bytes.
// Variables: fs, units, then time and each column, n x 1 doubles.
class mat5_writer : public placed_writer {
 public:
  using placed_writer::placed_writer;
  bool open() override {
    if (!file_.open(req_.name, req_.replace)) return fail(file_.error());
    std::string head = "MATLAB 5.0 MAT-file, written by kestrune-gen";
    head.resize(116, ' ');
    head.append(8, '\0');  // no subsystem data
    append16(head, 0x0100);
    head += "IM";          // 'M' 'I' as a 16-bit word, little-endian
    const double fs = rate_;
    head += element("fs", mx_double, 1, 1, 8, mi_double) + std::string(reinterpret_cast<const char*>(&fs), 8);
    std::string units = units_text(units_);
    std::string codes;
    for (char c : units) append16(codes, uint16_t((unsigned char)c));
    codes.resize(pad8(codes.size()), '\0');
    head += element("units", mx_char, 1, units.size(), 2 * units.size(), mi_uint16) + codes;
    uint64_t at = head.size();
    if (!put_at(0, head)) return false;
    // Each column's element header now, its data in place as it comes.
    std::vector<std::string> names{"time"};
    for (column c : cols_) names.push_back(column_field(req_, c));
    for (const std::string& name : names) {
      std::string h = element(name, mx_double, samples_, 1, 8 * samples_, mi_double);
      if (!put_at(at, h)) return false;
      data_at_.push_back(at + h.size());
      at += h.size() + 8 * samples_;
    }
    return true;
  }
  bool write(uint64_t first, size_t n, const double* const* cols) override {
    static_assert(std::endian::native == std::endian::little, "the MAT 5 writer assumes little-endian doubles");
    buf_.resize(n);
    for (size_t j = 0; j < n; ++j) buf_[j] = double(first + j) / rate_;
    if (!put_at(data_at_[0] + 8 * first, buf_.data(), 8 * n)) return false;
    for (size_t c = 0; c < cols_.size(); ++c)
      if (!put_at(data_at_[1 + c] + 8 * first, of(cols, cols_[c]), 8 * n)) return false;
    return true;
  }

 private:
  static constexpr uint32_t mi_int8 = 1, mi_uint16 = 4, mi_int32 = 5, mi_uint32 = 6, mi_double = 9, mi_matrix = 14;
  static constexpr uint32_t mx_char = 4, mx_double = 6;
  static uint64_t pad8(uint64_t n) { return (n + 7) / 8 * 8; }
  static void append16(std::string& s, uint16_t v) {
    s += char(v & 0xff);
    s += char(v >> 8);
  }
  static void append32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xff);
  }
  // The miMATRIX element's tag and every subelement up to the data's own
  // tag (data_bytes of type data_type, padded to 8 after it).
  static std::string element(const std::string& name, uint32_t cls, uint64_t rows, uint64_t cols_n,
                             uint64_t data_bytes, uint32_t data_type) {
    std::string body;
    append32(body, mi_uint32);
    append32(body, 8);
    append32(body, cls);
    append32(body, 0);
    append32(body, mi_int32);
    append32(body, 8);
    append32(body, uint32_t(rows));
    append32(body, uint32_t(cols_n));
    if (name.size() <= 4) {
      append32(body, uint32_t(name.size()) << 16 | mi_int8);
      std::string n4 = name;
      n4.resize(4, '\0');
      body += n4;
    } else {
      append32(body, mi_int8);
      append32(body, uint32_t(name.size()));
      std::string padded = name;
      padded.resize(pad8(name.size()), '\0');
      body += padded;
    }
    append32(body, data_type);
    append32(body, uint32_t(data_bytes));
    std::string tag;
    append32(tag, mi_matrix);
    append32(tag, uint32_t(body.size() + pad8(data_bytes)));
    return tag + body;
  }
  std::vector<uint64_t> data_at_;  // where each variable's data starts: time, then each column
  std::vector<double> buf_;
};

// Universal File Format dataset 58 (function at nodal DOF), one record a
// column, as the format is published (SDRC; binary form 58b by UC-SDRL):
//     -1
//     58            (58b: Format(I6,A1,I6,I6,I12,I12,I6,I6,I12,I12): "b",
//                    byte order 1 = little-endian, floating point 2 = IEEE
//                    754, 11 ASCII lines follow, the data's byte count, 0s)
//   records 1-5     ID lines, 80A
//   record 6        Format(2(I5,I10),2(1X,10A1,I10,I4)): function type 1
//                   (time response), function ID, version, load case,
//                   response entity, node and direction (1, 2, 3: X, Y, Z),
//                   reference entity, node and direction
//   record 7        Format(3I10,3E13.5): ordinate type 4 (real, double),
//                   the number of values, spacing 1 (even), abscissa
//                   minimum, increment, Z value
//   records 8-11    Format(I10,3I5,2(1X,20A1)): the abscissa's, ordinate's,
//                   ordinate denominator's and Z axis's specific data type
//                   (17 time; 12 acceleration, 11 velocity, 8 displacement),
//                   length, force and temperature unit exponents, label and
//                   units label
//   record 12       the values: ASCII 4E20.12 a line, or (58b) the bytes
//                   straight after record 11, with no line end
//     -1
// Record 7's increment gets 7 significant digits (E13.6, which an E13.5
// field reads alike) and the exact rate is in ID line 2; the ASCII values get
// 12 (E20.11, so a blank always parts them).
class uff_writer : public placed_writer {
 public:
  using placed_writer::placed_writer;
  bool open() override {
    if (!file_.open(req_.name, req_.replace)) return fail(file_.error());
    const uint64_t data_bytes = data_size();
    uint64_t at = 0;
    for (size_t c = 0; c < cols_.size(); ++c) {
      std::string h = header(c, data_bytes);
      if (!put_at(at, h)) return false;
      data_at_.push_back(at + h.size());
      at += h.size() + data_bytes + trailer.size();
    }
    return true;
  }
  bool write(uint64_t first, size_t n, const double* const* cols) override {
    for (size_t c = 0; c < cols_.size(); ++c) {
      const double* v = of(cols, cols_[c]);
      if (opt_.uff_ascii) {
        text_.clear();
        char field[40];
        for (size_t j = 0; j < n; ++j) {
          int len = std::snprintf(field, sizeof field, "%20.11E", v[j] + 0.0);
          text_.append(field, size_t(len));
          uint64_t i = first + j;
          if (i % 4 == 3 || i + 1 == samples_) text_ += '\n';
        }
        if (!put_at(data_at_[c] + first / 4 * 81 + first % 4 * 20, text_)) return false;
      } else {
        static_assert(std::endian::native == std::endian::little, "the UFF writer assumes little-endian doubles");
        if (!put_at(data_at_[c] + 8 * first, v, 8 * n)) return false;
      }
    }
    return true;
  }
  bool finish() override {
    const uint64_t data_bytes = data_size();
    for (size_t c = 0; c < cols_.size(); ++c)
      if (!put_at(data_at_[c] + data_bytes, trailer)) return false;
    return placed_writer::finish();
  }

 private:
  static constexpr const char* trailer_text = "    -1\n";
  const std::string trailer = trailer_text;
  uint64_t data_size() const {
    if (!opt_.uff_ascii) return 8 * samples_;
    return samples_ / 4 * 81 + (samples_ % 4 ? samples_ % 4 * 20 + 1 : 0);
  }
  static std::string line(const char* fmt, ...) __attribute__((format(printf, 1, 2))) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return std::string(buf) + "\n";
  }
  std::string header(size_t c, uint64_t data_bytes) const {
    const column col = cols_[c];
    static const int data_type[] = {12, 11, 8};  // acceleration, velocity, displacement
    static const char* const label[] = {"Acceleration", "Velocity", "Displacement"};
    std::string h = line("%6d", -1);
    if (opt_.uff_ascii) h += line("%6d", 58);
    else h += line("%6d%c%6d%6d%12d%12llu%6d%6d%12d%12d", 58, 'b', 1, 2, 11, (unsigned long long)data_bytes, 0, 0, 0, 0);
    h += line("%-80s", ("kestrune-gen " + column_title(req_, col)).c_str());
    char rate[40];
    std::snprintf(rate, sizeof rate, "%.17g", rate_);
    h += line("%-80s", ("seed " + std::to_string(opt_.axis_seed[col.axis]) + ", " + rate + " samples/s, " +
                        quantity_unit(col.q, units_)).c_str());
    for (int k = 0; k < 3; ++k) h += line("%-80s", "NONE");
    h += line("%5d%10d%5d%10d %-10s%10d%4d %-10s%10d%4d", 1, int(c + 1), 0, 0, "NONE", 1, col.axis + 1, "NONE", 0, 0);
    h += line("%10d%10llu%10d%13.6E%13.6E%13.6E", 4, (unsigned long long)samples_, 1, 0.0, 1 / rate_, 0.0);
    h += line("%10d%5d%5d%5d %-20s %-20s", 17, 0, 0, 0, "Time", "s");
    h += line("%10d%5d%5d%5d %-20s %-20s", data_type[col.q], 1, 0, 0, label[col.q], quantity_unit(col.q, units_));
    h += line("%10d%5d%5d%5d %-20s %-20s", 0, 0, 0, 0, "NONE", "NONE");
    h += line("%10d%5d%5d%5d %-20s %-20s", 0, 0, 0, 0, "NONE", "NONE");
    return h;
  }
  std::vector<uint64_t> data_at_;  // where each record's values start
  std::string text_;
};

#ifdef KESTRUNE_GEN_WAV
// WAV (RF64 past 4 GiB) through libsndfile: a channel per column at the
// sample rate, no time column. Scaled, each value is divided by its
// quantity's full scale and written as a 32-bit float within +-1 or as
// 16- or 24-bit integers, code = round(value / full scale x (2^(bits-1) - 1)),
// so that full scale is the largest code either way; a value beyond full
// scale fails the run (or is clipped to it, with --wav-clip). Unscaled
// (32-bit float only), the values are written in the output units as they
// are.
class wav_writer : public history_writer {
 public:
  using history_writer::history_writer;
  ~wav_writer() override { discard(); }
  bool open() override {
    if (!file_.open(req_.name, req_.replace)) return fail(file_.error());
    SF_INFO info{};
    info.samplerate = int(rate_);
    info.channels = int(cols_.size());
    info.format = SF_FORMAT_RF64 | (opt_.wav_bits == 16   ? SF_FORMAT_PCM_16
                                    : opt_.wav_bits == 24 ? SF_FORMAT_PCM_24
                                                          : SF_FORMAT_FLOAT);
    // libsndfile writes through the staged file's descriptor, which stays open.
    snd_ = sf_open_fd(fileno(file_.stream()), SFM_WRITE, &info, SF_FALSE);
    if (!snd_) {
      write_error_ = true;  // the file is there: its header could not be written
      return fail(std::string("the WAV file could not be started: ") + sf_strerror(nullptr));
    }
    sf_command(snd_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    // The channel mask of WAVE_FORMAT_EXTENSIBLE: one speaker position a
    // channel, the first ones in order (front left, front right, front
    // centre, ...; 0x3, 0x7, ..., 0x1ff for nine), as for any data that has
    // none of its own, and front centre (0x4) for one channel; 0 makes
    // readers complain.
    static const int positions[] = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                                    SF_CHANNEL_MAP_LFE, SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT,
                                    SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER, SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER,
                                    SF_CHANNEL_MAP_REAR_CENTER};
    static_assert(std::size(positions) >= size_t(n_quantities * max_axes));
    std::vector<int> map(size_t(info.channels));
    if (info.channels == 1) map[0] = SF_CHANNEL_MAP_CENTER;
    else std::copy_n(positions, info.channels, map.begin());
    if (sf_command(snd_, SFC_SET_CHANNEL_MAP_INFO, map.data(), int(sizeof(int)) * info.channels) != SF_TRUE) {
      write_error_ = true;
      return fail("the WAV file's channel map could not be set");
    }
    for (column c : cols_) scale_.push_back(opt_.wav_full_scale[c.q]);
    return true;
  }
  bool write(uint64_t first, size_t n, const double* const* cols) override {
    const size_t ch = cols_.size();
    const int bits = opt_.wav_bits;
    // The largest integer code: full scale.
    const double top = bits == 16 ? 32767.0 : bits == 24 ? 8388607.0 : 1.0;
    if (bits == 0) frames_.resize(n * ch);
    else codes_.resize(n * ch);
    for (size_t c = 0; c < ch; ++c) {
      const double* v = of(cols, cols_[c]);
      const double fs = scale_[c];
      for (size_t j = 0; j < n; ++j) {
        double x = v[j];
        if (fs > 0) {
          if (std::fabs(x) > fs) {
            if (!opt_.wav_clip) return beyond_full_scale(cols_[c], first + j, x, fs);
            ++clipped_;
            if (std::fabs(x) / fs > worst_) {
              worst_ = std::fabs(x) / fs;
              worst_col_ = cols_[c];
            }
            x = std::copysign(fs, x);
          }
          x /= fs;
        }
        if (bits == 0) frames_[j * ch + c] = float(x);
        else codes_[j * ch + c] = int32_t(std::lrint(x * top)) * (bits == 24 ? 256 : 1);
      }
    }
    sf_count_t done;
    if (bits == 0) {
      done = sf_writef_float(snd_, frames_.data(), sf_count_t(n));
    } else if (bits == 16) {
      shorts_.assign(codes_.begin(), codes_.end());
      done = sf_writef_short(snd_, shorts_.data(), sf_count_t(n));
    } else {
      // libsndfile keeps the top 24 bits of each 32-bit integer.
      done = sf_writef_int(snd_, codes_.data(), sf_count_t(n));
    }
    if (done != sf_count_t(n)) {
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
  std::string warning() const override {
    if (clipped_ == 0) return "";
    char buf[300];
    std::snprintf(buf, sizeof buf, "%llu samples clipped to full scale (--wav-clip); the %s reached %.4g times its full scale",
                  (unsigned long long)clipped_, column_title(req_, worst_col_).c_str(), worst_);
    return buf;
  }

 private:
  bool beyond_full_scale(column c, uint64_t at, double x, double fs) {
    refused_ = true;
    char buf[400];
    std::snprintf(buf, sizeof buf,
                  "the %s reaches %.6g %s at %.6g s, beyond the WAV file's full scale of %.6g %s (--wav-scale): give "
                  "a larger full scale, or --wav-clip to clip such samples",
                  column_title(req_, c).c_str(), x, quantity_unit(c.q, units_), double(at) / rate_, fs,
                  quantity_unit(c.q, units_));
    return fail(buf);
  }
  SNDFILE* snd_ = nullptr;
  std::vector<double> scale_;  // per channel: full scale, 0 for none
  std::vector<float> frames_;
  std::vector<int32_t> codes_;
  std::vector<short> shorts_;
  uint64_t clipped_ = 0;
  double worst_ = 0;  // the largest |value| / full scale clipped
  column worst_col_{q_accel, 0};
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
  if (n == "uff" || n == "unv") return file_format::uff;
  return std::nullopt;
}

const char* format_name(file_format f) {
  switch (f) {
    case file_format::text: return "text";
    case file_format::csv: return "csv";
    case file_format::npy: return "npy";
    case file_format::mat: return "mat";
    case file_format::wav: return "wav";
    case file_format::uff: return "uff";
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
  if (ext == "uff" || ext == "unv") return file_format::uff;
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

const char* quantity_unit(quantity q, unit_system u) {
  static const char* const g[] = {"G", "inch/sec", "inch"};
  static const char* const si[] = {"m/s^2", "m/s", "m"};
  return u == unit_system::g ? g[q] : si[q];
}

const char* axis_name(int axis) {
  static const char* const names[] = {"X", "Y", "Z"};
  return names[axis];
}

std::vector<column> output_request::columns() const {
  std::vector<column> out;
  for (quantity q : quantities)
    for (int a : axes) out.push_back({q, a});
  return out;
}

std::string column_field(const output_request& r, column c) {
  std::string f = quantity_field(c.q);
  if (r.suffixed) f += std::string("_") + char(std::tolower((unsigned char)axis_name(c.axis)[0]));
  return f;
}

std::string column_title(const output_request& r, column c) {
  static const char* const words[] = {"acceleration", "velocity", "displacement"};
  return std::string(words[c.q]) + (r.suffixed ? std::string(" ") + axis_name(c.axis) : "");
}

std::string column_label(const output_request& r, column c, unit_system u) {
  return column_title(r, c) + " (" + quantity_unit(c.q, u) + ")";
}

uint64_t mat5_max_samples() {
  // A variable's element counts its flags, dimensions, a name of up to 8
  // characters and its data's tag (56 bytes) besides 8 a sample, and MATLAB
  // reads MAT 5 variables under 2 GiB.
  return (uint64_t(0x7fffffff) - 56) / 8;
}

mat_version mat_version_for(mat_version asked, uint64_t samples) {
  if (asked != mat_version::automatic) return asked;
  return samples <= mat5_max_samples() ? mat_version::v5 : mat_version::v73;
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
  time_formatter f;
  return f.put(out, t);
}

namespace {
// "00" to "99".
constexpr char two_digits[] =
    "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
    "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";
// The six digits of v < 10^6 at out.
void six_digits(char* out, uint32_t v) {
  std::memcpy(out, two_digits + 2 * (v / 10000), 2);
  std::memcpy(out + 2, two_digits + 2 * (v / 100 % 100), 2);
  std::memcpy(out + 4, two_digits + 2 * (v % 100), 2);
}
}  // namespace

char* time_formatter::put(char* out, double t) {
  // Step 1: x = t 10^k in [1e12, 1e13), in long double (64-bit significand,
  // x86): 10^k is exact there for |k| <= 27 and the product or quotient is
  // rounded once, so x is within 2^-63 relative, 2e-6 absolute, of the
  // exact value. Only one k puts x there; the last time's is tried first.
  static_assert(std::numeric_limits<long double>::digits >= 64, "needs x87 extended precision");
  if (!(t >= 1e-15 && t < 1e15)) return format_time_plain(out, t);
  if (t >= 1e-7 && t < 1e12) return put_exact(out, t);
  auto scaled = [this, t] { return 12 - e_ >= 0 ? (long double)t * p_ : (long double)t / p_; };
  long double x = p_ > 0 ? scaled() : 0;
  if (!(x >= 1e12L && x < 1e13L)) {
    e_ = int(std::floor(std::log10(t)));
    for (int tries = 0; tries < 3; ++tries) {
      const int k = 12 - e_;
      p_ = 1;
      for (int i = 0; i < (k < 0 ? -k : k); ++i) p_ *= 10;  // exact: 10^27 < 2^64 * 2^27
      x = scaled();
      if (x >= 1e13L) ++e_;
      else if (x < 1e12L) --e_;
      else break;
    }
    if (!(x >= 1e12L && x < 1e13L)) {
      p_ = 0;
      return format_time_plain(out, t);
    }
  }
  // Step 2: round to the nearest integer (x < 2^44: the conversion is the
  // floor, and the fraction exact). Within 1e-4 of a half the error bound
  // could decide the tie the wrong way: printf settles those.
  const uint64_t whole = uint64_t(x);
  const long double frac = x - (long double)whole;
  if (std::fabs(frac - 0.5L) < 1e-4L) return format_time_plain(out, t);
  uint64_t m = whole + (frac > 0.5L ? 1 : 0);
  int e = e_;
  if (m == 10000000000000ULL) {
    m = 1000000000000ULL;
    ++e;
  }
  return digits(out, m, e);
}

// Sample times from 1e-7 s to 1e12 s, exactly: t = M 2^-s with an integer
// M < 2^53 and 13 <= s <= 76, so x = t 10^k (k = 12 - e <= 19, 10^k < 2^64)
// is M 10^k / 2^s, whose product is exact in 128 bits and whose quotient
// and remainder give the floor of x and on which side of a half it lies.
char* time_formatter::put_exact(char* out, double t) {
  __extension__ typedef unsigned __int128 u128;
  static constexpr uint64_t pow10[20] = {1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL,
                                         10000000ULL, 100000000ULL, 1000000000ULL, 10000000000ULL,
                                         100000000000ULL, 1000000000000ULL, 10000000000000ULL,
                                         100000000000000ULL, 1000000000000000ULL, 10000000000000000ULL,
                                         100000000000000000ULL, 1000000000000000000ULL,
                                         10000000000000000000ULL};
  p_ = 0;  // e_ is this path's now: the long double path recomputes its power
  uint64_t bits;
  std::memcpy(&bits, &t, sizeof bits);
  const uint64_t M = (bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52);  // t >= 1e-7 is normal
  const int s = 1075 - int(bits >> 52);  // t = M 2^-s
  // The floor of x at exponent e, or 0 when 10^(12 - e) passes the table.
  auto floor_at = [&](int e, u128& x) -> u128 {
    const int k = 12 - e;
    if (k < 0 || k > 19) return 0;
    x = u128(M) * pow10[k];
    return x >> s;
  };
  const u128 lo = 1000000000000ULL, hi = 10000000000000ULL;
  u128 x = 0, whole = floor_at(e_, x);
  if (!(whole >= lo && whole < hi)) {
    e_ = int(std::floor(std::log10(t)));
    for (int tries = 0; tries < 3; ++tries) {
      whole = floor_at(e_, x);
      if (whole >= hi) ++e_;
      else if (whole < lo) --e_;
      else break;
    }
    if (!(whole >= lo && whole < hi)) {
      e_ = 0;
      return format_time_plain(out, t);
    }
  }
  // Round to nearest; an exact half goes to printf, which settles ties.
  const u128 rest = x & ((u128(1) << s) - 1), half = u128(1) << (s - 1);
  if (rest == half) return format_time_plain(out, t);
  uint64_t m = uint64_t(whole) + (rest > half ? 1 : 0);
  int e = e_;
  if (m == 10000000000000ULL) {
    m = 1000000000000ULL;
    ++e;
  }
  return digits(out, m, e);
}

// Step 3 of both: d.dddddddddddde+XXX from 10^12 <= m < 10^13 and the
// exponent, |e| < 100.
char* time_formatter::digits(char* out, uint64_t m, int e) {
  const uint32_t high = uint32_t(m / 1000000), low = uint32_t(m % 1000000);  // 7 and 6 digits
  out[0] = char('0' + high / 1000000);
  out[1] = '.';
  six_digits(out + 2, high % 1000000);
  six_digits(out + 8, low);
  char* p = out + 14;
  *p++ = 'e';
  *p++ = e < 0 ? '-' : '+';
  const int ae = e < 0 ? -e : e;
  *p++ = char('0' + ae / 100);
  std::memcpy(p, two_digits + 2 * (ae % 100), 2);
  return p + 2;
}

namespace {
constexpr uint64_t pow10_u64[20] = {1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL,
                                    10000000ULL, 100000000ULL, 1000000000ULL, 10000000000ULL,
                                    100000000000ULL, 1000000000000ULL, 10000000000000ULL,
                                    100000000000000ULL, 1000000000000000ULL, 10000000000000000ULL,
                                    100000000000000000ULL, 1000000000000000000ULL,
                                    10000000000000000000ULL};
constexpr uint64_t x_lo = 1000000000000ULL, x_hi = 10000000000000ULL;  // x in [10^12, 10^13)
// Indices from here on are not all doubles.
constexpr uint64_t index_limit = uint64_t(1) << 53;
}  // namespace

time_column::time_column(double rate) : rate_(rate) {
  if (!(rate > 0) || !std::isnormal(rate) || !std::isfinite(rate)) return;
  uint64_t bits;
  std::memcpy(&bits, &rate, sizeof bits);
  uint64_t sig = (bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52);
  int p = int(bits >> 52) - 1075;  // rate = sig 2^p
  const int tz = std::countr_zero(sig);
  sig >>= tz;
  p += tz;
  if (p >= 0) {
    if (std::bit_width(sig) + p > 62) return;
    den_ = sig << p;
    mul_ = 1;
  } else {
    if (-p > 63) return;
    den_ = sig;
    mul_ = uint64_t(1) << -p;
  }
  // The double time is within 2^-53 x (< 1.2e-3) of the exact x: a
  // remainder within den_ / 64 of a half leaves a margin of ten.
  tie_ = den_ / 32 + 1;
  steps_ = true;
}

bool time_column::step_for(int e) {
  if (e == step_e_) return true;
  const int k = 12 - e;
  if (k < 0 || k > 19) return false;
  __extension__ typedef unsigned __int128 u128;
  const u128 n = u128(pow10_u64[k]) * mul_;
  const u128 q = n / den_;
  if (q >= (u128(1) << 60)) return false;
  q_ = uint64_t(q);
  qr_ = uint64_t(n % den_);
  step_e_ = e;
  return true;
}

bool time_column::start(uint64_t i) {
  __extension__ typedef unsigned __int128 u128;
  if (i == 0 || i >= index_limit) return false;
  int e = step_e_ != 1000 ? e_ : int(std::floor(std::log10(double(i) / rate_)));
  for (int tries = 0; tries < 4; ++tries) {
    if (!step_for(e)) return false;
    const u128 a = u128(i) * qr_, w = u128(i) * q_ + a / den_;  // < 2^113, 2^114
    if (w >= x_hi) ++e;
    else if (w < x_lo) --e;
    else {
      whole_ = uint64_t(w);
      rest_ = uint64_t(a % den_);
      e_ = e;
      next_ = i;
      return true;
    }
  }
  return false;
}

char* time_column::put(char* out, uint64_t i) {
  if (!steps_ || i >= index_limit) return plain_.put(out, double(i) / rate_);
  if (!live_ || i != next_) {
    live_ = i >= retry_ && start(i);
    if (!live_) {
      if (i >= retry_) retry_ = i + 1024;
      return plain_.put(out, double(i) / rate_);
    }
  }
  // Near the ends of the exponent's range the double's x may leave it.
  if (whole_ <= x_lo || whole_ >= x_hi - 3) {
    live_ = false;
    retry_ = i + 64;
    return plain_.put(out, double(i) / rate_);
  }
  const uint64_t twice = 2 * rest_, off = twice >= den_ ? twice - den_ : den_ - twice;
  char* end = off < tie_ ? plain_.put(out, double(i) / rate_)
                         : time_formatter::digits(out, whole_ + (twice > den_ ? 1 : 0), e_);
  whole_ += q_;
  rest_ += qr_;
  if (rest_ >= den_) {
    rest_ -= den_;
    ++whole_;
  }
  ++next_;
  return end;
}

std::unique_ptr<history_writer> make_writer(const output_request& req, unit_system u, double rate,
                                            uint64_t samples, const format_options& o) {
  switch (req.format) {
    case file_format::text: return std::unique_ptr<history_writer>(new text_writer(req, u, rate, samples, o));
    case file_format::csv: return std::unique_ptr<history_writer>(new csv_writer(req, u, rate, samples, o));
    case file_format::npy: return std::unique_ptr<history_writer>(new npy_writer(req, u, rate, samples, o));
    case file_format::uff: return std::unique_ptr<history_writer>(new uff_writer(req, u, rate, samples, o));
    case file_format::mat:
      if (mat_version_for(o.mat, samples) == mat_version::v5)
        return std::unique_ptr<history_writer>(new mat5_writer(req, u, rate, samples, o));
      return std::unique_ptr<history_writer>(new mat_writer(req, u, rate, samples, o));
    case file_format::wav:
#ifdef KESTRUNE_GEN_WAV
      return std::unique_ptr<history_writer>(new wav_writer(req, u, rate, samples, o));
#else
      break;
#endif
  }
  return nullptr;
}
