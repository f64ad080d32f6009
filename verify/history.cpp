// The history readers: text and CSV line by line in large blocks, .npy by
// its header, .mat through libmatio, WAV through libsndfile, UFF 58 by its
// records; a running check of the time grid.
#include "verify/history.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <hdf5.h>
#include <limits>
#include <matio.h>
#include <memory>
#include <optional>
#ifdef KESTRUNE_VERIFY_WAV
#include <sndfile.h>
#endif
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "verify/errors.h"
#include "verify/number.h"
#include "verify/strf.h"
#include "verify/welch.h"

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
  if (ext == "wav") return history_format::wav;
  if (ext == "uff" || ext == "unv") return history_format::uff;
  return history_format::text;
}

namespace {

// How many times a fast reader gave up and the file was read again one
// value after another.
std::atomic<long> fast_gave_up{0};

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
  // Sample i of a file without time, at the step given.
  std::string add_rate(unsigned long long i, double dt) {
    from_rate_ = true;
    double t = double(i) * dt;
    return add(t, computed_slack(t));
  }
  // A stretch of the record checked apart from the rest (a thread's
  // share), once the first sample is in: the bounds its samples put on the
  // step, and whether its times never fall.
  struct part {
    double lo = -std::numeric_limits<double>::infinity(), hi = std::numeric_limits<double>::infinity();
    double first = 0, last = 0;
    bool any = false, rising = true;
  };
  // Sample i's time into a part: the bounds add() would take from it.
  void add_to(part& p, unsigned long long i, double t, double slack) const {
    const double d = double(i);
    const double lo = (t - slack - (t0_ + s0_)) / d, hi = (t + slack - (t0_ - s0_)) / d;
    if (lo > p.lo) p.lo = lo;
    if (hi < p.hi) p.hi = hi;
    if (!p.any) p.first = t;
    else if (t < p.last) p.rising = false;
    p.last = t;
    p.any = true;
  }
  // The parts of samples n .. count - 1, in order, after samples 0 .. n - 1
  // were added (add(), add_printed()): true, with the grid as adding every sample one by one would
  // leave it, when every time fits (the bounds' intersection is the same
  // whatever the order, and an intersection that is not empty at the end
  // was not empty before); false when one does not, and add() tells which.
  bool join(const std::vector<part>& parts, unsigned long long count) {
    if (n_ < 1) return false;
    double lo = lo_, hi = hi_, prev = prev_;
    for (const part& p : parts) {
      if (!p.any) continue;
      if (!p.rising || p.first < prev) return false;
      lo = std::max(lo, p.lo);
      hi = std::min(hi, p.hi);
      prev = p.last;
    }
    if (lo > hi || hi <= 0) return false;
    lo_ = lo;
    hi_ = hi;
    prev_ = prev;
    n_ = long(count);
    return true;
  }
  bool from_rate() const { return from_rate_; }
  // The rate came from the file itself (a MAT fs, a WAV header, a UFF
  // spacing), not from --rate.
  void take_rate_from_file() { rate_in_file_ = true; }
  bool rate_in_file() const { return rate_in_file_; }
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
  bool from_rate_ = false, rate_in_file_ = false;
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

// Whether value_fault() would refuse v (without making its message).
bool value_refused(double v, quantity q, unit_system u) {
  if (!std::isfinite(v)) return true;
  if (q == quantity::acceleration) return std::fabs(u == unit_system::si ? v / 9.80665 : v) > absurd_accel;
  return std::fabs(v) > absurd_motion;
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
  explicit line_source(const std::string& name) : name_(name) {
    file_ = std::fopen(name.c_str(), "rb");
    if (!file_) throw input_error("cannot open the history file " + name + ": " + std::strerror(errno));
    // A small file needs no more than its size (and a byte for the test
    // of a line longer than the buffer).
    long long bytes = size();
    buf_.resize(bytes > 0 && bytes < (long long)block ? size_t(bytes) + 1 : block);
  }
  ~line_source() {
    if (file_) std::fclose(file_);
  }
  line_source(const line_source&) = delete;
  line_source& operator=(const line_source&) = delete;

  // The next line in [b, e); false at the end of the file. Lines end in
  // LF or CRLF (the CR is a blank to the readers), or in CR alone, as old
  // Mac programs write them: the first line end of the file decides.
  bool next(const char*& b, const char*& e) {
    for (;;) {
      if (!decided_ && (fill_ > pos_ || eof_)) decide_line_end();
      char* nl = static_cast<char*>(std::memchr(buf_.data() + pos_, end_, fill_ - pos_));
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
  char end_ = '\n';
  bool decided_ = false;

  // CR alone ends the lines when the first CR comes before any LF and is
  // not followed by one (a CR at the very end of what was read waits for
  // more, unless the file ends there).
  void decide_line_end() {
    const char* data = buf_.data() + pos_;
    size_t n = fill_ - pos_;
    const char* cr = static_cast<const char*>(std::memchr(data, '\r', n));
    const char* lf = static_cast<const char*>(std::memchr(data, '\n', n));
    if (!cr || (lf && lf < cr)) {
      if (lf || eof_) decided_ = true;
      return;
    }
    if (cr + 1 == data + n && !eof_) return;
    end_ = cr + 1 < data + n && cr[1] == '\n' ? '\n' : '\r';
    decided_ = true;
  }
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

// Reads bytes [at, at + n) of descriptor fd into buf; false when the file
// ends first or a read fails.
bool read_at(int fd, char* buf, size_t n, unsigned long long at) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd, buf + done, n - done, off_t(at + done));
    if (got <= 0) return false;
    done += size_t(got);
  }
  return true;
}

// Calls line(b, e) for each line (without its LF) of bytes [from, to) of
// fd, read in blocks; the last line may lack its LF. False when a read
// fails, a line is longer than a block, or line() returns false.
template <class F>
bool for_lines(int fd, unsigned long long from, unsigned long long to, F&& line) {
  constexpr size_t block = size_t(1) << 22;
  std::vector<char> buf(block);
  size_t fill = 0;
  for (unsigned long long at = from; at < to || fill > 0;) {
    const size_t want = size_t(std::min<unsigned long long>(block - fill, to - at));
    if (want > 0 && !read_at(fd, buf.data() + fill, want, at)) return false;
    at += want;
    fill += want;
    const char* p = buf.data();
    const char* end = buf.data() + fill;
    for (const char* nl; (nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)))) != nullptr; p = nl + 1)
      if (!line(p, nl)) return false;
    if (at >= to) {
      // A last line without its LF that fills the block is one the
      // one-by-one reader refuses as too long.
      if (p == buf.data() && fill == block) return false;
      if (p < end && !line(p, end)) return false;
      return true;
    }
    if (p == buf.data()) return false;  // a line longer than a block
    fill = size_t(end - p);
    std::memmove(buf.data(), p, fill);
  }
  return true;
}

// The fast path for kestrune's text: the file in one stretch a thread,
// each starting after a line end; the lines counted first (every line a
// sample), then parsed straight into their places, each stretch's times
// bounding the step apart and joined. False, for the one-by-one reader to
// say why, when anything is refused, a line is blank, or the lines do not
// end in LF or CRLF.
bool read_text_fast(const std::string& name, unit_system units, quantity q, int threads, history& h,
                    time_grid& grid) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(name.c_str(), "rb"), std::fclose);
  if (!f) return false;
  const int fd = fileno(f.get());
  struct stat sb;
  if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_size < 2) return false;
  unsigned long long size = (unsigned long long)sb.st_size;
  // Blank lines at the end (the one-by-one reader skips them) are left
  // out: the stretches end with the LF of the last line that holds
  // anything. (The last 64 KiB blank: a long last line when they hold no
  // LF, else more blank lines than are worth the trouble, for the
  // one-by-one reader.)
  {
    std::vector<char> tail(size_t(std::min<unsigned long long>(size, 1 << 16)));
    const unsigned long long at = size - tail.size();
    if (!read_at(fd, tail.data(), tail.size(), at)) return false;
    size_t q = tail.size();
    while (q > 0 && (tail[q - 1] == '\n' || is_blank(tail[q - 1]))) --q;
    const char* nl = static_cast<const char*>(std::memchr(tail.data() + q, '\n', tail.size() - q));
    if (q == 0 && nl) return false;
    if (nl) size = at + size_t(nl - tail.data()) + 1;
  }
  // The first lines: their line end, and the grid's first two samples,
  // added as the one-by-one reader adds them.
  std::vector<char> head(size_t(std::min<unsigned long long>(size, 1 << 16)));
  if (!read_at(fd, head.data(), head.size(), 0)) return false;
  const char* hb = head.data();
  const char* he = hb + head.size();
  const char* lf = static_cast<const char*>(std::memchr(hb, '\n', head.size()));
  const char* cr = static_cast<const char*>(std::memchr(hb, '\r', head.size()));
  if (!lf || (cr && cr < lf && cr + 1 != lf)) return false;
  auto parse_line = [&](const char* b, const char* e, double& t, double& ulp, double& v) {
    const char* p = b;
    const char *tb, *te;
    if (!next_token(p, e, tb, te) || parse_number(tb, te, t, &ulp) != parsed::ok || !std::isfinite(t)) return false;
    if (!next_token(p, e, tb, te) || parse_number(tb, te, v, nullptr) != parsed::ok) return false;
    return !next_token(p, e, tb, te) && !value_refused(v, q, units);
  };
  const char* p = hb;
  for (int i = 0; i < 2; ++i) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(he - p)));
    double t, ulp, v;
    if (!nl || !parse_line(p, nl, t, ulp, v) || !grid.add_printed(t, ulp).empty()) return false;
    p = nl + 1;
  }
  // Step 1: the stretches, each from the byte after a line end, and their
  // lines.
  const size_t parts = size_t(std::max(1, threads));
  std::vector<unsigned long long> from(parts + 1, size);
  from[0] = 0;
  for (size_t k = 1; k < parts; ++k) {
    std::vector<char> w(size_t(1) << 16);
    const unsigned long long at = std::max(size * k / parts, from[k - 1]);
    const size_t n = size_t(std::min<unsigned long long>(w.size(), size - at));
    if (!read_at(fd, w.data(), n, at)) return false;
    const char* nl = static_cast<const char*>(std::memchr(w.data(), '\n', n));
    from[k] = nl ? at + size_t(nl - w.data()) + 1 : size;
  }
  std::vector<unsigned long long> lines(parts, 0);
  std::vector<char> ok(parts, 0);
  // As many as for_lines() would hand out: the LFs, and a last line
  // without one.
  run_parallel(int(parts), parts, [&](size_t k) {
    constexpr size_t block = size_t(1) << 22;
    std::vector<char> buf(block);
    unsigned long long count = 0;
    char end = '\n';
    for (unsigned long long at = from[k]; at < from[k + 1];) {
      const size_t want = size_t(std::min<unsigned long long>(block, from[k + 1] - at));
      if (!read_at(fd, buf.data(), want, at)) return;
      count += (unsigned long long)std::count(buf.data(), buf.data() + want, '\n');
      end = buf[want - 1];
      at += want;
    }
    lines[k] = count + (end != '\n' ? 1 : 0);
    ok[k] = 1;
  });
  unsigned long long total = 0;
  for (size_t k = 0; k < parts; ++k) {
    if (!ok[k]) return false;
    total += lines[k];
  }
  if (total < 2) return false;
  // Step 2: the values into their places and the times' bounds.
  std::vector<float>& out = column_of(h, q);
  out.resize(size_t(total));
  std::vector<time_grid::part> bounds(parts);
  run_parallel(int(parts), parts, [&](size_t k) {
    unsigned long long i = 0;
    for (size_t j = 0; j < k; ++j) i += lines[j];
    ok[k] = for_lines(fd, from[k], from[k + 1], [&](const char* b, const char* e) {
      double t, ulp, v;
      if (!parse_line(b, e, t, ulp, v)) return false;
      out[size_t(i)] = kept(v, q, units);
      if (i >= 2) grid.add_to(bounds[k], i, t, 0.5 * ulp * (1 + 1e-9) + computed_slack(t));
      ++i;
      return true;
    });
  });
  for (size_t k = 0; k < parts; ++k)
    if (!ok[k]) return false;
  return grid.join(bounds, total);
}

