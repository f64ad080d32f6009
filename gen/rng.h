// kestrune-gen's random numbers: xoshiro256** seeded through splitmix64, and
// Gaussian pairs by the Box-Muller transform in double precision. Every step
// is integer arithmetic or one libm call (log, sqrt, sin, cos), so the same
// seed gives the same numbers wherever the C library rounds those alike.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

// splitmix64 (Steele, Lea and Flood): spreads a 64-bit seed into the four
// words of the xoshiro state.
inline uint64_t splitmix64(uint64_t& x) {
  uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// xoshiro256** 1.0 (Blackman and Vigna), period 2^256 - 1.
class xoshiro256ss {
 public:
  explicit xoshiro256ss(uint64_t seed) {
    for (uint64_t& w : s_) w = splitmix64(seed);
  }
  uint64_t next() {
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }
  // Uniform on (0, 1]: the top 53 bits, plus one, times 2^-53.
  double uniform_open0() { return double((next() >> 11) + 1) * 0x1.0p-53; }
  // Uniform on [0, 1).
  double uniform() { return double(next() >> 11) * 0x1.0p-53; }

 private:
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t s_[4];
};

// Two independent standard normal numbers from two uniforms (Box-Muller):
// r = sqrt(-2 ln u1) with u1 in (0, 1], angle 2 pi u2. |z| < 8.572 always,
// since u1 >= 2^-53.
struct gaussian_pair {
  double a, b;
};
inline gaussian_pair draw_gaussian_pair(xoshiro256ss& g) {
  double u1 = g.uniform_open0();
  double u2 = g.uniform();
  double r = std::sqrt(-2.0 * std::log(u1));
  double angle = 2.0 * std::numbers::pi * u2;
  return {r * std::cos(angle), r * std::sin(angle)};
}
// The largest |z| draw_gaussian_pair can return: sqrt(-2 ln 2^-53).
constexpr double gaussian_bound = 8.572;
