// The history readers: text and CSV line by line in large blocks, .npy by
// its header, .mat through libmatio; a running check of the time grid.
#include "verify/history.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <matio.h>
#include <memory>
#include <sys/stat.h>
#include <zlib.h>

#include "verify/errors.h"
#include "verify/number.h"
#include "verify/strf.h"

double gravity_in(unit_system u) { return u == unit_system::si ? 9.80665 : 386.0; }
const char* velocity_unit(unit_system u) { return u == unit_system::si ? "m/s" : "inch/sec"; }
const char* displacement_unit(unit_system u) { return u == unit_system::si ? "m" : "inch"; }

size_t history::size() const {
  return !accel.empty() ? accel.size() : !vel.empty() ? vel.size() : disp.size();
}

history_format format_of(const std::string& name, history_format asked) {
  if (asked != history_format::by_name) return asked;
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return history_format::text;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "csv") return history_format::csv;
  if (ext == "npy") return history_format::npy;
  if (ext == "mat") return history_format::mat;
  return history_format::text;
}

namespace {

const char* name_of(quantity q) {
  return q == quantity::acceleration ? "acceleration" : q == quantity::velocity ? "velocity" : "displacement";
}

// Slack of a time read from a binary file, or beyond its printed digits:
// the rounding of a computed t0 + i dt in double precision, at most a few
// units in the last place of t (four allowed: t0 + i / fs rounds twice).
// It has to stay well below the step, or a missing sample would hide in
// it: an epoch stamp near 1.7e9 s has units of 2.4e-7 s, so the slack is
// 1e-6 s, a fiftieth of a step at 20 kHz (a slack of 1e-12 |t| let gaps of
// 40 samples through there).
double computed_slack(double t) {
  return 4 * std::numeric_limits<double>::epsilon() * std::fabs(t) + 1e-300;
}

// Every time must lie within its own precision of one grid t0 + i dt. Each
// line bounds dt to an interval; the running intersection of those
// intervals is empty exactly when no single grid (with its start within the
// first line's precision) fits every line so far.
class time_grid {
 public:
  // The time of sample i (counted from 0), known to within +-slack.
  // Returns "" or why it breaks the grid.
  std::string add(double t, double slack) {
    if (n_ == 0) {
      t0_ = t;
      s0_ = slack;
    } else if (t < prev_) {
      // Rounding keeps the order: printed or stored times of a right file
      // may repeat, never fall.
      return "the time does not increase: " + strf("%.9g", t) + " s after " + strf("%.9g", prev_) + " s";
    } else {
      double i = double(n_);
      double lo = (t - slack - (t0_ + s0_)) / i, hi = (t + slack - (t0_ - s0_)) / i;
      if (lo > lo_) lo_ = lo;
      if (hi < hi_) hi_ = hi;
      if (lo_ > hi_ || hi_ <= 0) {
        if (t <= prev_)
          return "the time does not increase: " + strf("%.9g", t) + " s after " + strf("%.9g", prev_) + " s";
        return strf("the time step is not uniform: time %.9g s does not fit the grid of the "
                    "lines before (a step between %.9g and %.9g s)",
                    t, std::max(lo_, 0.0), hi_ < 1e300 ? hi_ : 0.0);
      }
    }
    prev_ = t;
    ++n_;
    return "";
  }
  // The step: the middle of what every line allows. "" or why there is none.
  // A printed time, known to half a unit of its last digit (ulp) and the
  // rounding of the writer's arithmetic. A first time of zero is a
  // question: "%g" prints an exact 0 as "0" and goes on with "0.001", while
  // a writer of fixed decimals rounds 0.0003 s to "0.000" and goes on with
  // "0.001" too. The next line's digits settle it: when they are as many,
  // the zero was rounded like every other time.
  std::string add_printed(double t, double ulp) {
    double slack = 0.5 * ulp * (1 + 1e-9) + computed_slack(t);
    if (n_ == 0 && t == 0) {
      zero_unit_ = ulp;
      slack = 0;
    } else if (n_ == 1 && zero_unit_ > 0 && ulp == zero_unit_) {
      s0_ = 0.5 * ulp * (1 + 1e-9);
    }
    return add(t, slack);
  }
  std::string finish(double& t0, double& dt) const {
    t0 = t0_;
    dt = (lo_ + hi_) / 2;
    if (!(lo_ > 0)) return "the time does not increase over the record";
    return "";
  }