void read_text(const std::string& name, unit_system units, quantity q, history& h, time_grid& grid,
               const read_options& opt) {
  if (opt.fast) {
    if (read_text_fast(name, units, q, opt.threads, h, grid)) return;
    fast_gave_up.fetch_add(1);
    column_of(h, q) = std::vector<float>();
    grid = time_grid();
  }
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

// --- Any tool's table ---------------------------------------------------------

// A field of a line, without its blanks and quotes.
struct field {
  const char* b;
  const char* e;
};

// Splits a line at the delimiter (' ': at runs of blanks), each field
// trimmed and unquoted.
void split(const char* b, const char* e, char delim, std::vector<field>& out) {
  out.clear();
  if (delim == ' ') {
    const char *p = b, *tb, *te;
    while (next_token(p, e, tb, te)) out.push_back({tb, te});
    return;
  }
  for (const char* p = b;;) {
    const char* c = static_cast<const char*>(std::memchr(p, delim, size_t(e - p)));
    const char *tb = p, *te = c ? c : e;
    while (tb < te && is_blank(*tb)) ++tb;
    while (te > tb && is_blank(te[-1])) --te;
    if (te - tb >= 2 && *tb == '"' && te[-1] == '"') ++tb, --te;
    out.push_back({tb, te});
    if (!c) break;
    p = c + 1;
  }
}

// Tab, semicolon, comma, else blanks: the first of them the line holds.
char delimiter_of(const char* b, const char* e) {
  for (char d : {'\t', ';', ','})
    if (std::memchr(b, d, size_t(e - b))) return d;
  return ' ';
}

// A number of a table; where the delimiter is not a comma, a comma in a
// number without a point is its decimal comma ("0,25;1,5").
parsed table_number(field f, char delim, double& v, double* ulp) {
  const size_t n = size_t(f.e - f.b);
  if (delim != ',' && n < 64 && std::memchr(f.b, ',', n) && !std::memchr(f.b, '.', n)) {
    char buf[64];
    std::memcpy(buf, f.b, n);
    char* c = static_cast<char*>(std::memchr(buf, ',', n));
    *c = '.';
    if (std::memchr(c + 1, ',', size_t(buf + n - c - 1))) return parsed::not_number;
    return parse_decimal(buf, buf + n, v, ulp);
  }
  return parse_decimal(f.b, f.e, v, ulp);
}

bool is_comment(const std::string& trimmed_line) {
  return trimmed_line[0] == '#' || trimmed_line[0] == '%' || trimmed_line.rfind("//", 0) == 0;
}

// "Control [g]" or "accel (m/s^2)": the name before the bracket, and the
// unit inside it ("" when there is none).
std::string name_part(const std::string& head) {
  size_t at = head.find_first_of("[(");
  return lower(trimmed(head.data(), head.data() + (at == std::string::npos ? head.size() : at)));
}
std::string unit_part(const std::string& head) {
  size_t at = head.find_first_of("[(");
  if (at == std::string::npos) return "";
  size_t close = head.find_first_of("])", at);
  if (close == std::string::npos) close = head.size();
  return trimmed(head.data() + at + 1, head.data() + close);
}

bool is_time_name(const std::string& head) {
  std::string n = name_part(head);
  return n == "t" || n.rfind("time", 0) == 0;
}

// The column that spec names among heads (none: numbers only): a number
// from 1, or a header name whole or without its unit, case ignored.
// Returns its index, or throws naming what there is.
size_t find_column(const std::string& name, const std::string& spec, const std::vector<std::string>& heads,
                   size_t count, const char* what) {
  std::string listing;
  for (size_t c = 0; c < heads.size(); ++c) listing += (c ? ", \"" : " (\"") + heads[c] + "\"";
  if (!heads.empty()) listing += ")";
  if (!spec.empty() && spec.find_first_not_of("0123456789") == std::string::npos) {
    unsigned long long k = 0;
    auto [p, ec] = std::from_chars(spec.data(), spec.data() + spec.size(), k);
    if (ec != std::errc() || p != spec.data() + spec.size() || k < 1 || k > count)
      throw input_error(strf("%s: --column %s: it has %zu %ss, numbered from 1", name.c_str(), spec.c_str(), count,
                             what) + listing);
    return size_t(k - 1);
  }
  const std::string want = lower(trimmed(spec.data(), spec.data() + spec.size()));
  size_t found = count;
  for (size_t c = 0; c < heads.size(); ++c) {
    if (lower(heads[c]) != want && name_part(heads[c]) != want) continue;
    if (found != count)
      throw input_error(name + ": --column " + spec + " names more than one " + what + listing + "; give its number");
    found = c;
  }
  if (found == count)
    throw input_error(name + ": no " + what + " is named \"" + spec + "\"" +
                      (heads.empty() ? std::string(" (it has no names: give a number from 1)") : listing));
  return found;
}

// The unit in a column's header against the quantity and units it is read
// as: "" when it fits or there is none, else why not.
std::string unit_fault(const std::string& unit, quantity q, unit_system u) {
  if (unit.empty()) return "";
  // A square as a superscript, ^2 or **2, all as 2.
  std::string x;
  const std::string low = lower(unit);
  for (size_t i = 0; i < low.size(); ++i) {
    if (low.compare(i, 2, "\xC2\xB2") == 0) {
      x += '2';
      ++i;
    } else if (low[i] != '^' && low[i] != '*') {
      x += low[i];
    }
  }
  auto in = [&](std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (x == n) return true;
    return false;
  };
  const bool si = u == unit_system::si;
  struct units_of {
    std::initializer_list<const char*> kestrune, si;
    const char *shown_kestrune, *shown_si;
  };
  const units_of table[] = {{{"g", "gn"}, {"m/s2", "m s-2", "ms-2"}, "G", "m/s^2"},
                            {{"inch/sec", "inch/s", "in/s", "in/sec", "ips"}, {"m/s", "m s-1"}, "inch/sec", "m/s"},
                            {{"inch", "in"}, {"m"}, "inch", "m"}};
  const units_of& t = table[q == quantity::acceleration ? 0 : q == quantity::velocity ? 1 : 2];
  if (in(si ? t.si : t.kestrune)) return "";
  if (in(si ? t.kestrune : t.si))
    return "is in " + unit + "; with --units " + (si ? "si" : "G") + " the " + name_of(q) + " must be in " +
           (si ? t.shown_si : t.shown_kestrune);
  return "is in \"" + unit + "\", not " + (si ? t.shown_si : t.shown_kestrune) + ": not the " + name_of(q) +
         " in the units of --units " + (si ? "si" : "G");
}

// The seconds per unit of a time column's unit: s or none, ms, us; 0 for
// another.
double seconds_per(const std::string& unit) {
  std::string x = lower(unit);
  if (x.empty() || x == "s" || x == "sec" || x == "secs" || x == "seconds" || x == "second") return 1;
  if (x == "ms" || x == "msec") return 1e-3;
  if (x == "us" || x == "\xC2\xB5s" || x == "usec") return 1e-6;
  return 0;
}

// A table of any tool: any header (or none, or lines of notes before it),
// the delimiter and the decimal comma of its first line of numbers, a
// column by opt.column, the time from a column or opt.rate.
void read_table(const std::string& name, unit_system units, quantity q, const read_options& opt, history& h,
                time_grid& grid) {
  line_source in(name);
  std::vector<float>& out = column_of(h, q);
  const char *b, *e;
  std::vector<std::string> notes;  // the lines before the first of numbers
  std::vector<field> f;
  char delim = 0;
  // Step 1: up to the first line of numbers.
  while (in.next(b, e)) {
    if (in.line() == 1 && e - b >= 3 && std::memcmp(b, "\xEF\xBB\xBF", 3) == 0) b += 3;
    std::string t = trimmed(b, e);
    if (t.empty() || is_comment(t)) continue;
    char d = delimiter_of(b, e);
    split(b, e, d, f);
    bool numbers = true;
    for (field x : f) {
      double v;
      if (table_number(x, d, v, nullptr) == parsed::not_number) numbers = false;
    }
    if (numbers) {
      delim = d;
      break;
    }
    if (notes.size() == 1000) refuse(name, in.line(), "no line of numbers in the first 1000 lines: not a history");
    notes.push_back(t);
  }
  if (!delim) throw input_error("the history file " + name + " holds no line of numbers");
  const size_t ncols = f.size();
  const long first_line = in.line();
  // Step 2: the header, the line just before the numbers when it names as
  // many columns (names with a unit after a blank joined when blanks
  // delimit: "Time [s] Control [g]").
  std::vector<std::string> heads;
  if (!notes.empty()) {
    const std::string& head = notes.back();
    std::vector<field> hf;
    split(head.data(), head.data() + head.size(), delim, hf);
    for (field x : hf) {
      std::string s(x.b, x.e);
      if (delim == ' ' && !heads.empty() && (s[0] == '[' || s[0] == '('))
        heads.back() += " " + s;
      else
        heads.push_back(s);
    }
    if (heads.size() != ncols) heads.clear();
  }
  // Step 3: the time column and the value's.
  long tcol = -1;
  for (size_t c = 0; c < heads.size() && tcol < 0; ++c)
    if (is_time_name(heads[c])) tcol = long(c);
  if (heads.empty() && opt.rate == 0 && ncols >= 2) tcol = 0;
  if (tcol < 0 && opt.rate == 0)
    refuse(name, first_line,
           "no time column (a header naming it \"time\", or a first column of times in a file without a header): "
           "give --rate for samples without time");
  double tscale = 1;
  if (tcol >= 0 && !heads.empty()) {
    tscale = seconds_per(unit_part(heads[size_t(tcol)]));
    if (tscale == 0) refuse(name, first_line, "the time column \"" + heads[size_t(tcol)] + "\" is in an unknown unit (s, ms or us)");
  }
  size_t vcol;
  if (!opt.column.empty()) {
    vcol = find_column(name, opt.column, heads, ncols, "column");
    if (long(vcol) == tcol) throw input_error(name + ": --column " + opt.column + " is the time column");
  } else {
    std::vector<size_t> others;
    for (size_t c = 0; c < ncols; ++c)
      if (long(c) != tcol) others.push_back(c);
    if (others.size() != 1) {
      std::string list;
      for (size_t c : others) list += (list.empty() ? "" : ", ") + (heads.empty() ? std::to_string(c + 1) : "\"" + heads[c] + "\"");
      refuse(name, first_line, strf("%zu columns besides the time (%s): choose one with --column", others.size(), list.c_str()));
    }
    vcol = others[0];
  }
  if (!heads.empty()) {
    std::string fault = unit_fault(unit_part(heads[vcol]), q, units);
    if (!fault.empty()) refuse(name, first_line, "column \"" + heads[vcol] + "\" " + fault);
  }
  // Step 4: the lines of numbers, the first already split.
  const double dt_rate = opt.rate > 0 ? 1 / opt.rate : 0;
  unsigned long long i = 0;
  for (bool have = true; have; have = in.next(b, e)) {
    if (i > 0) {
      std::string t = trimmed(b, e);
      if (t.empty() || is_comment(t)) continue;
      split(b, e, delim, f);
      if (f.size() != ncols)
        refuse(name, in.line(), strf("%zu fields where the first line of numbers (line %ld) has %zu", f.size(), first_line, ncols));
    }
    double v, t = 0, ulp = 0;
    if (tcol >= 0) {
      parsed r = table_number(f[size_t(tcol)], delim, t, &ulp);
      if (r == parsed::not_number) refuse(name, in.line(), "the time is not a number");
      if (r == parsed::out_of_range || !std::isfinite(t)) refuse(name, in.line(), "the time is out of range");
    }
    parsed r = table_number(f[vcol], delim, v, nullptr);
    if (r == parsed::not_number) refuse(name, in.line(), std::string("the ") + name_of(q) + " is not a number");
    if (r == parsed::out_of_range) refuse(name, in.line(), std::string("the ") + name_of(q) + " is out of range");
    std::string fault = value_fault(v, q, units);
    if (!fault.empty()) refuse(name, in.line(), fault);
    fault = tcol >= 0 ? grid.add_printed(t * tscale, ulp * tscale) : grid.add_rate(i, dt_rate);
    if (!fault.empty()) refuse(name, in.line(), fault);
    if (out.empty()) out.reserve(reserve_for(in.size(), (e - b) + 1));
    push(out, kept(v, q, units));
    ++i;
  }
}

// The first line of a file that is not blank, without a line end (at most
// its first 4 MiB); "" when there is none.
std::string first_line_of(const std::string& name) {
  line_source in(name);
  const char *b, *e;
  while (in.next(b, e))
    if (!trimmed(b, e).empty()) return std::string(b, e);
  return "";
}

// Whether a text file is kestrune's own layout: two numbers a line from
// the first, no options for another.
bool kestrune_text(const std::string& name, const read_options& opt) {
  if (!opt.column.empty() || opt.rate > 0) return false;
  std::string line = first_line_of(name);
  if (line.empty()) return true;  // refused as holding no samples
  std::vector<field> f;
  split(line.data(), line.data() + line.size(), ' ', f);
  double v;
  return f.size() == 2 && parse_decimal(f[0].b, f[0].e, v, nullptr) != parsed::not_number &&
         parse_decimal(f[1].b, f[1].e, v, nullptr) != parsed::not_number;
}

// Whether a CSV file is kestrune-gen's layout: "time (s)" and quantities.
bool kestrune_csv(const std::string& name, const read_options& opt) {
  if (!opt.column.empty() || opt.rate > 0) return false;
  std::string line = first_line_of(name);
  if (line.empty()) return true;  // refused as empty
  if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
  std::vector<field> f;
  split(line.data(), line.data() + line.size(), ',', f);
  if (lower(std::string(f[0].b, f[0].e)) != "time (s)" || f.size() < 2) return false;
  for (size_t c = 1; c < f.size(); ++c) {
    std::string head = lower(std::string(f[c].b, f[c].e));
    if (head.rfind("acceleration", 0) != 0 && head.rfind("velocity", 0) != 0 && head.rfind("displacement", 0) != 0)
      return false;
  }
  return true;
}

// --- NumPy .npy -------------------------------------------------------------

// The header of a .npy file is a Python literal: a dict of strings, True and
// False, integers, tuples and lists. Any spelling Python's literal_eval
// takes of the ones NumPy writes is read: either quote, any blanks, any
// order of the keys, a trailing comma.
struct py_value {
  enum kind_t { string, boolean, integer, sequence, dict } kind = string;
  std::string text;                             // a string
  unsigned long long number = 0;                // an integer (not negative), or a boolean's 0 or 1
  std::vector<py_value> items;                  // a tuple or list, or a dict's values
  std::vector<std::string> keys;                // a dict's keys
  const py_value* at(const std::string& key) const {
    for (size_t k = 0; k < keys.size(); ++k)
      if (keys[k] == key) return &items[k];
    return nullptr;
  }
};

class py_parser {
 public:
  explicit py_parser(const std::string& s) : s_(s) {}
  // "" or what is wrong.
  std::string parse(py_value& v) {
    try {
      value(v, 0);
      skip();
      if (p_ != s_.size()) return "text after the dict";
      return "";
    } catch (const char* why) {
      return why;
    }
  }

 private:
  void skip() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r')) ++p_;
  }
  void value(py_value& v, int depth) {
    if (depth > 8) throw "nested too deeply";
    skip();
    if (p_ >= s_.size()) throw "cut short";
    char c = s_[p_];
    if (c == '\'' || c == '"') {
      size_t end = s_.find(c, p_ + 1);
      if (end == std::string::npos) throw "a string without its end";
      v.kind = py_value::string;
      v.text = s_.substr(p_ + 1, end - p_ - 1);
      if (v.text.find('\\') != std::string::npos) throw "an escape in a string";
      p_ = end + 1;
    } else if (c == '(' || c == '[' || c == '{') {
      const char close = c == '(' ? ')' : c == '[' ? ']' : '}';
      v.kind = c == '{' ? py_value::dict : py_value::sequence;
      ++p_;
      for (;;) {
        skip();
        if (p_ < s_.size() && s_[p_] == close) break;
        if (v.kind == py_value::dict) {
          py_value key;
          value(key, depth + 1);
          if (key.kind != py_value::string) throw "a key that is not a string";
          skip();
          if (p_ >= s_.size() || s_[p_] != ':') throw "a key without a colon";
          ++p_;
          v.keys.push_back(key.text);
        }
        v.items.emplace_back();
        value(v.items.back(), depth + 1);
        skip();
        if (p_ < s_.size() && s_[p_] == ',') {
          ++p_;
          continue;
        }
        if (p_ >= s_.size() || s_[p_] != close) throw "a list without its end";
      }
      ++p_;
    } else if (s_.compare(p_, 4, "True") == 0 || s_.compare(p_, 5, "False") == 0) {
      v.kind = py_value::boolean;
      v.number = s_[p_] == 'T';
      p_ += v.number ? 4 : 5;
    } else if (c >= '0' && c <= '9') {
      v.kind = py_value::integer;
      auto [end, ec] = std::from_chars(s_.data() + p_, s_.data() + s_.size(), v.number);
      if (ec != std::errc()) throw "an integer out of range";
      p_ = size_t(end - s_.data());
      if (p_ < s_.size() && s_[p_] == 'L') ++p_;  // Python 2's long
    } else {
      throw "not a Python literal";
    }
  }
  const std::string& s_;
  size_t p_ = 0;
};

