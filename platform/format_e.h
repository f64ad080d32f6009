// "%14.7e" without the printf machinery, for the output files.
#pragma once

#include <cstdint>

// The longest text format_e14 writes: a minus sign and 14 characters.
constexpr int e14_max = 15;

// Writes the text kformat("%14.7e", v) gives for v (platform/format.h: 8
// significant digits rounded half to even from the exact value of v, a sign
// and three exponent digits) at out, without a terminator, and returns the
// end of the text. A value of zero or more takes 14 characters, a negative
// one 15. Values it cannot settle by itself (a remainder too close to a
// tie, infinity, NaN) go through kformat.
char* format_e14(char* out, double v);

// How many calls of format_e14 went through kformat since the process
// started: the slow path, for tests that bound how often it is taken.
uint64_t format_e14_fallbacks();

// The pieces of format_e14's arithmetic, for their own tests.
namespace format_e_detail {

// format_e14 by integer arithmetic alone (with kformat behind it), which the
// double path of format_e14 hands the values it cannot settle, and those
// outside its range (zero, subnormals, |v| below about 1e-289 or from about
// 1e301, infinity, NaN). The same text as format_e14 for every v.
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

}  // namespace format_e_detail