 private:
  long n_ = 0;
  double t0_ = 0, s0_ = 0, prev_ = 0;
  double zero_unit_ = 0;  // s, the printed unit of a first time of zero
  double lo_ = -std::numeric_limits<double>::infinity(), hi_ = std::numeric_limits<double>::infinity();
};


// A vector of floats that grows by a quarter, so that growing it never
// holds more than 2.25 times its contents.
void push(std::vector<float>& v, float x) {
  if (v.size() == v.capacity()) v.reserve(v.capacity() < 1024 ? 1024 : v.capacity() + v.capacity() / 4);
  v.push_back(x);
}

// One value of a quantity: finite and not absurd, converted to the units
// kept (acceleration in G). "" or why it is refused.
std::string value_fault(double v, quantity q, unit_system u) {
  if (!std::isfinite(v)) return std::string("the ") + name_of(q) + " is not finite";
  if (q == quantity::acceleration) {
    double g = u == unit_system::si ? v / 9.80665 : v;
    if (std::fabs(g) > absurd_accel)
      return strf("the acceleration %.9g %s is beyond %g G: not a plausible history", v,
                  u == unit_system::si ? "m/s^2" : "G", absurd_accel);
  } else if (std::fabs(v) > absurd_motion) {
    return strf("the %s %.9g %s is beyond %g %s: not a plausible history", name_of(q), v,
                q == quantity::velocity ? velocity_unit(u) : displacement_unit(u), absurd_motion,
                q == quantity::velocity ? velocity_unit(u) : displacement_unit(u));
  }
  return "";
}

float kept(double v, quantity q, unit_system u) {
  return float(q == quantity::acceleration && u == unit_system::si ? v / 9.80665 : v);
}

std::vector<float>& column_of(history& h, quantity q) {
  return q == quantity::acceleration ? h.accel : q == quantity::velocity ? h.vel : h.disp;
}

// --- Text and CSV -----------------------------------------------------------

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

parsed parse_number(const char* b, const char* e, double& v, double* ulp) { return parse_decimal(b, e, v, ulp); }

// Reads a file in blocks and hands out its lines without the line end.
class line_source {
 public:
  explicit line_source(const std::string& name) : name_(name), buf_(block) {
    file_ = std::fopen(name.c_str(), "rb");
    if (!file_) throw input_error("cannot open the history file " + name + ": " + std::strerror(errno));
  }
  ~line_source() {
    if (file_) std::fclose(file_);
  }
  line_source(const line_source&) = delete;
  line_source& operator=(const line_source&) = delete;

  // The next line in [b, e); false at the end of the file.
  bool next(const char*& b, const char*& e) {
    for (;;) {
      char* nl = static_cast<char*>(std::memchr(buf_.data() + pos_, '\n', fill_ - pos_));
      if (nl) {
        b = buf_.data() + pos_;
        e = nl;
        pos_ = size_t(nl - buf_.data()) + 1;
        ++line_;
        return true;
      }
      if (eof_) {
        if (pos_ == fill_) return false;
        b = buf_.data() + pos_;
        e = buf_.data() + fill_;
        pos_ = fill_;
        ++line_;
        return true;
      }
      // Keep the unfinished line, read more behind it.
      std::memmove(buf_.data(), buf_.data() + pos_, fill_ - pos_);
      fill_ -= pos_;
      pos_ = 0;
      if (fill_ == buf_.size())
        throw input_error(strf("%s:%ld: the line is longer than %zu bytes: not a history", name_.c_str(),
                               line_ + 1, buf_.size()));
      size_t got = std::fread(buf_.data() + fill_, 1, buf_.size() - fill_, file_);
      if (got == 0) {
        if (std::ferror(file_)) throw input_error("cannot read the history file " + name_ + ": " + std::strerror(errno));
        eof_ = true;
      }
      fill_ += got;
    }
  }
  long line() const { return line_; }
  // Bytes in the file; 0 when it is not a regular file.
  long long size() const {
    struct stat sb;
    return ::fstat(fileno(file_), &sb) == 0 && S_ISREG(sb.st_mode) ? (long long)sb.st_size : 0;
  }