// A NumPy type string: "<f8", ">f4", "|u1".
struct npy_type {
  char kind = 0;    // 'f', 'i', 'u', 'c', ...
  size_t size = 0;  // bytes
  bool swap = false;  // stored big-endian (this program runs little-endian)
  bool readable() const { return kind == 'f' && (size == 4 || size == 8); }
};

bool parse_type(const std::string& s, npy_type& t) {
  if (s.size() < 3 || std::string("<>|=").find(s[0]) == std::string::npos) return false;
  t.kind = s[1];
  auto [p, ec] = std::from_chars(s.data() + 2, s.data() + s.size(), t.size);
  if (ec != std::errc() || p != s.data() + s.size() || t.size == 0 || t.size > 64) return false;
  t.swap = s[0] == '>' && t.size > 1;
  return true;
}

double npy_value(const unsigned char* p, const npy_type& t) {
  unsigned char b[8];
  for (size_t k = 0; k < t.size; ++k) b[k] = t.swap ? p[t.size - 1 - k] : p[k];
  if (t.size == 4) {
    float f;
    std::memcpy(&f, b, 4);
    return f;
  }
  double d;
  std::memcpy(&d, b, 8);
  return d;
}

struct npy_field {
  npy_type type;
  size_t offset;
  quantity q;
};


