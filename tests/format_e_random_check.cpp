// The long random check of format_e14: tens of millions of values of every
// kind against kformat("%14.7e"), ten times as many against the exact
// integer path, in two halves that ctest can run side by side, and every
// 8-digit pattern of the digit packing. A sample of the doubles, however
// large, and no proof.
#include <cstdio>
#include <cstdlib>

#include "tests/format_e_cases.h"

int main(int argc, char** argv) {
  const unsigned long long seed = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1;
  const unsigned long long count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20000000;
  double first_bad = 0;
  const unsigned long long bad = format_e_cases::compare(seed, count, first_bad);
  std::printf("%llu values from seed %llu, %llu differ from kformat\n", count, seed, bad);
  if (bad) std::printf("first: %a\n", first_bad);
  // Ten times as many against the exact integer path, and every digit
  // pattern of the packing.
  double first_path = 0;
  const unsigned long long path_bad = format_e_cases::compare_paths(seed + 1000, 10 * count, first_path);
  std::printf("%llu values from seed %llu, %llu differ from the exact path\n", 10 * count, seed + 1000, path_bad);
  if (path_bad) std::printf("first: %a\n", first_path);
  uint64_t first_n = 0;
  const unsigned long long digits_bad = format_e_cases::compare_digits(1, first_n);
  std::printf("every 8-digit N: %llu differ\n", digits_bad);
  if (digits_bad) std::printf("first: %llu\n", (unsigned long long)first_n);
  return bad || path_bad || digits_bad ? 1 : 0;
}
