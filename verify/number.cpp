// History numbers: a fast exact path for short decimals, std::from_chars
// for everything else.
#include "verify/number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace {

// 10^0 .. 10^22, each exact in a double.
constexpr double exact_pow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// 10^k for the unit of the last digit; the last few asked for are kept.
double unit_of(int k) {
  if (k >= -22 && k <= 22) return k >= 0 ? exact_pow10[k] : 1 / exact_pow10[-k];
  return std::pow(10.0, k);
}

}  // namespace

parsed parse_decimal_plain(const char* b, const char* e, double& v, double* ulp) {
  const char* start = b;
  if (b < e && *b == '+') ++b;
  if (b == e || *b == '+') return parsed::not_number;
  auto [end, ec] = std::from_chars(b, e, v, std::chars_format::general);
  if (end != e) return parsed::not_number;
  if (ec == std::errc::result_out_of_range) {
    const char* x = b;
    while (x < e && *x != 'e' && *x != 'E') ++x;
    if (x + 1 < e && x[1] == '-') v = 0;  // underflow
    else return parsed::out_of_range;
  } else if (ec != std::errc()) {
    return parsed::not_number;
  }
  if (ulp) {
    int frac = 0, exp10 = 0;
    const char* x = start;
    while (x < e && *x != '.' && *x != 'e' && *x != 'E') ++x;
    if (x < e && *x == '.')
      for (++x; x < e && is_digit(*x); ++x) ++frac;
    if (x < e && (*x == 'e' || *x == 'E')) std::from_chars(x[1] == '+' ? x + 2 : x + 1, e, exp10);
    *ulp = unit_of(exp10 - frac);
  }
  return parsed::ok;
}

parsed parse_decimal(const char* b, const char* e, double& v, double* ulp) {
  // Step 1: sign, digits, point, digits, all into one integer m (at most 19
  // digits, which fit in 64 bits; leading zeros add nothing).
  const char* p = b;
  bool negative = false;
  if (p < e && (*p == '+' || *p == '-')) negative = *p++ == '-';
  uint64_t m = 0;
  const char* first = p;
  for (unsigned d; p < e && (d = unsigned(*p - '0')) < 10; ++p) m = m * 10 + d;
  int digits = int(p - first), frac = 0;
  if (p < e && *p == '.') {
    const char* f = ++p;
    for (unsigned d; p < e && (d = unsigned(*p - '0')) < 10; ++p) m = m * 10 + d;
    frac = int(p - f);
    digits += frac;
  }
  if (digits == 0 || digits > 19) return parse_decimal_plain(b, e, v, ulp);
  // Step 2: the exponent, short and whole.
  int exp10 = 0;
  if (p < e && (*p == 'e' || *p == 'E')) {
    ++p;
    bool minus = false;
    if (p < e && (*p == '+' || *p == '-')) minus = *p++ == '-';
    if (p == e || e - p > 4) return parse_decimal_plain(b, e, v, ulp);
    for (unsigned d; p < e && (d = unsigned(*p - '0')) < 10; ++p) exp10 = exp10 * 10 + int(d);
    if (minus) exp10 = -exp10;
  }
  if (p != e) return parse_decimal_plain(b, e, v, ulp);
  // Step 3: one correctly rounded operation on exact operands: m below
  // 2^53 and 10^|k| for |k| <= 22 are exact doubles.
  const int k = exp10 - frac;
  if (k < -22 || k > 22 || m > (uint64_t(1) << 53)) return parse_decimal_plain(b, e, v, ulp);
  double x = double(m);
  x = k >= 0 ? x * exact_pow10[k] : x / exact_pow10[-k];
  v = negative ? -x : x;
  if (ulp) *ulp = unit_of(k);
  return parsed::ok;
}