// Reads n records of `record` bytes from byte `start` of descriptor fd:
// the time and the fields, into h's columns (sized n here) and the grid.
// The records are split into one stretch a thread. False when a read falls
// short or a value or a time is refused (h and grid then hold part of it).
bool read_npy_records(int fd, long start, unsigned long long n, size_t record, const npy_type& time_type,
                      size_t time_offset, const std::vector<npy_field>& fields, unit_system units, int threads,
                      history& h, time_grid& grid) {
  auto read_bytes = [&](unsigned char* buf, size_t bytes, unsigned long long at) {
    return read_at(fd, reinterpret_cast<char*>(buf), bytes, at);
  };
  auto slack_of = [&](double t) { return computed_slack(t) + (time_type.size == 4 ? std::fabs(t) * 6e-8 : 0); };
  // Sample 0 sets the grid's origin.
  std::vector<unsigned char> first(record);
  if (!read_bytes(first.data(), record, (unsigned long long)start)) return false;
  const double t0 = npy_value(first.data() + time_offset, time_type);
  if (!std::isfinite(t0) || !grid.add(t0, slack_of(t0)).empty()) return false;
  // The columns sized (and so zeroed, page by page) a column a thread,
  // when no two fields fill the same one (a header may name a field twice).
  bool distinct = true;
  for (size_t a = 0; a < fields.size(); ++a)
    for (size_t b = a + 1; b < fields.size(); ++b) distinct &= fields[a].q != fields[b].q;
  std::vector<float*> out(fields.size());
  run_parallel(distinct ? std::max(threads, 1) : 1, fields.size(), [&](size_t c) {
    std::vector<float>& column = column_of(h, fields[c].q);
    column.resize(size_t(n));
    out[c] = column.data();
  });
  const size_t parts = size_t(std::clamp<unsigned long long>((unsigned long long)std::max(threads, 1), 1, n));
  std::vector<time_grid::part> bounds(parts);
  std::vector<char> ok(parts, 0);
  run_parallel(int(parts), parts, [&](size_t p) {
    const unsigned long long a = p == 0 ? 0 : n * p / parts, b = n * (p + 1) / parts;
    const size_t per_block = std::max<size_t>(1, (size_t(1) << 20) / record);
    std::vector<unsigned char> block(record * per_block);
    for (unsigned long long done = a; done < b;) {
      const size_t want = size_t(std::min<unsigned long long>(per_block, b - done));
      if (!read_bytes(block.data(), want * record, (unsigned long long)start + done * record)) return;
      // A field at a time: value_refused() and kept() with the field's
      // unit decided once (a value beyond the limit, NaN or infinity fails
      // the one comparison).
      for (size_t c = 0; c < fields.size(); ++c) {
        const npy_field& fd = fields[c];
        const bool si_accel = fd.q == quantity::acceleration && units == unit_system::si;
        const double limit = fd.q == quantity::acceleration ? absurd_accel : absurd_motion;
        float* o = out[c] + done;
        auto take = [&](auto load) {
          for (size_t i = 0; i < want; ++i) {
            const double x = load(block.data() + i * record + fd.offset);
            const double g = si_accel ? x / 9.80665 : x;
            if (!(std::fabs(g) <= limit)) return false;
            o[i] = float(g);
          }
          return true;
        };
        bool good;
        if (!fd.type.swap && fd.type.size == 8)
          good = take([](const unsigned char* q) { double d; std::memcpy(&d, q, 8); return d; });
        else if (!fd.type.swap && fd.type.size == 4)
          good = take([](const unsigned char* q) { float f; std::memcpy(&f, q, 4); return double(f); });
        else
          good = take([&](const unsigned char* q) { return npy_value(q, fd.type); });
        if (!good) return;
      }
      for (size_t i = done == 0 ? 1 : 0; i < want; ++i) {
        const double t = npy_value(block.data() + i * record + time_offset, time_type);
        if (!std::isfinite(t)) return;
        grid.add_to(bounds[p], done + i, t, slack_of(t));
      }
      done += want;
    }
    ok[p] = 1;
  });
  for (char good : ok)
    if (!good) return false;
  return grid.join(bounds, n);
}

void read_npy(const std::string& name, unit_system units, quantity text_holds, const read_options& opt, history& h,
              time_grid& grid) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(name.c_str(), "rb"), std::fclose);
  if (!f) throw input_error("cannot open the history file " + name + ": " + std::strerror(errno));
  auto bad = [&](const std::string& why) -> input_error {
    return input_error("the .npy file " + name + ": " + why +
                       " (expected a 1-D structured array of a time field and float fields, such as kestrune-gen's "
                       "time, accel, vel, disp; or a plain float array, 1-D with --rate or 2-D)");
  };
  // Step 1: magic, version and the header's Python dict.
  unsigned char pre[10];
  if (std::fread(pre, 1, 10, f.get()) != 10 || std::memcmp(pre, "\x93NUMPY", 6) != 0) throw bad("not a NumPy file");
  if (pre[6] < 1 || pre[6] > 3) throw bad(strf("version %d.%d, not 1.0, 2.0 or 3.0", pre[6], pre[7]));
  size_t header_len = size_t(pre[8]) | size_t(pre[9]) << 8;
  if (pre[6] >= 2) {
    unsigned char more[2];
    if (std::fread(more, 1, 2, f.get()) != 2) throw bad("the header is cut short");
    header_len |= size_t(more[0]) << 16 | size_t(more[1]) << 24;
  }
  if (header_len > (1u << 20)) throw bad("the header is too long");
  std::string header(header_len, '\0');
  if (std::fread(header.data(), 1, header_len, f.get()) != header_len) throw bad("the header is cut short");
  py_value dict;
  std::string why = py_parser(header).parse(dict);
  if (!why.empty()) throw bad("the header is not a Python dict: " + why);
  if (dict.kind != py_value::dict) throw bad("the header is not a Python dict");
  const py_value* descr = dict.at("descr");
  const py_value* fortran = dict.at("fortran_order");
  const py_value* shape_v = dict.at("shape");
  if (!descr || !fortran || !shape_v) throw bad("the header lacks descr, fortran_order or shape");
  if (fortran->kind != py_value::boolean) throw bad("fortran_order is not True or False");
  if (shape_v->kind != py_value::sequence) throw bad("the shape is not a tuple");
  std::vector<unsigned long long> shape;
  for (const py_value& d : shape_v->items) {
    if (d.kind != py_value::integer) throw bad("the shape is not a tuple of integers");
    shape.push_back(d.number);
  }
  // Step 2: the columns. A structured array's fields, or a plain array's
  // columns; each at its byte offset in a record.
  struct column {
    std::string name;
    npy_type type;
    size_t offset;
  };
  std::vector<column> cols;
  size_t record = 0;
  bool structured = descr->kind == py_value::sequence;
  if (structured) {
    for (const py_value& fld : descr->items) {
      if (fld.kind != py_value::sequence || fld.items.size() < 2 || fld.items[0].kind != py_value::string ||
          fld.items[1].kind != py_value::string)
        throw bad("a field that is not (name, type)");
      const std::string& fname = fld.items[0].text;
      npy_type t;
      if (!parse_type(fld.items[1].text, t)) throw bad("field " + fname + " is of type " + fld.items[1].text);
      if (fld.items.size() > 2) throw bad("field " + fname + " holds more than one value a record");
      cols.push_back({fname, t, record});
      record += t.size;
    }
    if (shape.size() != 1) throw bad("a structured array of " + std::to_string(shape.size()) + " dimensions, not 1");
  } else {
    if (descr->kind != py_value::string) throw bad("descr is neither a type nor a list of fields");
    npy_type t;
    if (!parse_type(descr->text, t)) throw bad("the type " + descr->text + " is not a NumPy type");
    if (!t.readable()) throw bad("the type " + descr->text + " is not a float of 4 or 8 bytes");
    size_t width = shape.size() == 1 ? 1 : shape.size() == 2 ? size_t(std::min<unsigned long long>(shape[1], 1u << 20)) : 0;
    if (width == 0 || (shape.size() == 2 && shape[1] != width)) throw bad(strf("an array of %zu dimensions, or none wide", shape.size()));
    for (size_t c = 0; c < width; ++c) cols.push_back({"", t, c * t.size});
    record = width * t.size;
  }
  if (shape.empty() || cols.empty()) throw bad("an empty array");
  const unsigned long long n = shape[0];
  // A plain 2-D array in Fortran order holds its columns one after the
  // other; every other layout holds records.
  const bool by_column = !structured && shape.size() == 2 && fortran->number;
  std::vector<std::string> names;
  if (structured)
    for (const column& c : cols) names.push_back(c.name);
  // Step 3: which column is the time, and which quantity each read one is.
  long tcol = -1;
  for (size_t c = 0; c < names.size() && tcol < 0; ++c)
    if (lower(names[c]) == "time" || lower(names[c]) == "t") tcol = long(c);
  if (!structured && opt.rate == 0 && cols.size() >= 2) tcol = 0;
  std::vector<std::pair<size_t, quantity>> take;
  bool kestrune_fields = structured && opt.column.empty();
  for (size_t c = 0; c < names.size() && kestrune_fields; ++c)
    if (long(c) != tcol && names[c] != "accel" && names[c] != "vel" && names[c] != "disp") kestrune_fields = false;
  if (kestrune_fields && tcol >= 0 && cols.size() >= 2) {
    for (size_t c = 0; c < cols.size(); ++c)
      if (long(c) != tcol)
        take.push_back({c, names[c] == "accel" ? quantity::acceleration : names[c] == "vel" ? quantity::velocity
                                                                                            : quantity::displacement});
  } else if (!opt.column.empty()) {
    size_t c = find_column(name, opt.column, names, cols.size(), structured ? "field" : "column");
    if (long(c) == tcol) throw input_error(name + ": --column " + opt.column + " is the time");
    take.push_back({c, text_holds});
  } else {
    std::vector<size_t> others;
    for (size_t c = 0; c < cols.size(); ++c)
      if (long(c) != tcol) others.push_back(c);
    if (others.size() != 1) {
      std::string list;
      for (size_t c : others) list += (list.empty() ? "" : ", ") + (structured ? names[c] : std::to_string(c + 1));
      throw bad(strf("%zu %ss besides the time (%s): choose one with --column", others.size(),
                     structured ? "field" : "column", list.c_str()));
    }
    take.push_back({others[0], text_holds});
  }
  if (tcol < 0 && opt.rate == 0)
    throw bad(structured ? "no field time: give --rate for samples without time"
                         : "a plain array holds no time: give --rate (or a 2-D array whose first column is the time)");
  if (tcol >= 0 && !cols[size_t(tcol)].type.readable())
    throw bad("the time is of type " + std::string(1, cols[size_t(tcol)].type.kind) + std::to_string(cols[size_t(tcol)].type.size) + ", not a float");
  for (auto [c, q] : take)
    for (auto [c2, q2] : take)
      if (c2 < c && q2 == q) throw bad("two fields of the same quantity");
  for (auto [c, q] : take) {
    (void)q;
    if (!cols[c].type.readable())
      throw bad("field " + (structured ? names[c] : std::to_string(c + 1)) + " is of type " +
                std::string(1, cols[c].type.kind) + std::to_string(cols[c].type.size) + ", not a float of 4 or 8 bytes");
  }
  // Step 4: the data, once the file is known to hold as many records as
  // its header promises (a header cut or corrupted must not size the
  // arrays).
  auto cut_short = [&](unsigned long long whole) {
    return input_error(strf("the .npy file %s holds %llu whole records where its header promises %llu: "
                            "the file is cut short",
                            name.c_str(), whole, n));
  };
  struct stat sb;
  const long data_start = std::ftell(f.get());
  if (::fstat(fileno(f.get()), &sb) == 0 && S_ISREG(sb.st_mode) && data_start >= 0) {
    unsigned long long whole = (unsigned long long)std::max<long long>(0, (long long)sb.st_size - data_start) / record;
    if (n > whole) throw cut_short(whole);
    // More whole records than the header promises: a header rewritten or
    // a file appended to; which of the two is right cannot be told.
    if (whole > n)
      throw input_error(strf("the .npy file %s holds %llu whole records where its header promises %llu: "
                             "the header does not describe the file",
                             name.c_str(), whole, n));
  }
  // The fast path for records with a time field: the records in as many
  // stretches as threads, each read with pread and checked apart (values
  // and times), then the stretches' time bounds joined. Anything refused
  // sends the file to the one-by-one pass below, which says where.
  if (opt.fast && !by_column && tcol >= 0 && n >= 2 && data_start >= 0) {
    if (read_npy_records(fileno(f.get()), data_start, n, record, cols[size_t(tcol)].type, cols[size_t(tcol)].offset,
                         [&] {
                           std::vector<npy_field> fs;
                           for (auto [c, q] : take) fs.push_back({cols[c].type, cols[c].offset, q});
                           return fs;
                         }(),
                         units, opt.threads, h, grid))
      return;
    fast_gave_up.fetch_add(1);
    for (auto [c, q] : take) column_of(h, q) = std::vector<float>();
    grid = time_grid();
  }
  for (auto [c, q] : take) column_of(h, q).reserve(size_t(n));
  const double dt_rate = opt.rate > 0 ? 1 / opt.rate : 0;
  // One pass over the records, or one pass a column stored whole.
  auto pass = [&](size_t stride, long long base, const std::vector<std::pair<long, quantity>>& fields,
                  bool with_time) {
    if (std::fseek(f.get(), long(base), SEEK_SET) != 0) throw cut_short(0);
    const size_t per_block = std::max<size_t>(1, (size_t(1) << 20) / stride);
    std::vector<unsigned char> block(stride * per_block);
    for (unsigned long long done = 0; done < n;) {
      size_t want = size_t(std::min<unsigned long long>(per_block, n - done));
      size_t got = std::fread(block.data(), stride, want, f.get());
      if (got != want) throw cut_short(done + got);
      for (size_t i = 0; i < want; ++i) {
        const unsigned char* r = block.data() + i * stride;
        const unsigned long long k = done + i;
        for (auto [off, q] : fields) {
          const column& c = cols[size_t(off)];
          double x = npy_value(r + (by_column ? 0 : c.offset), c.type);
          std::string fault = value_fault(x, q, units);
          if (!fault.empty()) throw input_error(strf("the .npy file %s: record %llu: ", name.c_str(), k) + fault);
          column_of(h, q).push_back(kept(x, q, units));
        }
        if (!with_time) continue;
        std::string fault;
        if (tcol >= 0) {
          const column& c = cols[size_t(tcol)];
          double t = npy_value(r + (by_column ? 0 : c.offset), c.type);
          fault = !std::isfinite(t) ? "the time is not finite"
                                    : grid.add(t, computed_slack(t) + (c.type.size == 4 ? std::fabs(t) * 6e-8 : 0));
        } else {
          fault = grid.add_rate(k, dt_rate);
        }
        if (!fault.empty()) throw input_error(strf("the .npy file %s: record %llu: ", name.c_str(), k) + fault);
      }
      done += want;
    }
  };
  if (!by_column) {
    std::vector<std::pair<long, quantity>> fields;
    for (auto [c, q] : take) fields.push_back({long(c), q});
    pass(record, data_start, fields, true);
  } else {
    const size_t item = cols[0].type.size;
    if (tcol >= 0)
      pass(item, data_start + (long long)(size_t(tcol) * n * item), {}, true);
    for (size_t k = 0; k < take.size(); ++k)
      pass(item, data_start + (long long)(take[k].first * n * item), {{long(take[k].first), take[k].second}},
           tcol < 0 && k == 0);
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
// A matrix element's head (the first bytes of its body, avail of them):
// its dimensions may not promise more values than its body of bytes holds
// (each takes a byte at least), for libmatio sizes its arrays from them.
// "" or what is wrong. Sparse arrays are left to libmatio.
template <class U32>
std::string matrix_fault(const unsigned char* p, size_t avail, unsigned long long bytes, U32 u32) {
  if (avail < 24) return "";
  // Array flags: a tag of type 6 and 8 bytes; the class in the low byte.
  const uint32_t cls = u32(p + 8) & 0xFF;
  const unsigned char* d = p + 16;
  uint32_t type = u32(d), n = u32(d + 4);
  const unsigned char* dims = d + 8;
  if (type >> 16) {  // small element: the count in the upper half, the data in the tag
    n = type >> 16;
    dims = d + 4;
  }
  if (n % 4 != 0 || n == 0 || n > bytes) return "its dimensions are not 32-bit integers within it";
  double values = 1;
  for (uint32_t k = 0; k < n / 4; ++k) {
    if (size_t(dims + 4 * k + 4 - p) > avail) return "";  // more than the head holds: libmatio checks these
    values *= double(u32(dims + 4 * k));
  }
  const unsigned sparse = 5;
  if (cls != sparse && values > double(bytes))
    return strf("its dimensions promise %.0f values in %llu bytes: the file is damaged", values, bytes);
  return "";
}

// A file that cannot be opened at all is missing or locked, not damaged:
// said so before a reader that would take it for a damaged file.
void require_readable(const std::string& name) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(name.c_str(), "rb"), std::fclose);
  if (!f) throw input_error("cannot open the history file " + name + ": " + std::strerror(errno));
}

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
  constexpr uint32_t mi_compressed = 15, mi_matrix = 14;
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
      if (type == mi_matrix) {
        unsigned char head[64] = {};
        size_t got = std::fread(head, 1, size_t(std::min<unsigned long long>(64, bytes)), f.get());
        std::string fault = matrix_fault(head, got, bytes, u32);
        if (!fault.empty()) return strf("element %d: ", element) + fault;
      }
      at += 8 + ((bytes + 7ull) & ~7ull);
      continue;
    }
    // Inflate the whole stream; the first 8 bytes out are the inner tag.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return "zlib cannot start";
    unsigned long long left = bytes, total = 0, expect = 0;
    unsigned char inner[72] = {};  // the inner tag and the head of the matrix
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
      for (size_t i = 0; i < got && total + i < sizeof inner; ++i) inner[total + i] = out[i];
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
    if (u32(inner) == mi_matrix) {
      std::string fault = matrix_fault(inner + 8, size_t(std::min<unsigned long long>(64, total - 8)), total - 8, u32);
      if (!fault.empty()) return strf("element %d: ", element) + fault;
    }
    at += 8 + bytes;
  }
  if (at < size) return strf("the file ends %llu bytes into the tag of an element: it is cut short", size - at);
  return "";
}