 private:
  static constexpr size_t block = size_t(1) << 22;  // 4 MiB per read
  std::string name_;
  std::vector<char> buf_;
  FILE* file_ = nullptr;
  size_t pos_ = 0, fill_ = 0;
  bool eof_ = false;
  long line_ = 0;
};

// Samples to reserve for a file of this many bytes whose first line is
// width bytes long: lines up to four bytes shorter still fit.
size_t reserve_for(long long bytes, long long width) {
  return size_t(double(bytes) / double(std::max(width - 4, 4LL))) + 16;
}

[[noreturn]] void refuse(const std::string& name, long line, const std::string& why) {
  throw input_error(name + ":" + std::to_string(line) + ": " + why);
}

// The next token of a text line: from the first non-blank to the next blank.
bool next_token(const char*& p, const char* e, const char*& tb, const char*& te) {
  while (p < e && is_blank(*p)) ++p;
  if (p == e) return false;
  tb = p;
  while (p < e && !is_blank(*p)) ++p;
  te = p;
  return true;
}

void read_text(const std::string& name, unit_system units, quantity q, history& h, time_grid& grid) {
  line_source in(name);
  std::vector<float>& out = column_of(h, q);
  const char* what = name_of(q);
  const std::string layout = std::string("(the file must hold two columns, time in s and ") + what +
                             ", and no header line)";
  const char *b, *e;
  while (in.next(b, e)) {
    const char* p = b;
    const char *tb, *te;
    if (!next_token(p, e, tb, te)) continue;  // a blank line
    double t, v, ulp;
    parsed r = parse_number(tb, te, t, &ulp);
    if (r == parsed::not_number) refuse(name, in.line(), "the time is not a number " + layout);
    if (r == parsed::out_of_range || !std::isfinite(t)) refuse(name, in.line(), "the time is out of range");
    if (!next_token(p, e, tb, te))
      refuse(name, in.line(), std::string("no ") + what + " (two columns are required: time in s, " + what + ")");
    r = parse_number(tb, te, v, nullptr);
    if (r == parsed::not_number) refuse(name, in.line(), std::string("the ") + what + " is not a number " + layout);
    if (r == parsed::out_of_range) refuse(name, in.line(), std::string("the ") + what + " is out of range");
    if (next_token(p, e, tb, te)) refuse(name, in.line(), std::string("more than two columns (time in s, ") + what + ")");
    std::string fault = value_fault(v, q, units);
    if (!fault.empty()) refuse(name, in.line(), fault);
    fault = grid.add_printed(t, ulp);
    if (!fault.empty()) refuse(name, in.line(), fault);
    if (out.empty()) {
      // Lines of about one width (kestrune's differ by a sign): the file's
      // size tells the count, and the array never has to grow (growing
      // holds old and new at once). Pages reserved and never written cost
      // no memory.
      out.reserve(reserve_for(in.size(), (e - b) + 1));
    }
    push(out, kept(v, q, units));
  }
}

std::string trimmed(const char* b, const char* e) {
  while (b < e && is_blank(*b)) ++b;
  while (e > b && is_blank(e[-1])) --e;
  return std::string(b, e);
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void read_csv(const std::string& name, unit_system units, history& h, time_grid& grid) {
  line_source in(name);
  const char *b, *e;
  // Step 1: the header, "time (s),acceleration (G),...".
  std::vector<quantity> cols;
  bool header = false;
  while (!header && in.next(b, e)) header = !trimmed(b, e).empty();
  if (!header) throw input_error("the CSV file " + name + " is empty");
  {
    // A spreadsheet may begin the file with a UTF-8 byte order mark and
    // quote each name; neither is part of it.
    if (e - b >= 3 && std::memcmp(b, "\xEF\xBB\xBF", 3) == 0) b += 3;
    std::vector<std::string> heads;
    for (const char* p = b;;) {
      const char* c = static_cast<const char*>(std::memchr(p, ',', size_t(e - p)));
      std::string head = trimmed(p, c ? c : e);
      if (head.size() >= 2 && head.front() == '"' && head.back() == '"') head = head.substr(1, head.size() - 2);
      heads.push_back(head);
      if (!c) break;
      p = c + 1;
    }
    const bool si = units == unit_system::si;
    struct known {
      const char* name;
      quantity q;
      const char* unit;
    };
    const known names[] = {{"acceleration", quantity::acceleration, si ? "m/s^2" : "g"},
                           {"velocity", quantity::velocity, si ? "m/s" : "inch/sec"},
                           {"displacement", quantity::displacement, si ? "m" : "inch"}};
    const std::string expect = si ? "time (s),acceleration (m/s^2),velocity (m/s),displacement (m)"
                                  : "time (s),acceleration (G),velocity (inch/sec),displacement (inch)";
    if (lower(heads[0]) != "time (s)")
      refuse(name, in.line(), "the header must begin with \"time (s)\" and name each column as in \"" + expect + "\"");
    for (size_t i = 1; i < heads.size(); ++i) {
      std::string head = lower(heads[i]);
      bool found = false;
      for (const known& k : names) {
        if (head.rfind(k.name, 0) != 0) continue;
        found = true;
        if (head != std::string(k.name) + " (" + k.unit + ")")
          refuse(name, in.line(), "column \"" + heads[i] + "\": with --units " + (si ? "si" : "G") +
                                      " the columns are \"" + expect + "\"");
        for (quantity q : cols)
          if (q == k.q) refuse(name, in.line(), "column \"" + heads[i] + "\" is given twice");
        cols.push_back(k.q);
      }
      if (!found) refuse(name, in.line(), "unknown column \"" + heads[i] + "\" (the columns are \"" + expect + "\")");
    }
    if (cols.empty()) refuse(name, in.line(), "no quantity after the time column (\"" + expect + "\")");
  }
  // Step 2: the lines.
  std::vector<double> v(cols.size());
  while (in.next(b, e)) {
    const char* p = b;
    if (trimmed(b, e).empty()) continue;
    double t = 0, ulp = 0;
    for (size_t c = 0; c <= cols.size(); ++c) {
      const char* comma = static_cast<const char*>(std::memchr(p, ',', size_t(e - p)));
      const char* fe = comma ? comma : e;
      if (c == cols.size() && comma) refuse(name, in.line(), strf("more than the header's %zu columns", cols.size() + 1));
      if (c < cols.size() && !comma) refuse(name, in.line(), strf("fewer than the header's %zu columns", cols.size() + 1));
      const char* tb = p;
      const char* te = fe;
      while (tb < te && is_blank(*tb)) ++tb;
      while (te > tb && is_blank(te[-1])) --te;
      const char* what = c == 0 ? "time" : name_of(cols[c - 1]);
      double x;
      parsed r = parse_number(tb, te, x, c == 0 ? &ulp : nullptr);
      if (r == parsed::not_number) refuse(name, in.line(), std::string("the ") + what + " is not a number");
      if (r == parsed::out_of_range) refuse(name, in.line(), std::string("the ") + what + " is out of range");
      if (c == 0) {
        if (!std::isfinite(x)) refuse(name, in.line(), "the time is out of range");
        t = x;
      } else {
        std::string fault = value_fault(x, cols[c - 1], units);
        if (!fault.empty()) refuse(name, in.line(), fault);
        v[c - 1] = x;
      }
      p = fe + (comma ? 1 : 0);
    }
    std::string fault = grid.add_printed(t, ulp);
    if (!fault.empty()) refuse(name, in.line(), fault);
    if (column_of(h, cols[0]).empty()) {
      // As for text: the first line's width and the file's size give the count.
      size_t count = reserve_for(in.size(), (e - b) + 1);
      for (quantity q : cols) column_of(h, q).reserve(count);
    }
    for (size_t c = 0; c < cols.size(); ++c) push(column_of(h, cols[c]), kept(v[c], cols[c], units));
  }
}

// --- NumPy .npy -------------------------------------------------------------

void read_npy(const std::string& name, unit_system units, history& h, time_grid& grid) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(name.c_str(), "rb"), std::fclose);
  if (!f) throw input_error("cannot open the history file " + name + ": " + std::strerror(errno));
  auto bad = [&](const std::string& why) -> input_error {
    return input_error("the .npy file " + name + ": " + why +
                       " (expected a 1-D structured array of fields time, then any of accel, vel, "
                       "disp, each <f8)");
  };
  // Step 1: magic, version and the header's Python dict.
  unsigned char pre[10];
  if (std::fread(pre, 1, 10, f.get()) != 10 || std::memcmp(pre, "\x93NUMPY", 6) != 0) throw bad("not a NumPy file");
  size_t header_len = size_t(pre[8]) | size_t(pre[9]) << 8;
  if (pre[6] >= 2) {
    unsigned char more[2];
    if (std::fread(more, 1, 2, f.get()) != 2) throw bad("the header is cut short");
    header_len |= size_t(more[0]) << 16 | size_t(more[1]) << 24;
  }
  if (header_len > (1u << 20)) throw bad("the header is too long");
  std::string header(header_len, '\0');
  if (std::fread(header.data(), 1, header_len, f.get()) != header_len) throw bad("the header is cut short");
  if (header.find("'fortran_order': False") == std::string::npos) throw bad("not in C order");
  size_t d = header.find("'descr':");
  size_t s = header.find("'shape':");
  if (d == std::string::npos || s == std::string::npos) throw bad("no descr or shape in the header");
  std::vector<quantity> cols;
  size_t at = header.find('[', d);
  size_t end = header.find(']', d);
  if (at == std::string::npos || end == std::string::npos) throw bad("the array is not a structured one");
  int field = 0;
  while ((at = header.find("('", at)) != std::string::npos && at < end) {
    size_t q1 = header.find('\'', at + 2);
    std::string fname = header.substr(at + 2, q1 - at - 2);
    size_t t1 = header.find('\'', q1 + 1), t2 = header.find('\'', t1 + 1);
    std::string type = header.substr(t1 + 1, t2 - t1 - 1);
    if (type != "<f8") throw bad("field " + fname + " is " + type);
    size_t close = header.find_first_not_of(' ', t2 + 1);
    if (close == std::string::npos || header[close] != ')')
      throw bad("field " + fname + " holds more than one value a record");
    if (field == 0 && fname != "time") throw bad("the first field is " + fname);
    if (field > 0) {
      quantity q = fname == "accel" ? quantity::acceleration : fname == "vel" ? quantity::velocity : quantity::displacement;
      if (fname != "accel" && fname != "vel" && fname != "disp") throw bad("unknown field " + fname);
      for (quantity o : cols)
        if (o >= q) throw bad("fields out of order or repeated");
      cols.push_back(q);
    }
    ++field;
    at = t2;
  }
  if (cols.empty()) throw bad("no quantity besides the time");
  size_t p1 = header.find('(', s), p2 = header.find(')', s);
  std::string shape = header.substr(p1 + 1, p2 - p1 - 1);
  unsigned long long n = 0;
  auto [sp, sec] = std::from_chars(shape.data(), shape.data() + shape.size(), n);
  if (sec != std::errc() || std::string(sp, static_cast<const char*>(shape.data() + shape.size())).find_first_not_of(", ") != std::string::npos)
    throw bad("the shape (" + shape + ") is not one dimension");
  // Step 2: the records, a block at a time, once the file is known to hold
  // as many as its header promises (a header cut or corrupted must not
  // size the arrays).
  const size_t width = cols.size() + 1;
  auto cut_short = [&](unsigned long long whole) {
    return input_error(strf("the .npy file %s holds %llu whole records where its header promises %llu: "
                            "the file is cut short",
                            name.c_str(), whole, n));
  };
  struct stat sb;
  long here = std::ftell(f.get());
  if (::fstat(fileno(f.get()), &sb) == 0 && S_ISREG(sb.st_mode) && here >= 0) {
    unsigned long long whole = (unsigned long long)std::max<long long>(0, (long long)sb.st_size - here) /
                               (sizeof(double) * width);
    if (n > whole) throw cut_short(whole);
  }
  for (quantity q : cols) column_of(h, q).reserve(size_t(n));
  std::vector<double> block(width * 65536);
  for (unsigned long long done = 0; done < n;) {
    size_t want = size_t(std::min<unsigned long long>(65536, n - done));
    size_t got = std::fread(block.data(), sizeof(double) * width, want, f.get());
    if (got != want) throw cut_short(done + got);
    for (size_t i = 0; i < want; ++i) {
      const double* r = block.data() + i * width;
      if (!std::isfinite(r[0])) throw input_error(strf("the .npy file %s: record %llu: the time is not finite", name.c_str(), done + i));
      for (size_t c = 0; c < cols.size(); ++c) {
        std::string fault = value_fault(r[c + 1], cols[c], units);
        if (!fault.empty()) throw input_error(strf("the .npy file %s: record %llu: ", name.c_str(), done + i) + fault);
        column_of(h, cols[c]).push_back(kept(r[c + 1], cols[c], units));
      }
      std::string fault = grid.add(r[0], computed_slack(r[0]));
      if (!fault.empty()) throw input_error(strf("the .npy file %s: record %llu: ", name.c_str(), done + i) + fault);
    }
    done += want;
  }
}

