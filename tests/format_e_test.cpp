// format_e14 against the snprintf-based kformat("%14.7e").
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

#include "platform/format.h"
#include "platform/format_e.h"
#include "tests/format_e_cases.h"

namespace {

std::string e14(double v) {
  char buf[2 * e14_max];
  return std::string(buf, format_e14(buf, v));
}

#define EXPECT_E14(text, v) EXPECT_EQ(e14(v), text) << #v

TEST(FormatE, Basic) {
  EXPECT_E14("0.0000000e+000", 0.0);
  EXPECT_E14("-0.0000000e+000", -0.0);
  EXPECT_E14("1.0000000e+000", 1.0);
  EXPECT_E14("4.2283831e+000", 4.22838306);
  EXPECT_E14("-1.2345678e-005", -1.2345678e-5);
  EXPECT_E14("9.9990005e+000", 9999 * double(0.001f));
  EXPECT_E14("1.0000000e+100", 1e100);
}

TEST(FormatE, RoundsHalfToEvenAndCarries) {
  EXPECT_E14("1.2345678e+007", 12345678.5);     // exact tie, 8 is even
  EXPECT_E14("1.2345678e+007", 12345677.5);     // exact tie, 7 is odd
  EXPECT_E14("1.0039062e+000", 1.00390625);     // 1 + 2^-8, a tie below 10
  EXPECT_E14("1.0039063e+000", std::nextafter(1.00390625, 2.0));
  EXPECT_E14("1.2345680e+008", 123456795.0);    // exact tie, 9 is odd: up, with a carry
  EXPECT_E14("9.9999999e+000", 9.99999995);     // the double lies just below the tie
  EXPECT_E14("1.0000000e+001", std::nextafter(9.99999995, 10.0));  // above it: into e+001
}

TEST(FormatE, MinAndMax) {
  EXPECT_E14("1.7976931e+308", DBL_MAX);
  EXPECT_E14("-1.7976931e+308", -DBL_MAX);
  EXPECT_E14("2.2250739e-308", DBL_MIN);
  EXPECT_E14("4.9406565e-324", DBL_TRUE_MIN);
  EXPECT_E14("2.2250739e-308", std::nextafter(DBL_MIN, 0.0));  // the largest subnormal
}

TEST(FormatE, NotFiniteAsTheCLibraryPrintsIt) {
  EXPECT_E14("           inf", INFINITY);
  EXPECT_E14("          -inf", -INFINITY);
  EXPECT_EQ(e14(NAN), kformat("%14.7e", double(NAN)));
}

TEST(FormatE, PowersOfTenEverywhere) {
  for (int k = -323; k <= 308; ++k) {
    const double p = std::strtod(("1e" + std::to_string(k)).c_str(), nullptr);
    for (double v : {p, std::nextafter(p, 0.0), std::nextafter(p, INFINITY)})
      ASSERT_EQ(e14(v), kformat("%14.7e", v)) << k;
  }
}

// A few million values of every kind; the long random check runs tens of millions.
TEST(FormatE, MatchesKformatOnMillionsOfValues) {
  double first_bad = 0;
  EXPECT_EQ(format_e_cases::compare(20240611, 3000000, first_bad), 0u) << "first: " << kformat("%a", first_bad);
}

// The double path against the exact integer path it hands hard values to.
TEST(FormatE, DoublePathMatchesTheExactPath) {
  double first_bad = 0;
  EXPECT_EQ(format_e_cases::compare_paths(20261213, 5000000, first_bad), 0u) << "first: " << kformat("%a", first_bad);
}

// The digit packing on a spread of 8-digit patterns against plain division
// (every pattern in the long check), and against kformat on a few.
TEST(FormatE, DigitPackingOfEightDigits) {
  uint64_t first_bad = 0;
  EXPECT_EQ(format_e_cases::compare_digits(997, first_bad), 0u) << "first: " << first_bad;
  char buf[2 * e14_max];
  for (uint64_t N : {10000000u, 10000001u, 12345678u, 90909090u, 99999999u, 19999999u, 80000008u}) {
    ASSERT_EQ(std::string(buf, format_e14(buf, double(N))), kformat("%14.7e", double(N))) << N;
  }
}

// The first decimal exponent: floor(x log10 2) over the whole stated range,
// against the long double logarithm (x log10 2 stays more than 1e-5 from an
// integer there, far beyond long double's error).
TEST(FormatE, FloorLog10Pow2OverItsStatedRange) {
  for (int x = -1100; x <= 1100; ++x)
    ASSERT_EQ(format_e_detail::floor_log10_pow2(x), int(std::floor(x * std::log10(2.0L)))) << x;
}

// Every stored power of ten against its exact value, from Python's integers:
// 10^k = (c + delta) 2^b with c of exactly 64 bits, truncated.
TEST(FormatE, PowerOfTenTableHoldsTheExactTruncations) {
  const char* python = "/usr/bin/python3";
  if (::access(python, X_OK) != 0) GTEST_SKIP() << python << " is not installed";
  const std::string script = kformat(
      "for k in range(%d, %d):\n"
      "    if k >= 0:\n"
      "        n = 10 ** k; b = n.bit_length() - 64; c = n >> b if b >= 0 else n << -b\n"
      "    else:\n"
      "        d = 10 ** -k; B = 63 + d.bit_length(); c = (1 << B) // d; b = -B\n"
      "    assert c >> 63 == 1\n"
      "    print(k, c, b)\n",
      format_e_detail::pow10_k_min, format_e_detail::pow10_k_max + 1);
  FILE* p = ::popen((std::string(python) + " -c '" + script + "'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  int k, b, rows = 0;
  unsigned long long c;
  while (std::fscanf(p, "%d %llu %d", &k, &c, &b) == 3) {
    const format_e_detail::pow10_entry e = format_e_detail::pow10(k);
    EXPECT_EQ(e.c, c) << "10^" << k;
    EXPECT_EQ(e.b, b) << "10^" << k;
    ++rows;
  }
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_EQ(rows, format_e_detail::pow10_k_max - format_e_detail::pow10_k_min + 1);
}

// Each path must settle nearly every finite value by itself: more than 99 %
// of each kind (the proportion double-conversion asks of its own fast
// path). The integer path sends about 0.5 % of the floats widened and of
// their differences to kformat (exact ties beyond its exact rounding), far
// less of the others; the double path hands about as many (the ties, and
// the band of 2e-6 around each half) to the integer path, for the kinds in
// its range. With 200000 values the binomial scatter of 0.5 % is about
// 0.02 %, so the bound holds with room and would still catch a path that
// gave up on whole ranges.
TEST(FormatE, FastPathSettlesMoreThan99PercentOfEachKind) {
  const struct {
    int kind;
    const char* what;
    bool in_double_range;
  } kinds[] = {{1, "any bit pattern", false},
               {2, "a float widened", true},
               {3, "a difference of floats", true},
               {4, "a sample time", false},  // zero among them
               {10, "an ordinary magnitude", true}};
  // (Kind 12, values near a half, is the exact path's by design.)
  char buf[2 * e14_max];
  for (const auto& [kind, what, in_double_range] : kinds) {
    std::mt19937_64 gen(20261212 + uint64_t(kind));
    uint64_t finite = 0, slow = 0, exact = 0;
    for (int n = 0; n < 200000; ++n) {
      const double v = format_e_cases::value(gen, uint64_t(kind));
      if (!std::isfinite(v)) continue;  // the slow path's by design
      const uint64_t before = format_e14_fallbacks(), exact_before = format_e_detail::exact_path_calls();
      format_e14(buf, v);
      slow += format_e14_fallbacks() - before;
      exact += format_e_detail::exact_path_calls() - exact_before;
      ++finite;
    }
    EXPECT_LT(slow * 100, finite) << what << ": " << slow << " of " << finite << " through kformat";
    if (in_double_range) {
      EXPECT_LT(exact * 100, finite) << what << ": " << exact << " of " << finite << " by the exact path";
    }
  }
  // Exact ties below 10^8 (down to 1e-25) are rounded by exact integers;
  // those above, and the values that are not finite, go through kformat.
  uint64_t before = format_e14_fallbacks();
  for (double v : {12345678.5, 12345677.5, 1.00390625, 0.0001220703125}) format_e14(buf, v);
  EXPECT_EQ(format_e14_fallbacks() - before, 0u) << "exact ties below 10^8";
  before = format_e14_fallbacks();
  for (double v : {1234567850.0, double(INFINITY), double(NAN)}) format_e14(buf, v);
  EXPECT_EQ(format_e14_fallbacks() - before, 3u) << "an exact tie above 10^8 and values that are not finite";
}

}  // namespace