// A variable of any MATLAB tool: a double or single vector, or a matrix of
// a column a sample row (--column), with time from a vector time or t of
// its length, a scalar fs, or --rate.
void read_mat_variable(mat_t* mat, const std::string& name, unit_system units, quantity q, const read_options& opt,
                       history& h, time_grid& grid) {
  auto numeric = [](const matvar_t* v) {
    return v && (v->class_type == MAT_C_DOUBLE || v->class_type == MAT_C_SINGLE) && !v->isComplex && v->rank == 2 &&
           v->dims[0] * v->dims[1] > 0;
  };
  // What the file holds, for the messages and the choice.
  std::vector<std::string> all, candidates;
  Mat_Rewind(mat);
  for (int k = 0; k < 100000; ++k) {
    var_ptr v(Mat_VarReadNextInfo(mat));
    if (!v) break;
    if (!v->name) continue;
    all.push_back(v->name);
    std::string n = v->name;
    if (numeric(v.get()) && n != "time" && n != "t" && n != "fs" && v->dims[0] * v->dims[1] > 1) candidates.push_back(n);
  }
  Mat_Rewind(mat);
  std::string list;
  for (const std::string& n : all) list += (list.empty() ? "" : ", ") + n;
  if (all.empty())
    throw input_error("the MATLAB file " + name + " holds no variable that can be read: it is empty, or damaged (cut short?)");
  std::string var = opt.variable;
  if (var.empty()) {
    if (candidates.size() != 1)
      throw input_error("the MATLAB file " + name + " holds " +
                        (candidates.empty() ? std::string("no double or single vector or matrix")
                                            : std::to_string(candidates.size()) + " vectors or matrices") +
                        " besides time and fs (variables: " + list + "): choose one with --variable");
    var = candidates[0];
  }
  var_ptr info(Mat_VarReadInfo(mat, var.c_str()));
  if (!info) throw input_error("the MATLAB file " + name + " has no variable " + var + " (it holds: " + list + ")");
  if (!numeric(info.get()))
    throw input_error("the MATLAB file " + name + ": " + var +
                      " is not a real double or single vector or matrix (of two dimensions)");
  const size_t rows = info->dims[0], ncols = info->dims[1];
  const bool vector = rows == 1 || ncols == 1;
  const size_t n = vector ? rows * ncols : rows;
  size_t col = 0;
  if (!opt.column.empty()) {
    col = find_column(name + ": " + var, opt.column, {}, vector ? 1 : ncols, "column");
  } else if (!vector) {
    throw input_error(strf("the MATLAB file %s: %s is a matrix of %zu columns: choose one with --column", name.c_str(),
                           var.c_str(), ncols));
  }
  struct stat sb;
  if (::stat(name.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && double(rows) * double(ncols) * 4 > 1100.0 * double(sb.st_size))
    throw input_error(strf("the MATLAB file %s: %s claims %zu by %zu values, more than a file of %lld bytes can hold",
                           name.c_str(), var.c_str(), rows, ncols, (long long)sb.st_size));
  var_ptr whole(Mat_VarRead(mat, var.c_str()));
  if (!whole || !whole->data || whole->dims[0] != rows || whole->dims[1] != ncols)
    throw input_error("cannot read the variable " + var + " of " + name);
  auto element = [](const matvar_t* v, size_t k) {
    return v->class_type == MAT_C_DOUBLE ? static_cast<const double*>(v->data)[k]
                                         : double(static_cast<const float*>(v->data)[k]);
  };
  std::vector<float>& out = column_of(h, q);
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    double x = element(whole.get(), col * rows + i);  // column-major
    std::string fault = value_fault(x, q, units);
    if (!fault.empty()) throw input_error(strf("the MATLAB file %s: %s(%zu): ", name.c_str(), var.c_str(), i + 1) + fault);
    out.push_back(kept(x, q, units));
  }
  // The time: a vector time or t as long, else fs, else --rate.
  for (const char* tname : {"time", "t"}) {
    if (var == tname) continue;
    var_ptr tinfo(Mat_VarReadInfo(mat, tname));
    if (!tinfo) continue;
    if (!numeric(tinfo.get()) || (tinfo->dims[0] != 1 && tinfo->dims[1] != 1) || tinfo->dims[0] * tinfo->dims[1] != n)
      throw input_error(strf("the MATLAB file %s: %s is not a vector as long as %s (%zu samples)", name.c_str(), tname,
                             var.c_str(), n));
    var_ptr t(Mat_VarRead(mat, tname));
    if (!t || !t->data) throw input_error("cannot read the variable " + std::string(tname) + " of " + name);
    for (size_t i = 0; i < n; ++i) {
      double x = element(t.get(), i);
      double slack = computed_slack(x) + (t->class_type == MAT_C_SINGLE ? std::fabs(x) * 6e-8 : 0);
      std::string fault = std::isfinite(x) ? grid.add(x, slack) : "the time is not finite";
      if (!fault.empty()) throw input_error(strf("the MATLAB file %s: %s(%zu): ", name.c_str(), tname, i + 1) + fault);
    }
    return;
  }
  double rate = opt.rate;
  var_ptr fs(Mat_VarRead(mat, "fs"));
  if (fs && fs->data && (fs->class_type == MAT_C_DOUBLE || fs->class_type == MAT_C_SINGLE) &&
      fs->dims[0] * fs->dims[1] == 1) {
    double file_rate = element(fs.get(), 0);
    if (!(file_rate > 0) || !std::isfinite(file_rate))
      throw input_error(strf("the MATLAB file %s: fs is %g, not a rate", name.c_str(), file_rate));
    if (rate > 0 && std::fabs(rate / file_rate - 1) > 1e-9)
      throw input_error(strf("the MATLAB file %s: fs is %.9g samples/s, --rate %.9g", name.c_str(), file_rate, rate));
    rate = file_rate;
  }
  if (!(rate > 0))
    throw input_error("the MATLAB file " + name + ": " + var + " has no time (no vector time or t, no scalar fs): give --rate");
  for (size_t i = 0; i < n; ++i) {
    std::string fault = grid.add_rate(i, 1 / rate);
    if (!fault.empty()) throw input_error("the MATLAB file " + name + ": " + fault);
  }
  if (fs) grid.take_rate_from_file();
}

