// "%14.7e" without the printf machinery, for the output files.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

// The longest text format_e14 writes: a minus sign and 14 characters.
constexpr int e14_max = 15;

// How many calls of format_e14 went through kformat since the process
// started: the slow path, for tests that bound how often it is taken.
uint64_t format_e14_fallbacks();

// The pieces of format_e14's arithmetic, for their own tests.
namespace format_e_detail {

// format_e14 by integer arithmetic alone (with kformat behind it), which the
// double path of format_e14 hands the values it cannot settle, and those
// outside its range (zero, subnormals, |v| below about 1e-289 or from about
// 2.7e298, infinity, NaN). The same text as format_e14 for every v.
char* format_e14_exact(char* out, double v);

// How many calls of format_e14_exact were made since the process started.
uint64_t exact_path_calls();

// floor(x log10 2); requires -1100 <= x <= 1100 (a double needs -1074 to 1023).
int floor_log10_pow2(int x);

// 10^k = (c + delta) 2^b with 2^63 <= c < 2^64 and 0 <= delta < 1: c is 10^k
// scaled to 64 bits and truncated. Stored for pow10_k_min <= k <= pow10_k_max.
struct pow10_entry {
  uint64_t c;
  int b;
};
constexpr int pow10_k_min = -302, pow10_k_max = 331;
pow10_entry pow10(int k);


// The tables of format_e14's double path, filled at start-up.
// d10[k - d10_min]: 10^k rounded to a double, 10^k (1 + r) with
// |r| <= 2^-53 + 2^-63 (the stored truncation rounded to 53 bits).
constexpr int d10_min = -300, d10_max = 300;
extern double d10[d10_max - d10_min + 1];
// exp_text[E - exp_text_min]: "e+xxx" (or "e-xxx") in the low five bytes,
// in the order written, for every exponent of a finite double's text.
constexpr int exp_text_min = -330, exp_text_max = 330;
extern uint64_t exp_text[exp_text_max - exp_text_min + 1];

// The binary exponents (biased) of the double path: |v| from 2^-960 (about
// 1.0e-289) to below 2^991 (about 2.7e298), so that E lies in [-289, 299]
// and both powers it reads, 10^(E0+1) and 10^(7-E), are in the table.
// Zero, subnormals, the extremes, infinity and NaN take the exact path.
constexpr int fast_biased_min = 1023 - 960, fast_biased_max = 1023 + 990;

static_assert(std::endian::native == std::endian::little, "the digits are packed for a little-endian store");

// Writes d.ddddddde+xxx for the 8 digits of N (10^7 <= N < 10^8) and the
// exponent E (-330 <= E <= 330) at p: 14 bytes, in two stores of 8 that
// overlap by 2. The digits come four to a 32-bit lane, then two to a 16-bit
// lane, then one to a byte, each step a multiply-and-shift division that is
// exact over its lane's range: v 10486 / 2^20 for v / 100 with v < 10^4
// (off by at most 0.0023 below the next integer) and v 103 / 2^10 for
// v / 10 with v < 100 (off by at most 0.058); a lane's product stays in
// the lane. Tested against the plain division for every N.
inline char* put_digits(char* p, uint64_t N, int E) {
  const uint64_t hi = N / 10000, lo = N - hi * 10000;
  uint64_t x = hi | lo << 32;
  const uint64_t q100 = (x * 10486 >> 20) & 0x0000007F0000007Fu;
  x = q100 | (x - q100 * 100) << 16;
  const uint64_t q10 = (x * 103 >> 10) & 0x000F000F000F000Fu;
  x = q10 | (x - q10 * 10) << 8;
  x += 0x3030303030303030u;  // the eight digits, first in the lowest byte
  const uint64_t head = (x & 0xFF) | uint64_t('.') << 8 | (x << 8 & 0xFFFFFFFFFFFF0000u);  // d.dddddd
  const uint64_t tail = x >> 40 | exp_text[E - exp_text_min] << 24;                          // ddde+xxx
  std::memcpy(p, &head, 8);
  std::memcpy(p + 6, &tail, 8);
  return p + 14;
}

}  // namespace format_e_detail

// Writes the text kformat("%14.7e", v) gives for v (platform/format.h: 8
// significant digits rounded half to even from the exact value of v, a sign
// and three exponent digits) at out, without a terminator, and returns the
// end of the text. A value of zero or more takes 14 characters, a negative
// one 15. Inline for the output lines' loop: the double path is here, and
// the values it cannot settle (the band around a half, and those outside
// its range) go to format_e14_exact, whose own hard cases (a remainder too
// close to a tie beyond its exact rounding, infinity, NaN) go through
// kformat.
inline char* format_e14(char* out, double v) {
  using namespace format_e_detail;
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const int biased = int(bits >> 52 & 0x7FF);
  if (biased < fast_biased_min || biased > fast_biased_max) return format_e14_exact(out, v);
  *out = '-';
  char* p = out + (bits >> 63);  // no branch: the sign of a sample is a coin toss
  const double a = std::fabs(v);

  // Step 1: E, the decimal exponent of a. floor(x log10 2) of the binary
  // exponent x (78913 / 2^18 for log10 2, exact over the range: tested)
  // gives it exactly or one short; a >= 10^(E+1) (as a double) adds the
  // one. Where that stored power lies on the other side of a from the exact
  // one, a lies within a rounding of 10^(E+1), and either exponent gives
  // the same text: X a rounding below 10^8 rounds to 10^8 and carries to
  // 10^7 with E + 1, X a rounding below 10^7 with E + 1 rounds up to it.
  int E = ((biased - 1023) * 78913) >> 18;
  E += int(a >= d10[E + 1 - d10_min]);

  // Step 2: X = a 10^(7-E) as one rounded product of a and the rounded power:
  // X (1 + r) with |r| <= 2^-52 + 2^-62 + 2^-105, so X (below 10^8 + 1) is off
  // by less than 2.3e-8. Its fraction is exact (X and its integer part are
  // within a factor of two: Sterbenz).
  const double X = a * d10[7 - E - d10_min];
  const int64_t N0 = int64_t(X);
  const double frac = X - double(N0);

  // Step 3: round. A fraction within 1e-6 of one half (over 40 times the
  // error of X) may lie on either side of it, or on it: the exact path
  // settles it.
  if (std::fabs(frac - 0.5) < 1e-6) return format_e14_exact(out, v);
  uint64_t N = uint64_t(N0) + uint64_t(frac > 0.5);
  if (N == 100000000) {
    N = 10000000;
    ++E;
  }
  return put_digits(p, N, E);
}
