// format_e14: "%14.7e" by double arithmetic where it settles the digits, by
// integer arithmetic where it does not, with the C library behind both.
//
// The double path (inline, in the header): for about 1e-289 <= |v| <
// 2.7e298, X = |v| 10^(7-E) is one product of |v| with 10^(7-E) rounded to
// a double, and its error is far below the distance of X from the nearest
// half-integer except in a narrow band around each half, which goes to the
// integer path.
//
// The integer path: a finite v > 0 is m 2^e with m an integer below 2^53.
// With E the decimal exponent of v, X = v 10^(7-E) lies in [10^7, 10^8)
// and the printed digits are X rounded to an integer, half to even. 10^k is
// held as a 64-bit mantissa truncated from its exact value, so m times it
// gives X slightly short, by less than m units of the last place of the
// product; only a remainder that close below one half leaves the rounding
// open. Such a value (every exact tie among them) is rounded by exact
// integers where 10^(7-E) is one that fits (E from -25 to 7), and goes to
// the C library through kformat otherwise.
#include "platform/format_e.h"

#include <atomic>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/format.h"

using format_e_detail::pow10_entry;

namespace {

__extension__ typedef unsigned __int128 u128;

// Decimal exponents k of the table: 7 - E for every E of a finite double
// (-324 to 308), and one more below for the retry with E + 1.
constexpr int k_min = format_e_detail::pow10_k_min, k_max = format_e_detail::pow10_k_max;

// Unsigned integers of any size, just enough to build the table: 5^j and
// the long division 2^n / 5^j. Limbs of 32 bits, least significant first.
struct bignum {
  std::vector<uint32_t> limb{1};

  void times5() {
    uint64_t carry = 0;
    for (uint32_t& l : limb) {
      uint64_t p = uint64_t(l) * 5 + carry;
      l = uint32_t(p);
      carry = p >> 32;
    }
    if (carry) limb.push_back(uint32_t(carry));
  }
  int bits() const {
    int n = int(limb.size() - 1) * 32;
    for (uint32_t top = limb.back(); top; top >>= 1) ++n;
    return n;
  }
  bool bit(int i) const { return i / 32 < int(limb.size()) && (limb[size_t(i / 32)] >> (i % 32) & 1); }
  // The 64 bits from bit `from` down, truncated.
  uint64_t top64(int from) const {
    uint64_t c = 0;
    for (int i = from; i > from - 64; --i) c = c << 1 | uint64_t(i >= 0 && bit(i));
    return c;
  }
};

// r <- 2r, then subtracts d when r >= d; returns whether it did. Requires r < d.
bool double_and_reduce(bignum& r, const bignum& d) {
  uint32_t carry = 0;
  for (uint32_t& l : r.limb) {
    uint32_t next = l >> 31;
    l = l << 1 | carry;
    carry = next;
  }
  if (carry) r.limb.push_back(carry);
  while (r.limb.size() < d.limb.size()) r.limb.push_back(0);
  bool ge = r.limb.size() > d.limb.size() && r.limb.back() != 0;
  if (!ge) {
    ge = true;
    for (size_t i = d.limb.size(); i-- > 0;) {
      if (r.limb[i] != d.limb[i]) {
        ge = r.limb[i] > d.limb[i];
        break;
      }
    }
  }
  if (ge) {
    int64_t borrow = 0;
    for (size_t i = 0; i < r.limb.size(); ++i) {
      int64_t x = int64_t(r.limb[i]) - (i < d.limb.size() ? d.limb[i] : 0) - borrow;
      borrow = x < 0;
      r.limb[i] = uint32_t(x);
    }
  }
  while (r.limb.size() > 1 && r.limb.back() == 0) r.limb.pop_back();
  return ge;
}

struct pow10_table {
  pow10_entry e[k_max - k_min + 1];

  pow10_table() {
    bignum five;  // 5^j
    for (int j = 0; j <= (k_max > -k_min ? k_max : -k_min); ++j, five.times5()) {
      const int n = five.bits();
      if (j <= k_max) {
        // 10^j = 5^j 2^j: the top 64 bits of 5^j.
        e[j - k_min] = {five.top64(n - 1), j + n - 64};
      }
      if (j >= 1 && -j >= k_min) {
        // 10^-j = 2^(63+n) / 5^j times 2^(-63-n-j); 5^j lies strictly between
        // 2^(n-1) and 2^n, so the quotient has exactly 64 bits. Long
        // division from the remainder 2^(n-1).
        bignum r;
        r.limb.assign(size_t((n - 1) / 32 + 1), 0);
        r.limb.back() = uint32_t(1) << ((n - 1) % 32);
        uint64_t q = 0;
        for (int i = 0; i < 64; ++i) q = q << 1 | uint64_t(double_and_reduce(r, five));
        e[-j - k_min] = {q, -63 - n - j};
      }
    }
  }
};

const pow10_table pow10_stored;



// 78913 / 2^18 lies just above log10 2; the excess stays below the distance
// of x log10 2 from the next integer for every x of the range (tested).
inline int floor_log10_pow2(int x) {
  assert(x >= -1100 && x <= 1100);
  return (x * 78913) >> 18;
}

// Counted from any thread (kestrune-gen formats on several): rare paths,
// so the atomic increments cost nothing that shows.
std::atomic<uint64_t> fallbacks{0};
std::atomic<uint64_t> exact_calls{0};

// The rounding that the truncated powers leave open, settled exactly where
// 10^k is an integer that fits: for m 2^e (m < 2^53) and a decimal exponent
// E with 0 <= k = 7 - E <= 32, X = m 5^k 2^(e+k) with m 5^k below 2^128.
// Sets N to X rounded half to even and E to the exponent of the text (E or
// E + 1, when X reaches 10^8; N may then be 10^8 by a carry, as in step 3
// of format_e14_exact). False, with N and E as they were, for k outside
// that range.
bool round_exactly(uint64_t m, int e, int& E, uint64_t& N) {
  for (int E1 = E; E1 <= E + 1; ++E1) {
    const int k = 7 - E1;
    if (k < 0 || k > 32) return false;
    u128 Y = m;
    for (int i = 0; i < k; ++i) Y *= 5;
    // X = Y 2^-s, below 10^9 (E is exact or one short) and at least 10^7,
    // which keeps s below 128.
    const int s = -(e + k);
    const u128 whole = s > 0 ? Y >> s : Y << -s;
    if (whole >= 100000000) continue;  // E1 one short: X has nine digits
    uint64_t n = uint64_t(whole);
    if (s > 0) {
      const u128 rem = Y & ((u128(1) << s) - 1), half = u128(1) << (s - 1);
      n += uint64_t(rem > half || (rem == half && (n & 1)));
    }
    N = n;
    E = E1;
    return true;
  }
  return false;
}


char* through_kformat(char* out, double v) {
  fallbacks.fetch_add(1, std::memory_order_relaxed);
  const std::string s = kformat("%14.7e", v);
  std::memcpy(out, s.data(), s.size());
  return out + s.size();
}

}  // namespace

