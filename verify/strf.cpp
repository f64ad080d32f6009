// printf into a std::string.
#include "verify/strf.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

std::string strf(const char* fmt, ...) {
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string s(size_t(n > 0 ? n : 0), '\0');
  std::vsnprintf(s.data(), s.size() + 1, fmt, again);
  va_end(again);
  return s;
}

std::string seconds_up(double s) {
  if (!(s > 0) || !std::isfinite(s)) return strf("%.3g", s);
  // Three significant digits: a step of 10^(e - 2) with e the decimal
  // exponent of s; the printed text is then exact to that step.
  double step = std::pow(10.0, std::floor(std::log10(s)) - 2);
  double up = std::ceil(s / step) * step;
  if (up < s) up += step;  // the division rounded down
  return strf("%.3g", up);
}