void read_mat(const std::string& name, unit_system units, quantity text_holds, const read_options& opt, history& h,
              time_grid& grid) {
  // HDF5 would print its error stack for each read of a damaged MAT 7.3
  // file; what went wrong is told here, in one line.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  require_readable(name);
  std::unique_ptr<mat_t, mat_closer> mat(Mat_Open(name.c_str(), MAT_ACC_RDONLY));
  if (!mat) throw input_error("cannot open the history file " + name + " as a MATLAB file");
  if (Mat_GetVersion(mat.get()) == MAT_FT_MAT5) {
    std::string damage = mat5_damage(name);
    if (!damage.empty()) throw input_error("the MATLAB file " + name + " is damaged: " + damage);
  }
  // kestrune-gen's layout unless a variable is asked for, or the file has
  // no time vector beside an accel, vel or disp.
  bool own = opt.variable.empty() && opt.column.empty() && opt.rate == 0;
  if (own) {
    var_ptr t(Mat_VarReadInfo(mat.get(), "time"));
    bool any = false;
    for (const char* v : {"accel", "vel", "disp"}) any = any || var_ptr(Mat_VarReadInfo(mat.get(), v)) != nullptr;
    own = t && any;
  }
  if (!own) return read_mat_variable(mat.get(), name, units, text_holds, opt, h, grid);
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

// --- WAV ----------------------------------------------------------------------

// Text of a damaged file in a message: what is not printable as '?'.
std::string printable(std::string s) {
  for (char& c : s)
    if (!std::isprint(static_cast<unsigned char>(c))) c = '?';
  return s;
}

#ifdef KESTRUNE_VERIFY_WAV
// libsndfile reads a RIFF file whose data chunk is cut short as if it were
// shorter, and says nothing: so the chunks are walked first, each must lie
// inside the file. "" or what is damaged (other formats are libsndfile's to
// judge).
std::string riff_damage(const std::string& name) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(name.c_str(), "rb"), std::fclose);
  if (!f) return std::string("cannot open it: ") + std::strerror(errno);
  struct stat sb;
  if (::fstat(fileno(f.get()), &sb) != 0 || !S_ISREG(sb.st_mode)) return "";
  const unsigned long long size = (unsigned long long)sb.st_size;
  unsigned char head[12];
  if (std::fread(head, 1, 12, f.get()) != 12) return "";
  const bool rf64 = std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0;
  if ((std::memcmp(head, "RIFF", 4) != 0 && !rf64) || std::memcmp(head + 8, "WAVE", 4) != 0) return "";
  auto u32 = [](const unsigned char* b) { return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24; };
  unsigned long long data64 = 0, at = 12;
  while (at + 8 <= size) {
    unsigned char tag[8];
    if (std::fseek(f.get(), long(at), SEEK_SET) != 0 || std::fread(tag, 1, 8, f.get()) != 8) return "cannot read a chunk";
    unsigned long long bytes = u32(tag + 4);
    const std::string id(reinterpret_cast<const char*>(tag), 4);
    if (id == "ds64") {
      unsigned char ds[16];
      if (std::fread(ds, 1, 16, f.get()) != 16) return "its ds64 chunk is cut short";
      data64 = u32(ds + 8) | (unsigned long long)u32(ds + 12) << 32;
    }
    if (id == "data" && rf64 && bytes == 0xFFFFFFFFull) bytes = data64;
    if (at + 8 + bytes > size)
      return strf("its chunk \"%s\" claims %llu bytes, but the file ends %llu bytes into it: the file is cut short",
                  printable(id).c_str(), bytes, size - at - 8);
    if (id == "data") return "";
    at += 8 + bytes + (bytes & 1);
  }
  return "it has no data chunk";
}

struct sndfile_closer {
  void operator()(SNDFILE* s) const { sf_close(s); }
};

void read_wav(const std::string& name, unit_system units, quantity q, const read_options& opt, history& h,
              time_grid& grid) {
  require_readable(name);
  std::string damage = riff_damage(name);
  if (!damage.empty()) throw input_error("the WAV file " + name + " is damaged: " + damage);
  SF_INFO info{};
  std::unique_ptr<SNDFILE, sndfile_closer> snd(sf_open(name.c_str(), SFM_READ, &info));
  if (!snd) throw input_error("cannot read the WAV file " + name + ": " + sf_strerror(nullptr));
  const int major = info.format & SF_FORMAT_TYPEMASK;
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64) {
    SF_FORMAT_INFO format{};
    format.format = major;
    sf_command(nullptr, SFC_GET_FORMAT_INFO, &format, sizeof format);
    throw input_error(std::string("the WAV file ") + name + " is not a WAV file (it reads as " +
                      (format.name ? format.name : "another format") + ")");
  }
  const int sub = info.format & SF_FORMAT_SUBMASK;
  const bool is_float = sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
  const bool is_int = sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8 || sub == SF_FORMAT_PCM_16 ||
                      sub == SF_FORMAT_PCM_24 || sub == SF_FORMAT_PCM_32;
  if (!is_float && !is_int)
    throw input_error("the WAV file " + name + " is encoded neither as integers (8 to 32 bits) nor as floats");
  const char* unit = q == quantity::acceleration ? (units == unit_system::si ? "m/s^2" : "G")
                     : q == quantity::velocity   ? velocity_unit(units)
                                                 : displacement_unit(units);
  if (is_int && opt.scale == 0)
    throw input_error(strf("the WAV file %s holds integers, fractions of full scale: give %s, the %s at full scale",
                           name.c_str(),
                           q == quantity::acceleration ? "--scale"
                           : q == quantity::velocity   ? "--velocity-scale"
                                                       : "--displacement-scale",
                           unit));
  const double scale = opt.scale > 0 ? opt.scale : 1;
  if (info.channels < 1 || info.samplerate < 1)
    throw input_error("the WAV file " + name + " has no channel or no rate");
  size_t channel = 0;
  if (!opt.column.empty())
    channel = find_column(name, opt.column, {}, size_t(info.channels), "channel");
  else if (info.channels > 1)
    throw input_error(strf("the WAV file %s has %d channels: choose one with --column (from 1)", name.c_str(), info.channels));
  const double dt = 1.0 / info.samplerate;
  const size_t width = size_t(info.channels), per_block = 65536;
  std::vector<double> block(width * per_block);
  std::vector<float>& out = column_of(h, q);
  // Each frame takes a byte at least: no more is reserved than the file could hold.
  struct stat sb;
  if (info.frames > 0 && ::stat(name.c_str(), &sb) == 0 && S_ISREG(sb.st_mode))
    out.reserve(size_t(std::min<long long>(info.frames, (long long)sb.st_size)));
  unsigned long long i = 0;
  for (;;) {
    sf_count_t got = sf_readf_double(snd.get(), block.data(), sf_count_t(per_block));
    if (got <= 0) break;
    for (sf_count_t k = 0; k < got; ++k, ++i) {
      double x = block[size_t(k) * width + channel] * scale;
      std::string fault = value_fault(x, q, units);
      if (fault.empty()) fault = grid.add_rate(i, dt);
      if (!fault.empty()) throw input_error(strf("the WAV file %s: sample %llu: ", name.c_str(), i + 1) + fault);
      push(out, kept(x, q, units));
    }
  }
  if (sf_error(snd.get()) != SF_ERR_NO_ERROR)
    throw input_error("cannot read the WAV file " + name + ": " + sf_strerror(snd.get()));
  if ((long long)i != (long long)info.frames)
    throw input_error(strf("the WAV file %s holds %llu frames where its header promises %lld: the file is cut short",
                           name.c_str(), i, (long long)info.frames));
  grid.take_rate_from_file();
}
#else
void read_wav(const std::string& name, unit_system, quantity, const read_options&, history&, time_grid&) {
  throw input_error("cannot read the WAV file " + name + ": this kestrune-verify was built without libsndfile");
}
#endif

// --- Universal File Format, dataset 58 ---------------------------------------

// A dataset 58 (function at a nodal DOF) as its eleven header records
// describe it: ID lines 1-5; record 6, the function type; record 7, the
// ordinate's data type, the count, the abscissa's spacing, start and step;
// records 8 and 9, the abscissa's and ordinate's specific data type, axis
// label and units label. Binary (58b) datasets give the byte order, the
// float format and the bytes of their data in the identifier line.
struct uff_record {
  int number = 0;                    // among the file's datasets 58, from 1
  long line = 0;                     // its identifier line
  std::string id[5];                 // ID lines, trimmed
  long function_type = -1;
  long ordinate_type = 0;            // 2 single, 4 double, 5 and 6 complex
  unsigned long long n = 0;
  long spacing = -1;                 // 1 even, 0 uneven (abscissa values stored)
  double x0 = 0, dx = 0;
  long abscissa_kind = 0, ordinate_kind = 0;  // specific data types: 17 time; 12, 11, 8
  std::string ordinate_label, ordinate_units, abscissa_units;
  bool binary = false, big_endian = false;
  unsigned long long bytes = 0;      // of a binary dataset's data
  long long data_at = 0;             // file offset of the data (record 12)
  long data_line = 0;                // and its first line
  std::string title() const {
    const bool named = !id[0].empty() && lower(id[0]) != "none";
    return "record " + std::to_string(number) + (named ? " (\"" + printable(id[0]) + "\")" : std::string());
  }
};

