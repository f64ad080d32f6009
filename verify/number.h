// Numbers of a history file: kestrune's syntax read exactly, with the unit
// of the last printed digit.
#pragma once

enum class parsed { ok, not_number, out_of_range };

// The number that is the whole of [b, e): an optional sign, digits with an
// optional point, an optional exponent of any number of digits (and what
// else std::from_chars accepts, such as "inf" and "nan", which the caller
// refuses as not finite). Too small to represent reads as 0; too large is
// out_of_range. With ulp, also the unit of its last printed digit, a zero's
// too: "0.000" is a time rounded to a millisecond like any other.
//
// Fast path (Clinger): when the digits make an integer M of at most 2^53
// and the value is M times 10^k with |k| <= 22, M and
// 10^k are exact doubles and one multiplication or division rounds
// correctly: the same double as std::from_chars, which reads the rest.
parsed parse_decimal(const char* b, const char* e, double& v, double* ulp);

// The same through std::from_chars alone: the reference for the fast path.
parsed parse_decimal_plain(const char* b, const char* e, double& v, double* ulp);
