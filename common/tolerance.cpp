// The tolerance band: its value at a frequency, its text and its parser.
#include "common/tolerance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/scanner.h"

namespace {

std::string g(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

const tolerance_band::piece* piece_at(const tolerance_band& b, double f) {
  for (const tolerance_band::piece& p : b.pieces)
    if (f >= p.lo && f <= p.hi) return &p;
  return nullptr;
}

// A decimal number (kestrune's number syntax: no hexadecimal, "inf" or
// "nan", which strtod would take) that is the whole text: finite, and above
// 0 unless zero_ok.
bool number_of(const std::string& t, double& v, bool zero_ok) {
  if (t.empty() || scan_number_at(t, v) != t.size()) return false;
  return std::isfinite(v) && (v > 0 || (zero_ok && v == 0));
}

// "3", "+3/-6" or "-6/+3": the dB above and below.
bool half_widths(const std::string& t, double& up, double& down) {
  size_t slash = t.find('/');
  if (slash == std::string::npos) {
    if (!number_of(t, up, false)) return false;
    down = up;
    return true;
  }
  std::string a = t.substr(0, slash), b = t.substr(slash + 1);
  if (a.size() < 2 || b.size() < 2 || a[0] == b[0] || (a[0] != '+' && a[0] != '-') || (b[0] != '+' && b[0] != '-'))
    return false;
  if (a[0] == '-') std::swap(a, b);
  return number_of(a.substr(1), up, false) && number_of(b.substr(1), down, false);
}

std::string widths_text(double up, double down) {
  if (up == down) return g(up);
  std::string s(1, '+');
  s += g(up);
  s += "/-";
  s += g(down);
  return s;
}

}  // namespace

double tolerance_band::upper(double f) const {
  if (const piece* p = piece_at(*this, f)) return p->upper();
  return elsewhere_up > 0 ? elsewhere_up : elsewhere;
}

double tolerance_band::lower(double f) const {
  if (const piece* p = piece_at(*this, f)) return p->lower();
  return elsewhere_down > 0 ? elsewhere_down : elsewhere;
}

double tolerance_band::at(double f) const { return std::max(upper(f), lower(f)); }

namespace {

// The band is constant between the pieces' ends: its ends, a hair on each
// side of them, and lo and hi cover every value it takes over lo .. hi.
std::vector<double> probes(const tolerance_band& a, const tolerance_band& b, double lo, double hi) {
  std::vector<double> fs = {lo, hi};
  for (const tolerance_band* band : {&a, &b})
    for (const tolerance_band::piece& p : band->pieces)
      for (double f : {p.lo, p.hi, p.lo * (1 - 1e-9), p.hi * (1 + 1e-9)})
        if (f >= lo && f <= hi) fs.push_back(f);
  return fs;
}

}  // namespace

double tolerance_band::widest(double lo, double hi) const {
  double w = 0;
  for (double f : probes(*this, *this, lo, hi)) w = std::max(w, at(f));
  return w;
}

std::string tolerance_band::narrower_than(const tolerance_band& inner, double lo, double hi) const {
  for (double f : probes(*this, inner, lo, hi)) {
    if (upper(f) < inner.upper(f))
      return "at " + g(f) + " Hz, +" + g(upper(f)) + " dB against the tolerance band's +" + g(inner.upper(f));
    if (lower(f) < inner.lower(f))
      return "at " + g(f) + " Hz, -" + g(lower(f)) + " dB against the tolerance band's -" + g(inner.lower(f));
  }
  return "";
}

bool tolerance_band::symmetric() const {
  for (const piece& p : pieces)
    if (p.upper() != p.lower()) return false;
  return upper(-1) == lower(-1);
}

std::string tolerance_band::text() const {
  std::string s;
  for (const piece& p : pieces) {
    if (!s.empty()) s += ",";
    s += widths_text(p.upper(), p.lower()) + "@" + (p.lo > 0 ? g(p.lo) : "") + "-" +
         (std::isinf(p.hi) ? "" : g(p.hi));
  }
  if (!pieces.empty()) s += ",";
  return s + widths_text(upper(-1), lower(-1));
}

std::string parse_tolerance(const std::string& given, tolerance_band& band) { return parse_tolerance(given, band, 3); }

std::string parse_tolerance(const std::string& given, tolerance_band& band, double elsewhere) {
  band = tolerance_band::flat(elsewhere);
  std::string text;
  for (char c : given)
    if (c != ' ' && c != '\t') text += c;
  bool plain = false;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t at = item.find('@');
    double up, down;
    if (!half_widths(item.substr(0, at), up, down))
      return "\"" + item + "\": the half-width must be a number of dB above 0, or +UP/-DOWN";
    if (at == std::string::npos) {
      if (plain) return "\"" + item + "\": only one half-width may stand without a range";
      plain = true;
      band.elsewhere = std::max(up, down);
      if (up != down) band.elsewhere_up = up, band.elsewhere_down = down;
    } else {
      std::string range = item.substr(at + 1);
      // The dash between the ends, not the sign of an exponent (5e-1-2e3).
      size_t dash = range.find('-');
      while (dash != std::string::npos && dash > 0 && (range[dash - 1] == 'e' || range[dash - 1] == 'E'))
        dash = range.find('-', dash + 1);
      if (dash == std::string::npos) return "\"" + item + "\": the range must read LO-HI in Hz (either may be left out)";
      std::string lo_text = range.substr(0, dash), hi_text = range.substr(dash + 1);
      tolerance_band::piece p;
      p.db = std::max(up, down);
      if (up != down) p.up = up, p.down = down;
      p.lo = 0;
      p.hi = std::numeric_limits<double>::infinity();
      if (!lo_text.empty() && !number_of(lo_text, p.lo, true)) return "\"" + item + "\": the range's lower end is not a frequency";
      if (!hi_text.empty() && !number_of(hi_text, p.hi, false)) return "\"" + item + "\": the range's upper end is not a frequency";
      if (!(p.hi > p.lo)) return "\"" + item + "\": the range is empty or inverted";
      for (const tolerance_band::piece& o : band.pieces)
        if (p.lo < o.hi && o.lo < p.hi) return "\"" + item + "\": the range overlaps another";
      band.pieces.push_back(p);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return "";
}
