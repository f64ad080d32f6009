// The strict reader of PSD and sine files: lines, comments and pairs, each
// number in kestrune's syntax and in double precision, every fault named
// with its line and the text found there.
#include "common/spec_loader.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/stat.h>

#include "common/loglog.h"
#include "platform/file_place.h"
#include "platform/scanner.h"

namespace {

// kestrune takes a PSD of 0 as this (a breakpoint cannot be 0 on log-log
// axes); the tools do the same.
constexpr double zero_psd = 1e-30;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// A token as the message quotes it: printable ASCII as it is, other bytes
// as \xNN, at most 40 characters of it.
std::string quoted(std::string_view t) {
  std::string out = "\"";
  size_t shown = 0;
  for (unsigned char c : t) {
    if (shown == 40) {
      out += "...";
      break;
    }
    if (c >= 0x20 && c < 0x7f) {
      out += char(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
    ++shown;
  }
  return out + "\"";
}

struct file_kind {
  const char* role;       // "PSD file"
  const char* second;     // "PSD (G^2/Hz)"
};
const file_kind psd_kind{"PSD file", "PSD (G^2/Hz)"};
const file_kind sine_kind{"sine file", "peak (G)"};

load_error fault(const file_kind& k, int line, std::string reason) { return {k.role, "", std::move(reason), line}; }

// Reads one token as a number; returns the reason it is not one, "" when it is.
std::string take_number(std::string_view tok, double& v) {
  size_t used = scan_number_at(tok, v);
  if (used != tok.size()) {
    std::string low;
    for (char c : tok.substr(0, 4)) low += char(std::tolower(static_cast<unsigned char>(c)));
    if (low.rfind("inf", 0) == 0 || low.rfind("nan", 0) == 0 || low.rfind("+inf", 0) == 0 ||
        low.rfind("-inf", 0) == 0 || low.rfind("+nan", 0) == 0 || low.rfind("-nan", 0) == 0)
      return "found " + quoted(tok) + ", which is not a finite number";
    return "found " + quoted(tok) + ", which is not a number (a comment starts with #)";
  }
  if (std::isinf(v)) return "found " + quoted(tok) + ", beyond the range of a double (1.8e+308)";
  bool nonzero_digits = false;
  for (char c : tok) {
    if (c == 'e' || c == 'E') break;
    if (c >= '1' && c <= '9') nonzero_digits = true;
  }
  if ((v == 0 && nonzero_digits) || (v != 0 && std::fabs(v) < DBL_MIN))
    return "found " + quoted(tok) + ", too small for a double's normal range (2.2e-308)";
  return "";
}

// Splits text into lines and their numbers, two at a time: calls
// pair(line, f, v, f_text, v_text), which returns a refusal or nothing.
template <class Pair>
std::optional<load_error> read_pairs(std::string_view text, const file_kind& k, Pair pair) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  else if (text.size() >= 2 && (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF"))
    return fault(k, 1, "the text is UTF-16 (its byte order mark is " + quoted(text.substr(0, 2)) +
                           "); save it as UTF-8 or plain ASCII text");
  int line = 0;
  std::vector<std::string_view> toks;
  while (!text.empty()) {
    ++line;
    size_t end = text.find('\n');
    std::string_view l = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (size_t hash = l.find('#'); hash != std::string_view::npos) l = l.substr(0, hash);
    toks.clear();
    for (size_t i = 0; i < l.size();) {
      while (i < l.size() && is_blank(l[i])) ++i;
      size_t j = i;
      while (j < l.size() && !is_blank(l[j])) ++j;
      if (j > i) toks.push_back(l.substr(i, j - i));
      i = j;
    }
    double vals[2];
    for (size_t t = 0; t < toks.size(); ++t) {
      if (std::string why = take_number(toks[t], vals[t % 2]); !why.empty()) return fault(k, line, why);
      if (t % 2 == 0 && t + 1 == toks.size()) {
        if (toks.size() == 1)
          return fault(k, line, "found " + quoted(toks[t]) + " alone: a frequency (Hz) needs its " + k.second +
                                    " after it on the same line");
        return fault(k, line, "found " + std::to_string(toks.size()) +
                                  " numbers, not whole pairs: each frequency (Hz) needs its " + k.second +
                                  " after it on the same line");
      }
      if (t % 2 == 1)
        if (std::optional<load_error> e = pair(line, vals[0], vals[1], toks[t - 1], toks[t])) return e;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string read_specification_file(const std::string& name, std::string& text) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return std::string("cannot open it: ") + std::strerror(errno);
  struct stat sb;
  if (::stat(name.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) return "it is a folder, not a file";
  text.clear();
  char block[1 << 16];
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    text.append(block, size_t(in.gcount()));
    if (text.size() > max_specification_bytes)
      return "it is larger than " + std::to_string(max_specification_bytes >> 20) +
             " MiB, which no specification needs (a device or the wrong file?)";
  }
  if (in.bad()) return "the file could not be read to its end (a read error)";
  return "";
}

namespace {

std::optional<load_error> read_file_text(const std::string& name, std::string& text) {
  if (std::string why = read_specification_file(name, text); !why.empty()) return load_error{"", name, why};
  return std::nullopt;
}

}  // namespace

std::optional<load_error> read_psd_text(std::string_view text, specification& spec) {
  spec.freq.clear();
  spec.psd.clear();
  int last_line = 0;
  return read_pairs(text, psd_kind, [&](int line, double f, double p, std::string_view ft, std::string_view pt)
                                        -> std::optional<load_error> {
    if (!(f > 0)) return fault(psd_kind, line, "the frequency " + std::string(ft) + " Hz is not above 0");
    if (p < 0) return fault(psd_kind, line, "the PSD " + std::string(pt) + " G^2/Hz is below 0");
    if (!spec.freq.empty() && f < spec.freq.back()) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.17g Hz (line %d)", spec.freq.back(), last_line);
      return fault(psd_kind, line,
                   "the frequency " + std::string(ft) + " Hz is below the one before it, " + buf +
                       ": breakpoints must be in ascending order");
    }
    spec.freq.push_back(f);
    spec.psd.push_back(p == 0 ? zero_psd : p);
    last_line = line;
    return std::nullopt;
  });
}

std::optional<load_error> read_sine_text(std::string_view text, specification& spec) {
  spec.tone_freq.clear();
  spec.tone_amp.clear();
  return read_pairs(text, sine_kind, [&](int line, double f, double a, std::string_view ft, std::string_view at)
                                         -> std::optional<load_error> {
    if (!(f > 0)) return fault(sine_kind, line, "the frequency " + std::string(ft) + " Hz is not above 0");
    if (a < 0) return fault(sine_kind, line, "the peak " + std::string(at) + " G is below 0");
    spec.tone_freq.push_back(f);
    spec.tone_amp.push_back(a);
    return std::nullopt;
  });
}

std::string finish_specification(specification& spec) {
  const size_t n = spec.freq.size();
  if (n < 2 || spec.psd.size() != n)
    return "at least two breakpoints are required (frequency in Hz and PSD in G^2/Hz pairs); found " +
           std::to_string(n);
  for (size_t k = 0; k < n; ++k) {
    if (!(spec.freq[k] > 0 && std::isfinite(spec.freq[k])) || !(spec.psd[k] > 0 && std::isfinite(spec.psd[k])))
      return "breakpoint " + std::to_string(k + 1) + ": frequency and PSD must be finite and above 0";
    if (k > 0 && spec.freq[k] < spec.freq[k - 1])
      return "breakpoint " + std::to_string(k + 1) + ": frequencies must be in ascending order";
  }
  if (spec.freq.back() == spec.freq.front()) {
    char buf[120];
    std::snprintf(buf, sizeof buf, "the PSD has no power (its band, %.10g to %.10g Hz, has no width)", spec.freq.front(),
                  spec.freq.back());
    return buf;
  }
  spec.grms = loglog_rms(spec.freq, spec.psd);
  if (!std::isfinite(spec.grms)) return "the PSD's overall rms is beyond the range of a double";

  if (spec.tone_amp.size() != spec.tone_freq.size()) return "tones: a frequency without its peak";
  std::map<double, double> tones;  // frequency -> summed peak
  spec.zero_tones = 0;
  for (size_t k = 0; k < spec.tone_freq.size(); ++k) {
    double f = spec.tone_freq[k], a = spec.tone_amp[k];
    if (!(f > 0 && std::isfinite(f)) || !(a >= 0 && std::isfinite(a)))
      return "tone " + std::to_string(k + 1) + ": a frequency above 0 and a peak of 0 or more are required";
    if (a == 0) ++spec.zero_tones;
    else tones[f] += a;
  }
  spec.tone_freq.clear();
  spec.tone_amp.clear();
  for (auto [f, a] : tones) {
    if (!std::isfinite(a)) return "the tones at " + std::to_string(f) + " Hz add up beyond the range of a double";
    spec.tone_freq.push_back(f);
    spec.tone_amp.push_back(a);
  }
  return "";
}

loaded_specification load_specification(const std::string& psd_name, const std::string& sine_name) {
  loaded_specification out;
  specification spec;
  std::string text;
  if (std::optional<load_error> e = read_file_text(psd_name, text)) {
    out.error = {"PSD file", psd_name, e->reason};
    return out;
  }
  if (std::optional<load_error> e = read_psd_text(text, spec)) {
    out.error = {"PSD file", psd_name, e->reason, e->line};
    return out;
  }
  if (same_place(locate_file(psd_name), locate_file(sine_name))) {
    out.error = {"sine file", sine_name,
                 "it is the PSD file " + psd_name +
                     " as well; give the tones their own file (an empty one for a test without tones)"};
    return out;
  }
  if (std::optional<load_error> e = read_file_text(sine_name, text)) {
    out.error = {"sine file", sine_name, e->reason};
    return out;
  }
  if (std::optional<load_error> e = read_sine_text(text, spec)) {
    out.error = {"sine file", sine_name, e->reason, e->line};
    return out;
  }
  if (std::string why = finish_specification(spec); !why.empty()) {
    // The tones were checked line by line: what is left is the PSD's.
    out.error = {"PSD file", psd_name, why};
    return out;
  }
  out.spec = std::move(spec);
  return out;
}
