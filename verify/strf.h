// printf into a std::string, with the C library's own rules (two-digit
// exponents, integers of their real width), checked by the compiler.
#pragma once

#include <string>

std::string strf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A length in seconds as "%.3g" would print it, but rounded up, never down:
// "a record of at least 11.6 s" for 11.52 s, so that the record named does
// resolve what it is named for.
std::string seconds_up(double s);