// The tables of the double path (platform/format_e.h).
namespace format_e_detail {

// 10^k rounded to a double: the stored 64-bit truncation rounded to 53
// bits, so 10^k (1 + r) with |r| <= 2^-53 + 2^-63.
double d10[d10_max - d10_min + 1];
// "e+xxx" for each exponent E, in the low five bytes, in the order written.
uint64_t exp_text[exp_text_max - exp_text_min + 1];

namespace {
struct fill_tables {
  fill_tables() {
    for (int k = d10_min; k <= d10_max; ++k) {
      const pow10_entry& t = pow10_stored.e[k - k_min];
      d10[k - d10_min] = std::ldexp(double(t.c), t.b);
    }
    for (int E = exp_text_min; E <= exp_text_max; ++E) {
      const unsigned ae = unsigned(E < 0 ? -E : E);
      exp_text[E - exp_text_min] = uint64_t('e') | uint64_t(E < 0 ? '-' : '+') << 8 | uint64_t('0' + ae / 100) << 16 |
                                   uint64_t('0' + ae / 10 % 10) << 24 | uint64_t('0' + ae % 10) << 32;
    }
  }
} const filled;
}  // namespace

}  // namespace format_e_detail

uint64_t format_e14_fallbacks() { return fallbacks.load(std::memory_order_relaxed); }
uint64_t format_e_detail::exact_path_calls() { return exact_calls.load(std::memory_order_relaxed); }

int format_e_detail::floor_log10_pow2(int x) { return ::floor_log10_pow2(x); }

pow10_entry format_e_detail::pow10(int k) {
  assert(k >= k_min && k <= k_max);
  return pow10_stored.e[k - k_min];
}

char* format_e_detail::format_e14_exact(char* out, double v) {
  exact_calls.fetch_add(1, std::memory_order_relaxed);
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const bool negative = bits >> 63;
  const int biased = int(bits >> 52 & 0x7FF);
  uint64_t m = bits & ((uint64_t(1) << 52) - 1);
  if (biased == 0x7FF) return through_kformat(out, v);  // infinity, NaN
  *out = '-';
  char* p = out + negative;  // no branch: the sign of a sample is a coin toss
  if (biased == 0 && m == 0) {
    std::memcpy(p, "0.0000000e+000", 14);
    return p + 14;
  }

  // Step 1: v = m 2^e, and a first decimal exponent from its binary one.
  int e;
  if (biased == 0) {
    e = -1074;
  } else {
    m |= uint64_t(1) << 52;
    e = biased - 1075;
  }
  const int bitlen = 64 - __builtin_clzll(m);
  int E = floor_log10_pow2(e + bitlen - 1);  // v >= 2^(e+bitlen-1): E is exact or one short

  // Step 2: X = v 10^(7-E) as P 2^-shift, P short of the exact product by
  // less than m. When E was one short, X is in [10^8, 10^9): its last digit
  // joins the remainder and the unit becomes ten times larger. Selects, not
  // branches: either case comes about as often as the other.
  const pow10_entry& t = pow10_stored.e[7 - E - k_min];
  const u128 P = u128(m) * t.c;
  const int shift = -(e + t.b);  // between 33 and 94 for every double
  uint64_t N = uint64_t(P >> shift);
  u128 frac = P & ((u128(1) << shift) - 1);
  const uint64_t big = N >= 100000000;
  const uint64_t tenth = N / 10;
  frac += u128((N - 10 * tenth) & (0 - big)) << shift;
  N = big ? tenth : N;
  E += int(big);
  const u128 half = u128(1 + 9 * big) << (shift - 1);

  // Step 3: round half to even. The exact remainder lies in [frac, frac + m).
  if (frac <= half && frac + m > half) {
    if (!round_exactly(m, e, E, N)) return through_kformat(out, v);
  } else {
    N += uint64_t(frac > half);
  }
  if (N == 100000000) {
    N = 10000000;
    ++E;
  }
  if (N < 10000000) return through_kformat(out, v);  // not reached: E is never too large

  // Step 4: d.ddddddde+xxx.
  return format_e_detail::put_digits(p, N, E);
}