// --- MATLAB .mat --------------------------------------------------------------

struct mat_closer {
  void operator()(mat_t* m) const { Mat_Close(m); }
};
struct var_freer {
  void operator()(matvar_t* v) const { Mat_VarFree(v); }
};
using var_ptr = std::unique_ptr<matvar_t, var_freer>;

// A double column (or row) vector's length; 0 when it is not one.
size_t vector_length(const matvar_t* v) {
  if (!v || v->class_type != MAT_C_DOUBLE || v->isComplex || v->rank != 2) return 0;
  if (v->dims[0] != 1 && v->dims[1] != 1) return 0;
  return v->dims[0] * v->dims[1];
}

// Calls use(start, values, count) over the vector in blocks; the whole
// vector at once when the library cannot read part of it (compressed
// MAT 5).
template <class F>
void for_blocks(mat_t* mat, const std::string& name, const char* var, size_t n, F&& use) {
  var_ptr info(Mat_VarReadInfo(mat, var));
  constexpr size_t chunk = 65536;
  std::vector<double> block(std::min(n, chunk));
  size_t done = 0;
  while (done < n) {
    size_t want = std::min(chunk, n - done);
    if (Mat_VarReadDataLinear(mat, info.get(), block.data(), int(done), 1, int(want)) != 0) break;
    use(done, block.data(), want);
    done += want;
  }
  if (done == n) return;
  if (done != 0) throw input_error("cannot read the variable " + std::string(var) + " of " + name);
  var_ptr whole(Mat_VarRead(mat, var));
  if (!whole || vector_length(whole.get()) != n || !whole->data)
    throw input_error("cannot read the variable " + std::string(var) + " of " + name);
  use(0, static_cast<const double*>(whole->data), n);
}

