// The generator rand15, from which every random draw of a run comes. Inline:
// the noise of a segment takes two draws per sample.
#pragma once

#include <cstdint>

#include "driver/state.h"

// state * 214013 + 2531011 modulo 2^32 (rand15_state), result bits 16 to 30,
// so 0 to 32767.
inline int rand15() {
  rand15_state = rand15_state * 214013u + 2531011u;
  return int((rand15_state >> 16) & 0x7FFFu);
}