// Reads the file's lines, and its binary data between them.
class uff_source {
 public:
  explicit uff_source(const std::string& name) : name_(name), f_(std::fopen(name.c_str(), "rb"), std::fclose) {
    if (!f_) throw input_error("cannot open the history file " + name + ": " + std::strerror(errno));
  }
  // The next line without its line end; false at the end of the file.
  bool next(std::string& line) {
    line.clear();
    int c;
    while ((c = getc_unlocked(f_.get())) != EOF && c != '\n') {
      if (line.size() == (1u << 16)) throw error("a line longer than 64 KiB: not a UFF file");
      line.push_back(char(c));
    }
    if (c == EOF && line.empty()) {
      if (std::ferror(f_.get())) throw input_error("cannot read the history file " + name_ + ": " + std::strerror(errno));
      return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++line_;
    return true;
  }
  FILE* file() { return f_.get(); }
  long line() const { return line_; }
  void seek(long long at, long line) {
    if (std::fseek(f_.get(), long(at), SEEK_SET) != 0) throw error("cannot seek in it");
    line_ = line;
  }
  input_error error(const std::string& why) const {
    return input_error("the UFF file " + name_ + ":" + std::to_string(line_) + ": " + why);
  }
  long long size() const {
    struct stat sb;
    return ::fstat(fileno(f_.get()), &sb) == 0 && S_ISREG(sb.st_mode) ? (long long)sb.st_size : -1;
  }

 private:
  std::string name_;
  std::unique_ptr<FILE, int (*)(FILE*)> f_;
  long line_ = 0;
};

// The fields of a header record: blank-separated numbers, or fixed
// columns of the widths given when they run together.
bool uff_numbers(const std::string& line, std::initializer_list<int> widths, std::vector<double>& out) {
  out.clear();
  std::vector<field> f;
  split(line.data(), line.data() + line.size(), ' ', f);
  bool ok = f.size() >= widths.size();
  for (size_t k = 0; ok && k < widths.size(); ++k) {
    double v;
    ok = parse_decimal(f[k].b, f[k].e, v, nullptr) == parsed::ok;
    out.push_back(v);
  }
  if (ok) return true;
  out.clear();
  size_t at = 0;
  for (int w : widths) {
    if (at >= line.size()) return false;
    std::string part = trimmed(line.data() + at, line.data() + std::min(line.size(), at + size_t(w)));
    double v;
    if (part.empty() || parse_decimal(part.data(), part.data() + part.size(), v, nullptr) != parsed::ok) return false;
    out.push_back(v);
    at += size_t(w);
  }
  return true;
}

bool whole_number(double v, long lo, long hi) { return v == std::floor(v) && v >= double(lo) && v <= double(hi); }

std::string columns(const std::string& line, size_t from, size_t count) {
  if (line.size() <= from) return "";
  std::string s = line.substr(from, count);
  return trimmed(s.data(), s.data() + s.size());
}

// The datasets 58 of a file, their data skipped; other datasets are
// passed over whole.
std::vector<uff_record> uff_scan(uff_source& in) {
  std::vector<uff_record> records;
  std::string line;
  std::vector<double> v;
  while (in.next(line)) {
    std::string t = trimmed(line.data(), line.data() + line.size());
    if (t.empty()) continue;
    if (t != "-1") throw in.error("\"" + printable(t.substr(0, 40)) + "\" outside a dataset (each begins and ends with a line \"    -1\")");
    if (!in.next(line)) throw in.error("the file ends after a dataset's opening \"-1\"");
    std::vector<field> f;
    split(line.data(), line.data() + line.size(), ' ', f);
    std::string kind = f.empty() ? "" : std::string(f[0].b, f[0].e);
    if (kind != "58" && kind != "58b") {
      // Another dataset: to its closing "-1".
      bool closed = false;
      while (!closed && in.next(line)) closed = trimmed(line.data(), line.data() + line.size()) == "-1";
      if (!closed) throw in.error("the file ends inside dataset " + printable(kind.substr(0, 20)));
      continue;
    }
    uff_record r;
    r.number = int(records.size()) + 1;
    r.line = in.line();
    r.binary = kind == "58b";
    if (r.binary) {
      // 58b, byte order (1 little-endian, 2 big-endian), float format (2
      // IEEE 754), ASCII lines that follow (11), bytes of binary data.
      if (!uff_numbers(trimmed(line.data(), line.data() + line.size()).substr(3), {6, 6, 12, 12}, v) ||
          !whole_number(v[0], 1, 2) || !whole_number(v[2], 0, 1000) || !whole_number(v[3], 0, 1e18))
        throw in.error("the binary dataset's identifier line is not \"58b\", byte order, float format, lines, bytes");
      if (v[1] != 2) throw in.error(strf("binary floats of format %g, not 2 (IEEE 754)", v[1]));
      if (v[2] != 11) throw in.error(strf("%g header lines, not 11", v[2]));
      r.big_endian = v[0] == 2;
      r.bytes = (unsigned long long)v[3];
    }
    std::string head[11];
    for (std::string& h : head)
      if (!in.next(h)) throw in.error("the file ends inside the header of " + r.title());
    for (int k = 0; k < 5; ++k) r.id[k] = trimmed(head[k].data(), head[k].data() + head[k].size());
    const std::string where = "dataset 58 at line " + std::to_string(r.line) + ": ";
    if (!uff_numbers(head[5], {5}, v) || !whole_number(v[0], 0, 100000)) throw in.error(where + "record 6 has no function type");
    r.function_type = long(v[0]);
    if (!uff_numbers(head[6], {10, 10, 10, 13, 13, 13}, v) || !whole_number(v[0], 0, 100) ||
        !whole_number(v[1], 0, 1e18) || !whole_number(v[2], 0, 1))
      throw in.error(where + "record 7 is not the data form (type, count, spacing, start, step, z)");
    r.ordinate_type = long(v[0]);
    r.n = (unsigned long long)v[1];
    r.spacing = long(v[2]);
    r.x0 = v[3];
    r.dx = v[4];
    if (!uff_numbers(head[7], {10}, v) || !whole_number(v[0], 0, 100000)) throw in.error(where + "record 8 has no abscissa data type");
    r.abscissa_kind = long(v[0]);
    r.abscissa_units = columns(head[7], 47, 20);
    if (!uff_numbers(head[8], {10}, v) || !whole_number(v[0], 0, 100000)) throw in.error(where + "record 9 has no ordinate data type");
    r.ordinate_kind = long(v[0]);
    r.ordinate_label = columns(head[8], 26, 20);
    r.ordinate_units = columns(head[8], 47, 20);
    r.data_at = std::ftell(in.file());
    r.data_line = in.line();
    if (r.binary) {
      long long size = in.size();
      if (size >= 0 && (unsigned long long)(size - r.data_at) < r.bytes)
        throw in.error(strf("%s promises %llu bytes of data, but the file ends %lld bytes after its header: the file is cut short",
                            r.title().c_str(), r.bytes, size - r.data_at));
      in.seek(r.data_at + (long long)r.bytes, in.line());
      if (!in.next(line) || trimmed(line.data(), line.data() + line.size()) != "-1")
        throw in.error(r.title() + ": no \"-1\" right after its binary data (the byte count is wrong or the file cut short)");
    } else {
      bool closed = false;
      while (!closed && in.next(line)) closed = trimmed(line.data(), line.data() + line.size()) == "-1";
      if (!closed) throw in.error(r.title() + ": the file ends inside its data (no closing \"-1\")");
    }
    records.push_back(r);
  }
  return records;
}

// Reads the data of one record: value(i, x, y, ulp), x the abscissa and ulp
// the unit of its last printed digit (0 when it is computed or binary).
template <class F>
void uff_data(uff_source& in, const uff_record& r, F&& value) {
  const bool dbl = r.ordinate_type == 4;
  const bool even = r.spacing == 1;
  const unsigned long long count = even ? r.n : 2 * r.n;
  in.seek(r.data_at, r.data_line);
  if (r.binary) {
    // The abscissa of an uneven record of doubles is a single or a double,
    // as the byte count says.
    const size_t ysize = dbl ? 8 : 4;
    if (r.n > r.bytes) throw in.error(strf("%s: %llu bytes of data for %llu values", r.title().c_str(), r.bytes, r.n));
    size_t xsize = even ? 0 : r.bytes == r.n * (4 + ysize) ? 4 : ysize;
    if (r.bytes != r.n * (xsize + ysize))
      throw in.error(strf("%s: %llu bytes of data where %llu values of %zu bytes need %llu", r.title().c_str(), r.bytes,
                          r.n, xsize + ysize, r.n * (xsize + ysize)));
    auto number = [&](const unsigned char* p, size_t size) {
      unsigned char b[8];
      for (size_t k = 0; k < size; ++k) b[k] = r.big_endian ? p[size - 1 - k] : p[k];
      if (size == 4) {
        float x;
        std::memcpy(&x, b, 4);
        return double(x);
      }
      double x;
      std::memcpy(&x, b, 8);
      return x;
    };
    const size_t stride = xsize + ysize, per_block = 65536;
    std::vector<unsigned char> block(stride * per_block);
    for (unsigned long long done = 0; done < r.n;) {
      size_t want = size_t(std::min<unsigned long long>(per_block, r.n - done));
      if (std::fread(block.data(), stride, want, in.file()) != want) throw in.error(r.title() + ": its data are cut short");
      for (size_t k = 0; k < want; ++k) {
        const unsigned char* p = block.data() + k * stride;
        value(done + k, xsize ? number(p, xsize) : r.x0 + double(done + k) * r.dx, number(p + xsize, ysize), 0.0);
      }
      done += want;
    }
    return;
  }
  // ASCII: 6E13.5 for singles, 4E20.12 for doubles; an uneven record's
  // pairs as 6E13.5 or 2(E13.5,E20.12).
  std::string line;
  std::vector<field> f;
  unsigned long long got = 0;
  double x = 0, xulp = 0;
  while (got < count) {
    if (!in.next(line)) throw in.error(r.title() + ": the file ends inside its data");
    if (trimmed(line.data(), line.data() + line.size()) == "-1")
      throw in.error(strf("%s holds %llu values where its header promises %llu", r.title().c_str(), got, count));
    split(line.data(), line.data() + line.size(), ' ', f);
    std::vector<std::pair<const char*, const char*>> tokens;
    bool ok = true;
    for (field t : f) {
      double d;
      if (parse_decimal(t.b, t.e, d, nullptr) == parsed::not_number) ok = false;
      tokens.push_back({t.b, t.e});
    }
    if (!ok) {
      // Fields that run together: the record's fixed widths.
      tokens.clear();
      for (size_t at = 0, k = got; at < line.size(); ++k) {
        size_t w = dbl && (even || k % 2 == 1) ? 20 : 13;
        tokens.push_back({line.data() + at, line.data() + std::min(line.size(), at + w)});
        at += w;
      }
    }
    for (auto [b, e] : tokens) {
      std::string t = trimmed(b, e);
      if (t.empty()) continue;
      if (got == count) throw in.error(strf("%s holds more values than the %llu its header promises", r.title().c_str(), count));
      double d, ulp = 0;
      parsed p = parse_decimal(t.data(), t.data() + t.size(), d, &ulp);
      if (p == parsed::not_number) throw in.error(r.title() + ": \"" + printable(t.substr(0, 30)) + "\" is not a number");
      if (p == parsed::out_of_range) throw in.error(r.title() + ": a value out of range");
      if (even) {
        value(got, r.x0 + double(got) * r.dx, d, 0.0);
      } else if (got % 2 == 0) {
        x = d;
        xulp = ulp;
      } else {
        value(got / 2, x, d, xulp);
      }
      ++got;
    }
  }
  if (!in.next(line) || trimmed(line.data(), line.data() + line.size()) != "-1")
    throw in.error(strf("%s holds more values than the %llu its header promises", r.title().c_str(), count));
}

const char* uff_function_name(long type) {
  static const char* names[] = {"general",
                                "time response",
                                "auto spectrum",
                                "cross spectrum",
                                "frequency response function",
                                "transmissibility",
                                "coherence",
                                "auto correlation",
                                "cross correlation",
                                "power spectral density",
                                "energy spectral density",
                                "probability density function",
                                "spectrum"};
  return type >= 0 && type <= 12 ? names[type] : "another function";
}

void read_uff(const std::string& name, unit_system units, quantity text_holds, const read_options& opt, history& h,
              time_grid& grid) {
  uff_source in(name);
  std::vector<uff_record> records = uff_scan(in);
  if (records.empty()) throw input_error("the UFF file " + name + " holds no dataset 58 (function at a nodal DOF)");
  std::string listing;
  for (const uff_record& r : records)
    listing += (listing.empty() ? "" : "; ") + r.title() + ", " + uff_function_name(r.function_type);
  // Which records, as which quantities.
  std::vector<std::pair<const uff_record*, quantity>> take;
  if (!opt.column.empty()) {
    const std::string& spec = opt.column;
    const uff_record* found = nullptr;
    if (spec.find_first_not_of("0123456789") == std::string::npos) {
      unsigned long long k = 0;
      std::from_chars(spec.data(), spec.data() + spec.size(), k);
      if (k < 1 || k > records.size())
        throw input_error(strf("the UFF file %s: --column %s: it holds %zu records of dataset 58, numbered from 1 (%s)",
                               name.c_str(), spec.c_str(), records.size(), listing.c_str()));
      found = &records[k - 1];
    } else {
      // The best of three kinds of match: an ID line or the ordinate label
      // whole (or without its unit); the quantity's name against the
      // ordinate's data type (accel, vel, disp, or in full); a word of an
      // ID line or the label.
      const std::string want = lower(spec);
      const long kind = want == "accel" || want == "acceleration" ? 12
                        : want == "vel" || want == "velocity"      ? 11
                        : want == "disp" || want == "displacement" ? 8
                                                                   : -1;
      auto has_word = [&](const std::string& line) {
        const std::string l = lower(line);
        for (size_t at = l.find(want); at != std::string::npos; at = l.find(want, at + 1)) {
          const bool starts = at == 0 || !std::isalnum(static_cast<unsigned char>(l[at - 1]));
          const size_t end = at + want.size();
          const bool ends = end == l.size() || !std::isalnum(static_cast<unsigned char>(l[end]));
          if (starts && ends) return true;
        }
        return false;
      };
      for (int level = 0; level < 3 && !found && !want.empty(); ++level) {
        for (const uff_record& r : records) {
          bool match = false;
          if (level == 0) {
            match = lower(r.ordinate_label) == want || name_part(r.ordinate_label) == want;
            for (const std::string& id : r.id) match = match || lower(id) == want || name_part(id) == want;
          } else if (level == 1) {
            match = r.ordinate_kind == kind;
          } else {
            match = has_word(r.ordinate_label);
            for (const std::string& id : r.id) match = match || has_word(id);
          }
          if (!match) continue;
          if (found)
            throw input_error("the UFF file " + name + ": --column " + spec + " names more than one record (" +
                              listing + "); give its number");
          found = &r;
        }
      }
      if (!found) throw input_error("the UFF file " + name + ": no record is named \"" + spec + "\" (" + listing + ")");
    }
    take.push_back({found, text_holds});
  } else {
    // By the ordinate's specific data type: 12 acceleration, 11 velocity,
    // 8 displacement, as a multi-quantity export writes them.
    for (const uff_record& r : records) {
      if (r.function_type != 1) continue;
      std::optional<quantity> q = r.ordinate_kind == 12   ? std::optional(quantity::acceleration)
                                  : r.ordinate_kind == 11 ? std::optional(quantity::velocity)
                                  : r.ordinate_kind == 8  ? std::optional(quantity::displacement)
                                                          : std::nullopt;
      if (!q) continue;
      for (auto [o, oq] : take)
        if (oq == *q)
          throw input_error("the UFF file " + name + ": " + o->title() + " and " + r.title() + " both hold the " +
                            name_of(*q) + ": choose one with --column");
      take.push_back({&r, *q});
    }
    if (take.empty() && records.size() == 1) take.push_back({&records[0], text_holds});
    if (take.empty())
      throw input_error(strf("the UFF file %s holds %zu records and none is typed acceleration, velocity or "
                             "displacement (%s): choose one with --column",
                             name.c_str(), records.size(), listing.c_str()));
  }
  const uff_record& first = *take[0].first;
  for (auto [r, q] : take) {
    const std::string what = "the UFF file " + name + ": " + r->title() + " ";
    if (r->function_type != 1)
      throw input_error(what + strf("is function type %ld (%s), not 1 (a time response)", r->function_type,
                                    uff_function_name(r->function_type)));
    if (r->ordinate_type != 2 && r->ordinate_type != 4)
      throw input_error(what + strf("holds data of type %ld, not real (2 single or 4 double precision)", r->ordinate_type));
    if (r->abscissa_kind != 17 && r->abscissa_kind != 0)
      throw input_error(what + strf("has an abscissa of specific data type %ld, not time (17)", r->abscissa_kind));
    if (seconds_per(r->abscissa_units) != 1 && lower(r->abscissa_units) != "none")
      throw input_error(what + "has its abscissa in \"" + r->abscissa_units + "\", not seconds");
    if (r->spacing == 1 && !(r->dx > 0 && std::isfinite(r->dx) && std::isfinite(r->x0)))
      throw input_error(what + strf("has an abscissa step of %g s from %g s: not a uniform time", r->dx, r->x0));
    std::string unit = r->ordinate_units;
    if (lower(unit) == "none") unit.clear();
    std::string fault = unit_fault(unit, q, units);
    if (!fault.empty()) throw input_error(what + fault);
    if (r != &first && (r->n != first.n || r->spacing != 1 || first.spacing != 1 || r->x0 != first.x0 || r->dx != first.dx))
      throw input_error(what + "does not share the time of " + first.title() + " (count, start and step)");
    // The arrays are sized from the count only once the file could hold it.
    long long size = in.size();
    if (size >= 0 && r->n > (unsigned long long)size)
      throw input_error(what + strf("promises %llu values, more than a file of %lld bytes can hold", r->n, size));
  }
  for (const auto& item : take) {
    const uff_record* r = item.first;
    const quantity q = item.second;
    std::vector<float>& out = column_of(h, q);
    out.reserve(size_t(std::min<unsigned long long>(r->n, 1ull << 24)));
    const bool timed = r == &first;
    uff_data(in, *r, [&](unsigned long long i, double x, double y, double xulp) {
      std::string fault = value_fault(y, q, units);
      // A binary abscissa may be a single: half a unit of its last place.
      if (fault.empty() && timed)
        fault = !std::isfinite(x) ? "the abscissa is not finite"
                : xulp > 0        ? grid.add_printed(x, xulp)
                                  : grid.add(x, computed_slack(x) + (r->spacing == 0 ? std::fabs(x) * 6e-8 : 0));
      if (!fault.empty()) throw input_error(strf("the UFF file %s: %s, value %llu: ", name.c_str(), r->title().c_str(), i + 1) + fault);
      push(out, kept(y, q, units));
    });
  }
  if (first.spacing == 1) grid.take_rate_from_file();
}

}  // namespace