// libmatio reads a compressed MAT 5 variable whose stream ends early as if
// the missing tail were zeros, and says nothing. So before anything is read,
// a MAT 5 file is walked element by element: each must lie whole inside the
// file, and each compressed one must inflate to the end of its deflate
// stream, to exactly the length its inner tag gives, within its own bytes.
// "" or what is damaged.
std::string mat5_damage(const std::string& name) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(name.c_str(), "rb"), std::fclose);
  if (!f) return std::string("cannot open it: ") + std::strerror(errno);
  struct stat sb;
  if (::fstat(fileno(f.get()), &sb) != 0 || !S_ISREG(sb.st_mode)) return "";  // a pipe: nothing to measure
  const unsigned long long size = (unsigned long long)sb.st_size;
  // The 128-byte header ends in the version and "IM" written as a 16-bit
  // number: read as "MI", every number of the file is byte-swapped.
  unsigned char head[128];
  if (std::fread(head, 1, 128, f.get()) != 128) return "its header is cut short";
  const bool swap = head[126] == 'M' && head[127] == 'I';
  auto u32 = [swap](const unsigned char* b) {
    uint32_t v = swap ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]
                      : uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
    return v;
  };
  constexpr uint32_t mi_compressed = 15;
  std::vector<unsigned char> in(1 << 16), out(1 << 16);
  unsigned long long at = 128;
  for (int element = 1; at + 8 <= size; ++element) {
    unsigned char tag[8];
    if (std::fseek(f.get(), long(at), SEEK_SET) != 0 || std::fread(tag, 1, 8, f.get()) != 8)
      return strf("cannot read element %d", element);
    uint32_t type = u32(tag), bytes = u32(tag + 4);
    if (type >> 16) {  // a small element: its data sit in the tag
      at += 8;
      continue;
    }
    if (at + 8 + bytes > size)
      return strf("element %d claims %u bytes, but the file ends %llu bytes into it: the file is cut short",
                  element, bytes, size - at - 8);
    if (type != mi_compressed) {
      at += 8 + ((bytes + 7ull) & ~7ull);
      continue;
    }
    // Inflate the whole stream; the first 8 bytes out are the inner tag.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return "zlib cannot start";
    unsigned long long left = bytes, total = 0, expect = 0;
    unsigned char inner[8];
    int rc = Z_OK;
    while (rc == Z_OK) {
      if (z.avail_in == 0) {
        if (left == 0) break;
        size_t want = size_t(std::min<unsigned long long>(in.size(), left));
        if (std::fread(in.data(), 1, want, f.get()) != want) break;
        left -= want;
        z.next_in = in.data();
        z.avail_in = uInt(want);
      }
      z.next_out = out.data();
      z.avail_out = uInt(out.size());
      rc = inflate(&z, Z_NO_FLUSH);
      size_t got = out.size() - z.avail_out;
      for (size_t i = 0; i < got && total + i < 8; ++i) inner[total + i] = out[i];
      total += got;
      if (rc == Z_BUF_ERROR && z.avail_in == 0 && left > 0) rc = Z_OK;
    }
    const bool ended = rc == Z_STREAM_END;
    inflateEnd(&z);
    if (total >= 8) expect = 8 + u32(inner + 4);
    if (!ended || total < 8 || total != expect)
      return strf("the compressed element %d does not inflate whole (%llu bytes of %llu): its data are "
                  "cut short or corrupted",
                  element, total, expect);
    at += 8 + bytes;
  }
  if (at < size) return strf("the file ends %llu bytes into the tag of an element: it is cut short", size - at);
  return "";
}