long fast_readers_gave_up() { return fast_gave_up.load(); }

history read_history(const std::string& name, history_format format, unit_system units, quantity text_holds,
                     const read_options& opt) {
  // Every reader looks at a file more than once (its layout first, the test
  // record's SHA-256 too): a pipe would be read up by the first look.
  struct stat sb;
  if (::stat(name.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode))
    throw input_error("the history file " + name +
                      " is not a regular file (a pipe or a device): it is read more than once; save it to a file first");
  history h;
  time_grid grid;
  switch (format_of(name, format)) {
    case history_format::csv:
      if (kestrune_csv(name, opt))
        read_csv(name, units, h, grid);
      else
        read_table(name, units, text_holds, opt, h, grid);
      break;
    case history_format::npy: read_npy(name, units, text_holds, opt, h, grid); break;
    case history_format::mat: read_mat(name, units, text_holds, opt, h, grid); break;
    case history_format::wav: read_wav(name, units, text_holds, opt, h, grid); break;
    case history_format::uff: read_uff(name, units, text_holds, opt, h, grid); break;
    default:
      if (kestrune_text(name, opt))
        read_text(name, units, text_holds, h, grid, opt);
      else
        read_table(name, units, text_holds, opt, h, grid);
      break;
  }
  size_t n = h.size();
  if (n < 2)
    throw input_error("the history file " + name + " holds " + std::to_string(n) + " sample" +
                      (n == 1 ? "" : "s") + "; a history needs many more");
  std::string fault = grid.finish(h.t0, h.dt);
  if (!fault.empty()) throw input_error("the history file " + name + ": " + fault);
  // --rate for a file that gives its own time must agree with it.
  if (opt.rate > 0 && (!grid.from_rate() || grid.rate_in_file()) && !(std::fabs(opt.rate * h.dt - 1) <= 1e-6))
    throw input_error(strf("the history file %s: --rate %.9g samples/s, but its time steps by %.9g s (%.9g samples/s)",
                           name.c_str(), opt.rate, h.dt, 1 / h.dt));
  return h;
}