void read_mat(const std::string& name, unit_system units, history& h, time_grid& grid) {
  std::unique_ptr<mat_t, mat_closer> mat(Mat_Open(name.c_str(), MAT_ACC_RDONLY));
  if (!mat) throw input_error("cannot open the history file " + name + " as a MATLAB file");
  if (Mat_GetVersion(mat.get()) == MAT_FT_MAT5) {
    std::string damage = mat5_damage(name);
    if (!damage.empty()) throw input_error("the MATLAB file " + name + " is damaged: " + damage);
  }
  const std::string layout = " (expected double vectors time and any of accel, vel, disp, a scalar fs and a char units)";
  var_ptr time(Mat_VarReadInfo(mat.get(), "time"));
  size_t n = vector_length(time.get());
  if (n == 0) throw input_error("the MATLAB file " + name + " has no double vector time" + layout);
  // A damaged file may claim any length, and the arrays are sized from it:
  // no vector may be longer than the file could hold, even compressed by
  // deflate (at most about 1000 to 1).
  struct stat sb;
  if (::stat(name.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && double(n) * 8 > 1100.0 * double(sb.st_size))
    throw input_error(strf("the MATLAB file %s: time claims %zu samples, more than a file of %lld bytes can hold",
                           name.c_str(), n, (long long)sb.st_size));
  // The units it was written in.
  var_ptr unit_var(Mat_VarRead(mat.get(), "units"));
  if (unit_var && unit_var->class_type == MAT_C_CHAR && unit_var->data) {
    size_t len = unit_var->dims[0] * unit_var->dims[1];
    std::string u;
    if (unit_var->data_type == MAT_T_UINT8 || unit_var->data_type == MAT_T_UTF8 || unit_var->data_type == MAT_T_INT8)
      u.assign(static_cast<const char*>(unit_var->data), len);
    else if (unit_var->data_type == MAT_T_UINT16 || unit_var->data_type == MAT_T_UTF16)
      for (size_t i = 0; i < len; ++i) u += char(static_cast<const uint16_t*>(unit_var->data)[i]);
    const char* want = units == unit_system::si ? "m/s^2, m/s, m" : "G, inch/sec, inch";
    if (!u.empty() && u != want)
      throw input_error("the MATLAB file " + name + " is in units \"" + u + "\"; with --units " +
                        (units == unit_system::si ? "si" : "G") + " they must be \"" + want + "\"");
  }
  const struct {
    const char* var;
    quantity q;
  } vars[] = {{"accel", quantity::acceleration}, {"vel", quantity::velocity}, {"disp", quantity::displacement}};
  bool any = false;
  for (const auto& v : vars) {
    var_ptr info(Mat_VarReadInfo(mat.get(), v.var));
    if (!info) continue;
    if (vector_length(info.get()) != n)
      throw input_error("the MATLAB file " + name + ": " + v.var + " is not a double vector as long as time" + layout);
    any = true;
    std::vector<float>& out = column_of(h, v.q);
    out.reserve(n);
    for_blocks(mat.get(), name, v.var, n, [&](size_t start, const double* x, size_t count) {
      for (size_t i = 0; i < count; ++i) {
        std::string fault = value_fault(x[i], v.q, units);
        if (!fault.empty()) throw input_error(strf("the MATLAB file %s: %s(%zu): ", name.c_str(), v.var, start + i + 1) + fault);
        out.push_back(kept(x[i], v.q, units));
      }
    });
  }
  if (!any) throw input_error("the MATLAB file " + name + " holds none of accel, vel, disp" + layout);
  for_blocks(mat.get(), name, "time", n, [&](size_t start, const double* x, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      std::string fault = std::isfinite(x[i]) ? grid.add(x[i], computed_slack(x[i])) : "the time is not finite";
      if (!fault.empty()) throw input_error(strf("the MATLAB file %s: time(%zu): ", name.c_str(), start + i + 1) + fault);
    }
  });
  // fs, when given, must agree with the time vector.
  var_ptr fs(Mat_VarRead(mat.get(), "fs"));
  if (fs && fs->class_type == MAT_C_DOUBLE && fs->data && n > 1) {
    double rate = *static_cast<const double*>(fs->data);
    double t0, dt;
    if (grid.finish(t0, dt).empty() && !(std::fabs(rate * dt - 1) <= 1e-9))
      throw input_error(strf("the MATLAB file %s: fs is %.9g samples/s but the time vector steps by %.9g s",
                             name.c_str(), rate, dt));
  }
}

}  // namespace

history read_history(const std::string& name, history_format format, unit_system units,
                     quantity text_holds) {
  history h;
  time_grid grid;
  switch (format_of(name, format)) {
    case history_format::csv: read_csv(name, units, h, grid); break;
    case history_format::npy: read_npy(name, units, h, grid); break;
    case history_format::mat: read_mat(name, units, h, grid); break;
    default: read_text(name, units, text_holds, h, grid); break;
  }
  size_t n = h.size();
  if (n < 2)
    throw input_error("the history file " + name + " holds " + std::to_string(n) + " sample" +
                      (n == 1 ? "" : "s") + "; a history needs many more");
  std::string fault = grid.finish(h.t0, h.dt);
  if (!fault.empty()) throw input_error("the history file " + name + ": " + fault);
  return h;
}
